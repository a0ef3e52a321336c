// SPDX-License-Identifier: BSD-3-Clause
#include "sqldatabase.h"

#include "hostpaths.h"
#include "hostpaths_p.h"
#include "sqlprivate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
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

/** A file as it was checked before the engine opened it; ino 0 when there was none. */
struct FileId
{
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
};

class CreationLock;

// SQLCipher 3's key (AES-256) and its per-file salt, the file's first 16 bytes.
constexpr int kKeySize = 32;
constexpr int kSaltSize = 16;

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
        std::fill(m_derived.begin(), m_derived.end(), '\0');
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
    void failPermanently(const QString& cause);

    QString m_name;
    QString m_path;

private:
    sqlite3* openConnection();
    // The steps of an open, in order; each logs and records its own failure.
    bool checkDirectory();
    bool prepareFile(FileId& seen, CreationLock& creation);
    sqlite3* openEngine(const FileId& seen);
    bool checkEngine(sqlite3* c, QString& cipherVersion, int& engineMajor);
    bool applyKey(sqlite3* c, const FileId& seen, const QString& cipherVersion, int engineMajor);
    bool proveKey(sqlite3* c, int engineMajor);
    void switchToWalOnce(sqlite3* c);
    /**
     * The key in SQLCipher's raw form ("x'...'"), derived from the password once per file
     * salt; with the salt appended for a file without its first page. Empty when it cannot
     * be had: the password is given instead.
     */
    QByteArray rawKeyFor(const FileId& seen);
    QByteArray readSalt(const FileId& seen) const;
    QString checkFiles(FileId* main) const;

    QByteArray m_key;
    std::mutex m_keyMutex; ///< guards the three below
    QByteArray m_salt; ///< the salt chosen for a file this process creates
    QByteArray m_derivedFor; ///< the salt m_derived was derived with
    QByteArray m_derived;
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

