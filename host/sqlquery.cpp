// SPDX-License-Identifier: BSD-3-Clause
#include "sqlquery.h"

#include "log4cppbridge.h"
#include "sqlprivate.h"

#include <sqlite3.h>

#include <log4cpp/Category.hh>
#include <log4cpp/CategoryStream.hh>

namespace {

// Runs SQL on an SQLite connection and hands the results back as Qt values. A statement is
// prepared, takes its values in placeholder order, and is then run to its end, with the result
// rows copied into memory; reading afterwards only moves a cursor over that copy. Preparing drops
// earlier values and rows, so values are added after it. Failures become a short cause plus
// SQLite's message, kept as the query's last error and reported to the database. The helpers at
// the top shape those texts and the log lines.
const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

// Works on UTF-8 bytes: a newline becomes the four characters \x0a, so one message stays one log
// line.
QByteArray escapeControls(const QByteArray& text)
{
    QByteArray out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, bytes from 0x80 up are negative and would pass the test below
        // 0x20; the cast keeps UTF-8 letters unescaped.
        const auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f) {
            out += QByteArray("\\x") + QByteArray::number(u, 16).rightJustified(2, '0');
        } else {
            out += ch;
        }
    }
    return out;
}

// Statement texts carry only table names, column names and integers (values are bound),
// but keep the line short and never print more than the statement's opening.
QString statementHead(const QString& sql)
{
    QString s = sql.simplified();
    if (s.size() > 60) {
        s = s.left(60) + QStringLiteral("...");
    }
    return s;
}

} // namespace

QString sqlCause(int code)
{
    // The low byte is the primary result code, the bits above it the extended detail: 266 (a read
    // error) & 0xff gives 10, SQLITE_IOERR. The default branch passes the full code on.
    switch (code & 0xff) {
    case SQLITE_OK:
        return QStringLiteral("unexpected result");
    case SQLITE_NOTADB:
        return QStringLiteral("wrong key or not a database");
    case SQLITE_CORRUPT:
        return QStringLiteral("database file is corrupt");
    case SQLITE_READONLY:
        return QStringLiteral("database is read-only");
    case SQLITE_FULL:
        return QStringLiteral("database or disk is full");
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return QStringLiteral("database is locked by another connection");
    case SQLITE_CANTOPEN:
        return QStringLiteral("cannot open the database file");
    case SQLITE_IOERR:
        return QStringLiteral("disk I/O error");
    case SQLITE_PERM:
    case SQLITE_AUTH:
        return QStringLiteral("access denied");
    case SQLITE_NOMEM:
        return QStringLiteral("out of memory");
    case SQLITE_CONSTRAINT:
        return QStringLiteral("constraint violated");
    case SQLITE_MISMATCH:
        return QStringLiteral("datatype mismatch");
    case SQLITE_RANGE:
        return QStringLiteral("bind index out of range");
    case SQLITE_ERROR:
        return QStringLiteral("SQL error");
    case SQLITE_MISUSE:
        return QStringLiteral("library misuse");
    default:
        return QString::fromUtf8(sqlite3_errstr(code));
    }
}

void sqlLogWarnAt(const char* file, int line, const QString& text)
{
    Log4cppBridge::getInstance()->getLogger().warnStream()
        << '[' << baseName(file) << ':' << line << "] "
        << escapeControls(text.toUtf8()).constData();
}

SqlQuery::SqlQuery(SqlDatabase db)
    : m_db(std::move(db))
{
}

SqlQuery::~SqlQuery()
{
    // The destructor body runs before the members are destroyed, so the statement ends while m_db
    // still holds the database.
    finalize();
}

void SqlQuery::finalize()
{
    if (m_stmt) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
    m_conn = nullptr;
}

bool SqlQuery::prepare(const QString& sql)
{
    finalize();
    m_binds.clear();
    m_rows.clear();
    m_columns.clear();
    m_row = -1;
    m_sql = sql;
    sqlite3* c = sqlConnection(m_db.d);
    if (!c) {
        // Without a connection SQLite has no message to give, so the database's own error is taken
        // over as the cause.
        m_lastError = m_db.lastError();
        return false;
    }
    const QByteArray text = sql.toUtf8();
    // With a null tail pointer, only the first statement in the text is compiled.
    const int rc = sqlite3_prepare_v2(c, text.constData(), text.size(), &m_stmt, nullptr);
    if (rc != SQLITE_OK) {
        m_lastError = sqlCause(rc) + QStringLiteral(" (") + QString::fromUtf8(sqlite3_errmsg(c))
            + QStringLiteral(")");
        sqlReportFailure(m_db.d, "prepare", rc,
            QString::fromUtf8(sqlite3_errmsg(c)) + QStringLiteral(" in: ") + statementHead(sql));
        finalize();
        return false;
    }
    m_conn = c;
    m_lastError.clear();
    return true;
}

void SqlQuery::addBindValue(const QVariant& value)
{
    // Values survive a run, so running again reuses them. Adding a second set without a new
    // prepare() fails: two placeholders would then face four values.
    m_binds.append(value);
}

bool SqlQuery::blockExec(const QString& sql)
{
    if (!sql.isEmpty()) {
        if (!prepare(sql)) {
            return false;
        }
    } else if (!m_stmt) {
        // After a failed prepare() its error is still here and says more than the generic text, so
        // it is kept.
        if (m_lastError.isEmpty()) {
            m_lastError = QStringLiteral("no statement prepared");
        }
        return false;
    }
    return run();
}

