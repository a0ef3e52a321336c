#pragma once

#include <QString>

/**
 * Text from the service or the stored accounts, made safe for a terminal: control
 * characters (C0, DEL, C1) are shown escaped the way the log shows them ("\x1b", "\n"),
 * so that a reply cannot set the window title, clear the screen or fake output lines.
 */
class TerminalText
{
public:
    static QString escape(const QString& text);
    /** As escape(), but line breaks stay (for multi-line texts of accountctl's own). */
    static QString escapeKeepingLines(const QString& text);
};
