// SPDX-License-Identifier: BSD-3-Clause
#include "tlstestserver.h"

#include <QFile>

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Counts every connection the server accepts: httplib hands each one to its task queue.
class CountingPool : public httplib::ThreadPool
{
public:
    CountingPool(size_t threads, std::atomic<int>* counter)
        : httplib::ThreadPool(threads)
        , m_counter(counter)
    {
    }
    // Counts before queuing, so a connection still waiting for a free worker is included. Later
    // requests on a kept connection are not queued again and add nothing.
    void enqueue(std::function<void()> fn) override
    {
        m_counter->fetch_add(1);
        httplib::ThreadPool::enqueue(std::move(fn));
    }

private:
    std::atomic<int>* m_counter;
};

QByteArray toBytes(const std::string& s)
{
    // The explicit length keeps zero bytes inside a body, where a plain C string would end at the
    // first one.
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

} // namespace

// State shared by the test's thread, the listening thread and the workers. The counters are atomic
// so that tests can poll them without the lock; serve() turns one recorded request into one of the
// reply forms.
struct TlsTestServer::Private
{
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> connections {0};
    std::atomic<int> closedAfterReply {0};
    std::atomic<int> extraRepliesSent {0};
    size_t workers = 8;

    // Guards releasing, handler and requests.
    mutable std::mutex mutex;
    std::condition_variable released;
    // Stays true once set, which is why later hanging replies pass straight through.
    bool releasing = false;
    Handler handler;
    QVector<Request> requests;

