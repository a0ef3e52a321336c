#include "HttpBase2.h"

#include "settingssingleton.h"
#include "utf8text_p.h"

#include <QCoreApplication>
#include <QFile>

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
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

size_t appendData(char* data, size_t size, size_t count, void* user)
{
    static_cast<QByteArray*>(user)->append(data, static_cast<int>(size * count));
    return size * count;
}

size_t appendHeader(char* data, size_t size, size_t count, void* user)
{
    auto* head = static_cast<QByteArray*>(user);
    // Interim replies (100 Continue) come first: keep the header block of the final reply.
    if (size * count >= 5 && qstrncmp(data, "HTTP/", 5) == 0) {
        // Emptied, keeping the room reserved for it.
        head->resize(0);
    }
    head->append(data, static_cast<int>(size * count));
    return size * count;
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

// A thread's easy handle, and the parsed URLs and header lists of its last few requests: a
// login posts the same two URLs with the same headers every time, and parsing, checking and
// converting them again cost more than libcurl's own work on a kept connection. Entries are
// only ever used by their thread, and only during its own call.
struct ThreadState
{
    static constexpr size_t kCached = 4;

    struct Url
    {
        QString text;
        quint16 defaultPort = 0;
        std::unique_ptr<CURLU, UrlDeleter> handle;
    };
    struct Headers
    {
        QMap<QString, QString> headers;
        std::unique_ptr<curl_slist, SlistDeleter> list;
    };

    CURL* handle = nullptr;
    // The options every request of the handle shares, as last set; any change (or a request
    // that set something else) resets the handle and sets them again.
    struct Options
    {
        bool valid = false;
        long minimumTls = 0;
        long timeoutMs = 0;
        QString caBundle;
        bool operator==(const Options& o) const
        {
            return valid == o.valid && minimumTls == o.minimumTls && timeoutMs == o.timeoutMs
                && caBundle == o.caBundle;
        }
    } options;
    std::vector<Url> urls;
    std::vector<Headers> headerLists;

    ~ThreadState()
    {
        if (handle) {
            curl_easy_cleanup(handle);
        }
    }

    // The newest entry goes last; the oldest makes room for it.
    template<typename Entry>
    static Entry& keep(std::vector<Entry>& entries, Entry entry)
    {
        if (entries.size() >= kCached) {
            entries.erase(entries.begin());
        }
        entries.push_back(std::move(entry));
        return entries.back();
    }

    CURLU* findUrl(const QString& text, quint16 defaultPort)
    {
        for (const Url& u : urls) {
            if (u.defaultPort == defaultPort && u.text == text) {
                return u.handle.get();
            }
        }
        return nullptr;
    }
    CURLU* keepUrl(const QString& text, quint16 defaultPort, std::unique_ptr<CURLU, UrlDeleter> u)
    {
        return keep(urls, Url {text, defaultPort, std::move(u)}).handle.get();
    }
    curl_slist* findHeaders(const QMap<QString, QString>& headers)
    {
        for (const Headers& h : headerLists) {
            if (h.headers == headers) {
                return h.list.get();
            }
        }
        return nullptr;
    }
    curl_slist* keepHeaders(
        const QMap<QString, QString>& headers, std::unique_ptr<curl_slist, SlistDeleter> list)
    {
        return keep(headerLists, Headers {headers, std::move(list)}).list.get();
    }
};

ThreadState& threadState()
{
    // The share outlives every thread, so cleaning up at thread exit is safe.
    thread_local ThreadState t;
    if (!t.handle) {
        t.handle = curl_easy_init();
    }
    return t;
}

// Clears, when a request ends, the options that point into the call (its error buffer, body
// and reply buffers): the kept handle must hold no pointer past the call.
struct ClearOnExit
{
    explicit ClearOnExit(CURL* h)
        : handle(h)
    {
    }
    ~ClearOnExit()
    {
        if (handle) {
            curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);
            curl_easy_setopt(handle, CURLOPT_CURLU, nullptr);
            curl_easy_setopt(handle, CURLOPT_POSTFIELDS, nullptr);
            curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
            curl_easy_setopt(handle, CURLOPT_WRITEDATA, nullptr);
            curl_easy_setopt(handle, CURLOPT_HEADERDATA, nullptr);
        }
    }
    CURL* handle;
};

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

// The set-up steps below run once per URL, header set or option change, not per request:
// kept out of line, away from a warm request's path.

// Only http and https; the port of SetReqPort where the URL names none.
[[gnu::cold, gnu::noinline]] int parseUrl(const QString& urlText, quint16 reqPort,
    std::unique_ptr<CURLU, UrlDeleter>& out, QByteArray& error)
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

