#include "hostpaths.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

namespace {

QMutex g_pathsMutex;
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
    QString path = QStandardPaths::writableLocation(location);
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.account");
    }
    return leaf.isEmpty() ? path : path + QLatin1Char('/') + leaf;
}

QString underDataDir(
    const QString& leaf, QStandardPaths::StandardLocation location, const QString& standardLeaf)
{
    QString dir;
    {
        QMutexLocker locker(&g_pathsMutex);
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
    QMutexLocker locker(&g_pathsMutex);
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
