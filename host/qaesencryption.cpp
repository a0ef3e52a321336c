// SPDX-License-Identifier: BSD-3-Clause
#include "qaesencryption.h"

#include "opensslptr.h"

namespace {

// PKCS#7 padding on both ways; every failure (bad padding included) gives the same -1, so
// a caller cannot tell a wrong key from a tampered text.
int run(const EVP_CIPHER* cipher, bool encrypt, const QByteArray& in, const QByteArray& key,
    const QByteArray* iv, QByteArray& out)
{
    out.clear();
    if (key.size() != EVP_CIPHER_get_key_length(cipher)
        || (iv && iv->size() != EVP_CIPHER_get_iv_length(cipher))) {
        return -1;
    }
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
               reinterpret_cast<const unsigned char*>(key.constData()),
               iv ? reinterpret_cast<const unsigned char*>(iv->constData()) : nullptr,
               encrypt ? 1 : 0)
            != 1
        || EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1) {
        return -1;
    }
    QByteArray buffer(in.size() + EVP_CIPHER_get_block_size(cipher), Qt::Uninitialized);
    int written = 0;
    int final = 0;
    auto* dst = reinterpret_cast<unsigned char*>(buffer.data());
    if (EVP_CipherUpdate(ctx.get(), dst, &written,
            reinterpret_cast<const unsigned char*>(in.constData()), in.size())
            != 1
        || EVP_CipherFinal_ex(ctx.get(), dst + written, &final) != 1) {
        return -1;
    }
    buffer.resize(written + final);
    out = buffer;
    return 0;
}

// Fetched once: handing OpenSSL 3 a legacy EVP_aes_*() object makes every init look the
// algorithm up in the provider store again, under its lock.
const EVP_CIPHER* aes128(bool cbc)
{
    static EVP_CIPHER* const ecb = EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr);
    static EVP_CIPHER* const cbcCipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    if (cbc) {
        return cbcCipher ? cbcCipher : EVP_aes_128_cbc();
    }
    return ecb ? ecb : EVP_aes_128_ecb();
}

} // namespace

int QAESEncryption::aes_128_ecb_decrypt(
    const QByteArray& cipher, const QByteArray& key, QByteArray& plain)
{
    if (cipher.isEmpty() || cipher.size() % 16 != 0) {
        plain.clear();
        return -1;
    }
    return run(aes128(false), false, cipher, key, nullptr, plain);
}

int QAESEncryption::aes_cbc_ecrypt(
    const QByteArray& plain, const QByteArray& key, const QByteArray& iv, QByteArray& cipher)
{
    return run(aes128(true), true, plain, key, &iv, cipher);
}
