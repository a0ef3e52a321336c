// SPDX-License-Identifier: BSD-3-Clause
// The login interface object: dispatch, copy-back, registration, supersession, stop requests
// and the three authorization polls, against the loopback service.

#include "testinterface_fixture.h"

#include <QFileInfo>

#include <thread>

using namespace AccountLogin;
using Endpoint = AuthService::Endpoint;

// Drives AccountInterface through its entry points and compares the views of one outcome: the
// result the object holds, the account registry and the requests the service has counted. Helper
// logins first bring an account into the state a poll needs, then the request counters are cleared
// and the measured call is made. Polls run on a TestClock put in place by ClockOverride, so long
// limits pass in steps and phone actions can be slipped in between two attempts. Which object
// counts as current is shared by the whole process, so the order in which the tests create their
// objects is part of what they test.
Q_DECLARE_METATYPE(AccountInterface::LOGIN_PROCESS)
Q_DECLARE_METATYPE(AuthService::Endpoint)

class TestInterface : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every data row, not once per test function, so no row inherits accounts or
    // faults by intent. When setUp fails, Qt Test does not run the test function for that row.
    void init() { QVERIFY2(f.setUp(), qPrintable(f.error)); }
    void cleanup() { f.tearDown(); }

    void freshObjectReportsNothingYet();
    void newerObjectSupersedes();
    // Qt Test pairs a slot with the one of the same name ending in _data: the table is filled
    // first, then the test runs once per row.
    void loginOutcome_data();
    void loginOutcome();
    void operationsOutsideLoginLeaveRegistry_data();
    void operationsOutsideLoginLeaveRegistry();
    void supersededLoginRegistersNothing();
    void autoLoginWithoutRequest_data();
    void autoLoginWithoutRequest();
    void deviceGrantedOnThirdAttempt();
    void pollTimeLimits_data();
    void pollTimeLimits();
    void pollClockStart_data();
    void pollClockStart();
    void pollEndingRules_data();
    void pollEndingRules();
    void qrCallbackRule_data();
    void qrCallbackRule();
    void pauseWakesAtOnce_data();
    void pauseWakesAtOnce();
    void entryPointWaitsForRunningPoll_data();
    void entryPointWaitsForRunningPoll();
    void entryPointWaitsForRunningLogin_data();
    void entryPointWaitsForRunningLogin();
    void entryPointInsideOperationRefused_data();
    void entryPointInsideOperationRefused();

private:
    /** Logs `account` in against an untrusted device: returns the authorization record ID. */
    QString untrustedLogin(const AuthService::ServiceAccount& account);
    // Starts a SIM authentication for `account` and returns its task ID, which is the handle the
    // SIM poll takes. Callers check it for being empty before they go on.
    QString simTask(const AuthService::ServiceAccount& account);

    // One fixture serves the whole class; init() and cleanup() renew its contents around each row.
    LoginFixture f {LoopbackFixture::interface()};
};

void TestInterface::freshObjectReportsNothingYet()
{
    // The braces matter: with round brackets the line would declare a function that returns an
    // AccountInterface.
    AccountInterface ai {LoginParam()};
    QCOMPARE(ai.getLoginResult().getCode(), QStringLiteral("-1"));
    QVERIFY(ai.getLoginResult().compareCode(LOGIN_FAIL));
    QCOMPARE(ai.getCurrentProcess(), AccountInterface::LOGIN_PROCESS_LOGIN);
    QCOMPARE(int(ai.getLoginAccount().mLoginState), int(LOGIN_STATE_LOGIN_NO));
    QVERIFY(ai.isCurrentLogin());
    // Construction alone must stay silent; only an entry point may talk to the service.
    QCOMPARE(f.service->requests().size(), 0);
}

void TestInterface::newerObjectSupersedes()
{
    // The account, password, device, area and province values all differ, so a constructor that
    // copies one into the wrong field fails a comparison below.
    LoginParam p = LoginFixture::passwordParam(QStringLiteral("13900000001"), QStringLiteral("x"));
    p.deviceID = QStringLiteral("DEV1");
    p.m_areaCode = QStringLiteral("AREA");
    p.m_provCode = QStringLiteral("PROV");
    p.loginMode = MailAccount::SIMLoginMode;
    AccountInterface first(p);
    const AccountData seeded = first.getLoginAccount();
    QCOMPARE(seeded.mAccount, p.account);
    QCOMPARE(seeded.mShowName, p.account);
    QCOMPARE(seeded.mPwd, p.password);
    QCOMPARE(seeded.mDeviceId, p.deviceID);
    QCOMPARE(seeded.m_areaCode, p.m_areaCode);
    QCOMPARE(seeded.m_provCode, p.m_provCode);
    QCOMPARE(seeded.mLoginMode, MailAccount::SIMLoginMode);
    QVERIFY(first.isCurrentLogin());
    {
        // The inner block ends this object's life while `first` still exists, which sets up the
        // check after the block.
        AccountInterface second {LoginParam()};
        QVERIFY(second.isCurrentLogin());
        QVERIFY(!first.isCurrentLogin());
    }
    // Destroying the newer object does not make the older one current again.
    QVERIFY(!first.isCurrentLogin());
}

void TestInterface::loginOutcome_data()
{
    QTest::addColumn<bool>("async");
    QTest::addColumn<bool>("rightPassword");
    // What login() itself returns, kept apart from `code`: in asynchronous mode the two can
    // disagree.
    QTest::addColumn<bool>("returned");
    // QFETCH reads a column back by the exact type it was added with, so the rows cast their codes
    // to qint64 and their states to int.
    QTest::addColumn<qint64>("code");
    QTest::addColumn<int>("state");

    QTest::newRow("sync, right password")
        << false << true << true << qint64(0) << int(LOGIN_STATE_LOGIN_YES);
    QTest::newRow("sync, wrong password")
        << false << false << false << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR)
        << int(LOGIN_STATE_LOGIN_NO);
    QTest::newRow("async, right password")
        << true << true << true << qint64(0) << int(LOGIN_STATE_LOGIN_YES);
    // Asynchronous mode only says "started"; the failure shows once the thread has ended.
    QTest::newRow("async, wrong password")
        << true << false << true << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR)
        << int(LOGIN_STATE_LOGIN_NO);
}

