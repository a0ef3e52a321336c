// SPDX-License-Identifier: BSD-3-Clause
// A host service that takes its time under the registry's lock (here the password encoder of a
// store write) must not reach the threads that only build or stop login interface objects,
// such as the host's GUI thread.

#include "testinterface_fixture.h"

#include "hostservices.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace AccountLogin;
using Endpoint = AuthService::Endpoint;

namespace {

/** Holds the next encoding until opened; everything else is encoded at once. */
struct EncoderGate
{
    std::mutex lock;
    std::condition_variable opened;
    bool stallNext = false;
    bool open = true;
    QSemaphore entered;

    void closeForNext()
    {
        std::lock_guard<std::mutex> guard(lock);
        stallNext = true;
        open = false;
    }
    void openAll()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            open = true;
            stallNext = false;
        }
        opened.notify_all();
    }
    void pass()
    {
        std::unique_lock<std::mutex> guard(lock);
        if (!stallNext) {
            return;
        }
        stallNext = false;
        entered.release();
        opened.wait(guard, [this] { return open; });
    }
};

EncoderGate g_gate;

} // namespace

QString Encode_Decode(const QString& text, bool encode)
{
    g_gate.pass();
    if (encode) {
        return QString::fromLatin1(text.toUtf8().toBase64());
    }
    return QString::fromUtf8(QByteArray::fromBase64(text.toLatin1()));
}

class TestRegistryStall : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(f.setUp(), qPrintable(f.error)); }
    void cleanup()
    {
        g_gate.openAll();
        f.service->clearFaults();
        f.service->releaseHangs();
        f.tearDown();
    }

    void buildingObjectsNeverWaitsForRegistry();

private:
    LoginFixture f {LoopbackFixture::interface()};
};

void TestRegistryStall::buildingObjectsNeverWaitsForRegistry()
{
    AccountManager* registry = Singleton<AccountManager>::instance();
    // Account A: stored with its password; its first re-login hangs at the service, so that a
    // second one waits for it.
    const auto a = f.addAccount();
    MailAccount rowA;
    rowA.iID = 9001;
    rowA.sAccount = a.account;
    rowA.sShowName = a.account;
    rowA.sPassword = a.password;
    rowA.loginMode = MailAccount::PasswordLoginMode;
    MailAccount::add(rowA);
    // Account B: registered and in the host's list; removing it writes its stored row, whose
    // password the encoder stalls on, with the registry's lock held.
    AccountData b;
    b.mAccount = LoginFixture::freshAccount();
    b.mShowName = b.mAccount;
    b.mLoginState = LOGIN_STATE_LOGIN_YES;
    registry->addLoginAcccount(b);
    MailAccount rowB;
    rowB.iID = 9002;
    rowB.sAccount = b.mAccount;
    rowB.sPassword = QStringLiteral("pw-b");
    MailAccount::add(rowB);

    f.service->setFault(Endpoint::Login, AuthService::Fault::Hang, 1);
    f.service->clearRequests();
    LoginResult r1, r2;
    AccountData o1, o2;
    std::thread first([&] { AccountInterface::loginAccount(a.account, r1, o1, QString(), false); });
    QTRY_COMPARE_WITH_TIMEOUT(f.service->requestCount(Endpoint::Login), 1, 30000);

    // The second re-login waits; at its first pause the stalling removal of B begins.
    std::thread remover;
    TestClock clock(1000);
    clock.m_onPause = [&](int n) {
        if (n == 1) {
            g_gate.closeForNext();
            remover = std::thread([&] { registry->deleteLoginAccount(b.mAccount, false); });
            if (!g_gate.entered.tryAcquire(1, 30000)) {
                qFatal("the removal never reached the encoder");
            }
        }
    };
    ClockOverride scoped(&clock);
    std::thread second(
        [&] { AccountInterface::loginAccount(a.account, r2, o2, QString(), false); });
    if (!clock.waitForPause()) {
        qFatal("the second re-login never waited");
    }

    // The GUI thread builds an object and stops the polls while the encoder still stalls.
    QSemaphore built;
    std::thread gui([&] {
        AccountInterface ai {LoginParam()};
        ai.stopGetAuthorizeResult();
        built.release();
    });
    const bool inTime = built.tryAcquire(1, 5000);
    g_gate.openAll();
    f.service->releaseHangs();
    gui.join();
    remover.join();
    second.join();
    first.join();
    QVERIFY2(inTime, "building an object waited for the registry's lock");
}

QTEST_GUILESS_MAIN(TestRegistryStall)
#include "testregistrystall.moc"
