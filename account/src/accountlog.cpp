// SPDX-License-Identifier: BSD-3-Clause
#include "accountlog.h"

namespace accountlog {

QByteArray escapeControls(const QByteArray& text)
{
    bool clean = true;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            clean = false;
            break;
        }
    }
    // The usual case returns the shared array without copying its bytes.
    if (clean) {
        return text;
    }
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            // Both hex digits are written, so 0x1b becomes \x1b. Bytes from 0x80 up pass
            // unchanged, which keeps UTF-8 sequences whole.
            if (u < 0x20 || u == 0x7f) {
                out += "\\x";
                out += hex[u >> 4];
                out += hex[u & 0xf];
            } else {
                out += c;
            }
        }
    }
    return out;
}

Line::Line(int priority, const Prefix& prefix)
    : m_priority(priority)
{
    m_text.reserve(160);
    m_text += '[';
    m_text += prefix.file;
    m_text += ':';
    m_text += std::to_string(prefix.line);
    m_text += "] ";
}

Line::~Line()
{
    // Only what the host interface declares: a host built to it alone can load the library.
    Log4cppBridge::getInstance()->getLogger().log(m_priority, m_text);
}

Line& Line::operator<<(const char* text)
{
    // A null pointer adds nothing; appending it to a std::string would be undefined.
    if (text) {
        m_text += text;
    }
    return *this;
}

Line& Line::operator<<(const std::string& text)
{
    m_text += text;
    return *this;
}

Line& Line::operator<<(const QString& text)
{
    return *this << text.toUtf8();
}

Line& Line::operator<<(const QByteArray& text)
{
    const QByteArray clean = escapeControls(text);
    m_text.append(clean.constData(), static_cast<size_t>(clean.size()));
    return *this;
}

Line& Line::operator<<(char c)
{
    m_text += c;
    return *this;
}

} // namespace accountlog
