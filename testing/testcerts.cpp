// SPDX-License-Identifier: BSD-3-Clause
#include "testcerts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

// Makes keys and X.509 certificates with OpenSSL and writes them as PEM files for TLS tests.
// make() calls issue() for each pair; issue() generates a P-256 key, has makeCert() build and sign
// the certificate, and stores both through writePem(). The two authorities come first, since later
// calls use their keys and certificates to sign. The deleter structs let unique_ptr release the
// OpenSSL objects on every early return. shared() keeps one set per process in a temporary
// directory.
struct KeyFree
{
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree
{
    void operator()(X509* cert) const { X509_free(cert); }
};
struct BioFree
{
    void operator()(BIO* bio) const { BIO_free(bio); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

using Extensions = std::vector<std::pair<int, const char*>>;

// The strings use OpenSSL's extension configuration syntax; "hash" derives the identifier from the
// certificate's own public key. The server certificates refer back to that identifier.
const Extensions kCaExtensions {{NID_basic_constraints, "critical,CA:TRUE"},
    {NID_key_usage, "critical,keyCertSign,cRLSign"}, {NID_subject_key_identifier, "hash"}};

// `names` is a subjectAltName list such as "DNS:wrong.invalid". Only the pointer is stored, so the
// string must outlive the returned list.
Extensions serverExtensions(const char* names)
{
    // "keyid:always" copies the issuer's subject key identifier and fails if it has none, so an
    // issuer must carry that extension.
    return {{NID_subject_alt_name, names}, {NID_basic_constraints, "critical,CA:FALSE"},
        {NID_key_usage, "critical,digitalSignature"}, {NID_ext_key_usage, "serverAuth"},
        {NID_subject_key_identifier, "hash"}, {NID_authority_key_identifier, "keyid:always"}};
}

/** Validity: from now for `days`, or the fixed span [from, until] (ASN.1 GeneralizedTime). */
struct Validity
{
    // Ignored when `from` is set. Converted to seconds as a long: 3650 days give 315,360,000,
    // which fits in 32 bits.
    long days = 0;
    const char* from = nullptr;
    // Must be set whenever `from` is.
    const char* until = nullptr;
};

/** A certificate for `cn` with `key`, signed by `issuer` (itself when null). */
Cert makeCert(EVP_PKEY* key, const char* cn, long serial, const Validity& validity,
    const Extensions& extensions, X509* issuer, EVP_PKEY* issuerKey)
{
    Cert cert(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    if (!cert || !X509_set_version(cert.get(), 2)
        || !ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial)) {
        return nullptr;
    }
    // This points into the certificate, which keeps ownership; the entry added below changes the
    // certificate directly.
    X509_NAME* name = X509_get_subject_name(cert.get());
    if (!X509_NAME_add_entry_by_txt(
            name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0)) {
        return nullptr;
    }
    // A self-signed certificate is its own signer, so its subject has to be filled in before it is
    // copied as the issuer name.
    X509* signer = issuer ? issuer : cert.get();
    if (!X509_set_issuer_name(cert.get(), X509_get_subject_name(signer))
        || !X509_set_pubkey(cert.get(), key)) {
        return nullptr;
    }
    if (validity.from) {
        if (!ASN1_TIME_set_string(X509_getm_notBefore(cert.get()), validity.from)
            || !ASN1_TIME_set_string(X509_getm_notAfter(cert.get()), validity.until)) {
            return nullptr;
        }
    } else if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0)
        || !X509_gmtime_adj(X509_getm_notAfter(cert.get()), validity.days * 24 * 3600)) {
        return nullptr;
    }
    X509V3_CTX ctx;
    // The context gives "hash" and "keyid" access to the subject and issuer certificates, so the
    // public key must already be set at this point.
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    for (const auto& ext : extensions) {
        X509_EXTENSION* made = X509V3_EXT_conf_nid(nullptr, &ctx, ext.first, ext.second);
        const bool added = made && X509_add_ext(cert.get(), made, -1);
        // X509_add_ext() stores a copy, so the extension is freed whether or not it was added;
        // freeing null does nothing.
        X509_EXTENSION_free(made);
        if (!added) {
            return nullptr;
        }
    }
    // Signing comes last because the signature covers all the fields set above. Without an issuer
    // key the certificate's own key signs.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) {
        return nullptr;
    }
    return cert;
}

bool writePem(const QString& path, EVP_PKEY* key, X509* cert)
{
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) {
        return false;
    }
    // A non-null `key` selects the private key, otherwise the certificate is written. No cipher is
    // given, so the key is stored unencrypted.
    const bool ok = key
        ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
        : PEM_write_bio_X509(bio.get(), cert);
    if (!ok) {
        return false;
    }
    char* data = nullptr;
    // `data` points into the memory BIO and is valid only while `bio` lives.
    const long size = BIO_get_mem_data(bio.get(), &data);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    // Whatever the umask: a certificate that others could change would be trusted next.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return file.write(data, size) == size;
}

