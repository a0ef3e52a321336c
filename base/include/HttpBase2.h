// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"
#include "cloudbase.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <functional>

/**
 * The host's HTTP(S) client. One object per request, built on the caller's stack; objects
 * are not shared between threads, but all of them share one process-wide connection, DNS
 * and TLS-session cache, so a new object does not cost a new handshake.
 *
 * TLS peers and host names are always verified: against the CA bundle of the setting
 * "caBundle" when set, else the system store. Redirects are not followed. Proxies: the
 * standard proxy environment variables when any is set (no_proxy included); else the
 * desktop's proxy settings through libproxy, unless the setting "desktopProxy" is false.
 *
 * A request is sent at most once: libcurl may send it again on a fresh connection only when
 * no byte of it went out on the first one (a kept connection found closed, or one on which the
 * server sent something unasked, such as its TLS close_notify); once any did, a connection
 * lost before the reply ends the exchange with a network error. A reply counts only once its
 * header block ended and its body is whole by its length, its chunks or, without either, a
 * TLS close the server said.
 *
 * Return codes: 0 only for a completed exchange with a 2xx status. A non-2xx status returns
 * a non-zero code (see HttpErrorCode) and still fills the header block and body. A reply
 * larger than the bounds below ends the exchange with HTTP_ERR_REPLY_TOO_LARGE and empty out
 * arguments, before that much memory is taken.
 */
class ACCOUNTHOST_EXPORT CHttpBase2
{
public:
    /** Non-zero results of post() and checkNet(); libcurl's own codes are passed as 1..99. */
    enum HttpErrorCode {
        HTTP_OK = 0,
        HTTP_ERR_INIT = 1000,
        HTTP_ERR_STATUS = 1001, ///< the exchange completed but the status was not 2xx
        HTTP_ERR_BAD_URL = 1002,
        HTTP_ERR_BAD_HEADER = 1003, ///< a header name or value with a line break
        HTTP_ERR_REPLY_TOO_LARGE = 1004, ///< header block or body beyond kMaxReply* (ended)
        HTTP_ERR_STOPPED = 1005, ///< ended by the thread's AbortScope
    };

    /** No real reply comes near these (a captcha image is the largest, well under 1 MiB). */
    static constexpr qint64 kMaxReplyBody = 8 * 1024 * 1024;
    static constexpr qint64 kMaxReplyHead = 256 * 1024;

    /** `sslVersion` 6: TLS 1.2 or newer. `timeoutMs`: whole-request time-out. */
    CHttpBase2(int sslVersion, int timeoutMs);
    ~CHttpBase2();
    CHttpBase2(const CHttpBase2&) = delete;
    CHttpBase2& operator=(const CHttpBase2&) = delete;

    /** Port used when the URL names none. */
    void SetReqPort(short port) { m_reqPort = port; }

    int post(const QString& url, const QByteArray& body, const QMap<QString, QString>& headers,
        QString& resHead, QString& resBody);
    int post(const QString& url, const QByteArray& body, const QMap<QString, QString>& headers,
        QString& resHead, QByteArray& resBody);

    /**
     * Probes a TCP (and, with `useSsl`, a verified TLS) connection to the URL's host without
     * sending a request, on a fresh connection that is closed again. `port` applies when the
     * URL names none. 0 when the connection (and handshake) succeeded.
     */
    int checkNet(QString url, int port, bool useSsl);

    /** libcurl's text for the last error of this object (empty after success). */
    QString GetNetWorkErr() const { return QString::fromUtf8(m_netErr); }

    /** HTTP status of the last completed exchange, 0 when none completed. */
    long lastStatus() const { return m_lastStatus; }

    /**
     * While alive, requests made by the constructing thread end early once `mustEnd` returns
     * true: it is checked before a request starts and whenever the wait for the network wakes,
     * which wakeAll() makes happen at once. Such a request returns HTTP_ERR_STOPPED. Scopes
     * nest (any of them ends the request); build and destroy one on the same thread.
     */
    class ACCOUNTHOST_EXPORT AbortScope
    {
    public:
        explicit AbortScope(std::function<bool()> mustEnd);
        ~AbortScope();
        AbortScope(const AbortScope&) = delete;
        AbortScope& operator=(const AbortScope&) = delete;

        /** True when a scope of the calling thread says its requests must end. */
        static bool endRequested();

        /**
         * Wakes the request in flight of the thread that built this scope, as wakeAll() does
         * for every thread's. Any thread may call it while the scope is alive.
         */
        void wake() const;

    private:
        std::function<bool()> m_mustEnd;
        AbortScope* m_outer;
        void* m_multi; ///< the building thread's libcurl multi handle
    };

    /**
     * Wakes every thread's request in flight so that it checks its AbortScope again. Call it
     * from any thread after raising whatever the scopes test.
     */
    static void wakeAll();

private:
    int perform(const QString& url, const QByteArray* body, const QMap<QString, QString>& headers,
        QByteArray& resHead, QByteArray& resBody, bool connectOnly);

    short m_reqPort = 0;
    QByteArray m_netErr;
    int m_sslVersion;
    int m_timeoutMs;
    long m_lastStatus = 0;
};

/**
 * The user-facing text for a non-zero CHttpBase2 code, in English (the source text of the
 * catalogue's context "CloudError"; translate it for the user's language).
 */
ACCOUNTHOST_EXPORT QString CloudErrorDescription(int code, ErrOpType opType, int flag);
