// SPDX-License-Identifier: BSD-3-Clause
#include "accountbase.h"
#include "accountcommon.h"
#include "settingssingleton.h"
#include "testenv.h"

#include <QGuiApplication>
#include <QLocale>
#include <QProcess>
#include <QScreen>
#include <QSettings>
#include <QSysInfo>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The singleton is built once per process; each test builds its own through the protected
// constructor.
class FreshConfig : public AccountNetConfig
{
public:
    FreshConfig() = default;
};

// The host names all differ, so an address built from the wrong entry fails its comparison. None
// carries a port, so a port in an expected address, such as 7071, has to come from the config
// itself.
const QMap<QString, QString> kHosts = {
    {"hosts/webPortal", "web.invalid"},
    {"hosts/testPortal", "testportal.invalid"},
    {"hosts/authProduction", "auth.invalid"},
    {"hosts/authTest", "192.0.2.10"},
    {"hosts/deviceAuthPortal", "devauth.invalid"},
    {"hosts/deviceAuthPortalTest", "devauth-test.invalid"},
    {"hosts/memberCentre", "member.invalid"},
    {"hosts/memberCentreTest", "192.0.2.20"},
    {"hosts/userService", "user.invalid"},
    {"hosts/status", "status.invalid"},
};

// An independent encoder to compare against. The text goes in as UTF-8 and -A keeps the output on
// one line, however long it is.
QString base64ByOpenssl(const QString& text)
{
    QProcess p;
    p.start("openssl", {"base64", "-A"});
    p.write(text.toUtf8());
    // Gives openssl its end of input; without it the process would keep reading and the wait below
    // would run to its ten-second limit.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput().trimmed());
}

QSettings machineSettings()
{
    // QSettings cannot be copied, so returning it by value relies on the object being constructed
    // directly in the caller.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, "kestrelvault", "machineid");
}

} // namespace

// The expected result for one combination of environments. The production row is initialised by
// position, so reordering or inserting a member here shifts its values.
struct Endpoints
{
    QString velaro, recycle, changePassword, addressBook;
    QString server;
    int aasPort;
    bool useSSL;
    QString deviceAuthorize, loginQRcode, memberCenter;
    QString login;
    int loginPort;
    QString status;
    QString ssoKey, ssoOldKey;
};
// Lets QtTest carry the struct through a data column, as addColumn and QFETCH need a registered
// metatype.
Q_DECLARE_METATYPE(Endpoints)

class TestConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void environments_data();
    void environments();
    void hostWithItsOwnPort_data();
    void hostWithItsOwnPort();
    void fixedValues_data();
    void fixedValues();
    void deviceDescriptor();
    void languageInDescriptor_data();
    void languageInDescriptor();
    void base64_data();
    void base64();
    void missingDeploymentDoesNotCrash();
    void singletonIsShared();

private:
    void setEnvironment(const QVariant& web, const QVariant& sys);
    QScopedPointer<TestEnv> m_env;
};

void TestConfig::init()
{
    // QtTest calls init before each data row too, so no row sees the deployment another one
    // altered.
    m_env.reset(new TestEnv(QStringLiteral("127.0.0.1:9"), kHosts));
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    // The default locale is process-wide and languageInDescriptor changes it, so it is set back
    // here. English with World yields the plain name "English", where the United States locale
    // yields "American English".
    QLocale::setDefault(QLocale(QLocale::English, QLocale::World));
}

void TestConfig::cleanup()
{
    m_env.reset();
}

// An invalid QVariant means that the key is absent, which is a different case from a stored 0.
// Removing the key explicitly keeps a value written for an earlier row from standing in for the
// unset case.
void TestConfig::setEnvironment(const QVariant& web, const QVariant& sys)
{
    SettingsSingleton* s = SettingsSingleton::instance();
    if (web.isValid()) {
        s->setValue("WebPlatformEnvironment", web);
    } else {
        s->remove("WebPlatformEnvironment");
    }
    if (sys.isValid()) {
        s->setValue("SystemEnvironment", sys);
    } else {
        s->remove("SystemEnvironment");
    }
}

