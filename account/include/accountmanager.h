// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "accountbase.h"
#include "base/account_define.h"
#include "base/singleton.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QVector>

#include <atomic>
#include <mutex>
#include <optional>
#include <shared_mutex>

class AccountDB;

/**
 * The process-wide registry of the accounts logged in during this run, and the current
 * user's routing, mount and quota state. Created on first use; the stored accounts in state
 * NORMAL with cut-over status 1 are loaded then (into the map and the host's account list).
 *
 * Locks: m_accountLock guards the map and is taken before the host list's lock and the
 * store's; m_accountLocak2 guards the current account name and is never held with another.
 * Records are handed out as copies. Every operation may be called from any thread.
 */
class ACCOUNT_EXPORT AccountManager : public Singleton<AccountManager>
{
    friend class Singleton<AccountManager>;
    friend class AccountInterface;

public:
    /** The registry's time source, milliseconds since the epoch. */
    using Clock = qint64 (*)();
    /**
     * Replaces the time source of the token rules (nullptr: the system clock) and returns the
     * previous one. For tests; set it while no other thread uses the registry.
     */
    static Clock setClock(Clock clock);
    /** Now, by the registry's time source. */
    static qint64 currentMSecsSinceEpoch();

    // Logged-in map; each takes m_accountLock for its whole run.

    /** Stores a finished login (replacing, and dropping the record under mShowName). */
    bool addLoginAcccount(const AccountLogin::AccountData& loginedAccount);
    /**
     * Whether the account in `loginedAccount` must log in: LOGIN_NO (a login is now under way
     * for it), IS_LOGINING, NEED_REFRESH_TOKEN or LOGIN_YES; may fill `loginedAccount` from
     * the stored record.
     */
    AccountLogin::LOGIN_STATE alreadyLogged(AccountLogin::AccountData& loginedAccount);
    /** Removes an account; without `force`, refused while its login or token is fresh. */
    void deleteLoginAccount(const QString& account, bool force);
    bool modifyAccountState(const QString& account, AccountLogin::LOGIN_STATE state);
    bool getAccountInfo(const QString& account, AccountLogin::AccountData& loginedAccount);
    bool getMailAccountTokenByName(MailAccount& mailAccount, const QString& account);

    bool isCallLoginDlg() { return m_callLoginDlg.load(); }
    void beginCallLoginDlg() { m_callLoginDlg.store(true); }
    void endCallLoginDlg() { m_callLoginDlg.store(false); }

    /** Both under m_accountLocak2, so a reader always gets a whole name. */
    void setCurrentAccount(const QString& account);
    QString getCurrentAccount();
    void setCurrentUserID(int id) { m_userID = id; }
    int getCurrentUserID() { return m_userID; }
    /** Sets both user-domain members: routing look-ups and the status update use it. */
    void setUserDomainId(QString userDomainId)
    {
        m_strUserDomainId = userDomainId;
        m_userDomainId = userDomainId;
    }
    QString getUserDomainId() { return m_strUserDomainId; }
    void setCurrentUserCutoverStatus(int status) { m_cutoverStatus = status; }
    int getCurrentUserCutoverStatus() { return m_cutoverStatus; }
    void setCurrentUserBelongsPlatform(int platform) { m_belongsPlatform = platform; }
    int getCurrentUserBelongsPlatform() { return m_belongsPlatform; }
    void setCurrentUserRouterAddr(QVector<RouterAddr>& routerAddr) { m_routerAddr = routerAddr; }
    QVector<RouterAddr> getCurrentUserRouterAddr() { return m_routerAddr; }
    void setUserAssetFlag(int flag) { m_userAssetFlag = flag; }
    int getUserAssetFlag() { return m_userAssetFlag; }

    // Persistence.

    /** True when at least one entry of the host list is NORMAL (despite the name). */
    bool hasInvalidAccount();
    /** Writes `state` (QUIT also empties the token) for host-list entry `mailId` to the store. */
    bool modifyAccountState(int mailId, MailAccount::AccountState state);
    /** The host-list ID of the record's account, -1 when none. */
    int getAccountID(const AccountLogin::AccountData& loginedAccount);
    /** Stores a new safe-box session (time as "yyyy-MM-dd hh:mm:ss") for a logged-in account. */
    bool updateSafeBoxSession(const QString& account, const QString& sessionID,
        const QString& safeBoxSessionTime, const qint64 safeBoxSessionValidTime);

    // User domain, routing and quotas.

    void getGroupUrlSetting();
    bool checkAccountNotChanged(const QString& account);
    bool getModuleHostFromUserDomain(const QString& moduleName, RouterAddr& routeraddr);
    bool modifyCurrentUserRouterAddr(const QString& account, const QString& strAddr);
    bool modifyMountDriveId(const QString& account, const QString& driveId);
    bool getMountDriveId(const QString& account, QString& driveId);
    bool modifyMountHashAlgorithm(const QString& account, const QString& hashAlgorithm);
    bool getMountHashAlgorithm(const QString& account, QString& userId, QString& hashAlgorithm);
    QString getMountHashAlgorithm() { return m_hashAlgorithm; }
    /** Records the service's user status for `account`; the ints are only read. */
    bool modifyUserStatus(const QString& account, const QString& userDomainId, int& cutoverStatus,
        int& belongsPlatform, const QString& addr, int& userAssetFlag);

