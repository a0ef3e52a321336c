// SPDX-License-Identifier: BSD-3-Clause
#include "accountinterface.h"

#include "accountclock.h"
#include "accountcommon.h"
#include "accountlog.h"
#include "accountmanager.h"
#include "accountmanager_p.h"
#include "accountnet.h"
#include "accountnet_p.h"
#include "accountstate_p.h"

#include "hostoptional_p.h"

#include <QHash>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace AccountLogin;

std::atomic<bool> AccountInterface::m_stopGet {false};
std::atomic<int> AccountInterface::s_loginID {0};

namespace {

// Longest elapsed time at which a poll may start another attempt.
constexpr qint64 kDeviceAuthLimitMs = 119999;
constexpr qint64 kSimAuthLimitMs = 59999;
constexpr qint64 kQRcodeAuthLimitMs = 119999;
constexpr qint64 kPollPauseMs = 1000;
// How long an automatic re-login waits for another login of the same account: that one's
// status query and login may each take the HTTP client's 30 s time-out.
constexpr qint64 kLoginWaitLimitMs = 60000;

class SteadyClock : public AccountInterface::Clock
{
public:
    qint64 nowMs() override
    {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
    qint64 realWaitMs(qint64 ms) override { return ms; }
};

SteadyClock& steadyClock()
{
    static SteadyClock clock;
    return clock;
}

std::atomic<AccountInterface::Clock*>& clockSlot()
{
    static std::atomic<AccountInterface::Clock*> slot {nullptr};
    return slot;
}

AccountInterface::Clock& pollClock()
{
    AccountInterface::Clock* c = clockSlot().load(std::memory_order_acquire);
    return c ? *c : steadyClock();
}

// One-time codes never reach the log; the mask does not reveal their length.
const char* maskCode(const QString& code)
{
    return code.isEmpty() ? "" : "******";
}

} // namespace

/**
 * What one object waits on: its pauses, and the request of its running operation. A stop
 * wakes the objects it concerns, each on its own lock, and nothing that takes a registry lock
 * is evaluated under one.
 */
struct AccountInterface::Waits
{
    std::mutex lock;
    std::condition_variable wake;
    // The running operation's abort scope, while it is alive (guarded by `lock`).
    const hostoptional::AbortScope* request = nullptr;

    /** Wakes this object's pause and its request in flight to re-check their reasons. */
    void wakeUp()
    {
        {
            // Taken so that the flag change is ordered before the waiter's re-check.
            std::lock_guard<std::mutex> guard(lock);
            if (request) {
                request->wake();
            }
        }
        wake.notify_all();
    }

    /** Waits `ms` on the poll clock, returning early once `mustEnd` holds. */
    template<typename Pred>
    void pauseFor(qint64 ms, Pred mustEnd)
    {
        Clock& clock = pollClock();
        std::unique_lock<std::mutex> guard(lock);
        const qint64 end = clock.nowMs() + ms;
        for (;;) {
            if (mustEnd()) {
                return;
            }
            const qint64 left = end - clock.nowMs();
            if (left <= 0) {
                return;
            }
            const qint64 real = clock.realWaitMs(left);
            if (real < 0) {
                wake.wait(guard);
            } else if (real > 0) {
                wake.wait_for(guard, std::chrono::milliseconds(real));
            }
        }
    }

    // The objects running a poll: a stop request or a newer object concerns them alone.
    static std::mutex& pollsLock()
    {
        static std::mutex m;
        return m;
    }
    static std::vector<Waits*>& polls()
    {
        static std::vector<Waits*> v;
        return v;
    }
    static void wakePolls()
    {
        std::lock_guard<std::mutex> guard(pollsLock());
        for (Waits* w : polls()) {
            w->wakeUp();
        }
    }

    /** Lists the object among the running polls for its scope. */
    struct PollListing
    {
        explicit PollListing(Waits* w)
            : waits(w)
        {
            std::lock_guard<std::mutex> guard(pollsLock());
            polls().push_back(waits);
        }
        ~PollListing()
        {
            std::lock_guard<std::mutex> guard(pollsLock());
            auto& v = polls();
            v.erase(std::remove(v.begin(), v.end(), waits), v.end());
        }
        Waits* waits;
    };
};

/**
 * An automatic re-login of an account that this process runs: later ones of the same account
 * wait for it and take its outcome instead of sending a login of their own. The registry's
 * "logging in" mark is not proof of one: the host may set it, or a login may have left it.
 */
struct AccountInterface::LoginClaim
{
    std::thread::id owner = std::this_thread::get_id();
    QString account;
    // The outcome, written before `done` is raised.
    std::atomic<bool> done {false};
    bool ok = false;
    LoginResult result;
    // Empty until then: a default record would read the local time, which costs a time-zone
    // look-up under a process-wide lock, for a value never used.
    std::optional<AccountData> record;
    // Objects waiting for it (guarded by lock()).
    std::vector<Waits*> waiters;

