#pragma once

// Shared between the wrapper's sources; not installed.

#include <QString>

#include <memory>

struct sqlite3;
class SqlDatabasePrivate;

/** A short, plain name for an SQLite result code ("database is read-only", ...). */
QString sqlCause(int code);

/** One warning line through the host's log bridge, "[file:line] " first, controls escaped. */
void sqlLogWarnAt(const char* file, int line, const QString& text);
#define sqlLogWarn(text) sqlLogWarnAt(__FILE__, __LINE__, (text))

sqlite3* sqlConnection(const std::shared_ptr<SqlDatabasePrivate>& d);
void sqlReportFailure(const std::shared_ptr<SqlDatabasePrivate>& d, const char* what, int code,
    const QString& detail);
void sqlSetError(const std::shared_ptr<SqlDatabasePrivate>& d, const QString& e);
