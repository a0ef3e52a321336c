// SPDX-License-Identifier: BSD-3-Clause
#include "storekeys.h"

#include "deployment.h"
#include "hostpaths.h"
#include "hostpaths_p.h"
#include "log4cppbridge.h"
#include "secretservice_p.h"
#include "settingssingleton.h"
#include "sqlprivate.h"
#include "storekeys_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <log4cpp/Category.hh>
#include <openssl/rand.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <unistd.h>

namespace {

using secretservice::State;

std::atomic<int> g_timeoutMs {5000};
std::atomic<storekeys::StepHook> g_stepHook {nullptr};

int timeoutMs()
{
    return g_timeoutMs.load();
}

const char kMarkerKeyring[] = "keyring";
const char kMarkerMoving[] = "moving";

struct Keys
{
    QString databaseKey;
    QByteArray storeKeyHex;
    bool isValid() const { return databaseKey.size() == 12 && storeKeyHex.size() == 64; }
};

struct Cache
{
    std::mutex mutex;
    QHash<QString, Keys> byDir; ///< keyring keys of the stores opened so far
    QString lastError;
};

Cache& cache()
{
    static Cache* const c = new Cache;
    return *c;
}

void logLine(bool warn, const QString& text)
{
    auto& logger = Log4cppBridge::getInstance()->getLogger();
    const QByteArray line = hostpaths::oneLine(text);
    if (warn) {
        logger.warn("[keys] %s", line.constData());
    } else {
        logger.info("[keys] %s", line.constData());
    }
}

void step(storekeys::MoveStep s)
{
    if (const storekeys::StepHook hook = g_stepHook.load()) {
        hook(s);
    }
}

/** Uniform characters from `alphabet`, by rejection of the bytes that would bias them. */
QString randomText(int length, const char* alphabet)
{
    const int size = static_cast<int>(qstrlen(alphabet));
    const int limit = 256 - 256 % size;
    QString out;
    while (out.size() < length) {
        unsigned char buf[64];
        if (RAND_bytes(buf, sizeof buf) != 1) {
            return QString();
        }
        for (unsigned char b : buf) {
            if (b < limit && out.size() < length) {
                out.append(QLatin1Char(alphabet[b % size]));
            }
        }
    }
    return out;
}

/** Fresh keys in the deployment's forms: a 12-character password, a 64-hex store key. */
Keys drawKeys()
{
    Keys k;
    // Letters, one '_', digits: as many letters as the form allows, for the most entropy.
    k.databaseKey = randomText(10, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
        + QLatin1Char('_') + randomText(1, "0123456789");
    k.storeKeyHex = randomText(64, "0123456789abcdef").toLatin1();
    return k;
}

QByteArray toSecret(const Keys& k)
{
    return "1:" + k.databaseKey.toLatin1() + ':' + k.storeKeyHex;
}

bool fromSecret(const QByteArray& secret, Keys& k)
{
    const QList<QByteArray> parts = secret.split(':');
    if (parts.size() != 3 || parts.at(0) != "1") {
        return false;
    }
    k.databaseKey = QString::fromLatin1(parts.at(1));
    k.storeKeyHex = parts.at(2);
    return k.isValid();
}

Keys deploymentKeys()
{
    Keys k;
    k.databaseKey = Deployment::value(QStringLiteral("keys/databasePassword"));
    k.storeKeyHex = Deployment::bytes(QStringLiteral("keys/storeKey"));
    return k;
}

/**
 * Two processes choosing keys at once would each draw their own and overwrite the other's
 * entry: the choice runs under an exclusive flock() on the store's directory, the lock a new
 * file is created under, and is over before the file is opened.
 */
class DirLock
{
public:
    ~DirLock()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool acquire(const QString& dir)
    {
        m_fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_fd < 0) {
            return false;
        }
        // Bounded by what one move may take: its keyring calls and the rewrite.
        const int limitMs = 6 * timeoutMs() + 30000;
        for (int waited = 0; ::flock(m_fd, LOCK_EX | LOCK_NB) != 0; waited += 10) {
            if (errno != EWOULDBLOCK || waited >= limitMs) {
                return false;
            }
            ::usleep(10000);
        }
        return true;
    }

private:
    int m_fd = -1;
};

struct Store
{
    QString dir;
    QString name;
    QString path() const { return dir + QLatin1Char('/') + name + QStringLiteral(".db"); }
    QString marker() const { return dir + QLatin1Char('/') + name + QStringLiteral(".keys"); }
    /** The keyring entry's key: the store's path names the data directory. */
    QString entry() const { return path(); }
    bool exists() const { return QFileInfo(path()).size() > 0; }
};

Store storeAt(const QString& dir, const QString& name)
{
    return {QDir(dir.isEmpty() ? HostPaths::databaseDir() : dir).absolutePath(), name};
}

/** The marker's word, "" when there is none; false when it cannot be trusted or read. */
bool readMarker(const Store& s, QByteArray& word, QString& error)
{
    word.clear();
    if (!QFileInfo::exists(s.marker())) {
        return true;
    }
    error = HostPaths::checkPrivateFile(s.marker());
    QFile f(s.marker());
    if (error.isEmpty() && !f.open(QIODevice::ReadOnly)) {
        error = s.marker() + QStringLiteral(": ") + f.errorString();
    }
    if (!error.isEmpty()) {
        return false;
    }
    word = f.read(64).trimmed();
    if (word != kMarkerKeyring && word != kMarkerMoving) {
        error = s.marker() + QStringLiteral(" is damaged: it names no known place of the keys");
        return false;
    }
    return true;
}

QString writeMarker(const Store& s, const char* word)
{
    return HostPaths::writePrivateFile(s.marker(), QByteArray(word) + '\n');
}

QString keyringError(const secretservice::Reply& r)
{
    return QStringLiteral("its keys are in the desktop keyring (entry \"%1\"), but %2")
        .arg(StoreKeys::keyringService(), secretservice::describe(r));
}

/** Reads the store's keys from the keyring; Found only with well-formed keys. */
secretservice::Reply readKeys(const Store& s, Keys& k)
{
    secretservice::Reply r
        = secretservice::read(StoreKeys::keyringService(), s.entry(), timeoutMs());
    if (r.state == State::Found && !fromSecret(r.secret, k)) {
        r.state = State::Failed;
        r.detail = QStringLiteral("its entry for this store is malformed");
    }
    r.secret.fill('\0');
    return r;
}

/** Writes the keys and reads them back: Found only when the keyring gives back what was written. */
secretservice::Reply storeKeys(const Store& s, const Keys& k)
{
    QByteArray secret = toSecret(k);
    secretservice::Reply r
        = secretservice::write(StoreKeys::keyringService(), s.entry(), secret, timeoutMs());
    secret.fill('\0');
    if (r.state != State::Found) {
        return r;
    }
    Keys back;
    r = readKeys(s, back);
    if (r.state == State::Found
        && (back.databaseKey != k.databaseKey || back.storeKeyHex != k.storeKeyHex)) {
        r.state = State::Failed;
        r.detail = QStringLiteral("it gave back other keys than were written");
    }
    return r;
}

QByteArray rawKey(const Keys& k)
{
    return QByteArray::fromHex(k.storeKeyHex);
}

/** The stored form of a password is the encoder's text reversed (the library reverses it). */
QString reversed(QString text)
{
    std::reverse(text.begin(), text.end());
    return text;
}

struct Connection
{
    sqlite3* c = nullptr;
    ~Connection() { sqlite3_close_v2(c); }
    bool exec(const char* sql)
    {
        return sqlite3_exec(c, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    /** The first column of the first row, lower case; empty on failure. */
    QByteArray text(const char* sql)
    {
        QByteArray out;
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) == SQLITE_OK
            && sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) {
            out = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))).toLower();
        }
        sqlite3_finalize(st);
        return out;
    }
    QString error() const { return QString::fromUtf8(sqlite3_errmsg(c)); }
};

