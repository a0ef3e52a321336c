// SPDX-License-Identifier: BSD-3-Clause
#include "connectproxy.h"

#include <QList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Runs an HTTP CONNECT proxy on loopback, with one acceptor thread and one thread per client, and
// swaps proxy environment variables for an object's lifetime. tunnel() reads a client's request
// head, connects to the named port and hands both sockets to relay(). The mutex guards the socket
// list, the tunnel threads and the targets; the counters and the stop flag are atomic. stop()
// joins the acceptor before it collects the tunnels, so no thread is added behind it. sendAll()
// repeats short writes, and MSG_NOSIGNAL turns a closed peer into false instead of a SIGPIPE.
bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Takes the port in host byte order and returns a connected, blocking socket that the caller must
// close, or -1 with nothing left open.
int connectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

// The threads hold a plain pointer to this object, so it must outlive them; the destructor of
// ConnectProxy joins them through stop() before `d` is released.
struct ConnectProxy::Private
{
    int listenFd = -1;
    quint16 port = 0;
    std::atomic<bool> stopping {false};
    std::atomic<qint64> relayed {0};
    std::atomic<int> relaying {0};
    std::thread acceptor;
    mutable std::mutex mutex;
    std::vector<std::thread> tunnels;
    // Sockets that stop() may shut down and idle() may query; the tunnel that uses a socket is the
    // one that closes it.
    std::vector<int> openFds;
    QStringList targets;

    void track(int fd)
    {
        std::lock_guard<std::mutex> lock(mutex);
        openFds.push_back(fd);
    }

    // The descriptor leaves the list before it is closed. Once closed, its number can be given to
    // a new socket, and stop() or idle() would then act on the wrong one.
    void closeTracked(int fd)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            for (auto it = openFds.begin(); it != openFds.end(); ++it) {
                if (*it == fd) {
                    openFds.erase(it);
                    break;
                }
            }
        }
        ::close(fd);
    }

    void relay(int a, int b)
    {
        char buf[16384];
        pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
        bool open[2] = {true, true};
        // poll() waits at most 100 ms, so `stopping` is noticed even when both sides are silent.
        while (!stopping && (open[0] || open[1])) {
            // A side that has reached its end stays readable for good; asking for POLLIN again
            // would make poll() return at once each time.
            fds[0].events = open[0] ? POLLIN : 0;
            fds[1].events = open[1] ? POLLIN : 0;
            if (::poll(fds, 2, 100) < 0) {
                break;
            }
            bool failed = false;
            // Held while bytes are between a read and their write (see idle()).
            ++relaying;
            for (int i = 0; i < 2; ++i) {
                // Hang-ups and errors go to recv() too, which tells a clean end (0) from a failure
                // (-1) after any remaining data has been read.
                if (!open[i] || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                    continue;
                }
                const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, 0);
                const int to = fds[1 - i].fd;
                if (n > 0) {
                    // tunnel() passes the client first, so index 0 is the client and replies from
                    // the server are not counted.
                    if (i == 0) {
                        relayed += n;
                    }
                    failed = !sendAll(to, buf, size_t(n));
                } else if (n == 0) {
                    // A half close goes on as one: the peer's close_notify and FIN both pass.
                    open[i] = false;
                    ::shutdown(to, SHUT_WR);
                } else {
                    failed = true;
                }
            }
            --relaying;
            if (failed) {
                break;
            }
        }
    }

    void tunnel(int client)
    {
        QByteArray head;
        char c;
        // One byte is read at a time so that nothing after the blank line is taken: what the
        // client sends next, such as a TLS hello, stays in the socket for relay(). The head is
        // limited to 16384 bytes.
        while (!head.endsWith("\r\n\r\n") && head.size() < 16384) {
            if (::recv(client, &c, 1, 0) != 1) {
                closeTracked(client);
                return;
            }
            head += c;
        }
        const QList<QByteArray> words = head.left(head.indexOf("\r\n")).split(' ');
        // "CONNECT host:8443 HTTP/1.1" splits into three words and gives port 8443. A missing
        // host, a missing port or one that is not a number leaves 0, which is refused below.
        const int colon = words.size() == 3 ? words.at(1).lastIndexOf(':') : -1;
        const quint16 port = colon > 0 ? quint16(words.at(1).mid(colon + 1).toUInt()) : 0;
        if (words.value(0) != "CONNECT" || port == 0) {
            const char refusal[] = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
            // The size of the array includes the terminating NUL, which must not go out on the
            // wire.
            sendAll(client, refusal, sizeof refusal - 1);
            closeTracked(client);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            // Recorded before the connection is tried, so a target answered with 502 is listed
            // too.
            targets.append(QString::fromLatin1(words.at(1)));
        }
        const int server = connectLoopback(port);
        if (server < 0) {
            const char failure[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
            sendAll(client, failure, sizeof failure - 1);
            closeTracked(client);
            return;
        }
        track(server);
        const char ok[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (sendAll(client, ok, sizeof ok - 1)) {
            relay(client, server);
        }
        closeTracked(server);
        closeTracked(client);
    }

    void acceptLoop()
    {
        while (!stopping) {
            pollfd p {listenFd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            // Tracked before its thread exists, so that stop() can find and wake it from the
            // start.
            track(client);
            std::lock_guard<std::mutex> lock(mutex);
            // Threads that have finished stay in the list until stop() joins them.
            tunnels.emplace_back([this, client] { tunnel(client); });
        }
    }
};

ConnectProxy::ConnectProxy()
    : d(new Private)
{
}

ConnectProxy::~ConnectProxy()
{
    stop();
}

bool ConnectProxy::start()
{
    d->listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (d->listenFd < 0) {
        return false;
    }
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    // The port is left at 0, which makes the kernel pick a free one; getsockname() then reads it
    // back.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(d->listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::listen(d->listenFd, 64) != 0
        || ::getsockname(d->listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(d->listenFd);
        d->listenFd = -1;
        return false;
    }
    d->port = ntohs(addr.sin_port);
    // Started last, because the loop reads listenFd without a lock.
    d->acceptor = std::thread([this] { d->acceptLoop(); });
    return true;
}

void ConnectProxy::stop()
{
    // Nothing to do if start() did not succeed or stop() has already run, so the destructor may
    // follow an explicit stop().
    if (!d->acceptor.joinable()) {
        return;
    }
    d->stopping = true;
    d->acceptor.join();
    {
        // Wakes tunnels blocked reading a request head.
        std::lock_guard<std::mutex> lock(d->mutex);
        // Shut down, not closed: a blocked recv() returns, and the tunnel then closes the
        // descriptor itself.
        for (const int fd : d->openFds) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    std::vector<std::thread> tunnels;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Moved out under the lock but joined without it: a tunnel needs the mutex in
        // closeTracked() to finish, so joining while holding it would deadlock.
        tunnels.swap(d->tunnels);
    }
    for (std::thread& t : tunnels) {
        t.join();
    }
    ::close(d->listenFd);
    d->listenFd = -1;
}

quint16 ConnectProxy::port() const
{
    return d->port;
}

QString ConnectProxy::url() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(d->port);
}

QStringList ConnectProxy::targets() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->targets;
}

