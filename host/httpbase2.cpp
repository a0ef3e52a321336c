// SPDX-License-Identifier: BSD-3-Clause
#include "HttpBase2.h"
#include "httpbase2_p.h"

#include "hostpaths_p.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"
#include "utf8text_p.h"

#include <QCoreApplication>
#include <QFile>

#include <curl/curl.h>
#include <log4cpp/Category.hh>
#include <openssl/ssl.h>
#include <proxy.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <vector>

namespace {

std::atomic<int> g_timeoutOverride {0};

// One process-wide connection, DNS and TLS-session cache: a client object is built per
// request, and without sharing every request would pay a new TCP and TLS handshake.
struct CurlShared
{
    CURLcode initResult = CURLE_FAILED_INIT;
    CURLSH* share = nullptr;
    // std::mutex, not QMutex: ThreadSanitizer sees pthread locks, not Qt's futex hand-over.
    std::mutex locks[CURL_LOCK_DATA_LAST];
};

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user)
{
    static_cast<CurlShared*>(user)->locks[data].lock();
}

void unlockShared(CURL*, curl_lock_data data, void* user)
{
    static_cast<CurlShared*>(user)->locks[data].unlock();
}

CurlShared& shared()
{
    // Never torn down: client objects may still be in use by other threads at exit.
    static CurlShared* const s = new CurlShared;
    static std::once_flag once;
    std::call_once(once, [] {
        s->initResult = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (s->initResult != CURLE_OK) {
            return;
        }
        CURLSH* sh = curl_share_init();
        if (!sh) {
            return;
        }
        const bool ok = curl_share_setopt(sh, CURLSHOPT_USERDATA, s) == CURLSHE_OK
            && curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lockShared) == CURLSHE_OK
            && curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlockShared) == CURLSHE_OK
            && curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK
            && curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK
            && curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
        if (!ok) {
            curl_share_cleanup(sh);
            return;
        }
        s->share = sh;
    });
    return *s;
}

// Every thread's multi handle, so that wakeAll() can reach the waits in flight.
std::mutex& wakeLock()
{
    static std::mutex* const m = new std::mutex;
    return *m;
}

std::set<CURLM*>& wakeTargets()
{
    static std::set<CURLM*>* const s = new std::set<CURLM*>;
    return *s;
}

// Threads holding handles, and handles left by threads that ended (an asynchronous operation
// runs on a thread of its own: each would otherwise make and tear down both).
std::atomic<int> g_handleThreads {0};

struct IdleHandles
{
    std::mutex lock;
    std::vector<std::pair<CURL*, CURLM*>> pairs;
};

IdleHandles& idleHandles()
{
    static IdleHandles* const s = new IdleHandles;
    return *s;
}

constexpr size_t kIdleHandlesKept = 64;

// Idle connections beyond this many are closed when a transfer ends, in the shared cache:
// enough for every thread's connections to the service's hosts, never fewer than 32.
long connectionsWanted()
{
    return std::max(32L, 4L * g_handleThreads.load());
}

// A thread's kept handles. The easy handle's connections live in the shared cache; the multi
// handle only runs one transfer at a time, in a wait that wakeAll() can cut short.
struct ThreadHandles
{
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    long maxConnects = 0;

    ThreadHandles()
    {
        ++g_handleThreads;
        {
            IdleHandles& idle = idleHandles();
            std::lock_guard<std::mutex> guard(idle.lock);
            if (!idle.pairs.empty()) {
                easy = idle.pairs.back().first;
                multi = idle.pairs.back().second;
                idle.pairs.pop_back();
            }
        }
        if (!easy) {
            easy = curl_easy_init();
        } else {
            curl_easy_reset(easy);
        }
        if (!multi) {
            multi = curl_multi_init();
        }
        // The multi handle's own default (4 per handle added) would close the connections of
        // other threads in the shared cache.
        if (multi && !fitConnections()) {
            curl_multi_cleanup(multi);
            multi = nullptr;
        }
        if (multi) {
            std::lock_guard<std::mutex> guard(wakeLock());
            wakeTargets().insert(multi);
        }
    }
    ~ThreadHandles()
    {
        --g_handleThreads;
        if (multi) {
            std::lock_guard<std::mutex> guard(wakeLock());
            wakeTargets().erase(multi);
        }
        if (easy && multi) {
            IdleHandles& idle = idleHandles();
            std::lock_guard<std::mutex> guard(idle.lock);
            if (idle.pairs.size() < kIdleHandlesKept) {
                idle.pairs.emplace_back(easy, multi);
                return;
            }
        }
        if (multi) {
            curl_multi_cleanup(multi);
        }
        if (easy) {
            curl_easy_cleanup(easy);
        }
    }

