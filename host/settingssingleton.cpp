#include "settingssingleton.h"

#include "hostpaths.h"
#include "log4cppbridge.h"

#include <QSettings>

#include <log4cpp/Category.hh>

namespace {

// A settings file that may be someone else's could name their CA bundle or deployment: the
// store then reads nothing from it and writes nothing to it.
QSettings* openTrusted(const QString& path)
{
    QString error = HostPaths::dataDirError();
    if (error.isEmpty()) {
        error = HostPaths::preparePrivateFile(path);
    }
    if (error.isEmpty()) {
        return new QSettings(path, QSettings::IniFormat);
    }
    QByteArray line = error.toUtf8();
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    Log4cppBridge::getInstance()->getLogger().error(
        "[settings] settings not used: %s", line.constData());
    return nullptr;
}

} // namespace

SettingsSingleton::SettingsSingleton()
{
    m_settings = openTrusted(HostPaths::settingsFile());
}

SettingsSingleton::~SettingsSingleton()
{
    delete m_settings;
}

QVariant SettingsSingleton::getValue(const QString& key, bool reload, QVariant defaultValue)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (!m_settings) {
        return defaultValue;
    }
    if (reload) {
        m_settings->sync();
    }
    return m_settings->value(key, defaultValue);
}

void SettingsSingleton::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_settings) {
        m_settings->setValue(key, value);
        m_settings->sync();
    }
}

void SettingsSingleton::remove(const QString& key)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_settings) {
        m_settings->remove(key);
        m_settings->sync();
    }
}

void SettingsSingleton::reopen()
{
    const QString path = HostPaths::settingsFile();
    QSettings* fresh = openTrusted(path);
    std::lock_guard<std::mutex> locker(m_mutex);
    if (m_settings) {
        m_settings->sync();
        delete m_settings;
    }
    m_settings = fresh;
}

bool SettingsSingleton::isUsable()
{
    std::lock_guard<std::mutex> locker(m_mutex);
    return m_settings != nullptr;
}
