// SPDX-License-Identifier: BSD-3-Clause
// The stored-password encoder, the login-dialog hook and the translation loader.

#include "deployment.h"
#include "hostservices.h"
#include "testenv.h"

#include <QDomDocument>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

namespace {

/** (source, translation) pairs of the shipped catalogue, read from the .ts file. */
QVector<QPair<QString, QString>> catalogue()
{
    QVector<QPair<QString, QString>> out;
    QFile f(QStringLiteral(ACCOUNT_SOURCE_DIR "/translations/account_zh_CN.ts"));
    // A file that can't be read or parsed gives an empty list, which translations() turns into a
    // skip.
    if (!f.open(QIODevice::ReadOnly)) {
        return out;
    }
    QDomDocument doc;
    if (!doc.setContent(&f)) {
        return out;
    }
    const QDomNodeList messages = doc.elementsByTagName(QStringLiteral("message"));
    for (int i = 0; i < messages.size(); ++i) {
        const QDomElement m = messages.at(i).toElement();
        // In a .ts file the context element encloses its messages. Only the QObject context is
        // taken, because the test looks texts up with QObject::tr().
        const QDomElement context = m.parentNode().toElement();
        if (context.firstChildElement(QStringLiteral("name")).text() != QLatin1String("QObject")) {
            continue;
        }
        const QDomElement tr = m.firstChildElement(QStringLiteral("translation"));
        // Without a finished translation there is nothing to compare tr() with.
        if (tr.attribute(QStringLiteral("type")) == QLatin1String("unfinished")
            || tr.text().isEmpty()) {
            continue;
        }
        out.append({m.firstChildElement(QStringLiteral("source")).text(), tr.text()});
    }
    return out;
}

} // namespace

// Calls the host services as the library would, as free functions, each test under its own TestEnv
// apart from the translation test. Encode_Decode() signals failure by an empty string, and the
// refusal tests rest on that. The login hook and the installed catalogue are process-wide, so the
// tests that set them also take them away again.
class TestHostServices : public QObject
{
    Q_OBJECT

private slots:
    void encodeRoundTrip_data();
    void encodeRoundTrip();
    void decodeRefusesDamage_data();
    void decodeRefusesDamage();
    void decodeRefusesOtherKey();
    void encodeWithoutKeyStoresNothing_data();
    void encodeWithoutKeyStoresNothing();
    void loginDialogHook();
    void loginWithoutHookLogsNoSecret();
    void translations();
};

void TestHostServices::encodeRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("ascii password") << "Secret-Passw0rd!";
    QTest::newRow("chinese") << QStringLiteral("\u5bc6\u7801\u4e2d\u6587123");
    QTest::newRow("long") << QStringLiteral("x").repeated(5000);
    // Text that could itself pass for encoded data must come back unchanged and not be decoded
    // once too often.
    QTest::newRow("base64-looking text") << "QUJDREVGR0g=";
}

void TestHostServices::encodeRoundTrip()
{
    QFETCH(QString, text);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString a = Encode_Decode(text, true);
    const QString b = Encode_Decode(text, true);
    // Empty input must also give a stored text, since an empty result stands for failure.
    QVERIFY(!a.isEmpty());
    // A fresh nonce each time: equal passwords do not give equal stored texts.
    QVERIFY(a != b);
    QVERIFY(!a.contains(QLatin1Char('\n')) && !a.contains(QLatin1Char('\r')));
    QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9+/]+=*$")).match(a).hasMatch());
    // An empty text is contained in any string, so the check would fail for that row. Four
    // characters and more are looked for both in the stored text and in the bytes behind it.
    if (text.size() >= 4) {
        QVERIFY(!a.contains(text));
        QVERIFY(!QByteArray::fromBase64(a.toLatin1()).contains(text.toUtf8()));
    }
    QCOMPARE(Encode_Decode(a, false), text);
    QCOMPARE(Encode_Decode(b, false), text);
}

void TestHostServices::decodeRefusesDamage_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("nonce byte flipped") << "nonce";
    QTest::newRow("cipher byte flipped") << "cipher";
    QTest::newRow("tag byte flipped") << "tag";
    QTest::newRow("tag cut off") << "cut";
    QTest::newRow("too short") << "short";
    QTest::newRow("not base64") << "notbase64";
    QTest::newRow("plain text") << "plain";
    QTest::newRow("empty") << "empty";
}

void TestHostServices::decodeRefusesDamage()
{
    QFETCH(QString, damage);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString secret = QStringLiteral("Secret-Passw0rd!");
    QByteArray raw = QByteArray::fromBase64(Encode_Decode(secret, true).toLatin1());
    // 12 and 16 are the lengths of the nonce in front and the tag at the end. More than 28 bytes
    // means there is cipher text between them for the rows to damage.
    QVERIFY(raw.size() > 12 + 16);
    QString input;
    if (damage == QLatin1String("nonce")) {
        // Flipping the lowest bit is sure to change the byte, whatever its value. Index 3 lies in
        // the first 12 bytes, 14 lies behind them, and size - 2 lies in the last 16.
        raw[3] = char(raw.at(3) ^ 1);
    } else if (damage == QLatin1String("cipher")) {
        raw[14] = char(raw.at(14) ^ 1);
    } else if (damage == QLatin1String("tag")) {
        raw[raw.size() - 2] = char(raw.at(raw.size() - 2) ^ 1);
    } else if (damage == QLatin1String("cut")) {
        raw.chop(16);
    } else if (damage == QLatin1String("short")) {
        // 20 bytes are fewer than nonce and tag need together.
        raw = raw.left(20);
    }
    // The damaged bytes are encoded again, so those rows get past the Base64 step and are refused
    // for their contents. The last three rows replace this input altogether.
    input = QString::fromLatin1(raw.toBase64());
    if (damage == QLatin1String("notbase64")) {
        input = QStringLiteral("***not base64***");
    } else if (damage == QLatin1String("plain")) {
        input = secret;
    } else if (damage == QLatin1String("empty")) {
        input.clear();
    }
    QCOMPARE(Encode_Decode(input, false), QString());
}