    /** Raises the cache size as threads come; false when libcurl refused it. */
    bool fitConnections()
    {
        const long wanted = connectionsWanted();
        if (wanted <= maxConnects) {
            return true;
        }
        if (curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, wanted) != CURLM_OK) {
            return false;
        }
        maxConnects = wanted;
        return true;
    }
};

ThreadHandles& threadHandles()
{
    // The share outlives every thread, so cleaning up at thread exit is safe.
    thread_local ThreadHandles t;
    t.fitConnections();
    return t;
}

thread_local CHttpBase2::AbortScope* t_abortScope = nullptr;

// Every socket libcurl opened and has not closed yet, whichever thread's handle did: a kept
// connection in the shared cache is found again by its addresses before a request goes out.
struct OpenSockets
{
    std::mutex lock;
    std::set<curl_socket_t> fds;
};

OpenSockets& openSockets()
{
    static OpenSockets* const s = new OpenSockets;
    return *s;
}

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address)
{
    const curl_socket_t fd
        = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) {
        OpenSockets& s = openSockets();
        std::lock_guard<std::mutex> guard(s.lock);
        try {
            s.fds.insert(fd);
        } catch (...) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
    }
    return fd;
}

int closeSocket(void*, curl_socket_t fd)
{
    OpenSockets& s = openSockets();
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.fds.erase(fd);
    }
    return ::close(fd);
}

bool sameEndpoint(const sockaddr_storage& a, const char* ip, int port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&a);
        return ntohs(in->sin_port) == port && inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)
            && qstrcmp(text, ip) == 0;
    }
    if (a.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&a);
        return ntohs(in6->sin6_port) == port
            && inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text) && qstrcmp(text, ip) == 0;
    }
    return false;
}

// Whether the peer has sent anything on this connection that nobody asked for: a TLS
// close_notify of a server ending an idle connection, or one more reply than was asked.
// Either way the connection is no place for the next request.
bool unreadBytesWaiting(
    CURL* easy, const char* peerIp, int peerPort, const char* localIp, int localPort)
{
    curl_tlssessioninfo* tls = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls
        && tls->backend == CURLSSLBACKEND_OPENSSL && tls->internals
        && SSL_has_pending(static_cast<SSL*>(tls->internals))) {
        return true;
    }
    OpenSockets& s = openSockets();
    std::lock_guard<std::mutex> guard(s.lock);
    for (const curl_socket_t fd : s.fds) {
        sockaddr_storage local {};
        sockaddr_storage peer {};
        socklen_t localSize = sizeof local;
        socklen_t peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0
            || !sameEndpoint(local, localIp, localPort)
            || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0
            || !sameEndpoint(peer, peerIp, peerPort)) {
            continue;
        }
        pollfd p {fd, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }
    return false;
}

