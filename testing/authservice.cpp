// SPDX-License-Identifier: BSD-3-Clause
#include "authservice_p.h"

#include "deployment.h"
#include "testcerts.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QUrlQuery>

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>

#include <sys/socket.h>

#include <chrono>

// ---------------------------------------------------------------------------------------------
// crypto

namespace AuthServiceCrypto {

namespace {

// Runs one complete AES-128 operation for the four wrappers below, in either direction. The key
// must be 16 bytes and the IV either empty (ECB) or 16 bytes. On failure it returns false and
// leaves out as it was, so a caller's buffer never holds partial plain text.
bool cipherRun(const EVP_CIPHER* type, bool encrypt, const QByteArray& key, const QByteArray& iv,
    const QByteArray& in, QByteArray& out)
{
    if (key.size() != 16 || (!iv.isEmpty() && iv.size() != 16)) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (!ctx) {
        return false;
    }
    bool ok = EVP_CipherInit_ex(ctx, type, nullptr,
                  reinterpret_cast<const unsigned char*>(key.constData()),
                  iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData()),
                  encrypt ? 1 : 0)
        == 1;
    // OpenSSL's default padding can lengthen the data by up to one 16-byte block, so the buffer is
    // larger than the input. For example, 20 bytes encrypt to 32, and 16 bytes also to 32, because
    // a full block of padding is added.
    QByteArray buf(in.size() + 32, Qt::Uninitialized);
    int n1 = 0, n2 = 0;
    if (ok) {
        ok = EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(buf.data()), &n1,
                 reinterpret_cast<const unsigned char*>(in.constData()), in.size())
            == 1;
    }
    if (ok) {
        // On decryption this is the step that checks the padding, so a wrong key usually shows up
        // here and not in the update call. The final block goes right after the n1 bytes already
        // written.
        ok = EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(buf.data()) + n1, &n2) == 1;
    }
    EVP_CIPHER_CTX_free(ctx);
    // OpenSSL's error queue belongs to the thread. An entry left by a failed decryption could be
    // taken for an error of the next TLS call on the same server thread.
    ERR_clear_error();
    if (!ok) {
        return false;
    }
    buf.truncate(n1 + n2);
    out = buf;
    return true;
}

} // namespace

// Returns an empty array when the key has the wrong size or OpenSSL fails. Success is never empty,
// since even empty plain text gives one 16-byte padding block.
QByteArray aesEcbEncrypt(const QByteArray& key, const QByteArray& plain)
{
    QByteArray out;
    cipherRun(EVP_aes_128_ecb(), true, key, {}, plain, out);
    return out;
}

bool aesEcbDecrypt(const QByteArray& key, const QByteArray& cipher, QByteArray& plain)
{
    return cipherRun(EVP_aes_128_ecb(), false, key, {}, cipher, plain);
}

QByteArray aesCbcEncrypt(const QByteArray& key, const QByteArray& iv, const QByteArray& plain)
{
    QByteArray out;
    cipherRun(EVP_aes_128_cbc(), true, key, iv, plain, out);
    return out;
}

bool aesCbcDecrypt(
    const QByteArray& key, const QByteArray& iv, const QByteArray& cipher, QByteArray& plain)
{
    // cipherRun accepts an empty IV for the sake of ECB, so the CBC direction has to insist on 16
    // bytes itself.
    if (iv.size() != 16) {
        return false;
    }
    return cipherRun(EVP_aes_128_cbc(), false, key, iv, cipher, plain);
}

QByteArray randomBytes(int n)
{
    QByteArray b(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), n) != 1) {
        // Ids, tokens and keys all come from here, so a generator failure ends the process instead
        // of handing out the zero-filled buffer.
        qFatal("RAND_bytes failed");
    }
    return b;
}

QString randomId()
{
    // 16 random bytes give 32 upper-case hex digits.
    return QString::fromLatin1(randomBytes(16).toHex().toUpper());
}

QString randomDigits(int n)
{
    const QByteArray b = randomBytes(n);
    QString s;
    for (char c : b) {
        // The cast matters where char is signed: byte 0xCB is 203 and gives '3', but read as -53
        // it would give a remainder of -3 and a character below '0'.
        s += QChar('0' + static_cast<unsigned char>(c) % 10);
    }
    return s;
}

} // namespace AuthServiceCrypto

using namespace AuthServiceCrypto;

// ---------------------------------------------------------------------------------------------
// keys

AuthService::Keys AuthService::Keys::testKeys(bool testEnvironment)
{
    Keys k;
    // Only the SSO key differs between the two environments; the other values are the same for
    // both.
    k.ssoKey = testEnvironment ? TestKeys::ssoKeyTest : TestKeys::ssoKeyProduction;
    k.aesKey = TestKeys::aesKey;
    k.aesIV = TestKeys::aesIV;
    k.hashPrefix = TestKeys::hashPrefix;
    k.simAppId = QString::fromLatin1(TestKeys::simAppId);
    k.simAppKey = QString::fromLatin1(TestKeys::simAppKey);
    k.simTemplateId = QString::fromLatin1(TestKeys::simTemplateId);
    return k;
}

// Starts from the test keys and overlays each value the deployment sets, one by one. A deployment
// that sets only some of them therefore ends up with a mix, and an invalid one yields the plain
// test keys.
AuthService::Keys AuthService::Keys::fromDeployment(bool testEnvironment)
{
    Keys k = testKeys(testEnvironment);
    auto take = [](const char* key, QByteArray& into) {
        const QString v = Deployment::value(QString::fromLatin1(key));
        // An empty value counts as not set and keeps the test key already in place.
        if (!v.isEmpty()) {
            // The text's bytes are the key itself, with no hex or base64 decoding, so a
            // 16-character ASCII value makes a 16-byte AES key.
            into = v.toUtf8();
        }
    };
    auto takeText = [](const char* key, QString& into) {
        const QString v = Deployment::value(QString::fromLatin1(key));
        if (!v.isEmpty()) {
            into = v;
        }
    };
    if (!Deployment::isValid()) {
        return k;
    }
    take(testEnvironment ? "keys/ssoKeyTest" : "keys/ssoKeyProduction", k.ssoKey);
    take("keys/aesKey", k.aesKey);
    take("keys/aesIV", k.aesIV);
    take("keys/hashPrefix", k.hashPrefix);
    takeText("sim/appId", k.simAppId);
    takeText("sim/appKey", k.simAppKey);
    takeText("sim/templateId", k.simTemplateId);
    return k;
}

