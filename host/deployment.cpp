#include "deployment.h"

#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <log4cpp/Category.hh>

#include <mutex>

namespace {

struct DeploymentState
{
    std::mutex mutex;
    bool attempted = false;
    bool valid = false;
    QString path;
    QString error;
    QHash<QString, QString> values;
    QSet<QString> reportedMisses;
};

DeploymentState& state()
{
    static DeploymentState* const s = new DeploymentState;
    return *s;
}

const char* const kRequired[] = {
    "hosts/webPortal",
    "hosts/testPortal",
    "hosts/authProduction",
    "hosts/authTest",
    "hosts/deviceAuthPortal",
    "hosts/deviceAuthPortalTest",
    "hosts/memberCentre",
    "hosts/memberCentreTest",
    "hosts/userService",
    "hosts/status",
    "keys/ssoKeyProduction",
    "keys/ssoOldKeyProduction",
    "keys/ssoKeyTest",
    "keys/ssoOldKeyTest",
    "keys/aesIV",
    "keys/aesKey",
    "keys/safeBoxKey",
    "keys/hashPrefix",
    "keys/databasePassword",
    "keys/storeKey",
    "sim/appId",
    "sim/appKey",
    "sim/templateId",
    "mail/legacyDomain",
    "group/defaultAddr",
};

void logError(const QString& text)
{
    // A path from the environment or the settings could carry a line break: one line only.
    QByteArray line = text.toUtf8();
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    Log4cppBridge::getInstance()->getLogger().error("[deployment] %s", line.constData());
}

// A ';' or '#' after white space starts a comment; a value in double quotes is taken
// verbatim, so keys may hold either character.
QString parseValue(const QString& raw)
{
    QString v = raw.trimmed();
    if (v.size() >= 2 && v.startsWith(QLatin1Char('"'))) {
        const int end = v.indexOf(QLatin1Char('"'), 1);
        if (end > 0) {
            return v.mid(1, end - 1);
        }
    }
    for (int i = 1; i < v.size(); ++i) {
        if ((v.at(i) == QLatin1Char(';') || v.at(i) == QLatin1Char('#')) && v.at(i - 1).isSpace()) {
            v.truncate(i);
            break;
        }
    }
    if (v.startsWith(QLatin1Char(';')) || v.startsWith(QLatin1Char('#'))) {
        return QString();
    }
    return v.trimmed();
}

bool parseFile(const QString& path, QHash<QString, QString>& values, QString& error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read deployment file %1: %2").arg(path, file.errorString());
        return false;
    }
    QString group;
    int lineNo = 0;
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray& rawLine : lines) {
        ++lineNo;
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';'))
            || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            const int end = line.indexOf(QLatin1Char(']'));
            if (end < 0) {
                error = QStringLiteral("deployment file %1, line %2: unterminated group")
                            .arg(path)
                            .arg(lineNo);
                return false;
            }
            group = line.mid(1, end - 1).trimmed();
            continue;
        }
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) {
            // The line's text may be a key: name only the line.
            error = QStringLiteral("deployment file %1, line %2: expected name=value")
                        .arg(path)
                        .arg(lineNo);
            return false;
        }
        const QString name = line.left(eq).trimmed();
        const QString key = group.isEmpty() ? name : group + QLatin1Char('/') + name;
        values.insert(key, parseValue(line.mid(eq + 1)));
    }
    return true;
}

QString locate(const QString& explicitPath)
{
    if (!explicitPath.isEmpty()) {
        return explicitPath;
    }
    const QString env = qEnvironmentVariable("ACCOUNT_DEPLOYMENT");
    if (!env.isEmpty()) {
        return env;
    }
    const QString setting = SettingsSingleton::instance()
                                ->getValue(QStringLiteral("deploymentFile"), false)
                                .toString();
    if (!setting.isEmpty()) {
        return setting;
    }
    return HostPaths::dataDir() + QStringLiteral("/deployment.ini");
}

bool isOptional(const QString& key)
{
    return key.startsWith(QLatin1String("client/"));
}

} // namespace

bool Deployment::load(const QString& path)
{
    const QString file = locate(path);
    QHash<QString, QString> values;
    QString error;
    bool ok = false;
    if (!QFileInfo::exists(file)) {
        error = QStringLiteral("deployment file not found: %1").arg(file);
    } else if (parseFile(file, values, error)) {
        QStringList missing;
        for (const char* key : kRequired) {
            if (values.value(QString::fromLatin1(key)).isEmpty()) {
                missing << QString::fromLatin1(key);
            }
        }
        if (missing.isEmpty()) {
            ok = true;
        } else {
            error = QStringLiteral("deployment file %1 lacks required keys: %2")
                        .arg(file, missing.join(QStringLiteral(", ")));
        }
    }

    {
        DeploymentState& s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        s.attempted = true;
        s.valid = ok;
        s.path = file;
        s.error = error;
        s.values = values;
        s.reportedMisses.clear();
        // The keys named in the error are already reported.
        if (!ok) {
            for (const char* key : kRequired) {
                if (!values.contains(QString::fromLatin1(key))) {
                    s.reportedMisses.insert(QString::fromLatin1(key));
                }
            }
        }
    }
    if (!ok) {
        logError(error);
    }
    return ok;
}

static void ensureLoaded()
{
    bool attempted;
    {
        DeploymentState& s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        attempted = s.attempted;
    }
    if (!attempted) {
        Deployment::load();
    }
}

bool Deployment::isValid()
{
    ensureLoaded();
    DeploymentState& s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return s.valid;
}

QString Deployment::errorString()
{
    ensureLoaded();
    DeploymentState& s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return s.error;
}

QString Deployment::filePath()
{
    ensureLoaded();
    DeploymentState& s = state();
    std::lock_guard<std::mutex> locker(s.mutex);
    return s.path;
}

QString Deployment::value(const QString& key)
{
    ensureLoaded();
    QString path;
    {
        DeploymentState& s = state();
        std::lock_guard<std::mutex> locker(s.mutex);
        const auto it = s.values.constFind(key);
        if (it != s.values.constEnd() && !it.value().isEmpty()) {
            return it.value();
        }
        if (isOptional(key) || s.reportedMisses.contains(key)) {
            return QString();
        }
        s.reportedMisses.insert(key);
        path = s.path;
    }
    logError(QStringLiteral("deployment file %1 has no value for %2").arg(path, key));
    return QString();
}

QStringList Deployment::requiredKeys()
{
    QStringList keys;
    for (const char* key : kRequired) {
        keys << QString::fromLatin1(key);
    }
    return keys;
}
