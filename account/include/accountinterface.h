// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "accountbase.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class AccountNet;

/**
 * Progress callback of the QR-code poll: receives the service's code, on the polling thread
 * with no lock held. It may read the object's getters, never call its entry points.
 */
using LoginCallBack = std::function<void(qint64)>;

/**
 * One login operation against the authentication service, run in the caller's thread or, after
 * setAsync(), on the object's own thread.
 *
 * Build one from a LoginParam, call one entry point, then read getLoginResult() and
 * getLoginAccount(): at once in synchronous mode, after the thread has finished in asynchronous
 * mode (the entry point's true then only means "started"). Building an object makes it the
 * current one and raises the process-wide stop request for every poll under way; only the
 * current object registers its outcome with the account registry.
 *
 * The entry points, the setters and the destructor are called from the owner's thread; the
 * getters from any thread. Never destroy the object from its own thread body.
 */
class ACCOUNT_EXPORT AccountInterface : public QThread
{
public:
    enum LOGIN_PROCESS {
        LOGIN_PROCESS_LOGIN = 0,
        LOGIN_PROCESS_AUTH = 1,
        LOGIN_PROCESS_GET_SMS_VERIFY_CODE = 2,
        LOGIN_PROCESS_CHECK_SMS_VERIFY_CODE = 3,
        LOGIN_PROCESS_SIM = 4,
        LOGIN_PROCESS_CHECK_SIM = 5,
        LOGIN_PROCESS_GET_IMG_VERIFY_CODE = 6,
        LOGIN_PROCESS_GET_QRCODE = 7,
        LOGIN_PROCESS_CHECK_QRCODEAUTH = 8,
        LOGIN_PROCESS_SSOPORT_LOGIN = 9,
    };
    using LoginCallBack = ::LoginCallBack;

    /**
     * The clock the polls pace themselves by and measure their time limits with; the pause of
     * loginAccount() before the login dialog runs on it too. The default is the system's
     * monotonic clock; a test installs its own to run a 120 s poll in no time.
     */
    class ACCOUNT_EXPORT Clock
    {
    public:
        virtual ~Clock();
        /** Monotonic milliseconds; only differences are used. */
        virtual qint64 nowMs() = 0;
        /**
         * A pause of `ms` of this clock's time is about to begin: returns the real milliseconds
         * to block for before the clock is asked again (0: ask again at once, negative: block
         * until woken by a stop request, supersession or destruction). A clock of its own may
         * move its time forward here. Called on the pausing thread with the pause lock held: it
         * must not call back into any AccountInterface.
         */
        virtual qint64 realWaitMs(qint64 ms) = 0;
    };

    explicit AccountInterface(const AccountLogin::LoginParam& param);
    /** Ends a running operation (a poll at once) and waits for the thread. */
    ~AccountInterface() override;

    /*
     * The entry points. Each first waits for the object's previous operation to finish (a
     * poll is stopped first; a login, an SMS request or a fetch runs to its end), then runs
     * the new one: in the caller's thread,
     * returning its outcome, or, after setAsync(), on the object's thread, returning true.
     * Called while an operation of the object runs where it cannot be ended first (from the
     * object's own thread, such as the QR callback, or while another entry point is under way),
     * an entry point returns false with LOGIN_ERR_OPERATION_RUNNING as the result's code and
     * changes nothing else.
     */
    bool login();
    bool loginSim();
    bool onGetAuthorizeResult(const QString& authRecordID);
    bool onGetSimAuthorizeResult(const QString& taskID);
    bool onGetQRcodeAuthResult(const QString& sessionID, LoginCallBack loginCallBack);
    bool onGetSmsVerifyCode();
    bool onGetQRcode();
    bool onGetImgVerifyCode();
    bool onCheckSmsVerifyCode();
    bool onSsoPortTokenLogin();

    /** Entry points called afterwards run on the object's thread. */
    void setAsync();
    void setSync();
    /** Marks the login as an automatic re-login of a known account (cannot be cleared). */
    void setAutoLogin();
    /** Raises the process-wide stop request: every running poll ends at once. */
    void stopGetAuthorizeResult();

    LOGIN_PROCESS getCurrentProcess();
    AccountLogin::LoginResult getLoginResult();
    AccountLogin::AccountData getLoginAccount();
    AccountLogin::LoginParam getloginParam();
    /** True while no newer AccountInterface has been built. */
    bool isCurrentLogin();

    /**
     * Hands the object an account record; with `wdb` the record, completed from the stored
     * row of the same account when there is one, is registered with the registry.
     */
    void setLoginAccount(const AccountLogin::AccountData& loginAccount, bool wdb);
    /** Writes the member-centre QR image for the object's (registered) account. */
    bool getMemberCenterQRcode(QString& QRcodePath);

    /**
     * Logs a stored account in, synchronously in the caller's thread: the registry's entry when
     * usable (refreshing its token when due), else a silent login with the stored password, else
     * the host's login dialog, asked for once until the host clears the registry's dialog flag.
     * `refreshToken` discards the registry's entry first (the stored row is logged out, and
     * logged in again with the new token when the re-login succeeds). `logTab` only tags the
     * failure line. While this process runs another such login of the account it waits for
     * that one (bounded by a login's own time-outs) and returns its outcome, failure included
     * (the dialog is that login's to ask for), else false with LOGIN_ERR_LOGIN_IN_PROGRESS. A
     * "logging in" mark of the registry that no login of the process owns is taken over. Its own
     * interface object neither supersedes the host's objects nor stops their polls, and registers
     * the outcome even when a newer object exists.
     */
    static bool loginAccount(const QString& account, AccountLogin::LoginResult& loginResul,
        AccountLogin::AccountData& loginAccount, const QString& logTab, bool refreshToken);

