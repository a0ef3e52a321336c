// SPDX-License-Identifier: BSD-3-Clause
// The five ways of logging in and their challenges, end to end: the login interface against
// the loopback service over real HTTPS, the encrypted account store and the real log file;
// then token upkeep and the synchronous account login that other modules use.

#include "testinterface_fixture.h"

#include "accountdb.h"
#include "hostservices.h"

#include <QFileInfo>

#include <thread>

using namespace AccountLogin;
using Endpoint = AuthService::Endpoint;

namespace {

// One recorded call of the host's login dialog. The fields stand in the order of the hook's
// arguments, because DialogSpy fills them by position in a braced list; moving or inserting a
// field would silently pair values wrongly.
struct DialogCall
{
    int accountId = 0;
    int err = 0;
    QString name;
    QString code;
    int mode = -1;
};

/** Catches the host's login dialog for the scope. */
class DialogSpy
{
public:
    // The hook's lambda holds `this`, so the spy has to stay where it was built and must outlive
    // any account login that could still ask for the dialog.
    DialogSpy()
    {
        setLoginDialogHook(
            [this](int id, int err, const QString& name, const QString& code, int mode) {
                calls.append({id, err, name, code, mode});
            });
    }
    // The hook goes first, since it points into this object. Ending the dialog mark matters as
    // much: an account login that asked for the dialog leaves the mark set (dialogAskedOnce checks
    // it), and further account logins return at once while it is, so the next test would never
    // reach its own login.
    ~DialogSpy()
    {
        setLoginDialogHook({});
        Singleton<AccountManager>::instance()->endCallLoginDlg();
    }
    // The vector has no lock. Tests that run account logins on other threads read it once those
    // callers are joined or are still held up in the service.
    QVector<DialogCall> calls;
};

} // namespace

// Qt Test runs the private slots in order, with init() and cleanup() around each test function and
// each data row; a slot named x_data fills the table that x() reads with QFETCH. Most tests follow
// one pattern: put an account on the loopback service, drive an AccountInterface, then compare
// three views of the outcome: the object's own result, the registry entry in AccountManager, and
// what the service says about the token or how many requests it saw.
class TestLogin : public QObject
{
    Q_OBJECT

private slots:
    // A failed check in init() makes Qt Test skip the test function, so a service or store that
    // did not start shows up once, with the fixture's own error text, and not as a string of
    // misleading login failures.
    void init() { QVERIFY2(f.setUp(), qPrintable(f.error)); }
    // Runs after a failed test as well. By then the test function's locals are gone, so dialog
    // hooks and clock overrides are already undone when the fixture is torn down.
    void cleanup() { f.tearDown(); }

    void passwordLogin();
    void untrustedDeviceApprovedOnPhone();
    void loginProtection_data();
    void loginProtection();
    void captchaDemandedAndAnswered_data();
    void captchaDemandedAndAnswered();
    void smsCodeLogin();
    void simLogin();
    void qrCodeLogin();
    void singleSignOnLogin();
    void failurePaths_data();
    void failurePaths();

    void tokenUpkeep_data();
    void tokenUpkeep();
    void refusedRefreshWithoutPassword();
    void reloginWithStoredPassword();
    void dialogAskedOnce_data();
    void dialogAskedOnce();
    void dialogRequestedDuringRelogin();
    void unknownAccountChangesNothing();
    void reloginThatCannotRun_data();
    void reloginThatCannotRun();
    void concurrentReloginsShareOneLogin_data();
    void concurrentReloginsShareOneLogin();
    void hostMarkIsTakenOver();
    void usableAccountWaitsForNoRefresh();
    void refreshedReloginKeepsStoredRow_data();
    void refreshedReloginKeepsStoredRow();
    void backgroundLoginLeavesHostPoll();
    void reloginReplacesRoutes();
    void setLoginAccount_data();
    void setLoginAccount();
    void memberCentreQr();

private:
    /** Stores `account` the way the host does after a login: the encrypted store and its list. */
    MailAccount storeAccount(const AccountData& account, const QString& password, int mode,
        int state = MailAccount::NORMAL);
    /** Logs in with the password and registers the outcome; returns the account. */
    AccountData loggedIn(const AuthService::ServiceAccount& account);

    // One fixture object serves the whole run; setUp() and tearDown() bracket its use for each
    // test function or row.
    LoginFixture f {LoopbackFixture::interface()};
};

// Builds a row from the login's outcome, adds it to the encrypted store and then to the host's
// in-memory list. On failure it warns and returns a default MailAccount instead of failing the
// test, because QVERIFY only returns from the function it stands in; callers that depend on the
// row check iID > 0.
MailAccount TestLogin::storeAccount(
    const AccountData& account, const QString& password, int mode, int state)
{
    MailAccount ma;
    ma.accountState = state;
    ma.loginMode = mode;
    ma.accountType = MailAccount::PhoneNum;
    ma.iSeq = 0;
    ma.sAccount = account.mAccount;
    ma.sPassword = password;
    ma.sShowName = account.mShowName;
    ma.sToken = account.mToken;
    ma.tTokenGetTime = account.mTokenTime;
    ma.iTokenValidTime = account.mTokenValidTime;
    ma.sCloudAccount = account.mAccount;
    ma.sCloudDeviceId = account.mDeviceId;
    ma.iProvCode = 0;
    ma.iSafeBoxSessionValidTime = 0;
    ma.cutoverStatus = 0;
    ma.belongsPlatform = 0;
    // Recognisable values that no login delivers here. setLoginAccount looks for the 7 and the
    // "A1" in the registry afterwards, which shows that they came from the stored row.
    ma.userAssetFlag = 7;
    ma.m_areaCode = QStringLiteral("A1");
    ma.m_provCode = QStringLiteral("P1");
    // No row id is set above. The read-back by ma.iID just below and the callers' iID > 0 checks
    // count on addAccount() putting the new id into `ma`.
    if (!Singleton<AccountDB>::instance()->addAccount(ma)) {
        qWarning() << "store refused the account";
        return MailAccount();
    }
    // Read back what the store kept (the password is stored encrypted) and hand it to the
    // host's list, as loading the stored accounts does.
    MailAccount stored;
    stored.cutoverStatus = ma.cutoverStatus;
    if (state == MailAccount::NORMAL
        && !Singleton<AccountDB>::instance()->fetchAccount(ma.iID, stored, false)) {
        qWarning() << "store lost the account";
        return MailAccount();
    }
    // A locked, frozen or logged-out row is not read back. The host's list then gets the values
    // exactly as built above, including the id the store assigned.
    if (state != MailAccount::NORMAL) {
        stored = ma;
    }
    MailAccount::add(stored);
    return stored;
}

// A blocking login, as setAsync() is not called. It only warns on failure and returns whatever the
// object holds, so tests that need the token check it for emptiness. It also leaves the account
// registered as logged in and one login request on the service's record, which is why callers that
// want a full re-login remove the entry and clear the requests first.
AccountData TestLogin::loggedIn(const AuthService::ServiceAccount& account)
{
    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    if (!ai.login()) {
        qWarning() << "login failed" << ai.getLoginResult().getCode();
    }
    return ai.getLoginAccount();
}

void TestLogin::passwordLogin()
{
    // `auto` makes a local copy. Changes to it mean nothing to the service until updateAccount()
    // hands them back, so that call has to come before the login it should affect.
    auto account = f.addAccount();
    account.routes = {{QStringLiteral("disk"), QStringLiteral("http://d.invalid"),
        QStringLiteral("https://d.invalid"), QStringLiteral("h1")}};
    account.userDomainId = QStringLiteral("dom-1");
    f.service->updateAccount(account);

    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    ai.setAsync();
    // In asynchronous mode true only means that the login was started. The outcome is there once
    // finished() has returned, so nothing may be read from the object before that.
    QVERIFY(ai.login());
    QVERIFY(finished(ai));
    const LoginResult r = ai.getLoginResult();
    QCOMPARE(r.getNumCode(), qint64(0));
    QCOMPARE(r.getErrorString(), QStringLiteral("login successed"));
    const AccountData a = ai.getLoginAccount();
    QCOMPARE(a.mAccount, account.account);
    QCOMPARE(a.mTokenValidTime, account.tokenLifetime);
    QCOMPARE(a.userDomainId, account.userDomainId);
    QCOMPARE(a.mRouterAddr.size(), 1);
    QVERIFY(f.service->isTokenValid(a.mToken));

    // The registry is looked at separately from the object: the login has to leave the same token
    // in both, since other modules get theirs from the registry.
    AccountData reg;
    QVERIFY(LoginFixture::registered(account.account, &reg));
    QCOMPARE(int(reg.mLoginState), int(LOGIN_STATE_LOGIN_YES));
    QCOMPARE(reg.mToken, a.mToken);

    // The host keeps it; the store gives the password back only through its own encryption.
    const MailAccount stored = storeAccount(a, account.password, MailAccount::PasswordLoginMode);
    QCOMPARE(stored.sPassword, account.password);
    // The password, the token and the password's hash must not turn up in the log. The next check
    // makes sure that the login did write to it, so an empty log cannot pass for a discreet one.
    QVERIFY(f.logFree({account.password, a.mToken, a.mShaPassword}));
    QVERIFY(f.env->logContains(QStringLiteral("[Login] doLogin result = 1")));
}

