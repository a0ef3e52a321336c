#include "hostpaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <mutex>

namespace {

std::mutex g_pathsMutex;
QString g_dataDir; // empty: the standard locations

// Everything under these directories is private to the user: settings, logs, QR images
// carrying login proofs and the account database.
QString ensurePrivateDir(const QString& path)
{
    if (path.isEmpty()) {
        return path;
    }
    QDir().mkpath(path);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QDir::cleanPath(path);
}

QString standardLocation(QStandardPaths::StandardLocation location, const QString& leaf)
{
    QString path;
    if (QCoreApplication::applicationName().isEmpty()) {
        // Without an application name the standard locations are the shared roots
        // (~/.local/share, ~/.cache), which must not be made private: use a directory of our own.
        const auto generic = location == QStandardPaths::CacheLocation
            ? QStandardPaths::GenericCacheLocation
            : QStandardPaths::GenericDataLocation;
        path = QStandardPaths::writableLocation(generic);
        if (!path.isEmpty()) {
            path += QStringLiteral("/libaccount");
        }
    } else {
        path = QStandardPaths::writableLocation(location);
    }
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.libaccount");
    }
    return leaf.isEmpty() ? path : path + QLatin1Char('/') + leaf;
}

QString underDataDir(
    const QString& leaf, QStandardPaths::StandardLocation location, const QString& standardLeaf)
{
    QString dir;
    {
        std::lock_guard<std::mutex> locker(g_pathsMutex);
        dir = g_dataDir;
    }
    if (!dir.isEmpty()) {
        return leaf.isEmpty() ? dir : dir + QLatin1Char('/') + leaf;
    }
    return standardLocation(location, standardLeaf);
}

} // namespace

void HostPaths::setDataDir(const QString& dir)
{
    const QString clean = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
    if (!clean.isEmpty()) {
        ensurePrivateDir(clean);
    }
    std::lock_guard<std::mutex> locker(g_pathsMutex);
    g_dataDir = clean;
}

QString HostPaths::dataDir()
{
    return ensurePrivateDir(underDataDir(QString(), QStandardPaths::AppDataLocation, QString()));
}

QString HostPaths::cacheDir()
{
    return ensurePrivateDir(
        underDataDir(QStringLiteral("cache"), QStandardPaths::CacheLocation, QString()));
}

QString HostPaths::settingsFile()
{
    return dataDir() + QStringLiteral("/settings.ini");
}

QString HostPaths::logDir()
{
    return ensurePrivateDir(underDataDir(
        QStringLiteral("logs"), QStandardPaths::AppDataLocation, QStringLiteral("logs")));
}

QString HostPaths::databaseDir()
{
    return dataDir();
}

QString getAppCachePath()
{
    return HostPaths::cacheDir();
}