[[gnu::cold, gnu::noinline]] int buildHeaderList(const QMap<QString, QString>& headers,
    bool connectOnly, std::unique_ptr<curl_slist, SlistDeleter>& out, QByteArray& error)
{
    std::unique_ptr<curl_slist, SlistDeleter> list;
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
        curl_slist* next = curl_slist_append(list.get(), line.constData());
        if (!next) {
            error = "out of memory";
            return CHttpBase2::HTTP_ERR_INIT;
        }
        list.release();
        list.reset(next);
    }
    if (!connectOnly && !hasExpect) {
        // Servers that never send "100 Continue" would stall larger bodies.
        curl_slist* next = curl_slist_append(list.get(), "Expect:");
        if (!next) {
            error = "out of memory";
            return CHttpBase2::HTTP_ERR_INIT;
        }
        list.release();
        list.reset(next);
    }
    out = std::move(list);
    return CHttpBase2::HTTP_OK;
}

// The options every request of a handle shares (a probe's included).
[[gnu::cold, gnu::noinline]] CURLcode setSharedOptions(
    CURL* h, const ThreadState::Options& options, bool connectOnly, CURLSH* share)
{
    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(h, opt, value);
        }
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_FOLLOWLOCATION, 0L);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, options.minimumTls);
    if (!options.caBundle.isEmpty()) {
        // libcurl keeps its own copy of the name.
        set(CURLOPT_CAINFO, QFile::encodeName(options.caBundle).constData());
    }
    if (options.timeoutMs > 0) {
        set(CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeoutMs));
        set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeoutMs));
    }
    set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (connectOnly) {
        // A real probe: a fresh connection, not one from the cache, and none left behind.
        set(CURLOPT_CONNECT_ONLY, 1L);
        set(CURLOPT_FRESH_CONNECT, 1L);
        set(CURLOPT_FORBID_REUSE, 1L);
    } else {
        set(CURLOPT_SHARE, share);
        // The default (5) would close idle shared connections as soon as a few threads post
        // at once.
        set(CURLOPT_MAXCONNECTS, 32L);
        set(CURLOPT_POST, 1L);
        set(CURLOPT_WRITEFUNCTION, appendData);
        set(CURLOPT_HEADERFUNCTION, appendHeader);
    }
    return rc;
}

} // namespace

CHttpBase2::CHttpBase2(int sslVersion, int timeoutMs)
    : m_sslVersion(sslVersion)
    , m_timeoutMs(timeoutMs)
{
}

CHttpBase2::~CHttpBase2() = default;

void CHttpBase2::setTimeoutOverride(int ms)
{
    g_timeoutOverride.store(ms > 0 ? ms : 0);
}

CHttpBase2::TimeoutOverride::TimeoutOverride(int ms)
    : m_previous(g_timeoutOverride.exchange(ms > 0 ? ms : 0))
{
}

CHttpBase2::TimeoutOverride::~TimeoutOverride()
{
    g_timeoutOverride.store(m_previous);
}

int CHttpBase2::post(const QString& url, const QByteArray& body,
    const QMap<QString, QString>& headers, QString& resHead, QString& resBody)
{
    QByteArray head;
    QByteArray data;
    const int rc = perform(url, &body, headers, head, data, false, false);
    resHead = utf8UpToNul(head);
    resBody = utf8UpToNul(data);
    return rc;
}

int CHttpBase2::post(const QString& url, const QByteArray& body,
    const QMap<QString, QString>& headers, QString& resHead, QByteArray& resBody)
{
    QByteArray head;
    const int rc = perform(url, &body, headers, head, resBody, false, false);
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
    const int rc = perform(target, nullptr, {}, head, data, true, useSsl);
    m_reqPort = saved;
    return rc;
}

