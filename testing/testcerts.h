// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QString>

/**
 * Throwaway certificates for loopback TLS tests, made with the OpenSSL library (EC P-256, so a
 * set takes a fraction of a second; no `openssl` program needed).
 *
 * - caCert: the test CA; put it in the "caBundle" setting to trust the good server cert.
 * - serverCert/serverKey: signed by the CA for 127.0.0.1, localhost and account.test (SAN;
 *   the last for tests through a proxy, which takes every name to loopback).
 * - selfSignedCert/Key: right names, signed by itself.
 * - expiredCert/Key: right names, signed by the CA, validity ended in 2020.
 * - wrongHostCert/Key: signed by the CA for "wrong.invalid" only.
 * - untrustedCert/Key: right names, signed by a second CA (untrustedCaCert) nobody trusts.
 */
struct TestCerts
{
    bool ok = false;
    QString error; ///< why making them failed, when !ok
    QString dir;
    QString caCert, caKey;
    QString serverCert, serverKey;
    QString selfSignedCert, selfSignedKey;
    QString expiredCert, expiredKey;
    QString wrongHostCert, wrongHostKey;
    QString untrustedCaCert, untrustedCert, untrustedKey;

    /** Makes a fresh set in `dir` (which must exist). */
    static TestCerts make(const QString& dir);
    /** One set per process, made on first use in a private temporary directory; thread-safe. */
    static const TestCerts& shared();
};