namespace {

/** Binds one value at placeholder `idx` (1-based) by its type; SQLite's result code. */
int bindValue(sqlite3_stmt* stmt, int idx, const QVariant& v)
{
    // A null QString is let through on purpose: it is bound as empty text, not as NULL.
    if (!v.isValid() || (v.isNull() && v.userType() != QMetaType::QString)) {
        return sqlite3_bind_null(stmt, idx);
    }
    switch (v.userType()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
        return sqlite3_bind_int64(stmt, idx, v.toLongLong());
    case QMetaType::ULongLong:
        // The bits are kept, so values above the signed 64-bit maximum are stored as negatives:
        // 18446744073709551615 becomes -1.
        return sqlite3_bind_int64(stmt, idx, static_cast<sqlite3_int64>(v.toULongLong()));
    case QMetaType::Double:
    case QMetaType::Float:
        return sqlite3_bind_double(stmt, idx, v.toDouble());
    case QMetaType::QByteArray: {
        const QByteArray b = v.toByteArray();
        // SQLITE_TRANSIENT makes SQLite take its own copy, since the local array is gone before
        // the statement is stepped.
        return sqlite3_bind_blob(stmt, idx, b.constData(), b.size(), SQLITE_TRANSIENT);
    }
    default: {
        const QByteArray t = v.toString().toUtf8();
        return sqlite3_bind_text(stmt, idx, t.constData(), t.size(), SQLITE_TRANSIENT);
    }
    }
}

/** Column `i` of the current row; NULL reads as an empty text, as the wrapper always did. */
QVariant columnValue(sqlite3_stmt* stmt, int i)
{
    switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_INTEGER:
        return QVariant(static_cast<qint64>(sqlite3_column_int64(stmt, i)));
    case SQLITE_FLOAT:
        return QVariant(sqlite3_column_double(stmt, i));
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
        // For a zero-length blob SQLite returns a null pointer, which yields an empty QByteArray.
        return QVariant(QByteArray(p, sqlite3_column_bytes(stmt, i)));
    }
    case SQLITE_NULL:
        return QVariant(QStringLiteral(""));
    default: {
        // The text is fetched before its byte count, because fetching may convert the value and
        // change its length.
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        return QVariant(QString::fromUtf8(p, sqlite3_column_bytes(stmt, i)));
    }
    }
}

} // namespace

bool SqlQuery::run()
{
    m_rows.clear();
    m_columns.clear();
    m_row = -1;
    m_changes = 0;
    // SQLite refuses to bind to a statement that has been stepped and not reset, so the reset
    // comes first.
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    auto* c = static_cast<sqlite3*>(m_conn);

    const int params = sqlite3_bind_parameter_count(m_stmt);
    // SQLite would silently treat a placeholder without a value as NULL; the count check turns
    // that into an error.
    if (m_binds.size() != params) {
        m_lastError
            = QStringLiteral("%1 values bound to %2 placeholders").arg(m_binds.size()).arg(params);
        sqlReportFailure(m_db.d, "bind", SQLITE_RANGE,
            m_lastError + QStringLiteral(" in: ") + statementHead(m_sql));
        return false;
    }
    for (int i = 0; i < m_binds.size(); ++i) {
        const int rc = bindValue(m_stmt, i + 1, m_binds.at(i));
        if (rc != SQLITE_OK) {
            m_lastError = sqlCause(rc);
            sqlReportFailure(m_db.d, "bind", rc, statementHead(m_sql));
            return false;
        }
    }

    const int columns = sqlite3_column_count(m_stmt);
    for (int i = 0; i < columns; ++i) {
        m_columns.append(QString::fromUtf8(sqlite3_column_name(m_stmt, i)));
    }
    int rc;
    // All rows are read here, so the caller can run other statements while walking the result; a
    // large result costs memory accordingly.
    while ((rc = sqlite3_step(m_stmt)) == SQLITE_ROW) {
        QVector<QVariant> row;
        row.reserve(columns);
        for (int i = 0; i < columns; ++i) {
            row.append(columnValue(m_stmt, i));
        }
        m_rows.append(row);
    }
    if (rc != SQLITE_DONE) {
        const QString msg = QString::fromUtf8(sqlite3_errmsg(c));
        m_lastError = sqlCause(rc) + QStringLiteral(" (") + msg + QStringLiteral(")");
        sqlReportFailure(
            m_db.d, "statement", rc, msg + QStringLiteral(" in: ") + statementHead(m_sql));
        sqlite3_reset(m_stmt);
        // Rows read before the failure are dropped, so a partial result is never mistaken for a
        // complete one.
        m_rows.clear();
        return false;
    }
    // SQLite updates this count only for INSERT, UPDATE and DELETE; after a SELECT it is still
    // that of the earlier change.
    m_changes = sqlite3_changes(c);
    // Ends the statement now: no read transaction is left open on this connection.
    sqlite3_reset(m_stmt);
    m_lastError.clear();
    sqlSetError(m_db.d, QString());
    return true;
}

bool SqlQuery::next()
{
    // The cursor starts at -1 and rests at the row count: with two rows it goes 0, 1, then 2 with
    // false, and further calls stay there.
    if (m_row + 1 >= m_rows.size()) {
        m_row = m_rows.size();
        return false;
    }
    ++m_row;
    return true;
}

QVariant SqlQuery::value(int index) const
{
    // An invalid QVariant means no such row or column, as before the first next(); a NULL in the
    // database reads as empty text instead.
    if (m_row < 0 || m_row >= m_rows.size() || index < 0 || index >= m_columns.size()) {
        return QVariant();
    }
    return m_rows.at(m_row).at(index);
}

QVariant SqlQuery::value(const QString& name) const
{
    for (int i = 0; i < m_columns.size(); ++i) {
        // When a join yields two columns of the same name, the first one wins; the other is
        // reachable by index.
        if (m_columns.at(i).compare(name, Qt::CaseInsensitive) == 0) {
            return value(i);
        }
    }
    return QVariant();
}
