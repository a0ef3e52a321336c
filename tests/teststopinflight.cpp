// SPDX-License-Identifier: BSD-3-Clause
// Ending an operation while its request waits for a service that does not answer: a stop
// request, a newer interface object and the destructor each end the request in flight at
// once, instead of waiting out the 30 s time-out, and the cut-short operation registers
// nothing.

#include "testinterface_fixture.h"

#include <QElapsedTimer>

#include <memory>

using Endpoint = AuthService::Endpoint;
using Fault = AuthService::Fault;

namespace {

// The value chooses the start call in endsRequestInFlight(): one onGet... call for each poll kind,
// login() for Login.
enum class Operation { DevicePoll, SimPoll, QrPoll, Login };
enum class Ending { StopRequest, NewerObject, Destructor };

// Far below the 30 s the service would hold the request for.
constexpr qint64 kPromptMs = 2000;

} // namespace

// addColumn() and QFETCH carry values in a QVariant, which needs the type declared to Qt. The
// macro specialises a template, so it has to stand at global scope, outside the anonymous
// namespace.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(AuthService::Endpoint)

class TestStopInFlight : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(f.setUp(), qPrintable(f.error)); }
    // Qt Test runs this also after a check has failed and returned early, so no hang outlives its
    // test. Faults go first, so that new requests are answered, then the held ones are released,
    // and only then is the fixture taken down.
    void cleanup()
    {
        f.service->clearFaults();
        f.service->releaseHangs();
        f.tearDown();
    }

    void endsRequestInFlight_data();
    void endsRequestInFlight();
    void stoppedPollKeepsLastAnswer_data();
    void stoppedPollKeepsLastAnswer();

private:
    LoginFixture f {LoopbackFixture::interface()};
};

void TestStopInFlight::endsRequestInFlight_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Endpoint>("hanging");
    QTest::addColumn<Ending>("ending");
    // Pairs each operation with an endpoint it waits on. The Status rows catch a device poll or a
    // login in its status query instead of its main request.
    struct Row
    {
        const char* name;
        Operation operation;
        Endpoint hanging;
        Ending ending;
    };
    const Row rows[] = {
        {"device poll, stop request", Operation::DevicePoll, Endpoint::DeviceAuth,
            Ending::StopRequest},
        {"device poll, newer object", Operation::DevicePoll, Endpoint::DeviceAuth,
            Ending::NewerObject},
        {"device poll, destructor", Operation::DevicePoll, Endpoint::DeviceAuth,
            Ending::Destructor},
        {"device poll's status query, stop request", Operation::DevicePoll, Endpoint::Status,
            Ending::StopRequest},
        {"SIM poll, stop request", Operation::SimPoll, Endpoint::SimResult, Ending::StopRequest},
        {"SIM poll, newer object", Operation::SimPoll, Endpoint::SimResult, Ending::NewerObject},
        {"QR poll, destructor", Operation::QrPoll, Endpoint::Login, Ending::Destructor},
        {"QR poll, newer object", Operation::QrPoll, Endpoint::Login, Ending::NewerObject},
        {"login, destructor", Operation::Login, Endpoint::Login, Ending::Destructor},
        {"login's status query, destructor", Operation::Login, Endpoint::Status,
            Ending::Destructor},
    };
    for (const Row& r : rows) {
        QTest::newRow(r.name) << r.operation << r.hanging << r.ending;
    }
}

