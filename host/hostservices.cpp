// SPDX-License-Identifier: BSD-3-Clause
#include "hostservices.h"

#include "deployment.h"
#include "hostpaths.h"
#include "hostpaths_p.h"
#include "log4cppbridge.h"
#include "opensslptr.h"
#include "storekeys_p.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QStandardPaths>
#include <QTranslator>

#include <log4cpp/Category.hh>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qrencode.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <mutex>

namespace {

// Encrypts stored texts, writes QR code images, passes login requests to a dialog and loads
// translations. Encode_Decode fetches the store key afresh on each call and hands it to
// storecipher, which does the AES-256-GCM work and keeps no state. crateQRcode and callLogin pass
// their results to hooks, which share g_hookMutex and are copied out before being called. The
// translator has a mutex of its own and stays installed until removeAccountTranslations. Failures
// come back as false or an empty string, except in callLogin, which returns nothing.
std::mutex g_hookMutex;
LoginDialogHook g_loginHook;
QRcodeHook g_qrHook;

void logLine(const char* text)
{
    Log4cppBridge::getInstance()->getLogger().warn("[host] %s", text);
}

// For text with paths in it: a line break in a name must not start a new log line.
void logText(const QString& text)
{
    logLine(hostpaths::oneLine(text).constData());
}

// Stored form: Base64(nonce | ciphertext | tag). The associated data ties a text to this use,
// so a blob encrypted under the same key for another purpose does not decode here.
constexpr int kNonceSize = 12;
// Both sizes are part of the stored form, so changing one makes existing texts unreadable. A text
// of 5 bytes takes 12 + 5 + 16 = 33 bytes, or 44 Base64 characters.
constexpr int kTagSize = 16;
// Goes into the tag but is not stored; decode must supply the same bytes. Its closing zero is left
// out by the sizeof(kAad) - 1 below.
const char kAad[] = "account-store-v1";

bool storeKey(QByteArray& key)
{
    // The store's own key when it lives in the keyring, else the deployment's.
    const QByteArray hex = storekeys::storeKeyHex();
    if (hex.size() != 64) {
        return false;
    }
    // fromHex skips characters that are not hex digits. With one bad character among 64, the other
    // 63 would still give 32 bytes, and so a different key without an error.
    for (char c : hex) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    key = QByteArray::fromHex(hex);
    return key.size() == 32;
}

} // namespace

QString storecipher::encode(const QString& text, const QByteArray& key)
{
    if (key.size() != 32) {
        return QString();
    }
    const QByteArray plain = text.toUtf8();
    // A single buffer in stored order: nonce at 0, ciphertext at 12, tag after it. GCM adds no
    // padding, so the ciphertext is as long as the text. An empty text still gives 28 bytes, so an
    // empty result means failure.
    QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data());
    auto* cipher = nonce + kNonceSize;
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // The order is fixed: cipher, nonce length, key and nonce, associated data (the update without
    // an output buffer), text, end, and only then the tag. The nonce is random for each text,
    // because using one twice under the same key breaks GCM.
    if (!ctx || RAND_bytes(nonce, kNonceSize) != 1
        || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr,
               reinterpret_cast<const unsigned char*>(key.constData()), nonce)
            != 1
        || EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
               sizeof(kAad) - 1)
            != 1
        || EVP_EncryptUpdate(ctx.get(), cipher, &len,
               reinterpret_cast<const unsigned char*>(plain.constData()), plain.size())
            != 1
        || EVP_EncryptFinal_ex(ctx.get(), cipher + len, &finalLen) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size())
            != 1) {
        logLine("Encode_Decode: encryption failed");
        return QString();
    }
    return QString::fromLatin1(out.toBase64());
}

bool storecipher::decode(const QString& text, const QByteArray& key, QString& plainText)
{
    const auto decoded
        = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Below 28 bytes the ciphertext length would be negative; exactly 28 is an encoded empty text.
    if (!decoded || decoded.decoded.size() < kNonceSize + kTagSize || key.size() != 32) {
        return false;
    }
    const QByteArray& in = decoded.decoded;
    const auto* nonce = reinterpret_cast<const unsigned char*>(in.constData());
    const auto* cipher = nonce + kNonceSize;
    const int cipherLen = in.size() - kNonceSize - kTagSize;
    // A copy, because the control call takes a pointer that is not const.
    QByteArray tag = in.right(kTagSize);
    QByteArray plain(cipherLen + 16, Qt::Uninitialized);
    auto* dst = reinterpret_cast<unsigned char*>(plain.data());
    const CipherContext ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    int finalLen = 0;
    // Mirrors encode, but the tag is set before the last step, which compares it. Until that step
    // succeeds the decrypted bytes are unverified, so plainText is left untouched on failure.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1
        || EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr,
               reinterpret_cast<const unsigned char*>(key.constData()), nonce)
            != 1
        || EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char*>(kAad),
               sizeof(kAad) - 1)
            != 1
        || EVP_DecryptUpdate(ctx.get(), dst, &len, cipher, cipherLen) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(ctx.get(), dst + len, &finalLen) != 1) {
        return false;
    }
    plain.resize(len + finalLen);
    plainText = QString::fromUtf8(plain);
    return true;
}

