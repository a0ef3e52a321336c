// SPDX-License-Identifier: BSD-3-Clause
#include "log4cppbridge.h"

#include "hostpaths.h"
#include "hostpaths_p.h"
#include "settingssingleton.h"

#include <QFile>
#include <QFileInfo>
#include <QtGlobal>

#include <log4cpp/Category.hh>
#include <log4cpp/LayoutAppender.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <cerrno>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kCategoryName = "account";

std::mutex g_bridgeMutex;
QString g_logFile;
QString g_error;

// A path from the host's settings could carry a line break: one line only.
QString shown(const QString& path)
{
    QString text = path;
    for (QChar& c : text) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            c = QLatin1Char('?');
        }
    }
    return text;
}

QString systemError(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

// The file the bridge's appender writes to. Each line is written at once, in the logging
// thread: nothing waits in memory for a later write, so a killed process loses no line.
// Never destroyed: other threads and static destructors may log until the process ends.
class LogFile
{
public:
    static LogFile& instance()
    {
        static LogFile* const file = new LogFile;
        return *file;
    }

    /** `note` gets a line to log once the file is open (its mode was tightened). */
    bool open(const QString& path, qint64 maxSize, int kept, QString& note)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        closeLocked();
        // Lines logged before the first file was chosen go to it, or nowhere if it is refused.
        std::string pending;
        pending.swap(m_pending);
        m_chosen = true;
        const QFileInfo info(path);
        m_path = path;
        m_shown = shown(path);
        m_dir = QFile::encodeName(info.absolutePath()).toStdString();
        m_name = QFile::encodeName(info.fileName()).toStdString();
        m_maxSize = maxSize;
        m_kept = kept;
        m_error.clear();
        if (m_name.empty()) {
            m_error = QStringLiteral("log file %1 refused: no file name").arg(m_shown);
            return false;
        }
        m_dirFd = ::open(m_dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        struct stat st
        {
        };
        if (m_dirFd < 0 || ::fstat(m_dirFd, &st) != 0) {
            const int error = errno;
            m_error = QStringLiteral("log directory %1 refused: %2")
                          .arg(shown(info.absolutePath()),
                              error == ENOTDIR || error == ELOOP
                                  ? QStringLiteral("is a symbolic link or not a directory")
                                  : systemError(error));
            closeLocked();
            return false;
        }
        // Root's own directories are fine: the parent of a host-chosen path may be /var/log.
        const QString why = hostpaths::refusal(st, hostpaths::Trust::HostDir);
        if (!why.isEmpty()) {
            m_error = QStringLiteral("log directory %1 refused: %2")
                          .arg(shown(info.absolutePath()), why);
            closeLocked();
            return false;
        }
        if (!openFileLocked(note)) {
            closeLocked();
            return false;
        }
        writeLocked(pending);
        return true;
    }

    bool reopen()
    {
        QString note;
        QString path;
        qint64 maxSize = 0;
        int kept = 0;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            path = m_path;
            maxSize = m_maxSize;
            kept = m_kept;
        }
        return !path.isEmpty() && open(path, maxSize, kept, note);
    }

    void close()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        closeLocked();
    }

    QString error() const
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_error;
    }

    void write(const std::string& line)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_fd < 0) {
            // Before any file was chosen (the default one is opened right after the bridge is
            // made, and opening it may log): kept for that file, within a bound.
            if (!m_chosen && m_pending.size() + line.size() <= kMaxPending) {
                m_pending += line;
            }
            return;
        }
        if (!m_regular || m_maxSize <= 0) {
            writeLocked(line);
            return;
        }
        // Other processes may write and roll the same file. Far below the bound a line just
        // goes to the file the name holds; near it, the check of the size, the roll and the
        // write are one step under a lock on the directory that they take as well.
        struct stat st
        {
        };
        followNameLocked(st);
        const qint64 after = st.st_size + static_cast<qint64>(line.size());
        if (m_fd >= 0 && after + kUnlockedRoom <= m_maxSize) {
            writeLocked(line);
            return;
        }
        const bool locked = lockDir();
        followNameLocked(st);
        if (m_fd >= 0 && st.st_size > 0
            && st.st_size + static_cast<qint64>(line.size()) > m_maxSize) {
            rollLocked();
        }
        writeLocked(line);
        if (locked) {
            ::flock(m_dirFd, LOCK_UN);
        }
    }