// A correct password from an unknown device is refused, but the refusal carries what is needed to
// go on: a QR image for the phone and an authorisation record id. The same object then polls with
// that id until the phone has approved, and the poll ends in a normal login.
void TestLogin::untrustedDeviceApprovedOnPhone()
{
    auto account = f.addAccount();
    account.requireTrustedDevice = true;
    f.service->updateAccount(account);

    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    QVERIFY(!ai.login());
    const LoginResult refused = ai.getLoginResult();
    QCOMPARE(refused.getNumCode(), qint64(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID));
    QVERIFY(QFileInfo::exists(refused.getQRcodePath()));
    const QString record = refused.getAuthRecordID();
    QVERIFY(!record.isEmpty());

    // The phone approves while the poll waits for its second attempt.
    TestClock clock(1000);
    // The callback runs at the poll's pauses, numbered from 1. Approving at pause 1 means that the
    // first attempt still finds the device unapproved and the second one succeeds. The lambda
    // refers to locals of this test, so the poll must be over before they go; finished() below
    // sees to that.
    clock.m_onPause = [&](int n) {
        if (n == 1) {
            f.service->approveDevice(record);
        }
    };
    // Declared after `clock`, so it is destroyed first and the override is undone before the clock
    // it points to disappears. The other tests keep the same order.
    ClockOverride scoped(&clock);
    ai.setAsync();
    QVERIFY(ai.onGetAuthorizeResult(record));
    QVERIFY(finished(ai));
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    const AccountData a = ai.getLoginAccount();
    QVERIFY(f.service->isTokenValid(a.mToken));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));

    // Trusted now: the next login goes straight through.
    AccountInterface again(LoginFixture::passwordParam(account.account, account.password));
    QVERIFY(again.login());
    QVERIFY(f.logFree({account.password, a.mToken}));
}

// Enum values travel through the table as int, which the meta-type system already knows, and are
// cast back in the test.
void TestLogin::loginProtection_data()
{
    QTest::addColumn<int>("protection");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<int>("protectType");
    QTest::newRow("user protection")
        << int(AuthService::Protection::User) << qint64(CLOUD_LOGIN_CODE_PROTECT_USER)
        << int(PWD_LOGIN_PROTECT);
    QTest::newRow("region protection")
        << int(AuthService::Protection::Region) << qint64(CLOUD_LOGIN_CODE_REGION_PROTECT)
        << int(REGION_LOGIN_PROTECT);
}

// Three steps, each with its own AccountInterface, share one LoginParam that is filled further as
// they go: the password login is refused and yields a protection record id, the SMS request yields
// a random value, and the check sends both back with the code. The objects themselves hand nothing
// to one another, so a value not copied into `p` is lost.
void TestLogin::loginProtection()
{
    QFETCH(int, protection);
    QFETCH(qint64, code);
    QFETCH(int, protectType);

    auto account = f.addAccount();
    account.protection = AuthService::Protection(protection);
    f.service->updateAccount(account);

    LoginParam p = LoginFixture::passwordParam(account.account, account.password);
    AccountInterface first(p);
    QVERIFY(!first.login());
    QCOMPARE(first.getLoginResult().getNumCode(), code);
    const QString protectRecord = first.getLoginResult().getProtectRecordID();
    QVERIFY(!protectRecord.isEmpty());

    // Tells the SMS request which protection it answers. It has to match the refusal, so it comes
    // from the same data row as the expected code.
    p.protectType = LOGIN_PROTECT_TYPE(protectType);
    AccountInterface sms(p);
    QVERIFY(sms.onGetSmsVerifyCode());
    const QString random = sms.getLoginResult().getRandom();
    const QString smsCode = f.service->lastSmsCode(account.account);
    QVERIFY(!random.isEmpty());
    QVERIFY(!smsCode.isEmpty());
    // Sending a code is not a login: the account may be unknown to the registry or registered as
    // logged out, but nothing else.
    QVERIFY(!LoginFixture::registered(account.account)
        || LoginFixture::registeredState(account.account) == int(LOGIN_STATE_LOGIN_NO));

    // The three values come from three places: the code from the user's phone, here read from the
    // service, the random value from the SMS request, and the record id from the original refusal.
    p.smsVerifyCode = smsCode;
    p.smsCheckRandom = random;
    p.protectRecordID = protectRecord;
    AccountInterface check(p);
    QVERIFY2(check.onCheckSmsVerifyCode(), qPrintable(check.getLoginResult().getCode()));
    QCOMPARE(check.getCurrentProcess(), AccountInterface::LOGIN_PROCESS_CHECK_SMS_VERIFY_CODE);
    const AccountData a = check.getLoginAccount();
    QVERIFY(f.service->isTokenValid(a.mToken));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    QVERIFY(f.env->logContains(QStringLiteral("[Login] doCheckSmsVerifyCode result = 1")));
    QVERIFY(f.env->logContains(QStringLiteral("smsVerifyCode = *")));
    QVERIFY(f.logFree({account.password, a.mToken}));
    // A one-time code is short; only the log lines written by this interface are scanned.
    for (const QString& line : f.env->logLines()) {
        // The code is searched for together with the name in front of it. A few digits alone could
        // also turn up in a timestamp or an id and fail the test for no reason.
        if (line.contains(QStringLiteral("smsVerifyCode = "))) {
            QVERIFY2(
                !line.contains(QStringLiteral("smsVerifyCode = ") + smsCode), qPrintable(line));
        }
    }
}

// -1 means that no captcha is requested separately: the user answers the slide puzzle that came
// with the refusal. The other two rows ask for a captcha of the given type first.
void TestLogin::captchaDemandedAndAnswered_data()
{
    QTest::addColumn<int>("fetchType");
    QTest::newRow("slide puzzle from the login refusal") << -1;
    QTest::newRow("graphic code fetched on request") << int(VERIFYCODE_TYPE_IMAGE);
    QTest::newRow("slide puzzle fetched on request") << int(VERIFYCODE_TYPE_SLIDE);
}

void TestLogin::captchaDemandedAndAnswered()
{
    QFETCH(int, fetchType);

    const auto account = f.addAccount();
    f.service->requireCaptcha(account.account);
    LoginParam p = LoginFixture::passwordParam(account.account, account.password);
    AccountInterface ai(p);
    QVERIFY(!ai.login());
    LoginResult r = ai.getLoginResult();
    QCOMPARE(r.getNumCode(), qint64(CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER));
    QVERIFY(!r.getSlidePuzzle().puzzleImg.isEmpty());

    // In the -1 row this block is skipped and p.verifyType keeps its default. Otherwise the type
    // set here stays in `p` for the wrong attempt below, where it decides which error code comes
    // back.
    if (fetchType >= 0) {
        p.verifyType = VERIFYCODE_TYPE(fetchType);
        AccountInterface fetch(p);
        QVERIFY(fetch.onGetImgVerifyCode());
        const LoginResult got = fetch.getLoginResult();
        if (fetchType == VERIFYCODE_TYPE_IMAGE) {
            QVERIFY(!got.getImageCode().isEmpty());
        } else {
            QVERIFY(!got.getSlidePuzzle().backGroundImg.isEmpty());
        }
        QVERIFY(!LoginFixture::registered(account.account)
            || LoginFixture::registeredState(account.account) == int(LOGIN_STATE_LOGIN_NO));
    }
    // Read after the optional fetch, so it is the answer to the captcha that is current at this
    // point.
    const QString answer = f.service->captchaAnswer(account.account);
    QVERIFY(!answer.isEmpty());

    // Two characters longer than the right answer, so it cannot match by accident: an answer of
    // 120 is sent as 91209, which is also far away as a slider position.
    p.verifyCode = QStringLiteral("9") + answer + QStringLiteral("9"); // wrong
    AccountInterface wrong(p);
    QVERIFY(!wrong.login());

    // A wrong answer uses the captcha up: the host fetches a new one and the user answers it.
    QCOMPARE(wrong.getLoginResult().getNumCode(),
        qint64(fetchType == VERIFYCODE_TYPE_IMAGE ? CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR
                                                  : CLOUD_LOGIN_CODE_VERIFY_SLIDER_CHECK_ERR));
    // The refusal's own captcha was a slide puzzle, so the -1 row asks for a slide puzzle again.
    // Only the graphic code row asks for a graphic code.
    p.verifyType
        = fetchType == VERIFYCODE_TYPE_IMAGE ? VERIFYCODE_TYPE_IMAGE : VERIFYCODE_TYPE_SLIDE;
    AccountInterface refetch(p);
    QVERIFY(refetch.onGetImgVerifyCode());
    // The answer has to be read again here, because the one read earlier belongs to the captcha
    // that the wrong attempt used up.
    p.verifyCode = f.service->captchaAnswer(account.account);
    AccountInterface right(p);
    const bool ok = right.login();
    QVERIFY2(ok, qPrintable(right.getLoginResult().getCode()));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    // p.verifyCode now holds the answer that was accepted, and that is the value that must not
    // follow the name in any log line.
    for (const QString& line : f.env->logLines()) {
        if (line.contains(QStringLiteral("verifyCode = "))) {
            QVERIFY2(
                !line.contains(QStringLiteral("verifyCode = ") + p.verifyCode), qPrintable(line));
        }
    }
}