enum class PasswordsUnder { Nothing, Old, New, Neither };

/** Which store key the first stored password was made with. */
PasswordsUnder passwordsUnder(sqlite3* c, const Keys& oldKeys, const Keys& newKeys)
{
    sqlite3_stmt* st = nullptr;
    PasswordsUnder result = PasswordsUnder::Nothing;
    if (sqlite3_prepare_v2(c,
            "SELECT password FROM t_account WHERE password IS NOT NULL AND password <> '' "
            "LIMIT 1",
            -1, &st, nullptr)
            == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW) {
        const QString text = reversed(
            QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, 0))));
        QString plain;
        if (storecipher::decode(text, rawKey(newKeys), plain)) {
            result = PasswordsUnder::New;
        } else if (storecipher::decode(text, rawKey(oldKeys), plain)) {
            result = PasswordsUnder::Old;
        } else {
            result = PasswordsUnder::Neither;
        }
        std::fill(plain.begin(), plain.end(), QChar());
    }
    sqlite3_finalize(st);
    return result;
}

/** Every stored password re-encrypted with the new key, in one transaction; repeatable. */
bool reencryptAll(sqlite3* c, const Keys& oldKeys, const Keys& newKeys, QString& error)
{
    auto fail = [&](const QString& what) {
        error = what + QStringLiteral(": ") + QString::fromUtf8(sqlite3_errmsg(c));
        sqlite3_exec(c, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    if (sqlite3_exec(c, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(QStringLiteral("cannot begin the transaction"));
    }
    sqlite3_stmt* table = nullptr;
    bool hasTable = false;
    if (sqlite3_prepare_v2(c, "SELECT 1 FROM sqlite_master WHERE type='table' AND name='t_account'",
            -1, &table, nullptr)
        == SQLITE_OK) {
        hasTable = sqlite3_step(table) == SQLITE_ROW;
    }
    sqlite3_finalize(table);
    if (hasTable) {
        sqlite3_stmt* rows = nullptr;
        sqlite3_stmt* update = nullptr;
        if (sqlite3_prepare_v2(c,
                "SELECT accountID, password FROM t_account WHERE password IS NOT NULL AND "
                "password <> ''",
                -1, &rows, nullptr)
                != SQLITE_OK
            || sqlite3_prepare_v2(
                   c, "UPDATE t_account SET password=? WHERE accountID=?", -1, &update, nullptr)
                != SQLITE_OK) {
            sqlite3_finalize(rows);
            sqlite3_finalize(update);
            return fail(QStringLiteral("cannot read the stored passwords"));
        }
        int rc;
        bool ok = true;
        while (ok && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
            const qint64 id = sqlite3_column_int64(rows, 0);
            const QString text = reversed(
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1))));
            QString plain;
            // Already under the new key when a cut-short move ran this before.
            if (storecipher::decode(text, rawKey(newKeys), plain)
                || !storecipher::decode(text, rawKey(oldKeys), plain)) {
                continue; // unreadable under either key: left as it is
            }
            const QByteArray stored
                = reversed(storecipher::encode(plain, rawKey(newKeys))).toUtf8();
            std::fill(plain.begin(), plain.end(), QChar());
            ok = !stored.isEmpty()
                && sqlite3_bind_text(update, 1, stored.constData(), stored.size(), SQLITE_TRANSIENT)
                    == SQLITE_OK
                && sqlite3_bind_int64(update, 2, id) == SQLITE_OK
                && sqlite3_step(update) == SQLITE_DONE;
            sqlite3_reset(update);
        }
        sqlite3_finalize(rows);
        sqlite3_finalize(update);
        if (!ok || rc != SQLITE_DONE) {
            return fail(QStringLiteral("cannot re-encrypt the stored passwords"));
        }
    }
    if (sqlite3_exec(c, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(QStringLiteral("cannot commit the re-encrypted passwords"));
    }
    return true;
}

/**
 * Brings a store under `newKeys` (already in the keyring): exclusive hold and rollback
 * journal first (the rekey is not safe under WAL, and no other connection may keep the old
 * key), then the marker, the passwords in one transaction, the rekey, the marker again.
 * Repeatable from any step a kill left it at.
 */
QString finishMove(const Store& s, const Keys& oldKeys, const Keys& newKeys)
{
    QString error;
    Connection db;
    bool rekeyed = false;
    db.c = sqlOpenKeyed(s.path(), newKeys.databaseKey.toLatin1(), error);
    if (db.c) {
        rekeyed = true;
    } else {
        db.c = sqlOpenKeyed(s.path(), oldKeys.databaseKey.toLatin1(), error);
        if (!db.c) {
            return QStringLiteral("the store opens with neither the deployment's keys nor the "
                                  "keyring's (%1)")
                .arg(error);
        }
    }
    // The WAL switch needs every other connection closed: one that is open says the store
    // is in use, and the move waits for a later start.
    sqlite3_busy_timeout(db.c, 1000);
    // A journal mode that cannot change is answered with the old one, not an error.
    if (!db.exec("PRAGMA locking_mode=EXCLUSIVE")
        || db.text("PRAGMA journal_mode=DELETE") != "delete" || !db.exec("BEGIN EXCLUSIVE")
        || !db.exec("COMMIT")) {
        return QStringLiteral("the store is in use by another connection; it moves at a later "
                              "start");
    }
    step(storekeys::StoreLocked);
    error = writeMarker(s, kMarkerMoving);
    if (!error.isEmpty()) {
        return error;
    }
    step(storekeys::MarkedMoving);
    if (!reencryptAll(db.c, oldKeys, newKeys, error)) {
        return error;
    }
    step(storekeys::PasswordsReencrypted);
    if (!rekeyed) {
        const QByteArray key = newKeys.databaseKey.toLatin1();
        if (sqlite3_rekey(db.c, key.constData(), key.size()) != SQLITE_OK) {
            return QStringLiteral("PRAGMA rekey failed: ") + db.error();
        }
    }
    step(storekeys::Rekeyed);
    error = writeMarker(s, kMarkerKeyring);
    if (!error.isEmpty()) {
        return error;
    }
    step(storekeys::MarkedKeyring);
    return QString();
}

/** Keys in the keyring, read back, then the move; empty on success. */
QString moveStore(const Store& s, const Keys& oldKeys, Keys& newKeys)
{
    QString error;
    {
        // A store the deployment's key does not open is not moved: its keys may be the
        // keyring's already (a marker lost), and its entry must not be overwritten.
        Connection probe;
        probe.c = sqlOpenKeyed(s.path(), oldKeys.databaseKey.toLatin1(), error);
        if (!probe.c) {
            Keys found;
            if (readKeys(s, found).state == State::Found) {
                probe.c = sqlOpenKeyed(s.path(), found.databaseKey.toLatin1(), error);
                if (probe.c) {
                    newKeys = found;
                    return writeMarker(s, kMarkerKeyring);
                }
            }
            return QStringLiteral("the deployment's database password does not open it");
        }
    }
    newKeys = drawKeys();
    if (!newKeys.isValid()) {
        return QStringLiteral("no random keys could be drawn");
    }
    const secretservice::Reply stored = storeKeys(s, newKeys);
    if (stored.state != State::Found) {
        return secretservice::describe(stored);
    }
    step(storekeys::KeysInKeyring);
    return finishMove(s, oldKeys, newKeys);
}

void remember(const Store& s, const Keys& k)
{
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().byDir.insert(s.dir, k);
}

void forget(const Store& s)
{
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().byDir.remove(s.dir);
}

storekeys::Choice chose(const Store& s, const Keys& k, bool keyring)
{
    if (keyring) {
        remember(s, k);
    } else {
        forget(s);
    }
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().lastError.clear();
    return {k.databaseKey, QString()};
}

storekeys::Choice refused(const Store& s, const QString& error)
{
    forget(s); // the database's own failure line names the cause
    std::lock_guard<std::mutex> lock(cache().mutex);
    cache().lastError = error;
    return {QString(), error};
}

bool keyringWanted()
{
    const QString mode
        = SettingsSingleton::instance()
              ->getValue(QStringLiteral("secretStore"), false, QStringLiteral("keyring"))
              .toString()
              .trimmed();
    if (mode == QLatin1String("file")) {
        return false;
    }
    if (mode != QLatin1String("keyring")) {
        logLine(true,
            QStringLiteral("setting secretStore=%1 is neither keyring nor file; "
                           "keyring is used")
                .arg(mode.left(40)));
    }
    return true;
}

bool opensWith(const Store& s, const Keys& k)
{
    QString error;
    Connection db;
    db.c = sqlOpenKeyed(s.path(), k.databaseKey.toLatin1(), error);
    return db.c != nullptr;
}

/** A store cut short in its move, with no keyring to finish it: does it open as it was? */
bool opensAsBefore(const Store& s, const Keys& oldKeys)
{
    QString error;
    Connection db;
    db.c = sqlOpenKeyed(s.path(), oldKeys.databaseKey.toLatin1(), error);
    if (!db.c) {
        return false;
    }
    Keys none;
    none.storeKeyHex = QByteArray(64, '0');
    const PasswordsUnder under = passwordsUnder(db.c, oldKeys, none);
    return under == PasswordsUnder::Old || under == PasswordsUnder::Nothing;
}

storekeys::Choice chooseFor(const Store& s, const Keys& deployment)
{
    QByteArray marker;
    QString error;
    if (!readMarker(s, marker, error)) {
        return refused(s, error);
    }
    Keys keys;
    if (marker == kMarkerKeyring) {
        const secretservice::Reply r = readKeys(s, keys);
        if (r.state == State::Found) {
            return chose(s, keys, true);
        }
        if (!(r.state == State::Absent && !s.exists())) {
            // Never re-created: the user unlocks or restores the keyring.
            return refused(s, keyringError(r));
        }
        // A marker without a store or keys: a creation that never got further.
        QFile::remove(s.marker());
    } else if (marker == kMarkerMoving) {
        const secretservice::Reply r = readKeys(s, keys);
        if (r.state == State::Found) {
            error = finishMove(s, deployment, keys);
            if (error.isEmpty()) {
                logLine(false,
                    QStringLiteral("%1: the move into the keyring is finished").arg(s.path()));
                return chose(s, keys, true);
            }
            // Not finished now (in use, disk full): the store opens as the move left it.
            logLine(true,
                QStringLiteral("%1: its move into the keyring waits: %2").arg(s.path(), error));
            if (opensWith(s, keys)) {
                return chose(s, keys, true);
            }
            Connection db;
            QString ignored;
            db.c = sqlOpenKeyed(s.path(), deployment.databaseKey.toLatin1(), ignored);
            if (db.c && passwordsUnder(db.c, deployment, keys) == PasswordsUnder::New) {
                Keys mixed {deployment.databaseKey, keys.storeKeyHex};
                return chose(s, mixed, true);
            }
            if (db.c) {
                return chose(s, deployment, false);
            }
        } else if (opensAsBefore(s, deployment)) {
            logLine(true,
                QStringLiteral("%1: its move into the keyring waits (%2); the "
                               "deployment's keys still open it")
                    .arg(s.path(), secretservice::describe(r)));
            return chose(s, deployment, false);
        }
        return refused(s, r.state == State::Found ? error : keyringError(r));
    }
    if (!keyringWanted()) {
        return chose(s, deployment, false);
    }
    if (s.exists()) {
        const secretservice::Reply can = secretservice::writable(timeoutMs());
        if (can.state != State::Found) {
            logLine(false,
                QStringLiteral("%1 keeps the deployment's keys: %2")
                    .arg(s.path(), secretservice::describe(can)));
            return chose(s, deployment, false);
        }
        error = moveStore(s, deployment, keys);
        if (!error.isEmpty()) {
            QByteArray now;
            QString ignored;
            if (readMarker(s, now, ignored) && now == kMarkerMoving) {
                return chooseFor(s, deployment); // what the cut-short move left decides
            }
            logLine(true, QStringLiteral("%1 not moved into the keyring: %2").arg(s.path(), error));
            return chose(s, deployment, false);
        }
        logLine(false,
            QStringLiteral("%1 moved into the desktop keyring (%2)")
                .arg(s.path(), StoreKeys::keyringService()));
        return chose(s, keys, true);
    }
    // A new store: its keys exist in the keyring, read back, before the file does.
    keys = drawKeys();
    const secretservice::Reply stored
        = keys.isValid() ? storeKeys(s, keys) : secretservice::Reply();
    if (stored.state == State::Found) {
        error = writeMarker(s, kMarkerKeyring);
        if (error.isEmpty()) {
            return chose(s, keys, true);
        }
    } else {
        error = secretservice::describe(stored);
    }
    logLine(stored.state != State::NoService,
        QStringLiteral("%1 is created with the deployment's keys: %2").arg(s.path(), error));
    return chose(s, deployment, false);
}

} // namespace

