// SPDX-License-Identifier: BSD-3-Clause
// The host's paths, settings store, log bridge and deployment file.

#include "deployment.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <log4cpp/Category.hh>

namespace {

// Loading a file that others may read makes it private: the shipped example is read from a
// copy, so that the source tree stays as it was checked out (readable by every user).
QString exampleCopy(const TestEnv& env)
{
    // The copy lands in the caller's TestEnv under a fixed name. A failed copy or permission
    // change gives a null string instead of a path.
    const QString copy = env.filePath(QStringLiteral("example.ini"));
    // QFile::copy refuses to overwrite, so a copy left by an earlier call has to go first. The
    // result is ignored because there is usually nothing to remove.
    QFile::remove(copy);
    // The && order matters: permissions are changed only on a copy that exists. The mode is owner
    // read and write, so the loader finds the file already private.
    return QFile::copy(QStringLiteral(ACCOUNT_SOURCE_DIR "/deploy/example.ini"), copy)
            && QFile::setPermissions(copy, QFile::ReadOwner | QFile::WriteOwner)
        ? copy
        : QString();
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, and calls a slot ending in
// _data first to fill the rows for the test of the same name. The paths, the settings store, the
// log bridge and the deployment are reached through static calls, so they are shared by the whole
// process. A test that changes one of them, or an environment variable, has to put it back before
// the next test runs. Most tests start from a fresh TestEnv and check that it is valid before
// anything else.
class TestHostBasics : public QObject
{
    Q_OBJECT

private slots:
    void pathsUnderDataDir_data();
    void pathsUnderDataDir();
    void defaultPathsLeaveSharedRootsAlone();
    void settingsRoundTrip();
    void settingsReloadSeesOtherWriter();
    void logBridgeWritesLines();
    void logBridgeSwitchesFile();
    void deploymentLoads();
    void deploymentLookupOrder();
    void exampleDeploymentIsComplete();
    void deploymentMissingFile_data();
    void deploymentMissingFile();
    void deploymentMissingKey_data();
    void deploymentMissingKey();
    void deploymentSyntax_data();
    void deploymentSyntax();
    void deploymentMalformedValue_data();
    void deploymentMalformedValue();
    void deploymentNamesEveryMalformedKey();
    void deploymentWellFormedValues_data();
    void deploymentWellFormedValues();
    void testEnvKeysHaveTheirForms_data();
    void testEnvKeysHaveTheirForms();
};

// Each row names an accessor by kind and gives the directory expected below the data directory. An
// empty relative path means the data directory itself.
void TestHostBasics::pathsUnderDataDir_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("relative");
    QTest::newRow("cache") << "cache"
                           << "cache";
    QTest::newRow("logs") << "logs"
                          << "logs";
    QTest::newRow("database") << "database"
                              << "";
    // The free function has to agree with HostPaths::cacheDir(), so this row expects the same
    // directory as the first one.
    QTest::newRow("getAppCachePath") << "appcache"
                                     << "cache";
}

// Points the data directory at a temporary place, asks one accessor for its path, then checks the
// path, its existence and its permissions.
void TestHostBasics::pathsUnderDataDir()
{
    QFETCH(QString, kind);
    QFETCH(QString, relative);
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    // QTemporaryDir creates only the top directory. Neither "nested" nor "data" exists yet, so the
    // isDir() check below passes only if the host code creates the whole chain.
    const QString data = tmp.filePath(QStringLiteral("nested/data"));
    HostPaths::setDataDir(data);
    QString got;
    if (kind == QLatin1String("cache")) {
        got = HostPaths::cacheDir();
    } else if (kind == QLatin1String("logs")) {
        got = HostPaths::logDir();
    } else if (kind == QLatin1String("database")) {
        got = HostPaths::databaseDir();
    } else {
        // Any kind without a branch above ends up here, so a new row with a new kind needs its own
        // branch.
        got = getAppCachePath();
    }
    // For "logs" this gives data + "/logs". For "database" it gives data alone, without a trailing
    // slash.
    const QString expected = relative.isEmpty() ? data : data + QLatin1Char('/') + relative;
    QCOMPARE(got, expected);
    QVERIFY(!got.endsWith(QLatin1Char('/')));
    const QFileInfo info(got);
    QVERIFY(info.isDir());
    // The mask keeps the six group and other bits, and the comparison requires all of them to be
    // clear. Owner bits are left out of the check.
    QCOMPARE(info.permissions()
            & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther
                | QFile::ExeGroup | QFile::ExeOther),
        QFile::Permissions());
    QCOMPARE(HostPaths::settingsFile(), data + QStringLiteral("/settings.ini"));
    // An empty string drops the override and brings back the default location. Without it later
    // code would keep using a directory that QTemporaryDir deletes when this test returns.
    HostPaths::setDataDir(QString());
    QVERIFY(!HostPaths::cacheDir().startsWith(data));
}

