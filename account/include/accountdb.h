// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "base/account_define.h"
#include "base/dbbase.h"
#include "base/singleton.h"

#include <QMutex>
#include <QString>
#include <QVector>

#define T_ACCOUNT_TABLE "t_account"

class AccountDBPrivate;

/**
 * The local store of accounts: the table t_account in the encrypted database "accountdb"
 * (key: the deployment's database password), opened, brought up to the current columns and
 * repaired on first use. Any thread may call it. No operation logs; a failure shows only as
 * false (or -1, or an unchanged out-parameter). Every value from a caller is bound to the
 * statement, never written into its text.
 */
class ACCOUNT_EXPORT AccountDB : public DbBase, public Singleton<AccountDB>
{
    friend class Singleton<AccountDB>;
    friend class AccountDBPrivate; // the library's own access to the decoders (accountdb_p.h)

public:
    /**
     * Gives `ma` a new ID (max + 1, kept even when the insertion fails) and inserts it; both
     * in one write transaction, so processes sharing the file never hand out one ID twice.
     * Fails, inserting nothing, when the password cannot be encoded.
     */
    bool addAccount(MailAccount& ma);
    bool deleteAccount(int accountID);
    /**
     * Rewrites every column but accountID, account, isAutoReceiveHistory and the mount values
     * of the row ma.iID whose cut-over status is ma.cutoverStatus or 20; true also when none
     * matched. Fails, changing nothing, when the password cannot be encoded.
     */
    bool modifyAccount(const MailAccount& ma);
    /**
     * Reads the NORMAL row `accountID` with the cut-over status already in `ma`; true only
     * when it came back. `decOldPwd` reads the password in the old stored form.
     */
    bool fetchAccount(int accountID, MailAccount& ma, bool decOldPwd);
    /** IDs of every NORMAL row; `o_accountIDs` is replaced only on success. */
    bool fetchAllAccount(QVector<int>& o_accountIDs);
    /** A QUIT row of ma.sAccount with ma.cutoverStatus exists; then ma.iID is its ID. */
    bool checkAccountIsLogOut(MailAccount& ma);
    /** A QUIT row of the name exists, whatever its cut-over status. */
    bool checkAccountIsLogOut(QString sAccountName);
    /** The first row's ID for the user-domain ID, else -1. */
    int getAccountIdByUserDomainId(QString userDomainId);
    bool modifyUserAddr(const QString& account, const QString& strAddr);
    bool modifyMountDriveId(const QString& account, const QString& driveId);
    /** True also when no row matched; `driveId` is set only from a row. */
    bool getMountDriveId(const QString& account, QString& driveId);
    bool modifyMountHashAlgorithm(const QString& account, const QString& hashAlgorithm);
    /** From a row: `userId` takes userDomainId, `hashAlgorithm` mountHashAlgorithm. */
    bool getMountHashAlgorithm(const QString& account, QString& userId, QString& hashAlgorithm);
    /** Writes the five status values into every row of `account`; the ints are only read. */
    bool modifyUserStatus(const QString& account, const QString& userDomainId, int& cutoverStatus,
        int& belongsPlatform, const QString& addr, int& userAssetFlag);
    /**
     * Keeps, per account name and cut-over status 0 or 1, only the row with the lowest ID.
     * Returns the result of the last statement run (true for an empty table, false when the
     * store cannot be read).
     */
    bool checkAndResetAccountData();

protected:
    AccountDB();
    ~AccountDB() override;

    /** Runs the table creation and column upkeep inside one transaction. */
    void initTables();
    /** Creates t_account when missing and adds every missing column; the creation's result. */
    bool createAccountTable();
    /** Strips the legacy "@" + mail-domain suffix from stored account names. */
    void compatibleOldData();
    /**
     * max(accountID) + 1, or 1; the argument is not used. Call under m_lock and inside the
     * write transaction that inserts the row, or another process may take the same ID.
     */
    int getAccountNewID(const QString& account);
    QString encryptPassword(const QString& password, bool isOldEnCrypt);
    QString decryptPassword(const QString& password, bool isOldEnCrypt);
    /** The current stored form of `password`; false when the encoder could not run. */
    bool storedPassword(const QString& password, QString& stored);
    /** The routing table of a stored routing text (a JSON array); empty when it is not one. */
    static QVector<RouterAddr> parseRouterText(const QString& text);

private:
    struct TimeMemo;
    /**
     * One row of the column list the store reads rows with, into `ma`; `memo` (may be null)
     * keeps the last times converted, for a statement over many rows.
     */
    void readRow(const SqlQuery& query, MailAccount& ma, bool decOldPwd, TimeMemo* memo);
    bool insertRow(const MailAccount& ma, const QString& storedPassword);

    /** Serialises ID allocation and insertion within the process. */
    QMutex m_lock;
};