// Checks one login from four sides: the return value, the result object, the registry and the log.
// The same checks serve both modes because the asynchronous rows wait for the end first.
void TestInterface::loginOutcome()
{
    QFETCH(bool, async);
    QFETCH(bool, rightPassword);
    QFETCH(bool, returned);
    QFETCH(qint64, code);
    QFETCH(int, state);

    const auto account = f.addAccount();
    const QString typed = rightPassword ? account.password : QStringLiteral("Wrong#2");
    AccountInterface ai(LoginFixture::passwordParam(account.account, typed));
    if (async) {
        ai.setAsync();
    }
    const bool started = ai.login();
    QCOMPARE(started, returned);
    // The result belongs to the login thread until it has ended; reading it earlier could still
    // show the state before the login.
    if (async) {
        QVERIFY(finished(ai));
    }
    const LoginResult result = ai.getLoginResult();
    QCOMPARE(result.getNumCode(), code);
    // Exactly one request also for the wrong password: a rejected login must not be repeated on
    // its own.
    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    QCOMPARE(LoginFixture::registeredState(account.account), state);
    if (rightPassword) {
        const AccountData a = ai.getLoginAccount();
        QVERIFY(f.service->isTokenValid(a.mToken));
        QCOMPARE(int(a.mLoginState), int(LOGIN_STATE_LOGIN_YES));
    }
    // The log must carry the masked account, so the expected line is built with the same masking
    // function.
    const QString masked = AccountCommon::AccountDesensitization(account.account);
    // The logged result is the login's real outcome, not what login() returned. For the
    // asynchronous row with the wrong password login() returns true, yet the line must say "result
    // = 0".
    QVERIFY(f.interfaceLine("INFO",
        QStringLiteral("[Login] doLogin result = %1, account = %2, "
                       "loginMode = 0, smsVerifyCode = , verifyCode = ")
            .arg(rightPassword ? 1 : 0)
            .arg(masked)));
    // The password is checked as it was typed, so the rejected one of a failed login counts as
    // much as the right one.
    QVERIFY(f.logFree({typed, ai.getLoginAccount().mToken}));
}

void TestInterface::operationsOutsideLoginLeaveRegistry_data()
{
    QTest::addColumn<AccountInterface::LOGIN_PROCESS>("process");
    QTest::addColumn<int>("endpoint");
    QTest::addColumn<bool>("fail");
    QTest::addColumn<QString>("tag");

    // One entry per operation; `tag` is the name the operation uses in its log line and also names
    // the row.
    const struct
    {
        AccountInterface::LOGIN_PROCESS process;
        Endpoint endpoint;
        const char* tag;
    } ops[] = {
        {AccountInterface::LOGIN_PROCESS_GET_SMS_VERIFY_CODE, Endpoint::SmsCode,
            "doGetSmsVerifyCode"},
        {AccountInterface::LOGIN_PROCESS_GET_QRCODE, Endpoint::Unknown, "doGetQRcode"},
        {AccountInterface::LOGIN_PROCESS_GET_IMG_VERIFY_CODE, Endpoint::Captcha,
            "doGetImgVerifyCode"},
        {AccountInterface::LOGIN_PROCESS_SIM, Endpoint::Login, "doLoginSim"},
    };
    // Crosses the four operations with success and failure. That would be eight rows, but the QR
    // code has no exchange that could fail, so seven remain.
    for (const auto& op : ops) {
        for (bool fail : {false, true}) {
            if (fail && op.endpoint == Endpoint::Unknown) {
                continue; // the login QR code is made locally
            }
            // The name is a temporary that lives to the end of the statement, which is enough
            // because newRow keeps a copy of its own.
            QTest::newRow(qPrintable(
                QStringLiteral("%1, %2").arg(op.tag, fail ? "exchange fails" : "exchange works")))
                << op.process << int(op.endpoint) << fail << QString::fromLatin1(op.tag);
        }
    }
}

// Runs one operation that is not a plain login and checks that, whatever its outcome, the account
// does not turn up in the registry.
void TestInterface::operationsOutsideLoginLeaveRegistry()
{
    QFETCH(AccountInterface::LOGIN_PROCESS, process);
    QFETCH(int, endpoint);
    QFETCH(bool, fail);
    QFETCH(QString, tag);

    const auto account = f.addAccount();
    // The fault has to be in place before the entry point is called, since the object is
    // synchronous here and the exchange is over when the call returns.
    if (fail) {
        f.service->setFault(Endpoint(endpoint), AuthService::Fault::DropConnection);
    }
    LoginParam p = LoginFixture::passwordParam(account.account, account.password);
    // The helper builds parameters for a password login, so the SIM row has to switch the mode
    // before the object copies them.
    if (process == AccountInterface::LOGIN_PROCESS_SIM) {
        p.loginMode = MailAccount::SIMLoginMode;
    }
    AccountInterface ai(p);
    bool returned = false;
    switch (process) {
    case AccountInterface::LOGIN_PROCESS_GET_SMS_VERIFY_CODE:
        returned = ai.onGetSmsVerifyCode();
        break;
    case AccountInterface::LOGIN_PROCESS_GET_QRCODE:
        returned = ai.onGetQRcode();
        break;
    case AccountInterface::LOGIN_PROCESS_GET_IMG_VERIFY_CODE:
        returned = ai.onGetImgVerifyCode();
        break;
    case AccountInterface::LOGIN_PROCESS_SIM:
        returned = ai.loginSim();
        break;
    default:
        // QFAIL leaves the function, so a row with a process that has no case here cannot reach
        // the checks with `returned` still at its initial false.
        QFAIL("unexpected row");
    }
    // The process is recorded even when the operation fails, so a caller can tell which operation
    // the result belongs to.
    QCOMPARE(ai.getCurrentProcess(), process);
    const LoginResult r = ai.getLoginResult();
    if (fail) {
        QVERIFY(!returned);
        QCOMPARE(r.getNumCode(), qint64(LOGIN_ERR_NETWORK_FAIL));
    } else if (process == AccountInterface::LOGIN_PROCESS_SIM) {
        // Starting a SIM authentication is reported as false with the code that says so.
        QVERIFY(!returned);
        QCOMPARE(r.getNumCode(), qint64(CLOUD_LOGIN_CODE_NEED_SIM));
        QVERIFY(!r.getTaskId().isEmpty());
    } else {
        QVERIFY2(returned, qPrintable(r.getErrorString()));
    }
    QVERIFY(!LoginFixture::registered(account.account));
    // QString::arg writes a bool as 1 or 0. For a SIM authentication that started properly the
    // expected line therefore ends in "result = 0".
    QVERIFY(f.env->logContains(QStringLiteral("[Login] %1 result = %2").arg(tag).arg(returned)));
}

