#include "settingssingleton.h"

#include "hostpaths.h"

#include <QSettings>

SettingsSingleton::SettingsSingleton()
{
    m_settings = new QSettings(HostPaths::settingsFile(), QSettings::IniFormat);
}

SettingsSingleton::~SettingsSingleton()
{
    delete m_settings;
}

QVariant SettingsSingleton::getValue(const QString& key, bool reload, QVariant defaultValue)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    if (reload) {
        m_settings->sync();
    }
    return m_settings->value(key, defaultValue);
}

void SettingsSingleton::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_settings->setValue(key, value);
    m_settings->sync();
}

void SettingsSingleton::remove(const QString& key)
{
    std::lock_guard<std::mutex> locker(m_mutex);
    m_settings->remove(key);
    m_settings->sync();
}

void SettingsSingleton::reopen()
{
    const QString path = HostPaths::settingsFile();
    std::lock_guard<std::mutex> locker(m_mutex);
    m_settings->sync();
    delete m_settings;
    m_settings = new QSettings(path, QSettings::IniFormat);
}
