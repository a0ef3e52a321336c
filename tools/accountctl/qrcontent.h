// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QString>

/**
 * The text each QR image of this process encodes, so that accountctl can draw the same code
 * in the terminal. Filled by the host's QR-renderer hook once install() has run.
 */
class QrContent
{
public:
    /** Installs the renderer hook; call once before the library writes any image. */
    static void install();
    /** The text encoded into the image at `imagePath`; empty when this process did not write it. */
    static QString read(const QString& imagePath);
};
