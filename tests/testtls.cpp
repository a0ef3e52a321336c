// SPDX-License-Identifier: BSD-3-Clause
// TLS refusals: the protocol client must refuse every peer it cannot verify, or that offers
// only an old protocol, before a single byte of a request (and so of a credential) leaves.
//
// The server is a small OpenSSL loop on one loopback port for the whole run (the client's
// configuration keeps the first address it sees); each row swaps the certificate and the
// protocol range it offers. It keeps no sessions and closes after one reply, so no row can
// ride on a connection or a session another row set up.

#include "accountnet.h"
#include "testenv.h"

#include "HttpBase2.h"

#include <QMutex>
#include <QtTest>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

struct ServerConfig
{
    QString cert;
    QString key;
    int minVersion = TLS1_2_VERSION;
    int maxVersion = 0; // newest
};

/** An HTTPS peer whose certificate and protocol range can change between connections. */
class SwitchableTlsServer
{
public:
    ~SwitchableTlsServer() { stop(); }

    bool start()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        if (m_fd < 0) {
            return false;
        }
        int one = 1;
        ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(m_fd, 16) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return false;
        }
        m_port = ntohs(addr.sin_port);
        m_thread = std::thread([this] { loop(); });
        return true;
    }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable()) {
            m_thread.join();
        }
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        setConfig(nullptr);
    }

    /** Builds the context for the next connections; false when OpenSSL refuses the set-up. */
    bool configure(const ServerConfig& config, QString* error)
    {
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        // Level 0 lets the old protocols be offered at all (OpenSSL 3 refuses them above it).
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
        SSL_CTX_set_min_proto_version(ctx, config.minVersion);
        SSL_CTX_set_max_proto_version(ctx, config.maxVersion);
        SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_options(ctx, SSL_OP_NO_TICKET);
        if (SSL_CTX_use_certificate_chain_file(ctx, qPrintable(config.cert)) != 1
            || SSL_CTX_use_PrivateKey_file(ctx, qPrintable(config.key), SSL_FILETYPE_PEM) != 1) {
            char buf[256];
            ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
            *error = QString::fromLatin1(buf);
            SSL_CTX_free(ctx);
            return false;
        }
        setConfig(ctx);
        return true;
    }

    quint16 port() const { return m_port; }
    QString hostPort() const { return QStringLiteral("127.0.0.1:%1").arg(m_port); }

    /** Everything any client sent after a completed handshake, since the last reset. */
    QByteArray received() const
    {
        QMutexLocker lock(&m_mutex);
        return m_received;
    }
    int handshakes() const { return m_handshakes; }
    int connections() const { return m_connections; }
    void reset()
    {
        QMutexLocker lock(&m_mutex);
        m_received.clear();
        m_handshakes = 0;
        m_connections = 0;
    }

private:
    void setConfig(SSL_CTX* ctx)
    {
        QMutexLocker lock(&m_mutex);
        if (m_ctx) {
            SSL_CTX_free(m_ctx);
        }
        m_ctx = ctx;
    }

    void loop()
    {
        while (!m_stop) {
            pollfd p {m_fd, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            const int client = ::accept(m_fd, nullptr, nullptr);
            if (client < 0) {
                continue;
            }
            ++m_connections;
            serve(client);
            ::close(client);
        }
    }

    void serve(int client)
    {
        SSL* ssl = nullptr;
        {
            QMutexLocker lock(&m_mutex);
            if (!m_ctx) {
                return;
            }
            ssl = SSL_new(m_ctx);
        }
        timeval tv {5, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            ++m_handshakes;
            const QByteArray request = readRequest(ssl);
            if (request.isEmpty()) {
                // The client broke off after the handshake (its host-name check comes last).
                SSL_free(ssl);
                return;
            }
            {
                QMutexLocker lock(&m_mutex);
                m_received += request;
            }
            const QByteArray body = request.contains("systemDown")
                ? QByteArrayLiteral("{\"data\":{\"isDown\":false}}")
                : QByteArrayLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root><return>0"
                                    "</return><token>TLSFRESHTOKEN1</token><expiretime>3600"
                                    "</expiretime></root>");
            const QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                                     "Connection: close\r\nContent-Length: "
                + QByteArray::number(body.size()) + "\r\n\r\n" + body;
            SSL_write(ssl, reply.constData(), reply.size());
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }

    static QByteArray readRequest(SSL* ssl)
    {
        QByteArray data;
        char buf[4096];
        for (;;) {
            const int headerEnd = data.indexOf("\r\n\r\n");
            if (headerEnd >= 0) {
                int length = 0;
                for (const QByteArray& line : data.left(headerEnd).split('\n')) {
                    if (line.toLower().startsWith("content-length:")) {
                        length = line.mid(15).trimmed().toInt();
                    }
                }
                if (data.size() >= headerEnd + 4 + length) {
                    return data;
                }
            }
            const int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0) {
                return data;
            }
            data.append(buf, n);
        }
    }

    int m_fd = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    mutable QMutex m_mutex;
    SSL_CTX* m_ctx = nullptr;
    QByteArray m_received;
    std::atomic<int> m_handshakes {0};
    std::atomic<int> m_connections {0};
};

/**
 * Whether a client that accepts anything (old protocols, any certificate) completes a
 * handshake with the server: proves a refusal row refuses because of what it offers, not
 * because the server could not talk at all.
 */
