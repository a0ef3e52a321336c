#include "log4cppbridge.h"

#include "hostpaths.h"

#include <QFile>

#include <log4cpp/AppenderSkeleton.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/Layout.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/Priority.hh>

#include <atomic>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

namespace {

const char* const kCategoryName = "account";

std::mutex g_bridgeMutex;
QString g_logFile;

// The lines of PatternLayout "%d{%Y-%m-%d %H:%M:%S,%l} %-5p %m%n", byte for byte. PatternLayout
// runs a string stream per component and strftime on a freshly built format for every line,
// which cost more than everything else a warm login does between its two requests; here the
// date and time are formatted once per second.
class LineLayout : public log4cpp::Layout
{
public:
    std::string format(const log4cpp::LoggingEvent& event) override
    {
        char stamp[32];
        size_t stampLength;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            const long seconds = event.timeStamp.getSeconds();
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
        const int ms = event.timeStamp.getMilliSeconds();
        const std::string& name = log4cpp::Priority::getPriorityName(event.priority);

        std::string line;
        line.reserve(stampLength + 12 + name.size() + event.message.size());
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
        line += event.message;
        line += '\n';
        return line;
    }

private:
    std::mutex m_mutex;
    long m_second = -1;
    char m_secondText[32] = {};
};

log4cpp::Appender* makeFileAppender(const QString& path)
{
    static std::atomic<int> serial {0};
    // Account names and device details reach the log: keep it private to the user.
    auto* appender = new log4cpp::FileAppender("accountfile-" + std::to_string(++serial),
        QFile::encodeName(path).toStdString(), true, 0600);
    appender->setLayout(Log4cppBridge::createLineLayout());
    return appender;
}

// The category's one appender for the whole run. Switching files swaps what it forwards to
// under its own lock, so a line written during setLogFile() lands in exactly one file; taking
// appenders off and on the category would drop the lines logged in between.
class SwitchingAppender : public log4cpp::AppenderSkeleton
{
public:
    SwitchingAppender()
        : log4cpp::AppenderSkeleton("account")
    {
    }
    ~SwitchingAppender() override { delete m_target; }

    void setTarget(log4cpp::Appender* target)
    {
        log4cpp::Appender* old;
        {
            std::lock_guard<std::mutex> locker(m_mutex);
            old = m_target;
            m_target = target;
        }
        delete old;
    }

    bool reopen() override
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        return m_target ? m_target->reopen() : true;
    }
    void close() override
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_target) {
            m_target->close();
        }
    }
    bool requiresLayout() const override { return false; }
    void setLayout(log4cpp::Layout* layout) override { delete layout; }

protected:
    void _append(const log4cpp::LoggingEvent& event) override
    {
        std::lock_guard<std::mutex> locker(m_mutex);
        if (m_target) {
            m_target->doAppend(event);
        }
    }

private:
    std::mutex m_mutex;
    log4cpp::Appender* m_target = nullptr;
};

SwitchingAppender* g_appender = nullptr;

} // namespace

Log4cppBridge::Log4cppBridge()
{
    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    category.setAdditivity(false);
    category.setPriority(log4cpp::Priority::DEBUG);
    g_logFile = HostPaths::logDir() + QStringLiteral("/account.log");
    g_appender = new SwitchingAppender;
    g_appender->setTarget(makeFileAppender(g_logFile));
    category.addAppender(g_appender);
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
    return log4cpp::Category::getInstance(kCategoryName);
}

void Log4cppBridge::setLogFile(const QString& path)
{
    std::lock_guard<std::mutex> locker(g_bridgeMutex);
    g_logFile = path;
    g_appender->setTarget(makeFileAppender(path));
}

QString Log4cppBridge::logFile() const
{
    std::lock_guard<std::mutex> locker(g_bridgeMutex);
    return g_logFile;
}
