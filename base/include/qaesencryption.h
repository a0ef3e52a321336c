// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"

#include <QByteArray>

/** The host's AES helpers, on OpenSSL EVP. Every failure, bad padding included, returns -1. */
class ACCOUNTHOST_EXPORT QAESEncryption
{
public:
    /** AES-128-ECB with PKCS#7 padding removed; `key` must be 16 bytes. 0 on success. */
    static int aes_128_ecb_decrypt(
        const QByteArray& cipher, const QByteArray& key, QByteArray& plain);
    /** AES-128-CBC (16-byte key and IV) with PKCS#7 padding. 0 on success. */
    static int aes_cbc_ecrypt(
        const QByteArray& plain, const QByteArray& key, const QByteArray& iv, QByteArray& cipher);
};