// A login without a password. One object asks for the code and another logs in with it, so the
// code and the random value travel only through `p`. The request runs asynchronously and the login
// blocks, which covers both ways in one pass.
void TestLogin::smsCodeLogin()
{
    const auto account = f.addAccount();
    LoginParam p;
    p.account = account.account;
    p.loginMode = MailAccount::VerificationCodeLoginMode;
    AccountInterface ask(p);
    ask.setAsync();
    QVERIFY(ask.onGetSmsVerifyCode());
    QVERIFY(finished(ask));
    QCOMPARE(ask.getLoginResult().getNumCode(), qint64(0));
    const QString code = f.service->lastSmsCode(account.account);
    QVERIFY(!code.isEmpty());

    p.smsVerifyCode = code;
    // The random value belongs to this particular SMS request. It is taken from the result of
    // `ask` and is therefore valid only after finished() above.
    p.smsCheckRandom = ask.getLoginResult().getRandom();
    AccountInterface ai(p);
    QVERIFY2(ai.login(), qPrintable(ai.getLoginResult().getCode()));
    const AccountData a = ai.getLoginAccount();
    QVERIFY(f.service->isTokenValid(a.mToken));
    AccountData reg;
    QVERIFY(LoginFixture::registered(account.account, &reg));
    QCOMPARE(int(reg.mLoginState), int(LOGIN_STATE_LOGIN_YES));
    QCOMPARE(reg.mLoginMode, MailAccount::VerificationCodeLoginMode);
    // The logged mode 1 is the VerificationCodeLoginMode set above. Finding the whole text in one
    // piece shows that the code is masked on the very line that reports this login.
    QVERIFY(f.env->logContains(QStringLiteral("loginMode = 1, smsVerifyCode = *")));
}

// SIM login has two stages. loginSim() ends with CLOUD_LOGIN_CODE_NEED_SIM, which is the expected
// intermediate result and not a failure, and gives a task id; onGetSimAuthorizeResult() then polls
// with that id until the user confirms on the phone.
void TestLogin::simLogin()
{
    const auto account = f.addAccount();
    LoginParam p = LoginFixture::passwordParam(account.account, account.password);
    p.loginMode = MailAccount::SIMLoginMode;
    AccountInterface ai(p);
    ai.setAsync();
    QVERIFY(ai.loginSim());
    QVERIFY(finished(ai));
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(CLOUD_LOGIN_CODE_NEED_SIM));
    const QString task = ai.getLoginResult().getTaskId();
    QVERIFY(!task.isEmpty());
    // Nothing may be registered while the confirmation is still open, or other modules would take
    // the account for one that is known.
    QVERIFY(!LoginFixture::registered(account.account));

    TestClock clock(1000);
    clock.m_onPause = [&](int n) {
        if (n == 2) {
            f.service->confirmSim(task);
        }
    };
    ClockOverride scoped(&clock);
    // Cleared right before the poll, so that the count below covers the poll alone.
    f.service->clearRequests();
    QVERIFY(ai.onGetSimAuthorizeResult(task));
    QVERIFY(finished(ai));
    QCOMPARE(ai.getCurrentProcess(), AccountInterface::LOGIN_PROCESS_CHECK_SIM);
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    // Attempt 1, pause 1, attempt 2, pause 2 with the confirmation, attempt 3 with the login:
    // three requests. A different number means that the poll skips an attempt or goes on after its
    // answer.
    QCOMPARE(f.service->requestCount(Endpoint::SimResult), 3);
    QVERIFY(f.service->isTokenValid(ai.getLoginAccount().mToken));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    QVERIFY(f.env->logContains(QStringLiteral("[Login] doGetSimAuthorizeResult result = 1")));
}

void TestLogin::qrCodeLogin()
{
    const auto account = f.addAccount();
    // No account is named. Who logs in is decided by the phone that scans the code, so the account
    // name checked at the end can only have come from the service's reply.
    LoginParam p;
    p.loginMode = MailAccount::QRcodeMode;
    AccountInterface ai(p);
    QVERIFY(ai.onGetQRcode());
    const LoginResult shown = ai.getLoginResult();
    QCOMPARE(shown.getNumCode(), qint64(0));
    QVERIFY(QFileInfo::exists(shown.getQRcodePath()));
    const QString session = shown.getSessionID();

    TestClock clock(1000);
    // The session passes through its states at fixed pauses: scanned at pause 1, confirmed at
    // pause 3. In between the poll finds it scanned but not confirmed more than once.
    clock.m_onPause = [&](int n) {
        if (n == 1) {
            f.service->scanQrSession(session, account.account);
        } else if (n == 3) {
            f.service->confirmQr(session);
        }
    };
    ClockOverride scoped(&clock);
    QList<qint64> progress;
    ai.setAsync();
    QVERIFY(ai.onGetQRcodeAuthResult(session, [&](qint64 code) { progress << code; }));
    QVERIFY(finished(ai));
    // One entry, although the unconfirmed state lasts over pauses 1 to 3: the callback is told of
    // the change and not of each attempt. The list is filled from the poll, so it may be read only
    // after finished().
    QCOMPARE(progress, QList<qint64> {CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH});
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    const AccountData a = ai.getLoginAccount();
    QCOMPARE(a.mAccount, account.account);
    QVERIFY(f.service->isTokenValid(a.mToken));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    QVERIFY(f.logFree({a.mToken}));
}

void TestLogin::singleSignOnLogin()
{
    const auto account = f.addAccount();
    LoginParam p;
    p.account = account.account;
    p.loginMode = MailAccount::SsoPortToken;
    p.ssoPortToken = f.service->issueSsoToken(account.account);
    AccountInterface ai(p);
    QVERIFY(ai.onSsoPortTokenLogin());
    QCOMPARE(ai.getCurrentProcess(), AccountInterface::LOGIN_PROCESS_SSOPORT_LOGIN);
    QVERIFY(f.service->isTokenValid(ai.getLoginAccount().mToken));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    QVERIFY(f.env->logContains(QStringLiteral("[Login] doLoginSsoport result = 1")));
    QVERIFY(f.logFree({p.ssoPortToken}));

    // Single use: the same port token again fails and the registry says so.
    AccountInterface again(p);
    QVERIFY(!again.onSsoPortTokenLogin());
    QCOMPARE(again.getLoginResult().getNumCode(),
        qint64(CLOUD_LOGIN_CODE_RELOGIN_NO_ID_EXIST_OR_INVALID));
    // The first login had set the entry to logged in. A failed login overwrites that state, unlike
    // a refused refresh, which leaves the entry alone (see refusedRefreshWithoutPassword).
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_NO));
}

// Each row is a fault of the service and the code the user's side has to see. A redirect is not
// followed and ends as a reply that cannot be parsed, while a server error counts as a network
// failure, just like a dropped connection.
void TestLogin::failurePaths_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<qint64>("code");
    QTest::newRow("connection dropped")
        << int(AuthService::Fault::DropConnection) << qint64(LOGIN_ERR_NETWORK_FAIL);
    QTest::newRow("empty reply") << int(AuthService::Fault::EmptyBody)
                                 << qint64(LOGIN_ERR_RESBODY_EMATY);
    QTest::newRow("redirected") << int(AuthService::Fault::Moved) << qint64(LOGIN_ERR_PARSER_BODY);
    QTest::newRow("server error") << int(AuthService::Fault::ServerError)
                                  << qint64(LOGIN_ERR_NETWORK_FAIL);
}