// Makes a fresh set of keys made of printable characters, so that they can also be written as text
// settings. The lengths of the AES values are fixed by cipherRun, which takes nothing but 16
// bytes.
AuthService::Keys AuthService::Keys::random()
{
    static const char alnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    auto pick = [](int n, const char* set, int setLen) {
        QByteArray out;
        for (char c : randomBytes(n)) {
            // Maps each random byte to a character of the set. With the 36 characters of alnum,
            // byte 200 gives index 20, which is 'U'. setLen leaves out the string's terminating
            // zero.
            out += set[static_cast<unsigned char>(c) % setLen];
        }
        return out;
    };
    Keys k;
    k.ssoKey = pick(16, alnum, 36);
    k.aesKey = pick(16, alnum, 36);
    // These are 16 hex digits used as 16 raw bytes; decoding them would leave only 8, too short
    // for an IV.
    k.aesIV = pick(16, "0123456789ABCDEF", 16);
    k.hashPrefix = "loopback.test:";
    k.simAppId = QString::fromLatin1(pick(12, "0123456789", 10));
    k.simAppKey = QString::fromLatin1(pick(32, "0123456789ABCDEF", 16));
    k.simTemplateId = QString::fromLatin1(pick(22, alnum, 36));
    return k;
}

QString AuthService::endpointName(Endpoint e)
{
    switch (e) {
    case Endpoint::Status:
        return QStringLiteral("status");
    case Endpoint::Login:
        return QStringLiteral("thirdlogin");
    case Endpoint::SmsCode:
        return QStringLiteral("getDyncPasswd");
    case Endpoint::SmsVerify:
        return QStringLiteral("verifyDyncPasswd");
    case Endpoint::TokenRefresh:
        return QStringLiteral("authTokenRefresh");
    case Endpoint::DeviceAuth:
        return QStringLiteral("getUserAuthDevInfo");
    case Endpoint::Captcha:
        return QStringLiteral("verfycode");
    case Endpoint::SimResult:
        return QStringLiteral("querySendSingleMsgResult");
    case Endpoint::Unknown:
        break;
    }
    // Reached for Unknown and for a value outside the enumeration. The switch has no default
    // label, so a compiler can warn when a new endpoint is not listed.
    return QStringLiteral("unknown");
}

QString AuthService::RecordedRequest::field(const QString& name) const
{
    // The first field of that name wins. A missing field and a present but empty one both give an
    // empty string; fieldNames() tells them apart.
    for (const auto& f : xmlFields) {
        if (f.first == name) {
            return f.second;
        }
    }
    return {};
}

QStringList AuthService::RecordedRequest::fieldNames() const
{
    QStringList names;
    // Keeps the order of the request and any repeated names, so a caller can check both.
    for (const auto& f : xmlFields) {
        names << f.first;
    }
    return names;
}

// ---------------------------------------------------------------------------------------------
// transport

