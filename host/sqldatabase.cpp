#include "sqldatabase.h"

#include "sqlprivate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<int> g_busyTimeoutMs {5000};

// Connections of the current thread, closed when it ends. The owner is held weakly: a
// database that is gone closed its connections itself, and its address may be reused.
struct ThreadConnection
{
    std::weak_ptr<SqlDatabasePrivate> owner;
    const SqlDatabasePrivate* raw;
    sqlite3* conn;
    int busyMs;
};

struct ThreadConnections
{
    std::vector<ThreadConnection> list;
    ~ThreadConnections();
};

thread_local ThreadConnections t_connections;

} // namespace

class SqlDatabasePrivate : public std::enable_shared_from_this<SqlDatabasePrivate>
{
public:
    SqlDatabasePrivate(const QString& name, const QString& key, const QString& dir)
        : m_name(name)
        , m_key(key.toUtf8())
    {
        m_path = QDir(dir).absoluteFilePath(name + QStringLiteral(".db"));
    }

    ~SqlDatabasePrivate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (sqlite3* c : m_all) {
            sqlite3_close_v2(c);
        }
        // The key does not outlive the database object in this process's memory.
        std::fill(m_key.begin(), m_key.end(), '\0');
    }

    /** The calling thread's connection, opened on first use; nullptr on failure. */
    sqlite3* connection()
    {
        auto& list = t_connections.list;
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (it->raw != this) {
                continue;
            }
            if (it->owner.lock().get() != this) {
                list.erase(it); // a dead database at the same address
                break;
            }
            const int busy = g_busyTimeoutMs.load();
            if (it->busyMs != busy) {
                sqlite3_busy_timeout(it->conn, busy);
                it->busyMs = busy;
            }
            return it->conn;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_failed) {
                setThreadError(m_failure);
                return nullptr;
            }
        }
        sqlite3* c = openConnection();
        if (!c) {
            return nullptr;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_all.push_back(c);
        }
        list.push_back({weak_from_this(), this, c, g_busyTimeoutMs.load()});
        return c;
    }

    void release(sqlite3* c)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find(m_all.begin(), m_all.end(), c);
        if (it != m_all.end()) {
            m_all.erase(it);
            sqlite3_close_v2(c);
        }
    }

    /** Logs one line for a failure, naming its cause. */
    void reportFailure(const char* what, int code, const QString& detail)
    {
        const QString cause = sqlCause(code);
        QString line = QStringLiteral("[DB] %1: %2 failed: %3 (%4)")
                           .arg(m_name, QString::fromLatin1(what), cause, detail);
        setThreadError(cause + QStringLiteral(" (") + detail + QStringLiteral(")"));
        sqlLogWarn(line);
    }

    void setThreadError(const QString& e);
    QString threadError() const;

    QString m_name;
    QString m_path;

private:
    sqlite3* openConnection();
    void failPermanently(const QString& cause);

    QByteArray m_key;
    mutable std::mutex m_mutex;
    std::vector<sqlite3*> m_all;
    bool m_failed = false;
    bool m_walChecked = false;
    QString m_failure;
};

namespace {

thread_local QString t_lastError;

ThreadConnections::~ThreadConnections()
{
    for (auto& c : list) {
        if (auto owner = c.owner.lock()) {
            owner->release(c.conn);
        }
    }
}

QString errText(sqlite3* c)
{
    return c ? QString::fromUtf8(sqlite3_errmsg(c)) : QStringLiteral("out of memory");
}

bool fileLooksPlainSqlite(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        return false;
    }
    return f.read(16) == QByteArray("SQLite format 3\0", 16);
}

} // namespace

void SqlDatabasePrivate::setThreadError(const QString& e)
{
    t_lastError = e;
}

QString SqlDatabasePrivate::threadError() const
{
    return t_lastError;
}

void SqlDatabasePrivate::failPermanently(const QString& cause)
{
    bool log = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_failed) {
            m_failed = true;
            m_failure = cause;
            log = true;
        }
    }
    setThreadError(cause);
    if (log) {
        sqlLogWarn(QStringLiteral("[DB] %1: cannot open %2: %3").arg(m_name, m_path, cause));
    }
}