// Runs the same fault through a blocking and an asynchronous login. The second round starts with
// the account logged in by the first round's recovery, so it also shows that a failure takes a
// logged-in entry back to logged out.
void TestLogin::failurePaths()
{
    QFETCH(int, fault);
    QFETCH(qint64, code);

    const auto account = f.addAccount();
    f.service->setFault(Endpoint::Login, AuthService::Fault(fault));
    for (bool async : {false, true}) {
        AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
        if (async) {
            ai.setAsync();
        }
        // A blocking login returns its outcome, here false. An asynchronous one returns true
        // because it was started, and reports the failure only through its result.
        QCOMPARE(ai.login(), async);
        QVERIFY(finished(ai));
        QCOMPARE(ai.getLoginResult().getNumCode(), code);
        QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_NO));
        // The object stays usable: once the service is back the same object logs in.
        f.service->clearFaults();
        QCOMPARE(ai.login(), true);
        QVERIFY(finished(ai));
        QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
        QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
        // clearFaults() above removed the fault for the recovery, so it is put back for the
        // asynchronous round.
        f.service->setFault(Endpoint::Login, AuthService::Fault(fault));
    }
}

// Automatic re-login of a registered account: nothing, a refresh, or a full login. The
// registry runs on a clock of the test's, so "more than half the lifetime" is exact.
void TestLogin::tokenUpkeep_data()
{
    QTest::addColumn<qint64>("ageMs"); // of the registered token, lifetime 7200 s
    QTest::addColumn<QString>("refresh"); // what the refresh meets
    QTest::addColumn<int>("refreshes");
    QTest::addColumn<int>("logins");
    QTest::addColumn<QString>("tokenAfter"); // "old", "new"

    // Half of 7200 s is 3600 s, or 3600000 ms. A token of exactly that age is not yet past half
    // its lifetime, so no request goes out; the next rows are 1 ms older and do trigger the
    // refresh.
    QTest::newRow("half its lifetime, nothing sent") << qint64(3600000) << "" << 0 << 0 << "old";
    QTest::newRow("past half its lifetime, refreshed")
        << qint64(3600001) << "ok" << 1 << 0 << "new";
    // An unreachable service says nothing against the token, so the old one stays in use and no
    // login follows. In the next row the service rejects the token itself, and the password login
    // takes over.
    QTest::newRow("refresh unreachable, old token kept")
        << qint64(3600001) << "unreachable" << 1 << 0 << "old";
    QTest::newRow("refresh refused, password login instead")
        << qint64(3600001) << "refused" << 1 << 1 << "new";
}

namespace {
// The registry's time while a test has replaced its clock. It is atomic because the registry may
// read it from another thread, as it does in usableAccountWaitsForNoRefresh. It lives outside the
// tests because the clock is handed over as a plain function without captures.
std::atomic<qint64> s_registryNow {0};
qint64 registryNow()
{
    return s_registryNow.load();
}
} // namespace

void TestLogin::tokenUpkeep()
{
    QFETCH(qint64, ageMs);
    QFETCH(QString, refresh);
    QFETCH(int, refreshes);
    QFETCH(int, logins);
    QFETCH(QString, tokenAfter);

    const auto account = f.addAccount();
    AccountData a = loggedIn(account);
    QVERIFY(!a.mToken.isEmpty());
    AccountManager* registry = Singleton<AccountManager>::instance();
    // One second in the past, so that a token issued during the test is strictly newer even if
    // that happens at once; the comparison of mTokenTime at the end depends on it.
    const qint64 tokenMs = QDateTime::currentMSecsSinceEpoch() - 1000;
    s_registryNow = tokenMs;
    // Swaps the clock in on construction and puts the previous one back on every way out,
    // including the early return of a failed check. Otherwise later tests would run on a registry
    // whose time stands still.
    struct Restore
    {
        AccountManager::Clock previous = AccountManager::setClock(&registryNow);
        ~Restore() { AccountManager::setClock(previous); }
    } restore;
    // The first check after start always asks for a refresh; spend it on a probe.
    AccountData probe = a;
    // This comes before the entry is written below, because alreadyLogged() may change the
    // registry's entry (hostMarkIsTakenOver shows it marking one). addLoginAcccount() then sets
    // the exact time and state that the row calls for.
    registry->alreadyLogged(probe);
    a.mTokenTime = QDateTime::fromMSecsSinceEpoch(tokenMs);
    a.mLoginState = LOGIN_STATE_LOGIN_YES;
    registry->addLoginAcccount(a);
    // Moves the registry's clock to the token's time plus the row's age. The real time the test
    // takes plays no part, so the 1 ms between the first two rows counts exactly.
    s_registryNow = tokenMs + ageMs;

    const QString oldToken = a.mToken;
    if (refresh == "unreachable") {
        // The fault leaves the token itself valid on the service; only the refresh request fails.
        // Revoking it below does the opposite: the request gets through and is answered with a
        // refusal.
        f.service->setFault(Endpoint::TokenRefresh, AuthService::Fault::ServerError);
    } else if (refresh == "refused") {
        f.service->revokeToken(oldToken);
    }
    f.service->clearRequests();

    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    // With automatic login on, login() first asks the registry and sends only what is needed. That
    // is how a row can succeed with neither a refresh nor a login request.
    ai.setAutoLogin();
    QVERIFY(ai.login());
    QCOMPARE(f.service->requestCount(Endpoint::TokenRefresh), refreshes);
    QCOMPARE(f.service->requestCount(Endpoint::Login), logins);
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(0));
    const AccountData after = ai.getLoginAccount();
    QCOMPARE(int(after.mLoginState), int(LOGIN_STATE_LOGIN_YES));
    AccountData reg;
    QVERIFY(LoginFixture::registered(account.account, &reg));
    QCOMPARE(int(reg.mLoginState), int(LOGIN_STATE_LOGIN_YES));
    QCOMPARE(reg.mToken, after.mToken);
    // Keeping the old token means keeping its times too. A fresh time on an old token would put
    // off the next refresh although the service never renewed it.
    if (tokenAfter == "old") {
        QCOMPARE(after.mToken, oldToken);
        QCOMPARE(after.mTokenTime, a.mTokenTime);
        QCOMPARE(after.lastLoginTime, a.lastLoginTime);
        QCOMPARE(after.mTokenValidTime, a.mTokenValidTime);
    } else {
        QVERIFY(after.mToken != oldToken);
        QVERIFY(f.service->isTokenValid(after.mToken));
        QVERIFY(after.mTokenTime > a.mTokenTime);
    }
    // The unreachable case is logged as a success as well: the upkeep succeeded in the sense that
    // a token still in force is there to use. Only a refusal gives 0.
    if (refresh == "ok" || refresh == "unreachable") {
        QVERIFY(f.env->logContains(QStringLiteral("[Login] updateLocalToken result = 1")));
    } else if (refresh == "refused") {
        QVERIFY(f.env->logContains(QStringLiteral("[Login] updateLocalToken result = 0")));
    }
    QVERIFY(f.logFree({oldToken, after.mToken, account.password}));
}

// Only an account with a kept password is logged in again without the user.
void TestLogin::refusedRefreshWithoutPassword()
{
    const auto account = f.addAccount();
    AccountData a;
    a.mAccount = account.account;
    a.mShowName = account.account;
    a.mLoginMode = MailAccount::SIMLoginMode;
    a.mToken = f.service->issueToken(account.account);
    a.mTokenValidTime = 7200;
    // With a lifetime of 7200 s a refresh is due after 3600 s, so a token 3700 s old is 100 s past
    // that. This test runs on the real clock, hence the wide margin.
    a.mTokenTime = QDateTime::currentDateTime().addSecs(-3700);
    a.mLoginState = LOGIN_STATE_LOGIN_YES;
    AccountManager* registry = Singleton<AccountManager>::instance();
    registry->addLoginAcccount(a);
    f.service->revokeToken(a.mToken);
    f.service->clearRequests();

    LoginParam p;
    p.account = account.account;
    p.loginMode = MailAccount::SIMLoginMode;
    AccountInterface ai(p);
    ai.setAutoLogin();
    QVERIFY(!ai.login());
    QCOMPARE(f.service->requestCount(Endpoint::TokenRefresh), 1);
    QCOMPARE(f.service->requestCount(Endpoint::Login), 0);
    QCOMPARE(ai.getLoginResult().getNumCode(), qint64(LOGIN_ERR_REFRESH_TOKEN));
    QCOMPARE(ai.getLoginResult().getErrorString(), QStringLiteral("Refresh token fails"));
    // The object's own copy is logged out and has lost its token, while the registry's entry,
    // checked below, still holds it. The two are separate copies and must not be expected to agree
    // after a refusal.
    QCOMPARE(int(ai.getLoginAccount().mLoginState), int(LOGIN_STATE_LOGIN_NO));
    QVERIFY(ai.getLoginAccount().mToken.isEmpty());
    // The refused refresh does not replace the registry's entry.
    AccountData reg;
    QVERIFY(LoginFixture::registered(account.account, &reg));
    QCOMPARE(reg.mToken, a.mToken);
}

