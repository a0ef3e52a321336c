// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

/**
 * A plain HTTP tunnelling proxy on 127.0.0.1 (a free port), as a desktop user's network has
 * one: it answers each "CONNECT host:port" with 200 and relays bytes both ways. Every target
 * host name is taken to be loopback, so a test can name its server by a host name that the
 * test environment's no_proxy does not cover, and that the client never resolves itself.
 * Anything but CONNECT is answered 405. Runs its own threads; stop() ends every tunnel.
 */
class ConnectProxy
{
public:
    ConnectProxy();
    ~ConnectProxy();
    ConnectProxy(const ConnectProxy&) = delete;
    ConnectProxy& operator=(const ConnectProxy&) = delete;

    bool start();
    void stop();

    quint16 port() const;
    /** "http://127.0.0.1:PORT", the form https_proxy takes. */
    QString url() const;
    /** The "host:port" of every CONNECT request so far, in order. */
    QStringList targets() const;
    /** Bytes relayed from clients to servers so far: grows with each request through a tunnel,
     *  also a kept one. */
    qint64 relayedBytes() const;
    /** Whether every byte that reached the proxy has been passed on: nothing waits unread in
     *  its sockets and no relay is under way. */
    bool idle() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/**
 * While alive, the proxy environment of this process names `proxyUrl` for https (and http)
 * and `noProxy` as no_proxy; restores the previous values when destroyed.
 */
class ScopedProxyEnvironment
{
public:
    ScopedProxyEnvironment(const QByteArray& proxyUrl, const QByteArray& noProxy);
    ~ScopedProxyEnvironment();
    ScopedProxyEnvironment(const ScopedProxyEnvironment&) = delete;
    ScopedProxyEnvironment& operator=(const ScopedProxyEnvironment&) = delete;

private:
    struct Saved
    {
        QByteArray name;
        bool set = false;
        QByteArray value;
    };
    QList<Saved> m_saved;
};
