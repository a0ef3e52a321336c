// SPDX-License-Identifier: BSD-3-Clause
#include "accountmanager.h"

#include "accountclock.h"
#include "accountcommon.h"
#include "accountdb.h"
#include "accountdb_p.h"
#include "accountlog.h"
#include "accountmanager_p.h"
#include "accountstate_p.h"
#include "accountstore.h"
#include "accountstore_p.h"
#include "base/deployment.h"
#include "base/settingssingleton.h"

#include <QDateTime>

#include <atomic>
#include <shared_mutex>
#include <system_error>
#include <thread>

using namespace AccountLogin;

namespace {

// One clock for the whole process, shared by every manager; null selects the system clock. It is
// atomic because it can be replaced while another thread reads the time.
std::atomic<AccountManager::Clock> g_clock {nullptr};

// Account names go through here before they are written to a log line.
QString masked(const QString& account)
{
    return AccountCommon::AccountDesensitization(account);
}

/**
 * More than half of a lifetime of `validSecs` seconds lies `elapsedMs` behind. A lifetime comes
 * from a reply or the store and may be any 64-bit number: one too long to count in
 * milliseconds never reaches its half, one too far below zero always has.
 */
bool pastHalfLifetime(qint64 elapsedMs, qint64 validSecs)
{
    // Half of validSecs seconds is validSecs * 500 milliseconds, which avoids a division and its
    // rounding. A lifetime of 3600 gives 1800000, so an elapsed time of 1800000 is not past half,
    // while 1800001 is.
    qint64 halfMs = 0;
    if (__builtin_mul_overflow(validSecs, qint64(500), &halfMs)) {
        return validSecs < 0;
    }
    return elapsedMs > halfMs;
}

/** A token obtained at `getMs` with a lifetime of `validSecs` (above 0) still runs at `nowMs`. */
bool stillValid(qint64 getMs, qint64 validSecs, qint64 nowMs)
{
    // Both steps can overflow: seconds to milliseconds, then the sum with the start time. As
    // validSecs is above 0, either overflow can only mean an end beyond the 64-bit range. The last
    // millisecond counts as valid: a token obtained at 1000000 for 60 seconds ends at 1060000 and
    // is accepted at exactly that time.
    qint64 lifeMs = 0;
    qint64 endMs = 0;
    if (__builtin_mul_overflow(validSecs, qint64(1000), &lifeMs)
        || __builtin_add_overflow(getMs, lifeMs, &endMs)) {
        return true; // ends later than any time there is
    }
    return endMs >= nowMs;
}

/**
 * The registry's record of a stored row, made from `blank` (a default record: its times are
 * the construction's, taken once for a whole load): the token only while it runs.
 */
AccountData recordFromRow(
    const AccountData& blank, const MailAccount& row, qint64 tokenMs, qint64 nowMs)
{
    AccountData d = blank;
    accountrecord::fillFromRow(d, row);
    // A null token time is one the store did not know: the token is kept and refreshed first.
    if (!row.sToken.isEmpty() && row.iTokenValidTime > 0
        && (row.tTokenGetTime.isNull() || stillValid(tokenMs, row.iTokenValidTime, nowMs))) {
        d.mToken = row.sToken;
        d.mTokenValidTime = row.iTokenValidTime;
        d.mTokenTime = row.tTokenGetTime;
    } else {
        d.mToken = QStringLiteral("");
        d.mTokenValidTime = 0;
        d.mLoginState = LOGIN_STATE_LOGIN_NO;
    }
    return d;
}

/** The registry built on a thread of its own, joined when the process ends. */
struct Preparation
{
    std::once_flag once;
    std::thread thread;
    ~Preparation()
    {
        if (thread.joinable()) {
            thread.join();
        }
    }
};

} // namespace

void accountregistry::prepare()
{
    static Preparation p;
    std::call_once(p.once, [] {
        try {
            p.thread = std::thread([] { Singleton<AccountManager>::instance(); });
        } catch (const std::system_error&) {
            // No thread to spare: the registry is built on first use, as without this.
        }
    });
}

