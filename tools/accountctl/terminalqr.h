// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

/**
 * Draws a QR code in a terminal with Unicode half blocks: one character cell holds two
 * modules stacked vertically, so the code keeps its square shape in a usual 1:2 cell.
 *
 * Light modules (and the quiet zone) are drawn as ink, dark modules as blanks. With
 * `ansiColours` the text is wrapped in explicit white-on-black colours, so the code scans
 * on light and dark terminal themes alike; without it the output is plain text.
 */
class TerminalQr
{
public:
    /** Modules of the encoded text, row by row, true for dark; empty when encoding fails. */
    static QVector<QVector<bool>> modules(const QByteArray& text);

    /** The drawing, one line per two module rows, quiet zone included; empty on failure. */
    static QString render(const QByteArray& text, bool ansiColours);

    /**
     * A picture (PNG, JPEG, ...) drawn the same way, its light pixels as ink, scaled down to
     * at most `columns` pixels across; empty when the bytes are no picture.
     */
    static QString renderPicture(const QByteArray& data, int columns, bool ansiColours);

    /** Draws `light` (rows of equal length, true where the picture is light). */
    static QString draw(const QVector<QVector<bool>>& light, bool ansiColours);

    /** Width of the quiet zone drawn around the code, in modules. */
    static constexpr int quietZone = 2;
};