struct CurlDeleter
{
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter
{
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter
{
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// One request's state, shared with libcurl's callbacks. No exception may leave a callback:
// each one catches and records it, and makes libcurl end the transfer.
struct Transfer
{
    CURL* easy = nullptr;
    std::unique_ptr<CURLU, UrlDeleter> url;
    std::unique_ptr<curl_slist, SlistDeleter> headers;
    // A probe's own handle; declared after what it uses, so that it goes first.
    std::unique_ptr<CURL, CurlDeleter> probe;
    QByteArray* head = nullptr;
    QByteArray* body = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    bool tooLarge = false;
    bool callbackFailed = false;
    bool resendRefused = false;
    bool stopped = false;
    // A kept connection with unread bytes, found before anything was sent on it.
    bool keptConnectionStale = false;
    bool freshConnection = false;
    int sendings = 0;
    // What REQUEST_SIZE counted before the request itself: a proxy's CONNECT request.
    long bytesBeforeRequest = 0;
    // Every header block of the reply counts against the bound, interim ones too.
    qint64 headBytes = 0;
    bool nextLineStartsBlock = true;
    bool interimBlock = false;
    bool headEnded = false;
    // The connection's TLS state, once the reply began, and whether its server ended it.
    const SSL* ssl = nullptr;
    bool closeNotifySeen = false;

    Transfer(QByteArray* h, QByteArray* b)
        : head(h)
        , body(b)
    {
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer()
    {
        // The kept handle holds no pointer into a finished call.
        if (easy && !probe) {
            curl_easy_reset(easy);
        }
    }
};

size_t appendData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (qint64(t->body->size()) + qint64(n) > CHttpBase2::kMaxReplyBody) {
        t->tooLarge = true;
        return 0;
    }
    try {
        t->body->append(data, static_cast<int>(n));
    } catch (...) {
        t->callbackFailed = true;
        return 0;
    }
    return n;
}

// "HTTP/1.1 100 Continue": a status line of an interim reply.
bool isInterimStatus(const char* line, size_t n)
{
    const char* end = line + n;
    const char* space = std::find(line, end, ' ');
    return end - space >= 4 && space[1] == '1';
}

size_t appendHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (t->headBytes + qint64(n) > CHttpBase2::kMaxReplyHead) {
        t->tooLarge = true;
        return 0;
    }
    t->headBytes += qint64(n);
    curl_tlssessioninfo* tls = nullptr;
    if (!t->ssl && curl_easy_getinfo(t->easy, CURLINFO_TLS_SSL_PTR, &tls) == CURLE_OK && tls
        && tls->backend == CURLSSLBACKEND_OPENSSL) {
        t->ssl = static_cast<const SSL*>(tls->internals);
    }
    // Interim replies (100 Continue) come first: keep the header block of the final reply.
    // After that block, lines are trailers of a chunked body.
    if (t->nextLineStartsBlock && !t->headEnded) {
        t->head->clear();
        t->interimBlock = isInterimStatus(data, n);
    }
    t->nextLineStartsBlock = false;
    if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
        t->nextLineStartsBlock = true;
        t->headEnded = t->headEnded || !t->interimBlock;
    }
    try {
        t->head->append(data, static_cast<int>(n));
    } catch (...) {
        t->callbackFailed = true;
        return 0;
    }
    return n;
}

// Called before every sending of the request, libcurl's own retries on a fresh connection
// included. A retry is allowed only while no byte of the request has gone out: a peer that
// read it and then dropped the connection may already have acted on it. A kept connection
// with unread bytes waiting is given up before the first sending: the request then goes out
// on a new one (see perform()).
int beforeSending(void* user, char* peerIp, char* localIp, int peerPort, int localPort)
{
    auto* t = static_cast<Transfer*>(user);
    long sent = 0;
    if (curl_easy_getinfo(t->easy, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK) {
        t->resendRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    if (t->sendings++ > 0) {
        // Bytes beyond the first count are the request's own (or another CONNECT, which may
        // hide them): refused.
        if (sent > t->bytesBeforeRequest) {
            t->resendRefused = true;
            return CURL_PREREQFUNC_ABORT;
        }
        return CURL_PREREQFUNC_OK;
    }
    // A tunnel's CONNECT request is counted too; it is not the request.
    t->bytesBeforeRequest = sent;
    long newConnections = 0;
    if (!t->freshConnection
        && curl_easy_getinfo(t->easy, CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK
        && newConnections == 0
        && unreadBytesWaiting(t->easy, peerIp, peerPort, localIp, localPort)) {
        t->keptConnectionStale = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

// The transfer this thread runs: TLS alerts are read inside its curl_multi_perform.
thread_local Transfer* t_transfer = nullptr;

// libcurl takes a TLS connection that ends without close_notify for a clean end; a body that
// runs to the end of the connection is whole only when the server said so.
void watchAlerts(const SSL* ssl, int where, int value)
{
    Transfer* t = t_transfer;
    if (t && ssl == t->ssl && where == SSL_CB_READ_ALERT && (value & 0xff) == SSL_AD_CLOSE_NOTIFY) {
        t->closeNotifySeen = true;
    }
}

CURLcode configureTls(CURL*, void* sslContext, void*)
{
    SSL_CTX_set_info_callback(static_cast<SSL_CTX*>(sslContext), watchAlerts);
    return CURLE_OK;
}

// No Content-Length and not chunked: the body ends with the connection.
bool bodyEndsWithConnection(const QByteArray& head)
{
    bool framed = false;
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray l = line.trimmed().toLower();
        framed = framed || l.startsWith("content-length:")
            || (l.startsWith("transfer-encoding:") && l.contains("chunked"));
    }
    return !framed;
}

bool mustAbort()
{
    return CHttpBase2::AbortScope::endRequested();
}

long minimumTls(int sslVersion)
{
    // Never below TLS 1.2, whatever the caller asks for; 7 asks for TLS 1.3.
    return sslVersion == CURL_SSLVERSION_TLSv1_3 ? CURL_SSLVERSION_TLSv1_3
                                                 : CURL_SSLVERSION_TLSv1_2;
}

bool headerIsClean(const QString& text)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c == QChar(0)) {
            return false;
        }
    }
    return true;
}

QByteArray urlText(CURLU* url, CURLUPart part)
{
    char* value = nullptr;
    QByteArray text;
    if (curl_url_get(url, part, &value, 0) == CURLUE_OK) {
        text = value;
    }
    curl_free(value);
    return text;
}

// Only http and https; the port of SetReqPort where the URL names none.
int parseUrl(const QString& urlText, quint16 reqPort, std::unique_ptr<CURLU, UrlDeleter>& out,
    QByteArray& error)
{
    std::unique_ptr<CURLU, UrlDeleter> curlUrl(curl_url());
    if (!curlUrl) {
        error = "out of memory";
        return CHttpBase2::HTTP_ERR_INIT;
    }
    const QByteArray urlBytes = urlText.toUtf8();
    CURLUcode uc = curl_url_set(curlUrl.get(), CURLUPART_URL, urlBytes.constData(), 0);
    char* schemePart = nullptr;
    if (uc == CURLUE_OK) {
        uc = curl_url_get(curlUrl.get(), CURLUPART_SCHEME, &schemePart, 0);
    }
    const QByteArray schemeName = schemePart ? QByteArray(schemePart).toLower() : QByteArray();
    curl_free(schemePart);
    if (uc != CURLUE_OK || (schemeName != "http" && schemeName != "https")) {
        error = uc != CURLUE_OK ? QByteArray("bad URL: ") + curl_url_strerror(uc)
                                : QByteArray("unsupported URL scheme");
        return CHttpBase2::HTTP_ERR_BAD_URL;
    }
    char* portPart = nullptr;
    const CURLUcode pc = curl_url_get(curlUrl.get(), CURLUPART_PORT, &portPart, 0);
    curl_free(portPart);
    if (pc == CURLUE_NO_PORT && reqPort != 0) {
        const QByteArray p = QByteArray::number(reqPort);
        if (curl_url_set(curlUrl.get(), CURLUPART_PORT, p.constData(), 0) != CURLUE_OK) {
            error = "bad port";
            return CHttpBase2::HTTP_ERR_BAD_URL;
        }
    } else if (pc != CURLUE_OK && pc != CURLUE_NO_PORT) {
        error = QByteArray("bad URL: ") + curl_url_strerror(pc);
        return CHttpBase2::HTTP_ERR_BAD_URL;
    }
    out = std::move(curlUrl);
    return CHttpBase2::HTTP_OK;
}

int buildHeaderList(const QMap<QString, QString>& headers, bool connectOnly,
    std::unique_ptr<curl_slist, SlistDeleter>& out, QByteArray& error)
{
    std::unique_ptr<curl_slist, SlistDeleter> list;
    auto append = [&list](const QByteArray& line) {
        curl_slist* next = curl_slist_append(list.get(), line.constData());
        if (next) {
            list.release();
            list.reset(next);
        }
        return next != nullptr;
    };
    bool hasExpect = false;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (it.key().isEmpty() || !headerIsClean(it.key()) || !headerIsClean(it.value())
            || it.key().contains(QLatin1Char(':'))) {
            error = "request header with a line break or a bad name";
            return CHttpBase2::HTTP_ERR_BAD_HEADER;
        }
        hasExpect
            = hasExpect || it.key().compare(QLatin1String("Expect"), Qt::CaseInsensitive) == 0;
        // "Name;" is libcurl's way of sending a header with an empty value.
        QByteArray line = it.key().toUtf8();
        if (it.value().isEmpty()) {
            line += ';';
        } else {
            line += ": " + it.value().toUtf8();
        }
        if (!append(line)) {
            error = "out of memory";
            return CHttpBase2::HTTP_ERR_INIT;
        }
    }
    // Servers that never send "100 Continue" would stall larger bodies.
    if (!connectOnly && !hasExpect && !append("Expect:")) {
        error = "out of memory";
        return CHttpBase2::HTTP_ERR_INIT;
    }
    out = std::move(list);
    return CHttpBase2::HTTP_OK;
}

// Whether the environment names a proxy in any of the variables libcurl reads: then it
// decides alone, as it does for the curl tool.
bool environmentNamesProxy()
{
    for (const char* name :
        {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "HTTP_PROXY"}) {
        if (!qEnvironmentVariableIsEmpty(name)) {
            return true;
        }
    }
    return false;
}

// The environment's no_proxy in libcurl's plain form: "*", a host name, or a domain that
// covers its subdomains (with or without a leading dot).
bool environmentExempts(const QByteArray& host)
{
    QByteArray list = qgetenv("no_proxy");
    if (list.isEmpty()) {
        list = qgetenv("NO_PROXY");
    }
    const QByteArray name = host.toLower();
    for (QByteArray entry : list.split(',')) {
        entry = entry.trimmed().toLower();
        while (entry.startsWith('.')) {
            entry.remove(0, 1);
        }
        if (entry == "*"
            || (!entry.isEmpty() && (name == entry || name.endsWith(QByteArray("." + entry))))) {
            return true;
        }
    }
    return false;
}

// libproxy's first answer that libcurl can use: "" for a direct connection, a proxy URL, or
// nothing (libcurl's own choice) when there is none.
bool pickProxy(char** proxies, QByteArray& proxy)
{
    for (int i = 0; proxies && proxies[i]; ++i) {
        const QByteArray p(proxies[i]);
        if (p.startsWith("direct://")) {
            proxy.clear();
            return true;
        }
        if (p.startsWith("http://") || p.startsWith("https://") || p.startsWith("socks4://")
            || p.startsWith("socks4a://") || p.startsWith("socks5://")
            || p.startsWith("socks5h://")) {
            proxy = p;
            return true;
        }
        if (p.startsWith("socks://")) {
            proxy = "socks5://" + p.mid(8);
            return true;
        }
    }
    return false;
}

// The desktop's proxy for a URL (GNOME or KDE settings, PAC, WPAD), through libproxy, where
// the environment names none and does not exempt the host. One factory for the process, made
// on first use (it may start libproxy's settings helper); lookups take turns.
bool desktopProxy(const QByteArray& url, const QByteArray& host, QByteArray& proxy)
{
    if (environmentNamesProxy() || environmentExempts(host)) {
        return false;
    }
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    static pxProxyFactory* const factory = px_proxy_factory_new();
    if (!factory) {
        return false;
    }
    char** proxies = px_proxy_factory_get_proxies(factory, url.constData());
    const bool picked = pickProxy(proxies, proxy);
    px_proxy_factory_free_proxies(proxies);
    return picked;
}

struct RequestOptions
{
    QString url;
    quint16 port = 0;
    const QMap<QString, QString>* headers = nullptr;
    const QByteArray* body = nullptr;
    bool connectOnly = false;
    long minimumTls = 0;
    long timeoutMs = 0;
    QString caBundle;
    bool freshConnection = false;
    bool useDesktopProxy = true;
};

// Every option of one request, on a handle just reset.
CURLcode setOptions(Transfer& t, const RequestOptions& o, CURLSH* share)
{
    CURL* h = t.easy;
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(h, opt, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, t.errorBuffer);
    set(CURLOPT_CURLU, t.url.get());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, o.minimumTls);
    QByteArray proxy;
    if (o.useDesktopProxy
        && desktopProxy(
            urlText(t.url.get(), CURLUPART_URL), urlText(t.url.get(), CURLUPART_HOST), proxy)) {
        // "" is libcurl's word for a direct connection.
        set(CURLOPT_PROXY, proxy.constData());
    }
    if (!o.caBundle.isEmpty()) {
        // libcurl keeps its own copy of the name. Its built-in CA directory would still be
        // searched next to the bundle: the bundle replaces the system store.
        set(CURLOPT_CAINFO, QFile::encodeName(o.caBundle).constData());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        // Without a CA directory libcurl would keep the bundle it read for a day: a bundle
        // the host rewrites applies to the next connection, as it did before.
        set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
    set(CURLOPT_SSL_CTX_FUNCTION, configureTls);
    // A stop must not wait for a host name lookup that never ends: its thread is left to
    // finish by itself.
    set(CURLOPT_QUICK_EXIT, 1L);
    set(CURLOPT_OPENSOCKETFUNCTION, openSocket);
    set(CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    if (o.timeoutMs > 0) {
        set(CURLOPT_TIMEOUT_MS, o.timeoutMs);
        set(CURLOPT_CONNECTTIMEOUT_MS, o.timeoutMs);
    }
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (o.connectOnly) {
        // A real probe: a fresh connection, not one from the cache, and none left behind.
        set(CURLOPT_CONNECT_ONLY, 1L);
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
        return rc;
    }
    set(CURLOPT_SHARE, share);
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(o.body ? o.body->size() : 0));
    set(CURLOPT_POSTFIELDS, o.body ? o.body->constData() : "");
    set(CURLOPT_HTTPHEADER, t.headers.get());
    set(CURLOPT_WRITEFUNCTION, appendData);
    set(CURLOPT_WRITEDATA, &t);
    set(CURLOPT_HEADERFUNCTION, appendHeader);
    set(CURLOPT_HEADERDATA, &t);
    set(CURLOPT_PREREQFUNCTION, beforeSending);
    set(CURLOPT_PREREQDATA, &t);
    if (o.freshConnection) {
        set(CURLOPT_FRESH_CONNECT, 1L);
    }
    t.freshConnection = o.freshConnection;
    return rc;
}

// Everything the request needs, checked before anything is sent: the URL, the header list,
// the handle (the thread's kept one, reset; a probe's own, on nothing cached) and its options.
int prepare(Transfer& t, const RequestOptions& o, CURL* kept, CURLSH* share, QByteArray& error)
{
    int rc = parseUrl(o.url, o.port, t.url, error);
    if (rc == CHttpBase2::HTTP_OK) {
        rc = buildHeaderList(*o.headers, o.connectOnly, t.headers, error);
    }
    if (rc != CHttpBase2::HTTP_OK) {
        return rc;
    }
    if (o.connectOnly) {
        t.probe.reset(curl_easy_init());
        t.easy = t.probe.get();
    } else {
        t.easy = kept;
        curl_easy_reset(t.easy);
    }
    if (!t.easy) {
        error = "out of memory";
        return CHttpBase2::HTTP_ERR_INIT;
    }
    const CURLcode oc = setOptions(t, o, share);
    if (oc != CURLE_OK) {
        error = QByteArray("libcurl option refused: ") + curl_easy_strerror(oc);
        return CHttpBase2::HTTP_ERR_INIT;
    }
    return CHttpBase2::HTTP_OK;
}

// The finished transfer's result, once libcurl reports it.
bool transferDone(CURLM* multi, CURL* easy, CURLcode& result)
{
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
            result = msg->data.result;
            return true;
        }
    }
    return false;
}

