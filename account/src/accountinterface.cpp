#include "accountinterface.h"

#include "accountcommon.h"
#include "accountlog.h"
#include "accountmanager.h"
#include "accountnet.h"

#include "HttpBase2.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace AccountLogin;

std::atomic<bool> AccountInterface::m_stopGet {false};
std::atomic<int> AccountInterface::s_loginID {0};

namespace {

// Longest elapsed time at which a poll may start another attempt.
constexpr qint64 kDeviceAuthLimitMs = 119999;
constexpr qint64 kSimAuthLimitMs = 59999;
constexpr qint64 kQRcodeAuthLimitMs = 119999;
constexpr qint64 kPollPauseMs = 1000;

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

// Every pause waits on this one condition; whatever ends polls (stop request, a newer object,
// an owner ending its object) wakes all of them, and each re-checks its own reasons.
std::mutex& pauseMutex()
{
    static std::mutex m;
    return m;
}

std::condition_variable& pauseWake()
{
    static std::condition_variable cv;
    return cv;
}

void wakePauses()
{
    // Taking the mutex orders the flag change before a waiter's re-check: no lost wake-up.
    {
        std::lock_guard<std::mutex> guard(pauseMutex());
    }
    pauseWake().notify_all();
    // Requests in flight wake too, and end when their operation must.
    CHttpBase2::wakeAll();
}

// Waits `ms` on the poll clock, returning early once `mustEnd` holds (checked under the
// pause mutex, after every wake-up).
template<typename Pred>
void pauseFor(qint64 ms, Pred mustEnd)
{
    AccountInterface::Clock& clock = pollClock();
    std::unique_lock<std::mutex> lock(pauseMutex());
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
            pauseWake().wait(lock);
        } else if (real > 0) {
            pauseWake().wait_for(lock, std::chrono::milliseconds(real));
        }
    }
}

LOGIN_STATE loginStateOfStored(int accountState)
{
    switch (accountState) {
    case MailAccount::QUIT:
        return LOGIN_STATE_QUIT;
    case MailAccount::LOCK:
        return LOGIN_STATE_LOCK;
    case MailAccount::FREEAE:
        return LOGIN_STATE_FREEAE;
    default:
        return LOGIN_STATE_LOGIN_YES;
    }
}

// One-time codes never reach the log; the mask does not reveal their length.
const char* maskCode(const QString& code)
{
    return code.isEmpty() ? "" : "******";
}

} // namespace

AccountInterface::Clock::~Clock() = default;

AccountInterface::Clock* AccountInterface::setClock(Clock* clock)
{
    return clockSlot().exchange(clock, std::memory_order_acq_rel);
}

AccountInterface::AccountInterface(const LoginParam& param)
    : QThread(nullptr)
    , m_loginParam(param)
{
    m_autoLogin = false;
    m_async = false;
    m_loginAccount.mAccount = param.account;
    m_loginAccount.mShowName = param.account;
    m_loginAccount.mPwd = param.password;
    m_loginAccount.mProvCode = param.provCode;
    m_loginAccount.mDeviceId = param.deviceID;
    m_loginAccount.m_areaCode = param.m_areaCode;
    m_loginAccount.m_provCode = param.m_provCode;
    m_loginAccount.mLoginMode = param.loginMode;
    m_loginCallBack = nullptr;
    m_stopGet = true;
    m_loginID = ++s_loginID;
    m_taskID = QStringLiteral("");
    wakePauses();
}

AccountInterface::~AccountInterface()
{
    waitLastEnd();
}

void AccountInterface::waitLastEnd()
{
    if (isCurrentLogin()) {
        m_stopGet = true;
    }
    m_ending = true;
    wakePauses();
    // Waiting also after a switch back to synchronous mode keeps two operations of one object
    // from overlapping; wait() returns at once when the thread is not running.
    wait();
    m_runDone.load(std::memory_order_acquire);
    m_ending = false;
}

bool AccountInterface::start(LOGIN_PROCESS process)
{
    m_currentProcess = process;
    if (m_async) {
        QThread::start();
        return true;
    }
    return dispatch(process);
}

bool AccountInterface::login()
{
    waitLastEnd();
    return start(LOGIN_PROCESS_LOGIN);
}

bool AccountInterface::loginSim()
{
    waitLastEnd();
    return start(LOGIN_PROCESS_SIM);
}

bool AccountInterface::onGetAuthorizeResult(const QString& authRecordID)
{
    waitLastEnd();
    m_authRecordID = authRecordID;
    return start(LOGIN_PROCESS_AUTH);
}