void TestLogin::reloginWithStoredPassword()
{
    const auto account = f.addAccount();
    const AccountData first = loggedIn(account);
    const MailAccount stored
        = storeAccount(first, account.password, MailAccount::PasswordLoginMode);
    QVERIFY(stored.iID > 0);
    // Nothing usable in the registry: a full login with the stored password follows.
    Singleton<AccountManager>::instance()->deleteLoginAccount(account.account, true);
    // loggedIn() has already sent a login request. Clearing the record makes the count below mean
    // the re-login alone.
    f.service->clearRequests();

    DialogSpy dialog;
    LoginResult result;
    AccountData out;
    QVERIFY(
        AccountInterface::loginAccount(account.account, result, out, QStringLiteral("tab"), false));
    QCOMPARE(result.getNumCode(), qint64(0));
    // The outcome carries the id of the stored row, as text, so that the caller can tell which
    // stored account the token belongs to.
    QCOMPARE(out.m_strUserId, QString::number(stored.iID));
    QVERIFY(f.service->isTokenValid(out.mToken));
    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    QVERIFY(dialog.calls.isEmpty());
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));

    // And now the registry answers by itself.
    f.service->clearRequests();
    LoginResult again;
    AccountData out2;
    QVERIFY(
        AccountInterface::loginAccount(account.account, again, out2, QStringLiteral("tab"), false));
    // Only login requests are counted, and the token is checked for being valid and not for being
    // the same, because a registry check may still refresh a token on its way.
    QCOMPARE(f.service->requestCount(Endpoint::Login), 0);
    QVERIFY(f.service->isTokenValid(out2.mToken));
    QVERIFY(f.logFree({account.password, out.mToken, out2.mToken}));
}

// `logins` says how far the silent attempt gets before the dialog is needed. Without a stored
// password nothing is sent and the refresh error is reported; with an outdated one the service is
// asked once and its password error is reported.
void TestLogin::dialogAskedOnce_data()
{
    QTest::addColumn<bool>("storedPassword");
    QTest::addColumn<bool>("refreshToken");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<int>("logins");
    QTest::newRow("refresh asked, no stored password")
        << false << true << qint64(LOGIN_ERR_REFRESH_TOKEN) << 0;
    QTest::newRow("stored password no longer valid")
        << true << false << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR) << 1;
    QTest::newRow("refresh asked, stored password no longer valid")
        << true << true << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR) << 1;
}

void TestLogin::dialogAskedOnce()
{
    QFETCH(bool, storedPassword);
    QFETCH(bool, refreshToken);
    QFETCH(qint64, code);
    QFETCH(int, logins);

    auto account = f.addAccount();
    const AccountData first = loggedIn(account);
    storeAccount(
        first, storedPassword ? account.password : QString(), MailAccount::PasswordLoginMode);
    // The store keeps the old password while the service now expects the new one. Removing the
    // registry entry, and with it a token that would still work, forces the attempt with the
    // outdated password.
    if (storedPassword) {
        account.password = QStringLiteral("Changed#9");
        f.service->updateAccount(account);
        Singleton<AccountManager>::instance()->deleteLoginAccount(account.account, true);
    }
    TestClock clock(1000); // the failed re-login pauses a second before the dialog
    ClockOverride scoped(&clock);
    f.service->clearRequests();

    DialogSpy dialog;
    LoginResult result;
    AccountData out;
    QVERIFY(!AccountInterface::loginAccount(
        account.account, result, out, QStringLiteral("[tab]"), refreshToken));
    QCOMPARE(result.getNumCode(), code);
    QCOMPARE(f.service->requestCount(Endpoint::Login), logins);
    QCOMPARE(dialog.calls.size(), 1);
    const DialogCall call = dialog.calls.first();
    // The dialog is not given the stored row's id or the error number in these two arguments; they
    // are the same in all rows. What it can work with is the name, the code as text and the login
    // mode.
    QCOMPARE(call.accountId, -99999);
    QCOMPARE(call.err, -999999);
    QCOMPARE(call.name, account.account);
    QCOMPARE(call.code, QString::number(code));
    QCOMPARE(call.mode, int(MailAccount::PasswordLoginMode));
    // The mark stays set after the hook has returned. It stands for the dialog being open and
    // lasts until endCallLoginDlg(), which DialogSpy calls when it goes.
    QVERIFY(Singleton<AccountManager>::instance()->isCallLoginDlg());
    if (storedPassword) {
        // The failed re-login took the account out of the registry.
        QVERIFY(!LoginFixture::registered(account.account));
    }

    // While the dialog is open every further call returns at once.
    f.service->clearRequests();
    LoginResult second;
    AccountData out2;
    QVERIFY(!AccountInterface::loginAccount(account.account, second, out2, QString(), false));
    // The further call reports a login under way, asks for no second dialog and sends nothing to
    // the service.
    QCOMPARE(int(out2.mLoginState), int(LOGIN_STATE_IS_LOGINING));
    QCOMPARE(second.getCode(), QStringLiteral("-1"));
    QCOMPARE(dialog.calls.size(), 1);
    QCOMPARE(f.service->requests().size(), 0);
    // The log shows account names masked. Building the expected text with the same function keeps
    // the check independent of how the mask looks.
    const QString masked = AccountCommon::AccountDesensitization(account.account);
    const auto line = [&](const char* what) {
        return QStringLiteral("loginAccount, %1, account = %2").arg(QLatin1String(what), masked);
    };
    // Comparing with the flag tests both directions: the line has to be there when the refresh was
    // asked for and has to be missing when it was not.
    QCOMPARE(f.interfaceLine("WARN", line("H5 refreshToken")), refreshToken);
    QCOMPARE(f.interfaceLine("WARN", line("H5 call login")), refreshToken && !storedPassword);
    QVERIFY(f.interfaceLine("WARN", line("before login the account is logining")));
    // The "[tab]" passed to loginAccount() appears right behind the function's name in this
    // message. The line is expected only where a login was really sent and failed.
    QCOMPARE(
        f.interfaceLine("CRIT",
            QStringLiteral("loginAccount[tab], AccountInterface::login return failure., name = %1")
                .arg(masked)),
        logins > 0);
}

// Another module asks for the dialog while the silent re-login is under way: the failed
// re-login leaves the dialog to that request instead of asking a second time.
void TestLogin::dialogRequestedDuringRelogin()
{
    const auto account = f.addAccount();
    storeAccount(loggedIn(account), account.password, MailAccount::PasswordLoginMode);
    AccountManager* registry = Singleton<AccountManager>::instance();
    registry->deleteLoginAccount(account.account, true);
    f.service->setFault(Endpoint::Login, AuthService::Fault::Hang, 1);
    f.service->clearRequests();

    DialogSpy dialog;
    LoginResult result;
    AccountData out;
    // Starts as true, so that the later check for false proves that the call returned and wrote
    // its answer.
    bool returned = true;
    // Covers the early return of a failed check: destroying a std::thread that is still joinable
    // ends the whole program. It is declared after the variables the thread writes to, so it is
    // destroyed, and the thread joined, before they are.
    struct Caller
    {
        AuthService& service;
        std::thread thread;
        ~Caller()
        {
            // Never leave the caller hanging in the service, whatever failed above.
            service.clearFaults();
            service.releaseHangs();
            if (thread.joinable()) {
                thread.join();
            }
        }
    } caller {*f.service, std::thread([&] {
                  returned = AccountInterface::loginAccount(
                      account.account, result, out, QStringLiteral("[tab]"), false);
              })};
    // A bounded wait for the login request to arrive, not a measurement.
    QTRY_COMPARE_WITH_TIMEOUT(f.service->requestCount(Endpoint::Login), 1, 30000);
    // Both this and the dialog mark must be in place before the release. The new fault keeps the
    // login from succeeding once it is let go, and the mark has to be there when the failed login
    // looks for it.
    f.service->setFault(Endpoint::Login, AuthService::Fault::DropConnection);
    registry->beginCallLoginDlg();
    f.service->releaseHangs();
    // Joining comes before any check, since the thread writes `returned`, `result` and `out`
    // without a lock.
    caller.thread.join();

    QVERIFY(!returned);
    QCOMPARE(result.getNumCode(), qint64(LOGIN_ERR_NETWORK_FAIL));
    QCOMPARE(int(out.mLoginState), int(LOGIN_STATE_IS_LOGINING));
    QVERIFY(dialog.calls.isEmpty());
    // The failed login is registered as such and stays: no forced removal on this path.
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_NO));
    const QString masked = AccountCommon::AccountDesensitization(account.account);
    QVERIFY(f.interfaceLine("WARN",
        QStringLiteral("loginAccount, after login the account is logining, account = %1")
            .arg(masked)));
    QVERIFY(!f.env->logContains(QStringLiteral("AccountInterface::login return failure.")));
}

