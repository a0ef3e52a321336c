// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"

#include <QString>

#include <memory>

class SqlDatabasePrivate;

/**
 * A handle to one open SQLCipher database file, cheap to copy. Every thread that runs a
 * statement through it gets a connection of its own, opened on first use (the files checked,
 * the key applied, the cipher format set, the engine checked, WAL journal, busy time-out) and
 * closed when the thread ends or the last handle goes away. So statements are safe from any
 * thread, and a transaction belongs to the thread that began it.
 *
 * Files: the directories holding the database must be root's or this user's and not
 * writable by group or others unless sticky; the database and its -wal, -shm and -journal
 * files must be regular files of this user, not symbolic links, not writable by group or
 * others; one of the user's own that others may read is made private (0600 at most) and
 * that is logged. The format is always SQLCipher 3's (page size 1024, 64000
 * PBKDF2-HMAC-SHA1 iterations, HMAC-SHA1), whatever the engine's defaults; a 4.x engine
 * opens it in its 3.x compatibility mode. A new file is created 0600 under a
 * lock that other processes creating the same file wait for.
 *
 * A database that cannot be opened (no key, wrong key, a file in another cipher format, a
 * file refused by the checks above, one shorter than its first page, not a database, the
 * engine in the process is not SQLCipher) stays failed: every statement on it returns false.
 * The cause, naming the path, is logged once through the host's log bridge; the key never is.
 */
class ACCOUNTHOST_EXPORT SqlDatabase
{
public:
    /** An invalid handle: every statement fails. */
    SqlDatabase();
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&);
    SqlDatabase& operator=(const SqlDatabase&);

    /**
     * Opens (creating it 0600 when missing) `dir`/`name`.db with `key`. The first connection
     * is opened at once, so isOpen() and lastError() report the outcome. Connections create
     * no other database files: an ATTACH names a file that exists.
     */
    static SqlDatabase open(const QString& name, const QString& key, const QString& dir);

    /** True when the calling thread's connection is (or could be) opened. */
    bool isOpen() const;
    QString filePath() const;
    /** The cause of the calling thread's last failure (open or statement), for diagnostics. */
    QString lastError() const;

    /**
     * Busy time-out of connections, in ms (default 5000): how long a statement waits for a
     * lock held by another connection before it fails. Applies to every connection from its
     * next statement on. Returns the previous value; tests shorten it with a scoped override.
     */
    static int setBusyTimeout(int ms);
    static int busyTimeout();

private:
    friend class SqlQuery;
    friend class DbBase;
    explicit SqlDatabase(std::shared_ptr<SqlDatabasePrivate> d);
    std::shared_ptr<SqlDatabasePrivate> d;
};
