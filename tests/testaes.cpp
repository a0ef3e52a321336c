// SPDX-License-Identifier: BSD-3-Clause
// The host's AES helpers against vectors made at test time by the openssl command-line tool.

#include "qaesencryption.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QtTest>

namespace {

/** Runs `openssl enc` on `input`; false when openssl reports a failure (e.g. bad decrypt). */
bool opensslEnc(const QStringList& args, const QByteArray& input, QByteArray& output)
{
    // Input and output go through the process's pipes, so no temporary files are needed. The key
    // and IV are passed as hex arguments by the callers.
    QProcess p;
    p.start(QStringLiteral("openssl"), QStringList {QStringLiteral("enc")} + args);
    // Without an openssl to run this gives false, and the QVERIFY around each encryption then
    // fails.
    if (!p.waitForStarted(30000)) {
        return false;
    }
    p.write(input);
    // openssl enc reads until its input ends. With the channel left open it would wait for more
    // until the timeout.
    p.closeWriteChannel();
    p.waitForFinished(30000);
    output = p.readAllStandardOutput();
    // The exit code means something only after a normal exit, so both are checked. The output is
    // already filled in at this point, even when the result is false.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QByteArray randomBytes(int n)
{
    // The bytes start out unset, which is fine because the loop writes each of them. A length of 0
    // gives an empty array, as the "no IV" row needs.
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        // The bound is exclusive, so the values run from 0 to 255.
        b[i] = char(QRandomGenerator::global()->bounded(256));
    }
    return b;
}

} // namespace

// Checks each direction against openssl. Encryption must give the same ciphertext, and decryption
// must turn openssl's ciphertext back into the plaintext. Bad input must give -1 and an empty
// output.
class TestAes : public QObject
{
    Q_OBJECT

private slots:
    void cbcEncryptMatchesOpenssl_data();
    void cbcEncryptMatchesOpenssl();
    void ecbDecryptMatchesOpenssl_data();
    void ecbDecryptMatchesOpenssl();
    void ecbDecryptFailures_data();
    void ecbDecryptFailures();
    void cbcBadKeyOrIv_data();
    void cbcBadKeyOrIv();
};

// The lengths sit around the 16-byte block edge, where padding goes wrong most easily. 15 bytes
// pad to 16, but 16 pad to 32, because a full block still gets a whole block of padding, and so
// does empty input.
static void lengthRows()
{
    QTest::addColumn<int>("length");
    for (int n : {0, 1, 15, 16, 17, 31, 32, 100, 1000}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(n))) << n;
    }
}

void TestAes::cbcEncryptMatchesOpenssl_data()
{
    lengthRows();
}

void TestAes::cbcEncryptMatchesOpenssl()
{
    QFETCH(int, length);
    const QByteArray plain = randomBytes(length);
    // The deployment keys are ASCII text used as bytes; random bytes cover that too.
    const QByteArray key = randomBytes(16);
    const QByteArray iv = randomBytes(16);
    QByteArray expected;
    QVERIFY(opensslEnc(
        {QStringLiteral("-aes-128-cbc"), QStringLiteral("-K"), QString::fromLatin1(key.toHex()),
            QStringLiteral("-iv"), QString::fromLatin1(iv.toHex())},
        plain, expected));
    QByteArray cipher;
    QCOMPARE(QAESEncryption::aes_cbc_ecrypt(plain, key, iv, cipher), 0);
    // Hex keeps a mismatch readable in the test output.
    QCOMPARE(cipher.toHex(), expected.toHex());
}

void TestAes::ecbDecryptMatchesOpenssl_data()
{
    lengthRows();
}

void TestAes::ecbDecryptMatchesOpenssl()
{
    QFETCH(int, length);
    const QByteArray plain = randomBytes(length);
    const QByteArray key = randomBytes(16);
    QByteArray cipher;
    QVERIFY(opensslEnc(
        {QStringLiteral("-aes-128-ecb"), QStringLiteral("-K"), QString::fromLatin1(key.toHex())},
        plain, cipher));
    // The old content must be replaced and not appended to, which shows even in the 0-byte row,
    // where the right result is empty.
    QByteArray out = "left over";
    QCOMPARE(QAESEncryption::aes_128_ecb_decrypt(cipher, key, out), 0);
    QCOMPARE(out.toHex(), plain.toHex());
}