namespace {

/**
 * A cipher format: what SQLCipher needs besides the key to read a file. Nothing in the file
 * says which one made it, so every open states ours, whatever the engine's defaults are.
 */
struct CipherFormat
{
    const char* name;
    int pageSize;
    int kdfIterations;
    bool hmac;
    int generation; ///< the SQLCipher major version whose defaults these are
};

// Every file this store has written: SQLCipher 3's defaults (PBKDF2-HMAC-SHA1, HMAC-SHA1).
constexpr CipherFormat kStoreFormat {"SQLCipher 3 (page size 1024, 64000 PBKDF2-HMAC-SHA1 "
                                     "iterations, HMAC-SHA1)",
    1024, 64000, true, 3};

// Tried only to name the format of a file that ours does not read.
constexpr CipherFormat kOtherFormats[] = {
    {"SQLCipher 3 with page size 4096", 4096, 64000, true, 3},
    {"SQLCipher 2 (4000 KDF iterations)", 1024, 4000, true, 3},
    {"SQLCipher 1 (4000 KDF iterations, no HMAC)", 1024, 4000, false, 3},
    {"SQLCipher 4 (page size 4096, 256000 PBKDF2-HMAC-SHA512 iterations, HMAC-SHA512)", 4096,
        256000, true, 4},
};

bool execOk(sqlite3* c, const QByteArray& sql)
{
    return sqlite3_exec(c, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

/** Applies `f` after the key and before the first read; false when the engine cannot. */
bool applyFormat(sqlite3* c, const CipherFormat& f, int engineMajor)
{
    if (engineMajor >= 4) {
        // A 4.x engine reads 3.x files only in its compatibility mode, which also selects
        // SHA-1 for the KDF and the HMAC.
        if (!execOk(c, "PRAGMA cipher_compatibility = " + QByteArray::number(f.generation))) {
            return false;
        }
        const QByteArray algorithm = f.generation >= 4 ? "SHA512" : "SHA1";
        if (!execOk(c, "PRAGMA cipher_kdf_algorithm = PBKDF2_HMAC_" + algorithm)
            || !execOk(c, "PRAGMA cipher_hmac_algorithm = HMAC_" + algorithm)) {
            return false;
        }
    } else if (f.generation >= 4) {
        return false;
    }
    return execOk(c, "PRAGMA cipher_page_size = " + QByteArray::number(f.pageSize))
        && execOk(c, "PRAGMA kdf_iter = " + QByteArray::number(f.kdfIterations))
        && execOk(c, QByteArray("PRAGMA cipher_use_hmac = ") + (f.hmac ? "ON" : "OFF"));
}

QString textOf(sqlite3* c, const char* sql)
{
    QString out;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW
        && sqlite3_column_text(st, 0)) {
        out = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    sqlite3_finalize(st);
    return out;
}

/** The format of a file ours cannot read, when `key` opens it in one we know; else none. */
const CipherFormat* probeOtherFormat(const QByteArray& path, const QByteArray& key, int engineMajor)
{
    for (const CipherFormat& f : kOtherFormats) {
        if (f.generation >= 4 && engineMajor < 4) {
            continue;
        }
        sqlite3* c = nullptr;
        bool readable = sqlite3_open_v2(path.constData(), &c,
                            SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr)
                == SQLITE_OK
            && sqlite3_key(c, key.constData(), key.size()) == SQLITE_OK
            && applyFormat(c, f, engineMajor) && execOk(c, "SELECT count(*) FROM sqlite_master");
        sqlite3_close_v2(c);
        if (readable) {
            return &f;
        }
    }
    return nullptr;
}

/**
 * Checks the file at `path` before the engine opens it, as HostPaths trusts a private file.
 * One that is ours and readable by others is tightened to 0600 and that is logged. Empty
 * when fine, else the reason it is refused. The directory was checked first: no one else
 * can put another file under the name meanwhile.
 */
QString checkFile(const QString& name, const QString& path, FileId* id)
{
    const QByteArray native = QFile::encodeName(path);
    // O_PATH reads no data and takes part in no lock: closing it cannot drop the POSIX
    // locks the engine holds on the same file through its own descriptors.
    const int fd = ::open(native.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return QString();
        }
        return errno == ELOOP ? QStringLiteral("it is a symbolic link")
                              : QString::fromLocal8Bit(std::strerror(errno));
    }
    QString reason;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
    } else if (const QString why = hostpaths::refusal(st, hostpaths::Trust::OwnFile);
               !why.isEmpty()) {
        // Others may already have written into it; the user has to look, as with the
        // settings and the deployment file.
        reason = QStringLiteral("it ") + why;
    } else if (st.st_mode & 077) {
        const mode_t before = st.st_mode;
        const mode_t tight = st.st_mode & 0600;
        // By name, since an O_PATH descriptor takes no fchmod; the descriptor then shows
        // whether the name still held the file checked.
        if (::chmod(native.constData(), tight) != 0 || ::fstat(fd, &st) != 0
            || (st.st_mode & 0777) != tight) {
            reason = QStringLiteral("it is open to other users and cannot be made private: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            sqlLogWarn(
                QStringLiteral("[DB] %1: %2 was open to other users (mode %3); now %4")
                    .arg(name, path, hostpaths::modeText(before), hostpaths::modeText(tight)));
        }
    }
    if (reason.isEmpty() && id) {
        id->dev = st.st_dev;
        id->ino = st.st_ino;
        id->size = st.st_size;
    }
    ::close(fd);
    return reason;
}

/**
 * An exclusive flock() on the database's directory while a file is created, so that a
 * second process never keys a file whose first page is still to be written (it would derive
 * its key from a salt that is not the file's, and take the file for a wrong key).
 */
class CreationLock
{
public:
    ~CreationLock() { release(); }
    bool acquire(const QString& dir, int timeoutMs)
    {
        m_fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) {
            return false;
        }
        // Bounded: a creator that hangs must not stop every later start for good.
        for (int waited = 0;; waited += 5) {
            if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0) {
                return true;
            }
            if (errno != EWOULDBLOCK || waited >= timeoutMs) {
                release();
                return false;
            }
            ::usleep(5000);
        }
    }
    void release()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

private:
    int m_fd = -1;
};

} // namespace