sqlite3* SqlDatabasePrivate::openConnection()
{
    if (m_key.isEmpty()) {
        failPermanently(QStringLiteral("no database password is configured; refusing to keep the "
                                       "database unencrypted"));
        return nullptr;
    }
    const QFileInfo info(m_path);
    if (!info.exists()) {
        QDir().mkpath(info.absolutePath());
        // Created here so that the file (and its -wal/-shm, which copy its mode) is 0600.
        const QByteArray native = QFile::encodeName(m_path);
        const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    } else if (!info.isWritable()) {
        sqlLogWarn(QStringLiteral("[DB] %1: database file is read-only: %2").arg(m_name, m_path));
    }

    sqlite3* c = nullptr;
    const QByteArray path = QFile::encodeName(m_path);
    int rc = sqlite3_open_v2(path.constData(), &c,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        reportFailure("open", rc, errText(c) + QStringLiteral(", ") + m_path);
        sqlite3_close_v2(c);
        return nullptr;
    }
    sqlite3_extended_result_codes(c, 1);

    // SQLCipher and plain libsqlite3 export the same symbols: when the plain one won the
    // symbol lookup, keying would call into the wrong engine. Ask before touching the key.
    QString cipherVersion;
    {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c, "PRAGMA cipher_version", -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW) {
            cipherVersion
                = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        sqlite3_finalize(st);
    }
    if (cipherVersion.isEmpty()) {
        sqlite3_close_v2(c);
        failPermanently(QStringLiteral("the SQLite engine in this process (%1) is not SQLCipher; "
                                       "a plain libsqlite3 is loaded, refusing to open")
                            .arg(QString::fromLatin1(sqlite3_libversion())));
        return nullptr;
    }

    rc = sqlite3_key(c, m_key.constData(), m_key.size());
    if (rc != SQLITE_OK) {
        reportFailure("key", rc, errText(c));
        sqlite3_close_v2(c);
        return nullptr;
    }
    const int busy = g_busyTimeoutMs.load();
    sqlite3_busy_timeout(c, busy);

    // The first read proves the key: a wrong one and a file that is not a database look the
    // same to the engine.
    rc = sqlite3_exec(c, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        const int primary = rc & 0xff;
        if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) {
            const QString cause = fileLooksPlainSqlite(m_path)
                ? QStringLiteral("the file is a plain, unencrypted SQLite database")
                : QStringLiteral("wrong key, or the file is not a database or is corrupt");
            sqlite3_close_v2(c);
            failPermanently(cause + QStringLiteral(" (") + sqlCause(rc) + QStringLiteral(")"));
        } else {
            reportFailure("open", rc, errText(c) + QStringLiteral(", ") + m_path);
            sqlite3_close_v2(c);
        }
        return nullptr;
    }

    bool checkWal = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        checkWal = !m_walChecked;
        m_walChecked = true;
    }
    if (checkWal) {
        // WAL is a property of the file: set once, every later connection finds it.
        sqlite3_stmt* st = nullptr;
        QString mode;
        rc = sqlite3_prepare_v2(c, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
        if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
            mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        }
        if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
            reportFailure("switch to WAL", rc == SQLITE_ROW ? SQLITE_OK : rc,
                mode.isEmpty() ? errText(c) : QStringLiteral("journal mode ") + mode);
        }
        sqlite3_finalize(st);
    }
    return c;
}

// ---------------------------------------------------------------------------------------

SqlDatabase::SqlDatabase() = default;
SqlDatabase::~SqlDatabase() = default;
SqlDatabase::SqlDatabase(const SqlDatabase&) = default;
SqlDatabase& SqlDatabase::operator=(const SqlDatabase&) = default;

SqlDatabase::SqlDatabase(std::shared_ptr<SqlDatabasePrivate> p)
    : d(std::move(p))
{
}

SqlDatabase SqlDatabase::open(const QString& name, const QString& key, const QString& dir)
{
    SqlDatabase db(std::make_shared<SqlDatabasePrivate>(name, key, dir));
    db.d->connection();
    return db;
}

bool SqlDatabase::isOpen() const
{
    return d && d->connection() != nullptr;
}

QString SqlDatabase::filePath() const
{
    return d ? d->m_path : QString();
}

QString SqlDatabase::lastError() const
{
    return d ? d->threadError() : QStringLiteral("invalid database handle");
}

int SqlDatabase::setBusyTimeout(int ms)
{
    return g_busyTimeoutMs.exchange(ms);
}

int SqlDatabase::busyTimeout()
{
    return g_busyTimeoutMs.load();
}

// Used by SqlQuery, which sees only the opaque handle.
sqlite3* sqlConnection(const std::shared_ptr<SqlDatabasePrivate>& d)
{
    return d ? d->connection() : nullptr;
}

void sqlReportFailure(
    const std::shared_ptr<SqlDatabasePrivate>& d, const char* what, int code, const QString& detail)
{
    if (d) {
        d->reportFailure(what, code, detail);
    } else {
        sqlLogWarn(QStringLiteral("[DB] %1 failed: invalid database handle")
                       .arg(QString::fromLatin1(what)));
    }
}

void sqlSetError(const std::shared_ptr<SqlDatabasePrivate>& d, const QString& e)
{
    if (d) {
        d->setThreadError(e);
    }
}