// Runs the one transfer on the thread's multi handle, waking for the network, for libcurl's
// timers and for wakeAll(); the abort scopes are checked on every wake.
CURLcode runTransfer(CURLM* multi, Transfer& t)
{
    if (mustAbort()) {
        t.stopped = true;
        return CURLE_ABORTED_BY_CALLBACK;
    }
    if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
        return CURLE_OUT_OF_MEMORY;
    }
    t_transfer = &t;
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (transferDone(multi, t.easy, result)) {
            break;
        }
        if (mustAbort()) {
            t.stopped = true;
            break;
        }
        // libcurl shortens the wait to its own next time-out.
        if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
            result = CURLE_OUT_OF_MEMORY;
            break;
        }
        if (mustAbort()) {
            t.stopped = true;
            break;
        }
    }
    // Also ends a transfer cut short: its connection is closed, never handed to another.
    curl_multi_remove_handle(multi, t.easy);
    t_transfer = nullptr;
    return t.stopped ? CURLE_ABORTED_BY_CALLBACK : result;
}

QByteArray urlForLog(CURLU* url)
{
    QByteArray text;
    for (const CURLUPart part : {CURLUPART_HOST, CURLUPART_PATH}) {
        char* value = nullptr;
        if (curl_url_get(url, part, &value, 0) == CURLUE_OK) {
            text += value;
        }
        curl_free(value);
    }
    return text;
}