void TestInterface::supersededLoginRegistersNothing()
{
    const auto account = f.addAccount();
    // Created first, so the next line takes the role of current object away from it before its
    // login even begins.
    AccountInterface old(LoginFixture::passwordParam(account.account, account.password));
    AccountInterface newer {LoginParam()};
    QVERIFY(old.login());
    // The outcome is still the caller's to read.
    QCOMPARE(old.getLoginResult().getNumCode(), qint64(0));
    // The login really took place and the service honours its token; only the step into the
    // registry is held back for an object that is no longer current.
    QVERIFY(f.service->isTokenValid(old.getLoginAccount().mToken));
    QVERIFY(!LoginFixture::registered(account.account));
}

void TestInterface::autoLoginWithoutRequest_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("registry"); // what the registry holds for the account
    QTest::addColumn<bool>("returned");
    QTest::addColumn<qint64>("code");

    // The only row that succeeds: the answer comes from the registry, so the expected code is 0
    // although nothing is sent.
    QTest::newRow("registry holds a fresh login")
        << int(MailAccount::PasswordLoginMode) << "logged in" << true << qint64(0);
    // SIM and QR logins need an action on the phone, and with nothing registered the attempt ends
    // in LOGIN_FAIL without asking the service.
    QTest::newRow("SIM account, nothing registered")
        << int(MailAccount::SIMLoginMode) << "nothing" << false << qint64(LOGIN_FAIL);
    QTest::newRow("QR account, nothing registered")
        << int(MailAccount::QRcodeMode) << "nothing" << false << qint64(LOGIN_FAIL);
}

// Checks that an automatic login is answered without any request, either from a login the registry
// already holds or with a plain failure.
void TestInterface::autoLoginWithoutRequest()
{
    QFETCH(int, mode);
    QFETCH(QString, registry);
    QFETCH(bool, returned);
    QFETCH(qint64, code);

    const auto account = f.addAccount();
    LoginParam p = LoginFixture::passwordParam(account.account, account.password);
    p.loginMode = MailAccount::LoginMode(mode);
    TestClock clock(1000); // the wait for a login under way runs on it
    AccountManager* reg = Singleton<AccountManager>::instance();
    QString token;
    // Seeds the registry through a real login, which runs before the clock is replaced and before
    // the counters are cleared.
    if (registry == "logged in") {
        AccountInterface first(p);
        QVERIFY(first.login());
        // The first check after start always asks for a refresh; let that one pass here.
        AccountData probe = first.getLoginAccount();
        // The call gets a copy of its own; the next line adds the account data read afresh from
        // the object, not this copy.
        reg->alreadyLogged(probe);
        reg->addLoginAcccount(first.getLoginAccount());
        token = first.getLoginAccount().mToken;
    }
    // Without this the requests of the seeding login would be counted and the check for zero
    // requests below would fail.
    f.service->clearRequests();
    ClockOverride scoped(&clock);
    // A new object with the same parameters: it shares nothing with the seeding object except the
    // registry, so a token it ends up with must have come from there.
    AccountInterface ai(p);
    ai.setAutoLogin();
    QCOMPARE(ai.login(), returned);
    QCOMPARE(f.service->requests().size(), 0);
    QCOMPARE(ai.getLoginResult().getNumCode(), code);
    if (returned) {
        // The same token as before shows that the earlier session was taken over and no second one
        // was opened.
        QCOMPARE(ai.getLoginAccount().mToken, token);
    }
}

// Returns an empty string whenever the login does not end as expected. QVERIFY cannot be used here
// because it expands to a plain return, which does not compile in a function with a result;
// callers do the check.
QString TestInterface::untrustedLogin(const AuthService::ServiceAccount& account)
{
    AuthService::ServiceAccount a = account;
    // Works on a copy, so the caller's account data stays as it was; the service learns of the
    // change through updateAccount.
    a.requireTrustedDevice = true;
    f.service->updateAccount(a);
    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    // A login that succeeds means the device was not held back, so there is no authorization
    // record to hand out.
    if (ai.login()) {
        return QString();
    }
    const LoginResult r = ai.getLoginResult();
    if (!r.compareCode(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID)) {
        qWarning() << "untrusted login:" << r.getCode();
        return QString();
    }
    return r.getAuthRecordID();
}

QString TestInterface::simTask(const AuthService::ServiceAccount& account)
{
    LoginParam p = LoginFixture::passwordParam(account.account, account.password);
    p.loginMode = MailAccount::SIMLoginMode;
    AccountInterface ai(p);
    // The return value is ignored on purpose: a SIM authentication that started well also returns
    // false. Only the task ID tells whether there is something to poll.
    ai.loginSim();
    return ai.getLoginResult().getTaskId();
}

// The approval arrives during the second pause. Attempts one and two find the device not yet
// authorized, attempt three succeeds, and three attempts have two pauses between them.
void TestInterface::deviceGrantedOnThirdAttempt()
{
    const auto account = f.addAccount();
    const QString record = untrustedLogin(account);
    QVERIFY(!record.isEmpty());
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_NO));

    TestClock clock(1000);
    // The clock calls this at each pause with the pause's number, counted from 1, so the phone
    // acts at a fixed point between two attempts and not after some real delay.
    clock.m_onPause = [&](int n) {
        if (n == 2) {
            f.service->approveDevice(record);
        }
    };
    // Declared after the clock, so it is destroyed first and the clock is still alive while it is
    // installed.
    ClockOverride scoped(&clock);
    // Drops the requests of the helper login, so the counts below belong to the poll alone.
    f.service->clearRequests();
    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    QVERIFY(ai.onGetAuthorizeResult(record));
    QCOMPARE(ai.getCurrentProcess(), AccountInterface::LOGIN_PROCESS_AUTH);
    QCOMPARE(f.service->requestCount(Endpoint::DeviceAuth), 3);
    QCOMPARE(clock.pauses(), 2);
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    // The poll does more than fetch a token: it turns the entry that was not logged in before it
    // into a logged-in one.
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    QVERIFY(f.service->isTokenValid(ai.getLoginAccount().mToken));
    QVERIFY(f.env->logContains(QStringLiteral("[Login] doGetAuthorizeResult result = 1")));
}