// Without an override the paths come from the XDG base directories, which other programs share.
// The host may create private directories below those roots but must not change the mode of the
// roots themselves.
void TestHostBasics::defaultPathsLeaveSharedRootsAlone()
{
    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString dataRoot = tmp.filePath(QStringLiteral("share"));
    const QString cacheRoot = tmp.filePath(QStringLiteral("cache"));
    QVERIFY(QDir().mkpath(dataRoot) && QDir().mkpath(cacheRoot));
    // This is mode 0755. The User flags stand for the current user's rights, which Qt reports on
    // Unix next to the Owner flags, so the exact comparisons below need both sets.
    const auto shared = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser
        | QFile::WriteUser | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(dataRoot, shared) && QFile::setPermissions(cacheRoot, shared));
    // The environment belongs to the whole process, so the old values are kept for the restore
    // below.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QByteArray oldCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataRoot));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cacheRoot));
    HostPaths::setDataDir(QString());
    // Both paths are read while the variables point into the temporary directory. The variables
    // are restored before the first check, because a failing QVERIFY returns at once and would
    // skip a restore placed after it.
    const QString data = HostPaths::dataDir();
    const QString cache = HostPaths::cacheDir();
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_CACHE_HOME", oldCache);

    // The added slash demands a directory below the root. The root itself would not pass.
    QVERIFY2(data.startsWith(dataRoot + QLatin1Char('/')), qPrintable(data));
    QVERIFY2(cache.startsWith(cacheRoot + QLatin1Char('/')), qPrintable(cache));
    QCOMPARE(QFileInfo(dataRoot).permissions(), shared);
    QCOMPARE(QFileInfo(cacheRoot).permissions(), shared);
    // The directory made inside the readable root must itself be closed to group and others.
    QCOMPARE(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::ReadGroup),
        QFile::Permissions());
}

// Follows one key through default, write, read back and removal, and looks at the settings file
// from outside the store as well.
void TestHostBasics::settingsRoundTrip()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    SettingsSingleton* s = SettingsSingleton::instance();
    // The key has not been set in this fresh environment, so the third argument comes back as the
    // default.
    QCOMPARE(s->getValue(QStringLiteral("groupAddr"), false, QStringLiteral("none")).toString(),
        QStringLiteral("none"));
    s->setValue(QStringLiteral("groupAddr"), QStringLiteral("https://group.invalid"));
    s->setValue(QStringLiteral("groupPort"), 8443);
    QCOMPARE(s->getValue(QStringLiteral("groupPort"), true).toInt(), 8443);
    // What the store wrote is in the file the paths name.
    QSettings file(HostPaths::settingsFile(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("groupAddr")).toString(),
        QStringLiteral("https://group.invalid"));
    s->remove(QStringLiteral("groupAddr"));
    // A removed key read without a default gives an invalid QVariant, which differs from a key
    // that holds an empty string.
    QVERIFY(!s->getValue(QStringLiteral("groupAddr"), true).isValid());
}

// A value written through a separate QSettings object must show up in the store when it is read
// with true as the second argument.
void TestHostBasics::settingsReloadSeesOtherWriter()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    SettingsSingleton* s = SettingsSingleton::instance();
    // Shows that the key is absent beforehand, so the 1 read at the end can only come from the
    // other writer.
    QVERIFY(!s->getValue(QStringLiteral("SystemEnvironment"), false).isValid());
    {
        // The inner scope matters: the QSettings destructor writes pending changes to the file, so
        // the value is on disk before the store reads it again.
        QSettings other(HostPaths::settingsFile(), QSettings::IniFormat);
        other.setValue(QStringLiteral("SystemEnvironment"), 1);
    }
    QCOMPARE(s->getValue(QStringLiteral("SystemEnvironment"), true).toInt(), 1);
}