bool AccountInterface::onGetSimAuthorizeResult(const QString& taskID)
{
    waitLastEnd();
    m_taskID = taskID;
    return start(LOGIN_PROCESS_CHECK_SIM);
}

bool AccountInterface::onGetQRcodeAuthResult(const QString& sessionID, LoginCallBack loginCallBack)
{
    waitLastEnd();
    m_sessionID = sessionID;
    m_loginCallBack = std::move(loginCallBack);
    return start(LOGIN_PROCESS_CHECK_QRCODEAUTH);
}

bool AccountInterface::onGetSmsVerifyCode()
{
    waitLastEnd();
    return start(LOGIN_PROCESS_GET_SMS_VERIFY_CODE);
}

bool AccountInterface::onGetQRcode()
{
    waitLastEnd();
    return start(LOGIN_PROCESS_GET_QRCODE);
}

bool AccountInterface::onGetImgVerifyCode()
{
    waitLastEnd();
    return start(LOGIN_PROCESS_GET_IMG_VERIFY_CODE);
}

bool AccountInterface::onCheckSmsVerifyCode()
{
    waitLastEnd();
    return start(LOGIN_PROCESS_CHECK_SMS_VERIFY_CODE);
}

bool AccountInterface::onSsoPortTokenLogin()
{
    waitLastEnd();
    return start(LOGIN_PROCESS_SSOPORT_LOGIN);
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
    const bool isPoll = process == LOGIN_PROCESS_AUTH || process == LOGIN_PROCESS_CHECK_SIM
        || process == LOGIN_PROCESS_CHECK_QRCODEAUTH;
    const CHttpBase2::AbortScope abortScope(
        [this, isPoll] { return isPoll ? pollMustEnd() : m_ending.load(); });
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
    wakePauses();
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
    return m_loginAccount;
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
    return m_loginAccount;
}

// --- the simple operations

bool AccountInterface::simpleOperation(
    bool (AccountNet::*operation)(), const char* tag, bool isLoginProcess, bool countsAsLogin)
{
    AccountNet accountNet(accountCopy(), m_loginParam);
    const bool result = (accountNet.*operation)();
    writeLogin(tag, result);
    processEnd(accountNet, isLoginProcess, countsAsLogin && result);
    return result;
}

bool AccountInterface::doLogin()
{
    if (m_autoLogin) {
        if (isLogined()) {
            return true;
        }
        qint64 code;
        MailAccount::LoginMode mode;
        {
            std::lock_guard<std::mutex> locker(m_resultLock);
            code = m_loginResult.getNumCode();
            mode = m_loginAccount.mLoginMode;
        }
        // Only an account with a kept password can be logged in again without the user.
        if ((code == LOGIN_ERR_REFRESH_TOKEN || code == LOGIN_FAIL)
            && mode != MailAccount::PasswordLoginMode) {
            return false;
        }
    }
    return simpleOperation(&AccountNet::loginCloud, "doLogin", true, true);
}

bool AccountInterface::doLoginSsoport()
{
    return simpleOperation(&AccountNet::loginCloud, "doLoginSsoport", true, true);
}

bool AccountInterface::doCheckSmsVerifyCode()
{
    return simpleOperation(&AccountNet::checkSmsVerifyCode, "doCheckSmsVerifyCode", true, true);
}

bool AccountInterface::doLoginSim()
{
    return simpleOperation(&AccountNet::loginSim, "doLoginSim", false, false);
}

bool AccountInterface::doGetSmsVerifyCode()
{
    return simpleOperation(&AccountNet::getSmsVerifyCode, "doGetSmsVerifyCode", false, false);
}

bool AccountInterface::doGetQRcode()
{
    return simpleOperation(&AccountNet::getLoginQRcode, "doGetQRcode", false, false);
}

bool AccountInterface::doGetImgVerifyCode()
{
    return simpleOperation(&AccountNet::getImgVerifyCode, "doGetImgVerifyCode", false, false);
}

