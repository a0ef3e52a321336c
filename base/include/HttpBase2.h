#pragma once

#include "accounthost_export.h"
#include "cloudbase.h"

#include <QByteArray>
#include <QMap>
#include <QString>

/**
 * The host's HTTP(S) client. One object per request, built on the caller's stack; objects
 * are not shared between threads, but all of them share one process-wide connection, DNS
 * and TLS-session cache, so a new object does not cost a new handshake.
 *
 * TLS peers and host names are always verified: against the CA bundle of the setting
 * "caBundle" when set, else the system store. Redirects are not followed; the standard
 * proxy environment variables are honoured.
 *
 * Return codes: 0 only for a completed exchange with a 2xx status. A non-2xx status returns
 * a non-zero code (see HttpErrorCode) and still fills the header block and body.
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
    };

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
     * Tests only: while `ms` > 0, every request uses this whole-request time-out instead of
     * the constructor's (the library always passes 30000). 0 turns the override off.
     */
    static void setTimeoutOverride(int ms);
    /** Scoped form of setTimeoutOverride(): restores the previous value when destroyed. */
    class ACCOUNTHOST_EXPORT TimeoutOverride
    {
    public:
        explicit TimeoutOverride(int ms);
        ~TimeoutOverride();
        TimeoutOverride(const TimeoutOverride&) = delete;
        TimeoutOverride& operator=(const TimeoutOverride&) = delete;

    private:
        int m_previous;
    };

private:
    int perform(const QString& url, const QByteArray* body, const QMap<QString, QString>& headers,
        QByteArray& resHead, QByteArray& resBody, bool connectOnly, bool useSsl);

    short m_reqPort = 0;
    QByteArray m_netErr;
    int m_sslVersion;
    int m_timeoutMs;
    long m_lastStatus = 0;
};

/** The user-facing text for a non-zero CHttpBase2 code. */
ACCOUNTHOST_EXPORT QString CloudErrorDescription(int code, ErrOpType opType, int flag);