// The limit is the longest elapsed time at which another attempt may start: with a clock that
// jumps `step` per pause, attempts start at 0, step, 2*step, ... while that is within the limit.
void TestInterface::pollTimeLimits_data()
{
    QTest::addColumn<AccountInterface::LOGIN_PROCESS>("process");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("message");

    const QString qrTimeout = QStringLiteral("Timeout, QR code invalid");
    const QString simTimeout = QStringLiteral("Sim authentication timeout");
    const auto dev = AccountInterface::LOGIN_PROCESS_AUTH;
    const auto sim = AccountInterface::LOGIN_PROCESS_CHECK_SIM;
    const auto qr = AccountInterface::LOGIN_PROCESS_CHECK_QRCODEAUTH;
    // Attempts start at 0, 1000 and so on up to 119000 ms, which makes 120. The next would start
    // at 120000 ms and is no longer made.
    QTest::newRow("device, once a second for 120 s")
        << dev << qint64(1000) << 120 << qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID) << qrTimeout;
    // The second attempt starts 1 ms before the limit and still counts; the third would start at
    // 239998 ms.
    QTest::newRow("device, last attempt at 119999 ms")
        << dev << qint64(119999) << 2 << qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID) << qrTimeout;
    // Together with the row before, this pins the edge: 119999 ms elapsed allows another attempt,
    // 120000 ms does not.
    QTest::newRow("device, nothing after 120000 ms")
        << dev << qint64(120000) << 1 << qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID) << qrTimeout;
    // The SIM limit is half as long: attempts from 0 to 59000 ms make 60, and the timeout has a
    // code of its own.
    QTest::newRow("SIM, once a second for 60 s")
        << sim << qint64(1000) << 60 << qint64(LOGIN_ERR_SIM_AUTH_TIMEOUT) << simTimeout;
    QTest::newRow("SIM, last attempt at 59999 ms")
        << sim << qint64(59999) << 2 << qint64(LOGIN_ERR_SIM_AUTH_TIMEOUT) << simTimeout;
    QTest::newRow("SIM, nothing after 60000 ms")
        << sim << qint64(60000) << 1 << qint64(LOGIN_ERR_SIM_AUTH_TIMEOUT) << simTimeout;
    // Attempts at 0, 30000, 60000 and 90000 ms make four. A scan without confirmation keeps the
    // poll waiting and ends in the timeout code like no scan at all.
    QTest::newRow("QR, scanned but never confirmed")
        << qr << qint64(30000) << 4 << qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID) << qrTimeout;
    QTest::newRow("QR, last attempt at 119999 ms")
        << qr << qint64(119999) << 2 << qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID) << qrTimeout;
}

// Prepares a request that the phone never answers, lets the poll run out of time and checks the
// number of attempts, the code, the message and the log line.
void TestInterface::pollTimeLimits()
{
    QFETCH(AccountInterface::LOGIN_PROCESS, process);
    QFETCH(qint64, step);
    QFETCH(int, attempts);
    QFETCH(qint64, code);
    QFETCH(QString, message);

    const auto account = f.addAccount();
    QString id;
    Endpoint endpoint = Endpoint::Unknown;
    LoginParam p = LoginFixture::passwordParam(account.account, account.password);
    if (process == AccountInterface::LOGIN_PROCESS_AUTH) {
        id = untrustedLogin(account);
        endpoint = Endpoint::DeviceAuth;
    } else if (process == AccountInterface::LOGIN_PROCESS_CHECK_SIM) {
        id = simTask(account);
        endpoint = Endpoint::SimResult;
    } else {
        // The QR code is made by one object and polled by another, so the session ID is all that
        // passes between them.
        AccountInterface maker {LoginParam()};
        QVERIFY(maker.onGetQRcode());
        id = maker.getLoginResult().getSessionID();
        QVERIFY(f.service->scanQrSession(id, account.account));
        // Starts again from empty parameters: a QR login does not know the account beforehand. The
        // log line checked at the end is built from these parameters too.
        p = LoginParam();
        p.loginMode = MailAccount::QRcodeMode;
        endpoint = Endpoint::Login;
    }
    QVERIFY(!id.isEmpty());

    // Installed only after the setup, so the helper logins neither use up steps of this clock nor
    // see its time.
    TestClock clock(step);
    ClockOverride scoped(&clock);
    f.service->clearRequests();
    AccountInterface ai(p);
    bool returned = true;
    if (process == AccountInterface::LOGIN_PROCESS_AUTH) {
        returned = ai.onGetAuthorizeResult(id);
    } else if (process == AccountInterface::LOGIN_PROCESS_CHECK_SIM) {
        returned = ai.onGetSimAuthorizeResult(id);
    } else {
        returned = ai.onGetQRcodeAuthResult(id, nullptr);
    }
    QVERIFY(!returned);
    QCOMPARE(f.service->requestCount(endpoint), attempts);
    const LoginResult r = ai.getLoginResult();
    QCOMPARE(r.getNumCode(), code);
    QCOMPARE(r.getErrorString(), message);
    // Both no entry and an entry that is not logged in are accepted, because the password login
    // that prepared the device row may have left one behind.
    QVERIFY(!LoginFixture::registered(account.account)
        || LoginFixture::registeredState(account.account) != int(LOGIN_STATE_LOGIN_YES));
    const char* tag = process == AccountInterface::LOGIN_PROCESS_AUTH ? "doGetAuthorizeResult"
        : process == AccountInterface::LOGIN_PROCESS_CHECK_SIM        ? "doGetSimAuthorizeResult"
                                                                      : "doGetQRcodeAuthResult";
    // The two strings go in with a single arg call, which fills both places in one pass, so a
    // percent sign in the masked account could not be taken for a placeholder.
    QVERIFY(f.interfaceLine("INFO",
        QStringLiteral("[Login] %1 result = 0, account = %2, loginMode = %3")
            .arg(QString::fromLatin1(tag), AccountCommon::AccountDesensitization(p.account))
            .arg(int(p.loginMode))));
}

void TestInterface::pollClockStart_data()
{
    QTest::addColumn<AccountInterface::LOGIN_PROCESS>("process");
    QTest::addColumn<int>("statusQueriesFirst"); // before the poll's first clock reading
    // 0 means the clock was read before any status query was sent, so the time that query takes
    // counts against the limit.
    QTest::newRow("device: before the exchange") << AccountInterface::LOGIN_PROCESS_AUTH << 0;
    QTest::newRow("SIM: after the exchange") << AccountInterface::LOGIN_PROCESS_CHECK_SIM << 1;
    QTest::newRow("QR: before the exchange")
        << AccountInterface::LOGIN_PROCESS_CHECK_QRCODEAUTH << 0;
}