// Installs a replacement clock and returns the previous one, so the caller can put it back
// afterwards; passing null returns to the system clock. alreadyLogged and deleteLoginAccount read
// the time with m_accountLock held, so a replacement must not call methods that take that mutex.
AccountManager::Clock AccountManager::setClock(Clock clock)
{
    return g_clock.exchange(clock);
}

qint64 AccountManager::currentMSecsSinceEpoch()
{
    // The pointer is loaded once into a local. Testing and calling g_clock separately would allow
    // setClock(nullptr) to come in between, and a null pointer would be called.
    const Clock clock = g_clock.load();
    return clock ? clock() : QDateTime::currentMSecsSinceEpoch();
}

// Uses the given store, or the shared AccountDB instance when store is null. loadLocalAccount runs
// in the body, after the map and m_store are initialised, because it needs both.
AccountManager::AccountManager(AccountDB* store)
    : mLoginedList(new QMap<QString, AccountData>())
    , m_callLoginDlg(false)
    , m_firstReshToken(true)
    , m_userID(-1)
    , m_userDomainId(QStringLiteral(""))
    , m_cutoverStatus(20)
    , m_belongsPlatform(20)
    , m_userAssetFlag(0)
    , nUserVipLevel(-1)
    , nUserUploadSizeLimitInMB(-1)
    , llPersonalDiskTotalSize(-1)
    , llPersonalDiskFreeSize(-1)
    , llFamilyDiskTotalSize(-1)
    , llFamilyDiskFreeSize(-1)
    , llMountDiskTotalSize(-1)
    , llMountDiskFreeSize(-1)
    , m_store(store ? store : AccountDB::instance())
{
    // Accounts kept from an earlier run come back logged in (their first check asks for a
    // token refresh), and the host's account list is filled once.
    loadLocalAccount();
}

AccountManager::~AccountManager()
{
    // Only the map is released. The store belongs to the caller or is the shared instance, so it
    // must not be deleted here.
    delete mLoginedList;
}

void AccountManager::setCurrentAccount(const QString& account)
{
    // The current account has a mutex of its own, held just for the assignment. It can therefore
    // be read or set while m_accountLock is held without blocking on it.
    std::lock_guard<std::mutex> locker(m_accountLocak2);
    m_currentAccount = account;
}

QString AccountManager::getCurrentAccount()
{
    std::lock_guard<std::mutex> locker(m_accountLocak2);
    return m_currentAccount;
}

// ---------------------------------------------------------------------------------------
// Logged-in map

void AccountManager::putRecord(const QString& key, const AccountData& record)
{
    mLoginedList->insert(key, record);
    const qint64 wall = record.mTokenTime.toMSecsSinceEpoch();
    const auto known = m_tokenMs.constFind(key);
    TokenStamp stamp {wall, 0};
    if (known != m_tokenMs.constEnd() && known->wallMs == wall) {
        // The same token time again: its steady stamp already holds its real age.
        stamp.steadyMs = known->steadyMs;
    } else {
        stamp.steadyMs
            = accountclock::steadyMs() - qMax<qint64>(0, currentMSecsSinceEpoch() - wall);
    }
    m_tokenMs.insert(key, stamp);
}

// Counterpart of putRecord, also called with m_accountLock held. A key left behind in m_tokenMs
// would give a stale time to tokenMs. Removing a key that is not there does nothing.
void AccountManager::dropRecord(const QString& key)
{
    mLoginedList->remove(key);
    m_tokenMs.remove(key);
}

qint64 AccountManager::tokenAgeMs(const QString& key, const AccountData& record) const
{
    const qint64 now = currentMSecsSinceEpoch();
    const auto stamp = m_tokenMs.constFind(key);
    if (stamp == m_tokenMs.constEnd()) {
        return now - record.mTokenTime.toMSecsSinceEpoch();
    }
    return qMax(now - stamp->wallMs, accountclock::steadyMs() - stamp->steadyMs);
}

