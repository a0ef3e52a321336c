/*
 * Replaces control characters with visible escapes in one pass; both public methods share that
 * loop and differ only in whether a line feed survives.
 */
#include "terminaltext.h"

namespace {

bool isControl(ushort u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}

QString escaped(const QString& text, bool keepLines)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (!isControl(u) || (keepLines && u == '\n')) {
            out += c;
            continue;
        }
        switch (u) {
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        default:
            // Padding to two hex digits keeps the width fixed: 0x07 becomes \x07 and 0x9b becomes
            // \x9b.
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

} // namespace

QString TerminalText::escape(const QString& text)
{
    return escaped(text, false);
}

QString TerminalText::escapeKeepingLines(const QString& text)
{
    return escaped(text, true);
}