// Building the exchange queries the service status first: the device and QR limits count
// that round trip, the SIM limit does not.
void TestInterface::pollClockStart()
{
    QFETCH(AccountInterface::LOGIN_PROCESS, process);
    QFETCH(int, statusQueriesFirst);

    // Notes how many status queries the service had seen when the clock was read for the first
    // time. That number tells on which side of the query the poll started its time limit.
    class StartClock : public TestClock
    {
    public:
        StartClock(AuthService& service)
            : TestClock(120000)
            , m_service(service)
        {
        }
        qint64 nowMs() override
        {
            int expected = -1;
            // The exchange succeeds only while the stored value is still -1, so later readings
            // cannot replace the first. `expected` is local because a failed exchange overwrites
            // it.
            m_atStart.compare_exchange_strong(expected, m_service.requestCount(Endpoint::Status));
            return TestClock::nowMs();
        }
        int atStart() const { return m_atStart.load(); }

    private:
        AuthService& m_service;
        // -1 stands for "not read yet" and cannot be mistaken for a count, since 0 is a valid one.
        std::atomic<int> m_atStart {-1};
    };

    const auto account = f.addAccount();
    // The QR row polls a made-up session, which will do because the result of the poll is not
    // looked at.
    QString id = QStringLiteral("SESSION");
    if (process == AccountInterface::LOGIN_PROCESS_AUTH) {
        id = untrustedLogin(account);
    } else if (process == AccountInterface::LOGIN_PROCESS_CHECK_SIM) {
        id = simTask(account);
    }
    QVERIFY(!id.isEmpty());
    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    // The helper logins talk to the service as well; their status queries would otherwise be part
    // of the recorded number.
    f.service->clearRequests();
    StartClock clock(*f.service);
    ClockOverride scoped(&clock);
    // The outcomes do not matter here, only when the clock was first read.
    if (process == AccountInterface::LOGIN_PROCESS_AUTH) {
        ai.onGetAuthorizeResult(id);
    } else if (process == AccountInterface::LOGIN_PROCESS_CHECK_SIM) {
        ai.onGetSimAuthorizeResult(id);
    } else {
        ai.onGetQRcodeAuthResult(id, nullptr);
    }
    QCOMPARE(clock.atStart(), statusQueriesFirst);
    // Gives the 0 in the device and QR rows its meaning: without any status query the comparison
    // above would hold for them too.
    QVERIFY(f.service->requestCount(Endpoint::Status) >= 1);
}

// How a poll ends on what the service answers (no timeout code unless the limit ran out).
void TestInterface::pollEndingRules_data()
{
    QTest::addColumn<AccountInterface::LOGIN_PROCESS>("process");
    QTest::addColumn<QString>("phone"); // what the phone does before the first attempt
    QTest::addColumn<int>("dropFirst"); // attempts that fail on the network first
    // In each row this is dropFirst + 1: the first attempt that gets through to an answer is also
    // the last.
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("returned");
    QTest::addColumn<qint64>("code");

    const auto dev = AccountInterface::LOGIN_PROCESS_AUTH;
    const auto sim = AccountInterface::LOGIN_PROCESS_CHECK_SIM;
    QTest::newRow("device refused at once")
        << dev << "refuse" << 0 << 1 << false << qint64(LOGIN_ERR_REFUSE_AUTH);
    // Two attempts fail on the server and the third finds the approval. A network failure alone
    // must not end a poll.
    QTest::newRow("device approved after network failures")
        << dev << "approve" << 2 << 3 << true << qint64(0);
    // An authorization that brings no usable token is final: no waiting out the limit.
    QTest::newRow("device authorized without a token ends at once")
        << dev << "authorize without token" << 0 << 1 << false
        << qint64(LOGIN_ERR_TOKEN_ACCOUNT_EMPTY);
    QTest::newRow("device authorized with a malformed token ends at once")
        << dev << "authorize with malformed token" << 0 << 1 << false
        << qint64(LOGIN_ERR_PARSER_BODY);
    QTest::newRow("SIM refused ends the poll")
        << sim << "refuse" << 0 << 1 << false << qint64(LOGIN_ERR_SIM_AUTH_REFUSE);
    // The code is the same as when the local limit runs out, but here it comes from the service:
    // one attempt and no pause leave no time for the limit to pass.
    QTest::newRow("SIM expired ends the poll")
        << sim << "expire" << 0 << 1 << false << qint64(LOGIN_ERR_SIM_AUTH_TIMEOUT);
    QTest::newRow("SIM failure ends the poll")
        << sim << "fail" << 0 << 1 << false << qint64(CLOUD_LOGIN_CODE_SIM_REQUEST_ERR);
    QTest::newRow("SIM confirmed after network failures")
        << sim << "confirm" << 2 << 3 << true << qint64(0);
}

// Sets up the phone's answer before the poll begins, so every row should end at the first answer
// that arrives, whether good or bad.
void TestInterface::pollEndingRules()
{
    QFETCH(AccountInterface::LOGIN_PROCESS, process);
    QFETCH(QString, phone);
    QFETCH(int, dropFirst);
    QFETCH(int, attempts);
    QFETCH(bool, returned);
    QFETCH(qint64, code);

    const auto account = f.addAccount();
    const bool device = process == AccountInterface::LOGIN_PROCESS_AUTH;
    const QString id = device ? untrustedLogin(account) : simTask(account);
    QVERIFY(!id.isEmpty());
    AuthService& s = *f.service;
    if (phone == "approve") {
        QVERIFY(s.approveDevice(id));
    } else if (phone == "refuse") {
        // The word is shared by device and SIM rows, so the process decides which of the two
        // requests is refused.
        QVERIFY(device ? s.refuseDevice(id) : s.refuseSim(id));
    } else if (phone == "expire") {
        QVERIFY(s.expireSim(id));
    } else if (phone == "fail") {
        QVERIFY(s.failSim(id));
    } else if (phone == "confirm") {
        QVERIFY(s.confirmSim(id));
    } else if (phone.startsWith("authorize with")) {
        // A line separator in the token: the reply is malformed.
        const QByteArray token
            = phone == "authorize without token" ? QByteArray() : "<token>AB&#x2028;CD</token>";
        // The service sends this fixed reply in place of its own. It reports success and an
        // authorization for this client's device ID, so the token part is what differs between the
        // two rows that use it.
        AuthService::FaultSpec canned;
        canned.fault = AuthService::Fault::Canned;
        canned.status = 200;
        canned.contentType = "application/xml;charset=utf-8";
        canned.body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><root><return>0</return>"
                      "<userAuthInfo><deviceID>"
            + Singleton<AccountNetConfig>::instance()->m_deviceId.toUtf8()
            + "</deviceID><authResult>1</authResult>" + token
            + "<expiretime>3600</expiretime></userAuthInfo></root>";
        s.setFault(Endpoint::DeviceAuth, canned);
    }
    const Endpoint endpoint = device ? Endpoint::DeviceAuth : Endpoint::SimResult;
    // Rows with a canned reply have dropFirst 0, so this never replaces the fault set above.
    if (dropFirst > 0) {
        s.setFault(endpoint, AuthService::Fault::ServerError, dropFirst);
    }
    TestClock clock(1000);
    ClockOverride scoped(&clock);
    s.clearRequests();
    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    QCOMPARE(device ? ai.onGetAuthorizeResult(id) : ai.onGetSimAuthorizeResult(id), returned);
    QCOMPARE(s.requestCount(endpoint), attempts);
    // A pause comes only between two attempts. One after the final answer would make the caller
    // wait for nothing, and it would show here as one pause too many.
    QCOMPARE(clock.pauses(), attempts - 1);
    QCOMPARE(ai.getLoginResult().getNumCode(), code);
    // The registry has to agree with the return value in both directions: logged in after success,
    // not logged in after any failure.
    QCOMPARE(
        LoginFixture::registeredState(account.account) == int(LOGIN_STATE_LOGIN_YES), returned);
    if (returned) {
        QVERIFY(s.isTokenValid(ai.getLoginAccount().mToken));
    }
}