namespace storekeys {

Choice choose(const QString& name, const QString& dir, const QString& deploymentKey)
{
    const Keys deployment = deploymentKeys();
    if (deploymentKey.isEmpty() || deploymentKey != deployment.databaseKey) {
        return {deploymentKey, QString()};
    }
    const Store s = storeAt(dir, name);
    DirLock lock;
    if (!QFileInfo::exists(s.dir) && !HostPaths::checkPrivateDir(s.dir).isEmpty()) {
        return {deploymentKey, QString()}; // the wrapper refuses it, and says why
    }
    if (!lock.acquire(s.dir)) {
        return refused(
            s, QStringLiteral("another process is still setting up the keys of %1").arg(s.path()));
    }
    return chooseFor(s, deployment);
}

QByteArray storeKeyHex()
{
    // Asked for every password the store decodes (a registry load: every stored account):
    // the directory's path alone; its checks ran when the store was opened.
    const QString dir = QDir(hostpaths::databaseDirPath()).absolutePath();
    {
        std::lock_guard<std::mutex> lock(cache().mutex);
        const auto it = cache().byDir.constFind(dir);
        if (it != cache().byDir.constEnd()) {
            return it->storeKeyHex;
        }
    }
    return Deployment::bytes(QStringLiteral("keys/storeKey"));
}

void setMoveStepHook(StepHook hook)
{
    g_stepHook.store(hook);
}

int setKeyringTimeoutMs(int ms)
{
    return g_timeoutMs.exchange(ms);
}

int keyringTimeoutMs()
{
    return g_timeoutMs.load();
}

} // namespace storekeys

