/*
 * Works out where data, cache, logs and settings live, and checks that the directories and files
 * used there can be changed by this user and root alone. The path getters build a path from
 * g_dataDir or the standard locations, run checkDir() on it and return it whatever the check
 * found. The checking functions return an empty string on success and otherwise the reason as
 * text. A mode that gets tightened is queued with note(), and writeNotes() logs the queue once the
 * check is over. The paths mutex and the notes mutex are never held together, and neither is held
 * while logging.
 */
#include "hostpaths.h"

#include "hostpaths_p.h"

#include "log4cppbridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Held just long enough to copy or assign g_dataDir, never across a file system check.
std::mutex g_pathsMutex;
QString g_dataDir; // empty: the standard locations

// The log bridge finds its own directory through logDir(): what is noted while it is being
// built is written on a later call, never from inside its construction.
std::mutex g_notesMutex;
QStringList g_notes;

void note(const QString& text)
{
    std::lock_guard<std::mutex> locker(g_notesMutex);
    g_notes << text;
}

// Threads that hold their notes back (hostpaths::DeferredNotes); a handful at most.
std::vector<std::thread::id> g_deferring;

// Takes g_notesMutex, which is not recursive, so it must not be called with that lock held.
bool deferring()
{
    std::lock_guard<std::mutex> locker(g_notesMutex);
    return std::find(g_deferring.begin(), g_deferring.end(), std::this_thread::get_id())
        != g_deferring.end();
}

void writeNotes()
{
    // The queue is left as it is; a later call from a thread that is not deferring writes it.
    if (deferring()) {
        return;
    }
    QStringList notes;
    {
        // The lines are taken out under the lock and logged without it. Logging may build the
        // bridge, which asks for logDir(), and that can call note() on this same mutex: holding it
        // here would deadlock.
        std::lock_guard<std::mutex> locker(g_notesMutex);
        notes.swap(g_notes);
    }
    for (const QString& text : qAsConst(notes)) {
        Log4cppBridge::getInstance()->getLogger().warn(
            "[paths] %s", hostpaths::oneLine(text).constData());
    }
}

QString modeText(mode_t mode)
{
    // The mask drops the file type bits, so a directory's 040755 becomes "0755", and a sticky 1777
    // stays "1777".
    return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

QString systemError(const QString& what, const QString& path, int error)
{
    // arg() with several strings replaces them in one pass, so a "%2" inside a path is not taken
    // for a placeholder.
    return QStringLiteral("cannot %1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(strerror(error)));
}

// Root counts as one of us, since it can change everything anyway. The effective uid is compared
// because file access is decided by it.
bool foreignOwner(uid_t owner)
{
    return owner != ::geteuid() && owner != 0;
}

// Every directory from `path`'s parent up to the root: another owner, or write access for
// others without the sticky bit, would let someone else swap what lies below.
QString checkAncestors(const QString& path)
{
    // An absolute, cleaned path has no ".." and no trailing slash, so cutting at the last slash
    // gives the parent: "/home/u/data" leads to "/home/u", "/home" and "/". The root is still
    // checked before the loop ends; `path` itself is not.
    QString dir = QDir::cleanPath(QDir(path).absolutePath());
    while (dir != QLatin1String("/")) {
        const int slash = dir.lastIndexOf(QLatin1Char('/'));
        dir = slash <= 0 ? QStringLiteral("/") : dir.left(slash);
        const QByteArray native = QFile::encodeName(dir);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0) {
            return systemError(QStringLiteral("inspect"), dir, errno);
        }
        // Whoever owns a link can point it elsewhere, so its own owner is checked first. stat()
        // then replaces `st` with the target's data, on which the owner and mode checks below
        // work.
        if (S_ISLNK(st.st_mode)) {
            if (foreignOwner(st.st_uid)) {
                return QStringLiteral("%1 is a symbolic link owned by another user (uid %2)")
                    .arg(dir)
                    .arg(st.st_uid);
            }
            if (::stat(native.constData(), &st) != 0) {
                return systemError(QStringLiteral("follow"), dir, errno);
            }
        }
        if (foreignOwner(st.st_uid)) {
            return QStringLiteral("%1 is owned by another user (uid %2)").arg(dir).arg(st.st_uid);
        }
        // In a sticky directory, users cannot rename or delete entries of others, so /tmp with
        // 1777 passes while a plain 0775 is refused.
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) && !(st.st_mode & S_ISVTX)) {
            return QStringLiteral("%1 is writable by group or others (mode %2)")
                .arg(dir, modeText(st.st_mode));
        }
    }
    return QString();
}

