// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"

#include <QString>

namespace log4cpp {
class Category;
class Layout;
} // namespace log4cpp

/**
 * The host's logging bridge: one log4cpp category that every line of the account library
 * goes to. The reference implementation gives the category one appender, named "account",
 * that writes to HostPaths::logDir() + "/account.log" with the layout createLineLayout()
 * makes; a host may set another layout on it, add appenders, thresholds or filters.
 *
 * The file sink writes every line to the file in the logging thread, as it is logged. The
 * file keeps to a size bound: when a line would take it past the host setting
 * "logMaxFileSize" (bytes, default kDefaultMaxFileSize), it is renamed to "<name>.1" (older
 * ones to ".2" ...) and a new file begins; "logKeptFiles" (default kDefaultKeptFiles) renamed
 * files are kept. Both settings are read whenever a log file is opened.
 *
 * The file and its directory are opened without following a symbolic link. Either is refused
 * when another user owns it or group or others may write to it; a file of the user's that
 * others may read is made 0600 (one WARN line says so). A new file is created 0600.
 */
class ACCOUNTHOST_EXPORT Log4cppBridge
{
public:
    static constexpr qint64 kDefaultMaxFileSize = 10 * 1024 * 1024;
    static constexpr int kDefaultKeptFiles = 5;

    static Log4cppBridge* getInstance();
    log4cpp::Category& getLogger();

    /**
     * Sends the category's file lines to `path` from now on (earlier lines stay where they
     * were). False when the file or its directory is refused or cannot be opened: then
     * errorString() names the path and the reason, the same text goes to Qt's warning
     * output, and file lines are dropped until a file opens.
     */
    bool setLogFile(const QString& path);
    QString logFile() const;
    /** Why the last file could not be opened; empty while a file is open. */
    QString errorString() const;

    /** Every line is already in the file when the logging call returns; kept for hosts that
     * call it before reading the file. */
    void flush();

    /** A new layout giving the file's lines: PatternLayout "%d{%Y-%m-%d %H:%M:%S,%l} %-5p %m%n".
     * The caller owns it. */
    static log4cpp::Layout* createLineLayout();

private:
    Log4cppBridge();
};