void TestConfig::environments_data()
{
    QTest::addColumn<QVariant>("web");
    QTest::addColumn<QVariant>("sys");
    QTest::addColumn<Endpoints>("expected");

    // The base that the other expectations are copied from; each copy below overwrites only what
    // its environment changes, directly or through the copy it starts from.
    const Endpoints production {"https://web.invalid/w/#/main",
        "https://web.invalid/w/#/recyclebin", "https://web.invalid/w/#/resetPassword",
        "https://web.invalid/w/#/addressBook", "https://auth.invalid", 443, true,
        "https://devauth.invalid:7071/portal/app/launch.html", "https://web.invalid/w/#/qrcLogin",
        "https://member.invalid/vip/", "https://user.invalid", 443,
        "https://status.invalid/globalHealth", TestKeys::ssoKeyProduction,
        TestKeys::ssoOldKeyProduction};

    // The web setting alone moves the four page addresses to the test portal; server, login, keys
    // and the QR code addresses stay those of production.
    Endpoints testPages = production;
    testPages.velaro = "https://testportal.invalid/viewtest/tarvexweb/#/main";
    testPages.recycle = "https://testportal.invalid/viewtest/tarvexweb/#/recyclebin";
    testPages.changePassword = "https://testportal.invalid/viewtest/tarvexweb/#/resetPassword";
    testPages.addressBook = "https://testportal.invalid/viewtest/tarvexweb/#/addressBook";

    // The main page and address book are not overwritten, as they follow the web setting and not
    // the system one.
    Endpoints env22 = production;
    env22.recycle = "http://testportal.invalid/viewtest/tarvexwebtiyan/#/recyclebin";
    env22.changePassword = "http://testportal.invalid/viewtest/tarvexwebtiyan/#/resetPassword";
    env22.server = "https://testportal.invalid/user/aas";
    env22.aasPort = 443;
    env22.useSSL = false;
    env22.deviceAuthorize = "http://devauth-test.invalid/portal/app/launch.html";
    env22.loginQRcode = "http://web.invalid/home/login";
    env22.memberCenter = "http://192.0.2.20:12630/vip/auth";
    env22.login = "https://testportal.invalid/user-test";
    env22.loginPort = 443;
    env22.status = "https://testportal.invalid/dev/globalHealth";
    env22.ssoKey = TestKeys::ssoKeyTest;
    env22.ssoOldKey = TestKeys::ssoOldKeyTest;

    // Only these two addresses change with the web setting here. The recycle and password pages
    // keep the environment 22 addresses, so the system setting wins for them.
    Endpoints env22TestPages = env22;
    env22TestPages.velaro = testPages.velaro;
    env22TestPages.addressBook = testPages.addressBook;

    Endpoints env11 = env22;
    env11.recycle = "http://testportal.invalid/viewtest/tarvexweb/#/recyclebin";
    env11.changePassword = "http://testportal.invalid/viewtest/tarvexweb/#/resetPassword";
    env11.server = "http://192.0.2.10";
    env11.aasPort = 2117;
    // The port is written into the address as well as held in loginPort, which stays 443 from
    // environment 22. hostWithItsOwnPort covers a host that brings a port itself.
    env11.login = "https://testportal.invalid:443/user-dev";

    // Shares the environment 11 pages and server but has its own server port, and expects no login
    // address, login port or status address.
    Endpoints env33 = env11;
    env33.aasPort = 4705;
    env33.login = "";
    env33.loginPort = 0;
    env33.status = "";

    QTest::newRow("no settings: production") << QVariant() << QVariant() << production;
    QTest::newRow("both zero: production") << QVariant(0) << QVariant(0) << production;
    QTest::newRow("test web pages, production service") << QVariant(1) << QVariant(0) << testPages;
    // Any non-zero web value selects the test pages, so the check is not simply for 1 or for a
    // positive number.
    QTest::newRow("negative web environment is a test one")
        << QVariant(-1) << QVariant() << testPages;
    QTest::newRow("environment 22, production pages") << QVariant(0) << QVariant(22) << env22;
    QTest::newRow("environment 22, test pages") << QVariant(1) << QVariant(22) << env22TestPages;
    // The stored text converts to the integer 22, so it must select the same endpoints as the
    // number.
    QTest::newRow("environment 22 stored as text") << QVariant() << QVariant("22") << env22;
    QTest::newRow("environment 11") << QVariant() << QVariant(11) << env11;
    QTest::newRow("environment 33") << QVariant() << QVariant(33) << env33;
    QTest::newRow("unlisted environment 7: production") << QVariant() << QVariant(7) << production;
    // Neither text converts to a number, so toInt gives 0 for both and production applies.
    QTest::newRow("non-numeric environment: production")
        << QVariant("staging") << QVariant("eleven") << production;
}