void TestLogin::unknownAccountChangesNothing()
{
    DialogSpy dialog;
    LoginResult result;
    // The result and the token are given recognisable values beforehand. For an account that the
    // host does not know, loginAccount() has to return without touching either of them.
    result.setCode(123, false);
    AccountData out;
    out.mToken = QStringLiteral("keep");
    QVERIFY(!AccountInterface::loginAccount(
        LoginFixture::freshAccount(), result, out, QString(), true));
    QCOMPARE(result.getCode(), QStringLiteral("123"));
    QCOMPARE(out.mToken, QStringLiteral("keep"));
    QCOMPARE(int(out.mLoginState), int(LOGIN_STATE_LOGIN_NO));
    QVERIFY(dialog.calls.isEmpty());
    // No request of any kind, although a refresh was asked for: the search for the account comes
    // before anything is sent.
    QCOMPARE(f.service->requests().size(), 0);
    QVERIFY(f.interfaceLine("WARN", QStringLiteral("loginAccount, MailAccount not fount")));
}

// An automatic re-login that cannot run without the user (no stored password) ends with the
// registry saying "not logged in": a later account login asks for the dialog instead of
// reporting a login under way.
void TestLogin::reloginThatCannotRun_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("refreshRefused"); // else: nothing registered
    // Three modes times two situations, six rows. What these modes have in common is that logging
    // in needs the user: a SIM confirmation, an SMS code or a scan.
    for (int mode : {int(MailAccount::SIMLoginMode), int(MailAccount::VerificationCodeLoginMode),
             int(MailAccount::QRcodeMode)}) {
        for (bool refused : {false, true}) {
            QTest::addRow("mode %d, %s", mode, refused ? "refresh refused" : "nothing registered")
                << mode << refused;
        }
    }
}

void TestLogin::reloginThatCannotRun()
{
    QFETCH(int, mode);
    QFETCH(bool, refreshRefused);

    const auto account = f.addAccount();
    const AccountData first = loggedIn(account);
    storeAccount(first, QString(), mode);
    AccountManager* registry = Singleton<AccountManager>::instance();
    // Removes the working entry that loggedIn() left. Without this the registry would simply
    // answer that the account is logged in.
    registry->deleteLoginAccount(account.account, true);
    // Puts back an entry whose refresh is due, at 3700 s with half the 7200 s lifetime being 3600
    // s, and bound to be refused, since the token is revoked. The password is cleared because with
    // one in the entry a full login could follow the refusal.
    if (refreshRefused) {
        AccountData stale = first;
        stale.mLoginMode = MailAccount::LoginMode(mode);
        stale.mPwd.clear();
        stale.mTokenTime = QDateTime::currentDateTime().addSecs(-3700);
        registry->addLoginAcccount(stale);
        f.service->revokeToken(stale.mToken);
    }
    TestClock clock(1000);
    ClockOverride scoped(&clock);
    f.service->clearRequests();

    LoginParam p;
    p.account = account.account;
    p.loginMode = MailAccount::LoginMode(mode);
    {
        AccountInterface ai(p);
        ai.setAutoLogin();
        QVERIFY(!ai.login());
    }
    // The state that matters for the second half. An entry left as "logging in" would make the
    // account login below report a login under way, and the user would never be asked.
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_NO));
    QCOMPARE(f.service->requestCount(Endpoint::Login), 0);

    DialogSpy dialog;
    LoginResult result;
    AccountData out;
    QVERIFY(!AccountInterface::loginAccount(account.account, result, out, QString(), false));
    QVERIFY(!result.compareCode(LOGIN_SUCCESS));
    // The caller may be handed no token or the outdated one, but not one that the service still
    // accepts.
    QVERIFY(out.mToken.isEmpty() || !f.service->isTokenValid(out.mToken));
    QCOMPARE(dialog.calls.size(), 1);
    QCOMPARE(f.service->requestCount(Endpoint::Login), 0);
}

// Two modules ask for the same stored account at once: the second waits for the first's login
// and takes its outcome, failure included, so the service sees one attempt and the user one
// dialog.
void TestLogin::concurrentReloginsShareOneLogin_data()
{
    QTest::addColumn<QString>("first"); // how the first caller's login goes
    QTest::newRow("stored password went stale") << "stale";
    QTest::newRow("stored password still right") << "right";
    QTest::newRow("first login outlasts the wait") << "hangs";
}

// The first caller's login is slowed down or held so that the second one meets it half-way.
// Outside the "hangs" row both must come back with the same answer from a single request.
void TestLogin::concurrentReloginsShareOneLogin()
{
    QFETCH(QString, first);
    const bool passwordStale = first == "stale";
    const bool hangs = first == "hangs";

    auto account = f.addAccount();
    storeAccount(loggedIn(account), account.password, MailAccount::PasswordLoginMode);
    AccountManager* registry = Singleton<AccountManager>::instance();
    registry->deleteLoginAccount(account.account, true);
    if (passwordStale) {
        account.password = QStringLiteral("Changed#2");
        f.service->updateAccount(account);
    }
    // The first login is slow to answer (or never does), so that the second caller finds it
    // under way.
    AuthService::FaultSpec late;
    late.fault = hangs ? AuthService::Fault::Hang : AuthService::Fault::Delay;
    late.delayMs = 2000;
    // Only the first login request is affected. Were the second caller to send one of its own, it
    // would go through at once and show up in the count.
    late.times = 1;
    f.service->setFault(Endpoint::Login, late);
    f.service->clearRequests();
    // The second caller's wait runs on it: a minute of waiting goes by at once.
    TestClock clock(1000);
    // A pointer, because the override is wanted in the "hangs" row only. In the other two the
    // second caller waits in real time for the 2 s delay to pass. It is declared after `clock`, so
    // the override is removed first.
    std::unique_ptr<ClockOverride> scoped;
    if (hangs) {
        scoped = std::make_unique<ClockOverride>(&clock);
    }

    DialogSpy dialog;
    LoginResult results[2];
    AccountData outs[2];
    bool returned[2] = {false, false};
    std::thread firstCaller([&] {
        returned[0] = AccountInterface::loginAccount(
            account.account, results[0], outs[0], QStringLiteral("[a]"), false);
    });
    // A bounded wait for the first login to reach the service, not a measurement.
    QTRY_COMPARE_WITH_TIMEOUT(f.service->requestCount(Endpoint::Login), 1, 30000);
    std::thread secondCaller([&] {
        returned[1] = AccountInterface::loginAccount(
            account.account, results[1], outs[1], QStringLiteral("[b]"), false);
    });
    // The second caller is joined first. In the "hangs" row it must come back while the first is
    // still held, and the first cannot end before releaseHangs() below.
    secondCaller.join();
    if (hangs) {
        // Given up waiting: no login, no dialog of its own; the first one is still under way.
        QVERIFY(!returned[1]);
        QCOMPARE(results[1].getNumCode(), qint64(LOGIN_ERR_LOGIN_IN_PROGRESS));
        QCOMPARE(int(outs[1].mLoginState), int(LOGIN_STATE_IS_LOGINING));
        QVERIFY(dialog.calls.isEmpty());
        f.service->releaseHangs();
    }
    firstCaller.join();

    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    if (!hangs) {
        const qint64 code = passwordStale ? qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR) : qint64(0);
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(returned[i], !passwordStale);
            QCOMPARE(results[i].getNumCode(), code);
            QCOMPARE(outs[i].mAccount, account.account);
        }
        // Two failed callers, but one dialog: the second takes over the failure without asking the
        // user again.
        QCOMPARE(dialog.calls.size(), passwordStale ? 1 : 0);
        if (!passwordStale) {
            QCOMPARE(outs[1].mToken, outs[0].mToken);
            QVERIFY(f.service->isTokenValid(outs[1].mToken));
        }
    }
    // One warning for the wait, not one per second of it.
    int waitLines = 0;
    for (const QString& line : f.env->logLines()) {
        if (line.contains(QLatin1String("waits for another login of the account"))) {
            ++waitLines;
        }
    }
    QCOMPARE(waitLines, 1);
}

