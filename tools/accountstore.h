#pragma once

#include "accountbase.h"

#include "account_define.h"

#include <QString>
#include <QVector>

/**
 * accountctl's side of the account store, as a host keeps it: after a login the host writes
 * the account to AccountDB and to its in-memory list (MailAccount), and at start it loads
 * the stored accounts into that list so that the library's synchronous login finds them.
 */
class AccountStore
{
public:
    /**
     * Fills the host's account list from the store; call once before using the library.
     * False when the store cannot be read (wrong key, damaged file): the list stays empty.
     */
    static bool loadHostList();

    /**
     * Adds or updates the stored row of a logged-in account. The password is kept only with
     * `keepPassword` (it is what lets `use` log in again without the user); the store keeps
     * it encrypted. Returns the row's ID, -1 on failure.
     */
    static int save(const AccountLogin::AccountData& account, bool keepPassword);

    /** Stored usable accounts (state NORMAL), in ID order; false when unreadable. */
    static bool all(QVector<MailAccount>& rows);
    /** The stored row of `account`; iID -1 when there is none. */
    static MailAccount find(const QString& account);
    enum class Removal { Removed, NotStored, StoreFailed };
    /** Deletes the stored row and the host-list entry. */
    static Removal remove(const QString& account);

    /** Why the store's last operation on this thread failed, as the database said it. */
    static QString lastError();

    /** The row as the library's account record (token, identity, routing). */
    static AccountLogin::AccountData toAccountData(const MailAccount& row);
};
