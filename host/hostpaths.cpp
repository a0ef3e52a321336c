// SPDX-License-Identifier: BSD-3-Clause
#include "hostpaths.h"

#include "hostpaths_p.h"

#include "log4cppbridge.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <log4cpp/Category.hh>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Works out where account data, cache, logs and settings live, and checks who owns those places
// and who may write there. Checks return an empty string on success and a readable reason
// otherwise: checkDir, checkFile and writeThroughDir combine a walk over the parent directories
// with hostpaths::refusal, which holds the ownership and mode rules. Modes that are merely too
// open are tightened, and a note about it is queued. HostPaths calls that run a check then flush
// the queue, except logDir, which leaves it for later. The data directory and the queue have a
// mutex each, and neither is held while the logger is called.
std::mutex g_pathsMutex;
QString g_dataDir; // empty: the standard locations

// The log bridge finds its own directory through logDir(): what is noted while it is being
// built is written on a later call, never from inside its construction.
std::mutex g_notesMutex;
// Lines waiting for the log, oldest first; g_notesMutex guards this list and g_deferring.
QStringList g_notes;

void note(const QString& text)
{
    std::lock_guard<std::mutex> locker(g_notesMutex);
    g_notes << text;
}

// Threads that hold their notes back (hostpaths::DeferredNotes); a handful at most.
std::vector<std::thread::id> g_deferring;

// Looks for the calling thread only, so one thread holding its notes back does not stop another
// from writing the shared queue.
bool deferring()
{
    std::lock_guard<std::mutex> locker(g_notesMutex);
    return std::find(g_deferring.begin(), g_deferring.end(), std::this_thread::get_id())
        != g_deferring.end();
}

void writeNotes()
{
    // The queue is kept, not dropped. deferring() has released g_notesMutex again by now; the
    // block below could not lock it otherwise.
    if (deferring()) {
        return;
    }
    QStringList notes;
    {
        std::lock_guard<std::mutex> locker(g_notesMutex);
        // Swapping takes the whole list at once, so two threads flushing together never write a
        // line twice. The lock ends before the logger is reached, because building the logger can
        // lead through logDir() to note(), which needs the same mutex.
        notes.swap(g_notes);
    }
    for (const QString& text : qAsConst(notes)) {
        Log4cppBridge::getInstance()->getLogger().warn(
            "[paths] %s", hostpaths::oneLine(text).constData());
    }
}

QString systemError(const QString& what, const QString& path, int error)
{
    // The three-argument arg() fills all places in one pass, so a path that itself contains "%1"
    // stays as it is. `error` is passed in because errno may change before the text is built.
    return QStringLiteral("cannot %1 %2: %3")
        .arg(what, path, QString::fromLocal8Bit(strerror(error)));
}

// Every directory from `path`'s parent up to the root: another owner, or write access for
// others without the sticky bit, would let someone else swap what lies below.
QString checkAncestors(const QString& path)
{
    // The loop climbs by cutting text, so the path must be absolute and free of "..". For
    // /home/u/data it looks at /home/u, /home and /; the path itself is left to the caller.
    QString dir = QDir::cleanPath(QDir(path).absolutePath());
    while (dir != QLatin1String("/")) {
        const int slash = dir.lastIndexOf(QLatin1Char('/'));
        // A slash at index 0 means the parent is the root: /home becomes "/" and not an empty
        // string.
        dir = slash <= 0 ? QStringLiteral("/") : dir.left(slash);
        const QByteArray native = QFile::encodeName(dir);
        struct stat st;
        if (::lstat(native.constData(), &st) != 0) {
            return systemError(QStringLiteral("inspect"), dir, errno);
        }
        // lstat shows the link itself. Its owner comes first, since whoever owns a link can
        // replace it; then stat overwrites st with the target, which is what refusal() must judge.
        if (S_ISLNK(st.st_mode)) {
            if (st.st_uid != ::geteuid() && st.st_uid != 0) {
                return QStringLiteral("%1 is a symbolic link owned by another user (uid %2)")
                    .arg(dir)
                    .arg(st.st_uid);
            }
            if (::stat(native.constData(), &st) != 0) {
                return systemError(QStringLiteral("follow"), dir, errno);
            }
        }
        // The nearest refused directory ends the walk and is named in the reason.
        const QString why = hostpaths::refusal(st, hostpaths::Trust::DirAbove);
        if (!why.isEmpty()) {
            return dir + QLatin1Char(' ') + why;
        }
    }
    return QString();
}