// The host's own check marked the entry "logging in" (it may read and change entries): no
// login of this process runs for it, so the next synchronous login takes the mark over at
// once instead of waiting for itself.
void TestLogin::hostMarkIsTakenOver()
{
    const auto account = f.addAccount();
    storeAccount(loggedIn(account), account.password, MailAccount::PasswordLoginMode);
    AccountManager* registry = Singleton<AccountManager>::instance();
    registry->deleteLoginAccount(account.account, true);
    AccountData probe;
    probe.mAccount = account.account;
    probe.mShowName = account.account;
    probe.mPwd = account.password;
    probe.mLoginMode = MailAccount::PasswordLoginMode;
    // The answer and the entry differ on purpose: the caller is told that the account is not
    // logged in, and the entry is marked as logging in on the assumption that the caller will now
    // do it. That mark, with no login behind it, is the situation under test.
    QCOMPARE(registry->alreadyLogged(probe), LOGIN_STATE_LOGIN_NO);
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_IS_LOGINING));

    TestClock clock(1000); // a wait, were there one, would run on it
    ClockOverride scoped(&clock);
    f.service->clearRequests();
    DialogSpy dialog;
    LoginResult result;
    AccountData out;
    QVERIFY2(AccountInterface::loginAccount(account.account, result, out, QString(), false),
        qPrintable(result.getCode()));
    // No pause on the test's clock means that the call did not wait at all, not even for one
    // round.
    QCOMPARE(clock.pauses(), 0);
    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    QVERIFY(f.service->isTokenValid(out.mToken));
    QCOMPARE(LoginFixture::registeredState(account.account), int(LOGIN_STATE_LOGIN_YES));
    QVERIFY(dialog.calls.isEmpty());
    int warnLines = 0;
    for (const QString& line : f.env->logLines()) {
        if (line.contains(QLatin1String(" WARN ")) && line.contains(QLatin1String("logining"))) {
            ++warnLines;
        }
    }
    QVERIFY2(warnLines <= 1, qPrintable(QString::number(warnLines)));
}

// While one caller refreshes an account's token, the registry moves the token's due time on,
// so that checks racing the refresh find the token still in force; another caller's account
// login is such a check: it takes that token at once, sends nothing and waits for nothing.
void TestLogin::usableAccountWaitsForNoRefresh()
{
    const auto account = f.addAccount();
    AccountData a = loggedIn(account);
    QVERIFY(!a.mToken.isEmpty());
    storeAccount(a, account.password, MailAccount::PasswordLoginMode);
    AccountManager* registry = Singleton<AccountManager>::instance();
    const qint64 tokenMs = QDateTime::currentMSecsSinceEpoch() - 1000;
    s_registryNow = tokenMs;
    struct Restore
    {
        AccountManager::Clock previous = AccountManager::setClock(&registryNow);
        ~Restore() { AccountManager::setClock(previous); }
    } restore;
    AccountData probe = a; // the first check after start always asks for a refresh
    registry->alreadyLogged(probe);
    a.mTokenTime = QDateTime::fromMSecsSinceEpoch(tokenMs);
    a.mLoginState = LOGIN_STATE_LOGIN_YES;
    registry->addLoginAcccount(a);
    s_registryNow = tokenMs + 3600001; // just past half of 7200 s: due

    AuthService::FaultSpec slow;
    slow.fault = AuthService::Fault::Delay;
    slow.delayMs = 2000;
    slow.times = 1;
    f.service->setFault(Endpoint::TokenRefresh, slow);
    f.service->clearRequests();
    // Set by the refresher once its call has returned and read by this thread while the other may
    // still be running, hence atomic.
    std::atomic<bool> firstDone {false};
    LoginResult results[2];
    AccountData outs[2];
    bool returned[2] = {false, false};
    std::thread refresher([&] {
        returned[0] = AccountInterface::loginAccount(
            account.account, results[0], outs[0], QStringLiteral("[a]"), false);
        firstDone = true;
    });
    // A bounded wait for the refresh to reach the service, not a measurement.
    QTRY_COMPARE_WITH_TIMEOUT(f.service->requestCount(Endpoint::TokenRefresh), 1, 30000);
    returned[1] = AccountInterface::loginAccount(
        account.account, results[1], outs[1], QStringLiteral("[b]"), false);
    // Taken right after the second call returned. If it is still false, that call did not wait for
    // the refresh; reading it after the join would always give true.
    const bool refreshOverFirst = firstDone.load();
    // Joined before the checks, since a failed one returns from the test at once and the thread
    // still uses these locals.
    refresher.join();

    QVERIFY(returned[1]);
    QVERIFY(!refreshOverFirst);
    QCOMPARE(results[1].getNumCode(), qint64(0));
    // The token from before the refresh, which is still in force. The second caller does not get
    // the one being fetched.
    QCOMPARE(outs[1].mToken, a.mToken);
    QVERIFY(returned[0]);
    QCOMPARE(f.service->requestCount(Endpoint::TokenRefresh), 1);
    QCOMPARE(f.service->requestCount(Endpoint::Login), 0);
    for (const QString& line : f.env->logLines()) {
        QVERIFY2(!line.contains(QLatin1String("waits for another login of the account")),
            qPrintable(line));
    }
}

// The re-login asked for with refreshToken logs the stored row out first; once it succeeds
// the row is logged in again with the new token, so the account survives a restart.
void TestLogin::refreshedReloginKeepsStoredRow_data()
{
    QTest::addColumn<bool>("serviceNamesItOtherwise");
    QTest::newRow("the service's name is the stored one") << false;
    QTest::newRow("the service names the account otherwise") << true;
}

// Checks the three places that must agree after the re-login: the caller's outcome, the stored row
// and the host's list.
void TestLogin::refreshedReloginKeepsStoredRow()
{
    QFETCH(bool, serviceNamesItOtherwise);

    auto account = f.addAccount();
    const AccountData first = loggedIn(account);
    const MailAccount stored
        = storeAccount(first, account.password, MailAccount::PasswordLoginMode);
    QVERIFY(stored.iID > 0);
    if (serviceNamesItOtherwise) {
        // From now on the service's reply names the account "svc-" plus its stored name. It is set
        // after the first login, so the store and the registry know the account under its own name
        // and the re-login has to find the row in spite of the reply.
        account.extraReplyFields.insert(
            QStringLiteral("account"), QString(QStringLiteral("svc-") + account.account));
        f.service->updateAccount(account);
    }
    // Older than the registry's 20 s guard, so the refresh may drop the entry.
    AccountData aged = first;
    aged.mTokenTime = QDateTime::currentDateTime().addSecs(-60);
    Singleton<AccountManager>::instance()->addLoginAcccount(aged);

    DialogSpy dialog;
    LoginResult result;
    AccountData out;
    QVERIFY(AccountInterface::loginAccount(account.account, result, out, QString(), true));
    QVERIFY(f.service->isTokenValid(out.mToken));
    QVERIFY(dialog.calls.isEmpty());

    MailAccount row;
    row.cutoverStatus = stored.cutoverStatus;
    // The row is fetched by the id it had before. A row left logged out by the re-login would not
    // be found here.
    QVERIFY2(Singleton<AccountDB>::instance()->fetchAccount(stored.iID, row, false),
        "the stored row is no longer logged in");
    QCOMPARE(row.accountState, int(MailAccount::NORMAL));
    QCOMPARE(row.sToken, out.mToken);
    QCOMPARE(row.iTokenValidTime, out.mTokenValidTime);
    // The host's list is searched by the name the host knows, also in the row where the service
    // uses another one.
    QCOMPARE(MailAccount::find(account.account).sToken, out.mToken);
}