private:
    static constexpr size_t kMaxPending = 64 * 1024;
    // Room below the bound in which lines of several processes cannot add up to it between
    // one's look at the size and its write.
    static constexpr qint64 kUnlockedRoom = 256 * 1024;

    LogFile() = default;

    bool openFileLocked(QString& note)
    {
        m_fd = ::openat(m_dirFd, m_name.c_str(),
            O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
        struct stat st
        {
        };
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0) {
            const int error = errno;
            m_error = QStringLiteral("log file %1 refused: %2")
                          .arg(m_shown,
                              error == ELOOP ? QStringLiteral("is a symbolic link")
                                             : systemError(error));
            return false;
        }
        const QString why = hostpaths::refusal(st, hostpaths::Trust::LogFile);
        if (!why.isEmpty()) {
            m_error = QStringLiteral("log file %1 refused: %2").arg(m_shown, why);
            return false;
        }
        m_regular = S_ISREG(st.st_mode);
        // Account names and device details reach the log: the file is the user's alone.
        if (m_regular && (st.st_mode & 077) != 0) {
            if (::fchmod(m_fd, 0600) != 0) {
                m_error = QStringLiteral("log file %1 refused: readable by others (mode %2), %3")
                              .arg(m_shown)
                              .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'))
                              .arg(systemError(errno));
                return false;
            }
            note = QStringLiteral("[log] %1 was open to others (mode %2): made 0600")
                       .arg(m_shown)
                       .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
        }
        return true;
    }

    // Bounded: another descriptor of this process on the same directory (the database's
    // creation lock, when the host puts the log there) must not stop logging for good.
    bool lockDir()
    {
        for (int tries = 0; tries < 20000; ++tries) {
            if (::flock(m_dirFd, LOCK_EX | LOCK_NB) == 0) {
                return true;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                return false;
            }
            if (tries < 100) {
                ::sched_yield();
            } else {
                ::usleep(100);
            }
        }
        return false;
    }

    // After another process rolled the file, the name is a new file: lines go there, not
    // into the renamed one that may be removed next. `mine` is then what the file is.
    void followNameLocked(struct stat& mine)
    {
        struct stat named
        {
        };
        if (m_fd >= 0 && ::fstatat(m_dirFd, m_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && ::fstat(m_fd, &mine) == 0 && named.st_dev == mine.st_dev
            && named.st_ino == mine.st_ino) {
            return;
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        QString note;
        if (!openFileLocked(note) || ::fstat(m_fd, &mine) != 0) {
            closeFileLocked();
        }
    }

    // The current file becomes "<name>.1", older ones move up one, the oldest kept is
    // replaced; a new file begins. The directory was checked as ours, so nobody else can
    // have put a name in the way.
    void rollLocked()
    {
        ::close(m_fd);
        m_fd = -1;
        if (m_kept <= 0) {
            ::unlinkat(m_dirFd, m_name.c_str(), 0);
        } else {
            for (int i = m_kept - 1; i >= 1; --i) {
                const std::string from = m_name + '.' + std::to_string(i);
                const std::string to = m_name + '.' + std::to_string(i + 1);
                ::renameat(m_dirFd, from.c_str(), m_dirFd, to.c_str());
            }
            const std::string first = m_name + ".1";
            ::renameat(m_dirFd, m_name.c_str(), m_dirFd, first.c_str());
        }
        QString note;
        if (!openFileLocked(note)) {
            closeFileLocked();
        }
    }

    // The directory stays open: a file may be made in it again on the next line.
    void closeFileLocked()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    void writeLocked(const std::string& line)
    {
        size_t done = 0;
        while (m_fd >= 0 && done < line.size()) {
            const ssize_t n = ::write(m_fd, line.data() + done, line.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                // A full or failing disk loses the line, as a failing FileAppender does.
                break;
            }
            done += static_cast<size_t>(n);
        }
    }

    void closeLocked()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        if (m_dirFd >= 0) {
            ::close(m_dirFd);
            m_dirFd = -1;
        }
    }

    mutable std::mutex m_mutex;
    QString m_path;
    QString m_shown;
    QString m_error;
    std::string m_dir;
    std::string m_name;
    std::string m_pending;
    int m_dirFd = -1;
    int m_fd = -1;
    bool m_regular = false;
    bool m_chosen = false;
    qint64 m_maxSize = Log4cppBridge::kDefaultMaxFileSize;
    int m_kept = Log4cppBridge::kDefaultKeptFiles;
};