// What the caller gets: a stop, a bound or a refused resend before libcurl's own result.
int collect(Transfer& t, CURLcode result, bool connectOnly, QByteArray& netErr, long& lastStatus)
{
    if (t.stopped) {
        t.head->clear();
        t.body->clear();
        netErr = "request stopped";
        return CHttpBase2::HTTP_ERR_STOPPED;
    }
    if (t.tooLarge) {
        t.head->clear();
        t.body->clear();
        netErr = "reply larger than " + QByteArray::number(CHttpBase2::kMaxReplyBody)
            + " bytes (or its header block larger than "
            + QByteArray::number(CHttpBase2::kMaxReplyHead) + "): ended";
        Log4cppBridge::getInstance()->getLogger().warn("[httpbase2.cpp] reply from "
            + urlForLog(t.url.get()).toStdString() + " beyond the size bound: exchange ended");
        return CHttpBase2::HTTP_ERR_REPLY_TOO_LARGE;
    }
    if (t.callbackFailed) {
        t.head->clear();
        t.body->clear();
        netErr = "out of memory while receiving the reply";
        return CURLE_OUT_OF_MEMORY;
    }
    if (t.resendRefused) {
        // The connection was lost after the request went out: not sent again.
        netErr = "connection closed before the reply; the request is not sent twice";
        return CURLE_GOT_NOTHING;
    }
    if (result != CURLE_OK) {
        netErr
            = t.errorBuffer[0] ? QByteArray(t.errorBuffer) : QByteArray(curl_easy_strerror(result));
        // A failure after the reply began still leaves what arrived in head and body.
        return static_cast<int>(result);
    }
    if (connectOnly) {
        return CHttpBase2::HTTP_OK;
    }
    if (!t.headEnded) {
        // libcurl takes a connection that ends inside the header block for a whole reply.
        netErr = "connection closed inside the reply's header block";
        return CURLE_PARTIAL_FILE;
    }
    long status = 0;
    const CURLcode ic = curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    if (ic != CURLE_OK) {
        netErr = curl_easy_strerror(ic);
        return static_cast<int>(ic);
    }
    // HTTP/2 and later end a body with its stream, not with the connection.
    long version = 0;
    const bool http1 = curl_easy_getinfo(t.easy, CURLINFO_HTTP_VERSION, &version) == CURLE_OK
        && (version == CURL_HTTP_VERSION_1_0 || version == CURL_HTTP_VERSION_1_1);
    if (http1 && status >= 200 && status <= 299 && status != 204 && t.ssl && !t.closeNotifySeen
        && bodyEndsWithConnection(*t.head)) {
        netErr = "reply body ended without the server's TLS close_notify";
        return CURLE_PARTIAL_FILE;
    }
    lastStatus = status;
    if (status < 200 || status > 299) {
        netErr = "HTTP status " + QByteArray::number(static_cast<qlonglong>(status));
        return CHttpBase2::HTTP_ERR_STATUS;
    }
    return CHttpBase2::HTTP_OK;
}

} // namespace

