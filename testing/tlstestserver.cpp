#include "tlstestserver.h"

#include <QFile>

#include <httplib.h>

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
    return QByteArray(s.data(), static_cast<int>(s.size()));
}

} // namespace

struct TlsTestServer::Private
{
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    int port = 0;
    std::atomic<int> connections {0};

    mutable std::mutex mutex;
    std::condition_variable released;
    bool releasing = false;
    Handler handler;
    QVector<Request> requests;

    void serve(const httplib::Request& req, httplib::Response& res)
    {
        Request r;
        r.method = toBytes(req.method);
        r.path = toBytes(req.path);
        r.body = toBytes(req.body);
        r.remoteAddr = toBytes(req.remote_addr);
        r.remotePort = req.remote_port;
        for (const auto& h : req.headers) {
            r.headers.insert(toBytes(h.first).toLower(), toBytes(h.second));
        }
        QByteArray query;
        for (const auto& p : req.params) {
            if (!query.isEmpty()) {
                query += '&';
            }
            query += toBytes(p.first) + '=' + toBytes(p.second);
        }
        r.query = query;

        Handler h;
        {
            std::lock_guard<std::mutex> lock(mutex);
            requests.append(r);
            h = handler;
        }
        Response out;
        if (h) {
            h(r, out);
        }
        if (out.hang) {
            std::unique_lock<std::mutex> lock(mutex);
            released.wait(lock, [this] { return releasing; });
        }
        res.status = out.status;
        for (const auto& kv : out.headers) {
            res.set_header(kv.first.toStdString(), kv.second.toStdString());
        }
        res.set_content(out.body.toStdString(), out.contentType.toStdString());
    }
};

TlsTestServer::TlsTestServer(const QString& certPath, const QString& keyPath)
    : d(new Private)
{
    d->server.reset(new httplib::SSLServer(
        QFile::encodeName(certPath).constData(), QFile::encodeName(keyPath).constData()));
    d->server->new_task_queue = [this] { return new CountingPool(8, &d->connections); };
    d->server->set_tcp_nodelay(true);
    d->server->set_keep_alive_timeout(1);
    d->server->set_keep_alive_max_count(1000);
    auto serve
        = [this](const httplib::Request& req, httplib::Response& res) { d->serve(req, res); };
    d->server->Post(".*", serve);
    d->server->Get(".*", serve);
}

TlsTestServer::~TlsTestServer()
{
    stop();
}

bool TlsTestServer::start()
{
    if (!d->server->is_valid() || d->thread.joinable()) {
        return false;
    }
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
    return SSL_CTX_set_min_proto_version(ctx, minVersion) == 1
        && SSL_CTX_set_max_proto_version(ctx, maxVersion) == 1;
}

void TlsTestServer::setKeepAliveTimeout(int seconds)
{
    d->server->set_keep_alive_timeout(seconds);
}

void TlsTestServer::setHandler(Handler handler)
{
    std::lock_guard<std::mutex> lock(d->mutex);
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
    return d->requests;
}

int TlsTestServer::connectionCount() const
{
    return d->connections.load();
}

void TlsTestServer::releaseHangs()
{
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->releasing = true;
    }
    d->released.notify_all();
}
