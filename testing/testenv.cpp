// SPDX-License-Identifier: BSD-3-Clause
#include "testenv.h"

#include "deployment.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>

#include <unistd.h>

// Points the process's shared services (settings, log, deployment) at a private temporary
// directory, then lets tests rewrite the deployment and read the log. The constructor works in
// order: environment variables, storage paths, settings reopened, log file, certificates, settings
// values, and last the deployment file. A failed step stores its text in m_error, which is what
// isValid() looks at. Later host changes go from setHostPort() through deploymentValues() to
// writeDeployment(), which writes the INI file and loads it. The static group helpers at the end
// stand apart and touch none of this state.
TestEnv::TestEnv(const QString& hostPort, const QMap<QString, QString>& overrides)
    : m_dir(QDir::tempPath() + QStringLiteral("/accounttest-XXXXXX"))
{
    // Leaving here is still harmless to the process: no variable, path or service has been changed
    // yet.
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("cannot create a temporary directory");
        return;
    }
    // Loopback tests must not be sent to a proxy from the environment.
    qputenv("no_proxy", "127.0.0.1,localhost,::1");
    // Both spellings are set because HTTP libraries differ in which one they read.
    qputenv("NO_PROXY", "127.0.0.1,localhost,::1");
    qunsetenv("ACCOUNT_DEPLOYMENT");

    // Files that go through QSettings' own locations (the machine-id file) stay in here too.
    const QString config = m_dir.filePath(QStringLiteral("config"));
    // setPath() works per format and affects only QSettings objects created afterwards, so both
    // formats are redirected before the settings are reopened below.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, config);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, config);
    HostPaths::setDataDir(m_dir.path());
    SettingsSingleton::instance()->reopen();
    Log4cppBridge::getInstance()->setLogFile(logFile());

    const TestCerts& c = certs();
    // By now the services already point into the new directory, but no deployment has been written
    // or loaded.
    if (!c.ok) {
        m_error = c.error;
        return;
    }
    SettingsSingleton::instance()->setValue(QStringLiteral("caBundle"), c.caCert);
    // Stores of the suites keep the deployment's keys, even where a desktop keyring answers.
    SettingsSingleton::instance()->setValue(QStringLiteral("secretStore"), QStringLiteral("file"));
    if (!setHostPort(hostPort, overrides)) {
        m_error = Deployment::errorString();
    }
}

// Removing the directory and its contents is left to QTemporaryDir's own destructor.
TestEnv::~TestEnv() = default;

QString TestEnv::deploymentFile() const
{
    return m_dir.filePath(QStringLiteral("deployment.ini"));
}

QString TestEnv::logFile() const
{
    return m_dir.filePath(QStringLiteral("account.log"));
}

QMap<QString, QString> TestEnv::deploymentValues(const QString& hostPort)
{
    QMap<QString, QString> v;
    // Only the "hosts/" names are taken from the required list. A new required key of another
    // group needs its own insert below.
    for (const QString& key : Deployment::requiredKeys()) {
        if (key.startsWith(QLatin1String("hosts/"))) {
            v.insert(key, hostPort);
        }
    }
    v.insert(QStringLiteral("keys/ssoKeyProduction"), QLatin1String(TestKeys::ssoKeyProduction));
    v.insert(
        QStringLiteral("keys/ssoOldKeyProduction"), QLatin1String(TestKeys::ssoOldKeyProduction));
    v.insert(QStringLiteral("keys/ssoKeyTest"), QLatin1String(TestKeys::ssoKeyTest));
    v.insert(QStringLiteral("keys/ssoOldKeyTest"), QLatin1String(TestKeys::ssoOldKeyTest));
    v.insert(QStringLiteral("keys/aesIV"), QLatin1String(TestKeys::aesIV));
    v.insert(QStringLiteral("keys/aesKey"), QLatin1String(TestKeys::aesKey));
    v.insert(QStringLiteral("keys/safeBoxKey"), QLatin1String(TestKeys::safeBoxKey));
    v.insert(QStringLiteral("keys/hashPrefix"), QLatin1String(TestKeys::hashPrefix));
    v.insert(QStringLiteral("keys/databasePassword"), QLatin1String(TestKeys::databasePassword));
    v.insert(QStringLiteral("keys/storeKey"), QLatin1String(TestKeys::storeKey));
    v.insert(QStringLiteral("sim/appId"), QLatin1String(TestKeys::simAppId));
    v.insert(QStringLiteral("sim/appKey"), QLatin1String(TestKeys::simAppKey));
    v.insert(QStringLiteral("sim/templateId"), QLatin1String(TestKeys::simTemplateId));
    v.insert(QStringLiteral("mail/legacyDomain"), QLatin1String(TestKeys::legacyDomain));
    v.insert(QStringLiteral("group/defaultAddr"), QStringLiteral("https://") + hostPort);
    // Optional, but without it the client sends an empty source header.
    v.insert(QStringLiteral("client/versionSource"), QStringLiteral("loopback"));
    return v;
}

