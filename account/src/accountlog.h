// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Log lines of the library: "[file.cpp:123] " then the text, through the host's category.
// Use ACC_INFO << "..." (also ACC_WARN, ACC_CRIT, ACC_DEBUG). QString and QByteArray stream
// as UTF-8; control characters are escaped so that a reply or an account name cannot forge
// or split a line.

#include "base/log4cppbridge.h"

#include <QByteArray>
#include <QString>

#include <log4cpp/Category.hh>
#include <log4cpp/Priority.hh>

#include <ostream>
#include <sstream>
#include <string>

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

namespace accountlog {

/**
 * One log line: collects its text and hands it to the host's category when it goes out of
 * scope. Numbers and text are appended directly; a log4cpp stream would build a string stream
 * (and its locale) per line. Other types go through an ostream as before.
 */
class Line
{
public:
    Line(int priority, const Prefix& prefix);
    ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    Line& operator<<(const char* text);
    Line& operator<<(const std::string& text);
    Line& operator<<(const QString& text);
    Line& operator<<(const QByteArray& text);
    Line& operator<<(char c);
    Line& operator<<(int v) { return number(v); }
    Line& operator<<(long v) { return number(v); }
    Line& operator<<(long long v) { return number(v); }
    Line& operator<<(unsigned v) { return number(v); }
    Line& operator<<(unsigned long v) { return number(v); }
    Line& operator<<(unsigned long long v) { return number(v); }
    template<typename T>
    Line& operator<<(const T& value)
    {
        std::ostringstream os;
        os << value;
        m_text += os.str();
        return *this;
    }

private:
    template<typename N>
    Line& number(N v)
    {
        m_text += std::to_string(v);
        return *this;
    }

    int m_priority;
    std::string m_text;
};

} // namespace accountlog

#define ACC_LOG_LINE(prio)                                                                         \
    accountlog::Line(                                                                              \
        log4cpp::Priority::prio, accountlog::Prefix {accountlog::baseName(__FILE__), __LINE__})
#define ACC_INFO ACC_LOG_LINE(INFO)
#define ACC_WARN ACC_LOG_LINE(WARN)
#define ACC_CRIT ACC_LOG_LINE(CRIT)
#define ACC_DEBUG ACC_LOG_LINE(DEBUG)
