// SPDX-License-Identifier: BSD-3-Clause
#include "accountcommon.h"
#include "testenv.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// Reference values come from the openssl command-line tool, not from our own code.
QByteArray openssl(const QStringList& args, const QByteArray& input)
{
    // An empty result stands for failure, and the exit code is not passed on. A caller has to
    // check the result's length or emptiness before a comparison with it means anything.
    QProcess p;
    p.start("openssl", args);
    if (!p.waitForStarted(10000)) {
        return QByteArray();
    }
    p.write(input);
    // The tool reads up to end of file; with the channel left open it would keep waiting for input
    // until the timeout below.
    p.closeWriteChannel();
    p.waitForFinished(10000);
    return p.readAllStandardOutput();
}

// "openssl dgst -r" prints "<hex> *stdin".
QString digest(const char* algorithm, const QByteArray& input)
{
    const QByteArray out = openssl({"dgst", QString("-") + algorithm, "-r"}, input);
    // With no output there is no space to find and the result is empty as well, which init() uses
    // to detect a missing tool.
    return QString::fromLatin1(out.left(out.indexOf(' ')));
}

QString aesEcbEncryptHex(const QByteArray& plain, const QByteArray& key)
{
    // -K takes the raw key as hex, so 16 key characters become 32 digits and nothing is derived
    // from a password. The tool pads to whole 16-byte blocks: the 55 bytes of kPayload become 64,
    // or 128 hex digits.
    const QByteArray cipher = openssl({"enc", "-aes-128-ecb", "-nosalt", "-K", key.toHex()}, plain);
    return QString::fromLatin1(cipher.toHex());
}

QString envelope(const QJsonValue& code, const QString& data = QString())
{
    QJsonObject o;
    // An undefined code leaves the member out, unlike a JSON null, which would be written.
    if (!code.isUndefined()) {
        o.insert("code", code);
    }
    // Only a null string leaves data out; an empty string that is not null would still be
    // inserted.
    if (!data.isNull()) {
        o.insert("data", data);
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Compared byte for byte after decryption, so spacing and member order matter. It must not gain a
// "name" member, by which decryptLoginResponse() recognises the other payload.
const QByteArray kPayload = R"({"token":"T0KEN","account":"13800000000","userid":"42"})";

} // namespace

// QtTest finds the tests by slot name and pairs each with the slot of the same name plus _data, so
// the two must be renamed together.
class TestCrypto : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void shaPassword_data();
    void shaPassword();
    void aesSecretKey_data();
    void aesSecretKey();
    void decryptLoginResponse_data();
    void decryptLoginResponse();

private:
    // Set between init() and cleanup() only; the _data() functions run outside that span.
    QScopedPointer<TestEnv> m_env;
};

void TestCrypto::init()
{
    m_env.reset(new TestEnv);
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    // A failed check in init() keeps the test body from running, so a missing tool shows up here
    // and not as a wrong hash.
    QVERIFY2(!digest("sha1", "x").isEmpty(), "the openssl tool is needed");
}

void TestCrypto::cleanup()
{
    // Ends the old environment before the next init() builds one; reset(new TestEnv) by itself
    // would construct the new one while the old one still existed.
    m_env.reset();
}

void TestCrypto::shaPassword_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("plain ASCII") << "Secret123";
    QTest::newRow("empty: the prefix alone") << "";
    QTest::newRow("non-ASCII, hashed as UTF-8") << QString::fromUtf8("密码ü!");
    QTest::newRow("spaces and punctuation") << " a:b;c ";
}

void TestCrypto::shaPassword()
{
    QFETCH(QString, password);
    const QString reference = digest("sha1", QByteArray(TestKeys::hashPrefix) + password.toUtf8());
    // SHA-1 gives 20 bytes, hence 40 digits; an empty reference stops here.
    QCOMPARE(reference.size(), 40);
    QCOMPARE(AccountCommon::getShaPassword(password, true), reference.toLower());
    QCOMPARE(AccountCommon::getShaPassword(password, false), reference.toUpper());
}

void TestCrypto::aesSecretKey_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("secret");
    QTest::addColumn<bool>("md5");
    QTest::newRow("hashed password") << "Secret123"
                                     << "SECRETKEY" << false;
    QTest::newRow("md5 of the password") << "Secret123"
                                         << "SECRETKEY" << true;
    QTest::newRow("non-ASCII password") << QString::fromUtf8("密码") << "k" << false;
    QTest::newRow("non-ASCII secret, md5") << "123456" << QString::fromUtf8("秘钥") << true;
    QTest::newRow("empty password") << ""
                                    << "SECRETKEY" << false;
    QTest::newRow("empty secret") << "Secret123"
                                  << "" << true;
}