void TestConfig::environments()
{
    QFETCH(QVariant, web);
    QFETCH(QVariant, sys);
    QFETCH(Endpoints, expected);
    // Has to precede the construction below, since nothing asks the config to read its settings
    // again.
    setEnvironment(web, sys);

    const FreshConfig c;
    QCOMPARE(c.m_velaroUrl, expected.velaro);
    QCOMPARE(c.m_recycleUrl, expected.recycle);
    QCOMPARE(c.m_changePasswordUrl, expected.changePassword);
    QCOMPARE(c.m_addressBookUrl, expected.addressBook);
    QCOMPARE(c.m_serverUrl, expected.server);
    QCOMPARE(c.m_aasServerPort, expected.aasPort);
    QCOMPARE(c.m_useSSL, expected.useSSL);
    QCOMPARE(c.m_deviceAuthorizeUrl, expected.deviceAuthorize);
    QCOMPARE(c.m_loginQRcodeAuthorizeUrl, expected.loginQRcode);
    QCOMPARE(c.m_memberCenterQRcodeUrl, expected.memberCenter);
    QCOMPARE(c.m_loginUrl, expected.login);
    QCOMPARE(c.m_loginPort, expected.loginPort);
    QCOMPARE(c.m_QueryUserDomainStatusUrl, expected.status);
    QCOMPARE(c.m_ssoKey, expected.ssoKey);
    QCOMPARE(c.m_ssoOldKey, expected.ssoOldKey);
    // The config keeps the number as set, not the environment it fell back to: 7 stays 7 although
    // its endpoints are those of production. An unset or non-numeric value gives 0.
    QCOMPARE(c.m_webEnvironment, web.toInt());
    QCOMPARE(c.m_systemEnvironment, sys.toInt());
}

// The loopback test service gives every host a port of its own; that port must win over the
// environment's fixed one, or the address would carry two.
void TestConfig::hostWithItsOwnPort_data()
{
    QTest::addColumn<QString>("hostKey");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("sys");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("expected");

    QTest::newRow("device portal with port") << "hosts/deviceAuthPortal"
                                             << "127.0.0.1:5555" << 0 << "deviceAuthorize"
                                             << "https://127.0.0.1:5555/portal/app/launch.html";
    QTest::newRow("device portal without port") << "hosts/deviceAuthPortal"
                                                << "127.0.0.1" << 0 << "deviceAuthorize"
                                                << "https://127.0.0.1:7071/portal/app/launch.html";
    // The colons inside the brackets belong to the address, so this host counts as having no port
    // and gets 7071. In the next row the 8443 after the bracket is a port and is kept.
    QTest::newRow("IPv6 device portal without port") << "hosts/deviceAuthPortal"
                                                     << "[::1]" << 0 << "deviceAuthorize"
                                                     << "https://[::1]:7071/portal/app/launch.html";
    QTest::newRow("IPv6 device portal with port") << "hosts/deviceAuthPortal"
                                                  << "[::1]:8443" << 0 << "deviceAuthorize"
                                                  << "https://[::1]:8443/portal/app/launch.html";
    // Port 5555 replaces the fixed 443 that environment 11 otherwise writes into this address.
    QTest::newRow("dev login address with port") << "hosts/testPortal"
                                                 << "127.0.0.1:5555" << 11 << "login"
                                                 << "https://127.0.0.1:5555/user-dev";
    // Port 5555 replaces the fixed 12630 that environment 22 otherwise uses for this host.
    QTest::newRow("test member centre with port") << "hosts/memberCentreTest"
                                                  << "127.0.0.1:5555" << 22 << "memberCenter"
                                                  << "http://127.0.0.1:5555/vip/auth";
}

void TestConfig::hostWithItsOwnPort()
{
    QFETCH(QString, hostKey);
    QFETCH(QString, host);
    QFETCH(int, sys);
    QFETCH(QString, member);
    QFETCH(QString, expected);
    // Works on a copy, so only the host under test changes and kHosts stays intact for later rows.
    QMap<QString, QString> hosts = kHosts;
    hosts.insert(hostKey, host);
    QVERIFY(m_env->setHostPort("127.0.0.1:9", hosts));
    setEnvironment(QVariant(), sys);

    const FreshConfig c;
    // Turns the member column into the matching address. A name absent from this map gives an
    // empty string and so fails against the expected address.
    const QMap<QString, QString> members = {{"deviceAuthorize", c.m_deviceAuthorizeUrl},
        {"login", c.m_loginUrl}, {"memberCenter", c.m_memberCenterQRcodeUrl}};
    QCOMPARE(members.value(member), expected);
}