// What the phone does before each attempt: "" nothing, "scan", "scan elsewhere" (bound to
// another device), "confirm", "refuse".
void TestInterface::qrCallbackRule_data()
{
    // The entry at index n is done before attempt n + 1: index 0 before the poll starts, index 1
    // in the first pause and so on.
    QTest::addColumn<QStringList>("phone");
    QTest::addColumn<bool>("withCallback");
    QTest::addColumn<bool>("returned");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QList<qint64>>("callbacks");

    const qint64 notAuth = CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH;
    // Attempt 1 finds the session unknown, attempt 2 finds it scanned and calls back, attempt 3
    // gets the same answer and stays quiet, attempt 4 is confirmed. Four attempts thus give a
    // single call.
    QTest::newRow("unknown, scanned twice, confirmed") << QStringList {"", "scan", "",
        "confirm"} << true << true << qint64(0) << 4 << QList<qint64> {notAuth};
    QTest::newRow("same, without callback") << QStringList {"", "scan", "", "confirm"} << false
                                            << true << qint64(0) << 4 << QList<qint64> {};
    // The first attempt reports the scan and the second brings the refusal. The refusal ends the
    // poll and is returned as its result, but it is not passed to the callback.
    QTest::newRow("refused with callback ends at once")
        << QStringList {"scan", "refuse"} << true << false
        << qint64(CLOUD_LOGIN_CODE_REFUSE_QRCODE_AUTH) << 2 << QList<qint64> {notAuth};
    // Without a callback a final answer does not end the poll; neither is it a timeout.
    QTest::newRow("refused without callback runs to the limit")
        << QStringList {"scan", "refuse"} << false << false
        << qint64(CLOUD_LOGIN_CODE_REFUSE_QRCODE_AUTH) << 120 << QList<qint64> {};
    // With an empty list the phone never acts, and one attempt per second fills the whole limit:
    // 120 attempts, as for the device.
    QTest::newRow("never scanned, no callback: timeout")
        << QStringList {} << false << false << qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID) << 120
        << QList<qint64> {};
    QTest::newRow("never scanned, callback: timeout, no call")
        << QStringList {} << true << false << qint64(LOGIN_ERR_TIMEOUT_QRCODE_INVALID) << 120
        << QList<qint64> {};
    // Scanned by a phone bound to another device: an answer that keeps the poll going, is never
    // reported through the callback and is no reason for the timeout code either.
    QTest::newRow("scanned for another device, callback: no call, no timeout code")
        << QStringList {"scan elsewhere"} << true << false
        << qint64(CLOUD_LOGIN_CODE_QRCODE_NOT_SAME_WITH_LOGIN) << 120 << QList<qint64> {};
}

// Plays the phone's script against a QR poll and records what the callback was told and what the
// object's result held at that moment.
void TestInterface::qrCallbackRule()
{
    QFETCH(QStringList, phone);
    QFETCH(bool, withCallback);
    QFETCH(bool, returned);
    QFETCH(qint64, code);
    QFETCH(int, attempts);
    QFETCH(QList<qint64>, callbacks);

    const auto account = f.addAccount();
    AccountInterface maker {LoginParam()};
    QVERIFY(maker.onGetQRcode());
    const QString session = maker.getLoginResult().getSessionID();
    QVERIFY(QFileInfo::exists(maker.getLoginResult().getQRcodePath()));

    AuthService& s = *f.service;
    // QStringList::value gives an empty string past the end of the list, so the phone does nothing
    // more once its script is over.
    auto act = [&](int attempt) {
        const QString what = phone.value(attempt);
        if (what == "scan") {
            s.scanQrSession(session, account.account);
        } else if (what == "scan elsewhere") {
            s.scanQrSession(session, account.account, QStringLiteral("ANOTHER-DEVICE"));
        } else if (what == "confirm") {
            s.confirmQr(session);
        } else if (what == "refuse") {
            s.refuseQr(session);
        }
    };
    // The clock only calls at pauses, and the first comes after the first attempt, so the first
    // entry of the script has to be played by hand.
    act(0);
    TestClock clock(1000);
    clock.m_onPause = act;
    ClockOverride scoped(&clock);
    s.clearRequests();

    LoginParam p;
    p.loginMode = MailAccount::QRcodeMode;
    AccountInterface ai(p);
    QList<qint64> seen;
    // Filled from inside the callback, so it shows whether the object already held the new code
    // when it made the call.
    QList<qint64> seenResult;
    LoginCallBack callback;
    if (withCallback) {
        callback = [&](qint64 c) {
            seen << c;
            // No lock is held: the callback may read the intermediate state.
            seenResult << ai.getLoginResult().getNumCode();
        };
    }
    QCOMPARE(ai.onGetQRcodeAuthResult(session, callback), returned);
    QCOMPARE(seen, callbacks);
    QCOMPARE(seenResult, callbacks);
    QCOMPARE(s.requestCount(Endpoint::Login), attempts);
    QCOMPARE(ai.getLoginResult().getNumCode(), code);
    if (returned) {
        // The parameters named no account, so this one can only have come with the service's
        // answer.
        QCOMPARE(ai.getLoginAccount().mAccount, account.account);
        QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    } else {
        QVERIFY(!LoginFixture::registered(account.account));
    }
}