HttpTimeoutOverride::HttpTimeoutOverride(int ms)
    : m_previous(g_timeoutOverride.exchange(ms > 0 ? ms : 0))
{
}

HttpTimeoutOverride::~HttpTimeoutOverride()
{
    g_timeoutOverride.store(m_previous);
}

CHttpBase2::AbortScope::AbortScope(std::function<bool()> mustEnd)
    : m_mustEnd(std::move(mustEnd))
    , m_outer(t_abortScope)
    // The thread's handles live until the thread ends, the scope (on its stack) no longer.
    , m_multi(threadHandles().multi)
{
    t_abortScope = this;
}

CHttpBase2::AbortScope::~AbortScope()
{
    t_abortScope = m_outer;
}

void CHttpBase2::AbortScope::wake() const
{
    if (m_multi) {
        curl_multi_wakeup(static_cast<CURLM*>(m_multi));
    }
}

bool CHttpBase2::AbortScope::endRequested()
{
    for (const AbortScope* s = t_abortScope; s; s = s->m_outer) {
        if (s->m_mustEnd && s->m_mustEnd()) {
            return true;
        }
    }
    return false;
}

void CHttpBase2::wakeAll()
{
    std::lock_guard<std::mutex> guard(wakeLock());
    for (CURLM* multi : wakeTargets()) {
        curl_multi_wakeup(multi);
    }
}

