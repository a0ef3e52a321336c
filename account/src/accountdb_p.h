// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Not part of the library's interface.

#include "accountdb.h"
#include "accountglobal_p.h"

#include <QVariantList>

#include <functional>

/** The store's decoders of stored text (routing table, stored password), reached directly. */
class AccountDBPrivate
{
public:
    /**
     * Runs one prepared statement over the rows that `where` (SQL after WHERE, with ?
     * placeholders bound from `values` in order) selects and hands each row, read as
     * fetchAccount() reads it, to `each` until it returns false; with it the stored token
     * time in milliseconds since the epoch (what tTokenGetTime.toMSecsSinceEpoch() gives,
     * without the local-time conversion; 0 for a time not known). False when the statement
     * failed.
     */
    ACCOUNT_AUTOTEST_EXPORT static bool fetchRows(AccountDB* store, const QString& where,
        const QVariantList& values,
        const std::function<bool(MailAccount& row, qint64 tokenMs)>& each);
    /**
     * fetchRows() over `where` in ID order. For a large table the statement and the decoding
     * run on a thread of their own while `each` takes the rows already read; `each` is still
     * called on the calling thread, in ID order.
     */
    ACCOUNT_AUTOTEST_EXPORT static bool fetchRowsById(AccountDB* store, const QString& where,
        const QVariantList& values,
        const std::function<bool(MailAccount& row, qint64 tokenMs)>& each);

    static QVector<RouterAddr> parseRouterText(const QString& text)
    {
        return AccountDB::parseRouterText(text);
    }
    static QString encryptPassword(const QString& password, bool old)
    {
        return AccountDB::instance()->encryptPassword(password, old);
    }
    static QString decryptPassword(const QString& stored, bool old)
    {
        return AccountDB::instance()->decryptPassword(stored, old);
    }

private:
    friend class AccountDB;

    static bool fetchRows(AccountDB* store, const QString& where, const QVariantList& values,
        const std::function<bool(MailAccount& row, qint64 tokenMs)>& each,
        AccountDB::TimeMemo& memo);
    /** readRow() from any source of the columns' values by index. */
    template<class Values>
    static void decodeRow(AccountDB* store, const Values& values, MailAccount& ma, bool decOldPwd,
        AccountDB::TimeMemo* memo);
};
