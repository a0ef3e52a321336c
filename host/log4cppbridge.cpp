#include "log4cppbridge.h"

#include "hostpaths.h"

#include <QFile>

#include <log4cpp/Category.hh>
#include <log4cpp/FileAppender.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <mutex>

namespace {

const char* const kCategoryName = "account";

std::mutex g_bridgeMutex;
QString g_logFile;

log4cpp::Appender* makeAppender(const QString& path)
{
    // Account names and device details reach the log: keep it private to the user.
    auto* appender = new log4cpp::FileAppender(
        "accountfile", QFile::encodeName(path).toStdString(), true, 0600);
    auto* layout = new log4cpp::PatternLayout();
    layout->setConversionPattern("%d{%Y-%m-%d %H:%M:%S,%l} %-5p %m%n");
    appender->setLayout(layout);
    return appender;
}

} // namespace

Log4cppBridge::Log4cppBridge()
{
    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    category.setAdditivity(false);
    category.setPriority(log4cpp::Priority::DEBUG);
    g_logFile = HostPaths::logDir() + QStringLiteral("/account.log");
    category.addAppender(makeAppender(g_logFile));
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
    log4cpp::Category& category = log4cpp::Category::getInstance(kCategoryName);
    // log4cpp serialises appender changes against logging threads itself.
    category.removeAllAppenders();
    g_logFile = path;
    category.addAppender(makeAppender(path));
}

QString Log4cppBridge::logFile() const
{
    std::lock_guard<std::mutex> locker(g_bridgeMutex);
    return g_logFile;
}