    // Runs on a worker thread for each request. After a possible hang the reply forms are tried in
    // order and the first match wins: cut, raw, endless, then a closing or extra reply, then a
    // plain one. A response with both cut and raw set is therefore just cut.
    void serve(const httplib::Request& req, httplib::Response& res)
    {
        Request r;
        r.method = toBytes(req.method);
        r.path = toBytes(req.path);
        r.body = toBytes(req.body);
        r.remoteAddr = toBytes(req.remote_addr);
        r.remotePort = req.remote_port;
        for (const auto& h : req.headers) {
            // insert() replaces an earlier entry, so a header sent twice keeps one value.
            r.headers.insert(toBytes(h.first).toLower(), toBytes(h.second));
        }
        // Put together from the parameters httplib has parsed: a=1 and b=2 make "a=1&b=2", and a
        // bare "flag" becomes "flag=".
        QByteArray query;
        for (const auto& p : req.params) {
            if (!query.isEmpty()) {
                query += '&';
            }
            query += toBytes(p.first) + '=' + toBytes(p.second);
        }
        r.query = query;

        // The handler is copied under the lock but called outside it, so it may call requests() or
        // setHandler() without deadlock. Its own request is already recorded by then.
        Handler h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.append(r);
            h = handler;
        }
        Response out;
        // Without a handler the default Response goes out: status 200 with an empty text body.
        if (h) {
            h(r, out);
        }
        if (out.hang) {
            std::unique_lock<std::mutex> lock(mutex);
            // The wait gives up the mutex, so other requests go on, but this one keeps its worker.
            // The predicate covers spurious wake-ups and a release that came earlier.
            released.wait(lock, [this] { return releasing; });
        }
        const int fd = req.ssl ? SSL_get_fd(req.ssl) : -1;
        // The connection is this thread's until the reply is written and released.
        SSL* const ssl = const_cast<SSL*>(req.ssl);
        if (out.cut != Response::Cut::None && fd >= 0) {
            if (out.cut == Response::Cut::Reset) {
                // No lingering: the close that follows sends a reset.
                const linger now {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
            ::shutdown(fd, SHUT_RDWR);
            // httplib still tries to send a reply after this return, but the socket is already
            // shut down in both directions.
            return;
        }
        if (!out.raw.isEmpty() && fd >= 0) {
            // Written straight to the TLS layer, so httplib adds no status line or headers.
            SSL_write(ssl, out.raw.constData(), out.raw.size());
            if (out.closeNotify) {
                SSL_shutdown(ssl);
            }
            ::shutdown(fd, SHUT_RDWR);
            // Counted after the shutdown, so a test that sees the number rise knows the connection
            // has ended.
            closedAfterReply.fetch_add(1);
            return;
        }
        res.status = out.status;
        for (const auto& kv : out.headers) {
            res.set_header(kv.first.toStdString(), kv.second.toStdString());
        }
        const std::string type = out.contentType.toStdString();
        if (out.endless) {
            // An empty body would give chunks without data, so 16384 bytes of 'x' stand in for it.
            const std::string chunk
                = out.body.isEmpty() ? std::string(16384, 'x') : out.body.toStdString();
            res.set_chunked_content_provider(type, [chunk](size_t, httplib::DataSink& sink) {
                // The provider never marks the body as done; the stream ends when a write fails
                // because the client has gone.
                return sink.write(chunk.data(), chunk.size());
            });
        } else if ((out.closeAfterReply || !out.extraReply.isEmpty()) && fd >= 0) {
            // The releaser runs once the reply is written, on the thread that owns the
            // connection, while it is still the server's: its descriptor and TLS state
            // cannot belong to anyone else yet.
            auto body = std::make_shared<std::string>(out.body.toStdString());
            // serve() returns before httplib calls these lambdas, so they capture values and
            // pointers into Private, not references to locals.
            std::atomic<int>* closed = &closedAfterReply;
            std::atomic<int>* extraSent = &extraRepliesSent;
            res.set_content_provider(
                body->size(), type,
                [body](size_t offset, size_t length, httplib::DataSink& sink) {
                    // httplib may ask for the body in pieces; offset says where the next one
                    // starts.
                    return sink.write(body->data() + offset, length);
                },
                [fd, closed, extraSent, ssl, out](bool) {
                    if (!out.extraReply.isEmpty()) {
                        SSL_write(ssl, out.extraReply.constData(), out.extraReply.size());
                        extraSent->fetch_add(1);
                    }
                    // A reply with only extra bytes leaves the connection open for reuse.
                    if (!out.closeAfterReply) {
                        return;
                    }
                    if (out.closeDelayMs > 0) {
                        // The pause holds this worker, so other connections need a free one
                        // meanwhile.
                        std::this_thread::sleep_for(std::chrono::milliseconds(out.closeDelayMs));
                    }
                    if (out.closeNotify) {
                        SSL_shutdown(ssl);
                    }
                    ::shutdown(fd, SHUT_RDWR);
                    closed->fetch_add(1);
                });
        } else {
            res.set_content(out.body.toStdString(), type);
        }
    }
};

TlsTestServer::TlsTestServer(const QString& certPath, const QString& keyPath)
    : d(new Private)
{
    // A bad certificate or key does not show here; start() finds it through is_valid().
    d->server.reset(new httplib::SSLServer(
        QFile::encodeName(certPath).constData(), QFile::encodeName(keyPath).constData()));
    // Called when listening begins, which is when the worker count is read; a later setWorkers()
    // has no effect on the running pool.
    d->server->new_task_queue = [this] { return new CountingPool(d->workers, &d->connections); };
    d->server->set_tcp_nodelay(true);
    d->server->set_keep_alive_timeout(1);
    // httplib closes a kept connection after this many requests, which would show up as an extra
    // connection in the count.
    d->server->set_keep_alive_max_count(1000);
    auto serve
        = [this](const httplib::Request& req, httplib::Response& res) { d->serve(req, res); };
    // The pattern matches every path, but a PUT or DELETE has no route and is not recorded.
    d->server->Post(".*", serve);
    d->server->Get(".*", serve);
}

// Stops first because destroying a std::thread that is still joinable ends the process.
TlsTestServer::~TlsTestServer()
{
    stop();
}

bool TlsTestServer::start()
{
    // The thread stays joinable until stop(), so a second start() while running is refused.
    if (!d->server->is_valid() || d->thread.joinable()) {
        return false;
    }
    // Binding on the caller's thread makes the port known, and a failure reportable, before the
    // thread exists.
    d->port = d->server->bind_to_any_port("127.0.0.1");
    if (d->port <= 0) {
        return false;
    }
    d->thread = std::thread([this] { d->server->listen_after_bind(); });
    // stop() is a no-op until the server runs: it would leave the thread blocked in accept().
    while (!d->server->is_running()) {
        std::this_thread::yield();
    }
    return true;
}

void TlsTestServer::stop()
{
    // Must come before the join: a worker held in serve() would keep the listening thread from
    // finishing. A repeated stop() finds no joinable thread and does nothing more.
    releaseHangs();
    if (d->thread.joinable()) {
        d->server->stop();
        d->thread.join();
    }
}

bool TlsTestServer::setTlsVersions(int minVersion, int maxVersion)
{
    SSL_CTX* ctx = d->server->ssl_context();
    if (!ctx) {
        return false;
    }
    SSL_CTX_set_security_level(ctx, 0);
    // Both calls return 1 on success; if the minimum is refused, the maximum is not set.
    return SSL_CTX_set_min_proto_version(ctx, minVersion) == 1
        && SSL_CTX_set_max_proto_version(ctx, maxVersion) == 1;
}

void TlsTestServer::setWorkers(int workers)
{
    // Zero or a negative number becomes 1, since a pool without workers would answer nobody.
    d->workers = size_t(std::max(1, workers));
}

void TlsTestServer::setKeepAliveTimeout(int seconds)
{
    d->server->set_keep_alive_timeout(seconds);
}

void TlsTestServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Takes effect from the next request; one already being answered keeps the copy it took.
    d->handler = std::move(handler);
}

quint16 TlsTestServer::port() const
{
    return static_cast<quint16>(d->port);
}

QString TlsTestServer::hostPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(d->port);
}

QString TlsTestServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1").arg(d->port) + path;
}

QVector<TlsTestServer::Request> TlsTestServer::requests() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Returns a snapshot, so the caller can go through it while new requests are being recorded.
    return d->requests;
}

int TlsTestServer::connectionCount() const
{
    return d->connections.load();
}

int TlsTestServer::closedAfterReply() const
{
    return d->closedAfterReply.load();
}

int TlsTestServer::extraRepliesSent() const
{
    return d->extraRepliesSent.load();
}

void TlsTestServer::releaseHangs()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // Changed under the mutex so that a worker between its check and its wait cannot miss the
        // notification.
        d->releasing = true;
    }
    d->released.notify_all();
}