void TestConfig::fixedValues_data()
{
    QTest::addColumn<int>("sys");
    // Covers each listed environment plus 7, which is unlisted and falls back to production.
    for (int sys : {0, 22, 11, 33, 7}) {
        QTest::addRow("environment %d", sys) << sys;
    }
}

void TestConfig::fixedValues()
{
    QFETCH(int, sys);
    // The web setting is a test one throughout, so the values below are shown not to depend on
    // either setting.
    setEnvironment(1, sys);
    const FreshConfig c;
    QCOMPARE(c.m_cpid, QStringLiteral("525"));
    QCOMPARE(c.m_clientType, QStringLiteral("905"));
    QCOMPARE(c.m_channelSrc, QStringLiteral("10249700"));
    QCOMPARE(c.m_memberCenterSource, QStringLiteral("10021"));
    QCOMPARE(c.m_sslVersion, 6);
    QCOMPARE(c.m_aesIV, QByteArray(TestKeys::aesIV));
    QCOMPARE(c.m_aesKey, QByteArray(TestKeys::aesKey));
    QCOMPARE(c.m_safeBoxKey, QByteArray(TestKeys::safeBoxKey));
    // These are expected to stay empty, zero or false in every environment tried here.
    QVERIFY(c.m_userAgent.isEmpty());
    QVERIFY(c.m_strGroupUrl.isEmpty());
    QCOMPARE(c.m_nGroupPort, 0);
    QCOMPARE(c.m_bGroupUseSSL, false);
}

void TestConfig::deviceDescriptor()
{
    QVERIFY(m_env->setHostPort("127.0.0.1:9", [] {
        QMap<QString, QString> v = kHosts;
        v.insert("client/version", "2.1.0");
        v.insert("client/versionSource", "test-source");
        return v;
    }()));
    machineSettings().setValue("machine", "D");

    const FreshConfig c;

    QString hostName = QSysInfo::machineHostName();
    if (hostName.isEmpty()) {
        hostName = QSysInfo::prettyProductName().isEmpty() ? "PC" : QSysInfo::prettyProductName();
    }
    QString resolution;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        resolution = QStringLiteral("%1X%2")
                         .arg(screen->availableGeometry().width())
                         .arg(screen->availableGeometry().height());
    }
    QVERIFY(!resolution.isEmpty());
    QCOMPARE(c.m_resolution, resolution);
    QCOMPARE(c.m_clientVersion, QStringLiteral("2.1.0"));
    QCOMPARE(c.m_versionSource, QStringLiteral("test-source"));
    QCOMPARE(c.m_deviceId, QStringLiteral("D"));
    QCOMPARE(c.m_localHostName, hostName);
    QCOMPARE(c.m_prettyProductName, QSysInfo::prettyProductName());
    QCOMPARE(c.m_nativeLanguageName, QStringLiteral("English"));

    const QString expected = "||40|2.1.0|PC|" + base64ByOpenssl(hostName) + "|D|| "
        + QSysInfo::prettyProductName() + "|" + resolution + "|RW5nbGlzaA==|||";
    const QString expectedRemote = "||40|2.1.0|PC|" + base64ByOpenssl(hostName) + "|D-ENDIN|| "
        + QSysInfo::prettyProductName() + "|" + resolution + "|RW5nbGlzaA==|||";
    QCOMPARE(c.m_deviceInfo, expected);
    QCOMPARE(c.m_deviceInfoBybase64, expected);
    QCOMPARE(c.m_deviceInfoRemote, expectedRemote);
    QCOMPARE(c.m_deviceInfoRemoteBybase64, expectedRemote);

    // Written for the host at every start, and on disk at once.
    QSettings stored(m_env->filePath("config/kestrelvault/machineid.conf"), QSettings::IniFormat);
    QCOMPARE(stored.value("deviceinfo").toString(), expectedRemote);
    QCOMPARE(stored.value("systemVersion").toString(), QStringLiteral("unkown"));
    QCOMPARE(stored.value("machine").toString(), QStringLiteral("D"));

    // The next start finds it as it would write it and leaves the file alone; a changed one
    // is written again.
    const QString file = m_env->filePath("config/kestrelvault/machineid.conf");
    const auto inode = [&file] {
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(file).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t written = inode();
    QVERIFY(written != 0);
    {
        const FreshConfig again;
    }
    QCOMPARE(inode(), written);
    {
        QSettings edit(file, QSettings::IniFormat);
        edit.setValue("deviceinfo", "stale");
    }
    {
        const FreshConfig again;
    }
    QSettings rewritten(file, QSettings::IniFormat);
    QCOMPARE(rewritten.value("deviceinfo").toString(), expectedRemote);
    QCOMPARE(rewritten.value("machine").toString(), QStringLiteral("D"));
}