// mkdir -p with 0700 for every directory made; an existing one is checked afterwards.
bool makeDirs(const QString& path, int& error)
{
    // Expects an absolute, cleaned path: "/a/b/c" is made as "/a", "/a/b" and "/a/b/c".
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString dir;
    for (const QString& part : parts) {
        dir += QLatin1Char('/') + part;
        // EEXIST is no failure: it covers the parents already there and a directory another
        // process made a moment ago.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    return true;
}

// Returns an empty string when the directory is there, is this user's own and is closed to others.
// With Missing::Create an absent one is made first; with Missing::Refuse it is an error.
QString checkDir(const QString& rawPath, HostPaths::Missing missing = HostPaths::Missing::Create)
{
    if (rawPath.isEmpty()) {
        return QStringLiteral("no directory given");
    }
    const QString path = QDir::cleanPath(QDir(rawPath).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        int error = errno;
        if (error == ENOENT && missing == HostPaths::Missing::Create) {
            // Nothing of ours is made inside a directory someone else could change.
            QString existing = path;
            // Climbs to the nearest ancestor that exists. This overwrites `st`, which the lstat()
            // after makeDirs() fills again.
            while (existing != QLatin1String("/")
                && ::lstat(QFile::encodeName(existing).constData(), &st) != 0) {
                const int slash = existing.lastIndexOf(QLatin1Char('/'));
                existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
            }
            // checkAncestors() starts at the parent of its argument, so the dummy leaf makes it
            // include `existing` itself.
            const QString above = checkAncestors(existing + QStringLiteral("/-"));
            if (!above.isEmpty()) {
                return QStringLiteral("%1 cannot be trusted: %2").arg(path, above);
            }
        }
        // The order of the conditions matters: makeDirs() runs only for a missing path that may be
        // created. It sets `error` when it fails; if `error` is still ENOENT after it succeeded,
        // the failure came from lstat() and errno holds it.
        if (error != ENOENT || missing == HostPaths::Missing::Refuse || !makeDirs(path, error)
            || ::lstat(native.constData(), &st) != 0) {
            return systemError(QStringLiteral("create"), path, error == ENOENT ? errno : error);
        }
    }
    // Needed for a directory that was already there, and it also covers the levels just made.
    const QString above = checkAncestors(path);
    if (!above.isEmpty()) {
        return QStringLiteral("%1 cannot be trusted: %2").arg(path, above);
    }
    // A link as the last component is accepted here when its owner is this user or root, unlike in
    // checkFile(), which refuses every link.
    if (S_ISLNK(st.st_mode)) {
        if (foreignOwner(st.st_uid)) {
            return QStringLiteral("%1 is a symbolic link owned by another user (uid %2)")
                .arg(path)
                .arg(st.st_uid);
        }
        if (::stat(native.constData(), &st) != 0) {
            return systemError(QStringLiteral("follow"), path, errno);
        }
    }
    if (!S_ISDIR(st.st_mode)) {
        return QStringLiteral("%1 is not a directory").arg(path);
    }
    // Stricter than for the directories above: one owned by root is refused too, unless this
    // process runs as root.
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("%1 is owned by another user (uid %2, not %3)")
            .arg(path)
            .arg(st.st_uid)
            .arg(::geteuid());
    }
    // Write access is refused, not repaired: others may already have changed the contents, and a
    // chmod would not undo that. So 0775 fails here, while 0755 goes on to be tightened.
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return QStringLiteral("%1 is writable by group or others (mode %2)")
            .arg(path, modeText(st.st_mode));
    }
    if (st.st_mode & 077) {
        if (::chmod(native.constData(), 0700) != 0) {
            return systemError(QStringLiteral("make private"), path, errno);
        }
        // `st` was read before the chmod, so the note gives the old mode.
        note(QStringLiteral("%1 was open to others (mode %2); tightened to 0700")
                 .arg(path, modeText(st.st_mode)));
    }
    return QString();
}