namespace {

QString encode(const QString& text)
{
    QByteArray key;
    if (!storeKey(key)) {
        logLine("Encode_Decode: no valid store key (keys/storeKey or the keyring's); nothing "
                "encoded");
        return QString();
    }
    return storecipher::encode(text, key);
}

QString decode(const QString& text)
{
    QByteArray key;
    if (!storeKey(key)) {
        logLine("Encode_Decode: no valid store key (keys/storeKey or the keyring's); nothing "
                "decoded");
        return QString();
    }
    QString plain;
    // An encoded empty text and a failed decode both give an empty string here; only
    // storecipher::decode tells them apart.
    return storecipher::decode(text, key, plain) ? plain : QString();
}

QImage renderQr(const QByteArray& content, int width, int height)
{
    // Version 0 lets the library choose the smallest code that holds the content. Null means it
    // could not encode it, for instance because it is too long.
    QRcode* code = QRcode_encodeData(content.size(),
        reinterpret_cast<const unsigned char*>(content.constData()), 0, QR_ECLEVEL_M);
    if (!code) {
        return QImage();
    }
    const int modules = code->width;
    const int quiet = 4; // the quiet zone readers need, in modules
    const int total = modules + 2 * quiet;
    // JPEG blurs one-pixel modules beyond reading: a request too small for the code gets a
    // larger image rather than an unreadable one.
    const int minScale = 3;
    // Whole pixels for each module. With 21 modules the total is 29: a request of 200 by 200 gives
    // scale 6, and one of 50 by 50 gives scale 3 and an image of 87 by 87.
    const int scale = qMax(minScale, qMin(width, height) / total);
    const int w = qMax(width, total * scale);
    const int h = qMax(height, total * scale);
    QImage image(w, h, QImage::Format_Grayscale8);
    image.fill(255);
    // Centres the modules alone. As w and h are at least total * scale, 4 white modules or more
    // remain on every side.
    const int x0 = (w - modules * scale) / 2;
    const int y0 = (h - modules * scale) / 2;
    for (int y = 0; y < modules; ++y) {
        for (int x = 0; x < modules; ++x) {
            // Only the lowest bit says whether the module is dark; the others describe its role in
            // the code.
            if (code->data[y * modules + x] & 1) {
                for (int dy = 0; dy < scale; ++dy) {
                    uchar* line = image.scanLine(y0 + y * scale + dy);
                    memset(line + x0 + x * scale, 0, static_cast<size_t>(scale));
                }
            }
        }
    }
    QRcode_free(code);
    return image;
}

QString translationsDirNextToLibrary()
{
    Dl_info info;
    // The address of a function in this library leads to the file it was loaded from.
    if (dladdr(reinterpret_cast<void*>(&translationsDirNextToLibrary), &info) == 0
        || !info.dli_fname) {
        return QString();
    }
    // Where the install put it relative to this library, so that a moved prefix still works.
    const QFileInfo lib(QFile::decodeName(info.dli_fname));
    return QDir::cleanPath(
        lib.absoluteDir().absoluteFilePath(QStringLiteral(ACCOUNT_TRANSLATIONS_RELATIVE)));
}

std::mutex g_translatorMutex;
// Owned here and set only while installed; g_translatorMutex guards it.
QTranslator* g_translator = nullptr;

} // namespace

QString Encode_Decode(const QString& text, bool encodeIt)
{
    return encodeIt ? encode(text) : decode(text);
}