    static std::mutex& lock()
    {
        static std::mutex m;
        return m;
    }
    static QHash<QString, std::shared_ptr<LoginClaim>>& running()
    {
        static QHash<QString, std::shared_ptr<LoginClaim>> h;
        return h;
    }
};

AccountInterface::Clock::~Clock() = default;

AccountInterface::Clock* AccountInterface::setClock(Clock* clock)
{
    return clockSlot().exchange(clock, std::memory_order_acq_rel);
}

AccountInterface::AccountInterface(const LoginParam& param)
    : AccountInterface(param, OwnLogin {})
{
    m_loginID = ++s_loginID;
    m_registersAlways = false;
    m_stopGet = true;
    // Supersedes every running poll; nothing else is this object's to wake.
    Waits::wakePolls();
}

AccountInterface::AccountInterface(const LoginParam& param, OwnLogin)
    : QThread(nullptr)
    , m_loginParam(param)
    , m_waits(new Waits)
{
    m_autoLogin = false;
    m_async = false;
    AccountData& record = m_loginAccount.fields();
    record.mAccount = param.account;
    record.mShowName = param.account;
    record.mPwd = param.password;
    record.mProvCode = param.provCode;
    record.mDeviceId = param.deviceID;
    record.m_areaCode = param.m_areaCode;
    record.m_provCode = param.m_provCode;
    record.mLoginMode = param.loginMode;
    m_loginCallBack = nullptr;
    // Never current (no object gets ID -1): the objects of loginAccount() leave the host's
    // objects current.
    m_loginID = -1;
    m_registersAlways = true;
    m_taskID = QStringLiteral("");
}

namespace {

/** A default record made once: copying it reads no clock. */
const AccountData& blankRecord()
{
    static const AccountData blank;
    return blank;
}

} // namespace

AccountInterface::Record::Record()
    : m_data(blankRecord())
{
    const accountclock::Instant born = accountclock::instant();
    m_bornMs = born.ms;
    m_bornFixed = born.fixed;
}

AccountInterface::Record& AccountInterface::Record::operator=(const AccountData& record)
{
    m_data = record;
    m_bornPending = false;
    return *this;
}

AccountInterface::Record& AccountInterface::Record::operator=(AccountData&& record)
{
    m_data = std::move(record);
    m_bornPending = false;
    return *this;
}

AccountData& AccountInterface::Record::get()
{
    if (m_bornPending) {
        m_data.mTokenTime = accountclock::local(accountclock::Instant {m_bornMs, m_bornFixed});
        m_data.lastLoginTime = m_data.mTokenTime;
        m_bornPending = false;
    }
    return m_data;
}

AccountInterface::~AccountInterface()
{
    waitLastEnd();
}

namespace {

bool isPoll(AccountInterface::LOGIN_PROCESS process)
{
    return process == AccountInterface::LOGIN_PROCESS_AUTH
        || process == AccountInterface::LOGIN_PROCESS_CHECK_SIM
        || process == AccountInterface::LOGIN_PROCESS_CHECK_QRCODEAUTH;
}

} // namespace

void AccountInterface::waitLastEnd()
{
    endLastOperation(true);
}

void AccountInterface::endLastOperation(bool evenIfNoPoll)
{
    if (isCurrentLogin()) {
        m_stopGet = true;
    }
    // Only a poll is cut short for the next entry point: a login, an SMS request or a fetch
    // may already have been counted or answered by the service, so it runs to its end.
    const bool cutShort = evenIfNoPoll || isPoll(m_currentProcess.load());
    if (cutShort) {
        m_ending = true;
        m_waits->wakeUp();
    }
    // Waiting also after a switch back to synchronous mode keeps two operations of one object
    // from overlapping; wait() returns at once when the thread is not running.
    wait();
    m_runDone.load(std::memory_order_acquire);
    m_ending = false;
}

bool AccountInterface::start(LOGIN_PROCESS process)
{
    // Every operation ends at the registry; its build runs while the service answers.
    accountregistry::prepare();
    m_currentProcess = process;
    if (m_async) {
        QThread::start();
        return true;
    }
    return dispatch(process);
}

bool AccountInterface::enter(
    LOGIN_PROCESS process, const char* name, const std::function<void()>& setUp)
{
    // From the object's own thread (the QR callback of an asynchronous poll) the operation
    // cannot be waited for; during a synchronous one the caller is inside it.
    if (QThread::currentThread() == this || m_entered.exchange(true)) {
        {
            std::lock_guard<std::mutex> locker(m_resultLock);
            m_loginResult.setCode(LOGIN_ERR_OPERATION_RUNNING, true);
        }
        ACC_WARN << "[Login] " << name << " refused, an operation is running, process = "
                 << static_cast<int>(m_currentProcess.load());
        return false;
    }
    endLastOperation(false);
    setUp();
    const bool result = start(process);
    m_entered = false;
    return result;
}

bool AccountInterface::login()
{
    return enter(LOGIN_PROCESS_LOGIN, "login", [] {});
}

bool AccountInterface::loginSim()
{
    return enter(LOGIN_PROCESS_SIM, "loginSim", [] {});
}

bool AccountInterface::onGetAuthorizeResult(const QString& authRecordID)
{
    return enter(
        LOGIN_PROCESS_AUTH, "onGetAuthorizeResult", [&] { m_authRecordID = authRecordID; });
}

bool AccountInterface::onGetSimAuthorizeResult(const QString& taskID)
{
    return enter(LOGIN_PROCESS_CHECK_SIM, "onGetSimAuthorizeResult", [&] { m_taskID = taskID; });
}

bool AccountInterface::onGetQRcodeAuthResult(const QString& sessionID, LoginCallBack loginCallBack)
{
    return enter(LOGIN_PROCESS_CHECK_QRCODEAUTH, "onGetQRcodeAuthResult", [&] {
        m_sessionID = sessionID;
        m_loginCallBack = std::move(loginCallBack);
    });
}

bool AccountInterface::onGetSmsVerifyCode()
{
    return enter(LOGIN_PROCESS_GET_SMS_VERIFY_CODE, "onGetSmsVerifyCode", [] {});
}

bool AccountInterface::onGetQRcode()
{
    return enter(LOGIN_PROCESS_GET_QRCODE, "onGetQRcode", [] {});
}

bool AccountInterface::onGetImgVerifyCode()
{
    return enter(LOGIN_PROCESS_GET_IMG_VERIFY_CODE, "onGetImgVerifyCode", [] {});
}

bool AccountInterface::onCheckSmsVerifyCode()
{
    return enter(LOGIN_PROCESS_CHECK_SMS_VERIFY_CODE, "onCheckSmsVerifyCode", [] {});
}

bool AccountInterface::onSsoPortTokenLogin()
{
    return enter(LOGIN_PROCESS_SSOPORT_LOGIN, "onSsoPortTokenLogin", [] {});
}

void AccountInterface::run()
{
    dispatch(m_currentProcess.load());
    m_runDone.store(true, std::memory_order_release);
}

bool AccountInterface::dispatch(LOGIN_PROCESS process)
{
    // A poll's request ends with the poll; any other operation's only when its owner ends it
    // (a superseded login still reports its own outcome).
    const bool poll = isPoll(process);
    const hostoptional::AbortScope abortScope(
        [this, poll] { return poll ? pollMustEnd() : m_ending.load(); });
    struct RequestListing
    {
        RequestListing(Waits& w, const hostoptional::AbortScope& scope)
            : waits(w)
        {
            std::lock_guard<std::mutex> guard(waits.lock);
            waits.request = &scope;
        }
        ~RequestListing()
        {
            std::lock_guard<std::mutex> guard(waits.lock);
            waits.request = nullptr;
        }
        Waits& waits;
    } requestListing(*m_waits, abortScope);
    switch (process) {
    case LOGIN_PROCESS_AUTH:
        return doGetAuthorizeResult();
    case LOGIN_PROCESS_GET_SMS_VERIFY_CODE:
        return doGetSmsVerifyCode();
    case LOGIN_PROCESS_CHECK_SMS_VERIFY_CODE:
        return doCheckSmsVerifyCode();
    case LOGIN_PROCESS_SIM:
        return doLoginSim();
    case LOGIN_PROCESS_CHECK_SIM:
        return doGetSimAuthorizeResult();
    case LOGIN_PROCESS_GET_IMG_VERIFY_CODE:
        return doGetImgVerifyCode();
    case LOGIN_PROCESS_GET_QRCODE:
        return doGetQRcode();
    case LOGIN_PROCESS_CHECK_QRCODEAUTH:
        return doGetQRcodeAuthResult();
    case LOGIN_PROCESS_SSOPORT_LOGIN:
        return doLoginSsoport();
    case LOGIN_PROCESS_LOGIN:
    default:
        return doLogin();
    }
}

void AccountInterface::setAsync()
{
    m_async = true;
}

void AccountInterface::setSync()
{
    m_async = false;
}

void AccountInterface::setAutoLogin()
{
    m_autoLogin = true;
}

void AccountInterface::stopGetAuthorizeResult()
{
    m_stopGet = true;
    Waits::wakePolls();
}

AccountInterface::LOGIN_PROCESS AccountInterface::getCurrentProcess()
{
    return m_currentProcess.load();
}

LoginResult AccountInterface::getLoginResult()
{
    std::lock_guard<std::mutex> locker(m_resultLock);
    return m_loginResult;
}

AccountData AccountInterface::getLoginAccount()
{
    std::lock_guard<std::mutex> locker(m_resultLock);
    return m_loginAccount.get();
}

LoginParam AccountInterface::getloginParam()
{
    return m_loginParam;
}

bool AccountInterface::isCurrentLogin()
{
    return m_loginID == s_loginID.load();
}

AccountData AccountInterface::accountCopy()
{
    std::lock_guard<std::mutex> locker(m_resultLock);
    return m_loginAccount.get();
}

// --- the simple operations

bool AccountInterface::simpleOperation(
    bool (AccountNet::*operation)(), const char* tag, Registration registration)
{
    AccountNet accountNet(accountCopy(), m_loginParam);
    const bool result = (accountNet.*operation)();
    writeLogin(tag, result);
    std::optional<LOGIN_STATE> registerAs;
    if (registration == Registration::LoginOutcome) {
        registerAs = result ? LOGIN_STATE_LOGIN_YES : LOGIN_STATE_LOGIN_NO;
    }
    processEnd(accountNet, registerAs);
    return result;
}

bool AccountInterface::doLogin()
{
    const bool ok = runLogin();
    // The synchronous account login ends its claim itself, once the dialog is decided.
    if (!m_registersAlways) {
        endClaim(ok);
    }
    return ok;
}

bool AccountInterface::runLogin()
{
    if (m_autoLogin) {
        switch (isLogined()) {
        case RegistryCheck::LoggedIn:
            return true;
        case RegistryCheck::LoginUnderWay:
        case RegistryCheck::JoinedFailure:
            return false;
        case RegistryCheck::MustLogIn:
            break;
        }
        qint64 code;
        MailAccount::LoginMode mode;
        {
            std::lock_guard<std::mutex> locker(m_resultLock);
            code = m_loginResult.getNumCode();
            mode = m_loginAccount.fields().mLoginMode;
        }
        // Only an account with a kept password can be logged in again without the user.
        if ((code == LOGIN_ERR_REFRESH_TOKEN || code == LOGIN_FAIL)
            && mode != MailAccount::PasswordLoginMode) {
            giveUpAutoLogin();
            return false;
        }
    }
    return simpleOperation(&AccountNet::loginCloud, "doLogin", Registration::LoginOutcome);
}

bool AccountInterface::doLoginSsoport()
{
    return simpleOperation(&AccountNet::loginCloud, "doLoginSsoport", Registration::LoginOutcome);
}

bool AccountInterface::doCheckSmsVerifyCode()
{
    return simpleOperation(
        &AccountNet::checkSmsVerifyCode, "doCheckSmsVerifyCode", Registration::LoginOutcome);
}

bool AccountInterface::doLoginSim()
{
    return simpleOperation(&AccountNet::loginSim, "doLoginSim", Registration::None);
}

bool AccountInterface::doGetSmsVerifyCode()
{
    return simpleOperation(&AccountNet::getSmsVerifyCode, "doGetSmsVerifyCode", Registration::None);
}

bool AccountInterface::doGetQRcode()
{
    return simpleOperation(&AccountNet::getLoginQRcode, "doGetQRcode", Registration::None);
}

bool AccountInterface::doGetImgVerifyCode()
{
    return simpleOperation(&AccountNet::getImgVerifyCode, "doGetImgVerifyCode", Registration::None);
}

bool AccountInterface::mayRegister()
{
    return isCurrentLogin() || m_registersAlways;
}

void AccountInterface::processEnd(AccountNet& accountNet, std::optional<LOGIN_STATE> registerAs)
{
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        // Every caller is done with the exchange object: its records are moved, not copied.
        m_loginResult = accountNet.takeLoginResult();
        m_loginAccount = accountNet.takeLoginAccount();
        // A superseded object still reports its own outcome but leaves the registry alone;
        // so does one cut short by its owner: that failure says nothing about the account.
        const bool cutShort = m_ending.load() && registerAs != LOGIN_STATE_LOGIN_YES;
        if (registerAs && mayRegister() && !cutShort) {
            m_loginAccount.get().mLoginState = *registerAs;
            m_markedLoggingIn = false;
            if (!Singleton<AccountManager>::instance()->addLoginAcccount(m_loginAccount.get())) {
                m_loginResult.setCode(LOGIN_ERR_ADD_ACCOUNT_TO_DB, true);
            }
        }
    }
    endLoginUnderWay();
}