// A pause that nothing but a wake-up can end: if the wake-up were missing the poll would hang.
void TestInterface::pauseWakesAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("async");
    // The stop request is process-wide: an older object's request ends this object's poll too.
    for (const char* how :
        {"stop request", "stop request of an older object", "newer object", "destructor"}) {
        // Four ways to end the pause in two modes, without the destructor in synchronous mode,
        // make seven rows.
        for (bool async : {true, false}) {
            // A synchronous poll runs inside a member function on the caller's thread, and an
            // object must not be destroyed while another thread is in such a call.
            if (!async && QByteArray(how) == "destructor") {
                continue;
            }
            QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(how, async ? "async" : "sync")))
                << QString::fromLatin1(how) << async;
        }
    }
}

// Brings a poll into its pause, ends it from outside in one of four ways and checks that it stops
// after the one attempt it had made.
void TestInterface::pauseWakesAtOnce()
{
    QFETCH(QString, how);
    QFETCH(bool, async);

    const auto account = f.addAccount();
    const QString record = untrustedLogin(account);
    QVERIFY(!record.isEmpty());
    // With a step of 0 a pause does not move the time on by itself, so the poll can neither go on
    // nor reach its limit until the test acts.
    TestClock clock(0);
    ClockOverride scoped(&clock);
    f.service->clearRequests();

    std::unique_ptr<AccountInterface> older;
    // Has to exist before the object under test: created later, it would itself supersede the
    // poll.
    if (how == "stop request of an older object") {
        older.reset(new AccountInterface {LoginParam()});
    }
    // A poll that missed its wake-up would block for good and keep using this test's clock and
    // service: waits are bounded by a safety limit and such a failure ends the process at once.
    auto* ai = new AccountInterface(LoginFixture::passwordParam(account.account, account.password));
    // Shared ownership, copied into the detached thread, keeps the semaphore and the flag valid
    // even if a failed check leaves this function first.
    auto syncEnded = std::make_shared<QSemaphore>();
    auto syncReturned = std::make_shared<std::atomic<bool>>(true);
    if (async) {
        ai->setAsync();
        QVERIFY(ai->onGetAuthorizeResult(record));
    } else {
        // A synchronous call would block the test itself, so it runs on a thread of its own while
        // the test sends the wake-up.
        std::thread([ai, record, syncEnded, syncReturned] {
            *syncReturned = ai->onGetAuthorizeResult(record);
            syncEnded->release();
        }).detach();
    }
    // The wake-up is to hit a poll that is already waiting; sent earlier, it would test a
    // different case.
    if (!clock.waitForPause()) {
        qFatal("the poll never reached its pause");
    }
    // The time limit runs out while the poll waits: a stopped or superseded poll still reports
    // the service's last answer, not the timeout code.
    clock.advance(10 * 60 * 1000);
    std::unique_ptr<AccountInterface> newer;
    if (how == "stop request") {
        ai->stopGetAuthorizeResult();
    } else if (older) {
        older->stopGetAuthorizeResult();
    } else if (how == "newer object") {
        newer.reset(new AccountInterface {LoginParam()});
    } else {
        // The destructor waits for the poll, so it runs on another thread, where the test can
        // limit its own wait to 30 seconds.
        auto destroyed = std::make_shared<QSemaphore>();
        std::thread([ai, destroyed] {
            delete ai;
            destroyed->release();
        }).detach();
        // The object is gone, so the checks that read its state are skipped for this row.
        ai = nullptr;
        if (!destroyed->tryAcquire(1, 30000)) {
            qFatal("destructor still waiting for the poll: its pause missed the wake-up");
        }
    }
    if (ai) {
        if (!(async ? finished(*ai) : syncEnded->tryAcquire(1, 30000))) {
            qFatal("the poll did not end: its pause missed the wake-up");
        }
        // In asynchronous rows the flag is never written and keeps its initial true, so it says
        // something only for the synchronous ones.
        QVERIFY(!*syncReturned || async);
        QCOMPARE(f.service->requestCount(Endpoint::DeviceAuth), 1);
        // Stopped or superseded: the last answer, no timeout code, nothing registered.
        QCOMPARE(ai->getLoginResult().getNumCode(), qint64(LOGIN_ERR_NOT_SET_AUTH));
        QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_NO));
        delete ai;
    }
    // One pause in every row, also after the destructor: once woken, the poll must not go back to
    // waiting.
    QCOMPARE(clock.pauses(), 1);
}

void TestInterface::entryPointWaitsForRunningPoll_data()
{
    QTest::addColumn<bool>("switchToSync");
    QTest::newRow("next operation asynchronous too") << false;
    QTest::newRow("switched to synchronous mode meanwhile") << true;
}

// Starts a login on an object whose own poll is still waiting and checks that the two do not mix.
void TestInterface::entryPointWaitsForRunningPoll()
{
    QFETCH(bool, switchToSync);

    const auto account = f.addAccount();
    const QString record = untrustedLogin(account);
    QVERIFY(!record.isEmpty());
    TestClock clock(0);
    ClockOverride scoped(&clock);

    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    ai.setAsync();
    QVERIFY(ai.onGetAuthorizeResult(record));
    // Makes sure that the poll has had its first attempt and is waiting, so the login below really
    // meets a running operation.
    QVERIFY(clock.waitForPause());
    // The approval is there for the taking: a poll that made one more attempt would find it and
    // log in by itself. The zero device requests checked below rule that out.
    f.service->approveDevice(record);
    f.service->clearRequests();
    if (switchToSync) {
        ai.setSync();
    }
    // The poll of the current object is stopped and waited for, then the login runs on its own:
    // the poll's late copy-back can never overwrite the login's outcome.
    QVERIFY(ai.login());
    // After the switch login() returns with the work done, so the result can be read at once; in
    // asynchronous mode it has to wait for finished().
    if (switchToSync) {
        QVERIFY(!ai.isRunning());
        QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    }
    QVERIFY(finished(ai));
    QCOMPARE(ai.getCurrentProcess(), AccountInterface::LOGIN_PROCESS_LOGIN);
    QCOMPARE(f.service->requestCount(Endpoint::DeviceAuth), 0);
    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
}

void TestInterface::entryPointWaitsForRunningLogin_data()
{
    QTest::addColumn<AccountInterface::LOGIN_PROCESS>("next");
    QTest::addColumn<Endpoint>("nextEndpoint");
    // Making the QR code sends no request, so the row names the login endpoint, whose count the
    // first login has already raised.
    QTest::newRow("QR code fetch") << AccountInterface::LOGIN_PROCESS_GET_QRCODE << Endpoint::Login;
    QTest::newRow("SMS code request")
        << AccountInterface::LOGIN_PROCESS_GET_SMS_VERIFY_CODE << Endpoint::SmsCode;
    QTest::newRow("another login") << AccountInterface::LOGIN_PROCESS_LOGIN << Endpoint::Login;
}