    /** Installs the poll clock (nullptr: the monotonic system clock); returns the previous one. */
    static Clock* setClock(Clock* clock);

protected:
    void run() override;

private:
    /** An object of loginAccount() itself: not current, supersedes nothing, stops no poll. */
    struct OwnLogin
    {
    };
    AccountInterface(const AccountLogin::LoginParam& param, OwnLogin);

    /** How an operation's outcome reaches the registry. */
    enum class Registration {
        None, ///< not at all
        LoginOutcome, ///< logged in on success, not logged in on failure
    };
    /** What the registry says about an automatic re-login. */
    enum class RegistryCheck {
        LoggedIn, ///< usable entry, token refreshed when due
        MustLogIn, ///< a login has to run
        LoginUnderWay, ///< another login of the account did not end in time
        JoinedFailure, ///< another login of the account ended, and failed: its outcome is ours
    };
    struct PollRules;
    struct Waits;
    struct LoginClaim;

    void waitLastEnd();
    /** Waits for the running operation; a poll, or with `evenIfNoPoll` any, is ended first. */
    void endLastOperation(bool evenIfNoPoll);
    /** Runs one entry point, or refuses it while an operation of the object is running. */
    bool enter(LOGIN_PROCESS process, const char* name, const std::function<void()>& setUp);

    bool doLogin();
    bool runLogin();
    /** Waits for another object's login of the same account and takes its outcome. */
    RegistryCheck joinLogin(const std::shared_ptr<LoginClaim>& other);
    /** Hands this object's outcome to the logins waiting for it and ends its claim. */
    void endClaim(bool ok);
    bool doLoginSsoport();
    bool doGetAuthorizeResult();
    bool doGetSmsVerifyCode();
    bool doCheckSmsVerifyCode();
    bool doLoginSim();
    bool doGetSimAuthorizeResult();
    bool doGetImgVerifyCode();
    bool doGetQRcode();
    bool doGetQRcodeAuthResult();

    bool start(LOGIN_PROCESS process);
    bool dispatch(LOGIN_PROCESS process);
    bool simpleOperation(
        bool (AccountNet::*operation)(), const char* tag, Registration registration);
    bool poll(const PollRules& rules, const QString& id);
    RegistryCheck isLogined();
    bool updateLocalToken(bool successed, AccountNet& accountNet);
    /** Takes the exchange's outcome; registers it as `registerAs` (nullopt: not at all). */
    void processEnd(AccountNet& accountNet, std::optional<AccountLogin::LOGIN_STATE> registerAs);
    /** Leaves the registry entry "not logged in" when this object's check marked it. */
    void endLoginUnderWay();
    /** An automatic re-login that cannot run: the entry says "not logged in". */
    void giveUpAutoLogin();
    bool mayRegister();
    void writeLogin(const char* operation, bool result);

    /** True when a poll of this object must end: stopped, superseded or being ended. */
    bool pollMustEnd();
    /** Waits one poll pause; returns early when the poll must end. */
    void pollPause();
    AccountLogin::AccountData accountCopy();

    AccountLogin::LoginParam m_loginParam;
    static std::atomic<bool> m_stopGet;
    static std::atomic<int> s_loginID;
    int m_loginID;
    std::atomic<LOGIN_PROCESS> m_currentProcess {LOGIN_PROCESS_LOGIN};
    QString m_authRecordID;
    QString m_sessionID;
    QString m_taskID;
    std::atomic<bool> m_async;
    /**
     * The object's record. A new object's token and last-login times are its construction
     * time, made local only when the whole record is first read: a usable account's check
     * replaces the record before that, and a local time is a conversion under a process-wide
     * lock.
     */
    class Record
    {
    public:
        Record();
        Record& operator=(const AccountLogin::AccountData& record);
        Record& operator=(AccountLogin::AccountData&& record);
        /** The whole record. */
        AccountLogin::AccountData& get();
        /** The record without its construction times: for any other field. */
        AccountLogin::AccountData& fields() { return m_data; }

    private:
        AccountLogin::AccountData m_data;
        qint64 m_bornMs = 0;
        QDateTime m_bornFixed;
        bool m_bornPending = true;
    };

    AccountLogin::LoginResult m_loginResult;
    Record m_loginAccount;
    LoginCallBack m_loginCallBack;
    std::mutex m_resultLock;
    bool m_autoLogin;
    // The object of a synchronous account login: its outcome is registered even when a newer
    // object exists, or concurrent synchronous logins would leave each other's accounts
    // marked "logging in" without a token.
    bool m_registersAlways = false;
    // Raised while the owner ends this object's operation; unlike m_stopGet a starting poll
    // cannot clear it, so the destructor never waits out a whole poll.
    std::atomic<bool> m_ending {false};
    // Held while an entry point runs in the caller's thread (a synchronous operation included).
    std::atomic<bool> m_entered {false};
    // The registry check of this object marked its account "logging in".
    bool m_markedLoggingIn = false;
    // Released by the thread body when it is done: QThread::wait() orders the thread's writes
    // before the owner's reads, but where ThreadSanitizer cannot see it.
    std::atomic<bool> m_runDone {false};
    std::unique_ptr<Waits> m_waits;
    // This object's automatic re-login, which others of the account wait for.
    std::shared_ptr<LoginClaim> m_claim;
    // The outcome was taken from another object's login of the account.
    bool m_joinedLogin = false;
};