void TestConfig::languageInDescriptor_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("expected");
    QTest::newRow("English") << QLocale(QLocale::English, QLocale::World) << "English";
    QTest::newRow("American English")
        << QLocale(QLocale::English, QLocale::UnitedStates) << "American English";
    QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "Deutsch";
    QTest::newRow("Russian, non-ASCII")
        << QLocale(QLocale::Russian, QLocale::Russia) << QString::fromUtf8("русский");
    // The exception to using a language's own name: the simplified script gets an English name,
    // while the traditional one below keeps its native name. Script therefore matters, not just
    // the language.
    QTest::newRow("Simplified Chinese is named in English") << QLocale(QLocale::Chinese,
        QLocale::SimplifiedChineseScript, QLocale::China) << "Chinese (Simplified)";
    QTest::newRow("Traditional Chinese stays as it is")
        << QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan)
        << QString::fromUtf8("繁體中文");
}

void TestConfig::languageInDescriptor()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, expected);
    // Set before construction, because the config takes the language name from the default locale;
    // init puts English back for the next row.
    QLocale::setDefault(locale);
    const FreshConfig c;
    QCOMPARE(c.m_nativeLanguageName, expected);
    // Only the end is compared, as the earlier fields vary by machine. The leading bar makes the
    // whole field match, not just its last characters.
    QVERIFY2(c.m_deviceInfo.endsWith("|" + base64ByOpenssl(expected) + "|||"),
        qPrintable(c.m_deviceInfo));
    QVERIFY(c.m_deviceInfoRemote.endsWith("|" + base64ByOpenssl(expected) + "|||"));
}

void TestConfig::base64_data()
{
    // The rows cover the padding cases and length. "pc1" is 3 bytes and fills one group of 4
    // characters without padding; "English!" is 8 bytes, leaving 2 over, so it ends in one equals
    // sign. The 100 letters give 136 characters, which must stay on one line.
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("example machine name") << "pc1";
    QTest::newRow("one padding byte") << "English!";
    // These characters take several bytes each in UTF-8, so an encoder that went through Latin-1
    // would lose them.
    QTest::newRow("non-ASCII machine name") << QString::fromUtf8("工作站-ü");
    QTest::newRow("long enough to wrap in other encoders") << QString(100, QLatin1Char('x'));
}

void TestConfig::base64()
{
    QFETCH(QString, text);
    FreshConfig c;
    QCOMPARE(c.QStrToBase64(text), base64ByOpenssl(text));
}

void TestConfig::missingDeploymentDoesNotCrash()
{
    // An empty deployment is expected to make this call return false. The config built afterwards
    // has empty addresses and keys, but its built-in values and the start of the descriptor are
    // still there.
    QVERIFY(!m_env->writeDeployment({}));
    const FreshConfig c;
    QVERIFY(c.m_serverUrl.isEmpty());
    QVERIFY(c.m_loginUrl.isEmpty());
    QVERIFY(c.m_ssoKey.isEmpty());
    QVERIFY(c.m_aesKey.isEmpty());
    QCOMPARE(c.m_cpid, QStringLiteral("525"));
    QVERIFY(c.m_deviceInfo.startsWith("||40|"));
}

void TestConfig::singletonIsShared()
{
    AccountNetConfig* first = AccountNetConfig::instance();
    QVERIFY(first);
    QCOMPARE(AccountNetConfig::instance(), first);
    // Only a built-in value is checked. It does not depend on settings or deployment, so it makes
    // no difference under which environment the process first built the singleton.
    QCOMPARE(first->m_cpid, QStringLiteral("525"));
}

// Qt 5.15's offscreen platform never frees its screen and cursor objects; that is Qt's, not
// ours. Full stacks so the suppression can see where the allocation came from.
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    // Turns off the fast unwinder, which follows frame pointers and can stop early in libraries
    // built without them. A stack cut short might miss the function named in the suppression
    // below.
    return "fast_unwind_on_malloc=0";
}
// The sanitizer runtime finds this hook by its plain name, hence the C linkage and default
// visibility; the used attribute keeps the compiler from dropping a function that nothing here
// calls.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    // Matches leaks with this function in their allocation stack; others are still reported.
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}

// Creates a GUI application, which deviceDescriptor needs to have a primary screen.
QTEST_MAIN(TestConfig)
#include "testconfig.moc"