bool AccountManager::addLoginAcccount(const AccountData& loginedAccount)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    putRecord(loginedAccount.mAccount, loginedAccount);
    if (loginedAccount.mAccount != loginedAccount.mShowName) {
        dropRecord(loginedAccount.mShowName);
    }
    return true;
}

bool AccountManager::tokenDue(const QString& key, const AccountData& record) const
{
    return m_firstReshToken.load() || record.mTokenTime.isNull()
        || pastHalfLifetime(tokenAgeMs(key, record), record.mTokenValidTime);
}

std::optional<AccountData> AccountManager::usableRecord(
    const QString& key, const QString& showName, const QString& pwd, MailAccount::LoginMode mode)
{
    // Shared: it only reads, and it is what many threads' logins of usable accounts do.
    std::shared_lock<std::shared_mutex> locker(m_accountLock);
    const auto it = mLoginedList->constFind(key);
    if (it == mLoginedList->constEnd() || it->mPwd != pwd || it->mLoginMode != mode
        || static_cast<int>(it->mLoginState) != LOGIN_STATE_LOGIN_YES || it->mToken.isEmpty()
        || tokenDue(key, *it)) {
        return std::nullopt;
    }
    std::optional<AccountData> record(*it);
    record->mShowName = showName;
    return record;
}

LOGIN_STATE AccountManager::alreadyLogged(AccountData& loginedAccount)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    const QString key = loginedAccount.mAccount;
    const QString showName = loginedAccount.mShowName;

    auto it = mLoginedList->find(key);
    if (it == mLoginedList->end()) {
        ACC_WARN << "[Login] alreadyLogged"
                 << ", not found local account, need login"
                 << ", account = " << masked(key);
        loginedAccount.mLoginState = LOGIN_STATE_IS_LOGINING;
        putRecord(key, loginedAccount);
        return LOGIN_STATE_LOGIN_NO;
    }
    if (it->mPwd != loginedAccount.mPwd || it->mLoginMode != loginedAccount.mLoginMode) {
        ACC_WARN << "[Login] alreadyLogged"
                 << ", pwd or loginmode was changed, need login"
                 << ", account = " << masked(key)
                 << ", loginmode = " << static_cast<int>(loginedAccount.mLoginMode)
                 << ", loginedmode = " << static_cast<int>(it->mLoginMode);
        loginedAccount.mLoginState = LOGIN_STATE_IS_LOGINING;
        putRecord(key, loginedAccount);
        return LOGIN_STATE_LOGIN_NO;
    }

    loginedAccount = *it;
    loginedAccount.mShowName = showName;

    const int state = it->mLoginState;
    if (state == LOGIN_STATE_IS_LOGINING) {
        ACC_WARN << "[Login] alreadyLogged"
                 << ", is logining"
                 << ", account = " << masked(key);
        return LOGIN_STATE_IS_LOGINING;
    }
    if (state != LOGIN_STATE_LOGIN_YES || it->mToken.isEmpty()) {
        ACC_WARN << "[Login] alreadyLogged"
                 << ", not found local account, need login"
                 << ", account = " << masked(key)
                 << ", loginmode = " << static_cast<int>(it->mLoginMode)
                 << ", loginstate = " << state;
        it->mLoginState = LOGIN_STATE_IS_LOGINING;
        return LOGIN_STATE_LOGIN_NO;
    }
    if (tokenDue(key, *it)) {
        const qint64 elapsed = tokenAgeMs(key, *it);
        m_firstReshToken.store(false);
        // Pushed forward so that checks racing the refresh do not ask for another one.
        it->mTokenTime = it->mTokenTime.addMSecs(20000);
        m_tokenMs.insert(key,
            TokenStamp {
                it->mTokenTime.toMSecsSinceEpoch(), accountclock::steadyMs() - elapsed + 20000});
        ACC_WARN << "[Login] alreadyLogged"
                 << ", refresh token"
                 << ", account = " << masked(key)
                 << ", loginmode = " << static_cast<int>(it->mLoginMode);
        return LOGIN_STATE_NEED_REFRESH_TOKEN;
    }
    return LOGIN_STATE_LOGIN_YES;
}