/**
 * Looks `path` up for use as a directory of ours: a link of the user's (or root's) is
 * followed, and then the directories above its target are what counts. Fills `st` with
 * what the path names; empty when it may be looked at further, else the reason.
 */
QString inspectDir(const QString& path, struct stat& st)
{
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &st) != 0) {
        return systemError(QStringLiteral("inspect"), path, errno);
    }
    // The way to the name is checked before a link there is followed: write access above it would
    // let others replace the link.
    QString above = checkAncestors(path);
    if (above.isEmpty() && S_ISLNK(st.st_mode)) {
        if (st.st_uid != ::geteuid() && st.st_uid != 0) {
            return QStringLiteral("%1 is a symbolic link owned by another user (uid %2)")
                .arg(path)
                .arg(st.st_uid);
        }
        if (::stat(native.constData(), &st) != 0) {
            return systemError(QStringLiteral("follow"), path, errno);
        }
        // A link of the user's own into a directory anyone may change is no safer than that.
        const QString target = QFileInfo(path).canonicalFilePath();
        if (target.isEmpty()) {
            return systemError(QStringLiteral("follow"), path, errno);
        }
        // With /home/u/data linking to /srv/x/data, both /home/u and /srv/x must pass, and
        // everything above them.
        above = checkAncestors(target);
    }
    if (!above.isEmpty()) {
        return QStringLiteral("%1 cannot be trusted: %2").arg(path, above);
    }
    // Only the way to the directory has been accepted. The caller still has to put st through
    // refusal() with the trust it needs.
    return QString();
}