void TestCrypto::aesSecretKey()
{
    QFETCH(QString, password);
    QFETCH(QString, secret);
    QFETCH(bool, md5);
    const QByteArray key = AccountCommon::getAesSecretKey(password, secret, md5);
    // An empty password or secret must give no key at all, rather than a key made from the hash of
    // an empty string.
    if (password.isEmpty() || secret.isEmpty()) {
        QVERIFY(key.isEmpty());
        return;
    }
    // The first digest is hashed again as text, so the case of its digits changes the key: upper
    // for MD5, lower for SHA-1. The prefix belongs to the SHA-1 form alone.
    const QString first = md5
        ? digest("md5", password.toUtf8()).toUpper()
        : digest("sha1", QByteArray(TestKeys::hashPrefix) + password.toUtf8()).toLower();
    // The key is the first 16 of 32 hex digits, used as characters and not decoded to 8 bytes; 16
    // characters fill the 128 bits of an AES-128 key.
    const QString reference = digest("md5", (first + secret).toUtf8()).toUpper().left(16);
    QCOMPARE(reference.size(), 16);
    QCOMPARE(key, reference.toLatin1());
}

// ok is the expected return value, err the reported code, and decrypted tells whether the plain
// text is replaced. They are separate: a body that is not JSON returns true, with -1 and no plain
// text.
void TestCrypto::decryptLoginResponse_data()
{
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("secretKey");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<qint64>("err");
    QTest::addColumn<bool>("decrypted");

    const QString key = QString::fromLatin1(TestKeys::ssoKeyProduction);
    const QString cipher = aesEcbEncryptHex(kPayload, key.toLatin1());
    QVERIFY(!cipher.isEmpty());
    const QString unicodeCipher
        = aesEcbEncryptHex(QString::fromUtf8(R"({"name":"用户"})").toUtf8(), key.toLatin1());

    QTest::newRow("encrypted login reply")
        << envelope("0", cipher) << "pw" << key << true << qint64(0) << true;
    QTest::newRow("service code is kept")
        << envelope("200059525", cipher) << "pw" << key << true << qint64(200059525) << true;
    QTest::newRow("hex in upper case")
        << envelope("0", cipher.toUpper()) << "pw" << key << true << qint64(0) << true;
    QTest::newRow("non-hex characters in the data are skipped")
        << envelope("0", cipher.left(6) + " \n-" + cipher.mid(6)) << "pw" << key << true
        << qint64(0) << true;
    // 128 digits and two strays make 130, still even, so the length gives no hint that something
    // must be skipped.
    QTest::newRow("two stray characters, even length")
        << envelope("0", cipher.left(8) + "\r\n" + cipher.mid(8)) << "pw" << key << true
        << qint64(0) << true;
    // U+FF10 is a fullwidth zero, a digit to Unicode but not a hex digit here; reading it as 0
    // would shift the cipher.
    QTest::newRow("a non-ASCII character among the digits")
        << envelope("0", cipher.left(4) + QChar(0xff10) + QChar(0x4e00) + cipher.mid(4)) << "pw"
        << key << true << qint64(0) << true;
    QTest::newRow("a stray character ends a run that looked clean")
        << envelope("0", cipher + "zz") << "pw" << key << true << qint64(0) << true;
    // Other shapes of the envelope than the service's compact one.
    QTest::newRow("data before code")
        << QStringLiteral("{\"data\":\"%1\",\"code\":\"9432\"}").arg(cipher) << "pw" << key << true
        << qint64(9432) << true;
    QTest::newRow("spaces around the members")
        << QStringLiteral("{ \"code\" : \"0\" ,\n \"data\":\"%1\" }").arg(cipher) << "pw" << key
        << true << qint64(0) << true;
    QTest::newRow("escape in the code")
        << QStringLiteral("{\"code\":\"9\\u00343\",\"data\":\"%1\"}").arg(cipher) << "pw" << key
        << true << qint64(943) << true;
    QTest::newRow("a third member")
        << QStringLiteral("{\"code\":\"0\",\"data\":\"%1\",\"x\":1}").arg(cipher) << "pw" << key
        << true << qint64(0) << true;
    QTest::newRow("the code given twice, the last counts")
        << QStringLiteral("{\"code\":\"1\",\"data\":\"%1\",\"code\":\"0\"}").arg(cipher) << "pw"
        << key << true << qint64(0) << true;
    QTest::newRow("trailing text after the object") << (envelope("0", cipher) + QStringLiteral("x"))
                                                    << "pw" << key << true << qint64(-1) << false;
    QTest::newRow("cut before the closing brace")
        << envelope("0", cipher).chopped(1) << "pw" << key << true << qint64(-1) << false;
    // The number 9432 gives 0, while the string "9432" gives 9432 in the row for a code without
    // data.
    QTest::newRow("numeric code reads as 0 and still decrypts")
        << envelope(QJsonValue(9432), cipher) << "pw" << key << true << qint64(0) << true;
    // The wrong key also has 16 characters, so its length cannot be what makes this fail.
    QTest::newRow("wrong key: failure, code kept")
        << envelope("0", cipher) << "pw" << QString("WRONGKEYWRONGKEY") << false << qint64(0)
        << false;
    // Two digits less is one byte less: 63 bytes are no whole number of 16-byte blocks. The code
    // is still reported.
    QTest::newRow("truncated cipher: failure") << envelope("9432", cipher.left(cipher.size() - 2))
                                               << "pw" << key << false << qint64(9432) << false;
    // An empty argument returns false with -1, even though the body holds a valid code "0".
    QTest::newRow("empty password")
        << envelope("0", cipher) << "" << key << false << qint64(-1) << false;
    QTest::newRow("empty key") << envelope("0", cipher) << "pw"
                               << "" << false << qint64(-1) << false;
    QTest::newRow("empty body") << ""
                                << "pw" << key << false << qint64(-1) << false;
    QTest::newRow("not JSON") << "<html>busy</html>"
                              << "pw" << key << true << qint64(-1) << false;
    QTest::newRow("JSON array") << "[1,2]"
                                << "pw" << key << true << qint64(-1) << false;
    QTest::newRow("no code") << envelope(QJsonValue::Undefined, cipher) << "pw" << key << true
                             << qint64(-1) << false;
    QTest::newRow("code without data")
        << envelope("9432") << "pw" << key << true << qint64(9432) << false;
    // This code comes with a cipher that would decrypt, yet the output must stay untouched.
    QTest::newRow("QR not found: data left alone")
        << envelope("200059541", cipher) << "pw" << key << true << qint64(200059541) << false;
    QTest::newRow("non-numeric code")
        << envelope("E1", cipher) << "pw" << key << true << qint64(0) << true;
    QTest::newRow("non-ASCII payload")
        << envelope("0", unicodeCipher) << "pw" << key << true << qint64(0) << true;
    // The explicit size 5 keeps the leading NUL, at which a plain C string would end. The expected
    // text is kPayload without the tail.
    QTest::newRow("payload ends at a NUL")
        << envelope("0", aesEcbEncryptHex(kPayload + QByteArray("\0tail", 5), key.toLatin1()))
        << "pw" << key << true << qint64(0) << true;
}