qint64 ConnectProxy::relayedBytes() const
{
    return d->relayed.load();
}

bool ConnectProxy::idle() const
{
    // Sockets first: bytes are either still in one, or between a read and a write (counted),
    // or passed on.
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // relay() raises its counter before it calls recv(), so bytes taken from a socket before
        // this check still show in the counter read afterwards, unless they have been sent on.
        for (const int fd : d->openFds) {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0) {
                return false;
            }
        }
    }
    return d->relaying.load() == 0;
}

ScopedProxyEnvironment::ScopedProxyEnvironment(
    const QByteArray& proxyUrl, const QByteArray& noProxy)
{
    // An empty value means the variable is removed, so an all_proxy inherited from outside has no
    // effect while this object lives.
    const QList<QPair<QByteArray, QByteArray>> values = {
        {"https_proxy", proxyUrl},
        {"HTTPS_PROXY", proxyUrl},
        {"http_proxy", proxyUrl},
        {"all_proxy", QByteArray()},
        {"ALL_PROXY", QByteArray()},
        {"no_proxy", noProxy},
        {"NO_PROXY", noProxy},
    };
    for (const auto& v : values) {
        Saved s;
        s.name = v.first;
        // Kept apart from the value, because qgetenv() returns an empty array both for an unset
        // variable and for one set to nothing.
        s.set = qEnvironmentVariableIsSet(v.first.constData());
        s.value = qgetenv(v.first.constData());
        m_saved.append(s);
        if (v.second.isEmpty()) {
            qunsetenv(v.first.constData());
        } else {
            qputenv(v.first.constData(), v.second);
        }
    }
}

// Each instance puts back what it found, so nested ones must end in reverse order.
ScopedProxyEnvironment::~ScopedProxyEnvironment()
{
    for (const Saved& s : m_saved) {
        if (s.set) {
            qputenv(s.name.constData(), s.value);
        } else {
            qunsetenv(s.name.constData());
        }
    }
}
