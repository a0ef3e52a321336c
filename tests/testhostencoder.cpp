// SPDX-License-Identifier: BSD-3-Clause
// The store with a host encoder of the plainest kind, Base64, which maps "" to "": accounts
// that keep no password (QR, SMS, SIM, single sign-on) are stored, changed and read back.

#include "accountdb.h"
#include "hostservices.h"
#include "storefixture.h"
#include "testenv.h"

#include <QtTest>

#include <algorithm>
#include <atomic>

namespace {
std::atomic<int> g_encoderCalls {0};
}

// Replaces the reference host's encoder for the whole process (the executable's symbols come
// first). Decoding undoes encoding, as the store requires.
QString Encode_Decode(const QString& text, bool encode)
{
    ++g_encoderCalls;
    if (encode) {
        return QString::fromLatin1(text.toUtf8().toBase64());
    }
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
}

class TestHostEncoder : public QObject
{
    Q_OBJECT

private slots:
    void passwordLessAccountsAreKept_data();
    void passwordLessAccountsAreKept();
};

void TestHostEncoder::passwordLessAccountsAreKept_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("password");
    QTest::newRow("QR code") << int(MailAccount::QRcodeMode) << QString();
    QTest::newRow("SMS code") << int(MailAccount::VerificationCodeLoginMode) << QString();
    QTest::newRow("SIM") << int(MailAccount::SIMLoginMode) << QString();
    QTest::newRow("single sign-on") << int(MailAccount::SsoPortToken) << QString();
    QTest::newRow("password") << int(MailAccount::PasswordLoginMode) << QStringLiteral("Se;cret");
}

void TestHostEncoder::passwordLessAccountsAreKept()
{
    QFETCH(int, mode);
    QFETCH(QString, password);

    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreFixture::Store store;
    QVERIFY(store.isOpen());

    MailAccount ma;
    ma.sAccount = QStringLiteral("13900001111");
    ma.sShowName = ma.sAccount;
    ma.sPassword = password;
    ma.loginMode = mode;
    ma.sToken = QStringLiteral("token-1");
    ma.cutoverStatus = 1;
    ma.accountState = MailAccount::NORMAL;
    const int callsBefore = g_encoderCalls.load();
    QVERIFY(store.addAccount(ma));
    // This suite's encoder wrote the column, not the reference host's.
    QVERIFY(g_encoderCalls.load() > callsBefore);
    // The stored form wraps the encoder in two reversals.
    QString stored = StoreFixture::column(store, ma.iID, QStringLiteral("password")).toString();
    std::reverse(stored.begin(), stored.end());
    QString plain = QString::fromUtf8(QByteArray::fromBase64(stored.toLatin1()));
    std::reverse(plain.begin(), plain.end());
    QCOMPARE(plain, password);

    MailAccount changed = ma;
    changed.sToken = QStringLiteral("token-2");
    QVERIFY(store.modifyAccount(changed));

    MailAccount back;
    back.cutoverStatus = 1;
    QVERIFY(store.fetchAccount(ma.iID, back, false));
    QCOMPARE(back.sPassword, password);
    QCOMPARE(back.sToken, QStringLiteral("token-2"));
    QCOMPARE(back.loginMode, mode);
    QVERIFY(store.deleteAccount(ma.iID));
}

QTEST_GUILESS_MAIN(TestHostEncoder)
#include "testhostencoder.moc"