CHttpBase2::CHttpBase2(int sslVersion, int timeoutMs)
    : m_sslVersion(sslVersion)
    , m_timeoutMs(timeoutMs)
{
}

CHttpBase2::~CHttpBase2() = default;

int CHttpBase2::post(const QString& url, const QByteArray& body,
    const QMap<QString, QString>& headers, QString& resHead, QString& resBody)
{
    QByteArray head;
    QByteArray data;
    const int rc = perform(url, &body, headers, head, data, false);
    resHead = utf8UpToNul(head);
    resBody = utf8UpToNul(data);
    return rc;
}

int CHttpBase2::post(const QString& url, const QByteArray& body,
    const QMap<QString, QString>& headers, QString& resHead, QByteArray& resBody)
{
    QByteArray head;
    const int rc = perform(url, &body, headers, head, resBody, false);
    resHead = QString::fromUtf8(head);
    return rc;
}

int CHttpBase2::checkNet(QString url, int port, bool useSsl)
{
    QString target = url.trimmed();
    const int scheme = target.indexOf(QLatin1String("://"));
    if (scheme >= 0) {
        target = target.mid(scheme + 3);
    }
    target = (useSsl ? QStringLiteral("https://") : QStringLiteral("http://")) + target;
    const short saved = m_reqPort;
    if (port > 0 && port <= 0xffff) {
        m_reqPort = static_cast<short>(port);
    }
    QByteArray head;
    QByteArray data;
    const int rc = perform(target, nullptr, {}, head, data, true);
    m_reqPort = saved;
    return rc;
}

