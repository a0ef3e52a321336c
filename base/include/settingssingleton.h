// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"
#include "singleton.h"

#include <QString>
#include <QVariant>

#include <mutex>

class QSettings;

/**
 * The host's settings store, on QSettings. The file is HostPaths::settingsFile(), created
 * 0600 and rewritten through a temporary file renamed over it. A file or data directory that
 * cannot be trusted (HostPaths) is not used: one error line says why, every value reads as
 * its default and nothing is written. Safe for concurrent use.
 */
class ACCOUNTHOST_EXPORT SettingsSingleton : public Singleton<SettingsSingleton>
{
    friend class Singleton<SettingsSingleton>;

public:
    /**
     * The stored value of `key`, or `defaultValue` when none is stored. With `reload` true the
     * file is re-read first, so a value written by another process is seen.
     */
    QVariant getValue(const QString& key, bool reload, QVariant defaultValue = QVariant());
    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    /** Re-opens the store on HostPaths::settingsFile() (after the data directory changed). */
    void reopen();
    /** False when the settings file was refused (see above). */
    bool isUsable();
    /** Why the settings file was refused, naming it: a text a host can show. Empty when usable. */
    QString errorString();

protected:
    SettingsSingleton();
    ~SettingsSingleton();

private:
    void reportOnce();

    std::mutex m_mutex;
    QString m_pendingReport; ///< why the file was refused at construction, logged on first use
    bool m_reportPending = false;
    QString m_error; ///< why the current file was refused; empty while it is used
    QSettings* m_settings = nullptr;
};