namespace {

// Per-connection record attached to the SSL object. infoCallback allocates it at the first
// handshake start, and the free callback registered in connIndex() deletes it.
struct ConnInfo
{
    AuthService::Private* d;
    int fd;
    bool counted;
};

int connIndex()
{
    // The function-local static registers the slot once per process, even when several server
    // threads get here first together. Each further call would otherwise create another index and
    // lose the records stored under the old one.
    static const int idx = SSL_get_ex_new_index(
        0, nullptr, nullptr, nullptr, [](void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
            // The SSL object goes before its socket is closed: forget the fd now, so that
            // stop() never shuts down a descriptor that was reused elsewhere.
            auto* info = static_cast<ConnInfo*>(ptr);
            // OpenSSL runs this for every SSL object that is freed, including those whose
            // handshake never started and which have no record.
            if (info) {
                info->d->noteSocket(info->fd, false);
                delete info;
            }
        });
    return idx;
}

// OpenSSL calls this on the thread that drives the connection. It finds its Private through the
// context's app data, which start() sets, registers the socket when the handshake begins and
// counts the handshake when it is done.
void infoCallback(const SSL* ssl, int where, int)
{
    auto* d = static_cast<AuthService::Private*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (!d) {
        return;
    }
    SSL* s = const_cast<SSL*>(ssl);
    auto* info = static_cast<ConnInfo*>(SSL_get_ex_data(s, connIndex()));
    // A later handshake start on the same connection finds the record already there, so the socket
    // is registered once and the record is not leaked.
    if ((where & SSL_CB_HANDSHAKE_START) && !info) {
        info = new ConnInfo {d, SSL_get_fd(ssl), false};
        SSL_set_ex_data(s, connIndex(), info);
        d->noteSocket(info->fd, true);
    }
    // TLS 1.3 may report more than one HANDSHAKE_DONE per connection: count the first.
    if ((where & SSL_CB_HANDSHAKE_DONE) && info && !info->counted) {
        info->counted = true;
        ++d->tlsHandshakes;
        // Resumed sessions are included in tlsHandshakes as well: one full and two resumed
        // connections give 3 handshakes and 2 resumptions.
        if (SSL_session_reused(s)) {
            ++d->tlsResumptions;
        }
    }
}

/** Counts every accepted TCP connection: the server queues one task per accepted socket. */
class CountingQueue : public httplib::TaskQueue
{
public:
    CountingQueue(std::atomic<int>& counter, size_t threads)
        : m_counter(counter)
        , m_pool(threads)
    {
    }
    void enqueue(std::function<void()> fn) override
    {
        // Counted before the task is handed to the pool, so a connection that still waits for a
        // free worker, or whose handshake later fails, is included.
        ++m_counter;
        m_pool.enqueue(std::move(fn));
    }
    void shutdown() override { m_pool.shutdown(); }

private:
    std::atomic<int>& m_counter;
    httplib::ThreadPool m_pool;
};

// Compares only the end of the path, so whatever base path the client puts in front makes no
// difference. Matching is case-sensitive, and anything unmatched becomes Unknown, which is still
// recorded and dispatched.
AuthService::Endpoint classify(const std::string& path)
{
    const QByteArray p = QByteArray::fromStdString(path);
    using E = AuthService::Endpoint;
    if (p.endsWith("/systemDown/status")) {
        return E::Status;
    }
    if (p.endsWith("/user/thirdlogin")) {
        return E::Login;
    }
    if (p.endsWith("/dorvin/getDyncPasswd.do")) {
        return E::SmsCode;
    }
    if (p.endsWith("/dorvin/verifyDyncPasswd.do")) {
        return E::SmsVerify;
    }
    if (p.endsWith("/dorvin/authTokenRefresh.do")) {
        return E::TokenRefresh;
    }
    if (p.endsWith("/dorvin/getUserAuthDevInfo.do")) {
        return E::DeviceAuth;
    }
    if (p.endsWith("/dorvin/verfycode.do")) {
        return E::Captcha;
    }
    if (p.endsWith("/dorvin/querySendSingleMsgResult.do")) {
        return E::SimResult;
    }
    return E::Unknown;
}

// Shuts the socket down in both directions but does not close it: the descriptor still belongs to
// the server, which closes it when the handler has returned. Whatever the server then tries to
// write no longer reaches the client.
void dropConnection(const httplib::Request& req, bool reset = false)
{
    if (req.ssl) {
        const int fd = SSL_get_fd(req.ssl);
        if (fd >= 0) {
            if (reset) {
                // No lingering: the close that follows sends a reset.
                const linger now {1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            }
            ::shutdown(fd, SHUT_RDWR);
        }
    }
}

QByteArray deepXml(int depth)
{
    QByteArray b = "<?xml version=\"1.0\" encoding=\"utf-8\"?><root><return>0</return>";
    // Each level costs 7 bytes, 3 for the opening tag and 4 for the closing one; the 16 spare
    // bytes cover the closing root tag. A depth of 1000 reserves 7016 bytes beyond the prologue.
    b.reserve(b.size() + depth * 7 + 16);
    for (int i = 0; i < depth; ++i) {
        b += "<a>";
    }
    for (int i = 0; i < depth; ++i) {
        b += "</a>";
    }
    b += "</root>";
    return b;
}

} // namespace

// Keeps the set of descriptors that stop() shuts down. It takes the lock itself, so nothing that
// may free an SSL object can run while this thread holds that lock.
void AuthService::Private::noteSocket(int fd, bool open)
{
    std::lock_guard<std::mutex> g(lock);
    if (open) {
        openSockets.insert(fd);
    } else {
        openSockets.erase(fd);
    }
}

// Returns the fault planned for the endpoint and uses up one of its turns. The caller must hold
// the lock, as the map is changed here.
AuthService::FaultSpec AuthService::Private::takeFault(Endpoint ep)
{
    auto it = faults.find(ep);
    if (it == faults.end() || it->fault == Fault::None) {
        return {};
    }
    FaultSpec plan = *it;
    // A positive count is reduced and the plan is removed with its last use: times 2 affects two
    // requests. A negative count is never reduced, so such a plan stays until it is replaced or
    // cleared.
    if (it->times > 0 && --it->times == 0) {
        faults.erase(it);
    }
    return plan;
}

// Sleeps for ms milliseconds, or without limit when ms is negative, until stop() or releaseHangs()
// ends the wait. False means that the service is stopping; a time-out and a release both return
// true.
bool AuthService::Private::waitInterruptible(int ms)
{
    std::unique_lock<std::mutex> g(lock);
    // Remembering the generation ties a wait to releases that come after it began. With a bare
    // flag, a release would also free later hangs, or someone would have to know when to reset it.
    const quint64 generation = hangGeneration;
    auto released = [&] { return stopping || hangGeneration != generation; };
    if (ms < 0) {
        wake.wait(g, released);
    } else {
        wake.wait_for(g, std::chrono::milliseconds(ms), released);
    }
    return !stopping;
}

// Runs on a server thread for every request: it records the request, takes any planned fault, and
// then either plays that fault or lets dispatch() build the real reply. The lock is held for short
// sections only, never while waiting, so tests can inspect or release a hanging request.
void AuthService::Private::handle(const httplib::Request& req, httplib::Response& res)
{
    RecordedRequest rec;
    rec.endpoint = classify(req.path);
    rec.method = QByteArray::fromStdString(req.method);
    rec.path = QByteArray::fromStdString(req.path);
    for (const auto& h : req.headers) {
        // The server adds the peer's and its own address as pseudo-headers: not on the wire.
        if (h.first == "REMOTE_ADDR" || h.first == "REMOTE_PORT" || h.first == "LOCAL_ADDR"
            || h.first == "LOCAL_PORT") {
            continue;
        }
        // Header names are case-insensitive in HTTP; storing them in lower case lets a lookup use
        // one spelling.
        rec.headers.insert(
            QByteArray::fromStdString(h.first).toLower(), QByteArray::fromStdString(h.second));
    }
    rec.body = QByteArray::fromStdString(req.body);

    FaultSpec fault;
    int index = 0;
    {
        // The fault is taken and the request appended under one lock, so concurrent requests use
        // up a counted fault in the order they are recorded. Appending before the fault is played
        // makes a hanging request visible to requests() at once.
        std::lock_guard<std::mutex> g(lock);
        fault = takeFault(rec.endpoint);
        rec.fault = fault.fault;
        index = recorded.size();
        recorded.append(rec);
    }
    // Writes the final record back, with the reply's code and verdict if there was a reply.
    // Without one, as after most faults, those two stay as they were.
    auto finish = [&](const ServiceReply* reply) {
        std::lock_guard<std::mutex> g(lock);
        // clearRequests() may have run while the lock was free, so the index can be past the end
        // or point to a newer request. Comparing the bodies keeps this record from overwriting a
        // different one.
        if (index < recorded.size() && recorded[index].body == rec.body) {
            recorded[index] = rec;
            if (reply) {
                recorded[index].replyCode = reply->code;
                recorded[index].verdict = reply->verdict;
            }
        }
    };
    auto setBody = [&](int status, const char* type, const QByteArray& body) {
        res.status = status;
        res.set_content(body.toStdString(), type);
    };

    switch (fault.fault) {
    case Fault::Delay:
        // The wait ends early on releaseHangs() too, and the request is then answered normally;
        // only stopping drops the connection.
        if (!waitInterruptible(fault.delayMs)) {
            dropConnection(req);
            finish(nullptr);
            return;
        }
        break;
    case Fault::Hang:
        // The result does not matter here: released or stopping, the client gets a closed
        // connection and no reply.
        waitInterruptible(-1);
        dropConnection(req);
        finish(nullptr);
        return;
    case Fault::DropConnection:
    case Fault::ResetConnection:
        dropConnection(req, fault.fault == Fault::ResetConnection);
        finish(nullptr);
        return;
    case Fault::Oversized:
        setBody(200, "text/xml", QByteArray(fault.size, 'x'));
        finish(nullptr);
        return;
    case Fault::EmptyBody:
        setBody(200, "text/plain", {});
        finish(nullptr);
        return;
    case Fault::Html:
        setBody(200, "text/html",
            "<html><head><title>Service Unavailable</title></head><body><h1>Service "
            "Unavailable</h1><p>Please try again later.</p></body></html>");
        finish(nullptr);
        return;
    case Fault::NotXml:
        setBody(200, "text/xml", "this is not xml: return=0 token=none");
        finish(nullptr);
        return;
    case Fault::NotJson:
        setBody(200, "application/json", "{\"code\": \"0\", \"data\": unterminated");
        finish(nullptr);
        return;
    case Fault::Moved:
        res.set_header("Location", "https://127.0.0.1/elsewhere");
        setBody(302, "text/html",
            "<html><head><title>302 Found</title></head><body><h2>Moved</h2><p>The document "
            "has moved <a href=\"https://127.0.0.1/elsewhere\">here</a>.</p></body></html>");
        finish(nullptr);
        return;
    case Fault::ServerError:
        // A plan that gives no positive status gets 500.
        setBody(fault.status > 0 ? fault.status : 500, "text/html",
            "<html><body><h1>Internal Server Error</h1></body></html>");
        finish(nullptr);
        return;
    case Fault::HeaderCut:
        if (req.ssl) {
            // A clean TLS end, so that only the missing empty line shows the cut.
            static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\n";
            // The request's connection is this thread's for the handler's duration.
            SSL* ssl = const_cast<SSL*>(req.ssl);
            SSL_write(ssl, head, int(sizeof head - 1));
            SSL_shutdown(ssl);
        }
        dropConnection(req);
        finish(nullptr);
        return;
    case Fault::DeepXml:
        setBody(200, "text/xml", deepXml(fault.depth));
        finish(nullptr);
        return;
    case Fault::Canned:
        res.status = fault.status;
        res.set_content(fault.body.toStdString(),
            fault.contentType.isEmpty() ? "text/plain" : fault.contentType.constData());
        finish(nullptr);
        return;
    // These three go on to the real reply. The last two alter it further down, after the service
    // has processed the request as usual.
    case Fault::None:
    case Fault::WrongKey:
    case Fault::TruncatedBody:
        break;
    }

    ServiceReply reply;
    QByteArray ssoKey;
    {
        // The reply and the copy of the key come from the same locked section, so a setKeys() in
        // between cannot pair the reply with another key. Encryption below then works on the copy
        // without the lock.
        std::lock_guard<std::mutex> g(lock);
        reply = dispatch(rec.endpoint, rec);
        ssoKey = keys.ssoKey;
    }

    // Applies only to replies that carry encrypted login data; for others, a WrongKey plan leaves
    // the reply unchanged but has still used up its turn.
    if (fault.fault == Fault::WrongKey && !reply.loginPlain.isEmpty()) {
        // Another key whose cipher text is certain not to open under the real one: a wrong
        // key fails the padding check only most of the time, so retry until it does.
        QByteArray plain = reply.loginPlain;
        QByteArray cipher;
        // A wrong key passes the padding check roughly once in 256 tries, so the first attempt
        // nearly always does. The limit of 64 keeps the loop finite.
        for (int attempt = 0; attempt < 64; ++attempt) {
            QByteArray other = randomBytes(16);
            cipher = aesEcbEncrypt(other, plain);
            QByteArray probe;
            if (other != ssoKey && !aesEcbDecrypt(ssoKey, cipher, probe)) {
                break;
            }
            // The extra space changes the plain text, so the next attempt differs in its data as
            // well as in its key.
            plain += ' ';
        }
        QJsonObject o;
        o.insert(QStringLiteral("code"), QString::fromLatin1(reply.loginCode));
        o.insert(QStringLiteral("data"), QString::fromLatin1(cipher.toHex()));
        // Replaces just the body; the status, content type and recorded verdict remain those of
        // the real reply, so the record shows what the service decided and not that the client
        // could not read it.
        reply.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    }

    res.status = reply.status;
    if (fault.fault == Fault::TruncatedBody) {
        // Full Content-Length, half the bytes, then the connection closes.
        auto body = std::make_shared<std::string>(reply.body.toStdString());
        // The provider runs after this function has returned, when the server writes the response.
        // The body is therefore held by a shared pointer captured by value, as reply is gone by
        // then.
        res.set_content_provider(body->size(),
            reply.contentType.isEmpty() ? "text/plain" : reply.contentType.constData(),
            [body](size_t offset, size_t, httplib::DataSink& sink) {
                const size_t half = body->size() / 2;
                if (offset < half) {
                    sink.write(body->data() + offset, half - offset);
                }
                // For a 100-byte body, the first call sends 50 bytes and returns true; the second
                // starts at offset 50, sends nothing and returns false, which makes the server
                // give up and close. A one-byte body has no half to send and fails on the first
                // call.
                return offset == 0 && half > 0;
            });
    } else {
        res.set_content(reply.body.toStdString(),
            reply.contentType.isEmpty() ? "text/plain" : reply.contentType.constData());
    }
    finish(&reply);
}

// ---------------------------------------------------------------------------------------------
// lifecycle

AuthService::Private::Private(AuthService* q)
    : q(q)
{
}

AuthService::Private::~Private() = default;

// Takes its keys from the deployment where it sets them, and otherwise the test keys.
AuthService::AuthService()
    : AuthService(Keys::fromDeployment(), Options())
{
}

AuthService::AuthService(const Keys& keys)
    : AuthService(keys, Options())
{
}

// Only stores the settings. Nothing listens until start(), so a failure to load certificates or
// bind is reported there and not by the constructor.
AuthService::AuthService(const Keys& keys, const Options& options)
    : d(new Private(this))
{
    d->keys = keys;
    d->options = options;
}

AuthService::~AuthService()
{
    // The server thread and its handlers use the Private object through a plain pointer, so they
    // must have ended before it is destroyed.
    stop();
}

// Picks certificates, builds the TLS server, binds to the loopback address and starts the
// listening thread, in that order. It returns true only when the server loop accepts requests, and
// is also true when already running. On failure errorString() says why, and start() can be called
// again.
bool AuthService::start()
{
    if (d->running) {
        return true;
    }
    d->certFile = d->options.certFile;
    d->keyFile = d->options.keyFile;
    d->caFile = d->options.caFile;
    // A missing half replaces both files and the CA together, because a certificate works only
    // with its own private key.
    if (d->certFile.isEmpty() || d->keyFile.isEmpty()) {
        const TestCerts& certs = TestCerts::shared();
        if (!certs.ok) {
            d->error = QStringLiteral("no test certificates: ") + certs.error;
            return false;
        }
        d->certFile = certs.serverCert;
        d->keyFile = certs.serverKey;
        d->caFile = certs.caCert;
    }
    {
        std::lock_guard<std::mutex> g(d->lock);
        // A previous stop() leaves the flag set; without this reset, every Delay or Hang after a
        // restart would end at once and drop its connection.
        d->stopping = false;
    }
    Private* dp = d.get();
    const QByteArray cert = QFile::encodeName(d->certFile);
    const QByteArray key = QFile::encodeName(d->keyFile);
    // The callback runs while the server object is being constructed. Returning false makes
    // is_valid() false, which is how a bad certificate, or a key that does not match it, is
    // noticed below.
    d->server.reset(new httplib::SSLServer([dp, cert, key](SSL_CTX& ctx) {
        if (SSL_CTX_use_certificate_chain_file(&ctx, cert.constData()) != 1
            || SSL_CTX_use_PrivateKey_file(&ctx, key.constData(), SSL_FILETYPE_PEM) != 1
            || SSL_CTX_check_private_key(&ctx) != 1) {
            ERR_clear_error();
            return false;
        }
        SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
        // infoCallback reads this pointer and does nothing while it is null, so without it no
        // handshake would be counted and no socket registered for stop().
        SSL_CTX_set_app_data(&ctx, dp);
        SSL_CTX_set_info_callback(&ctx, infoCallback);
        return true;
    }));
    if (!d->server->is_valid()) {
        d->error = QStringLiteral("cannot load the server certificate ") + d->certFile;
        d->server.reset();
        return false;
    }
    httplib::SSLServer& svr = *d->server;
    // The server takes ownership of the queue returned here. The counter is held in Private
    // instead of the queue, so its value outlives the server and carries on after a restart.
    svr.new_task_queue
        = [dp] { return new CountingQueue(dp->tcpConnections, dp->options.workers); };
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_max_count(dp->options.keepAliveMaxRequests);
    svr.set_keep_alive_timeout(dp->options.keepAliveSeconds);
    svr.set_read_timeout(10);
    svr.set_write_timeout(10);
    // Request bodies over 8 MiB (8388608 bytes) are refused by the server before handle() sees
    // them.
    svr.set_payload_max_length(8 * 1024 * 1024);
    auto handler
        = [dp](const httplib::Request& req, httplib::Response& res) { dp->handle(req, res); };
    // One handler takes every path, so an unknown path is recorded too and classify() does the
    // routing.
    svr.Post(".*", handler);
    svr.Get(".*", handler);

    if (d->options.port) {
        // bind_to_port() only reports success, so the requested number is stored, or -1 to match
        // the failure value of bind_to_any_port(). One test below covers both cases.
        d->boundPort = svr.bind_to_port("127.0.0.1", d->options.port) ? d->options.port : -1;
    } else {
        d->boundPort = svr.bind_to_any_port("127.0.0.1");
    }
    if (d->boundPort <= 0) {
        d->error = QStringLiteral("cannot bind 127.0.0.1:%1").arg(d->options.port);
        d->server.reset();
        d->boundPort = 0;
        return false;
    }
    // Shared with the thread by value because the thread goes on after start() has returned; a
    // reference to a local variable would dangle when it sets the flag.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    d->thread = std::thread([dp, ended] {
        dp->server->listen_after_bind();
        *ended = true;
    });
    // The server ignores stop() until its loop runs: return only once it does.
    while (!svr.is_running() && !*ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!svr.is_running()) {
        // The thread uses the server object, so it is joined before that object is destroyed.
        d->thread.join();
        d->server.reset();
        d->boundPort = 0;
        d->error = QStringLiteral("the server loop ended at once");
        return false;
    }
    d->running = true;
    d->error.clear();
    return true;
}