void TestStopInFlight::endsRequestInFlight()
{
    QFETCH(Operation, operation);
    QFETCH(Endpoint, hanging);
    QFETCH(Ending, ending);
    const AuthService::ServiceAccount account = f.addAccount();
    LoginParam param = LoginFixture::passwordParam(account.account, account.password);
    AccountManager* registry = Singleton<AccountManager>::instance();

    QString authRecord;
    // A device poll needs an authorization record ID. A login refused because the account requires
    // a trusted device supplies one. This comes before the fault is set, or the preparing login
    // would hang as well.
    if (operation == Operation::DevicePoll) {
        AuthService::ServiceAccount strict = account;
        strict.requireTrustedDevice = true;
        f.service->updateAccount(strict);
        AccountInterface first(param);
        QVERIFY(!first.login());
        authRecord = first.getLoginResult().getAuthRecordID();
        QVERIFY(!authRecord.isEmpty());
        // Clears what the refused login may have left in the registry, so that the registered()
        // checks speak about the operation under test alone.
        registry->deleteLoginAccount(account.account, false);
    }
    QVERIFY(!LoginFixture::registered(account.account));
    // The preparing login sent requests too. With the counts at zero, a count of 1 below means the
    // request of this operation.
    f.service->clearRequests();
    f.service->setFault(hanging, Fault::Hang);

    // Held by pointer because the Destructor case has to end the object's life in the middle of
    // the test.
    auto ai = std::make_unique<AccountInterface>(param);
    ai->setAsync();
    switch (operation) {
    case Operation::DevicePoll:
        QVERIFY(ai->onGetAuthorizeResult(authRecord));
        break;
    case Operation::SimPoll:
        QVERIFY(ai->onGetSimAuthorizeResult(QStringLiteral("0123456789ABCDEF0123456789ABCDEF")));
        break;
    case Operation::QrPoll:
        QVERIFY(ai->onGetQRcodeAuthResult(QStringLiteral("SESSION"), nullptr));
        break;
    case Operation::Login:
        QVERIFY(ai->login());
        break;
    }
    // A bounded wait for the request to reach the service, not a measurement.
    QTRY_COMPARE_WITH_TIMEOUT(f.service->requestCount(hanging), 1, 30000);
    // The operation must still be waiting here. If it had already ended, a quick ending below
    // would prove nothing.
    QVERIFY(ai->isRunning());

    // Started only after the request has arrived, so the elapsed time covers the ending and not
    // the start-up.
    QElapsedTimer timer;
    timer.start();
    // Declared outside the switch so that the newer object lives on through the checks on the
    // older one.
    std::unique_ptr<AccountInterface> newer;
    switch (ending) {
    case Ending::StopRequest:
        ai->stopGetAuthorizeResult();
        QVERIFY(ai->wait(30000));
        break;
    case Ending::NewerObject:
        newer = std::make_unique<AccountInterface>(param);
        QVERIFY(ai->wait(30000));
        break;
    case Ending::Destructor:
        // The destructor runs on this thread before reset() returns, so the timer includes it.
        // Afterwards the pointer is null and the result checks are skipped.
        ai.reset();
        break;
    }
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed < kPromptMs, qPrintable(QString::number(elapsed)));
    if (ai) {
        // A stopped poll reports the last exchange that completed: none here, so the
        // exchange's own code, never the request that was cut short.
        const LoginResult result = ai->getLoginResult();
        QCOMPARE(result.getNumCode(), qint64(AccountLogin::LOGIN_FAIL));
        QVERIFY(result.getErrorString()
            != CloudErrorDescription(CHttpBase2::HTTP_ERR_STOPPED, OP_DEFAULT, 3));
    }
    // Still 1: the cut-short request was not sent a second time.
    QCOMPARE(f.service->requestCount(hanging), 1);
    QVERIFY(!LoginFixture::registered(account.account));
}

void TestStopInFlight::stoppedPollKeepsLastAnswer_data()
{
    // The destructor is no row here, because it leaves no object to ask for the result.
    QTest::addColumn<Ending>("ending");
    QTest::newRow("device poll, stop request") << Ending::StopRequest;
    QTest::newRow("device poll, newer object") << Ending::NewerObject;
}

// The second round's request is cut short: the poll reports the first round's answer.
void TestStopInFlight::stoppedPollKeepsLastAnswer()
{
    QFETCH(Ending, ending);
    const AuthService::ServiceAccount account = f.addAccount();
    const LoginParam param = LoginFixture::passwordParam(account.account, account.password);
    QString id;
    const Endpoint endpoint = Endpoint::DeviceAuth;
    // Kept as qint64 because QCOMPARE wants both sides of one type, and getNumCode() is compared
    // as qint64 above as well.
    const qint64 firstAnswer = AccountLogin::LOGIN_ERR_NOT_SET_AUTH;
    {
        AuthService::ServiceAccount strict = account;
        strict.requireTrustedDevice = true;
        f.service->updateAccount(strict);
        AccountInterface first(param);
        QVERIFY(!first.login());
        id = first.getLoginResult().getAuthRecordID();
        QVERIFY(!id.isEmpty());
        Singleton<AccountManager>::instance()->deleteLoginAccount(account.account, false);
    }
    f.service->clearRequests();
    TestClock clock(1000);
    // The hook runs when the poll pauses between rounds. At the first pause the first request has
    // been answered, so the fault set there holds only the second one.
    clock.m_onPause = [&](int n) {
        if (n == 1) {
            f.service->setFault(endpoint, Fault::Hang);
        }
    };
    // Declared after the clock and before the interface objects: destruction runs backwards, so
    // the polls are gone before the override ends, and the override before the clock it points to.
    ClockOverride scoped(&clock);

    auto ai = std::make_unique<AccountInterface>(param);
    ai->setAsync();
    QVERIFY(ai->onGetAuthorizeResult(id));
    // Two requests mean that round one was answered and round two is now hanging.
    QTRY_COMPARE_WITH_TIMEOUT(f.service->requestCount(endpoint), 2, 30000);
    std::unique_ptr<AccountInterface> newer;
    if (ending == Ending::StopRequest) {
        ai->stopGetAuthorizeResult();
    } else {
        newer = std::make_unique<AccountInterface>(param);
    }
    QVERIFY(ai->wait(30000));
    const LoginResult result = ai->getLoginResult();
    // Code and text must both come from round one; the stop itself may not show in either.
    QCOMPARE(result.getNumCode(), firstAnswer);
    QCOMPARE(result.getErrorString(), LoginResult::catalogueText(int(firstAnswer)));
    QVERIFY(!LoginFixture::registered(account.account));
}

QTEST_GUILESS_MAIN(TestStopInFlight)
#include "teststopinflight.moc"
