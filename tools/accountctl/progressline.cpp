// SPDX-License-Identifier: BSD-3-Clause
#include "progressline.h"
#include "clitr.h"
#include "terminaltext.h"

#include <unistd.h>

ProgressLine::ProgressLine(const QString& label, int limitSeconds, FILE* stream)
    : m_label(label)
    , m_limitSeconds(limitSeconds)
    , m_stream(stream)
    , m_enabled(stream && isatty(fileno(stream)))
    , m_cursorControls(TerminalText::cursorControls(stream))
{
    m_clock.start();
}

ProgressLine::~ProgressLine()
{
    finish();
}

QString ProgressLine::format(
    const QString& label, int limitSeconds, qint64 elapsedMs, const QString& state, int frame)
{
    static const char spinner[] = {'|', '/', '-', '\\'};
    QString text = QLatin1Char(spinner[frame % 4]) + QLatin1Char(' ') + label;
    if (limitSeconds > 0) {
        const qint64 left = qMax<qint64>(0, (limitSeconds * 1000LL - elapsedMs + 999) / 1000);
        text += Ctl::tr(": %1 s left").arg(left);
    } else {
        text += Ctl::tr(": %1 s").arg(elapsedMs / 1000);
    }
    // The state may carry a result code as the service wrote it.
    if (!state.isEmpty()) {
        text += QStringLiteral(", ") + TerminalText::escape(state);
    }
    return text;
}

void ProgressLine::update(const QString& state)
{
    if (!m_enabled) {
        return;
    }
    const QString text = format(m_label, m_limitSeconds, m_clock.elapsed(), state, m_frame++);
    // \r and "erase line" keep one line however often it is redrawn.
    if (m_cursorControls) {
        std::fprintf(m_stream, "\r\x1b[K%s", text.toLocal8Bit().constData());
    } else {
        std::fprintf(
            m_stream, "\r%s", TerminalText::pad(text, m_drawnWidth).toLocal8Bit().constData());
    }
    std::fflush(m_stream);
    m_drawn = true;
    m_drawnWidth = qMax(m_drawnWidth, TerminalText::width(text));
}

void ProgressLine::finish()
{
    if (m_enabled && m_drawn) {
        if (m_cursorControls) {
            std::fputs("\r\x1b[K", m_stream);
        } else {
            std::fprintf(
                m_stream, "\r%s\r", QString(m_drawnWidth, QLatin1Char(' ')).toLatin1().constData());
        }
        std::fflush(m_stream);
    }
    m_drawn = false;
}