void AccountInterface::endLoginUnderWay()
{
    QString account;
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        if (!m_markedLoggingIn) {
            return;
        }
        m_markedLoggingIn = false;
        account = m_loginAccount.fields().mAccount;
    }
    Singleton<AccountManager>::instance()->endLoginUnderWay(account);
}

void AccountInterface::giveUpAutoLogin()
{
    QString account;
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        m_markedLoggingIn = false;
        account = m_loginAccount.fields().mAccount;
    }
    // Also after a refused refresh: the entry's token is of no use any more.
    Singleton<AccountManager>::instance()->modifyAccountState(account, LOGIN_STATE_LOGIN_NO);
}

void AccountInterface::writeLogin(const char* operation, bool result)
{
    QString account;
    MailAccount::LoginMode mode;
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        account = m_loginAccount.fields().mAccount;
        mode = m_loginAccount.fields().mLoginMode;
    }
    ACC_INFO << "[Login] " << operation << " result = " << (result ? "1" : "0")
             << ", account = " << AccountCommon::AccountDesensitization(account)
             << ", loginMode = " << static_cast<int>(mode)
             << ", smsVerifyCode = " << maskCode(m_loginParam.smsVerifyCode)
             << ", verifyCode = " << maskCode(m_loginParam.verifyCode);
}

