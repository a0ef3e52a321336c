#include "log4cppbridge.h"

#include "hostpaths.h"

#include <QFile>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/Layout.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/TimeStamp.hh>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kCategoryName = "account";

std::mutex g_bridgeMutex;
QString g_logFile;
// The bridge's own appender (compared, never dereferenced, outside log4cpp), and whether a host
// gave it a threshold or filter.
log4cpp::Appender* g_ownAppender = nullptr;
std::atomic<bool> g_ownAppenderCustomised {false};

// The lines of PatternLayout "%d{%Y-%m-%d %H:%M:%S,%l} %-5p %m%n", byte for byte. PatternLayout
// runs a string stream per component and strftime on a freshly built format for every line,
// which cost more than everything else a warm login does between its two requests; here the
// date and time are formatted once per second.
class LineLayout : public log4cpp::Layout
{
public:
    std::string format(const log4cpp::LoggingEvent& event) override
    {
        return line(event.timeStamp.getSeconds(), event.timeStamp.getMilliSeconds(), event.priority,
            event.message);
    }

    std::string line(long seconds, int ms, int priority, const std::string& message)
    {
        char stamp[32];
        size_t stampLength;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            if (seconds != m_second || m_secondText[0] == '\0') {
                const std::time_t t = seconds;
                std::tm local {};
                localtime_r(&t, &local);
                if (std::strftime(m_secondText, sizeof m_secondText, "%Y-%m-%d %H:%M:%S", &local)
                    == 0) {
                    m_secondText[0] = '\0';
                }
                m_second = seconds;
            }
            stampLength = std::strlen(m_secondText);
            std::memcpy(stamp, m_secondText, stampLength);
        }
        const std::string& name = log4cpp::Priority::getPriorityName(priority);

        std::string line;
        line.reserve(stampLength + 12 + name.size() + message.size());
        line.append(stamp, stampLength);
        line += ',';
        if (ms >= 0 && ms < 1000) {
            line += static_cast<char>('0' + ms / 100);
            line += static_cast<char>('0' + ms / 10 % 10);
            line += static_cast<char>('0' + ms % 10);
        } else {
            line += std::to_string(ms);
        }
        line += ' ';
        line += name;
        if (name.size() < 5) {
            line.append(5 - name.size(), ' ');
        }
        line += ' ';
        line += message;
        line += '\n';
        return line;
    }

private:
    std::mutex m_mutex;
    long m_second = -1;
    char m_secondText[32] = {};
};

// Where the lines go: one file at a time. Lines below WARN are collected and written by a
// flusher thread within kFlushMs, as a batch; a WARN or more severe line is written at once
// together with everything before it, and so is everything at exit. A warm login logs three
// INFO lines, and writing each through at once cost more than the rest of the library's work
// between its two requests. Never destroyed: log4cpp deletes its appenders during static
// destruction, while other threads may still log and the flusher may be writing.
class LogSink
{
public:
    static constexpr auto kFlushMs = std::chrono::milliseconds(50);
    static constexpr size_t kMaxBuffered = 64 * 1024;

    static LogSink& instance()
    {
        static LogSink* const sink = new LogSink;
        return *sink;
    }

    void open(const QString& path)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        writeLocked();
        closeLocked();
        m_path = QFile::encodeName(path).toStdString();
        openLocked();
    }

    bool reopen()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        writeLocked();
        closeLocked();
        return openLocked();
    }

    void close()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        writeLocked();
        closeLocked();
    }

    void append(const log4cpp::LoggingEvent& event) { add(m_layout.format(event), event.priority); }

    void append(long seconds, int ms, int priority, const std::string& message)
    {
        add(m_layout.line(seconds, ms, priority, message), priority);
    }

    void add(const std::string& line, int priority)
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        m_buffer += line;
        if (priority <= log4cpp::Priority::WARN || m_writeThrough
            || m_buffer.size() >= kMaxBuffered) {
            writeLocked();
            return;
        }
        if (m_flusherIdle) {
            m_flusherIdle = false;
            if (!m_flusherStarted) {
                try {
                    std::thread([this] { flusher(); }).detach();
                    m_flusherStarted = true;
                } catch (const std::system_error&) {
                    // No thread to spare: every line goes out at once, as before.
                    m_writeThrough = true;
                    writeLocked();
                }
            } else {
                m_wake.notify_one();
            }
        }
    }

    void flush()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        writeLocked();
    }

    // From then on every line is written at once: nothing may wait for a flusher at exit.
    void flushForExit()
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        writeLocked();
        m_writeThrough = true;
    }