QString SqlDatabasePrivate::checkFiles(FileId* main) const
{
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        const QString path = m_path + QLatin1String(suffix);
        const QString reason = checkFile(m_name, path, *suffix ? nullptr : main);
        if (!reason.isEmpty()) {
            return (*suffix ? path : QStringLiteral("the file")) + QStringLiteral(" is refused: ")
                + reason;
        }
    }
    return QString();
}

sqlite3* SqlDatabasePrivate::openConnection()
{
    if (m_key.isEmpty()) {
        failPermanently(QStringLiteral("no database password is configured; refusing to keep the "
                                       "database unencrypted"));
        return nullptr;
    }
    FileId seen;
    CreationLock creation;
    if (!checkDirectory() || !prepareFile(seen, creation)) {
        return nullptr;
    }
    sqlite3* c = openEngine(seen);
    if (!c) {
        return nullptr;
    }
    QString cipherVersion;
    int engineMajor = 0;
    if (!checkEngine(c, cipherVersion, engineMajor)
        || !applyKey(c, seen, cipherVersion, engineMajor) || !proveKey(c, engineMajor)) {
        sqlite3_close_v2(c);
        return nullptr;
    }
    switchToWalOnce(c);
    return c;
}

bool SqlDatabasePrivate::checkDirectory()
{
    // Whoever may write the directory may swap, roll back or remove the files in it, or
    // plant a -journal or a link at -wal that the engine opens without asking: not even a
    // sticky one will do, and the checks below rely on it.
    const QString dir = QFileInfo(m_path).absolutePath();
    QString dirError;
    if (!QFileInfo::exists(dir)) {
        dirError = HostPaths::checkPrivateDir(dir); // made 0700, with any missing parents
    }
    if (dirError.isEmpty()) {
        dirError = hostpaths::checkHostDir(dir);
    }
    if (!dirError.isEmpty()) {
        failPermanently(QStringLiteral("its directory cannot be used: ") + dirError);
        return false;
    }
    return true;
}

bool SqlDatabasePrivate::prepareFile(FileId& seen, CreationLock& creation)
{
    QString refused = checkFiles(&seen);
    if (!refused.isEmpty()) {
        failPermanently(refused);
        return false;
    }
    if (seen.ino != 0 && seen.size >= kStoreFormat.pageSize) {
        if (!QFileInfo(m_path).isWritable()) {
            sqlLogWarn(
                QStringLiteral("[DB] %1: database file is read-only: %2").arg(m_name, m_path));
        }
        return true;
    }
    if (!creation.acquire(QFileInfo(m_path).absolutePath(), g_busyTimeoutMs.load())) {
        reportFailure(
            "open", SQLITE_BUSY, QStringLiteral("another process is still creating ") + m_path);
        return false;
    }
    seen = FileId();
    refused = checkFiles(&seen);
    if (!refused.isEmpty()) {
        failPermanently(refused);
        return false;
    }
    if (seen.ino == 0) {
        // Created here so that the file (and its -wal/-shm, which copy its mode) is 0600.
        const QByteArray native = QFile::encodeName(m_path);
        const int fd = ::open(
            native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            reportFailure("create", SQLITE_CANTOPEN,
                QString::fromLocal8Bit(std::strerror(errno)) + QStringLiteral(", ") + m_path);
            return false;
        }
        ::close(fd);
        refused = checkFiles(&seen); // what was made is what was asked for
        if (!refused.isEmpty()) {
            failPermanently(refused);
            return false;
        }
    } else if (seen.size >= kStoreFormat.pageSize) {
        creation.release(); // made by another process meanwhile
    } else if (seen.size > 0) {
        // No creator holds the lock: a first page that was never completed.
        failPermanently(QStringLiteral("the file is shorter than its first page (%1 bytes): "
                                       "damaged, or its creation never finished")
                            .arg(seen.size));
        return false;
    }
    return true;
}

