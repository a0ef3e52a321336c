// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Shared by the benchmark programs: the loopback service in a child process (so that its
// own memory and threads stay out of the client's figures), the host environment of the
// client, a raw libcurl client for the baselines and a few process probes.

#include "accountbase.h"
#include "authservice.h"
#include "testenv.h"

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

struct curl_slist;
typedef void CURL;

/** One request as the service recorded it, replayable by RawClient. */
struct RecordedPost
{
    QByteArray path;
    QMap<QByteArray, QByteArray> headers;
    QByteArray body;
};

/**
 * The loopback service running in a child process (this program started with "--serve").
 * Commands go over its stdin, one line each, answered with one line on its stdout.
 */
class ServiceProcess
{
public:
    ~ServiceProcess();
    /** Starts the child with the environment's certificates and deployment keys. */
    bool start(const TestEnv& env);
    void stop();
    quint16 port() const { return m_port; }
    QString hostAndPort() const;
    QString url() const;

    /** Adds an account; with `trusted` false every device needs an authorization. */
    bool addAccount(const QString& account, const QString& password, bool trusted = true);
    struct Counters
    {
        int tcp = 0, tls = 0, resumed = 0;
    };
    Counters counters();
    void resetCounters();
    void clearRequests();
    /** Holds every reply of the status query and the login back by `ms` (0: none). */
    bool setReplyDelay(int ms);
    /** Every request of `endpoint` unanswered (until releaseHangs()), or answered again. */
    bool setHang(AuthService::Endpoint endpoint, bool hang);
    /** Lets the held requests go (their connections are closed). */
    bool releaseHangs();
    RecordedPost lastRequest(AuthService::Endpoint endpoint);
    /** Peak resident size of the child, KiB. */
    long rssKiB();

    QString command(const QString& line);

private:
    QProcess m_process;
    quint16 m_port = 0;
};

/**
 * The client side of a benchmark: a TestEnv whose deployment points at a ServiceProcess.
 * Only one per process (the host services are process-wide).
 */
class BenchEnv
{
public:
    bool setUp();
    QString error;
    std::unique_ptr<TestEnv> env;
    ServiceProcess service;

    /** A service account with a fresh name; its name is returned. */
    QString addAccount(const QString& password, bool trusted = true);
    static AccountLogin::LoginParam passwordParam(const QString& account, const QString& password);
};

/** A plain libcurl client with one easy handle kept for its whole life (connection reuse). */
class RawClient
{
public:
    explicit RawClient(const QString& caFile);
    ~RawClient();
    /** Posts; returns the HTTP status, 0 on a transport failure. */
    long post(const QString& url, const RecordedPost& request, QByteArray& reply);

private:
    CURL* m_curl;
    QByteArray m_ca;
};

/**
 * Sets (or, with nullptr, unsets) TZ for the scope and restores it after. glibc reads TZ on
 * every tzset(): with it unset, each local-time conversion re-stats /etc/localtime. Only
 * while no other thread of the process converts times.
 */
class ScopedTimeZone
{
public:
    explicit ScopedTimeZone(const char* tz);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_had;
    QByteArray m_old;
};

/** Current resident set size of this process, KiB. */
long currentRssKiB();

/**
 * Entry point of every benchmark program: "--serve" runs the service child; `extraMode`
 * may claim other first arguments (returns -1 when it does not); otherwise the benchmarks
 * run under a QCoreApplication.
 */
int benchMain(int argc, char** argv,
    const std::function<int(int, char**)>& extraMode = std::function<int(int, char**)>());
