// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"
#include "cloudbase.h"

#include <QDateTime>
#include <QMetaType>
#include <QReadWriteLock>
#include <QString>
#include <QVector>

/** One entry of an account's routing table: where one service module of the user lives. */
struct ACCOUNTHOST_EXPORT RouterAddr
{
    QString m_hashName;
    QString m_moduleName;
    QString m_httpUrl;
    QString m_httpsUrl;

    RouterAddr()
        : m_hashName(QStringLiteral(""))
        , m_moduleName(QStringLiteral(""))
        , m_httpUrl(QStringLiteral(""))
        , m_httpsUrl(QStringLiteral(""))
    {
    }
    RouterAddr(const RouterAddr&) = default;
    RouterAddr(RouterAddr&&) = default;
    RouterAddr& operator=(const RouterAddr&) = default;
    RouterAddr& operator=(RouterAddr&&) = default;
    ~RouterAddr() = default;
};

/**
 * The persisted-account row, shared by the host's in-memory account list and the account
 * store. Field order and types are part of the host interface: do not reorder.
 *
 * The static list operations are the host's and are safe for concurrent use; they return
 * copies. A lookup that finds nothing returns a record with iID == -1 and an empty sAccount.
 */
class ACCOUNTHOST_EXPORT MailAccount
{
public:
    enum LoginMode {
        PasswordLoginMode = 0,
        VerificationCodeLoginMode = 1,
        SIMLoginMode = 2,
        QRcodeMode = 3,
        SsoPortToken = 4,
    };
    enum AccountState {
        NORMAL = 0,
        QUIT = 1,
        LOCK = 2,
        FREEAE = 3,
    };
    enum AccountType {
        PhoneNum = 0,
        PassId = 1,
        OTHER_MAIL = 2,
        MAIL_ORVO_NUM = 3,
        MAIL_ORVO_ALIAS = 4,
        UnknownType = 5,
    };

    int accountState;
    int loginMode;
    int accountType;
    int iID;
    int iSeq;
    QString sAccount;
    QString sPassword;
    QString sShowName;
    QString sToken;
    QDateTime tTokenGetTime;
    qint64 iTokenValidTime;
    QString sCloudAccount;
    QString sCloudDeviceId;
    int iProvCode;
    QString sSafeBoxSessionID;
    QDateTime tSafeBoxSessionTime;
    qint64 iSafeBoxSessionValidTime;
    QString userDomainId;
    int cutoverStatus;
    int belongsPlatform;
    int userAssetFlag;
    QVector<RouterAddr> routerAddr;
    QString originalRouter;
    QString m_areaCode;
    QString m_provCode;

    /** Host default: empty account name, iID -1, state NORMAL. */
    MailAccount();
    MailAccount(const MailAccount&) = default;
    MailAccount(MailAccount&&) = default;
    MailAccount& operator=(const MailAccount&) = default;
    MailAccount& operator=(MailAccount&&) = default;
    ~MailAccount() = default;

    QString password() const { return sPassword; }
    /** The account name when it is a mail address, else empty. */
    QString email() const;

    static MailAccount find(const QString& account);
    static MailAccount find(int id);
    static MailAccount findByUserDomainId(const QString& userDomainId);
    /** Appends a copy; an entry with the same iID (other than -1) is replaced instead. */
    static bool add(const MailAccount& account);
    /** Replaces the entry whose iID is `id`; false when there is none. */
    static bool modify(int id, const MailAccount& account);
    static bool del(int id);
    /** A snapshot, copied element by element (safe to change while other threads write). */
    static QVector<MailAccount> all();
    static int size();
    static void clear();

private:
    static QVector<MailAccount> m_mailAccounts;
    static QReadWriteLock m_lock;
};

Q_DECLARE_METATYPE(MailAccount)