void AccountManager::deleteLoginAccount(const QString& account, bool force)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    if (!force) {
        auto it = mLoginedList->constFind(account);
        if (it == mLoginedList->constEnd()) {
            ACC_WARN << "[Login] deleteLoginAccount"
                     << ", deleteLoginAccount failed account not found"
                     << ", account" << masked(account);
            return;
        }
        const AccountData stored = *it;
        // The stored account is logged out even when the removal below is refused.
        modifyAccountState(MailAccount::find(account).iID, MailAccount::QUIT);

        if (static_cast<int>(stored.mLoginState) == LOGIN_STATE_IS_LOGINING) {
            ACC_WARN << "[Login] deleteLoginAccount"
                     << ", deleteLoginAccount failed mLoginState is LOGIN_STATE_IS_LOGINING"
                     << ", account" << masked(account);
            return;
        }
        if (isCallLoginDlg()) {
            ACC_WARN << "[Login] deleteLoginAccount"
                     << ", deleteLoginAccount failed, the account is logining"
                     << ", account" << masked(account);
            return;
        }
        const qint64 sinceToken = tokenAgeMs(account, stored);
        if (!stored.mToken.isEmpty() && sinceToken <= 19999) {
            ACC_WARN << "[Login] deleteLoginAccount"
                     << ", deleteLoginAccount failed, the token get time distance currentDateTime "
                        "not enough 20s "
                     << ", account" << masked(account);
            return;
        }
        ACC_WARN << "[Login] deleteLoginAccount"
                 << "token time = " << sinceToken;
    }
    ACC_WARN << "[Login] deleteLoginAccount"
             << ", deleteLoginAccount"
             << ",account" << masked(account) << ", is force = " << (force ? 1 : 0);
    dropRecord(account);
}

bool AccountManager::modifyAccountState(const QString& account, LOGIN_STATE state)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    auto it = mLoginedList->find(account);
    if (it == mLoginedList->end()) {
        return false;
    }
    it->mLoginState = state;
    return true;
}

void AccountManager::endLoginUnderWay(const QString& account)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    auto it = mLoginedList->find(account);
    if (it != mLoginedList->end() && int(it->mLoginState) == LOGIN_STATE_IS_LOGINING) {
        it->mLoginState = LOGIN_STATE_LOGIN_NO;
    }
}

bool AccountManager::getAccountInfo(const QString& account, AccountData& loginedAccount)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    auto it = mLoginedList->constFind(account);
    if (it == mLoginedList->constEnd()) {
        return false;
    }
    loginedAccount = *it;
    return true;
}

bool AccountManager::getMailAccountTokenByName(MailAccount& mailAccount, const QString& account)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    auto it = mLoginedList->constFind(account);
    if (it == mLoginedList->constEnd()) {
        return false;
    }
    accountToMailAccount(mailAccount, *it);
    return true;
}

// ---------------------------------------------------------------------------------------
// Persistence

void AccountManager::loadLocalAccount()
{
    // Read with one statement and no lock held: the logged-in checks of other threads go on
    // meanwhile, and the lock is taken only to put the result in place.
    QMap<QString, AccountData> records;
    QHash<QString, TokenStamp> tokenTimes;
    const AccountData blank;
    const qint64 blankMs = blank.mTokenTime.toMSecsSinceEpoch();
    const qint64 now = currentMSecsSinceEpoch();
    const qint64 steadyNow = accountclock::steadyMs();
    AccountDBPrivate::fetchRowsById(m_store, QStringLiteral("accountState=? AND cutoverStatus=?"),
        {static_cast<int>(MailAccount::NORMAL), 1}, [&](MailAccount& row, qint64 tokenMs) {
            MailAccount::add(row);
            AccountData record = recordFromRow(blank, row, tokenMs, now);
            const QString key = record.mAccount;
            const bool storedTime = !record.mToken.isEmpty() && !row.tTokenGetTime.isNull();
            const qint64 wall = storedTime ? tokenMs
                : record.mToken.isEmpty()  ? blankMs
                                           : record.mTokenTime.toMSecsSinceEpoch();
            // As putRecord() stamps a new token time: its age so far on the steady clock too.
            tokenTimes.insert(key, TokenStamp {wall, steadyNow - qMax<qint64>(0, now - wall)});
            records.insert(key, std::move(record));
            return true;
        });
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    mLoginedList->swap(records);
    m_tokenMs.swap(tokenTimes);
}

