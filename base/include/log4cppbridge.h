#pragma once

#include "accounthost_export.h"

#include <QString>

namespace log4cpp {
class Category;
}

/**
 * The host's logging bridge: one log4cpp category that every line of the account library
 * goes to. By default it writes to HostPaths::logDir() + "/account.log".
 */
class ACCOUNTHOST_EXPORT Log4cppBridge
{
public:
    static Log4cppBridge* getInstance();
    log4cpp::Category& getLogger();

    /** Sends the category's output to `path` instead (re-opened; earlier lines stay where they
     * were). */
    void setLogFile(const QString& path);
    QString logFile() const;

private:
    Log4cppBridge();
};
