#pragma once

// Log lines of the library: "[file.cpp:123] " then the text, through the host's category.
// Use ACC_INFO << "..." (also ACC_WARN, ACC_CRIT, ACC_DEBUG). QString and QByteArray stream
// as UTF-8; control characters are escaped so that a reply or an account name cannot forge
// or split a line.

#include "log4cppbridge.h"

#include <QByteArray>
#include <QString>

#include <log4cpp/Category.hh>
#include <log4cpp/CategoryStream.hh>

#include <ostream>

namespace accountlog {

constexpr const char* baseName(const char* path)
{
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/') {
            base = p + 1;
        }
    }
    return base;
}

/** `text` with control characters (line breaks included) written as \n, \r, \t or \xNN. */
QByteArray escapeControls(const QByteArray& text);

struct Prefix
{
    const char* file;
    int line;
};

inline std::ostream& operator<<(std::ostream& os, const Prefix& p)
{
    return os << '[' << p.file << ':' << p.line << "] ";
}

} // namespace accountlog

inline std::ostream& operator<<(std::ostream& os, const QString& s)
{
    return os << accountlog::escapeControls(s.toUtf8()).constData();
}

inline std::ostream& operator<<(std::ostream& os, const QByteArray& b)
{
    return os << accountlog::escapeControls(b).constData();
}

#define ACC_LOG_STREAM(prio)                                                                       \
    Log4cppBridge::getInstance()->getLogger().prio() << accountlog::Prefix                         \
    {                                                                                              \
        accountlog::baseName(__FILE__), __LINE__                                                   \
    }

#define ACC_INFO ACC_LOG_STREAM(infoStream)
#define ACC_WARN ACC_LOG_STREAM(warnStream)
#define ACC_CRIT ACC_LOG_STREAM(critStream)
#define ACC_DEBUG ACC_LOG_STREAM(debugStream)