bool crateQRcode(QString content, int width, int height, const QString& path)
{
    if (path.isEmpty() || width <= 0 || height <= 0) {
        return false;
    }
    const QImage image = renderQr(content.toUtf8(), width, height);
    if (image.isNull()) {
        logLine("crateQRcode: the content could not be encoded");
        return false;
    }
    // The image carries a login proof: private from the first byte on, in a directory no one
    // else can open, never written through a link planted at the path nor into a file someone
    // else made there. Its name is a session or record ID: never logged.
    const QString dirError
        = HostPaths::checkPrivateDir(QFileInfo(path).absolutePath(), HostPaths::Missing::Refuse);
    // Missing::Refuse makes an absent directory an error, so the caller has to create it. One that
    // others could read has been tightened by now.
    if (!dirError.isEmpty()) {
        logText(QStringLiteral("crateQRcode: refused: ") + dirError);
        return false;
    }
    const QByteArray native = QFile::encodeName(path);
    // Neither O_EXCL nor O_TRUNC: an existing file may be used again, but its content stays until
    // the check below has shown it to be the user's.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        logLine("crateQRcode: cannot create the image file (or it is a symbolic link)");
        return false;
    }
    struct stat st;
    // Judges the opened file itself, whatever happens to the name meanwhile.
    bool ok = ::fstat(fd, &st) == 0 && hostpaths::refusal(st, hostpaths::Trust::OwnFile).isEmpty();
    if (!ok) {
        ::close(fd);
        logLine("crateQRcode: refused: the image file is not a file of this user's alone");
        return false;
    }
    // The mode given to open() counts only for a new file; an older one with 0644 is closed to
    // others here, before the image goes in.
    ok = ::ftruncate(fd, 0) == 0 && ::fchmod(fd, 0600) == 0;
    {
        QFile file;
        // DontCloseHandle leaves the descriptor to this function, so that it is closed once,
        // below, and the result can be checked.
        ok = ok && file.open(fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
        if (ok) {
            QImageWriter writer(&file, "jpeg");
            writer.setQuality(95);
            ok = writer.write(image);
            if (!ok) {
                logLine("crateQRcode: JPEG writer failed");
            }
            file.close();
        }
    }
    // close() stands first so that it also runs when the writing failed.
    ok = (::close(fd) == 0) && ok;
    if (!ok) {
        // Only a file of ours reaches this point.
        QFile::remove(path);
        return false;
    }

    QRcodeHook hook;
    {
        std::lock_guard<std::mutex> locker(g_hookMutex);
        // Called from a copy without the lock, so the hook may itself set a hook without a
        // deadlock.
        hook = g_qrHook;
    }
    if (hook) {
        hook(content, path);
    }
    // The hook may have moved or removed the file, and then the result is false.
    return QFileInfo::exists(path);
}

void callLogin(
    int account_id, int err, const QString& loginName, const QString& strCode, int loginMode)
{
    LoginDialogHook hook;
    {
        std::lock_guard<std::mutex> locker(g_hookMutex);
        hook = g_loginHook;
    }
    if (hook) {
        hook(account_id, err, loginName, strCode, loginMode);
        return;
    }
    // Neither the name nor the code is written: the code may be a login proof.
    Log4cppBridge::getInstance()->getLogger().warn(
        "[host] callLogin: no login dialog installed; account id = %d, err = %d, mode = %d",
        account_id, err, loginMode);
}

void setLoginDialogHook(LoginDialogHook hook)
{
    std::lock_guard<std::mutex> locker(g_hookMutex);
    // Replaces the earlier hook; an empty one makes callLogin log a warning instead. A call under
    // way keeps its copy.
    g_loginHook = std::move(hook);
}

void setQRcodeHook(QRcodeHook hook)
{
    std::lock_guard<std::mutex> locker(g_hookMutex);
    g_qrHook = std::move(hook);
}

namespace {

bool installTranslationsFrom(const QStringList& dirs)
{
    if (!QCoreApplication::instance()) {
        logLine("installAccountTranslations: no application object");
        return false;
    }
    std::lock_guard<std::mutex> locker(g_translatorMutex);
    // A second call succeeds without looking at `dirs`; removeAccountTranslations has to come
    // first to load from elsewhere.
    if (g_translator) {
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    for (const QString& dir : dirs) {
        if (translator->load(QStringLiteral("account_zh_CN"), dir)) {
            if (!QCoreApplication::installTranslator(translator.get())) {
                return false;
            }
            // Ownership moves here only once Qt has accepted the translator; on the other ways out
            // unique_ptr deletes it.
            g_translator = translator.release();
            return true;
        }
    }
    logLine("installAccountTranslations: account_zh_CN.qm not found");
    return false;
}

} // namespace

bool installAccountTranslations()
{
    // The directory beside the library is tried first, then those in the standard data locations;
    // the first that loads wins.
    QStringList dirs {translationsDirNextToLibrary()};
    dirs << QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
        QStringLiteral(ACCOUNT_DATA_SUBDIR "/translations"), QStandardPaths::LocateDirectory);
    return installTranslationsFrom(dirs);
}

bool installAccountTranslations(const QString& directory)
{
    return installTranslationsFrom({directory});
}

void removeAccountTranslations()
{
    std::lock_guard<std::mutex> locker(g_translatorMutex);
    if (g_translator) {
        // Taken out of the application before it is deleted. The null afterwards allows a new
        // installation.
        QCoreApplication::removeTranslator(g_translator);
        delete g_translator;
        g_translator = nullptr;
    }
}