// The category's file appender. A layout the host sets is used from the next line on.
class FileAppender : public log4cpp::LayoutAppender
{
public:
    FileAppender()
        : log4cpp::LayoutAppender(kCategoryName)
    {
        log4cpp::LayoutAppender::setLayout(Log4cppBridge::createLineLayout());
    }

    void setLayout(log4cpp::Layout* layout) override
    {
        std::lock_guard<std::mutex> locker(m_layoutMutex);
        log4cpp::LayoutAppender::setLayout(layout);
    }

    bool reopen() override { return LogFile::instance().reopen(); }
    void close() override { LogFile::instance().close(); }

protected:
    void _append(const log4cpp::LoggingEvent& event) override
    {
        std::string line;
        {
            std::lock_guard<std::mutex> locker(m_layoutMutex);
            line = _getLayout().format(event);
        }
        LogFile::instance().write(line);
    }

private:
    std::mutex m_layoutMutex;
};

qint64 setting(const char* key, qint64 fallback, qint64 highest)
{
    bool ok = false;
    const qint64 value = SettingsSingleton::instance()
                             ->getValue(QLatin1String(key), false, fallback)
                             .toLongLong(&ok);
    return ok && value >= 0 && value <= highest ? value : fallback;
}

} // namespace

Log4cppBridge::Log4cppBridge()
{
    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    category.setAdditivity(false);
    category.setPriority(log4cpp::Priority::DEBUG);
    // Never destroyed (added by reference, so log4cpp does not delete it at exit): static
    // destructors and other threads may still log.
    static FileAppender* const appender = new FileAppender;
    category.addAppender(*appender);
}

log4cpp::Layout* Log4cppBridge::createLineLayout()
{
    auto* layout = new log4cpp::PatternLayout;
    layout->setConversionPattern("%d{%Y-%m-%d %H:%M:%S,%l} %-5p %m%n");
    return layout;
}

Log4cppBridge* Log4cppBridge::getInstance()
{
    // Never destroyed: other static destructors may still log.
    static Log4cppBridge* const bridge = new Log4cppBridge();
    // The default file is opened once the bridge exists: opening reads the host's paths and
    // settings, which may log in turn (their lines wait for the file).
    static std::once_flag opened;
    thread_local bool opening = false;
    if (!opening) {
        opening = true;
        std::call_once(opened,
            [] { bridge->setLogFile(HostPaths::logDir() + QStringLiteral("/account.log")); });
        opening = false;
    }
    return bridge;
}

log4cpp::Category& Log4cppBridge::getLogger()
{
    // log4cpp keeps every category until shutdown: looked up once, not for every line.
    static log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    return category;
}

bool Log4cppBridge::setLogFile(const QString& path)
{
    const qint64 maxSize
        = setting("logMaxFileSize", kDefaultMaxFileSize, std::numeric_limits<qint64>::max());
    const int kept = int(setting("logKeptFiles", kDefaultKeptFiles, 99));
    QString note;
    const bool ok = LogFile::instance().open(path, maxSize, kept, note);
    const QString error = ok ? QString() : LogFile::instance().error();
    {
        std::lock_guard<std::mutex> locker(g_bridgeMutex);
        g_logFile = path;
        g_error = error;
    }
    if (!ok) {
        qWarning("%s", qUtf8Printable(error));
    }
    if (!note.isEmpty()) {
        getLogger().warn(note.toStdString());
    }
    return ok;
}

void Log4cppBridge::flush()
{
    // Nothing waits: LogFile writes each line as it comes.
}

QString Log4cppBridge::logFile() const
{
    std::lock_guard<std::mutex> locker(g_bridgeMutex);
    return g_logFile;
}

QString Log4cppBridge::errorString() const
{
    std::lock_guard<std::mutex> locker(g_bridgeMutex);
    return g_error;
}
