// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

/**
 * A single status line for long waits ("12 s left, waiting for the phone"), redrawn in
 * place. It draws only when the stream is a terminal, so pipes, files and --json output
 * stay free of control characters; finish() clears the line again. A terminal without
 * cursor controls (TERM=dumb) gets carriage returns and blanks only.
 */
class ProgressLine
{
public:
    /** `limitSeconds` 0 means no known limit (no countdown is shown). */
    ProgressLine(const QString& label, int limitSeconds, FILE* stream = stderr);
    ~ProgressLine();

    bool enabled() const { return m_enabled; }
    /** Redraws with the current state text. */
    void update(const QString& state);
    void finish();

    /** The text update() draws, without control characters; exposed for tests. */
    static QString format(
        const QString& label, int limitSeconds, qint64 elapsedMs, const QString& state, int frame);

private:
    QString m_label;
    int m_limitSeconds;
    FILE* m_stream;
    bool m_enabled;
    bool m_cursorControls;
    bool m_drawn = false;
    int m_drawnWidth = 0;
    int m_frame = 0;
    QElapsedTimer m_clock;
};