// --- polling

/** How one of the three polls differs from the others. */
struct AccountInterface::PollRules
{
    const char* tag;
    /** The longest elapsed time at which another attempt may start. */
    qint64 limitMs;
    bool (AccountNet::*attempt)(const QString& id);
    /** Whether a failed attempt with this code leaves the poll going. */
    bool (*goesOn)(const AccountNet& exchange, qint64 code);
    /** The code a poll that ran out of time ends with... */
    qint64 timeoutCode;
    /** ...when its last answer was this (nullptr: whatever it was). */
    bool (*timeoutReplaces)(qint64 lastCode);
    /** Answers are shown to the host's callback (QR): a final one then ends the poll. */
    bool reportsToCallback;
    /** The limit counts from before the exchange (and its status query), not from after. */
    bool clockBeforeExchange;
};

namespace {

bool qrStillWaiting(qint64 code)
{
    return code == CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH || code == CLOUD_LOGIN_CODE_NOT_FIND_QRCODE
        || code == CLOUD_LOGIN_CODE_QRCODE_NOT_SAME_WITH_LOGIN;
}

} // namespace

bool AccountInterface::pollMustEnd()
{
    return !isCurrentLogin() || m_stopGet.load() || m_ending.load();
}

void AccountInterface::pollPause()
{
    m_waits->pauseFor(kPollPauseMs, [this] { return pollMustEnd(); });
}

