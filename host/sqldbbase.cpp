// SPDX-License-Identifier: BSD-3-Clause
#include "dbbase.h"

#include "hostpaths.h"
#include "sqlprivate.h"
#include "storekeys_p.h"

#include <QRegularExpression>

#include <sqlite3.h>

DbBase::DbBase(const QString& dbName, const QString& password, const QString& dir)
    : m_db([&] {
        const QString where = dir.isEmpty() ? HostPaths::databaseDir() : dir;
        // A store opened with the deployment's password may keep its keys in the keyring.
        const storekeys::Choice keys = storekeys::choose(dbName, where, password);
        if (!keys.error.isEmpty()) {
            return SqlDatabase(sqlRefusedDatabase(dbName, where, keys.error));
        }
        return SqlDatabase::open(dbName, keys.databaseKey, where);
    }())
{
}

DbBase::~DbBase() = default;

bool DbBase::transaction()
{
    // IMMEDIATE takes the write lock now; a deferred transaction that reads first and then
    // writes fails at once (no busy wait) when another connection wrote in between.
    return blockExec(QStringLiteral("BEGIN IMMEDIATE"));
}

bool DbBase::inTransaction() const
{
    sqlite3* c = sqlConnection(m_db.d);
    return c && !sqlite3_get_autocommit(c);
}

bool DbBase::commit()
{
    if (blockExec(QStringLiteral("COMMIT"))) {
        return true;
    }
    // A transaction left open would hold the write lock until the thread ends.
    sqlite3* c = sqlConnection(m_db.d);
    if (c && !sqlite3_get_autocommit(c)) {
        rollback();
    }
    return false;
}

bool DbBase::rollback()
{
    return blockExec(QStringLiteral("ROLLBACK"));
}

bool DbBase::blockExec(const QString& sql)
{
    SqlQuery query(m_db);
    return query.blockExec(sql);
}

bool DbBase::blockExec(SqlQuery& query, const QString& sql)
{
    return query.blockExec(sql);
}

namespace DBUtils {

bool addField(SqlQuery& query, QString table, QString fieldDecl)
{
    // DDL cannot take bound values, so both texts go into the statement: accept only the
    // shape a column declaration has.
    static const QRegularExpression identifier(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    static const QRegularExpression decl(
        QStringLiteral("^\\s*([A-Za-z_][A-Za-z0-9_]*)\\s+[A-Za-z]+(\\s*\\(\\s*\\d+(\\s*,\\s*\\d+)?"
                       "\\s*\\))?(\\s+DEFAULT\\s+(-?\\d+(\\.\\d+)?|'[^']*'|NULL))?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = decl.match(fieldDecl);
    if (!identifier.match(table).hasMatch() || !m.hasMatch()) {
        sqlLogWarn(QStringLiteral("[DB] addField refused: not a plain table name and column "
                                  "declaration: %1 / %2")
                       .arg(table, fieldDecl.left(60)));
        return false;
    }
    const QString column = m.captured(1);

    auto hasColumn = [&]() {
        if (!query.blockExec(QStringLiteral("PRAGMA table_info(\"%1\")").arg(table))) {
            return false;
        }
        while (query.next()) {
            if (query.value(QStringLiteral("name")).toString().compare(column, Qt::CaseInsensitive)
                == 0) {
                return true;
            }
        }
        return false;
    };
    if (hasColumn()) {
        return true;
    }
    if (query.blockExec(
            QStringLiteral("ALTER TABLE \"%1\" ADD COLUMN %2").arg(table, fieldDecl.trimmed()))) {
        return true;
    }
    // Another connection may have added it in the meantime.
    return hasColumn();
}

} // namespace DBUtils