// Updates an existing MailAccount entry; it never creates one. The user domain id is tried first,
// then the account name, and false is returned when neither finds an entry. A failed modify is
// logged but still returns true. It takes no lock, which lets updateSafeBoxSession call it with
// m_accountLock held.
bool AccountManager::addAccount(MailAccount& mailAccount)
{
    MailAccount entry = !mailAccount.userDomainId.isEmpty()
        ? MailAccount::findByUserDomainId(mailAccount.userDomainId)
        : MailAccount::find(mailAccount.sAccount);
    if (entry.iID == -1) {
        entry = MailAccount::find(mailAccount.sAccount);
    }
    if (entry.iID == -1) {
        return false;
    }
    // Fields are copied one by one onto the entry that was found, so its iID, sAccount and
    // sShowName stay as they are. A new field in MailAccount has to be added here, in
    // accountToMailAccount and in recordFromRow to survive a restart.
    entry.sPassword = mailAccount.sPassword;
    entry.loginMode = mailAccount.loginMode;
    entry.accountState = mailAccount.accountState;
    entry.sToken = mailAccount.sToken;
    entry.iTokenValidTime = mailAccount.iTokenValidTime;
    entry.tTokenGetTime = mailAccount.tTokenGetTime;
    entry.sCloudAccount = mailAccount.sCloudAccount;
    entry.sCloudDeviceId = mailAccount.sCloudDeviceId;
    entry.iProvCode = mailAccount.iProvCode;
    entry.sSafeBoxSessionID = mailAccount.sSafeBoxSessionID;
    entry.tSafeBoxSessionTime = mailAccount.tSafeBoxSessionTime;
    entry.iSafeBoxSessionValidTime = mailAccount.iSafeBoxSessionValidTime;
    entry.routerAddr = mailAccount.routerAddr;
    entry.originalRouter = mailAccount.originalRouter;
    entry.userDomainId = mailAccount.userDomainId;
    entry.cutoverStatus = mailAccount.cutoverStatus;
    entry.belongsPlatform = mailAccount.belongsPlatform;
    entry.userAssetFlag = mailAccount.userAssetFlag;
    entry.m_areaCode = mailAccount.m_areaCode;
    entry.m_provCode = mailAccount.m_provCode;

    ACC_INFO << "[Login] addAccount"
             << ", modifyAccount"
             << ", account = " << masked(mailAccount.sAccount) << ", accountState"
             << mailAccount.accountState << ", loginMode" << mailAccount.loginMode;
    if (!MailAccount::modify(entry.iID, entry)) {
        ACC_WARN << "[Login] addAccount"
                 << " MailAccount::add return failure."
                 << " accName = " << masked(entry.sAccount);
    }
    return true;
}

bool AccountManager::hasInvalidAccount()
{
    // The current user's entry answers most calls without a copy of the whole list.
    auto usable = [](const MailAccount& entry) {
        return entry.iID != -1 && entry.accountState == MailAccount::NORMAL;
    };
    const QString domain = m_strUserDomainId;
    if (!domain.isEmpty() && usable(MailAccount::findByUserDomainId(domain))) {
        return true;
    }
    const QString current = getCurrentAccount();
    if (!current.isEmpty() && usable(MailAccount::find(current))) {
        return true;
    }
    const QVector<MailAccount> all = MailAccount::all();
    for (const MailAccount& ma : all) {
        if (ma.accountState == MailAccount::NORMAL) {
            return true;
        }
    }
    return false;
}