// The service may already have issued the token or counted the attempt: a login in flight is
// waited for, never cut short by the object's next entry point.
void TestInterface::entryPointWaitsForRunningLogin()
{
    QFETCH(AccountInterface::LOGIN_PROCESS, next);
    QFETCH(Endpoint, nextEndpoint);

    const auto account = f.addAccount();
    // Holds back the reply to the first login request by 500 ms, once. That keeps the login in
    // flight while the next entry point is called, and a second login is not slowed.
    AuthService::FaultSpec late;
    late.fault = AuthService::Fault::Delay;
    late.delayMs = 500;
    late.times = 1;
    f.service->setFault(Endpoint::Login, late);

    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    ai.setAsync();
    QVERIFY(ai.login());
    // A bounded wait for the login to reach the service, not a measurement.
    QTRY_COMPARE_WITH_TIMEOUT(f.service->requestCount(Endpoint::Login), 1, 30000);
    // The running login stays asynchronous; from here on the next entry point does its work before
    // it returns, so the state can be checked right after it.
    ai.setSync();
    switch (next) {
    case AccountInterface::LOGIN_PROCESS_GET_QRCODE:
        ai.onGetQRcode();
        break;
    case AccountInterface::LOGIN_PROCESS_GET_SMS_VERIFY_CODE:
        ai.onGetSmsVerifyCode();
        break;
    default:
        QVERIFY(ai.login());
        break;
    }
    QVERIFY(!ai.isRunning());
    QCOMPARE(ai.getCurrentProcess(), next);
    // The registry holds the account although another operation was called in between, so the
    // first login got as far as its last step.
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    QVERIFY(f.interfaceLine("INFO", QStringLiteral("[Login] doLogin result = 1")));
    // A login that had been cut short would have logged a result of 0, so this line must be
    // missing as well.
    QVERIFY(!f.interfaceLine("INFO", QStringLiteral("[Login] doLogin result = 0")));
    // At least one, not exactly one: the row with another login brings the login endpoint to two.
    QVERIFY(f.service->requestCount(nextEndpoint) >= 1);
}

// An entry point called while an operation runs on the object, here from the QR poll's own
// callback: refused with its own code, and the poll goes on to the phone's confirmation.
void TestInterface::entryPointInsideOperationRefused_data()
{
    QTest::addColumn<bool>("async");
    QTest::addColumn<AccountInterface::LOGIN_PROCESS>("entry");
    // Two modes and three entry points make six rows. The last entry point is the poll's own, so
    // calling the same operation again is covered as well.
    for (bool async : {false, true}) {
        for (auto entry : {AccountInterface::LOGIN_PROCESS_LOGIN,
                 AccountInterface::LOGIN_PROCESS_GET_SMS_VERIFY_CODE,
                 AccountInterface::LOGIN_PROCESS_CHECK_QRCODEAUTH}) {
            QTest::addRow("%s, entry point %d", async ? "async" : "sync", int(entry))
                << async << entry;
        }
    }
}

// Calls back into the object from its own poll, records what it answers there and then checks that
// the poll was not disturbed.
void TestInterface::entryPointInsideOperationRefused()
{
    QFETCH(bool, async);
    QFETCH(AccountInterface::LOGIN_PROCESS, entry);

    const auto account = f.addAccount();
    AccountInterface maker {LoginParam()};
    QVERIFY(maker.onGetQRcode());
    const QString session = maker.getLoginResult().getSessionID();
    // Scanned before the poll starts, so the very first attempt has something to report and the
    // callback is sure to run.
    QVERIFY(f.service->scanQrSession(session, account.account));
    TestClock clock(1000);
    // Confirmation comes in the second pause, so the third attempt is the one that succeeds.
    clock.m_onPause = [&](int n) {
        if (n == 2) {
            f.service->confirmQr(session);
        }
    };
    ClockOverride scoped(&clock);
    f.service->clearRequests();

    LoginParam p;
    p.loginMode = MailAccount::QRcodeMode;
    AccountInterface ai(p);
    if (async) {
        ai.setAsync();
    }
    // Atomic because in asynchronous mode the callback runs on the poll's thread while these
    // variables belong to the test's.
    std::atomic<int> calls {0};
    std::atomic<bool> refused {false};
    std::atomic<qint64> refusalCode {0};
    std::atomic<int> processInside {-1};
    AccountInterface* self = &ai;
    const QString sessionCopy = session;
    const bool returned = ai.onGetQRcodeAuthResult(session, [&, self](qint64) {
        ++calls;
        bool r = true;
        switch (entry) {
        case AccountInterface::LOGIN_PROCESS_LOGIN:
            r = self->login();
            break;
        case AccountInterface::LOGIN_PROCESS_GET_SMS_VERIFY_CODE:
            r = self->onGetSmsVerifyCode();
            break;
        default:
            r = self->onGetQRcodeAuthResult(sessionCopy, nullptr);
            break;
        }
        refused = !r;
        // Read inside the callback because the refusal code does not last: the poll goes on and
        // writes its own result over it.
        refusalCode = self->getLoginResult().getNumCode();
        processInside = int(self->getCurrentProcess());
    });
    if (async) {
        QVERIFY(returned);
        QVERIFY(finished(ai));
    } else {
        QVERIFY2(returned, qPrintable(ai.getLoginResult().getCode()));
    }
    // The second attempt finds the same unconfirmed scan as the first, and a repeated answer is
    // not reported again.
    QCOMPARE(calls.load(), 1);
    QVERIFY(refused.load());
    QCOMPARE(refusalCode.load(), qint64(LOGIN_ERR_OPERATION_RUNNING));
    // The refused call must not leave its own process behind, or a caller would take the poll's
    // result for that of another operation.
    QCOMPARE(processInside.load(), int(AccountInterface::LOGIN_PROCESS_CHECK_QRCODEAUTH));
    QCOMPARE(ai.getCurrentProcess(), AccountInterface::LOGIN_PROCESS_CHECK_QRCODEAUTH);
    // Nothing of the refused entry point reached the service; the poll ended logged in.
    QCOMPARE(f.service->requestCount(Endpoint::SmsCode), 0);
    // These are the three attempts of the poll. A nested login that had slipped through would make
    // a fourth.
    QCOMPARE(f.service->requestCount(Endpoint::Login), 3);
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    QCOMPARE(ai.getLoginAccount().mAccount, account.account);
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
}

QTEST_GUILESS_MAIN(TestInterface)
#include "testinterface.moc"