// mkdir -p with 0700 for every directory made; an existing one is checked afterwards.
bool makeDirs(const QString& path, int& error)
{
    // Expects an absolute path, as checkDir passes, because the pieces are joined again from the
    // root: /a/b makes /a, then /a/b.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString dir;
    for (const QString& part : parts) {
        dir += QLatin1Char('/') + part;
        // EEXIST also covers a file or a link at that name; checkDir finds out afterwards what
        // stands there. After any other error the levels already made stay.
        if (::mkdir(QFile::encodeName(dir).constData(), 0700) != 0 && errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    return true;
}

// Makes a missing directory if allowed, then inspects it and last tightens its mode. A new
// directory goes through the same inspection as an old one, so one that someone else made in the
// meantime is judged as well.
QString checkDir(const QString& rawPath, HostPaths::Missing missing = HostPaths::Missing::Create)
{
    if (rawPath.isEmpty()) {
        return QStringLiteral("no directory given");
    }
    const QString path = QDir::cleanPath(QDir(rawPath).absolutePath());
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0) {
        // Copied now, since the calls below overwrite errno.
        int error = errno;
        if (error == ENOENT && missing == HostPaths::Missing::Create) {
            // Nothing of ours is made inside a directory someone else could change.
            QString existing = path;
            // Climbs to the nearest entry that exists: for /home/u/a/b with only /home/u present,
            // it stops at /home/u.
            while (existing != QLatin1String("/")
                && ::lstat(QFile::encodeName(existing).constData(), &st) != 0) {
                const int slash = existing.lastIndexOf(QLatin1Char('/'));
                existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
            }
            // checkAncestors begins with the parent, so the made-up last name "-" brings
            // `existing` itself into the walk: /home/u/- covers /home/u, /home and /.
            const QString above = checkAncestors(existing + QStringLiteral("/-"));
            if (!above.isEmpty()) {
                return QStringLiteral("%1 cannot be trusted: %2").arg(path, above);
            }
        }
        // The order of the tests keeps makeDirs from running after an error other than ENOENT or
        // when missing directories are refused.
        if (error != ENOENT || missing == HostPaths::Missing::Refuse || !makeDirs(path, error)
            || ::lstat(native.constData(), &st) != 0) {
            // makeDirs stores its own failure in `error`. If it succeeded, `error` is still ENOENT
            // and the failed lstat has left its reason in errno.
            return systemError(QStringLiteral("create"), path, error == ENOENT ? errno : error);
        }
    }
    const QString looked = inspectDir(path, st);
    if (!looked.isEmpty()) {
        return looked;
    }
    const QString why = hostpaths::refusal(st, hostpaths::Trust::OwnDir);
    if (!why.isEmpty()) {
        return path + QLatin1Char(' ') + why;
    }
    // What is left here is read or search access for others, or write access for the owner's
    // private group: 0755 becomes 0700, while 0777 was refused above.
    if (st.st_mode & 077) {
        if (::chmod(native.constData(), 0700) != 0) {
            return systemError(QStringLiteral("make private"), path, errno);
        }
        // st still holds the mode from before the chmod, which is the one worth logging.
        note(QStringLiteral("%1 was open to others (mode %2); tightened to 0700")
                 .arg(path, hostpaths::modeText(st.st_mode)));
    }
    return QString();
}

// With `create` false a missing file counts as success; with `create` true an empty one is made
// and then judged like any other.
QString checkFile(const QString& rawPath, bool create)
{
    if (rawPath.isEmpty()) {
        return QStringLiteral("no file given");
    }
    const QString path = QDir::cleanPath(QDir(rawPath).absolutePath());
    // The file's own directory is just one of the parents here, so one owned by root or a sticky
    // one can pass; writeThroughDir asks for a directory of the user's own.
    const QString above = checkAncestors(path);
    if (!above.isEmpty()) {
        return QStringLiteral("%1 cannot be trusted: %2").arg(path, above);
    }
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat, so that a link at the path reaches refusal() as a link and is not followed.
    if (::lstat(native.constData(), &st) != 0) {
        if (errno != ENOENT) {
            return systemError(QStringLiteral("inspect"), path, errno);
        }
        if (!create) {
            return QString();
        }
        // O_EXCL makes an existing name, a link included, fail with EEXIST instead of being
        // opened.
        const int fd = ::open(
            native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // EEXIST means the name appeared after the lstat; whatever it is gets judged below.
        if (fd < 0 && errno != EEXIST) {
            return systemError(QStringLiteral("create"), path, errno);
        }
        if (fd >= 0) {
            ::close(fd);
        }
        if (::lstat(native.constData(), &st) != 0) {
            return systemError(QStringLiteral("inspect"), path, errno);
        }
    }
    const QString why = hostpaths::refusal(st, hostpaths::Trust::OwnFile);
    if (!why.isEmpty()) {
        return path + QLatin1Char(' ') + why;
    }
    // A readable 0644 becomes 0600; 0666 never gets this far, because refusal() rejects write
    // access for everyone.
    if (st.st_mode & 077) {
        if (::chmod(native.constData(), 0600) != 0) {
            return systemError(QStringLiteral("make private"), path, errno);
        }
        note(QStringLiteral("%1 was readable by others (mode %2); tightened to 0600")
                 .arg(path, hostpaths::modeText(st.st_mode)));
    }
    return QString();
}

/** Closes a descriptor when it goes out of scope. */
struct Fd
{
    // -1 means nothing is held. Code that closes the descriptor by hand must set it back to -1, or
    // the destructor closes a number that may already belong to another file.
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool writeAll(int fd, const QByteArray& data)
{
    // write() may take only part of the data: if 4 of 10 bytes are taken, the next call offers 6
    // from offset 4. Empty data succeeds without a write.
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // Interrupted before a byte was written, so the same rest is offered again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 counts as a failure too; going on without progress could loop forever.
        if (n <= 0) {
            return false;
        }
        done += n;
    }
    return true;
}

// Every step goes through the checked directory's descriptor: nothing is resolved by name
// twice, and no link at the name is followed (renameat replaces the link itself).
QString writeThroughDir(const QString& rawPath, const QByteArray& data)
{
    // The data goes to a temporary file beside the target, which is then renamed over it. Readers
    // see the old content or the new, never a part, and a failure before the rename leaves the old
    // file as it was.
    const QString path = QDir::cleanPath(QDir(rawPath).absolutePath());
    const QFileInfo info(path);
    const QString dir = info.absolutePath();
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty()) {
        return QStringLiteral("%1 names no file").arg(path);
    }
    struct stat st;
    const QString looked = inspectDir(dir, st);
    if (!looked.isEmpty()) {
        return looked;
    }
    // O_NOFOLLOW would refuse a directory reached through an accepted link, so the resolved path
    // is opened instead. It still fails if that last name has become a link.
    const QString real = QFileInfo(dir).canonicalFilePath();
    Fd dirFd {::open(QFile::encodeName(real.isEmpty() ? dir : real).constData(),
        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    // st is read again from the descriptor, so the rule below applies to the directory really
    // opened and not to what inspectDir saw under that name.
    if (dirFd.fd < 0 || ::fstat(dirFd.fd, &st) != 0) {
        return systemError(QStringLiteral("open"), dir, errno);
    }
    QString why = hostpaths::refusal(st, hostpaths::Trust::OwnDir);
    if (!why.isEmpty()) {
        return QStringLiteral("%1 not written: %2 %3").arg(path, dir, why);
    }
    // An existing entry must pass OwnFile although it is about to be replaced. Its mode does not
    // carry over: the new file has its own, at most 0600.
    if (::fstatat(dirFd.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        why = hostpaths::refusal(st, hostpaths::Trust::OwnFile);
        if (!why.isEmpty()) {
            return path + QLatin1Char(' ') + why;
        }
    } else if (errno != ENOENT) {
        return systemError(QStringLiteral("inspect"), path, errno);
    }
    QByteArray temp;
    Fd file;
    // For a.txt in process 42 the first name tried is .a.txt.42.0. A leftover or another thread's
    // file gives EEXIST and moves on to the next number; any other error ends the search.
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temp = '.' + name + '.' + QByteArray::number(quint64(::getpid())) + '.'
            + QByteArray::number(attempt);
        file.fd = ::openat(
            dirFd.fd, temp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (file.fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (file.fd < 0) {
        return systemError(QStringLiteral("create a file in"), dir, errno);
    }
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    const bool written = writeAll(file.fd, data) && ::fsync(file.fd) == 0;
    const int writeError = errno;
    // Closed by hand because close() can report a late write error, which must stop the rename.
    const int closed = ::close(file.fd);
    file.fd = -1;
    if (!written || closed != 0
        || ::renameat(dirFd.fd, temp.constData(), dirFd.fd, name.constData()) != 0) {
        const int error = written && closed == 0 ? errno : writeError;
        ::unlinkat(dirFd.fd, temp.constData(), 0);
        return systemError(QStringLiteral("write"), path, error);
    }
    ::fsync(dirFd.fd);
    // The directory is synced so that the rename survives a crash as well; by then the new file is
    // in place, so the result is not looked at.
    return QString();
}

// Without an application name, the leaf "logs" under ~/.local/share gives
// ~/.local/share/libaccount/logs.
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
    // Without this fallback an unknown location would turn the leaf "logs" into /logs at the root.
    if (path.isEmpty()) {
        path = QDir::homePath() + QStringLiteral("/.libaccount");
    }
    return leaf.isEmpty() ? path : path + QLatin1Char('/') + leaf;
}

// There are two leaves because the standard cache location is a directory of its own: with the
// data directory /d the cache is /d/cache, without one it is the standard location with nothing
// added.
QString underDataDir(
    const QString& leaf, QStandardPaths::StandardLocation location, const QString& standardLeaf)
{
    QString dir;
    {
        // Copied under the lock, so setDataDir on another thread cannot change it between the test
        // and its use.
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
    // Called for what it does on disk: a missing directory is made, and one open to others is
    // tightened.
    checkDir(path);
    return QDir::cleanPath(path);
}

} // namespace

QByteArray hostpaths::oneLine(const QString& text)
{
    QByteArray line = text.toUtf8();
    for (char& c : line) {
        // Bytes of multi-byte characters are 0x80 and above and stay. Without the cast a signed
        // char would make them negative, so below 0x20, and they would all turn into '?'.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            c = '?';
        }
    }
    return line;
}

hostpaths::DeferredNotes::DeferredNotes()
{
    // One entry for each object, so nested ones on a thread hold the notes back until the last is
    // gone.
    std::lock_guard<std::mutex> locker(g_notesMutex);
    g_deferring.push_back(std::this_thread::get_id());
}

hostpaths::DeferredNotes::~DeferredNotes()
{
    // Removes a single entry and must run on the thread that built the object, as the id is looked
    // up again. Nothing is written here; the lines wait for a later writeNotes().
    std::lock_guard<std::mutex> locker(g_notesMutex);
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

QString hostpaths::modeText(mode_t mode)
{
    // Drops the file type and keeps the permission, setuid, setgid and sticky bits: 0100644 gives
    // "0644".
    return QString::number(mode & 07777, 8).rightJustified(4, QLatin1Char('0'));
}

namespace {

// getpwent() walks one process-wide cursor.
std::mutex g_accountsMutex;

} // namespace

// The group must be the owner's primary one, bear the owner's name, list no one else and be no
// other account's primary group. A failed look-up gives false, so doubt counts as shared.
bool hostpaths::isPrivateGroup(gid_t gid, uid_t owner)
{
    std::lock_guard<std::mutex> locker(g_accountsMutex);
    std::vector<char> buffer(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (::getpwuid_r(owner, &pw, buffer.data(), buffer.size(), &found) != 0 || !found
        || pw.pw_gid != gid) {
        return false;
    }
    // A std::string, so that the comparisons below compare text and not pointers.
    const std::string name = pw.pw_name;
    std::vector<char> groupBuffer(65536);
    struct group gr;
    struct group* group = nullptr;
    // The name too, as useradd --user-group and sssd's private groups make it: where the
    // directory service does not list its accounts, a shared primary group ("users") with no
    // members listed would otherwise pass the walk below.
    if (::getgrgid_r(gid, &gr, groupBuffer.data(), groupBuffer.size(), &group) != 0 || !group
        || name != gr.gr_name) {
        return false;
    }
    for (char** member = gr.gr_mem; member && *member; ++member) {
        if (name != *member) {
            return false;
        }
    }
    // Primary members appear only in the account entries, not in gr_mem, hence the walk. Another
    // account name with the owner's uid does not count as someone else.
    bool alone = true;
    ::setpwent();
    while (struct passwd* other = ::getpwent()) {
        if (other->pw_gid == gid && other->pw_uid != owner) {
            alone = false;
            break;
        }
    }
    ::endpwent();
    return alone;
}

// Tests the kind of entry, then its owner, links and write access; the first failure gives the
// reason. Read access for others is not judged here: checkDir and checkFile tighten it.
QString hostpaths::refusal(const struct stat& st, Trust trust)
{
    const bool dir = trust == Trust::DirAbove || trust == Trust::OwnDir || trust == Trust::HostDir;
    if (S_ISLNK(st.st_mode)) {
        return QStringLiteral("is a symbolic link");
    }
    if (dir && !S_ISDIR(st.st_mode)) {
        return QStringLiteral("is not a directory");
    }
    // Must come before the regular-file test. The mode is not looked at, since /dev/null is
    // writable by everyone.
    if (trust == Trust::LogFile && S_ISCHR(st.st_mode) && st.st_uid == 0) {
        return QString(); // /dev/null and the like
    }
    if (!dir && !S_ISREG(st.st_mode)) {
        return QStringLiteral("is not a regular file");
    }
    const bool rootMayOwn
        = trust == Trust::DirAbove || trust == Trust::HostDir || trust == Trust::ReadFile;
    if (st.st_uid != ::geteuid() && !(rootMayOwn && st.st_uid == 0)) {
        return QStringLiteral("is owned by another user (uid %1)").arg(st.st_uid);
    }
    if ((trust == Trust::OwnFile || trust == Trust::LogFile) && st.st_nlink > 1) {
        // A second name may be in a directory someone else can read or change.
        return QStringLiteral("has other hard links");
    }
    // Only for parents: a directory of the user's with mode 1777 passes as DirAbove but not as
    // OwnDir.
    if (trust == Trust::DirAbove && (st.st_mode & S_ISVTX)) {
        return QString(); // others may add names, but not touch the user's
    }
    // The look-up may walk every account, so it runs only when the group can write. 0775 passes
    // with a private group and is refused with a shared one.
    const bool groupShared = (st.st_mode & S_IWGRP) && !isPrivateGroup(st.st_gid, st.st_uid);
    if ((st.st_mode & S_IWOTH) || groupShared) {
        // The group is mentioned only when it alone is the reason: 0775 names it, 0777 shows just
        // the mode.
        return QStringLiteral("is writable by group or others (mode %1%2)")
            .arg(modeText(st.st_mode),
                groupShared && !(st.st_mode & S_IWOTH)
                    ? QStringLiteral(", and its group %1 is not the owner's alone").arg(st.st_gid)
                    : QString());
    }
    return QString();
}

QString hostpaths::checkReadFile(const QString& path)
{
    // What the name leads to, and no one else may change the way there or the file.
    const QString target = QFileInfo(path).canonicalFilePath();
    // Also the case for a link whose target is missing.
    if (target.isEmpty()) {
        return QStringLiteral("%1 does not exist").arg(path);
    }
    struct stat st;
    if (::stat(QFile::encodeName(target).constData(), &st) != 0) {
        return systemError(QStringLiteral("inspect"), path, errno);
    }
    QString error = checkAncestors(target);
    if (error.isEmpty()) {
        const QString why = refusal(st, Trust::ReadFile);
        error = why.isEmpty() ? QString() : target + QLatin1Char(' ') + why;
    }
    return error.isEmpty() ? error : QStringLiteral("%1 cannot be trusted: %2").arg(path, error);
}

QString hostpaths::checkHostDir(const QString& rawDir)
{
    const QString dir = QDir::cleanPath(QDir(rawDir).absolutePath());
    struct stat st;
    QString error = inspectDir(dir, st);
    if (error.isEmpty()) {
        // Unlike checkDir, this accepts a directory with mode 0755 and leaves it so.
        const QString why = refusal(st, Trust::HostDir);
        if (!why.isEmpty()) {
            error = dir + QLatin1Char(' ') + why;
        }
    }
    return error;
}

void HostPaths::setDataDir(const QString& dir)
{
    // An empty `dir` brings back the standard locations. The path is made absolute now, so a later
    // change of the working directory does not move it.
    const QString clean = dir.isEmpty() ? QString() : QDir::cleanPath(QDir(dir).absolutePath());
    if (!clean.isEmpty()) {
        // The directory is stored even when refused; dataDirError() gives the reason. The disk
        // work is done before g_pathsMutex is taken.
        checkDir(clean);
    }
    {
        std::lock_guard<std::mutex> locker(g_pathsMutex);
        g_dataDir = clean;
    }
    writeNotes();
}

QString HostPaths::dataDir()
{
    // Checked on every call, so a directory deleted in the meantime is made again.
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

QString hostpaths::databaseDirPath()
{
    return QDir::cleanPath(dataDirPath());
}

QString HostPaths::dataDirError()
{
    const QString error = checkDir(dataDirPath());
    writeNotes();
    return error;
}

// `missing` decides only about an absent directory; an existing one of the user's that others can
// read is tightened either way.
QString HostPaths::checkPrivateDir(const QString& dir, Missing missing)
{
    const QString error = checkDir(dir, missing);
    writeNotes();
    return error;
}

QString HostPaths::checkPrivateFile(const QString& path)
{
    // A missing file gives an empty result too, so success does not mean that the file exists.
    const QString error = checkFile(path, false);
    writeNotes();
    return error;
}

QString HostPaths::preparePrivateFile(const QString& path)
{
    // The content of an existing file is kept.
    const QString error = checkFile(path, true);
    writeNotes();
    return error;
}

QString HostPaths::writePrivateFile(const QString& path, const QByteArray& data)
{
    // Does not make the directory; it has to exist already, for instance through dataDir().
    const QString error = writeThroughDir(path, data);
    writeNotes();
    return error;
}

QString getAppCachePath()
{
    return HostPaths::cacheDir();
}
