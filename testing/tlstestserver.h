// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>

/**
 * A small HTTPS server on 127.0.0.1 (a free port) for client tests, running its own threads.
 * Every request is recorded; every accepted TCP connection is counted, so a test can prove
 * that clients reuse one connection.
 *
 * The handler runs on a server thread. A response marked `hang` is held back until
 * releaseHangs() or the server stops (a client time-out test needs no sleeping); after
 * releaseHangs() no later response is held.
 */
class TlsTestServer
{
public:
    struct Request
    {
        QByteArray method;
        QByteArray path; ///< without the query
        QByteArray query; ///< raw query text, without "?"
        QMap<QByteArray, QByteArray> headers; ///< names in lower case
        QByteArray body;
        QByteArray remoteAddr;
        int remotePort = 0;
    };
    struct Response
    {
        int status = 200;
        QByteArray contentType = "text/plain";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
        bool hang = false;
        /** Instead of a reply, after reading the whole request: the connection ends. */
        enum class Cut { None, Close, Reset } cut = Cut::None;
        /** After the whole reply, the server closes the connection: a plain FIN, unless
         *  `closeNotify`, which sends TLS close_notify first, as servers do when they end a
         *  kept connection that stayed idle. */
        bool closeAfterReply = false;
        bool closeNotify = false;
        /** How long the connection stays open (and idle) after the reply before that close. */
        int closeDelayMs = 0;
        /** Sent on the connection right after the reply, unasked: one more (stale) reply. */
        QByteArray extraReply;
        /** Instead of an HTTP reply: these bytes as they are, then the connection ends (with
         *  close_notify when `closeNotify`, else a plain FIN). */
        QByteArray raw;
        /** A chunked body of `body` repeated without end (until the client gives up). */
        bool endless = false;
    };
    using Handler = std::function<void(const Request&, Response&)>;

    /** `certPath`/`keyPath`: the server's certificate chain and key (PEM). */
    TlsTestServer(const QString& certPath, const QString& keyPath);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    /** Binds 127.0.0.1:0 and starts serving; false when the certificate or bind failed. */
    bool start();
    void stop();

    /**
     * Before start(): limits the server to TLS versions `minVersion`..`maxVersion` (OpenSSL's
     * TLS1_VERSION, TLS1_1_VERSION, ...), at security level 0 so that old versions are really
     * offered. False when OpenSSL refuses.
     */
    bool setTlsVersions(int minVersion, int maxVersion);

    /**
     * Before start(): how long an idle kept-alive connection stays open (default 1 s, so that
     * stop() returns quickly; stop() waits for idle connections to time out).
     */
    void setKeepAliveTimeout(int seconds);
    /** Before start(): connections served at once (default 8; a kept-alive one holds one). */
    void setWorkers(int workers);

    void setHandler(Handler handler);
    quint16 port() const;
    /** "127.0.0.1:PORT", as the test deployment wants it. */
    QString hostPort() const;
    /** "https://127.0.0.1:PORT" + path. */
    QString url(const QString& path = QString()) const;

    QVector<Request> requests() const;
    int connectionCount() const;
    /** Connections closed so far after a reply marked closeAfterReply, or after a raw one. */
    int closedAfterReply() const;
    /** Extra (stale) replies written so far. */
    int extraRepliesSent() const;
    void releaseHangs();

private:
    struct Private;
    std::unique_ptr<Private> d;
};
