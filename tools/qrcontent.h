#pragma once

#include <QString>

/**
 * The text a QR image written by the library encodes, so that accountctl can draw the same
 * code in the terminal. Read back from the image with zbarimg (zbar-tools) when installed;
 * empty when it is not, or the image cannot be read (the JPEG path is still shown).
 */
class QrContent
{
public:
    static QString read(const QString& imagePath);
};