int CHttpBase2::perform(const QString& url, const QByteArray* body,
    const QMap<QString, QString>& headers, QByteArray& resHead, QByteArray& resBody,
    bool connectOnly, bool)
{
    m_netErr.clear();
    m_lastStatus = 0;
    resHead.clear();
    resBody.clear();
    // Header lines arrive one by one: room for a usual block at once.
    resHead.reserve(1024);

    CurlShared& sh = shared();
    if (sh.initResult != CURLE_OK || !sh.share) {
        m_netErr = "libcurl could not be initialised";
        return HTTP_ERR_INIT;
    }
    // Probes use a handle of their own and nothing cached; requests use the thread's.
    ThreadState* state = connectOnly ? nullptr : &threadState();
    // Declared before the easy handle, which uses them until it is cleaned up.
    std::unique_ptr<CURLU, UrlDeleter> ownUrl;
    std::unique_ptr<curl_slist, SlistDeleter> ownHeaders;

    const QString urlText = url.trimmed();
    const quint16 reqPort = static_cast<quint16>(m_reqPort);
    CURLU* urlHandle = state ? state->findUrl(urlText, reqPort) : nullptr;
    if (!urlHandle) {
        std::unique_ptr<CURLU, UrlDeleter> curlUrl;
        const int rc = parseUrl(urlText, reqPort, curlUrl, m_netErr);
        if (rc != HTTP_OK) {
            return rc;
        }
        if (state) {
            urlHandle = state->keepUrl(urlText, reqPort, std::move(curlUrl));
        } else {
            ownUrl = std::move(curlUrl);
            urlHandle = ownUrl.get();
        }
    }

    curl_slist* headerList = state ? state->findHeaders(headers) : nullptr;
    if (!headerList) {
        std::unique_ptr<curl_slist, SlistDeleter> list;
        const int rc = buildHeaderList(headers, connectOnly, list, m_netErr);
        if (rc != HTTP_OK) {
            return rc;
        }
        if (state) {
            headerList = state->keepHeaders(headers, std::move(list));
        } else {
            ownHeaders = std::move(list);
            headerList = ownHeaders.get();
        }
    }

    // Requests reuse one easy handle per thread: a fresh handle builds (and tears down) its
    // own internal multi handle and wake-up socket pair every time. Probes get their own.
    std::unique_ptr<CURL, CurlDeleter> probeHandle;
    CURL* h = nullptr;
    if (connectOnly) {
        probeHandle.reset(curl_easy_init());
        h = probeHandle.get();
    } else {
        h = state->handle;
    }
    if (!h) {
        m_netErr = "out of memory";
        return HTTP_ERR_INIT;
    }
    char errorBuffer[CURL_ERROR_SIZE];
    errorBuffer[0] = '\0';
    const ClearOnExit clearOnExit(connectOnly ? nullptr : h);
    const int overrideMs = g_timeoutOverride.load();
    ThreadState::Options options;
    options.valid = true;
    options.minimumTls = minimumTls(m_sslVersion);
    options.timeoutMs = overrideMs > 0 ? overrideMs : m_timeoutMs;
    // Read per request: the host may change it at any time.
    options.caBundle
        = SettingsSingleton::instance()->getValue(QStringLiteral("caBundle"), false).toString();

    CURLcode rc = CURLE_OK;
    auto set = [&](CURLoption opt, auto value) {
        if (rc == CURLE_OK) {
            rc = curl_easy_setopt(h, opt, value);
        }
    };
    // A kept handle keeps its options between requests: setting a dozen of them again (the
    // protocol list is parsed each time) costs more than libcurl's work on a kept connection.
    const bool sameOptions = !connectOnly && state->options == options;
    if (!sameOptions) {
        if (!connectOnly) {
            state->options = ThreadState::Options();
            curl_easy_reset(h);
        }
        rc = setSharedOptions(h, options, connectOnly, sh.share);
        if (rc == CURLE_OK && !connectOnly) {
            state->options = options;
        }
    }
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_CURLU, urlHandle);
    if (!connectOnly) {
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body ? body->size() : 0));
        set(CURLOPT_POSTFIELDS, body ? body->constData() : "");
        set(CURLOPT_HTTPHEADER, headerList);
        set(CURLOPT_WRITEDATA, &resBody);
        set(CURLOPT_HEADERDATA, &resHead);
    }
    if (rc != CURLE_OK) {
        if (!connectOnly) {
            state->options = ThreadState::Options();
        }
        m_netErr = QByteArray("libcurl option refused: ") + curl_easy_strerror(rc);
        return HTTP_ERR_INIT;
    }

    rc = curl_easy_perform(h);
    if (rc == CURLE_SEND_ERROR && !connectOnly && resHead.isEmpty() && resBody.isEmpty()) {
        // A cached connection the server closed just as we reused it: the request never
        // reached the server, so sending it once more on a new connection is safe.
        long newConnections = -1;
        // The next request starts from a reset handle again.
        state->options = ThreadState::Options();
        if (curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &newConnections) == CURLE_OK
            && newConnections == 0 && curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L) == CURLE_OK) {
            errorBuffer[0] = '\0';
            rc = curl_easy_perform(h);
        }
    }
    if (rc != CURLE_OK) {
        m_netErr = errorBuffer[0] ? QByteArray(errorBuffer) : QByteArray(curl_easy_strerror(rc));
        // A failure after the reply began still leaves what arrived in head and body.
        return static_cast<int>(rc);
    }
    if (connectOnly) {
        return HTTP_OK;
    }
    long status = 0;
    const CURLcode ic = curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (ic != CURLE_OK) {
        m_netErr = curl_easy_strerror(ic);
        return static_cast<int>(ic);
    }
    m_lastStatus = status;
    if (status < 200 || status > 299) {
        m_netErr = "HTTP status " + QByteArray::number(static_cast<qlonglong>(status));
        return HTTP_ERR_STATUS;
    }
    return HTTP_OK;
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
    if (!text) {
        return QCoreApplication::translate("CloudError", "Network error (code %1).").arg(code);
    }
    return QCoreApplication::translate("CloudError", text);
}