bool AccountInterface::poll(const PollRules& rules, const QString& id)
{
    Clock& clock = pollClock();
    const Waits::PollListing listing(m_waits.get());
    const qint64 earlyMs = rules.clockBeforeExchange ? clock.nowMs() : 0;
    m_stopGet = false;
    AccountNet accountNet(accountCopy(), m_loginParam);
    const qint64 startMs = rules.clockBeforeExchange ? earlyMs : clock.nowMs();
    bool success = false;
    qint64 lastReported = -1;
    // What the last exchange that completed said: a request cut short by the stop says nothing.
    LoginResult completed = accountNet.getLoginResult();
    while (!pollMustEnd() && clock.nowMs() - startMs <= rules.limitMs) {
        if ((accountNet.*rules.attempt)(id)) {
            success = true;
            break;
        }
        const qint64 code = accountNet.getLoginResult().getNumCode();
        if (code == LOGIN_ERR_NETWORK_FAIL && pollMustEnd()) {
            AccountNetPrivate::result(accountNet) = completed;
            break;
        }
        completed = accountNet.getLoginResult();
        if (!rules.goesOn(accountNet, code)) {
            break;
        }
        if (rules.reportsToCallback && m_loginCallBack && code != LOGIN_ERR_NETWORK_FAIL
            && code != lastReported) {
            lastReported = code;
            {
                // The host may show the intermediate state while the poll goes on.
                std::lock_guard<std::mutex> locker(m_resultLock);
                m_loginResult = accountNet.getLoginResult();
                m_loginAccount = accountNet.getLoginAccount();
            }
            if (!qrStillWaiting(code)) {
                break;
            }
            if (code == CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH) {
                m_loginCallBack(code);
            }
        }
        pollPause();
    }
    if (!success && !pollMustEnd() && clock.nowMs() - startMs > rules.limitMs
        && (!rules.timeoutReplaces
            || rules.timeoutReplaces(accountNet.getLoginResult().getNumCode()))) {
        accountNet.setLoginResultCode(rules.timeoutCode);
    }
    writeLogin(rules.tag, success);
    std::optional<LOGIN_STATE> registerAs;
    if (success) {
        const bool loggedIn
            = int(accountNet.getLoginAccount().mLoginState) == LOGIN_STATE_LOGIN_YES;
        registerAs = loggedIn ? LOGIN_STATE_LOGIN_YES : LOGIN_STATE_LOGIN_NO;
    }
    processEnd(accountNet, registerAs);
    return success;
}

