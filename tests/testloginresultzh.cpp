// SPDX-License-Identifier: BSD-3-Clause
#include "HttpBase2.h"
#include "accountbase.h"
#include "accountnet.h"
#include "accountnet_p.h"
#include "hostservices.h"
#include "testenv.h"
#include "testloginresultcases.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QtTest>

using namespace AccountLogin;

namespace {

// Checks that login results and the device's language name come out in Chinese while the account
// translations are installed, and that the English side stays English either way. The translations
// are process-wide state: initTestCase() installs them, the other tests count on them, and
// networkFailureTexts() takes them away for one row and puts them back. Table-driven rows cover
// the codes, and a refused connection covers the path through AccountNet. hasChinese() decides
// what counts as translated.
bool hasChinese(const QString& text)
{
    for (const QChar c : text) {
        // This is the CJK Unified Ideographs block, both ends included. One such character is
        // enough, so a text that mixes Latin words with Chinese passes, while one with only
        // full-width punctuation does not.
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) {
            return true;
        }
    }
    return false;
}

// Lets the test construct a configuration itself, at the moment when its locale and environment
// are ready. The derived constructor reaches the base's default constructor even where that is
// protected.
class FreshConfig : public AccountNetConfig
{
public:
    FreshConfig() = default;
};

} // namespace

// With the host's catalogue installed, every message has its Chinese side.
class TestLoginResultZh : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void catalogue_data();
    void catalogue();
    void fixedAndDefaultTexts();
    void languageNameIsTranslated();
    void networkFailureTexts_data();
    void networkFailureTexts();
};

void TestLoginResultZh::initTestCase()
{
    // If this fails, Qt Test skips the remaining tests instead of reporting each missing
    // translation.
    QVERIFY(installAccountTranslations());
}

void TestLoginResultZh::catalogue_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("english");
    for (const CatalogueCase& c : kCatalogue) {
        // The name is part of the tag because 9439 has two rows.
        QTest::addRow("%lld %s", c.code, c.name) << c.code << QString::fromLatin1(c.english);
    }
    for (const CatalogueCase& c : kUncatalogued) {
        QTest::addRow("%lld %s", c.code, c.name) << c.code << QStringLiteral("unknown error");
    }
}

void TestLoginResultZh::catalogue()
{
    QFETCH(qint64, code);
    QFETCH(QString, english);
    LoginResult r;
    r.setCode(code, true);
    QCOMPARE(r.getErrorString(), english);
    const QString chinese = r.getErrorStringCN();
    QVERIFY2(hasChinese(chinese), qPrintable(chinese));
    QVERIFY(chinese != english);
    // The lookup uses the English message as its source text, so this holds only if the catalogue
    // has an entry for exactly that wording.
    QCOMPARE(chinese, QObject::tr(english.toLatin1().constData()));
}

void TestLoginResultZh::fixedAndDefaultTexts()
{
    LoginResult r;
    r.setCode(LOGIN_SUCCESS, true);
    QCOMPARE(r.getErrorString(), QStringLiteral("login successed"));
    QVERIFY(hasChinese(r.getErrorStringCN()));

    r.setCode(CLOUD_LOGIN_CODE_PARAMETER_ILLEGAL, true);
    QCOMPARE(r.getErrorStringCN(), QString::fromUtf8("请输入正确的手机号"));

    // A message the exchange set itself is not run through the catalogue.
    r.setErrorStringCN("connection refused");
    // Passing false leaves the message set just above in place, whereas the calls with true expect
    // texts chosen by the code.
    r.setCode(LOGIN_ERR_NETWORK_FAIL, false);
    QCOMPARE(r.getErrorStringCN(), QStringLiteral("connection refused"));
}

void TestLoginResultZh::languageNameIsTranslated()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Must come before the configuration is constructed, because the language name is expected to
    // follow the default locale.
    QLocale::setDefault(
        QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    const FreshConfig c;
    const QString translated = QObject::tr("Chinese (Simplified)");
    QVERIFY(translated != QStringLiteral("Chinese (Simplified)"));
    QCOMPARE(c.m_nativeLanguageName, translated);
    // Base64 has no "|" in its alphabet, so the encoded name cannot be mistaken for a field
    // separator.
    QVERIFY(
        c.m_deviceInfo.endsWith("|" + QString::fromLatin1(translated.toUtf8().toBase64()) + "|||"));
}

void TestLoginResultZh::networkFailureTexts_data()
{
    QTest::addColumn<bool>("catalogue");
    QTest::newRow("catalogue installed") << true;
    QTest::newRow("no catalogue") << false;
}

// The English message stays English whatever translator is installed; the Chinese one is
// Chinese once the catalogue is there.
void TestLoginResultZh::networkFailureTexts()
{
    QFETCH(bool, catalogue);
    if (!catalogue) {
        removeAccountTranslations();
    }
    TestEnv env; // every service address is 127.0.0.1:9: the connection is refused
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    AccountNet net {AccountData(), LoginParam()};
    QVERIFY(!net.loginCloud());
    LoginResult r = net.getLoginResult();
    QCOMPARE(r.getNumCode(), qint64(LOGIN_ERR_NETWORK_FAIL));
    QCOMPARE(r.getErrorString(),
        QStringLiteral("Could not connect to the server. Check your network connection."));
    // Comparing with the flag covers both rows: Chinese must be present with the catalogue and
    // absent without it.
    QCOMPARE(hasChinese(r.getErrorStringCN()), catalogue);

    // The host's texts for a reply beyond the bounds and a stopped request, as the library
    // hands them on.
    for (int code :
        {int(CHttpBase2::HTTP_ERR_REPLY_TOO_LARGE), int(CHttpBase2::HTTP_ERR_STOPPED)}) {
        accountnet::setNetworkError(r, code);
        QVERIFY2(!hasChinese(r.getErrorString()), qPrintable(r.getErrorString()));
        QCOMPARE(r.getErrorString(), CloudErrorDescription(code, OP_DEFAULT, 3));
        QVERIFY2(hasChinese(r.getErrorStringCN()) == catalogue, qPrintable(r.getErrorStringCN()));
    }
    // A catalogue code keeps the same rule.
    r.setCode(LOGIN_ERR_TIMEOUT_QRCODE_INVALID, true);
    QCOMPARE(r.getErrorString(), QStringLiteral("Timeout, QR code invalid"));
    QCOMPARE(hasChinese(r.getErrorStringCN()), catalogue);
    if (!catalogue) {
        // Puts back what initTestCase() set up, for whatever runs next.
        QVERIFY(installAccountTranslations());
    }
}

QTEST_GUILESS_MAIN(TestLoginResultZh)
#include "testloginresultzh.moc"
