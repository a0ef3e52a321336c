// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

/**
 * The loopback service's captcha pictures: the answer drawn as plain block letters, so that a
 * person trying the flows by hand can read it (a real service hides it, this one must not).
 * Digits and upper-case letters without I and O; anything else is drawn as a blank.
 */
class CaptchaImage
{
public:
    /** A PNG of `text` in black on white. */
    static QByteArray text(const QString& text);
    /**
     * A PNG background of `width` x `height` for a slide puzzle whose piece belongs at x
     * `offset`: a mark at that column and the number written out.
     */
    static QByteArray slide(int offset, int width, int height);
    /** A PNG of the piece, `size` square. */
    static QByteArray piece(int size);

    /** Reads back what text() or slide() drew into `image`; empty when nothing is legible. */
    static QString read(const QImage& image);
};