bool permissiveClientConnects(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return false;
    }
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_cipher_list(ctx, "ALL:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, fd);
    const bool ok = SSL_connect(ssl) == 1;
    SSL_shutdown(ssl);
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    ::close(fd);
    return ok;
}

const char* const kAccount = "13912345678";
const char* const kPassword = "Tls-Secret-Pa55word";
const char* const kToken = "TLSSECRETTOKEN0123456789";

} // namespace

class TestTls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // A client that hangs up mid-reply must not kill the test process.
        ::signal(SIGPIPE, SIG_IGN);
        QVERIFY(m_server.start());
        m_env.reset(new TestEnv(m_server.hostPort()));
        QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    }

    void cleanupTestCase()
    {
        m_server.stop();
        m_env.reset();
    }

    void refused_data()
    {
        const TestCerts& c = m_env->certs();
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("minVersion");
        QTest::addColumn<int>("maxVersion");
        QTest::addColumn<bool>("trusted");

        // The control row proves the server answers and records, so the refusals mean something.
        QTest::newRow("trusted CA, TLS 1.2+ (accepted)")
            << c.serverCert << c.serverKey << int(TLS1_2_VERSION) << 0 << true;
        QTest::newRow("self-signed")
            << c.selfSignedCert << c.selfSignedKey << int(TLS1_2_VERSION) << 0 << false;
        QTest::newRow("expired") << c.expiredCert << c.expiredKey << int(TLS1_2_VERSION) << 0
                                 << false;
        QTest::newRow("wrong host name")
            << c.wrongHostCert << c.wrongHostKey << int(TLS1_2_VERSION) << 0 << false;
        QTest::newRow("untrusted CA")
            << c.untrustedCert << c.untrustedKey << int(TLS1_2_VERSION) << 0 << false;
        QTest::newRow("TLS 1.0 only")
            << c.serverCert << c.serverKey << int(TLS1_VERSION) << int(TLS1_VERSION) << false;
        QTest::newRow("TLS 1.1 only")
            << c.serverCert << c.serverKey << int(TLS1_1_VERSION) << int(TLS1_1_VERSION) << false;
        QTest::newRow("TLS 1.0 to 1.1")
            << c.serverCert << c.serverKey << int(TLS1_VERSION) << int(TLS1_1_VERSION) << false;
    }

    void refused()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(int, minVersion);
        QFETCH(int, maxVersion);
        QFETCH(bool, trusted);

        QString error;
        QVERIFY2(
            m_server.configure({cert, key, minVersion, maxVersion}, &error), qPrintable(error));
        QVERIFY(permissiveClientConnects(m_server.port()));
        m_server.reset();

        AccountLogin::AccountData account;
        account.mAccount = QLatin1String(kAccount);
        account.mPwd = QLatin1String(kPassword);
        AccountLogin::LoginParam param;
        param.account = account.mAccount;

        // An XML exchange carrying a token, and the JSON login carrying the password hash.
        AccountNet refresh(account, param);
        const bool refreshed = refresh.refreshToken(QLatin1String(kToken));
        AccountNet login(account, param);
        login.loginCloud();

        QVERIFY(m_server.connections() > 0); // the client did try this server
        if (trusted) {
            QVERIFY(refreshed);
            QCOMPARE(refresh.getLoginResult().getCode(), QStringLiteral("0"));
            QVERIFY(login.getLoginResult().getCode() != QStringLiteral("-2"));
            QVERIFY(m_server.received().contains(kToken));
            return;
        }
        QVERIFY(!refreshed);
        QCOMPARE(refresh.getLoginResult().getCode(), QStringLiteral("-2"));
        QCOMPARE(login.getLoginResult().getCode(), QStringLiteral("-2"));
        QVERIFY(!refresh.getLoginResult().getErrorString().isEmpty());
        QVERIFY2(m_server.received().isEmpty(), m_server.received().left(200).constData());
        QVERIFY(!m_env->logContains(QLatin1String(kToken)));
    }

    // The host client on its own, as other host modules use it: same refusals.
    void hostClientRefuses_data() { refused_data(); }

    void hostClientRefuses()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(int, minVersion);
        QFETCH(int, maxVersion);
        QFETCH(bool, trusted);

        QString error;
        QVERIFY2(
            m_server.configure({cert, key, minVersion, maxVersion}, &error), qPrintable(error));
        m_server.reset();

        CHttpBase2 http(6, 10000);
        QString head;
        QString body;
        const int rc = http.post(QStringLiteral("https://") + m_server.hostPort()
                + QStringLiteral("/dorvin/authTokenRefresh.do"),
            QByteArray("<root><token>") + kToken + "</token></root>",
            {{QStringLiteral("Content-Type"), QStringLiteral("text/xml")}}, head, body);
        QCOMPARE(m_server.connections(), 1);
        if (trusted) {
            QCOMPARE(rc, 0);
            QVERIFY(body.contains(QLatin1String("TLSFRESHTOKEN1")));
            return;
        }
        QVERIFY(rc != 0);
        QVERIFY(!http.GetNetWorkErr().isEmpty());
        QVERIFY(body.isEmpty());
        QVERIFY(m_server.received().isEmpty());
    }

private:
    SwitchableTlsServer m_server;
    std::unique_ptr<TestEnv> m_env;
};

QTEST_GUILESS_MAIN(TestTls)
#include "testtls.moc"