// Returns an empty string for a private regular file of this user's. A missing file is also fine
// when `create` is false, which lets a caller check a path it is about to write.
QString checkFile(const QString& rawPath, bool create)
{
    if (rawPath.isEmpty()) {
        return QStringLiteral("no file given");
    }
    const QString path = QDir::cleanPath(QDir(rawPath).absolutePath());
    // Comes before the file is looked at: if someone else could swap a directory above, findings
    // about the file would mean nothing.
    const QString above = checkAncestors(path);
    if (!above.isEmpty()) {
        return QStringLiteral("%1 cannot be trusted: %2").arg(path, above);
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            return systemError(QStringLiteral("inspect"), path, errno);
        }
        if (!create) {
            return QString();
        }
        // O_EXCL makes the open fail on anything already at the path, a link included. EEXIST
        // means that something appeared since the lstat(), and it is then checked below like any
        // file found there.
        const int fd = ::open(
            native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) {
            return systemError(QStringLiteral("create"), path, errno);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        // The first lstat() failed, so `st` has to be filled before the checks below read it.
        if (::lstat(native.constData(), &st) != 0) {
            return systemError(QStringLiteral("inspect"), path, errno);
        }
    }
    if (S_ISLNK(st.st_mode)) {
        return QStringLiteral("%1 is a symbolic link").arg(path);
    }
    if (!S_ISREG(st.st_mode)) {
        return QStringLiteral("%1 is not a regular file").arg(path);
    }
    if (st.st_uid != ::geteuid()) {
        return QStringLiteral("%1 is owned by another user (uid %2, not %3)")
            .arg(path)
            .arg(st.st_uid)
            .arg(::geteuid());
    }
    // Another hard link is a second name for the same contents, possibly in a directory that was
    // not checked.
    if (st.st_nlink > 1) {
        return QStringLiteral("%1 has other hard links").arg(path);
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        return QStringLiteral("%1 is writable by group or others (mode %2)")
            .arg(path, modeText(st.st_mode));
    }
    // Only read or execute bits can be left for others here: 0644 becomes 0600, while 0664 was
    // refused above.
    if (st.st_mode & 077) {
        if (::chmod(native.constData(), 0600) != 0) {
            return systemError(QStringLiteral("make private"), path, errno);
        }
        note(QStringLiteral("%1 was readable by others (mode %2); tightened to 0600")
                 .arg(path, modeText(st.st_mode)));
    }
    return QString();
}

QString standardLocation(QStandardPaths::StandardLocation location, const QString& leaf)
{
    QString path;
    if (QCoreApplication::applicationName().isEmpty()) {
        // Without an application name the standard locations are the shared roots
        // (~/.local/share, ~/.cache), which must not be made private: use a directory of our own.
        const auto generic = location == QStandardPaths::CacheLocation
            ? QStandardPaths::GenericCacheLocation
            : QStandardPaths::GenericDataLocation;
        path = QStandardPaths::writableLocation(generic);
        if (!path.isEmpty()) {
            path += QStringLiteral("/libaccount");
        }
    } else {
        path = QStandardPaths::writableLocation(location);
    }
    // Qt returns an empty path when it cannot determine the location.
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.libaccount");
    }
    return leaf.isEmpty() ? path : path + QLatin1Char('/') + leaf;
}

// The two leaves differ because a set data directory holds everything, while the standard
// locations are separate. With "/srv/d" set, the cache is "/srv/d/cache"; with none set, it is the
// cache location itself, without a leaf.
QString underDataDir(
    const QString& leaf, QStandardPaths::StandardLocation location, const QString& standardLeaf)
{
    QString dir;
    {
        std::lock_guard<std::mutex> locker(g_pathsMutex);
        dir = g_dataDir;
    }
    if (!dir.isEmpty()) {
        return leaf.isEmpty() ? dir : dir + QLatin1Char('/') + leaf;
    }
    return standardLocation(location, standardLeaf);
}

QString dataDirPath()
{
    return QDir::cleanPath(underDataDir(QString(), QStandardPaths::AppDataLocation, QString()));
}

