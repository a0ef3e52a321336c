// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"
#include "sqldatabase.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

struct sqlite3_stmt;

/**
 * One statement on a SqlDatabase, used by one thread at a time. Values are bound to `?`
 * placeholders in order with addBindValue(); they never become part of the statement text.
 *
 * Running a statement reads all of its rows at once and ends the statement, so no read
 * transaction stays open between next() calls (that would make a later write on the same
 * connection fail when another connection wrote meanwhile). next() then walks those rows.
 */
class ACCOUNTHOST_EXPORT SqlQuery
{
public:
    explicit SqlQuery(SqlDatabase db);
    ~SqlQuery();
    SqlQuery(const SqlQuery&) = delete;
    SqlQuery& operator=(const SqlQuery&) = delete;

    /** Prepares `sql` (placeholders `?`) and clears the bound values. False on a syntax error. */
    bool prepare(const QString& sql);
    /**
     * Binds the next placeholder: int, unsigned int, qint64, bool, double, QString or
     * QByteArray; a null QVariant binds NULL. A null QString binds an empty text.
     */
    void addBindValue(const QVariant& value);

    /**
     * With an empty `sql`, runs the prepared statement with the bound values; else prepares
     * and runs `sql` (no bound values). True on success; rows are then read with next().
     * A failure is logged once, naming the cause.
     */
    bool blockExec(const QString& sql);

    /** Moves to the next result row; false when there is none. */
    bool next();
    /** Column `index` of the current row. NULL reads as an empty text (and so as 0). */
    QVariant value(int index) const;
    /** Column by name (case-insensitive); an invalid QVariant when there is no such column. */
    QVariant value(const QString& name) const;

    /** Rows changed by the last data-changing statement run. */
    int numRowsAffected() const { return m_changes; }
    /** The cause of the last failure, empty after success. */
    QString lastError() const { return m_lastError; }

private:
    bool run();
    void finalize();

    SqlDatabase m_db;
    sqlite3_stmt* m_stmt = nullptr;
    void* m_conn = nullptr; ///< connection m_stmt was prepared on
    QString m_sql;
    QVector<QVariant> m_binds;
    QStringList m_columns;
    QVector<QVector<QVariant>> m_rows;
    int m_row = -1;
    int m_changes = 0;
    QString m_lastError;
};