private:
    LogSink() = default;

    void flusher()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return !m_flusherIdle; });
            // Busy: a batch every kFlushMs while lines come; idle again after an empty round.
            for (;;) {
                m_wake.wait_for(lock, kFlushMs);
                if (m_buffer.empty()) {
                    m_flusherIdle = true;
                    break;
                }
                writeLocked();
            }
        }
    }

    bool openLocked()
    {
        if (m_path.empty()) {
            return false;
        }
        // Account names and device details reach the log: keep it private to the user.
        m_fd = ::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        return m_fd >= 0;
    }

    void closeLocked()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    void writeLocked()
    {
        size_t done = 0;
        while (m_fd >= 0 && done < m_buffer.size()) {
            const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        // A file that cannot be written loses its lines, as a failing FileAppender did; they
        // must not pile up in memory.
        m_buffer.clear();
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::string m_buffer;
    std::string m_path;
    int m_fd = -1;
    bool m_flusherIdle = true;
    bool m_flusherStarted = false;
    bool m_writeThrough = false;
    LineLayout m_layout;
};

// The category's one appender for the whole run; switching files happens in the sink under
// its lock, so a line written during setLogFile() lands in exactly one file.
class SwitchingAppender : public log4cpp::AppenderSkeleton
{
public:
    SwitchingAppender()
        : log4cpp::AppenderSkeleton("account")
    {
    }

    bool reopen() override { return LogSink::instance().reopen(); }
    void close() override { LogSink::instance().close(); }
    void setThreshold(log4cpp::Priority::Value priority) override
    {
        g_ownAppenderCustomised = true;
        AppenderSkeleton::setThreshold(priority);
    }
    void setFilter(log4cpp::Filter* filter) override
    {
        g_ownAppenderCustomised = true;
        AppenderSkeleton::setFilter(filter);
    }
    bool requiresLayout() const override { return false; }
    void setLayout(log4cpp::Layout* layout) override { delete layout; }

protected:
    void _append(const log4cpp::LoggingEvent& event) override { LogSink::instance().append(event); }
};

} // namespace

Log4cppBridge::Log4cppBridge()
{
    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    category.setAdditivity(false);
    category.setPriority(log4cpp::Priority::DEBUG);
    g_logFile = HostPaths::logDir() + QStringLiteral("/account.log");
    LogSink::instance().open(g_logFile);
    g_ownAppender = new SwitchingAppender;
    category.addAppender(g_ownAppender);
    std::atexit([] { LogSink::instance().flushForExit(); });
}

log4cpp::Layout* Log4cppBridge::createLineLayout()
{
    return new LineLayout;
}

Log4cppBridge* Log4cppBridge::getInstance()
{
    // Never destroyed: other static destructors may still log.
    static Log4cppBridge* const bridge = new Log4cppBridge();
    return bridge;
}

log4cpp::Category& Log4cppBridge::getLogger()
{
    // log4cpp keeps every category until shutdown: looked up (by name, under log4cpp's lock)
    // once rather than for every line.
    static log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    return category;
}

void Log4cppBridge::write(int priority, const std::string& message)
{
    log4cpp::Category& category = getLogger();
    if (!category.isPriorityEnabled(priority)) {
        return;
    }
    // As set up here (our appender alone, with no threshold or filter, and no lines passed on
    // to the parent), a line goes straight to the sink, with the bytes the category would give
    // it: log4cpp's event (four string copies, a formatted thread id) and its two locks cost
    // more than the line itself. Anything else a host arranged goes through the category.
    if (!category.getAdditivity() && g_ownAppender && !g_ownAppenderCustomised) {
        const log4cpp::AppenderSet appenders = category.getAllAppenders();
        if (appenders.size() == 1 && *appenders.begin() == g_ownAppender) {
            const log4cpp::TimeStamp now;
            LogSink::instance().append(now.getSeconds(), now.getMilliSeconds(), priority, message);
            return;
        }
    }
    category.log(priority, message);
}

void Log4cppBridge::setLogFile(const QString& path)
{
    std::lock_guard<std::mutex> locker(g_bridgeMutex);
    g_logFile = path;
    LogSink::instance().open(path);
}

void Log4cppBridge::flush()
{
    LogSink::instance().flush();
}

QString Log4cppBridge::logFile() const
{
    std::lock_guard<std::mutex> locker(g_bridgeMutex);
    return g_logFile;
}
