// SPDX-License-Identifier: BSD-3-Clause
// The encrypted JSON login reply: its envelope, the AES decryption and the plain payload.

#include "accountcommon.h"
#include "accountnetprobe.h"
#include "fuzzenv.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <openssl/evp.h>

namespace {

const QByteArray kKey = QByteArrayLiteral("FUZZSSOKEY000001");

/** AES-128-ECB with PKCS#7 padding, as the service encrypts the payload. */
QByteArray encrypt(const QByteArray& plain)
{
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    FUZZ_CHECK(ctx != nullptr);
    QByteArray out(plain.size() + 16, '\0');
    int len = 0;
    int tail = 0;
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
                        reinterpret_cast<const unsigned char*>(kKey.constData()), nullptr)
            == 1
        && EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
               reinterpret_cast<const unsigned char*>(plain.constData()), plain.size())
            == 1
        && EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    FUZZ_CHECK(ok);
    out.resize(len + tail);
    return out;
}

void applyPlain(AccountNet& net, const QString& plain)
{
    AccountNetProbe::reset(net, QString());
    const qint64 r = AccountNetProbe::parserLoginCloudResponse(net, plain);
    if (plain.isEmpty()) {
        FUZZ_CHECK(r == -10085);
    } else {
        FUZZ_CHECK(r == 0 || r == -10083);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    AccountNet& net = AccountNetProbe::net();
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    const QString key = QString::fromLatin1(kKey);
    const QString sentinel = QStringLiteral("sentinel");

    // 1. The input as the raw reply body.
    {
        QString plain = sentinel;
        qint64 err = 0;
        const bool ok = AccountCommon::decryptLoginResponse(
            fuzzenv::text(data, size), QStringLiteral("proof"), key, plain, err, false);
        if (!ok) {
            FUZZ_CHECK(plain == sentinel); // a failed decryption writes nothing
        }
        if (ok && plain != sentinel) {
            applyPlain(net, plain);
        }
    }

    // 2. The input as the payload of a well-formed reply: decryption must give it back intact.
    {
        QJsonObject reply;
        reply.insert(QStringLiteral("code"), QStringLiteral("0"));
        reply.insert(QStringLiteral("data"), QString::fromLatin1(encrypt(bytes).toHex()));
        const QString body = QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
        QString plain;
        qint64 err = -7;
        const bool ok = AccountCommon::decryptLoginResponse(
            body, QStringLiteral("proof"), key, plain, err, true);
        FUZZ_CHECK(ok);
        FUZZ_CHECK(err == 0);
        FUZZ_CHECK(plain == QString::fromUtf8(bytes));
    }

    // 3. The input as the decrypted payload.
    applyPlain(net, fuzzenv::text(data, size));
    return 0;
}