// Writes a new state for one account to the store, without taking m_accountLock, since
// deleteLoginAccount calls it with that mutex held.
bool AccountManager::modifyAccountState(int mailId, MailAccount::AccountState state)
{
    MailAccount ma = MailAccount::find(mailId);
    if (ma.iID == -1) {
        ACC_CRIT << "[Login] modifyAccountState"
                 << ", account not found, mailId = " << mailId;
        return false;
    }
    ma.accountState = state;
    // A QUIT account loses its stored token, so at the next start recordFromRow finds none and the
    // account comes back as not logged in.
    if (state == MailAccount::QUIT) {
        ma.sToken = QStringLiteral("");
    }
    if (!m_store->modifyAccount(ma)) {
        ACC_CRIT << "[Login] modifyAccountState"
                 << ", state of account writed Db failure. "
                 << "accName =  " << masked(ma.sAccount) << ", state = " << static_cast<int>(state);
        return false;
    }
    return true;
}

bool AccountManager::storeLogin(const AccountData& loggedIn, int rowId)
{
    // By the row's identity: the service may name the account otherwise than the row does.
    MailAccount ma = MailAccount::find(rowId);
    if (ma.iID == -1) {
        return false;
    }
    ma.accountState = MailAccount::NORMAL;
    ma.sToken = loggedIn.mToken;
    ma.tTokenGetTime = loggedIn.mTokenTime;
    ma.iTokenValidTime = loggedIn.mTokenValidTime;
    if (!m_store->modifyAccount(ma)) {
        ACC_CRIT << "[Login] storeLogin"
                 << ", state of account writed Db failure. "
                 << "accName =  " << masked(ma.sAccount);
        return false;
    }
    MailAccount::modify(ma.iID, ma);
    return true;
}

// Returns the iID of the matching MailAccount entry, or -1 if there is none. A record with a user
// domain id is looked up by that id alone, without the fallback to the account name that
// addAccount has.
int AccountManager::getAccountID(const AccountData& loginedAccount)
{
    MailAccount ma;
    accountToMailAccount(ma, loginedAccount);
    const MailAccount found = !ma.userDomainId.isEmpty()
        ? MailAccount::findByUserDomainId(ma.userDomainId)
        : MailAccount::find(ma.sAccount);
    return found.iID;
}

bool AccountManager::updateSafeBoxSession(const QString& account, const QString& sessionID,
    const QString& safeBoxSessionTime, const qint64 safeBoxSessionValidTime)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    auto it = mLoginedList->constFind(account);
    if (it == mLoginedList->constEnd()) {
        return false;
    }
    ACC_INFO << "[Login] updateSafeBoxSession"
             << ", account" << masked(account);
    AccountData record = *it;
    record.mSafeBoxSessionID = sessionID;
    record.mSafeBoxSessionTime
        = QDateTime::fromString(safeBoxSessionTime, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    record.mSafeBoxSessionValidTime = safeBoxSessionValidTime;
    MailAccount ma;
    accountToMailAccount(ma, record);
    if (!addAccount(ma)) {
        return false;
    }
    putRecord(record.mAccount, record);
    return true;
}

void AccountManager::accountToMailAccount(MailAccount& mailAccount, const AccountData& accountData)
{
    AccountStore::toMailAccount(mailAccount, accountData);
}

// ---------------------------------------------------------------------------------------
// User domain, routing and quotas