// Writes through the log4cpp streams and checks the layout of the lines in the file, as well as
// the file's permissions.
void TestHostBasics::logBridgeWritesLines()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QCOMPARE(Log4cppBridge::getInstance()->logFile(), env.logFile());
    // The process ID makes the text specific to this run, so the search below can't match some
    // other message.
    const QString marker = QStringLiteral("marker-%1").arg(QCoreApplication::applicationPid());
    // infoStream() returns a temporary stream that hands over its text when it is destroyed at the
    // end of the statement. The line is therefore logged before logLines() is called.
    Log4cppBridge::getInstance()->getLogger().infoStream() << marker.toStdString();
    Log4cppBridge::getInstance()->getLogger().warnStream() << "second line";
    const QStringList lines = env.logLines();
    QString found;
    for (const QString& l : lines) {
        // The message is the last part of the layout, so matching at the end of the line finds it
        // whatever the time and priority are.
        if (l.endsWith(marker)) {
            found = l;
        }
    }
    QVERIFY2(!found.isEmpty(), qPrintable(lines.join(QLatin1Char('\n'))));
    // time, priority, message
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} INFO +marker"))
                 .match(found)
                 .hasMatch(),
        qPrintable(found));
    // Two spaces follow WARN because the layout pads the priority to five characters and then adds
    // a separator. A change of that padding breaks this check.
    QVERIFY(env.logContains(QStringLiteral("WARN  second line")));
    QCOMPARE(QFileInfo(env.logFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
        QFile::Permissions());
}

// Changing the file must redirect later lines and leave earlier ones where they are.
void TestHostBasics::logBridgeSwitchesFile()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // The same Category reference is used before and after the switch, as code that holds on to a
    // logger would do. setLogFile() must therefore keep the category alive and change only where
    // it writes.
    log4cpp::Category& log = Log4cppBridge::getInstance()->getLogger();
    log.info("before switch");
    const QString other = env.filePath(QStringLiteral("other.log"));
    Log4cppBridge::getInstance()->setLogFile(other);
    log.info("after switch");
    // Returns the shared bridge to the environment's own file, so it does not stay on other.log
    // after this test.
    Log4cppBridge::getInstance()->setLogFile(env.logFile());
    QVERIFY(env.logContains(QStringLiteral("before switch")));
    QVERIFY(!env.logContains(QStringLiteral("after switch")));
    QFile f(other);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    QVERIFY(text.contains("after switch"));
    QVERIFY(!text.contains("before switch"));
}

// TestEnv writes a deployment file with the given host and loads it. This checks that the loaded
// values are the ones from that file.
void TestHostBasics::deploymentLoads()
{
    TestEnv env(QStringLiteral("127.0.0.1:4431"));
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY(Deployment::isValid());
    QVERIFY(Deployment::errorString().isEmpty());
    QCOMPARE(Deployment::filePath(), env.deploymentFile());
    QCOMPARE(Deployment::value(QStringLiteral("hosts/authProduction")),
        QStringLiteral("127.0.0.1:4431"));
    QCOMPARE(Deployment::value(QStringLiteral("keys/storeKey")), QLatin1String(TestKeys::storeKey));
    QCOMPARE(Deployment::bytes(QStringLiteral("keys/aesKey")), QByteArray(TestKeys::aesKey));
    // The deployment is valid although this key has no value, so the key is optional and an absent
    // one reads as an empty string.
    QVERIFY(Deployment::value(QStringLiteral("client/version")).isEmpty());
}