int CHttpBase2::perform(const QString& url, const QByteArray* body,
    const QMap<QString, QString>& headers, QByteArray& resHead, QByteArray& resBody,
    bool connectOnly)
{
    m_netErr.clear();
    m_lastStatus = 0;
    resHead.clear();
    resBody.clear();

    CurlShared& sh = shared();
    ThreadHandles& th = threadHandles();
    if (sh.initResult != CURLE_OK || !sh.share || !th.easy || !th.multi) {
        m_netErr = "libcurl could not be initialised";
        return HTTP_ERR_INIT;
    }

    RequestOptions options;
    options.url = url.trimmed();
    options.port = static_cast<quint16>(m_reqPort);
    options.headers = &headers;
    options.body = body;
    options.connectOnly = connectOnly;
    options.minimumTls = minimumTls(m_sslVersion);
    const int overrideMs = g_timeoutOverride.load();
    options.timeoutMs = overrideMs > 0 ? overrideMs : m_timeoutMs;
    // Read per request: the host may change it at any time.
    options.caBundle
        = SettingsSingleton::instance()->getValue(QStringLiteral("caBundle"), false).toString();
    if (!options.caBundle.isEmpty()) {
        // The CAs it holds decide whom the client believes: checked as the deployment is.
        const QString refused = hostpaths::checkReadFile(options.caBundle);
        if (!refused.isEmpty()) {
            m_netErr = "CA bundle not used: " + hostpaths::oneLine(refused);
            return HTTP_ERR_INIT;
        }
    }
    options.useDesktopProxy = SettingsSingleton::instance()
                                  ->getValue(QStringLiteral("desktopProxy"), false, true)
                                  .toBool();
    for (;;) {
        Transfer t(&resHead, &resBody);
        const int rc = prepare(t, options, th.easy, sh.share, m_netErr);
        if (rc != HTTP_OK) {
            return rc;
        }

        // Send and wait.
        const CURLcode result = runTransfer(th.multi, t);

        // Nothing was sent on the kept connection given up: once more, on a new one.
        if (t.keptConnectionStale && !t.stopped && !options.freshConnection) {
            resHead.clear();
            resBody.clear();
            options.freshConnection = true;
            continue;
        }

        // Collect.
        return collect(t, result, connectOnly, m_netErr, m_lastStatus);
    }
}

QString CloudErrorDescription(int code, ErrOpType opType, int flag)
{
    Q_UNUSED(opType);
    Q_UNUSED(flag);
    const char* text = nullptr;
    switch (code) {
    case CHttpBase2::HTTP_OK:
        text = QT_TRANSLATE_NOOP("CloudError", "The request succeeded.");
        break;
    case CHttpBase2::HTTP_ERR_INIT:
        text = QT_TRANSLATE_NOOP("CloudError", "The network client could not be started.");
        break;
    case CHttpBase2::HTTP_ERR_STATUS:
        text = QT_TRANSLATE_NOOP("CloudError", "The server answered with an error.");
        break;
    case CHttpBase2::HTTP_ERR_BAD_URL:
        text = QT_TRANSLATE_NOOP("CloudError", "The server address is not valid.");
        break;
    case CHttpBase2::HTTP_ERR_BAD_HEADER:
        text = QT_TRANSLATE_NOOP("CloudError", "The request could not be built.");
        break;
    case CHttpBase2::HTTP_ERR_REPLY_TOO_LARGE:
        text = QT_TRANSLATE_NOOP("CloudError", "The server's reply was too large.");
        break;
    case CHttpBase2::HTTP_ERR_STOPPED:
        text = QT_TRANSLATE_NOOP("CloudError", "The request was cancelled.");
        break;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        text = QT_TRANSLATE_NOOP("CloudError", "The server address is not valid.");
        break;
    case CURLE_COULDNT_RESOLVE_PROXY:
        text = QT_TRANSLATE_NOOP("CloudError", "The proxy server could not be found.");
        break;
    case CURLE_COULDNT_RESOLVE_HOST:
        text = QT_TRANSLATE_NOOP(
            "CloudError", "The server could not be found. Check your network connection.");
        break;
    case CURLE_COULDNT_CONNECT:
        text = QT_TRANSLATE_NOOP(
            "CloudError", "Could not connect to the server. Check your network connection.");
        break;
    case CURLE_OPERATION_TIMEDOUT:
        text = QT_TRANSLATE_NOOP("CloudError", "The network request timed out. Please try again.");
        break;
    case CURLE_SSL_CONNECT_ERROR:
        text = QT_TRANSLATE_NOOP("CloudError", "A secure connection to the server failed.");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_ISSUER_ERROR:
        text = QT_TRANSLATE_NOOP("CloudError",
            "The server's identity could not be verified; the connection "
            "was refused for your safety.");
        break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        text = QT_TRANSLATE_NOOP(
            "CloudError", "The connection to the server was interrupted. Please try again.");
        break;
    case CURLE_OUT_OF_MEMORY:
        text = QT_TRANSLATE_NOOP("CloudError", "Out of memory.");
        break;
    case CURLE_TOO_MANY_REDIRECTS:
        text = QT_TRANSLATE_NOOP("CloudError", "The server redirected the request too often.");
        break;
    default:
        break;
    }
    // English, as the catalogue's source text: the library's English message stays English
    // and its Chinese one is the translation (context "CloudError").
    if (!text) {
        return QStringLiteral("Network error (code %1).").arg(code);
    }
    return QString::fromLatin1(text);
}
