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

// Selects which background call of AccountInterface the test cuts short. The three polls use the
// onGet... entry points, while Login goes through login(); all four must return true at once in
// asynchronous mode.
enum class Operation { DevicePoll, SimPoll, QrPoll, Login };
enum class Ending { StopRequest, NewerObject, Destructor };

// Far below the 30 s the service would hold the request for.
constexpr qint64 kPromptMs = 2000;

} // namespace

// The test table stores these enums in QVariant, which addColumn and QFETCH can do only for
// declared metatypes. The macro has to stand at global scope, so it comes after the unnamed
// namespace has closed.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(AuthService::Endpoint)

class TestStopInFlight : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(f.setUp(), qPrintable(f.error)); }
    // Qt Test runs this after each row, also after a failed check, so a request still held is
    // released even when the row stopped half-way. The fault goes first, so that nothing new is
    // held once the waiting requests are let go.
    void cleanup()
    {
        f.service->clearFaults();
        f.service->releaseHangs();
        f.tearDown();
    }

    void endsRequestInFlight_data();
    void endsRequestInFlight();

private:
    LoginFixture f;
};

void TestStopInFlight::endsRequestInFlight_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<Endpoint>("hanging");
    QTest::addColumn<Ending>("ending");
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
    // A device poll needs the record ID of an earlier login. A login against an account that
    // demands a trusted device fails but delivers that ID; the account is then removed from the
    // registry, so the final check cannot see a leftover of this step.
    if (operation == Operation::DevicePoll) {
        AuthService::ServiceAccount strict = account;
        strict.requireTrustedDevice = true;
        f.service->updateAccount(strict);
        AccountInterface first(param);
        QVERIFY(!first.login());
        authRecord = first.getLoginResult().getAuthRecordID();
        QVERIFY(!authRecord.isEmpty());
        registry->deleteLoginAccount(account.account, false);
    }
    QVERIFY(!LoginFixture::registered(account.account));
    // The preparing login above has already sent requests of its own. Resetting the log here lets
    // the count of 1 below stand for the request under test alone.
    f.service->clearRequests();
    f.service->setFault(hanging, Fault::Hang);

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
    QVERIFY(ai->isRunning());

    QElapsedTimer timer;
    timer.start();
    // Declared outside the switch so that the newer object outlives its case and is still there
    // when the older one's result is read.
    std::unique_ptr<AccountInterface> newer;
    switch (ending) {
    case Ending::StopRequest:
        ai->stopGetAuthorizeResult();
        QVERIFY(ai->wait(30000));
        break;
    case Ending::NewerObject:
        // Constructing the second object is enough to end the first one's request; no method is
        // called on it.
        newer = std::make_unique<AccountInterface>(param);
        QVERIFY(ai->wait(30000));
        break;
    case Ending::Destructor:
        // The destructor runs inside the measured span. It leaves ai null, which is why the result
        // checks below are skipped for this ending.
        ai.reset();
        break;
    }
    const qint64 elapsed = timer.elapsed();
    QVERIFY2(elapsed < kPromptMs, qPrintable(QString::number(elapsed)));
    if (ai) {
        // A stopped poll reports its exchange's last code: the request that was cut short,
        // or none at all when the status query before it was.
        const LoginResult result = ai->getLoginResult();
        if (hanging == Endpoint::Status) {
            QCOMPARE(result.getNumCode(), qint64(AccountLogin::LOGIN_FAIL));
        } else {
            QCOMPARE(result.getNumCode(), qint64(AccountLogin::LOGIN_ERR_NETWORK_FAIL));
            QCOMPARE(result.getErrorString(),
                CloudErrorDescription(CHttpBase2::HTTP_ERR_STOPPED, OP_DEFAULT, 3));
        }
    }
    // Still 1 after the ending: the cut-short request was not sent a second time.
    QCOMPARE(f.service->requestCount(hanging), 1);
    QVERIFY(!LoginFixture::registered(account.account));
}

QTEST_GUILESS_MAIN(TestStopInFlight)
#include "teststopinflight.moc"