// Four complete files differ only in their host, so the host read back tells which of them load()
// chose.
void TestHostBasics::deploymentLookupOrder()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Writes a full deployment under the given name and returns its path, or a null string if the
    // file can't be opened. The file is flushed and closed when f goes out of scope on return.
    auto writeWith = [&](const QString& name, const QString& host) {
        QMap<QString, QString> v = TestEnv::deploymentValues(host);
        QMap<QString, QStringList> groups;
        for (auto it = v.constBegin(); it != v.constEnd(); ++it) {
            // Keys have the form group/name and are split at the first slash: "hosts/status" adds
            // "status=<host>" to the group "hosts". Collecting first lets each section header be
            // written once.
            const int slash = it.key().indexOf(QLatin1Char('/'));
            groups[it.key().left(slash)] << it.key().mid(slash + 1) + QLatin1Char('=') + it.value();
        }
        QFile f(env.filePath(name));
        if (!f.open(QIODevice::WriteOnly)) {
            return QString();
        }
        for (auto it = groups.constBegin(); it != groups.constEnd(); ++it) {
            f.write('[' + it.key().toUtf8() + "]\n" + it.value().join(QLatin1Char('\n')).toUtf8()
                + '\n');
        }
        return f.fileName();
    };
    const QString inData
        = writeWith(QStringLiteral("deployment.ini"), QStringLiteral("data.invalid"));
    const QString inSetting
        = writeWith(QStringLiteral("setting.ini"), QStringLiteral("setting.invalid"));
    const QString inEnv = writeWith(QStringLiteral("env.ini"), QStringLiteral("env.invalid"));
    const QString inArg = writeWith(QStringLiteral("arg.ini"), QStringLiteral("arg.invalid"));
    // All four files exist before the first load, so the order of the lookup decides, not which
    // files happen to be there.
    QVERIFY(!inData.isEmpty() && !inSetting.isEmpty() && !inEnv.isEmpty() && !inArg.isEmpty());
    const QString key = QStringLiteral("hosts/status");

    // Each step adds a source that outranks the ones before it and leaves those in place. The
    // order shown, from weakest to strongest, is deployment.ini in the data directory, the
    // deploymentFile setting, the ACCOUNT_DEPLOYMENT variable, and the path passed to load().
    QVERIFY(Deployment::load());
    QCOMPARE(Deployment::value(key), QStringLiteral("data.invalid"));
    SettingsSingleton::instance()->setValue(QStringLiteral("deploymentFile"), inSetting);
    QVERIFY(Deployment::load());
    QCOMPARE(Deployment::value(key), QStringLiteral("setting.invalid"));
    qputenv("ACCOUNT_DEPLOYMENT", QFile::encodeName(inEnv));
    QVERIFY(Deployment::load());
    QCOMPARE(Deployment::value(key), QStringLiteral("env.invalid"));
    QVERIFY(Deployment::load(inArg));
    QCOMPARE(Deployment::value(key), QStringLiteral("arg.invalid"));
    // The variable outlives the TestEnv, and left set it would outrank the files of later tests
    // that call load() without a path.
    qunsetenv("ACCOUNT_DEPLOYMENT");
}

// The shipped example has to load as it stands, so a newly required key must be added to it too.
void TestHostBasics::exampleDeploymentIsComplete()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY2(Deployment::load(exampleCopy(env)), qPrintable(Deployment::errorString()));
    // Only fake hosts in the example.
    for (const QString& key : Deployment::requiredKeys()) {
        if (key.startsWith(QLatin1String("hosts/"))) {
            // section() cuts off a port: "a.invalid:8443" becomes "a.invalid". The top-level name
            // .invalid is reserved and never resolves, so the example can't reach a real server.
            QVERIFY2(Deployment::value(key)
                         .section(QLatin1Char(':'), 0, 0)
                         .endsWith(QLatin1String(".invalid")),
                qPrintable(key));
        }
    }
    // The expected form is 13 characters and a closing colon, 14 in all, the same as the
    // hashPrefix pattern further down.
    QCOMPARE(Deployment::value(QStringLiteral("keys/hashPrefix")).size(), 14);
}

void TestHostBasics::deploymentMissingFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("plain path") << "nowhere/deployment.ini";
    // The part after the break looks like a complete log line. If the path were logged unchanged,
    // it would begin a line of its own, which the loop in the test looks for.
    QTest::newRow("path with a line break") << "nowhere\n2099-01-01 00:00:00,000 INFO  forged.ini";
}

// A failed load must report the path, clear the deployment and leave a single line in the log.
void TestHostBasics::deploymentMissingFile()
{
    QFETCH(QString, name);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString missing = env.filePath(name);
    QVERIFY(!Deployment::load(missing));
    QVERIFY(!Deployment::isValid());
    // errorString() keeps the path exactly as given, line break included. Only the log has to fold
    // it into one line.
    QVERIFY(Deployment::errorString().contains(missing));
    // TestEnv had loaded a valid deployment before, so an empty result shows that a failed load
    // does not leave the old values readable.
    QVERIFY(Deployment::value(QStringLiteral("keys/storeKey")).isEmpty());
    // A path with a line break can't appear whole in a single log line, so that row is recognised
    // by its tail. The plain row is recognised by the full path.
    QVERIFY(env.logContains(QStringLiteral("forged.ini")) || env.logContains(missing));
    // The error stays one log line, whatever the path holds.
    for (const QString& line : env.logLines()) {
        QVERIFY2(!line.startsWith(QLatin1String("2099-")), qPrintable(line));
    }
}