sqlite3* SqlDatabasePrivate::openEngine(const FileId& seen)
{
    sqlite3* c = nullptr;
    const QByteArray path = QFile::encodeName(m_path);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
#ifdef SQLITE_OPEN_NOFOLLOW
    flags |= SQLITE_OPEN_NOFOLLOW;
#endif
    const int rc = sqlite3_open_v2(path.constData(), &c, flags, nullptr);
    if (rc != SQLITE_OK) {
        reportFailure("open", rc, errText(c) + QStringLiteral(", ") + m_path);
        sqlite3_close_v2(c);
        return nullptr;
    }
    sqlite3_extended_result_codes(c, 1);
    // The engine opened the path after the check: it must still be the file checked.
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 || S_ISLNK(st.st_mode) || st.st_dev != seen.dev
        || st.st_ino != seen.ino) {
        sqlite3_close_v2(c);
        failPermanently(m_path + QStringLiteral(" is refused: it was replaced while opened"));
        return nullptr;
    }
    return c;
}

bool SqlDatabasePrivate::checkEngine(sqlite3* c, QString& cipherVersion, int& engineMajor)
{
    // SQLCipher and plain libsqlite3 export the same symbols: when the plain one won the
    // symbol lookup, keying would call into the wrong engine. Ask before touching the key.
    cipherVersion = textOf(c, "PRAGMA cipher_version");
    if (cipherVersion.isEmpty()) {
        failPermanently(QStringLiteral("the SQLite engine in this process (%1) is not SQLCipher; "
                                       "a plain libsqlite3 is loaded, refusing to open")
                            .arg(QString::fromLatin1(sqlite3_libversion())));
        return false;
    }
    engineMajor = cipherVersion.section(QLatin1Char('.'), 0, 0).toInt();
    return true;
}

bool SqlDatabasePrivate::applyKey(
    sqlite3* c, const FileId& seen, const QString& cipherVersion, int engineMajor)
{
    // The derived key given as raw key data reads and writes the same file as the password
    // does, and spares each further connection its own derivation.
    QByteArray raw = rawKeyFor(seen);
    const QByteArray& key = raw.isEmpty() ? m_key : raw;
    const int rc = sqlite3_key(c, key.constData(), key.size());
    std::fill(raw.begin(), raw.end(), '\0');
    if (rc != SQLITE_OK) {
        reportFailure("key", rc, errText(c));
        return false;
    }
    if (!applyFormat(c, kStoreFormat, engineMajor)) {
        failPermanently(QStringLiteral("SQLCipher %1 cannot be set to this store's format, %2")
                            .arg(cipherVersion, QLatin1String(kStoreFormat.name)));
        return false;
    }
    sqlite3_busy_timeout(c, g_busyTimeoutMs.load());
    return true;
}

QByteArray SqlDatabasePrivate::rawKeyFor(const FileId& seen)
{
    std::lock_guard<std::mutex> lock(m_keyMutex);
    QByteArray salt;
    const bool fresh = seen.size == 0;
    if (fresh) {
        // A file still without its first page takes the salt given with the key.
        if (m_salt.isEmpty()) {
            m_salt.resize(kSaltSize);
            if (RAND_bytes(reinterpret_cast<unsigned char*>(m_salt.data()), kSaltSize) != 1) {
                m_salt.clear();
                return QByteArray();
            }
        }
        salt = m_salt;
    } else {
        salt = readSalt(seen);
        if (salt.isEmpty()) {
            return QByteArray();
        }
    }
    if (salt != m_derivedFor || m_derived.isEmpty()) {
        QByteArray derived(kKeySize, '\0');
        if (PKCS5_PBKDF2_HMAC(m_key.constData(), m_key.size(),
                reinterpret_cast<const unsigned char*>(salt.constData()), salt.size(),
                kStoreFormat.kdfIterations, EVP_sha1(), kKeySize,
                reinterpret_cast<unsigned char*>(derived.data()))
            != 1) {
            return QByteArray();
        }
        std::fill(m_derived.begin(), m_derived.end(), '\0');
        m_derived = derived;
        std::fill(derived.begin(), derived.end(), '\0');
        m_derivedFor = salt;
    }
    QByteArray hexKey = m_derived.toHex();
    QByteArray out = "x'" + hexKey + (fresh ? salt.toHex() : QByteArray()) + "'";
    std::fill(hexKey.begin(), hexKey.end(), '\0');
    return out;
}

