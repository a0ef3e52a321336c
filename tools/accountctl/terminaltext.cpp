// SPDX-License-Identifier: BSD-3-Clause
#include "terminaltext.h"

#include <QVector>

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

bool isControl(uint u)
{
    return u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0);
}

// Shown as nothing, or reordering what follows: a reply could hide or disguise text.
bool isInvisibleFormat(uint u)
{
    return u == 0x061c || u == 0x00ad || (u >= 0x200b && u <= 0x200f)
        || (u >= 0x202a && u <= 0x202e) || (u >= 0x2060 && u <= 0x2064)
        || (u >= 0x2066 && u <= 0x2069) || u == 0xfeff;
}

QString escaped(const QString& text, bool keepLines)
{
    QString out;
    out.reserve(text.size());
    for (const uint u : text.toUcs4()) {
        if (isInvisibleFormat(u)) {
            out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            continue;
        }
        if (!isControl(u) || (keepLines && u == '\n')) {
            out += QString::fromUcs4(reinterpret_cast<const char32_t*>(&u), 1);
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
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        }
    }
    return out;
}

// East Asian Wide and Fullwidth ranges (Unicode's EastAsianWidth.txt, W and F, condensed).
bool isWide(uint u)
{
    return (u >= 0x1100 && u <= 0x115f) || (u >= 0x2e80 && u <= 0x303e)
        || (u >= 0x3041 && u <= 0x33ff) || (u >= 0x3400 && u <= 0x4dbf)
        || (u >= 0x4e00 && u <= 0x9fff) || (u >= 0xa000 && u <= 0xa4cf)
        || (u >= 0xac00 && u <= 0xd7a3) || (u >= 0xf900 && u <= 0xfaff)
        || (u >= 0xfe30 && u <= 0xfe4f) || (u >= 0xff00 && u <= 0xff60)
        || (u >= 0xffe0 && u <= 0xffe6) || (u >= 0x1f300 && u <= 0x1f64f)
        || (u >= 0x1f900 && u <= 0x1f9ff) || (u >= 0x20000 && u <= 0x3fffd);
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

int TerminalText::width(const QString& text)
{
    int columns = 0;
    for (const uint u : text.toUcs4()) {
        const QChar::Category category = QChar::category(u);
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing
            || isInvisibleFormat(u)) {
            continue;
        }
        columns += isWide(u) ? 2 : 1;
    }
    return columns;
}

QString TerminalText::pad(const QString& text, int columns)
{
    const int missing = columns - width(text);
    return missing > 0 ? text + QString(missing, QLatin1Char(' ')) : text;
}

bool TerminalText::cursorControls(FILE* stream)
{
    return stream && isatty(fileno(stream)) && qgetenv("TERM") != "dumb";
}

bool TerminalText::colours(FILE* stream)
{
    // no-color.org: set to any value but the empty one.
    return cursorControls(stream) && qEnvironmentVariableIsEmpty("NO_COLOR");
}

int TerminalText::columns(FILE* stream)
{
    winsize size {};
    if (!stream || ioctl(fileno(stream), TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_col;
}