void TestHostBasics::deploymentMissingKey_data()
{
    QTest::addColumn<QString>("key");
    // The rows come from the loader's own list, so a newly required key is covered without a
    // change here. This runs before a TestEnv exists, so requiredKeys() must not depend on a
    // loaded deployment.
    for (const QString& key : Deployment::requiredKeys()) {
        QTest::newRow(qPrintable(key)) << key;
    }
}

// Leaves one required key out of an otherwise complete file and expects the load to fail with that
// key named in both the error and the log.
void TestHostBasics::deploymentMissingKey()
{
    QFETCH(QString, key);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    const QString secret = values.value(key);
    values.remove(key);
    // writeDeployment() also loads what it wrote, and its result is that of the load. That is why
    // isValid() and errorString() below speak of the new file.
    QVERIFY(!env.writeDeployment(values));
    QVERIFY(!Deployment::isValid());
    QVERIFY2(Deployment::errorString().contains(key), qPrintable(Deployment::errorString()));
    QVERIFY(env.logContains(key));
    // The other keys are still there to read; the missing one is empty.
    QVERIFY(Deployment::value(key).isEmpty());
    // No value of the file reaches the log.
    for (const QString& line : env.logLines()) {
        QVERIFY2(!line.contains(QLatin1String(TestKeys::storeKey)), qPrintable(line));
        QVERIFY2(!line.contains(QLatin1String(TestKeys::aesKey)), qPrintable(line));
    }
    Q_UNUSED(secret);
}

// Each row replaces the versionSource line of a valid file, and expected is the value the parser
// should return for it.
void TestHostBasics::deploymentSyntax_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "versionSource=a.b"
                           << "a.b";
    QTest::newRow("spaces around") << "  versionSource =  a.b  "
                                   << "a.b";
    QTest::newRow("trailing comment") << "versionSource=a.b   ; the source"
                                      << "a.b";
    QTest::newRow("hash comment") << "versionSource=a.b # note"
                                  << "a.b";
    // Together with the rows above, this fixes the comment rule: a semicolon after white space
    // starts a comment, while one directly inside a word belongs to the value.
    QTest::newRow("semicolon inside value") << "versionSource=a;b"
                                            << "a;b";
    // Quotes protect both comment signs and are themselves dropped. A comment after the closing
    // quote is still recognised.
    QTest::newRow("quoted keeps comment chars") << "versionSource=\"a ; b # c\" ; note"
                                                << "a ; b # c";
    QTest::newRow("colon and port") << "versionSource=127.0.0.1:8443"
                                    << "127.0.0.1:8443";
}

// Edits the text of the file directly, because these rows are about spacing, quotes and comments
// around the value.
void TestHostBasics::deploymentSyntax()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QFile f(env.deploymentFile());
    QVERIFY(f.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(f.readAll());
    f.close();
    // With (?m) the anchors match at each line, and the dot stops at the line end, so only the
    // versionSource line is replaced and the required keys stay intact.
    text.replace(QRegularExpression(QStringLiteral("(?m)^versionSource=.*$")), line.trimmed());
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text.toUtf8());
    // Closing flushes the buffered text. Loading before that could read a file that is still
    // incomplete.
    f.close();
    QVERIFY2(Deployment::load(env.deploymentFile()), qPrintable(Deployment::errorString()));
    QCOMPARE(Deployment::value(QStringLiteral("client/versionSource")), expected);
}