void AccountInterface::processEnd(AccountNet& accountNet, bool isLoginProcess, bool loginSuccessed)
{
    std::lock_guard<std::mutex> locker(m_resultLock);
    // Every caller is done with the exchange object: its records are moved, not copied.
    m_loginResult = accountNet.takeLoginResult();
    m_loginAccount = accountNet.takeLoginAccount();
    // A superseded object still reports its own outcome but leaves the registry alone.
    if (!isCurrentLogin() && !m_registersAlways) {
        return;
    }
    // Cut short by its owner: the failure says nothing about the account.
    if (m_ending.load() && !loginSuccessed) {
        return;
    }
    if (isLoginProcess) {
        m_loginAccount.mLoginState = loginSuccessed ? LOGIN_STATE_LOGIN_YES : LOGIN_STATE_LOGIN_NO;
        if (!Singleton<AccountManager>::instance()->addLoginAcccount(m_loginAccount)) {
            m_loginResult.setCode(LOGIN_ERR_ADD_ACCOUNT_TO_DB, true);
        }
    }
}

void AccountInterface::writeLogin(const char* operation, bool result)
{
    QString account;
    MailAccount::LoginMode mode;
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        account = m_loginAccount.mAccount;
        mode = m_loginAccount.mLoginMode;
    }
    ACC_INFO << "[Login] " << operation << " result = " << (result ? "1" : "0")
             << ", account = " << AccountCommon::AccountDesensitization(account)
             << ", loginMode = " << static_cast<int>(mode)
             << ", smsVerifyCode = " << maskCode(m_loginParam.smsVerifyCode)
             << ", verifyCode = " << maskCode(m_loginParam.verifyCode);
}

// --- polling

bool AccountInterface::pollMustEnd()
{
    return !isCurrentLogin() || m_stopGet.load() || m_ending.load();
}

void AccountInterface::pollPause()
{
    pauseFor(kPollPauseMs, [this] { return pollMustEnd(); });
}

bool AccountInterface::doGetAuthorizeResult()
{
    Clock& clock = pollClock();
    const qint64 startMs = clock.nowMs();
    bool bSuccess = false;
    m_stopGet = false;
    AccountNet accountNet(accountCopy(), m_loginParam);
    while (!pollMustEnd() && clock.nowMs() - startMs <= kDeviceAuthLimitMs) {
        if (accountNet.getUserAuthDevInfo(m_authRecordID)) {
            bSuccess = true;
            break;
        }
        if (accountNet.getLoginResult().getNumCode() == LOGIN_ERR_REFUSE_AUTH) {
            break;
        }
        pollPause();
    }
    if (!bSuccess && !pollMustEnd() && clock.nowMs() - startMs > kDeviceAuthLimitMs) {
        accountNet.setLoginResultCode(LOGIN_ERR_TIMEOUT_QRCODE_INVALID);
    }
    writeLogin("doGetAuthorizeResult", bSuccess);
    const bool loggedIn = int(accountNet.getLoginAccount().mLoginState) == LOGIN_STATE_LOGIN_YES;
    processEnd(accountNet, bSuccess, loggedIn);
    return bSuccess;
}

bool AccountInterface::doGetSimAuthorizeResult()
{
    Clock& clock = pollClock();
    bool bSuccess = false;
    m_stopGet = false;
    AccountNet accountNet(accountCopy(), m_loginParam);
    // The SIM limit counts from the first query, after the status round trip.
    const qint64 startMs = clock.nowMs();
    while (!pollMustEnd() && clock.nowMs() - startMs <= kSimAuthLimitMs) {
        if (accountNet.querySendSingleMsgResult(m_taskID)) {
            bSuccess = true;
            break;
        }
        const qint64 code = accountNet.getLoginResult().getNumCode();
        if (code != LOGIN_ERR_NETWORK_FAIL && code != LOGIN_ERR_SIM_AUTH_ING) {
            break;
        }
        pollPause();
    }
    if (!bSuccess && !pollMustEnd() && clock.nowMs() - startMs > kSimAuthLimitMs) {
        accountNet.setLoginResultCode(LOGIN_ERR_SIM_AUTH_TIMEOUT);
    }
    writeLogin("doGetSimAuthorizeResult", bSuccess);
    const bool loggedIn = int(accountNet.getLoginAccount().mLoginState) == LOGIN_STATE_LOGIN_YES;
    processEnd(accountNet, bSuccess, loggedIn);
    return bSuccess;
}