bool AccountInterface::doGetAuthorizeResult()
{
    static const PollRules device {"doGetAuthorizeResult", kDeviceAuthLimitMs,
        &AccountNet::getUserAuthDevInfo,
        // A refusal is final, and so is an authorization that brought no usable token
        // (none, or one the reply mangled): the main device will not decide again.
        [](const AccountNet& exchange, qint64 code) {
            return code != LOGIN_ERR_REFUSE_AUTH && code != LOGIN_ERR_TOKEN_ACCOUNT_EMPTY
                && !AccountNetPrivate::authorizationDecided(exchange);
        },
        LOGIN_ERR_TIMEOUT_QRCODE_INVALID, nullptr, false, true};
    return poll(device, m_authRecordID);
}

bool AccountInterface::doGetSimAuthorizeResult()
{
    static const PollRules sim {"doGetSimAuthorizeResult", kSimAuthLimitMs,
        &AccountNet::querySendSingleMsgResult,
        [](const AccountNet&, qint64 code) {
            return code == LOGIN_ERR_NETWORK_FAIL || code == LOGIN_ERR_SIM_AUTH_ING;
        },
        LOGIN_ERR_SIM_AUTH_TIMEOUT, nullptr, false, false};
    return poll(sim, m_taskID);
}

bool AccountInterface::doGetQRcodeAuthResult()
{
    // Without a callback every answer but success keeps the poll going.
    static const PollRules qr {"doGetQRcodeAuthResult", kQRcodeAuthLimitMs,
        &AccountNet::getQRcodeAuth, [](const AccountNet&, qint64) { return true; },
        LOGIN_ERR_TIMEOUT_QRCODE_INVALID,
        [](qint64 last) {
            return last == CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH
                || last == CLOUD_LOGIN_CODE_NOT_FIND_QRCODE;
        },
        true, true};
    return poll(qr, m_sessionID);
}

// --- token upkeep and the synchronous login

AccountInterface::RegistryCheck AccountInterface::isLogined()
{
    QString key;
    QString showName;
    QString pwd;
    MailAccount::LoginMode mode;
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        const AccountData& asked = m_loginAccount.fields();
        key = asked.mAccount;
        showName = asked.mShowName;
        pwd = asked.mPwd;
        mode = asked.mLoginMode;
    }
    AccountManager* registry = Singleton<AccountManager>::instance();
    // The common case first. A usable entry sends nothing, so it needs no claim, and this
    // object's own record is replaced by it.
    if (std::optional<AccountData> usable = registry->usableRecord(key, showName, pwd, mode)) {
        std::lock_guard<std::mutex> locker(m_resultLock);
        m_loginAccount = std::move(*usable);
        m_loginResult.setCode(LOGIN_SUCCESS, true);
        return RegistryCheck::LoggedIn;
    }
    std::shared_ptr<LoginClaim> other;
    {
        std::lock_guard<std::mutex> guard(LoginClaim::lock());
        auto& running = LoginClaim::running();
        const auto it = running.constFind(key);
        if (it == running.constEnd()) {
            m_claim = std::make_shared<LoginClaim>();
            m_claim->account = key;
            running.insert(key, m_claim);
        } else if ((*it)->owner != std::this_thread::get_id()) {
            other = *it;
            other->waiters.push_back(m_waits.get());
        }
        // Else this thread runs that login itself, further up: waiting would never end.
    }
    if (other) {
        return joinLogin(other);
    }

    LOGIN_STATE state;
    AccountData account = accountCopy();
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        state = registry->alreadyLogged(account);
        if (state == LOGIN_STATE_IS_LOGINING) {
            // No login of this process runs for the account: the mark is the host's own or
            // was left behind, and this login takes it over.
            m_markedLoggingIn = true;
            return RegistryCheck::MustLogIn;
        }
        m_loginAccount = account;
        if (state == LOGIN_STATE_LOGIN_YES) {
            m_loginResult.setCode(LOGIN_SUCCESS, true);
            return RegistryCheck::LoggedIn;
        }
        // The check marked the account: this object's login is now the one under way.
        m_markedLoggingIn = state == LOGIN_STATE_LOGIN_NO;
    }
    if (state != LOGIN_STATE_NEED_REFRESH_TOKEN) {
        return RegistryCheck::MustLogIn;
    }
    AccountNet accountNet(account, m_loginParam);
    const bool successed = accountNet.refreshToken(account.mToken);
    return updateLocalToken(successed, accountNet) ? RegistryCheck::LoggedIn
                                                   : RegistryCheck::MustLogIn;
}