// Many rows break just one rule and keep the rest right, so that each check is tried alone. For
// example, "testaeskey000001" has the required 16 characters and fails only for its lower case.
void TestHostBasics::deploymentMalformedValue_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("AES key of 5 characters") << "keys/aesKey"
                                             << "ABC12";
    QTest::newRow("AES key in lower case") << "keys/aesKey"
                                           << "testaeskey000001";
    QTest::newRow("AES IV not hex") << "keys/aesIV"
                                    << "0123456789ABCDEG";
    // One digit short of the required 64, with each digit valid.
    QTest::newRow("store key of 63 hex digits") << "keys/storeKey" << QString(63, QLatin1Char('a'));
    QTest::newRow("store key not hex") << "keys/storeKey" << QString(64, QLatin1Char('g'));
    QTest::newRow("safe-box key too long") << "keys/safeBoxKey"
                                           << "TESTSAFEBOXKEY012";
    QTest::newRow("SSO key with a space") << "keys/ssoKeyProduction"
                                          << "\"TESTSSOKEY PRO1\"";
    QTest::newRow("old SSO key too short") << "keys/ssoOldKeyTest"
                                           << "TESTOLDSSOKEYTEST";
    // Still 14 characters long, so the length alone would pass. The row fails because the last
    // character is a dot and not a colon.
    QTest::newRow("hash prefix without its colon") << "keys/hashPrefix"
                                                   << "tests.invalid.";
    // Has the right length of 12 but lacks the underscore between letters and digits.
    QTest::newRow("database password without '_'") << "keys/databasePassword"
                                                   << "testdb123456";
    QTest::newRow("SIM app ID with a letter") << "sim/appId"
                                              << "10000000000A";
    QTest::newRow("SIM app key in lower case") << "sim/appKey"
                                               << "0123456789abcdef0123456789abcdef";
    QTest::newRow("SIM template with a dash") << "sim/templateId"
                                              << "TESTTEMPLATE-000000001";
    QTest::newRow("host with shell text") << "hosts/authProduction"
                                          << "a.invalid$(touch${IFS}x)";
    QTest::newRow("host with a path") << "hosts/status"
                                      << "a.invalid/x";
    QTest::newRow("host with port 0") << "hosts/status"
                                      << "a.invalid:0";
    // Above 65535, the highest port. The row before it covers the lower end, where 0 is refused.
    QTest::newRow("host with port 70000") << "hosts/status"
                                          << "a.invalid:70000";
    QTest::newRow("host with a scheme") << "hosts/userService"
                                        << "https://a.invalid";
    QTest::newRow("group address over http") << "group/defaultAddr"
                                             << "http://group.invalid";
    QTest::newRow("legacy domain with '@'") << "mail/legacyDomain"
                                            << "@legacy.invalid";
    QTest::newRow("version source with a tab") << "client/versionSource"
                                               << "\"a\tb\"";
}

// One malformed value must make the deployment invalid and be named by key, but the value itself
// must appear neither in the error nor in the log.
void TestHostBasics::deploymentMalformedValue()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    values.insert(key, value.replace(QLatin1String("\\t"), QLatin1String("\t")));
    QVERIFY(!env.writeDeployment(values));
    QVERIFY(!Deployment::isValid());
    const QString error = Deployment::errorString();
    QVERIFY2(error.contains(key + QLatin1String(" must be")), qPrintable(error));
    QVERIFY2(error.contains(env.deploymentFile()), qPrintable(error));
    // Neither the value nor any other key's name: only what is wrong.
    const QString bare = value.remove(QLatin1Char('"'));
    QVERIFY2(!error.contains(bare), qPrintable(error));
    // Exactly one complaint: a bad value must not make the check of another key fail.
    QCOMPARE(error.count(QLatin1String(" must be")), 1);
    // The malformed value is withheld and reads as empty, while the password compared next stays
    // readable unless it is the key under test.
    QVERIFY(Deployment::value(key).isEmpty());
    QCOMPARE(Deployment::value(QStringLiteral("keys/databasePassword")),
        key == QLatin1String("keys/databasePassword") ? QString()
                                                      : QLatin1String(TestKeys::databasePassword));
    for (const QString& line : env.logLines()) {
        QVERIFY2(!line.contains(bare), qPrintable(line));
    }
}

// The loader must go through all keys before it fails, so that someone correcting the file sees
// every problem at once.
void TestHostBasics::deploymentNamesEveryMalformedKey()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    values.insert(QStringLiteral("keys/aesKey"), QStringLiteral("SHORT"));
    // 63 valid hex digits, so only the length is wrong.
    values.insert(QStringLiteral("keys/storeKey"), QString(63, QLatin1Char('0')));
    values.insert(QStringLiteral("sim/appId"), QStringLiteral("x"));
    values.remove(QStringLiteral("keys/aesIV"));
    QVERIFY(!env.writeDeployment(values));
    const QString error = Deployment::errorString();
    // Malformed keys each get their own "must be" text, while absent keys are gathered in one
    // list. Here that list starts with the removed keys/aesIV.
    for (const char* key : {"keys/aesKey must be", "keys/storeKey must be", "sim/appId must be",
             "lacks required keys: keys/aesIV"}) {
        QVERIFY2(error.contains(QLatin1String(key)), qPrintable(error));
    }
}