// Wakes waiting handlers, closes connections and waits for the server thread. It does nothing when
// no server exists, so calling it twice, or from the destructor after an explicit stop, is
// harmless.
void AuthService::stop()
{
    if (!d->server) {
        return;
    }
    {
        // Setting the flag under the lock means a handler about to wait either sees it or is
        // already waiting when notify_all() comes. The lock also keeps a descriptor in the set
        // from being closed and reused during the loop.
        std::lock_guard<std::mutex> g(d->lock);
        d->stopping = true;
        // Idle keep-alive connections would hold the workers for their whole time-out.
        for (int fd : d->openSockets) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    d->wake.notify_all();
    // Runs without the lock: the handlers still have to write their records, and each SSL object
    // that is freed calls noteSocket(), so holding it here would deadlock with the join.
    d->server->stop();
    if (d->thread.joinable()) {
        d->thread.join();
    }
    d->server.reset();
    d->running = false;
    d->boundPort = 0;
}

bool AuthService::isRunning() const
{
    return d->running;
}

QString AuthService::errorString() const
{
    return d->error;
}

quint16 AuthService::port() const
{
    // Zero until start() succeeds and again after stop(), so url() is meaningful only while the
    // service runs.
    return static_cast<quint16>(d->boundPort);
}

QString AuthService::url() const
{
    return QStringLiteral("https://") + hostAndPort();
}

QString AuthService::hostAndPort() const
{
    return QStringLiteral("127.0.0.1:%1").arg(port());
}

QString AuthService::caFile() const
{
    // The file chosen by start() comes first. Before that, the caller's option applies, then the
    // shared test certificates.
    if (!d->caFile.isEmpty()) {
        return d->caFile;
    }
    if (!d->options.caFile.isEmpty()) {
        return d->options.caFile;
    }
    return TestCerts::shared().caCert;
}

AuthService::Keys AuthService::keys() const
{
    std::lock_guard<std::mutex> g(d->lock);
    // Returns a copy, so the caller can use the keys without the lock. Do not call this with the
    // lock held, as the mutex is not recursive.
    return d->keys;
}

void AuthService::setKeys(const Keys& keys)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->keys = keys;
}