bool AccountInterface::doGetQRcodeAuthResult()
{
    Clock& clock = pollClock();
    const qint64 startMs = clock.nowMs();
    bool bSuccess = false;
    m_stopGet = false;
    AccountNet accountNet(accountCopy(), m_loginParam);
    qint64 lastLoginCode = -1;
    while (!pollMustEnd() && clock.nowMs() - startMs <= kQRcodeAuthLimitMs) {
        if (accountNet.getQRcodeAuth(m_sessionID)) {
            bSuccess = true;
            break;
        }
        const qint64 code = accountNet.getLoginResult().getNumCode();
        if (code != LOGIN_ERR_NETWORK_FAIL && m_loginCallBack && code != lastLoginCode) {
            lastLoginCode = code;
            {
                // The host may show the intermediate state while the poll goes on.
                std::lock_guard<std::mutex> locker(m_resultLock);
                m_loginResult = accountNet.getLoginResult();
                m_loginAccount = accountNet.getLoginAccount();
            }
            if (code != CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH && code != CLOUD_LOGIN_CODE_NOT_FIND_QRCODE
                && code != CLOUD_LOGIN_CODE_QRCODE_NOT_SAME_WITH_LOGIN) {
                break;
            }
            if (code == CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH) {
                m_loginCallBack(code);
            }
        }
        pollPause();
    }
    if (!bSuccess && !pollMustEnd() && clock.nowMs() - startMs > kQRcodeAuthLimitMs) {
        const qint64 last = accountNet.getLoginResult().getNumCode();
        if (last == CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH || last == CLOUD_LOGIN_CODE_NOT_FIND_QRCODE) {
            accountNet.setLoginResultCode(LOGIN_ERR_TIMEOUT_QRCODE_INVALID);
        }
    }
    writeLogin("doGetQRcodeAuthResult", bSuccess);
    const bool loggedIn = int(accountNet.getLoginAccount().mLoginState) == LOGIN_STATE_LOGIN_YES;
    processEnd(accountNet, bSuccess, loggedIn);
    return bSuccess;
}

// --- token upkeep and the synchronous login

bool AccountInterface::isLogined()
{
    LOGIN_STATE state;
    AccountData account;
    {
        std::lock_guard<std::mutex> locker(m_resultLock);
        state = Singleton<AccountManager>::instance()->alreadyLogged(m_loginAccount);
        if (state == LOGIN_STATE_LOGIN_YES || state == LOGIN_STATE_IS_LOGINING) {
            // A login of the same account under way elsewhere counts as logged in.
            m_loginResult.setCode(LOGIN_SUCCESS, true);
            return true;
        }
        account = m_loginAccount;
    }
    if (state != LOGIN_STATE_NEED_REFRESH_TOKEN) {
        return false;
    }
    AccountNet accountNet(account, m_loginParam);
    const bool successed = accountNet.refreshToken(account.mToken);
    return updateLocalToken(successed, accountNet);
}

bool AccountInterface::updateLocalToken(bool successed, AccountNet& accountNet)
{
    const AccountData refreshed = accountNet.getLoginAccount();
    // An unreachable service leaves the old token in place; it stays in use.
    if (successed || !refreshed.mToken.isEmpty()) {
        {
            std::lock_guard<std::mutex> locker(m_resultLock);
            m_loginAccount.mToken = refreshed.mToken;
            m_loginAccount.mTokenTime = refreshed.mTokenTime;
            m_loginAccount.mTokenValidTime = refreshed.mTokenValidTime;
            m_loginAccount.mLoginState = LOGIN_STATE_LOGIN_YES;
            m_loginResult.setCode(LOGIN_SUCCESS, true);
            Singleton<AccountManager>::instance()->addLoginAcccount(m_loginAccount);
        }
        writeLogin("updateLocalToken", true);
        return true;
    }
    writeLogin("updateLocalToken", false);
    processEnd(accountNet, false, false);
    std::lock_guard<std::mutex> locker(m_resultLock);
    m_loginAccount.mLoginState = LOGIN_STATE_LOGIN_NO;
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
    bool ok;
    {
        AccountInterface accountInterface(param);
        accountInterface.m_registersAlways = true;
        accountInterface.setAutoLogin();
        ok = accountInterface.login();
        loginResul = accountInterface.getLoginResult();
        loginAccount = accountInterface.getLoginAccount();
    }
    if (row.sAccount == loginAccount.mAccount) {
        loginAccount.m_strUserId = QString::number(row.iID);
    }
    if (ok) {
        return true;
    }
    if (registry->isCallLoginDlg()) {
        ACC_WARN << "loginAccount"
                 << ", after login the account is logining"
                 << ", account = " << masked;
        loginAccount.mLoginState = LOGIN_STATE_IS_LOGINING;
        return false;
    }
    pauseFor(kPollPauseMs, [] { return false; });
    registry->beginCallLoginDlg();
    registry->deleteLoginAccount(account, true);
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
        name = m_loginAccount.mAccount;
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
        record.mLoginState = loginStateOfStored(row.accountState);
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
