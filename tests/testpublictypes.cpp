// SPDX-License-Identifier: BSD-3-Clause
// What a host compiles against: the declared lock types of the public members, and the records
// through QVariant and queued connections.

#include "accountbase.h"
#include "accountcommon.h"
#include "accountdb.h"
#include "hostpaths.h"
#include "testenv.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>
#include <QtTest>

#include <type_traits>

using namespace AccountLogin;

static_assert(std::is_same_v<decltype(CreateQRcode::QRcodeLock), QMutex>);
static_assert(std::is_same_v<decltype(CreateQRcode::QRcodePath), QString>);
// The writer's layout as declared: its path and its lock, nothing more.
static_assert(sizeof(CreateQRcode) == sizeof(QString) + sizeof(QMutex));

namespace {

class FreshQRcode : public CreateQRcode
{
public:
    FreshQRcode() = default;
};

/** Receives the records on its own thread, through queued calls. */
class Receiver : public QObject
{
    Q_OBJECT

public:
    LoginResult result;
    AccountData account;
    LoginParam param;
    MailAccount row;
    int calls = 0;

public slots:
    void take(const AccountLogin::LoginResult& r, const AccountLogin::AccountData& a,
        const AccountLogin::LoginParam& p, const MailAccount& m)
    {
        result = r;
        account = a;
        param = p;
        row = m;
        ++calls;
    }
};

} // namespace

class TestPublicTypes : public QObject
{
    Q_OBJECT

private slots:
    void hostLockerExcludesTheQrWriter();
    void recordsAreMetaTypes();
    void recordsCrossThreadsQueued();
};

// A host holding the writer's lock with Qt's own locker keeps images from being written.
void TestPublicTypes::hostLockerExcludesTheQrWriter()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QVERIFY(QDir().mkpath(getAppCachePath()));
    FreshQRcode qr;
    QString path;
    QThread* writer = nullptr;
    {
        QMutexLocker locker(&qr.QRcodeLock);
        writer = QThread::create([&] { qr.getQRcode(QStringLiteral("text"), "held", path); });
        writer->start();
        // Bounded: the writer must still be waiting for the host's lock.
        QVERIFY(!writer->wait(300));
        QVERIFY(path.isEmpty());
    }
    QVERIFY(writer->wait(30000));
    delete writer;
    QVERIFY(QFileInfo(path).isFile());
}

void TestPublicTypes::recordsAreMetaTypes()
{
    // Registered by the library itself, under the qualified and the plain names.
    for (const char* name :
        {"AccountLogin::LoginResult", "LoginResult", "AccountLogin::AccountData", "AccountData",
            "AccountLogin::LoginParam", "LoginParam", "MailAccount"}) {
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
        QVERIFY2(QMetaType::fromName(name).isValid(), name);
#else
        QVERIFY2(QMetaType::type(name) != QMetaType::UnknownType, name);
#endif
    }
    LoginResult r;
    r.setCode(LOGIN_ERR_NETWORK_FAIL, true);
    r.setSessionID(QStringLiteral("S1"));
    const QVariant v = QVariant::fromValue(r);
    QVERIFY(v.canConvert<LoginResult>());
    QCOMPARE(v.value<LoginResult>().getCode(), r.getCode());
    QCOMPARE(v.value<LoginResult>().getSessionID(), QStringLiteral("S1"));
}

void TestPublicTypes::recordsCrossThreadsQueued()
{
    QThread thread;
    Receiver receiver;
    receiver.moveToThread(&thread);
    thread.start();

    LoginResult r;
    r.setCode(LOGIN_ERR_TIMEOUT_QRCODE_INVALID, true);
    AccountData a;
    a.mAccount = QStringLiteral("13900000001");
    a.mLoginState = LOGIN_STATE_LOGIN_YES;
    LoginParam p;
    p.account = a.mAccount;
    MailAccount m;
    m.sAccount = a.mAccount;
    m.iID = 7;
    QVERIFY(QMetaObject::invokeMethod(&receiver, "take", Qt::BlockingQueuedConnection,
        Q_ARG(AccountLogin::LoginResult, r), Q_ARG(AccountLogin::AccountData, a),
        Q_ARG(AccountLogin::LoginParam, p), Q_ARG(MailAccount, m)));
    thread.quit();
    QVERIFY(thread.wait(30000));
    QCOMPARE(receiver.calls, 1);
    QCOMPARE(receiver.result.getNumCode(), qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID));
    QCOMPARE(receiver.account.mAccount, a.mAccount);
    QCOMPARE(int(receiver.account.mLoginState), int(LOGIN_STATE_LOGIN_YES));
    QCOMPARE(receiver.param.account, a.mAccount);
    QCOMPARE(receiver.row.iID, 7);
}

QTEST_GUILESS_MAIN(TestPublicTypes)
#include "testpublictypes.moc"