// ---------------------------------------------------------------------------------------------
// accounts and tokens

void AuthService::addAccount(const ServiceAccount& account)
{
    std::lock_guard<std::mutex> g(d->lock);
    ServiceAccount a = account;
    // An account without a phone number gets its own name as the number.
    if (a.phone.isEmpty()) {
        a.phone = a.account;
    }
    // Replaces any entry of the same name as a whole, trusted devices included. To change one
    // field, read accountInfo(), modify the copy and pass it to updateAccount().
    d->accounts.insert(a.account, a);
}

bool AuthService::hasAccount(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->accounts.contains(account);
}

AuthService::ServiceAccount AuthService::accountInfo(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    // An unknown account yields a default-constructed entry; hasAccount() tells the difference.
    return d->accounts.value(account);
}

void AuthService::updateAccount(const ServiceAccount& account)
{
    addAccount(account);
}

void AuthService::removeAccount(const QString& account)
{
    std::lock_guard<std::mutex> g(d->lock);
    // Removes the account only. Its tokens and records stay, and tokens() still lists them.
    d->accounts.remove(account);
}

void AuthService::trustDevice(const QString& account, const QString& deviceId)
{
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->accounts.find(account);
    // An unknown account is ignored, not created.
    if (it != d->accounts.end()) {
        it->trustedDevices.insert(deviceId);
    }
}

