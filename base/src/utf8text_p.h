// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QByteArray>
#include <QString>

#include <cstring>

/**
 * QString::fromUtf8(bytes), which ends the text at the first NUL, with the NUL looked for by
 * memchr rather than Qt's byte loop over the whole buffer. A null array gives a null string.
 */
inline QString utf8UpToNul(const QByteArray& bytes)
{
    if (bytes.isNull()) {
        return QString();
    }
    const void* nul = std::memchr(bytes.constData(), 0, static_cast<size_t>(bytes.size()));
    const int n = nul ? int(static_cast<const char*>(nul) - bytes.constData()) : bytes.size();
    return QString::fromUtf8(bytes.constData(), n);
}