void AccountManager::getGroupUrlSetting()
{
    SettingsSingleton* settings = Singleton<SettingsSingleton>::instance();
    const QString addr = settings
                             ->getValue(QStringLiteral("groupAddr"), true,
                                 Deployment::value(QStringLiteral("group/defaultAddr")))
                             .toString();
    const int port = settings->getValue(QStringLiteral("groupPort"), true, 8542).toInt();
    AccountNetConfig* config = Singleton<AccountNetConfig>::instance();
    config->m_strGroupUrl = addr;
    config->m_nGroupPort = port;
    // The port counts only for an https address, in any letter case. With a configured port of
    // 8542, an https address keeps 8542 and any other address ends with port 0.
    if (addr.contains(QLatin1String("https://"), Qt::CaseInsensitive)) {
        config->m_bGroupUseSSL = true;
    } else {
        config->m_nGroupPort = 0;
    }
}

bool AccountManager::checkAccountNotChanged(const QString& account)
{
    // The current account is copied once, so the comparison and the log line refer to the same
    // value even if another thread changes it.
    const QString current = getCurrentAccount();
    if (account == current) {
        return true;
    }
    ACC_WARN << " account was changed, param account = " << account
             << " current account = " << masked(current);
    return false;
}

bool AccountManager::getModuleHostFromUserDomain(const QString& moduleName, RouterAddr& routeraddr)
{
    if (m_strUserDomainId.isEmpty() || moduleName.isEmpty() || !hasInvalidAccount()) {
        return false;
    }
    for (const RouterAddr& addr : qAsConst(m_routerAddr)) {
        if (addr.m_moduleName.compare(moduleName, Qt::CaseInsensitive) == 0) {
            routeraddr = addr;
            return true;
        }
    }
    return false;
}

bool AccountManager::modifyCurrentUserRouterAddr(const QString& account, const QString& strAddr)
{
    return m_store->modifyUserAddr(account, strAddr);
}

bool AccountManager::modifyMountDriveId(const QString& account, const QString& driveId)
{
    return m_store->modifyMountDriveId(account, driveId);
}

bool AccountManager::getMountDriveId(const QString& account, QString& driveId)
{
    return m_store->getMountDriveId(account, driveId);
}

bool AccountManager::modifyMountHashAlgorithm(const QString& account, const QString& hashAlgorithm)
{
    // The value in memory is set before the store is asked and does not depend on its answer.
    m_hashAlgorithm = hashAlgorithm;
    return m_store->modifyMountHashAlgorithm(account, hashAlgorithm);
}

bool AccountManager::getMountHashAlgorithm(
    const QString& account, QString& userId, QString& hashAlgorithm)
{
    const bool ok = m_store->getMountHashAlgorithm(account, userId, hashAlgorithm);
    m_hashAlgorithm = hashAlgorithm;
    return ok;
}

bool AccountManager::modifyUserStatus(const QString& account, const QString& userDomainId,
    int& cutoverStatus, int& belongsPlatform, const QString& addr, int& userAssetFlag)
{
    std::lock_guard<std::shared_mutex> locker(m_accountLock);
    auto it = mLoginedList->find(account);
    if (it == mLoginedList->end()) {
        ACC_CRIT << "[CLOUD] "
                 << "not find current account to update";
    } else {
        it->belongsPlatform = m_belongsPlatform;
        it->userDomainId = m_userDomainId;
        it->cutoverStatus = m_cutoverStatus;
        it->mRouterAddr = m_routerAddr;
        it->muserAssetFlag = userAssetFlag;
        ACC_CRIT << "[CLOUD] "
                 << "update cache user data";
    }
    if (!userDomainId.isEmpty() && cutoverStatus >= 0 && belongsPlatform >= 0 && !addr.isEmpty()) {
        ACC_CRIT << "[CLOUD] "
                 << "userDomainId=" << userDomainId << ",cutoverStatus= " << cutoverStatus
                 << ",belongsPlatform=" << belongsPlatform << " userasset =" << userAssetFlag;
        return m_store->modifyUserStatus(
            account, userDomainId, cutoverStatus, belongsPlatform, addr, userAssetFlag);
    }
    ACC_CRIT << "[CLOUD] "
             << "userDomainId || cutoverStatus || belongsPlatform || addr is empty!!";
    return false;
}