bool AuthService::isDeviceTrusted(const QString& account, const QString& deviceId) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->accounts.value(account).trustedDevices.contains(deviceId);
}

// Creates and stores a token; the caller holds the lock, which lets approveDevice() issue one
// within its own locked section. The account does not have to exist.
AuthService::TokenInfo AuthService::Private::issueTokenLocked(
    const QString& account, const QString& deviceId)
{
    TokenInfo t;
    t.token = randomId();
    t.account = account;
    t.deviceId = deviceId;
    t.issued = now();
    t.lifetime = accounts.value(account).tokenLifetime;
    // A lifetime of zero or less would make the token expired from the start, so one hour is used.
    if (t.lifetime <= 0) {
        t.lifetime = 3600;
    }
    tokenMap.insert(t.token, t);
    return t;
}

bool AuthService::Private::tokenValidLocked(const TokenInfo& t) const
{
    // The empty-token test rejects the default entry that a lookup of an unknown token returns.
    // The limit itself is excluded: with a lifetime of 3600, a token is valid at 3599 seconds and
    // expired at 3600.
    return !t.token.isEmpty() && !t.revoked && t.issued.secsTo(now()) < t.lifetime;
}

QString AuthService::issueToken(const QString& account, const QString& deviceId)
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->issueTokenLocked(account, deviceId).token;
}

bool AuthService::isTokenValid(const QString& token) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->tokenValidLocked(d->tokenMap.value(token));
}

AuthService::TokenInfo AuthService::tokenInfo(const QString& token) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->tokenMap.value(token);
}

QVector<AuthService::TokenInfo> AuthService::tokens(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    QVector<TokenInfo> out;
    for (const TokenInfo& t : d->tokenMap) {
        // An empty account selects every token. Revoked and expired ones are listed as well, so
        // use isTokenValid() for their state.
        if (account.isEmpty() || t.account == account) {
            out << t;
        }
    }
    return out;
}

void AuthService::revokeToken(const QString& token)
{
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->tokenMap.find(token);
    if (it != d->tokenMap.end()) {
        // The token is marked and not removed, so tokenInfo() can still show that it existed and
        // was revoked.
        it->revoked = true;
    }
}

void AuthService::revokeTokens(const QString& account)
{
    std::lock_guard<std::mutex> g(d->lock);
    for (TokenInfo& t : d->tokenMap) {
        if (t.account == account) {
            t.revoked = true;
        }
    }
}

QString AuthService::issueSsoToken(const QString& account)
{
    std::lock_guard<std::mutex> g(d->lock);
    const QString token = randomId();
    // SSO tokens have a map of their own, so isTokenValid() and tokens() do not know them.
    d->ssoTokens.insert(token, {account, d->now(), false});
    return token;
}

// ---------------------------------------------------------------------------------------------
// phone side

QVector<AuthService::AuthRecord> AuthService::authRecords(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    QVector<AuthRecord> out;
    // Walks the separate order list, because the map does not keep the order in which records were
    // added. protectRecords(), qrSessions() and simTasks() do the same.
    for (const QString& id : d->authRecordOrder) {
        const AuthRecord& r = d->authRecordMap[id];
        if (account.isEmpty() || r.account == account) {
            out << r;
        }
    }
    return out;
}

bool AuthService::approveDevice(const QString& recordId)
{
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->authRecordMap.find(recordId);
    // Only a pending, unexpired record can be approved, so a second call returns false and issues
    // no second token.
    if (it == d->authRecordMap.end() || it->state != RecordState::Pending
        || d->expired(it->created)) {
        return false;
    }
    it->state = RecordState::Approved;
    it->token = d->issueTokenLocked(it->account, it->deviceId).token;
    // The account may have been removed since the record was made. The token is still issued then,
    // but there is no entry to hold the trusted device.
    auto acc = d->accounts.find(it->account);
    if (acc != d->accounts.end()) {
        acc->trustedDevices.insert(it->deviceId);
    }
    return true;
}

bool AuthService::refuseDevice(const QString& recordId)
{
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->authRecordMap.find(recordId);
    if (it == d->authRecordMap.end() || it->state != RecordState::Pending) {
        return false;
    }
    it->state = RecordState::Refused;
    return true;
}