// Starts again from deploymentValues() on each call, so overrides given to an earlier call do not
// carry over. An override replaces a value of the same key or adds a new one.
bool TestEnv::setHostPort(const QString& hostPort, const QMap<QString, QString>& overrides)
{
    QMap<QString, QString> values = deploymentValues(hostPort);
    for (auto it = overrides.constBegin(); it != overrides.constEnd(); ++it) {
        values.insert(it.key(), it.value());
    }
    return writeDeployment(values);
}

bool TestEnv::writeDeployment(const QMap<QString, QString>& values)
{
    QMap<QString, QStringList> groups;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // The first slash divides group from name: "keys/aesIV" has it at 4, giving group "keys"
        // and a line starting "aesIV=". Later slashes stay in the name. Values are written as they
        // are, without quoting or escaping.
        const int slash = it.key().indexOf(QLatin1Char('/'));
        groups[it.key().left(slash)] << it.key().mid(slash + 1) + QLatin1Char('=') + it.value();
    }
    QByteArray text = "; written by the test environment\n";
    // QMap iterates in key order, so the same values give the same file whatever order they were
    // inserted in.
    for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
        text
            += '[' + it.key().toUtf8() + "]\n" + it.value().join(QLatin1Char('\n')).toUtf8() + '\n';
    }
    QFile f(deploymentFile());
    // A short write counts as a failure too, and load() is then not reached.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size()) {
        m_error = QStringLiteral("cannot write ") + deploymentFile();
        return false;
    }
    // QFile buffers its writes; closing flushes them, so that load() reads the whole text.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return Deployment::load(deploymentFile());
}

// Flushes the log first, because the file is read through a separate handle that cannot see lines
// still buffered in the logger. A file that cannot be opened gives an empty list, just like an
// empty log.
QStringList TestEnv::logLines() const
{
    Log4cppBridge::getInstance()->flush();
    QFile f(logFile());
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    QStringList lines = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
    // A final newline leaves an empty last piece: "a\nb\n" splits into "a", "b" and "". An empty
    // file splits into one empty piece, so it ends as no lines.
    if (!lines.isEmpty() && lines.constLast().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Rereads the file on each call. The match is case-sensitive and within one line, so text holding
// a newline is not found.
bool TestEnv::logContains(const QString& text) const
{
    for (const QString& line : logLines()) {
        if (line.contains(text)) {
            return true;
        }
    }
    return false;
}

namespace {

QList<QStringList> getent(const QString& database)
{
    QProcess p;
    p.start(QStringLiteral("getent"), {database});
    QList<QStringList> entries;
    // False covers both a program that did not start and one still running after 30 seconds;
    // callers see an empty database.
    if (!p.waitForFinished(30000)) {
        return entries;
    }
    for (const QByteArray& line : p.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty()) {
            // Empty fields are kept, so positions hold: "dev:x:1000:" gives four fields, the last
            // one empty.
            entries << QString::fromLocal8Bit(line).split(QLatin1Char(':'));
        }
    }
    return entries;
}

} // namespace

// Goes through the accounts first, then the group's member list, and answers false whenever the
// databases do not settle it. With uid and gid 1000, "dev:x:1000:1000" and a group entry
// "dev:x:1000:" give true; a second account with gid 1000 gives false.
bool TestEnv::primaryGroupIsPrivate()
{
    const QString uid = QString::number(::geteuid());
    const QString gid = QString::number(::getegid());
    QString name;
    for (const QStringList& pw : getent(QStringLiteral("passwd"))) {
        if (pw.size() < 4) {
            continue;
        }
        if (pw.at(2) == uid) {
            name = pw.at(0);
            // The process may run with an effective group that is not the account's own primary
            // one.
            if (pw.at(3) != gid) {
                return false;
            }
        } else if (pw.at(3) == gid) {
            return false;
        }
    }
    for (const QStringList& gr : getent(QStringLiteral("group"))) {
        if (gr.size() >= 4 && gr.at(2) == gid) {
            const QStringList members = gr.at(3).split(QLatin1Char(','), Qt::SkipEmptyParts);
            // The name is empty when no passwd entry had this uid. The user being listed as the
            // sole member is still private.
            return !name.isEmpty() && (members.isEmpty() || members == QStringList {name});
        }
    }
    return false;
}

int TestEnv::sharedGroup()
{
    if (::geteuid() == 0) {
        return 65534;
    }
    gid_t groups[256];
    // With more than 256 groups the call returns -1, the loop is skipped and the primary group
    // decides.
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i) {
        if (groups[i] != ::getegid()) {
            return int(groups[i]);
        }
    }
    return primaryGroupIsPrivate() ? -1 : int(::getegid());
}

bool TestEnv::setGroup(const QString& path, int gid)
{
    // An owner of -1 tells chown() to leave it unchanged. Without privileges the call succeeds
    // only on the process's own files and for groups it belongs to.
    return ::chown(QFile::encodeName(path).constData(), uid_t(-1), gid_t(gid)) == 0;
}