void TestCrypto::decryptLoginResponse()
{
    QFETCH(QString, body);
    QFETCH(QString, password);
    QFETCH(QString, secretKey);
    QFETCH(bool, ok);
    QFETCH(qint64, err);
    QFETCH(bool, decrypted);

    // The same result is expected for both md5 values, since the cipher was made with secretKey
    // itself and not with a key derived from the password.
    for (bool md5 : {false, true}) {
        const QString before = QStringLiteral("untouched");
        QString plain = before;
        // No row expects 12345, so a match with err proves that the call wrote the code.
        qint64 code = 12345;
        QCOMPARE(
            AccountCommon::decryptLoginResponse(body, password, secretKey, plain, code, md5), ok);
        QCOMPARE(code, err);
        if (!decrypted) {
            QCOMPARE(plain, before);
            continue;
        }
        QVERIFY(plain != before);
        const QJsonObject o = QJsonDocument::fromJson(plain.toUtf8()).object();
        QVERIFY2(!o.isEmpty(), qPrintable(plain));
        // The other payload must match to the byte, which also shows that no padding is left at
        // its end.
        if (o.contains("name")) {
            QCOMPARE(o.value("name").toString(), QString::fromUtf8("用户"));
        } else {
            QCOMPARE(plain.toUtf8(), kPayload);
        }
    }
}

QTEST_GUILESS_MAIN(TestCrypto)
#include "testcrypto.moc"