// The counterpart of the malformed rows: values at the edge of what is allowed, which a stricter
// check might refuse by mistake.
void TestHostBasics::deploymentWellFormedValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("host name") << "hosts/status"
                               << "status.example.invalid";
    QTest::newRow("host name with '_' and '-'") << "hosts/status"
                                                << "st_at-us.example.invalid";
    QTest::newRow("IPv4 with the highest port") << "hosts/status"
                                                << "192.0.2.1:65535";
    QTest::newRow("IPv6") << "hosts/deviceAuthPortal"
                          << "[::1]";
    // The brackets separate the colons of the address from the one before the port.
    QTest::newRow("IPv6 with port") << "hosts/deviceAuthPortal"
                                    << "[2001:db8::1]:8443";
    // A group address is a full https URL and may carry a path, whereas a path after a name under
    // hosts/ is refused.
    QTest::newRow("group address with port and path") << "group/defaultAddr"
                                                      << "https://group.invalid:8443/api/v1";
    // Upper-case hex is accepted here, and sim/appKey, by contrast, refuses lower case.
    QTest::newRow("store key in upper case") << "keys/storeKey" << QString(64, QLatin1Char('F'));
    QTest::newRow("SSO key with punctuation") << "keys/ssoKeyTest"
                                              << "TESTSSOKEY-TEST1";
}

// The value must load without an error and come back unchanged, with no trimming, change of case
// or added port.
void TestHostBasics::deploymentWellFormedValues()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    values.insert(key, value);
    QVERIFY2(env.writeDeployment(values), qPrintable(Deployment::errorString()));
    QCOMPARE(Deployment::value(key), value);
}

// Pairs 14 key patterns with two files, which gives 28 rows. The patterns are written out here and
// not taken from the loader, so they check its idea of each key independently.
void TestHostBasics::testEnvKeysHaveTheirForms_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("pattern");
    const QList<QPair<const char*, const char*>> forms = {
        {"keys/ssoKeyProduction", "^.{16}$"},
        {"keys/ssoOldKeyProduction", "^.{22}$"},
        {"keys/ssoKeyTest", "^.{16}$"},
        {"keys/ssoOldKeyTest", "^.{25}$"},
        {"keys/aesIV", "^[0-9A-F]{16}$"},
        {"keys/aesKey", "^[A-Z0-9]{16}$"},
        {"keys/safeBoxKey", "^[A-Z0-9]{16}$"},
        {"keys/hashPrefix", "^[a-z0-9.-]{13}:$"},
        {"keys/databasePassword", "^(?=.{12}$)[A-Za-z]+_[0-9]+$"},
        {"keys/storeKey", "^[0-9a-fA-F]{64}$"},
        {"sim/appId", "^[0-9]{12}$"},
        {"sim/appKey", "^[0-9A-F]{32}$"},
        {"sim/templateId", "^[A-Za-z0-9]{22}$"},
        {"group/defaultAddr", "^https://"},
    };
    // The test deployment and the shipped example both hold keys of the forms the code expects.
    for (const char* file : {"test environment", "deploy/example.ini"}) {
        for (const auto& f : forms) {
            // The row name joins file and key, so a failure shows which of the two files is wrong.
            // newRow() keeps its own copy of the name, so the temporary string may go away after
            // the statement.
            QTest::newRow(qPrintable(
                QStringLiteral("%1: %2").arg(QLatin1String(file), QLatin1String(f.first))))
                << QString::fromLatin1(file) << QString::fromLatin1(f.first)
                << QString::fromLatin1(f.second);
        }
    }
}

void TestHostBasics::testEnvKeysHaveTheirForms()
{
    QFETCH(QString, file);
    QFETCH(QString, key);
    QFETCH(QString, pattern);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Only the example row loads another file. For "test environment" the deployment that TestEnv
    // has already loaded is the one to check.
    if (file.endsWith(QLatin1String(".ini"))) {
        QVERIFY(Deployment::load(exampleCopy(env)));
    }
    const QString value = Deployment::value(key);
    QVERIFY2(QRegularExpression(pattern).match(value).hasMatch(), qPrintable(value));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestHostBasics)
#include "testhostbasics.moc"