QByteArray SqlDatabasePrivate::readSalt(const FileId& seen) const
{
    const int fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return QByteArray();
    }
    QByteArray salt(kSaltSize, '\0');
    struct stat st;
    const bool same = ::fstat(fd, &st) == 0 && st.st_dev == seen.dev && st.st_ino == seen.ino;
    const bool read = same && ::pread(fd, salt.data(), kSaltSize, 0) == kSaltSize;
    ::close(fd);
    return read ? salt : QByteArray();
}

bool SqlDatabasePrivate::proveKey(sqlite3* c, int engineMajor)
{
    // The first read proves the key: a wrong one and a file that is not a database look the
    // same to the engine.
    const int rc = sqlite3_exec(c, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) {
        return true;
    }
    const int primary = rc & 0xff;
    if (primary != SQLITE_NOTADB && primary != SQLITE_CORRUPT) {
        reportFailure("open", rc, m_path);
        return false;
    }
    const QString engineCause = QStringLiteral(" (") + sqlCause(rc) + QStringLiteral(")");
    if (fileLooksPlainSqlite(m_path)) {
        failPermanently(
            QStringLiteral("the file is a plain, unencrypted SQLite database") + engineCause);
    } else if (const CipherFormat* other
        = probeOtherFormat(QFile::encodeName(m_path), m_key, engineMajor)) {
        // The key is right; saying otherwise would send the user after the wrong fault.
        failPermanently(QStringLiteral("the file is in another format, %1; this store "
                                       "reads only %2. The file was left as it is")
                            .arg(QLatin1String(other->name), QLatin1String(kStoreFormat.name)));
    } else {
        // A good file written with cipher settings of its own reads the same.
        failPermanently(QStringLiteral("wrong key, or a database written with other cipher "
                                       "settings (page size, key derivation), or the file is "
                                       "not a database or is corrupt")
            + engineCause);
    }
    return false;
}

void SqlDatabasePrivate::switchToWalOnce(sqlite3* c)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_walChecked) {
            return;
        }
        m_walChecked = true;
    }
    // WAL is a property of the file: set once, every later connection finds it. On a new
    // file this also writes its first page, still under the creation lock.
    sqlite3_stmt* st = nullptr;
    QString mode;
    int rc = sqlite3_prepare_v2(c, "PRAGMA journal_mode=WAL", -1, &st, nullptr);
    if (rc == SQLITE_OK && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        mode = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
    }
    if (mode.compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0) {
        reportFailure("switch to WAL", rc == SQLITE_ROW ? SQLITE_OK : rc,
            mode.isEmpty() ? errText(c) : QStringLiteral("journal mode ") + mode);
    }
    sqlite3_finalize(st);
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

sqlite3* sqlOpenKeyed(const QString& path, const QByteArray& key, QString& error)
{
    sqlite3* c = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX;
#ifdef SQLITE_OPEN_NOFOLLOW
    flags |= SQLITE_OPEN_NOFOLLOW;
#endif
    const QByteArray native = QFile::encodeName(path);
    if (sqlite3_open_v2(native.constData(), &c, flags, nullptr) != SQLITE_OK) {
        error = errText(c);
        sqlite3_close_v2(c);
        return nullptr;
    }
    const QString cipherVersion = textOf(c, "PRAGMA cipher_version");
    const int engineMajor = cipherVersion.section(QLatin1Char('.'), 0, 0).toInt();
    if (cipherVersion.isEmpty() || sqlite3_key(c, key.constData(), key.size()) != SQLITE_OK
        || !applyFormat(c, kStoreFormat, engineMajor)) {
        error = QStringLiteral("SQLCipher cannot be set up");
        sqlite3_close_v2(c);
        return nullptr;
    }
    sqlite3_extended_result_codes(c, 1);
    sqlite3_busy_timeout(c, g_busyTimeoutMs.load());
    const int rc = sqlite3_exec(c, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        error = sqlCause(rc);
        sqlite3_close_v2(c);
        return nullptr;
    }
    return c;
}

std::shared_ptr<SqlDatabasePrivate> sqlRefusedDatabase(
    const QString& name, const QString& dir, const QString& cause)
{
    auto d = std::make_shared<SqlDatabasePrivate>(name, QString(), dir);
    d->failPermanently(cause);
    return d;
}
