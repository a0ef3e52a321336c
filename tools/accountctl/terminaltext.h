// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QString>

#include <cstdio>

/**
 * Text from the service or the stored accounts, made safe for a terminal: control
 * characters (C0, DEL, C1) are shown escaped the way the log shows them ("\x1b", "\n"), and
 * so are the invisible format characters (bidirectional overrides and isolates, zero-width
 * spaces and joiners, "\u202e"), so that a reply can neither set the window title, clear the
 * screen or fake output lines, nor reorder or hide what is shown.
 */
class TerminalText
{
public:
    static QString escape(const QString& text);
    /** As escape(), but line breaks stay (for multi-line texts of accountctl's own). */
    static QString escapeKeepingLines(const QString& text);

    /** Columns `text` takes on a terminal: 2 for wide (CJK) characters, 0 for combining ones. */
    static int width(const QString& text);
    /** `text` followed by blanks up to `columns` terminal columns (as leftJustified, in columns).
     */
    static QString pad(const QString& text, int columns);

    /** Whether colours may be used on `stream`: a terminal, NO_COLOR unset, TERM not "dumb". */
    static bool colours(FILE* stream);
    /** Whether `stream` is a terminal that understands cursor controls (TERM not "dumb"). */
    static bool cursorControls(FILE* stream);
    /** Columns of the terminal on `stream`; 0 when unknown or not a terminal. */
    static int columns(FILE* stream);
};