// Plays the phone that scanned a device-authorization code: it takes the base64 JSON from between
// the two markers, checks that it matches a known record, and then approves or refuses that
// record.
bool AuthService::answerDeviceQr(const QString& qrContent, bool approve)
{
    const int start = qrContent.indexOf(QLatin1String("?userInfo="));
    const int end = qrContent.indexOf(QLatin1String("&url=tarvex://untrustedDeviceAuthorize"));
    if (start < 0 || end < start) {
        return false;
    }
    // The marker "?userInfo=" is 10 characters long. With the markers at 20 and 60, the text
    // starts at 30 and has 30 characters.
    const QString b64 = qrContent.mid(start + 10, end - start - 10);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromBase64(b64.toLatin1()));
    if (!doc.isObject()) {
        return false;
    }
    const QJsonObject o = doc.object();
    const QString id = o.value(QStringLiteral("authRecordID")).toString();
    {
        // This inner scope must end before the calls below, since approveDevice() and
        // refuseDevice() take the same non-recursive lock. They check the state again, so a change
        // in between is noticed.
        std::lock_guard<std::mutex> g(d->lock);
        const AuthRecord r = d->authRecordMap.value(id);
        // An unknown id gives a default record with an empty id. The account and device must agree
        // too, so a code with a valid id but altered contents is turned down.
        if (r.id.isEmpty() || r.account != o.value(QStringLiteral("account")).toString()
            || r.deviceId != o.value(QStringLiteral("deviceID")).toString()) {
            return false;
        }
    }
    return approve ? approveDevice(id) : refuseDevice(id);
}

QVector<AuthService::ProtectRecord> AuthService::protectRecords(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    QVector<ProtectRecord> out;
    for (const QString& id : d->protectRecordOrder) {
        const ProtectRecord& r = d->protectRecordMap[id];
        if (account.isEmpty() || r.account == account) {
            out << r;
        }
    }
    return out;
}

QVector<AuthService::SmsChallenge> AuthService::smsChallenges(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    QVector<SmsChallenge> out;
    for (const SmsChallenge& c : d->challenges) {
        if (account.isEmpty() || c.account == account) {
            out << c;
        }
    }
    return out;
}

QString AuthService::lastSmsCode(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    // Searches from the end, so of several codes for one account the last in the list is returned;
    // without any, the result is empty.
    for (int i = d->challenges.size() - 1; i >= 0; --i) {
        if (d->challenges[i].account == account) {
            return d->challenges[i].code;
        }
    }
    return {};
}

bool AuthService::scanQr(const QString& qrContent, const QString& account)
{
    const int q = qrContent.indexOf(QLatin1Char('?'));
    if (q < 0) {
        return false;
    }
    const QUrlQuery query(qrContent.mid(q + 1));
    const QString sid = query.queryItemValue(QStringLiteral("sID"));
    // Only codes with a session id and a cType of 11 are accepted. The device id is optional and
    // is passed on empty when absent.
    if (sid.isEmpty() || query.queryItemValue(QStringLiteral("cType")) != QLatin1String("11")) {
        return false;
    }
    return scanQrSession(sid, account, query.queryItemValue(QStringLiteral("dID")));
}

bool AuthService::scanQrSession(
    const QString& sessionId, const QString& account, const QString& deviceId)
{
    std::lock_guard<std::mutex> g(d->lock);
    // A session can be scanned only once. Another scan returns false and leaves the first scan's
    // account and state alone.
    if (sessionId.isEmpty() || d->qrMap.contains(sessionId)) {
        return false;
    }
    QrSession s;
    s.sessionId = sessionId;
    s.account = account;
    s.deviceId = deviceId;
    s.created = d->now();
    d->qrMap.insert(sessionId, s);
    d->qrOrder << sessionId;
    return true;
}

namespace {
/** Moves the entry `id` from state `from` to `to`; false when it is not in `from`. */
template<typename Map, typename State>
bool moveState(Map& map, const QString& id, State from, State to)
{
    auto it = map.find(id);
    // Demanding the starting state makes each answer final: once a session is confirmed, a later
    // refusal returns false and changes nothing.
    if (it == map.end() || it->state != from) {
        return false;
    }
    it->state = to;
    return true;
}
} // namespace

bool AuthService::confirmQr(const QString& sessionId)
{
    std::lock_guard<std::mutex> g(d->lock);
    return moveState(d->qrMap, sessionId, QrState::Scanned, QrState::Confirmed);
}

bool AuthService::refuseQr(const QString& sessionId)
{
    std::lock_guard<std::mutex> g(d->lock);
    return moveState(d->qrMap, sessionId, QrState::Scanned, QrState::Refused);
}

bool AuthService::expireQr(const QString& sessionId)
{
    std::lock_guard<std::mutex> g(d->lock);
    auto it = d->qrMap.find(sessionId);
    // Expiry is allowed from any state but Used, even after a confirmation, which is why this does
    // not go through moveState().
    if (it == d->qrMap.end() || it->state == QrState::Used) {
        return false;
    }
    it->state = QrState::Expired;
    return true;
}

QVector<AuthService::QrSession> AuthService::qrSessions() const
{
    std::lock_guard<std::mutex> g(d->lock);
    QVector<QrSession> out;
    for (const QString& id : d->qrOrder) {
        out << d->qrMap[id];
    }
    return out;
}

QVector<AuthService::SimTask> AuthService::simTasks(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    QVector<SimTask> out;
    for (const QString& id : d->simOrder) {
        const SimTask& t = d->simMap[id];
        if (account.isEmpty() || t.account == account) {
            out << t;
        }
    }
    return out;
}

bool AuthService::confirmSim(const QString& taskId)
{
    std::lock_guard<std::mutex> g(d->lock);
    // The four outcomes all start from Pending, so only the first one to arrive takes effect.
    return moveState(d->simMap, taskId, SimState::Pending, SimState::Confirmed);
}

bool AuthService::refuseSim(const QString& taskId)
{
    std::lock_guard<std::mutex> g(d->lock);
    return moveState(d->simMap, taskId, SimState::Pending, SimState::Refused);
}

bool AuthService::expireSim(const QString& taskId)
{
    std::lock_guard<std::mutex> g(d->lock);
    return moveState(d->simMap, taskId, SimState::Pending, SimState::Expired);
}

bool AuthService::failSim(const QString& taskId)
{
    std::lock_guard<std::mutex> g(d->lock);
    return moveState(d->simMap, taskId, SimState::Pending, SimState::Failed);
}

