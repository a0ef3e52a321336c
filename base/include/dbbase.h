// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"
#include "sqldatabase.h"
#include "sqlquery.h"

#include <QString>

/**
 * Base of a store kept in one SQLCipher database file. Safe for use from any thread; a
 * transaction is the calling thread's (BEGIN IMMEDIATE: the write lock is taken at once, and
 * other connections wait for it up to the busy time-out).
 */
class ACCOUNTHOST_EXPORT DbBase
{
public:
    /**
     * Opens, creating if needed, `dir`/`dbName`.db with `password` as the key; an empty `dir`
     * means HostPaths::databaseDir(). An empty password is refused (no plain-text database).
     */
    DbBase(const QString& dbName, const QString& password, const QString& dir);
    virtual ~DbBase();
    DbBase(const DbBase&) = delete;
    DbBase& operator=(const DbBase&) = delete;

    /** A handle to the open database, for building SqlQuery objects. */
    SqlDatabase db() const { return m_db; }
    bool isOpen() const { return m_db.isOpen(); }

    bool transaction();
    /** True while the calling thread has a transaction open on this database. */
    bool inTransaction() const;
    /** Commits the calling thread's transaction; when that fails it is rolled back. */
    bool commit();
    bool rollback();

    /** Runs one statement that yields no rows. */
    bool blockExec(const QString& sql);
    /** As SqlQuery::blockExec(sql) on `query`. */
    bool blockExec(SqlQuery& query, const QString& sql);

private:
    SqlDatabase m_db;
};

namespace DBUtils {
/**
 * Makes sure `table` has the column `fieldDecl` declares ("name TYPE [DEFAULT value]"):
 * a missing column is added with that declaration, an existing one is left as it is.
 * Table and declaration are program constants; anything else is refused (false).
 */
ACCOUNTHOST_EXPORT bool addField(SqlQuery& query, QString table, QString fieldDecl);
} // namespace DBUtils