AccountInterface::RegistryCheck AccountInterface::joinLogin(
    const std::shared_ptr<LoginClaim>& other)
{
    ACC_WARN << "[Login] isLogined, waits for another login of the account, account = "
             << AccountCommon::AccountDesensitization(other->account);
    Clock& clock = pollClock();
    const qint64 startMs = clock.nowMs();
    const auto decided = [this, &other] { return other->done.load() || m_ending.load(); };
    for (;;) {
        const qint64 left = kLoginWaitLimitMs - (clock.nowMs() - startMs);
        if (decided() || left <= 0) {
            break;
        }
        m_waits->pauseFor(std::min(left, kPollPauseMs), decided);
    }
    {
        std::lock_guard<std::mutex> guard(LoginClaim::lock());
        auto& w = other->waiters;
        w.erase(std::remove(w.begin(), w.end(), m_waits.get()), w.end());
    }
    std::lock_guard<std::mutex> locker(m_resultLock);
    if (!other->done.load()) {
        m_loginAccount.fields().mLoginState = LOGIN_STATE_IS_LOGINING;
        m_loginResult.setCode(LOGIN_ERR_LOGIN_IN_PROGRESS, true);
        return RegistryCheck::LoginUnderWay;
    }
    // That login's outcome is this one's, failure included.
    m_loginResult = other->result;
    m_loginAccount = *other->record;
    m_joinedLogin = true;
    return other->ok ? RegistryCheck::LoggedIn : RegistryCheck::JoinedFailure;
}

void AccountInterface::endClaim(bool ok)
{
    if (!m_claim) {
        return;
    }
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        m_claim->ok = ok;
        m_claim->result = m_loginResult;
        m_claim->record = m_loginAccount.get();
    }
    std::lock_guard<std::mutex> guard(LoginClaim::lock());
    auto& running = LoginClaim::running();
    const auto it = running.find(m_claim->account);
    if (it != running.end() && *it == m_claim) {
        running.erase(it);
    }
    m_claim->done.store(true);
    for (Waits* w : m_claim->waiters) {
        w->wakeUp();
    }
    m_claim.reset();
}

bool AccountInterface::updateLocalToken(bool successed, AccountNet& accountNet)
{
    const AccountData refreshed = accountNet.getLoginAccount();
    // An unreachable service leaves the old token in place; it stays in use.
    if (successed || !refreshed.mToken.isEmpty()) {
        {
            std::lock_guard<std::mutex> locker(m_resultLock);
            AccountData& record = m_loginAccount.get();
            record.mToken = refreshed.mToken;
            record.mTokenTime = refreshed.mTokenTime;
            record.mTokenValidTime = refreshed.mTokenValidTime;
            record.mLoginState = LOGIN_STATE_LOGIN_YES;
            m_loginResult.setCode(LOGIN_SUCCESS, true);
            Singleton<AccountManager>::instance()->addLoginAcccount(record);
        }
        writeLogin("updateLocalToken", true);
        return true;
    }
    writeLogin("updateLocalToken", false);
    processEnd(accountNet, std::nullopt);
    std::lock_guard<std::mutex> locker(m_resultLock);
    m_loginAccount.fields().mLoginState = LOGIN_STATE_LOGIN_NO;
    m_loginResult.setCode(LOGIN_ERR_REFRESH_TOKEN, true);
    return false;
}

