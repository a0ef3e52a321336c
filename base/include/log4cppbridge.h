#pragma once

#include "accounthost_export.h"

#include <QString>

#include <string>

namespace log4cpp {
class Category;
class Layout;
} // namespace log4cpp

/**
 * The host's logging bridge: one log4cpp category that every line of the account library
 * goes to. By default it writes to HostPaths::logDir() + "/account.log".
 */
class ACCOUNTHOST_EXPORT Log4cppBridge
{
public:
    static Log4cppBridge* getInstance();
    log4cpp::Category& getLogger();

    /** Logs `message` at `priority` (a log4cpp::Priority value) through the category: the
     * same line, in the same place, as getLogger().log(priority, message). */
    void write(int priority, const std::string& message);

    /** Sends the category's output to `path` instead (re-opened; earlier lines stay where they
     * were). */
    void setLogFile(const QString& path);
    QString logFile() const;

    /** Writes out the lines not yet in the file. INFO and DEBUG lines reach the file within
     * 50 ms; WARN and more severe ones at once, with every line before them; all at exit. */
    void flush();

    /** A new layout giving the file's lines: what PatternLayout makes of
     * "%d{%Y-%m-%d %H:%M:%S,%l} %-5p %m%n", at a fraction of its cost. The caller owns it. */
    static log4cpp::Layout* createLineLayout();

private:
    Log4cppBridge();
};
