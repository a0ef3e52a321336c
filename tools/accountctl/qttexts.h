// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QtGlobal>

// Qt's own texts that accountctl shows (its command-line parser's), listed here for lupdate so
// that accountctl's catalogue carries them: Qt's catalogues are seldom installed. Never
// compiled into anything.
inline constexpr const char* kQtParserTexts[] = {
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown option '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unknown options: %1."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Missing value after '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Unexpected value after '%1'."),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Usage: %1"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Options:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "Arguments:"),
    QT_TRANSLATE_NOOP("QCommandLineParser", "[options]"),
};