StoreKeys::Where StoreKeys::where(const QString& dir, const QString& name)
{
    const Store s = storeAt(dir, name);
    QByteArray marker;
    QString error;
    readMarker(s, marker, error);
    if (marker == kMarkerKeyring) {
        return Where::Keyring;
    }
    return marker == kMarkerMoving ? Where::Moving : Where::Deployment;
}

QString StoreKeys::describe(const QString& dir, const QString& name)
{
    const Store s = storeAt(dir, name);
    QByteArray marker;
    QString error;
    if (!readMarker(s, marker, error)) {
        return error;
    }
    const QString entry = QStringLiteral("the desktop keyring, entry \"%1\" for %2")
                              .arg(keyringService(), s.entry());
    if (marker == kMarkerKeyring) {
        return entry;
    }
    if (marker == kMarkerMoving) {
        return QStringLiteral("being moved into %1; the next open finishes the move").arg(entry);
    }
    return QStringLiteral("the deployment file %1 (keys/databasePassword, keys/storeKey)")
        .arg(Deployment::filePath());
}

QString StoreKeys::moveToKeyring(const QString& dir, const QString& name)
{
    const Store s = storeAt(dir, name);
    DirLock lock;
    if (!lock.acquire(s.dir)) {
        return QStringLiteral("another process is still setting up the keys of %1").arg(s.path());
    }
    QByteArray marker;
    QString error;
    if (!readMarker(s, marker, error)) {
        return error;
    }
    const Keys deployment = deploymentKeys();
    Keys keys;
    if (marker == kMarkerKeyring) {
        return QString();
    }
    if (marker == kMarkerMoving) {
        const secretservice::Reply r = readKeys(s, keys);
        return r.state == State::Found ? finishMove(s, deployment, keys) : keyringError(r);
    }
    if (!s.exists()) {
        return QStringLiteral("there is no store at %1").arg(s.path());
    }
    const secretservice::Reply can = secretservice::writable(timeoutMs());
    if (can.state != State::Found) {
        return secretservice::describe(can);
    }
    error = moveStore(s, deployment, keys);
    if (error.isEmpty()) {
        logLine(false,
            QStringLiteral("%1 moved into the desktop keyring (%2)")
                .arg(s.path(), keyringService()));
    }
    return error;
}

QString StoreKeys::errorString()
{
    std::lock_guard<std::mutex> lock(cache().mutex);
    return cache().lastError;
}

QString StoreKeys::keyringService()
{
    return QStringLiteral("kestrelvault account store");
}
