// SPDX-License-Identifier: BSD-3-Clause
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

/**
 * A connection of its own to the store file at `path` with `key`, in the store's cipher
 * format, its key proven by a first read; nullptr and `error` when not. Logs nothing: for
 * callers that try a key and go on.
 */
sqlite3* sqlOpenKeyed(const QString& path, const QByteArray& key, QString& error);

/** A database on which every statement fails with `cause`, no file touched. */
std::shared_ptr<SqlDatabasePrivate> sqlRefusedDatabase(
    const QString& name, const QString& dir, const QString& cause);