bool AccountInterface::loginAccount(const QString& account, LoginResult& loginResul,
    AccountData& loginAccount, const QString& logTab, bool refreshToken)
{
    AccountManager* registry = Singleton<AccountManager>::instance();
    const QString masked = AccountCommon::AccountDesensitization(account);
    if (registry->isCallLoginDlg()) {
        ACC_WARN << "loginAccount"
                 << ", before login the account is logining"
                 << ", account = " << masked;
        loginAccount.mLoginState = LOGIN_STATE_IS_LOGINING;
        return false;
    }
    const MailAccount row = MailAccount::find(account);
    if (row.sAccount.isEmpty()) {
        ACC_WARN << "loginAccount"
                 << ", MailAccount not fount"
                 << ", account = " << masked;
        return false;
    }
    const QString pwd = row.password();
    if (refreshToken) {
        ACC_WARN << "loginAccount"
                 << ", H5 refreshToken"
                 << ", account = " << masked;
        registry->deleteLoginAccount(account, false);
        if (pwd.isEmpty()) {
            ACC_WARN << "loginAccount"
                     << ", H5 call login"
                     << ", account = " << masked;
            loginResul.setCode(LOGIN_ERR_REFRESH_TOKEN, true);
            loginAccount.mLoginState = LOGIN_STATE_LOGIN_NO;
            registry->beginCallLoginDlg();
            AccountCommon::callLoginDlg(
                -99999, -999999, account, loginResul.getCode(), loginAccount.mLoginMode);
            return false;
        }
    }

    LoginParam param;
    param.account = account;
    param.password = pwd;
    param.loginMode = static_cast<MailAccount::LoginMode>(row.loginMode);
    AccountInterface accountInterface(param, OwnLogin {});
    accountInterface.setAutoLogin();
    const bool ok = accountInterface.login();
    // Callers waiting for this login take its outcome once the dialog is decided, so that
    // none of them asks for the dialog again or sends a login of its own meanwhile.
    struct ClaimEnd
    {
        AccountInterface& ai;
        const bool ok;
        void now() { ai.endClaim(ok); }
        ~ClaimEnd() { now(); }
    } claimEnd {accountInterface, ok};
    loginResul = accountInterface.getLoginResult();
    loginAccount = accountInterface.getLoginAccount();
    if (row.sAccount == loginAccount.mAccount) {
        loginAccount.m_strUserId = QString::number(row.iID);
    }
    if (ok) {
        if (refreshToken && !registry->storeLogin(loginAccount, row.iID)) {
            ACC_CRIT << "loginAccount"
                     << ", the stored account could not be logged in again"
                     << ", account = " << masked;
        }
        return true;
    }
    // The login waited for has failed and its caller answers for the dialog.
    if (accountInterface.m_joinedLogin) {
        return false;
    }
    // Not the dialog's business: the other login's outcome is still to come.
    if (loginResul.compareCode(LOGIN_ERR_LOGIN_IN_PROGRESS)) {
        ACC_WARN << "loginAccount"
                 << ", another login of the account is under way"
                 << ", account = " << masked;
        return false;
    }
    if (registry->isCallLoginDlg()) {
        ACC_WARN << "loginAccount"
                 << ", after login the account is logining"
                 << ", account = " << masked;
        loginAccount.mLoginState = LOGIN_STATE_IS_LOGINING;
        return false;
    }
    accountInterface.m_waits->pauseFor(kPollPauseMs, [] { return false; });
    registry->beginCallLoginDlg();
    registry->deleteLoginAccount(account, true);
    // The host's dialog may block: the callers waiting here are answered before it opens.
    claimEnd.now();
    ACC_CRIT << "loginAccount" << logTab << ", AccountInterface::login return failure."
             << ", name = " << masked;
    AccountCommon::callLoginDlg(
        -99999, -999999, account, loginResul.getCode(), loginAccount.mLoginMode);
    return false;
}

void AccountInterface::setLoginAccount(const AccountData& loginAccount, bool wdb)
{
    QString name;
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        m_loginAccount = loginAccount;
        name = loginAccount.mAccount;
    }
    if (!wdb) {
        return;
    }
    AccountData record = loginAccount;
    const MailAccount row = MailAccount::find(name);
    if (row.iID != -1) {
        record.mPwd = row.sPassword;
        switch (row.loginMode) {
        case MailAccount::PasswordLoginMode:
        case MailAccount::VerificationCodeLoginMode:
        case MailAccount::SIMLoginMode:
        case MailAccount::QRcodeMode:
            record.mLoginMode = static_cast<MailAccount::LoginMode>(row.loginMode);
            break;
        default:
            break;
        }
        record.mAccount = row.sAccount;
        record.mToken = row.sToken;
        record.mTokenValidTime = row.iTokenValidTime;
        record.mTokenTime = row.tTokenGetTime;
        record.mDeviceId = row.sCloudDeviceId;
        record.mProvCode = row.iProvCode;
        record.mSafeBoxSessionID = row.sSafeBoxSessionID;
        record.mSafeBoxSessionTime = row.tSafeBoxSessionTime;
        record.mSafeBoxSessionValidTime = row.iSafeBoxSessionValidTime;
        record.mShowName = row.sAccount;
        record.mLoginState = accountstate::fromStored(row.accountState);
        record.muserAssetFlag = row.userAssetFlag;
        record.m_areaCode = row.m_areaCode;
        record.m_provCode = row.m_provCode;
    }
    Singleton<AccountManager>::instance()->addLoginAcccount(record);
}

bool AccountInterface::getMemberCenterQRcode(QString& QRcodePath)
{
    const QString account = accountCopy().mAccount;
    QString text;
    AccountData registered;
    if (Singleton<AccountManager>::instance()->getAccountInfo(account, registered)) {
        AccountNetConfig* config = Singleton<AccountNetConfig>::instance();
        text = config->m_memberCenterQRcodeUrl + QStringLiteral("?sourceid=")
            + config->m_memberCenterSource + QStringLiteral("&account=") + account;
        if (Singleton<CreateQRcode>::instance()->getQRcode(
                text, AccountCommon::getGUID32(), QRcodePath)) {
            return true;
        }
    }
    // The QR text carries the account name; the log gets the masked form.
    if (!account.isEmpty()) {
        text.replace(account, AccountCommon::AccountDesensitization(account));
    }
    ACC_CRIT << "getMemberCenterQRcode"
             << " create QRcode failed, QRcodeString = " << text
             << ", QRcodeSavePath = " << QRcodePath;
    return false;
}