void AuthService::setServiceDown(bool down)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->serviceDown = down;
}

bool AuthService::serviceDown() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->serviceDown;
}

// ---------------------------------------------------------------------------------------------
// captchas

void AuthService::setCaptchaThreshold(int failures)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->captchaThreshold = failures;
}

int AuthService::captchaThreshold() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->captchaThreshold;
}

void AuthService::setSlidePictureType(const QString& type)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->slidePictureType = type;
}

int AuthService::failureCount(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->failures.value(account);
}

void AuthService::requireCaptcha(const QString& account, bool required)
{
    std::lock_guard<std::mutex> g(d->lock);
    if (required) {
        d->captchaDemanded.insert(account);
    } else {
        // Withdraws just the explicit demand. The account's failure count is kept.
        d->captchaDemanded.remove(account);
    }
}

bool AuthService::captchaRequired(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->captchaRequiredLocked(account);
}

AuthService::Captcha AuthService::lastCaptcha(const QString& account) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->captchas.value(account);
}

QString AuthService::captchaAnswer(const QString& account) const
{
    // Empty when the account has had no captcha.
    return lastCaptcha(account).answer;
}

QString AuthService::encryptCaptchaAnswer(const QString& answer) const
{
    // One copy of the keys serves the whole computation, so key and IV belong together even if
    // setKeys() runs meanwhile.
    const Keys k = keys();
    // The IV goes in front of the cipher text and both are encoded together. A 4-character ASCII
    // answer makes 16 + 16 = 32 bytes, which is 44 base64 characters.
    return QString::fromLatin1(
        QByteArray(k.aesIV + aesCbcEncrypt(k.aesKey, k.aesIV, answer.toUtf8())).toBase64());
}

// ---------------------------------------------------------------------------------------------
// faults and records

void AuthService::setFault(Endpoint endpoint, const FaultSpec& plan)
{
    std::lock_guard<std::mutex> g(d->lock);
    // No fault, or zero uses, means removing the plan, so a stored plan always has a use left. An
    // endpoint has one plan at a time, and a new one replaces the old.
    if (plan.fault == Fault::None || plan.times == 0) {
        d->faults.remove(endpoint);
    } else {
        d->faults.insert(endpoint, plan);
    }
}

void AuthService::setFault(Endpoint endpoint, Fault fault, int times)
{
    FaultSpec plan;
    plan.fault = fault;
    plan.times = times;
    setFault(endpoint, plan);
}

void AuthService::clearFaults()
{
    std::lock_guard<std::mutex> g(d->lock);
    // Requests already waiting in a fault are not affected; releaseHangs() ends those.
    d->faults.clear();
}

void AuthService::releaseHangs()
{
    {
        std::lock_guard<std::mutex> g(d->lock);
        // Every wait that has begun sees a different number and ends, delays included. A hang that
        // starts later reads the new number and needs another release.
        ++d->hangGeneration;
    }
    d->wake.notify_all();
}

QVector<AuthService::RecordedRequest> AuthService::requests() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->recorded;
}

QVector<AuthService::RecordedRequest> AuthService::requests(Endpoint endpoint) const
{
    std::lock_guard<std::mutex> g(d->lock);
    QVector<RecordedRequest> out;
    for (const RecordedRequest& r : d->recorded) {
        if (r.endpoint == endpoint) {
            out << r;
        }
    }
    return out;
}

AuthService::RecordedRequest AuthService::lastRequest(Endpoint endpoint) const
{
    // Works on the copy returned by requests(), so the lock is not held here and an empty list
    // gives a default record.
    const QVector<RecordedRequest> all = requests(endpoint);
    return all.isEmpty() ? RecordedRequest() : all.last();
}

int AuthService::requestCount(Endpoint endpoint) const
{
    return requests(endpoint).size();
}

void AuthService::clearRequests()
{
    std::lock_guard<std::mutex> g(d->lock);
    // A handler still running may finish after this; its index check in handle() deals with the
    // emptied list.
    d->recorded.clear();
}

int AuthService::tcpConnections() const
{
    return d->tcpConnections;
}

int AuthService::tlsHandshakes() const
{
    return d->tlsHandshakes;
}

int AuthService::tlsResumptions() const
{
    return d->tlsResumptions;
}

void AuthService::resetCounters()
{
    d->tcpConnections = 0;
    d->tlsHandshakes = 0;
    d->tlsResumptions = 0;
}

QDateTime AuthService::now() const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->now();
}

void AuthService::advanceClock(qint64 seconds)
{
    std::lock_guard<std::mutex> g(d->lock);
    // Steps add up: 60 and then 30 make 90 seconds. Tests can reach an expiry this way without
    // waiting for it.
    d->clockOffset += seconds;
}

void AuthService::setChallengeLifetime(qint64 seconds)
{
    std::lock_guard<std::mutex> g(d->lock);
    d->challengeLifetime = seconds;
}

// SHA-1 over the prefix followed by the UTF-8 password, as 40 hex digits in the requested case. It
// reads the keys without locking, so the caller must hold the lock, as the public version does.
QString AuthService::Private::passwordProof(const QString& password, bool lowerCase) const
{
    const QByteArray hex = QCryptographicHash::hash(
        QByteArray(keys.hashPrefix + password.toUtf8()), QCryptographicHash::Sha1)
                               .toHex();
    return QString::fromLatin1(lowerCase ? hex.toLower() : hex.toUpper());
}

QString AuthService::passwordProof(const QString& password, bool lowerCase) const
{
    std::lock_guard<std::mutex> g(d->lock);
    return d->passwordProof(password, lowerCase);
}

QString AuthService::smsProof(const QString& random, const QString& account, const QString& code)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((random + account + code).toUtf8(), QCryptographicHash::Md5)
            .toHex()
            .toUpper());
}

// Reverses the hex and AES-ECB steps of a login reply with the current SSO key. An empty result
// means that the data did not decrypt, for instance after a WrongKey fault or a change of keys
// since the reply.
QByteArray AuthService::decryptLoginData(const QByteArray& hexData) const
{
    QByteArray plain;
    if (!aesEcbDecrypt(keys().ssoKey, QByteArray::fromHex(hexData), plain)) {
        return {};
    }
    return plain;
}
