// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "accountbase.h"
#include "base/account_define.h"

#include <QString>
#include <QVector>

/**
 * What a host does with the account store around a login, in one place: after a login it
 * saves the account (its stored row updated, or one added; never a second row for it), it
 * finds and lists stored accounts and removes one. Each operation keeps the host's account
 * list (MailAccount) in step with the store, so the library's synchronous login finds what
 * was saved. Rows of every cut-over status are found, not only those of one.
 *
 * Every look-up is one statement on the store's indexes; nothing reads every row except
 * all() and loadHostList(). Any thread may call; operations on one account name from two
 * threads at once are the caller's to order. Nothing is logged.
 *
 *     AccountInterface iface(param);
 *     iface.login();
 *     if (iface.getLoginResult().getCode().toInt() == 0) {
 *         AccountStore::save(iface.getLoginAccount(), AccountStore::Password::Store);
 *     }
 */
class ACCOUNT_EXPORT AccountStore
{
public:
    /** What save() does with the record's password. */
    enum class Password {
        Store, ///< the record's password is stored (encrypted), so a later silent login works
        Drop, ///< no password is stored; one stored before is removed
        Unchanged, ///< a stored row keeps the password it has; a new row gets none
    };

    /**
     * Stores a logged-in account: the stored usable row of account.mAccount is updated (a row
     * whose cut-over status the service changed is replaced), a logged-out row of it is
     * brought back, or a row is added. The row is NORMAL, carries the record's token, times,
     * identity and routing, and the host list gets the row. Returns the row's ID, -1 when
     * mAccount is empty or the store refused the write.
     */
    static int save(const AccountLogin::AccountData& account, Password password);

    /** The stored usable (NORMAL) row of `account`, any cut-over status; iID -1 when none. */
    static MailAccount find(const QString& account);

    /** Every stored usable (NORMAL) row, in ID order; false (and empty) when unreadable. */
    static bool all(QVector<MailAccount>& rows);

    enum class Removal { Removed, NotStored, StoreFailed };
    /** Deletes the stored rows of `account` and its host-list entry. */
    static Removal remove(const QString& account);

    /**
     * Replaces the host's account list with every stored usable row. A host calls it once at
     * start when it wants the whole list; false when the store cannot be read.
     */
    static bool loadHostList();

    /** Why the store's last operation on this thread failed, as the database said it. */
    static QString lastError();

    /**
     * The row as an account record, values as stored: the login state from accountState
     * (NORMAL reads as logged in), a login mode outside the known ones as a password login,
     * the token and its times as they are (expired or not), routing and identity. Fields
     * without a column keep the record's defaults.
     */
    static AccountLogin::AccountData toAccountData(const MailAccount& row);

    /**
     * Writes a record into `row`: accountState NORMAL when the record is logged in, else QUIT;
     * sAccount only when the row has no name yet (sCloudAccount always takes mAccount); every
     * other field the two share. accountType, iID and iSeq stay as they are in `row`.
     */
    static void toMailAccount(MailAccount& row, const AccountLogin::AccountData& account);
};