    long long getPersonalDiskTotalSize() { return llPersonalDiskTotalSize; }
    void setPersonalDiskTotalSize(long long v) { llPersonalDiskTotalSize = v; }
    long long getPersonalDiskFreeSize() { return llPersonalDiskFreeSize; }
    void setPersonalDiskFreeSize(long long v) { llPersonalDiskFreeSize = v; }
    long long getFamilyDiskTotalSize() { return llFamilyDiskTotalSize; }
    void setFamilyDiskTotalSize(long long v) { llFamilyDiskTotalSize = v; }
    long long getFamilyDiskFreeSize() { return llFamilyDiskFreeSize; }
    void setFamilyDiskFreeSize(long long v) { llFamilyDiskFreeSize = v; }
    long long getMountDiskTotalSize() { return llMountDiskTotalSize; }
    void setMountDiskTotalSize(long long v) { llMountDiskTotalSize = v; }
    long long getMountDiskFreeSize() { return llMountDiskFreeSize; }
    void setMountDiskFreeSize(long long v) { llMountDiskFreeSize = v; }
    int getUserVipLevel() { return nUserVipLevel; }
    void setUserVipLevel(int v) { nUserVipLevel = v; }
    int getUserUploadSizeLimit() { return nUserUploadSizeLimitInMB; }
    void setUserUploadSizeLimit(int v) { nUserUploadSizeLimitInMB = v; }

protected:
    /**
     * Loads the stored accounts from `store`, which the registry then reads and writes
     * (nullptr: the process's AccountDB).
     */
    explicit AccountManager(AccountDB* store = nullptr);
    ~AccountManager();

private:
    /** A login under way for `account` (IS_LOGINING) ended without an outcome: LOGIN_NO. */
    void endLoginUnderWay(const QString& account);
    /**
     * The stored row `rowId` and its host-list entry after a login: state NORMAL, the
     * record's token and token times. False when there is no such row or the store refused the
     * write.
     */
    bool storeLogin(const AccountLogin::AccountData& loggedIn, int rowId);
    void loadLocalAccount();
    bool addAccount(MailAccount& mailAccount);
    void accountToMailAccount(
        MailAccount& mailAccount, const AccountLogin::AccountData& accountData);
    /** Both under m_accountLock: every write of mLoginedList goes through them. */
    void putRecord(const QString& key, const AccountLogin::AccountData& record);
    void dropRecord(const QString& key);
    /** The token time of the record under `key` in milliseconds since the epoch. */
    /**
     * How long ago the record's token was issued: the longer of what the wall clock and the
     * steady clock say, so that a wall clock stepped back keeps no token that is due.
     */
    qint64 tokenAgeMs(const QString& key, const AccountLogin::AccountData& record) const;
    /** The record's token is to be refreshed before use (under m_accountLock, shared will do). */
    bool tokenDue(const QString& key, const AccountLogin::AccountData& record) const;
    /**
     * The record of `key` with `showName`, when alreadyLogged() would answer "logged in" for
     * that password and mode; nothing changes. Any other case is alreadyLogged()'s.
     */
    std::optional<AccountLogin::AccountData> usableRecord(const QString& key,
        const QString& showName, const QString& pwd, MailAccount::LoginMode mode);

    std::shared_mutex m_accountLock;
    std::mutex m_accountLocak2;
    QMap<QString, AccountLogin::AccountData>* mLoginedList;
    std::atomic<bool> m_callLoginDlg;
    std::atomic<bool> m_firstReshToken;
    QString m_currentAccount;
    QString m_strUserDomainId;
    int m_userID;
    QString m_userDomainId;
    int m_cutoverStatus;
    int m_belongsPlatform;
    int m_userAssetFlag;
    QVector<RouterAddr> m_routerAddr;
    QString m_hashAlgorithm;
    int nUserVipLevel;
    int nUserUploadSizeLimitInMB;
    long long llPersonalDiskTotalSize;
    long long llPersonalDiskFreeSize;
    long long llFamilyDiskTotalSize;
    long long llFamilyDiskFreeSize;
    long long llMountDiskTotalSize;
    long long llMountDiskFreeSize;
    AccountDB* m_store;
    /**
     * mTokenTime of every record in mLoginedList, in ms since the epoch: a local-time
     * QDateTime asks the time-zone rules (a file check in glibc) at every conversion, which the
     * logged-in check would otherwise pay each time under m_accountLock.
     */
    struct TokenStamp
    {
        qint64 wallMs = 0;
        qint64 steadyMs = 0; ///< the same moment on accountclock::steadyMs()
    };
    QHash<QString, TokenStamp> m_tokenMs;
};
