/*
 * Checks the Chinese texts of login results and of the account configuration with the host's
 * translation in place. The first slot installs it for the whole run, and the later tests depend
 * on it. For the code tables the expected Chinese is looked up from the English text, not written
 * down, so a table entry without a translation fails.
 */
#include "accountbase.h"
#include "hostservices.h"
#include "testenv.h"
#include "testloginresultcases.h"

#include <QCoreApplication>
#include <QLocale>
#include <QSettings>
#include <QtTest>

using namespace AccountLogin;

namespace {

bool hasChinese(const QString& text)
{
    for (const QChar c : text) {
        // This is the range of the CJK Unified Ideographs block. One such character is enough, so
        // digits, Latin letters and punctuation may be mixed in.
        if (c.unicode() >= 0x4e00 && c.unicode() <= 0x9fff) {
            return true;
        }
    }
    return false;
}

// Gives a test a configuration of its own, whose constructor reads the locale the test has just
// set.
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
};

void TestLoginResultZh::initTestCase()
{
    // If this fails, Qt Test skips the remaining tests.
    QVERIFY(installAccountTranslations());
}

void TestLoginResultZh::catalogue_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("english");
    for (const CatalogueCase& c : kCatalogue) {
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
    // tr() returns the English text when it finds no translation, so without this the next
    // comparison could pass on English.
    QVERIFY(chinese != english);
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
    r.setCode(LOGIN_ERR_NETWORK_FAIL, false);
    QCOMPARE(r.getErrorStringCN(), QStringLiteral("connection refused"));
}

void TestLoginResultZh::languageNameIsTranslated()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Has to come before the configuration is built, as the language name is filled in during
    // construction.
    QLocale::setDefault(
        QLocale(QLocale::Chinese, QLocale::SimplifiedChineseScript, QLocale::China));
    const FreshConfig c;
    const QString translated = QObject::tr("Chinese (Simplified)");
    QVERIFY(translated != QStringLiteral("Chinese (Simplified)"));
    QCOMPARE(c.m_nativeLanguageName, translated);
    QVERIFY(
        c.m_deviceInfo.endsWith("|" + QString::fromLatin1(translated.toUtf8().toBase64()) + "|||"));
}

QTEST_GUILESS_MAIN(TestLoginResultZh)
#include "testloginresultzh.moc"