// An account login of another module in the middle of the user's QR poll: the poll goes on
// and the phone's confirmation logs the user in.
void TestLogin::backgroundLoginLeavesHostPoll()
{
    const auto background = f.addAccount();
    storeAccount(loggedIn(background), background.password, MailAccount::PasswordLoginMode);
    const auto user = f.addAccount();

    AccountInterface maker {LoginParam()};
    QVERIFY(maker.onGetQRcode());
    const QString session = maker.getLoginResult().getSessionID();
    // Scanned before the poll starts, so the poll finds a session waiting for confirmation and
    // calls the progress callback, which is where the other account's login is slipped in.
    QVERIFY(f.service->scanQrSession(session, user.account));
    TestClock clock(1000);
    clock.m_onPause = [&](int n) {
        if (n == 2) {
            f.service->confirmQr(session);
        }
    };
    ClockOverride scoped(&clock);

    LoginParam p;
    p.loginMode = MailAccount::QRcodeMode;
    AccountInterface ai(p);
    bool backgroundOk = false;
    // This poll blocks, so the callback runs the other account login in the middle of it. Whatever
    // state the two share would be disturbed here if loginAccount() took over as the current
    // login.
    const bool ok = ai.onGetQRcodeAuthResult(session, [&](qint64) {
        LoginResult r;
        AccountData a;
        backgroundOk = AccountInterface::loginAccount(background.account, r, a, QString(), false);
    });
    QVERIFY(backgroundOk);
    QVERIFY2(ok, qPrintable(ai.getLoginResult().getCode()));
    // The user's poll is still the current login after the other module's call, so its result was
    // not dropped as outdated.
    QVERIFY(ai.isCurrentLogin());
    QCOMPARE(ai.getLoginAccount().mAccount, user.account);
    QCOMPARE(LoginFixture::registeredState(user.account), int(LOGIN_STATE_LOGIN_YES));
}

// Each silent re-login brings the service's routes; they replace the account's, never add up.
void TestLogin::reloginReplacesRoutes()
{
    auto account = f.addAccount();
    account.routes = {{QStringLiteral("disk"), QStringLiteral("http://disk.test"),
                          QStringLiteral("https://disk.test"), QStringLiteral("h1")},
        {QStringLiteral("share"), QStringLiteral("http://share.test"),
            QStringLiteral("https://share.test"), QStringLiteral("h2")}};
    f.service->updateAccount(account);
    storeAccount(loggedIn(account), account.password, MailAccount::PasswordLoginMode);
    AccountManager* registry = Singleton<AccountManager>::instance();
    for (int round = 0; round < 3; ++round) {
        // Only the state is changed, so the entry keeps its routes and still needs a login.
        // Deleting it would drop the old routes and hide the very thing this test looks for.
        QVERIFY(registry->modifyAccountState(account.account, LOGIN_STATE_LOGIN_NO));
        LoginResult result;
        AccountData out;
        QVERIFY(AccountInterface::loginAccount(account.account, result, out, QString(), false));
        // Two routes in each of the three rounds. Were the new ones appended to those already
        // there, the first round would show four.
        QCOMPARE(out.mRouterAddr.size(), 2);
        AccountData reg;
        QVERIFY(LoginFixture::registered(account.account, &reg));
        QCOMPARE(reg.mRouterAddr.size(), 2);
        QCOMPARE(reg.mRouterAddr.first().m_moduleName, QStringLiteral("disk"));
    }
}

// The given mode and the stored mode differ, so the mode found in the registry tells which of the
// two was used. The locked, logged-out and frozen rows show that the stored state wins over the
// given one.
void TestLogin::setLoginAccount_data()
{
    QTest::addColumn<bool>("wdb");
    QTest::addColumn<bool>("stored");
    QTest::addColumn<int>("storedState");
    QTest::addColumn<int>("expectedState"); // -1: not registered
    QTest::addColumn<int>("storedMode");
    QTest::addColumn<int>("expectedMode");

    const int sim = MailAccount::SIMLoginMode;
    const int given = MailAccount::VerificationCodeLoginMode;
    QTest::newRow("not written") << false << true << int(MailAccount::NORMAL) << -1 << sim << sim;
    QTest::newRow("written, stored normal")
        << true << true << int(MailAccount::NORMAL) << int(LOGIN_STATE_LOGIN_YES) << sim << sim;
    QTest::newRow("written, stored locked")
        << true << true << int(MailAccount::LOCK) << int(LOGIN_STATE_LOCK) << sim << sim;
    QTest::newRow("written, stored logged out")
        << true << true << int(MailAccount::QUIT) << int(LOGIN_STATE_QUIT) << sim << sim;
    QTest::newRow("written, stored frozen")
        << true << true << int(MailAccount::FREEAE) << int(LOGIN_STATE_FREEAE) << sim << sim;
    // Only the four interactive modes are taken from the row; any other keeps the given one.
    QTest::newRow("written, stored with a single-sign-on mode")
        << true << true << int(MailAccount::NORMAL) << int(LOGIN_STATE_LOGIN_YES)
        << int(MailAccount::SsoPortToken) << given;
    // With no row to read from, the registry gets the given data unchanged, including the "logging
    // in" state.
    QTest::newRow("written, nothing stored") << true << false << int(MailAccount::NORMAL)
                                             << int(LOGIN_STATE_IS_LOGINING) << sim << given;
}

void TestLogin::setLoginAccount()
{
    QFETCH(bool, wdb);
    QFETCH(bool, stored);
    QFETCH(int, storedState);
    QFETCH(int, expectedState);
    QFETCH(int, storedMode);
    QFETCH(int, expectedMode);

    AccountData given;
    given.mAccount = LoginFixture::freshAccount();
    given.mShowName = given.mAccount;
    given.mToken = QStringLiteral("given-token");
    given.mLoginState = LOGIN_STATE_IS_LOGINING;
    given.mLoginMode = MailAccount::VerificationCodeLoginMode;
    MailAccount row;
    if (stored) {
        // The stored copy differs from the given account in token and lifetime. Finding
        // "stored-token" and 1234 in the registry therefore proves that they were read from the
        // row.
        AccountData kept = given;
        kept.mToken = QStringLiteral("stored-token");
        kept.mTokenValidTime = 1234;
        row = storeAccount(kept, QStringLiteral("Pw#1"), storedMode, storedState);
        QVERIFY(row.iID > 0);
    }
    AccountInterface ai {LoginParam()};
    ai.setLoginAccount(given, wdb);
    // The object keeps exactly what it was given. The stored row's values go into the registry's
    // entry and not back into the object.
    QCOMPARE(ai.getLoginAccount().mToken, given.mToken);
    QCOMPARE(int(ai.getLoginAccount().mLoginState), int(LOGIN_STATE_IS_LOGINING));

    AccountData reg;
    QCOMPARE(LoginFixture::registered(given.mAccount, &reg), expectedState != -1);
    if (expectedState == -1) {
        return;
    }
    QCOMPARE(int(reg.mLoginState), expectedState);
    if (stored) {
        QCOMPARE(reg.mToken, QStringLiteral("stored-token"));
        QCOMPARE(reg.mTokenValidTime, qint64(1234));
        QCOMPARE(reg.mPwd, QStringLiteral("Pw#1"));
        QCOMPARE(reg.muserAssetFlag, 7);
        QCOMPARE(reg.m_areaCode, QStringLiteral("A1"));
    } else {
        QCOMPARE(reg.mToken, given.mToken);
    }
    QCOMPARE(int(reg.mLoginMode), expectedMode);
}

void TestLogin::memberCentreQr()
{
    const auto account = f.addAccount();
    AccountInterface ai(LoginFixture::passwordParam(account.account, account.password));
    const QString qrDir = Singleton<CreateQRcode>::instance()->QRcodePath;
    // Counted before the failing call, so the check below shows that it leaves no stray image
    // behind.
    const int before = QDir(qrDir).entryList(QDir::Files).size();
    QString path;
    QVERIFY(!ai.getMemberCenterQRcode(path));
    QVERIFY(path.isEmpty());
    QCOMPARE(QDir(qrDir).entryList(QDir::Files).size(), before);
    // Not registered: no QR text, and the path is what the caller passed in.
    QVERIFY(f.interfaceLine("CRIT",
        QStringLiteral("getMemberCenterQRcode create QRcode failed, QRcodeString = , "
                       "QRcodeSavePath = ")));

    QVERIFY(ai.login());
    QVERIFY(ai.getMemberCenterQRcode(path));
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(path.startsWith(qrDir));
    // Each successful call gives a file of its own, so an image that is still on display is not
    // overwritten by the next one.
    QString second;
    QVERIFY(ai.getMemberCenterQRcode(second));
    QVERIFY(second != path);
}

// Runs the tests on a QCoreApplication, so no display is needed. The class with Q_OBJECT is
// defined in a .cpp, which is why the moc output is included at the end, after the class
// definition it needs.
QTEST_GUILESS_MAIN(TestLogin)
#include "testlogin.moc"