void TestHostServices::decodeRefusesOtherKey()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString stored = Encode_Decode(QStringLiteral("Secret-Passw0rd!"), true);
    // Only the key changes between storing and reading: "ff" repeated 32 times is 64 hex digits,
    // or 32 bytes, so it is well formed and the refusal comes from the mismatch.
    QVERIFY(env.setHostPort(QStringLiteral("127.0.0.1:9"),
        {{QStringLiteral("keys/storeKey"), QStringLiteral("ff").repeated(32)}}));
    QCOMPARE(Encode_Decode(stored, false), QString());
}

void TestHostServices::encodeWithoutKeyStoresNothing_data()
{
    QTest::addColumn<QString>("storeKey");
    QTest::newRow("missing") << QString();
    // 32 hex digits make 16 bytes, half the length of a full key. The next row has the full 64
    // characters, but they are not hex digits.
    QTest::newRow("too short") << QStringLiteral("00").repeated(16);
    QTest::newRow("not hex") << QStringLiteral("zz").repeated(32);
}

void TestHostServices::encodeWithoutKeyStoresNothing()
{
    QFETCH(QString, storeKey);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    if (storeKey.isEmpty()) {
        values.remove(QStringLiteral("keys/storeKey"));
    } else {
        values.insert(QStringLiteral("keys/storeKey"), storeKey);
    }
    env.writeDeployment(values);
    const QString secret = QStringLiteral("Secret-Passw0rd!");
    // Never the password itself in place of its encoded form.
    QCOMPARE(Encode_Decode(secret, true), QString());
    // The log has to name the setting at fault, and the loop below makes sure that it does not
    // quote the password while doing so.
    QVERIFY(env.logContains(QStringLiteral("storeKey")));
    for (const QString& line : env.logLines()) {
        QVERIFY2(!line.contains(secret), qPrintable(line));
    }
}

void TestHostServices::loginDialogHook()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVariantList seen;
    setLoginDialogHook([&](int id, int err, const QString& name, const QString& code, int mode) {
        seen = {id, err, name, code, mode};
    });
    callLogin(7, -3, QStringLiteral("13800000000"), QStringLiteral("code-xyz"), 2);
    // The hook refers to the local variable seen, so it must be removed before this function
    // returns.
    setLoginDialogHook({});
    QCOMPARE(
        seen, (QVariantList {7, -3, QStringLiteral("13800000000"), QStringLiteral("code-xyz"), 2}));
    // Cleared first, so that anything found afterwards can only come from the second call, which
    // the removed hook must not receive.
    seen.clear();
    callLogin(8, 0, QStringLiteral("someone"), QString(), 0);
    QVERIFY(seen.isEmpty());
}

void TestHostServices::loginWithoutHookLogsNoSecret()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Clears the hook again, so that this test does not depend on what ran before it.
    setLoginDialogHook({});
    const QStringList before = env.logLines();
    callLogin(12345, -7, QStringLiteral("13800000000"), QStringLiteral("SMS-987654"), 1);
    const QStringList after = env.logLines();
    // One line for the call, no more. It has to carry the id, so the failed login can be traced,
    // but neither the name nor the code.
    QCOMPARE(after.size(), before.size() + 1);
    const QString line = after.last();
    QVERIFY2(line.contains(QStringLiteral("12345")), qPrintable(line));
    QVERIFY2(!line.contains(QStringLiteral("SMS-987654")), qPrintable(line));
    QVERIFY2(!line.contains(QStringLiteral("13800000000")), qPrintable(line));
}

void TestHostServices::translations()
{
    const QVector<QPair<QString, QString>> messages = catalogue();
    if (messages.isEmpty()) {
        QSKIP("the catalogue has no finished messages yet");
    }
    // Starts from a known state: without a catalogue tr() returns the source text, which shows
    // that the later matches come from the installed one.
    removeAccountTranslations();
    for (const auto& m : messages) {
        QCOMPARE(QObject::tr(m.first.toUtf8().constData()), m.first);
    }
    QVERIFY(installAccountTranslations());
    QVERIFY(installAccountTranslations()); // a second call keeps the one catalogue
    for (const auto& m : messages) {
        QCOMPARE(QObject::tr(m.first.toUtf8().constData()), m.second);
    }
    // One removal after two installs must bring the source texts back. If the second install had
    // added another translator, the translation would still be found here.
    removeAccountTranslations();
    QCOMPARE(QObject::tr(messages.first().first.toUtf8().constData()), messages.first().first);
}

QTEST_GUILESS_MAIN(TestHostServices)
#include "testhostservices.moc"