/** One key and certificate, written as `name`.key and `name`.pem. */
struct Issued
{
    // Key and certificate stay in memory after being written, so an authority can sign later ones
    // without reading its files back.
    Key key;
    Cert cert;
};

bool issue(const QDir& dir, const QString& name, const char* cn, long serial,
    const Validity& validity, const Extensions& extensions, const Issued* issuer, Issued& out,
    QString& error)
{
    out.key.reset(EVP_EC_gen("P-256"));
    if (out.key) {
        // Without an issuer both pointers are null, which makes makeCert() produce a self-signed
        // certificate.
        out.cert = makeCert(out.key.get(), cn, serial, validity, extensions,
            issuer ? issuer->cert.get() : nullptr, issuer ? issuer->key.get() : nullptr);
    }
    if (!out.key || !out.cert) {
        error = QStringLiteral("cannot make the %1 certificate with OpenSSL").arg(name);
        return false;
    }
    if (!writePem(dir.filePath(name + QStringLiteral(".key")), out.key.get(), nullptr)
        || !writePem(dir.filePath(name + QStringLiteral(".pem")), nullptr, out.cert.get())) {
        error = QStringLiteral("cannot write %1 into %2").arg(name, dir.absolutePath());
        return false;
    }
    return true;
}

} // namespace

TestCerts TestCerts::make(const QString& dirPath)
{
    TestCerts c;
    const QDir dir(dirPath);
    c.dir = dir.absolutePath();
    // An alias into the result, so the text issue() sets is already in `c` when it is returned.
    QString& e = c.error;

    const Extensions good = serverExtensions("IP:127.0.0.1,DNS:localhost,DNS:account.test");
    const Validity ca {3650};
    const Validity leaf {825};
    Issued trusted, other, server, wrongHost, untrusted, selfSigned, expired;
    // The && chain stops at the first failure, so the error names the pair that failed. Against
    // "server", "wronghost" carries another name, "untrusted" is signed by the other authority,
    // "selfsigned" has no authority and "expired" covers only January 2020.
    const bool ok = issue(dir, QStringLiteral("ca"), "Account Test CA", 1, ca, kCaExtensions,
                        nullptr, trusted, e)
        && issue(dir, QStringLiteral("otherca"), "Untrusted Test CA", 1, ca, kCaExtensions, nullptr,
            other, e)
        && issue(dir, QStringLiteral("server"), "127.0.0.1", 2, leaf, good, &trusted, server, e)
        && issue(dir, QStringLiteral("wronghost"), "wrong.invalid", 3, leaf,
            serverExtensions("DNS:wrong.invalid"), &trusted, wrongHost, e)
        && issue(dir, QStringLiteral("untrusted"), "127.0.0.1", 4, leaf, good, &other, untrusted, e)
        && issue(dir, QStringLiteral("selfsigned"), "127.0.0.1", 5, leaf,
            {{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}, nullptr, selfSigned, e)
        && issue(dir, QStringLiteral("expired"), "127.0.0.1", 6,
            {0, "20200101000000Z", "20200201000000Z"}, good, &trusted, expired, e);
    if (!ok) {
        // The path members are not assigned on this way out, though files from earlier steps may
        // already be in the directory.
        return c;
    }
    c.caCert = dir.filePath(QStringLiteral("ca.pem"));
    c.caKey = dir.filePath(QStringLiteral("ca.key"));
    c.serverCert = dir.filePath(QStringLiteral("server.pem"));
    c.serverKey = dir.filePath(QStringLiteral("server.key"));
    c.selfSignedCert = dir.filePath(QStringLiteral("selfsigned.pem"));
    c.selfSignedKey = dir.filePath(QStringLiteral("selfsigned.key"));
    c.expiredCert = dir.filePath(QStringLiteral("expired.pem"));
    c.expiredKey = dir.filePath(QStringLiteral("expired.key"));
    c.wrongHostCert = dir.filePath(QStringLiteral("wronghost.pem"));
    c.wrongHostKey = dir.filePath(QStringLiteral("wronghost.key"));
    c.untrustedCaCert = dir.filePath(QStringLiteral("otherca.pem"));
    c.untrustedCert = dir.filePath(QStringLiteral("untrusted.pem"));
    c.untrustedKey = dir.filePath(QStringLiteral("untrusted.key"));
    c.ok = true;
    return c;
}

// A failed set is kept as well: later calls return the same error and do not try again.
const TestCerts& TestCerts::shared()
{
    // Function statics: made once, thread-safe, the directory removed at exit.
    static QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/accountcerts-XXXXXX"));
    // `dir` is declared first because this initialiser uses it, and it has to last as long as the
    // paths stored here are in use.
    static const TestCerts certs = [] {
        if (!dir.isValid()) {
            TestCerts failed;
            failed.error = QStringLiteral("cannot create a temporary directory");
            return failed;
        }
        return make(dir.path());
    }();
    return certs;
}