// A directory of ours that cannot be trusted stays as it is; whoever opens a file in it
// refuses it (dataDirError()).
QString privateDirPath(const QString& path)
{
    // Called for its effects: a missing directory is made and an open one tightened.
    checkDir(path);
    return QDir::cleanPath(path);
}

} // namespace

QByteArray hostpaths::oneLine(const QString& text)
{
    QByteArray line = text.toUtf8();
    for (char& c : line) {
        // The cast matters where char is signed: bytes of multi-byte UTF-8 characters would be
        // negative, count as below 0x20 and be replaced.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return line;
}

hostpaths::DeferredNotes::DeferredNotes()
{
    std::lock_guard<std::mutex> locker(g_notesMutex);
    // One entry for each object, so nested ones on a thread add the thread twice.
    g_deferring.push_back(std::this_thread::get_id());
}

hostpaths::DeferredNotes::~DeferredNotes()
{
    std::lock_guard<std::mutex> locker(g_notesMutex);
    // Removes a single entry, so the thread keeps deferring until its last object is gone. The
    // object must be destroyed on the thread that built it, or the lookup finds no entry to erase.
    // Nothing is logged here.
    g_deferring.erase(
        std::find(g_deferring.begin(), g_deferring.end(), std::this_thread::get_id()));
}

void hostpaths::writeNotes()
{
    ::writeNotes();
}

QString hostpaths::checkDirsAbove(const QString& path)
{
    return checkAncestors(path);
}

void HostPaths::setDataDir(const QString& dir)
{
    // Made absolute at once, so a later change of the working directory does not move the data. An
    // empty `dir` returns to the standard locations.
    const QString clean = dir.isEmpty() ? QString() : QDir::cleanPath(QDir(dir).absolutePath());
    if (!clean.isEmpty()) {
        // The new directory is taken over even when this check fails; dataDirError() gives the
        // reason.
        checkDir(clean);
    }
    {
        std::lock_guard<std::mutex> locker(g_pathsMutex);
        g_dataDir = clean;
    }
    // Has to come after g_pathsMutex is released: logging may build the bridge, whose call to
    // logDir() locks it again.
    writeNotes();
}

QString HostPaths::dataDir()
{
    const QString path = privateDirPath(dataDirPath());
    writeNotes();
    return path;
}

QString HostPaths::cacheDir()
{
    const QString path
        = privateDirPath(underDataDir(QStringLiteral("cache"), QStandardPaths::CacheLocation, {}));
    writeNotes();
    return path;
}

QString HostPaths::settingsFile()
{
    return dataDir() + QStringLiteral("/settings.ini");
}

QString HostPaths::logDir()
{
    // Called while the log bridge is built: notes wait for the next call.
    return privateDirPath(underDataDir(
        QStringLiteral("logs"), QStandardPaths::AppDataLocation, QStringLiteral("logs")));
}

QString HostPaths::databaseDir()
{
    return dataDir();
}

QString HostPaths::dataDirError()
{
    // Checks afresh on each call, and creates the directory if it is missing.
    const QString error = checkDir(dataDirPath());
    writeNotes();
    return error;
}

QString HostPaths::checkPrivateDir(const QString& dir, Missing missing)
{
    const QString error = checkDir(dir, missing);
    writeNotes();
    return error;
}

QString HostPaths::checkPrivateFile(const QString& path)
{
    const QString error = checkFile(path, false);
    writeNotes();
    return error;
}

QString HostPaths::preparePrivateFile(const QString& path)
{
    const QString error = checkFile(path, true);
    writeNotes();
    return error;
}

QString HostPaths::writePrivateFile(const QString& path, const QByteArray& data)
{
    // A file that does not exist yet passes; an existing one must be private before it is
    // replaced.
    QString error = checkFile(path, false);
    writeNotes();
    if (!error.isEmpty()) {
        return error;
    }
    // The data goes to a temporary file that commit() renames over `path`, so on a failure the old
    // contents stay.
    QSaveFile file(path);
    // QSaveFile gives a new file the umask's mode: private before the first byte.
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(data) != data.size() || !file.commit()) {
        return QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
    }
    // The rename put a new file at the path, so that one is checked as well.
    return checkPrivateFile(path);
}

QString getAppCachePath()
{
    return HostPaths::cacheDir();
}