void TestAes::ecbDecryptFailures_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("wrong key") << "wrongkey";
    QTest::newRow("last byte flipped") << "flip";
    QTest::newRow("truncated to a non-block length") << "truncate";
    QTest::newRow("last block dropped") << "dropblock";
    QTest::newRow("empty cipher") << "empty";
    QTest::newRow("15-byte key") << "shortkey";
    QTest::newRow("32-byte key") << "longkey";
}

void TestAes::ecbDecryptFailures()
{
    QFETCH(QString, damage);
    // Fixed inputs, so that a wrong key or a flipped byte is known to break the padding:
    // openssl itself confirms the failure below.
    const QByteArray plain = "the login reply payload, 41 bytes long..";
    const QByteArray key = "TESTAESKEY000001";
    QByteArray cipher;
    QVERIFY(opensslEnc(
        {QStringLiteral("-aes-128-ecb"), QStringLiteral("-K"), QString::fromLatin1(key.toHex())},
        plain, cipher));
    QByteArray useKey = key;
    if (damage == QLatin1String("wrongkey")) {
        useKey = "TESTAESKEY000002";
    } else if (damage == QLatin1String("flip")) {
        // Changing one ciphertext byte scrambles the whole block it decrypts to, and here that
        // block holds the padding.
        cipher[cipher.size() - 1] = char(cipher.at(cipher.size() - 1) ^ 0x5a);
    } else if (damage == QLatin1String("truncate")) {
        // The length is no longer a multiple of 16.
        cipher.chop(3);
    } else if (damage == QLatin1String("dropblock")) {
        // What remains is whole blocks, but the last of them now ends in text instead of padding.
        cipher.chop(16);
    } else if (damage == QLatin1String("empty")) {
        cipher.clear();
    } else if (damage == QLatin1String("shortkey")) {
        useKey.chop(1);
    } else if (damage == QLatin1String("longkey")) {
        useKey += useKey;
    }
    // openssl is asked only about damage to the padding or the length. Rejecting other key sizes
    // and empty ciphertext is the helper's own rule.
    if (useKey.size() == 16 && !cipher.isEmpty()) {
        QByteArray reference;
        QVERIFY2(!opensslEnc({QStringLiteral("-d"), QStringLiteral("-aes-128-ecb"),
                                 QStringLiteral("-K"), QString::fromLatin1(useKey.toHex())},
                     cipher, reference),
            "openssl accepted the damaged input; pick other fixed inputs");
    }
    QByteArray out = "left over";
    QCOMPARE(QAESEncryption::aes_128_ecb_decrypt(cipher, useKey, out), -1);
    QVERIFY(out.isEmpty());
}

void TestAes::cbcBadKeyOrIv_data()
{
    QTest::addColumn<int>("keyLength");
    QTest::addColumn<int>("ivLength");
    // Each row breaks one length and keeps the other at 16, so a failure points to a single check.
    QTest::newRow("short key") << 15 << 16;
    QTest::newRow("AES-256 sized key") << 32 << 16;
    QTest::newRow("short IV") << 16 << 12;
    QTest::newRow("no IV") << 16 << 0;
}

void TestAes::cbcBadKeyOrIv()
{
    QFETCH(int, keyLength);
    QFETCH(int, ivLength);
    // Starting with content shows that the helper clears the output on failure.
    QByteArray cipher = "left over";
    QCOMPARE(QAESEncryption::aes_cbc_ecrypt(
                 "payload", randomBytes(keyLength), randomBytes(ivLength), cipher),
        -1);
    QVERIFY(cipher.isEmpty());
}

QTEST_GUILESS_MAIN(TestAes)
#include "testaes.moc"
