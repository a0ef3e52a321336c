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

} // namespace accountlog
