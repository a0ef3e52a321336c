// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Owning pointers for the OpenSSL objects the host services make, one deleter per type.

#include <openssl/evp.h>

#include <memory>

struct OpenSslDeleter
{
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter>;
