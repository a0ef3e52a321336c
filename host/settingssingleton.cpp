// SPDX-License-Identifier: BSD-3-Clause
#include "settingssingleton.h"

#include "hostpaths.h"
#include "hostpaths_p.h"
#include "log4cppbridge.h"

#include <QSettings>

#include <log4cpp/Category.hh>

namespace {

// A settings file that may be someone else's could name their CA bundle or deployment: the
// store then reads nothing from it and writes nothing to it.
QSettings* openTrusted(const QString& path, QString& error)
{
    // The file is prepared only once the directory has passed, and the first error is the one
    // kept. The caller owns the result; null is how the other methods know the store is unusable.
    error = HostPaths::dataDirError();
    if (error.isEmpty()) {
        error = HostPaths::preparePrivateFile(path);
    }
    return error.isEmpty() ? new QSettings(path, QSettings::IniFormat) : nullptr;
}

// Call it without holding m_mutex: logging may read settings and so come back into getValue(),
// which takes that lock.
void logRefusal(const QString& error)
{
    hostpaths::writeNotes();
    if (error.isEmpty()) {
        return;
    }
    QByteArray line = error.toUtf8();
    for (char& c : line) {
        // A path may hold a line break that would split the log entry: "a\nb" becomes "a?b". The
        // cast keeps UTF-8 bytes from 0x80 up from comparing as negative.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    Log4cppBridge::getInstance()->getLogger().error(
        "[settings] settings not used: %s", line.constData());
}

} // namespace

SettingsSingleton::SettingsSingleton()
{
    // Built under the singleton's lock, and logging may open the log file, which reads
    // settings: what there is to say waits for the first call.
    hostpaths::DeferredNotes defer;
    m_settings = openTrusted(HostPaths::settingsFile(), m_pendingReport);
    m_error = m_pendingReport;
    // Set even without an error, as there may be notes to write.
    m_reportPending = true;
}

// The flag is cleared under the lock before anything is logged, so one thread reports, and a
// settings read made by the logger returns at once instead of recursing.
void SettingsSingleton::reportOnce()
{
    QString report;
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (!m_reportPending) {
            return;
        }
        m_reportPending = false;
        report.swap(m_pendingReport);
    }
    logRefusal(report);
}

SettingsSingleton::~SettingsSingleton()
{
    delete m_settings;
}

QVariant SettingsSingleton::getValue(const QString& key, bool reload, QVariant defaultValue)
{
    reportOnce();
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_settings) {
        return defaultValue;
    }
    if (reload) {
        // Picks up what other processes have changed in the file.
        m_settings->sync();
    }
    return m_settings->value(key, defaultValue);
}

void SettingsSingleton::setValue(const QString& key, const QVariant& value)
{
    reportOnce();
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_settings) {
        m_settings->setValue(key, value);
        m_settings->sync();
    }
}

void SettingsSingleton::remove(const QString& key)
{
    reportOnce();
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_settings) {
        m_settings->remove(key);
        m_settings->sync();
    }
}

// The checks run before the lock is taken, and only the swap is under it. If the file is now
// refused, the old store is dropped all the same and later reads give their defaults.
void SettingsSingleton::reopen()
{
    reportOnce();
    const QString path = HostPaths::settingsFile();
    QString error;
    QSettings* fresh = openTrusted(path, error);
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_settings) {
            m_settings->sync();
            delete m_settings;
        }
        m_settings = fresh;
        m_error = error;
    }
    logRefusal(error);
}

bool SettingsSingleton::isUsable()
{
    reportOnce();
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_settings != nullptr;
}

QString SettingsSingleton::errorString()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_error;
}
