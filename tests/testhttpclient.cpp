// SPDX-License-Identifier: BSD-3-Clause
// The host HTTP client against a loopback HTTPS server with throwaway certificates.

#include "HttpBase2.h"
#include "connectproxy.h"
#include "httpbase2_p.h"
#include "settingssingleton.h"
#include "testenv.h"
#include "tlstestserver.h"

#include <QTcpServer>
#include <QtTest>

#include <atomic>
#include <thread>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Given to the client's constructor throughout these tests, except where
// requestsOnOneThreadTakeChangedSettings puts CURL_SSLVERSION_TLSv1_3 in the same place. With this
// value the client has to reach a server held to TLS 1.2 and refuse one held to TLS 1.0 and 1.1.
const int kSslVersion = 6;

// The server by a name that the test environment's no_proxy leaves to the proxy, which takes
// it to loopback; direct: by its address.
struct Route
{
    // Null marks a direct route: url(), settled() and tunnelsRight() all decide by this pointer,
    // not by a flag of their own.
    std::unique_ptr<ConnectProxy> proxy;
    // Declared after the proxy and so destroyed before it: the environment that names the proxy's
    // URL goes first, then the proxy.
    std::unique_ptr<ScopedProxyEnvironment> environment;
    quint16 serverPort = 0;

    // Call it once the server listens, since url() and tunnelsRight() build on the port kept here.
    // The port is stored before the early return because a direct route needs it too. False means
    // that the proxy did not start.
    bool start(bool proxied, quint16 port)
    {
        serverPort = port;
        if (!proxied) {
            return true;
        }
        proxy.reset(new ConnectProxy);
        if (!proxy->start()) {
            return false;
        }
        environment.reset(
            new ScopedProxyEnvironment(proxy->url().toUtf8(), "127.0.0.1,localhost,::1"));
        return true;
    }
    QString url(const QString& path) const
    {
        return QStringLiteral("https://%1:%2")
                   .arg(proxy ? QStringLiteral("account.test") : QStringLiteral("127.0.0.1"))
                   .arg(serverPort)
            + path;
    }
    /** Through the proxy: true once what the server sent has passed it. */
    bool settled() const { return !proxy || proxy->idle(); }
    /**
     * Waits until what the server sent has reached the client, as it has after any real idle
     * gap: loopback delivers asynchronously (in softirq), a few milliseconds late on a busy
     * machine, at each hop.
     */
    void letArrive() const
    {
        // The proxy can look idle simply because the server's bytes have not reached it yet. So
        // the check is made, the bytes get 100 ms to turn up, and the check is made again for
        // whatever came in between.
        QTRY_VERIFY(settled());
        QTest::qWait(100);
        QTRY_VERIFY(settled());
        // The last hop, from the proxy to the client, cannot be seen by settled(), so it gets a
        // fixed 50 ms. A direct route has no such hop.
        QTest::qWait(proxy ? 50 : 0);
    }
    /** Every tunnel went to the server by its name; none when direct. */
    bool tunnelsRight() const
    {
        if (!proxy) {
            return true;
        }
        const QStringList targets = proxy->targets();
        // An empty list fails as well: it would mean that the requests went around the proxy and
        // the proxied row tested nothing. With two tunnels, both to account.test:4433, the count
        // is 2 of 2; one tunnel to another target makes it 1 of 2 and fails.
        return !targets.isEmpty()
            && targets.count(QStringLiteral("account.test:%1").arg(serverPort)) == targets.size();
    }
};

// A private view of system files for the calling thread and the threads it starts (root
// only): bind mounts in a mount namespace of its own, removed again when destroyed.
class PrivateSystemFiles
{
public:
    // unshare() moves just the calling thread to the new namespace, and threads started later
    // inherit it. Create this object before any thread that has to see the replaced files.
    // Remounting "/" as private, with all mounts below it, keeps the later bind mounts from
    // spreading back to the rest of the system.
    PrivateSystemFiles()
    {
        // Problems are kept as text and not raised here, so that a test can look at isValid() and
        // skip itself when it runs without root.
        if (geteuid() != 0) {
            m_error = QStringLiteral("needs root for a private mount namespace");
        } else if (unshare(CLONE_NEWNS) != 0
            || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            m_error = QStringLiteral("no private mount namespace: ") + qt_error_string(errno);
        }
    }
    ~PrivateSystemFiles()
    {
        // Last mounted, first removed, since a later mount may lie on top of an earlier one.
        // MNT_DETACH takes the mount out of the tree even while a file below it is still open.
        // After a failed constructor the list is empty unless bind() was called anyway.
        for (auto it = m_targets.crbegin(); it != m_targets.crend(); ++it) {
            umount2(it->constData(), MNT_DETACH);
        }
    }
    // Not copyable: two objects with the same list would unmount the same targets twice.
    PrivateSystemFiles(const PrivateSystemFiles&) = delete;
    PrivateSystemFiles& operator=(const PrivateSystemFiles&) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString error() const { return m_error; }
    // Lays source over target, which must already exist and be of the same kind: a file over a
    // file, as for resolv.conf, or a directory over a directory, as for the CA store. A failure
    // also turns isValid() false, because both share m_error.
    bool bind(const QString& source, const QString& target)
    {
        const QByteArray t = QFile::encodeName(target);
        if (mount(QFile::encodeName(source).constData(), t.constData(), nullptr, MS_BIND, nullptr)
            != 0) {
            m_error = QStringLiteral("bind mount over %1: %2").arg(target, qt_error_string(errno));
            return false;
        }
        // Recorded after the mount succeeded, so the destructor does not unmount something that
        // was there before.
        m_targets.append(t);
        return true;
    }

private:
    QString m_error;
    QList<QByteArray> m_targets;
};

// OpenSSL's name for a CA in a CA directory: the hash of its subject, ".0".
QString hashedCaName(const QString& pemPath)
{
    // An unreadable file, a failed allocation and text that is not a certificate all end in an
    // empty name, which the caller has to check before it builds a path from it.
    QFile f(pemPath);
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray pem = f.readAll();
    // The BIO reads straight from the bytes of pem without copying them, so pem has to stay alive
    // and unchanged until BIO_free().
    BIO* bio = BIO_new_mem_buf(pem.constData(), pem.size());
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    QString name;
    if (cert) {
        // OpenSSL finds a CA in a directory by file name: eight hex digits of the subject hash,
        // zero-padded, then a counter for subjects with the same hash. A hash of 0x1a2b3c gives
        // "001a2b3c.0".
        name = QString::asprintf("%08lx.0", X509_subject_name_hash(cert));
        X509_free(cert);
    }
    // Also reached with a null bio, which BIO_free() accepts.
    BIO_free(bio);
    return name;
}

// A UDP socket on 127.0.0.2:53 that takes queries and never answers (root only).
class SilentResolver
{
public:
    // Nothing reads from the socket. Because it is bound, the kernel takes the queries in and does
    // not report the port as unreachable, so a lookup waits for its own time-out and does not fail
    // at once.
    SilentResolver()
    {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr {};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl(0x7f000002);
        // A taken port or missing privileges end in the same state as a failed socket(): m_fd is
        // -1, so isValid() is false and the destructor has nothing to close.
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~SilentResolver()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // Not copyable: a copy would close the same descriptor a second time, by when the number may
    // belong to another file.
    SilentResolver(const SilentResolver&) = delete;
    SilentResolver& operator=(const SilentResolver&) = delete;
    bool isValid() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A loopback port nobody listens on: bound, read and released again.
quint16 closedLoopbackPort()
{
    QTcpServer probe;
    // Port 0 lets the kernel choose a free port. The number is read while the probe still listens;
    // its destructor then closes the socket, so a connection to that port is refused. A result of
    // 0 means that listening failed, and callers check for it.
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

// QtTest runs the slots one after another on one thread, and a slot called x gets its rows from
// x_data. What the client keeps per thread therefore lives on from one test to the next, while
// environments and servers are locals of a slot. The one server that outlives a slot is
// m_rawServer.
class TestHttpClient : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after the last test function, so the server shared by the replyEnd rows is
    // stopped while the application object still exists.
    void cleanupTestCase() { m_rawServer.reset(); }
    void verification_data();
    void verification();
    void status_data();
    void status();
    void requestSentUnchanged();
    void binaryBody();
    void requestsOnOneThreadKeepTheirOwnUrlAndHeaders();
    void requestsOnOneThreadTakeChangedSettings();
    void portFromSetReqPort_data();
    void portFromSetReqPort();
    void timeout_data();
    void timeout();
    void connectionRefused();
    void checkNet_data();
    void checkNet();
    void sharedCacheReusesConnection();
    void sentAtMostOnce_data();
    void sentAtMostOnce();
    void connectionClosedWhileIdleIsReplaced_data();
    void connectionClosedWhileIdleIsReplaced();
    void staleReplyIsNotTheNextOne_data();
    void staleReplyIsNotTheNextOne();
    void replyEnd_data();
    void replyEnd();
    void replyBounds_data();
    void replyBounds();
    void stopEndsRequestInFlight_data();
    void stopEndsRequestInFlight();
    void lookupThatNeverEnds_data();
    void lookupThatNeverEnds();
    void caBundleReplacesSystemStore_data();
    void caBundleReplacesSystemStore();
    void badInput_data();
    void badInput();
    void errorDescriptions_data();
    void errorDescriptions();

private:
    // Made by the first replyEnd row and used by the following ones. It holds the certificate from
    // the first row's TestEnv and must still be accepted under the TestEnv of each later row.
    std::unique_ptr<TlsTestServer> m_rawServer;
};

// The variant chooses the certificate through certFor(), and trustCa says whether the configured
// bundle stays. The "good" certificate comes with and without the bundle, so that pair differs in
// trust alone. "legacy" uses the good certificate too, which leaves the protocol version as the
// one reason to refuse it.
void TestHttpClient::verification_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("trustCa");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("test CA trusted, 127.0.0.1") << "good" << true << "127.0.0.1" << true;
    QTest::newRow("test CA trusted, localhost") << "good" << true << "localhost" << true;
    QTest::newRow("no CA bundle: system store refuses") << "good" << false << "127.0.0.1" << false;
    QTest::newRow("wrong host name") << "wronghost" << true << "127.0.0.1" << false;
    QTest::newRow("self-signed") << "selfsigned" << true << "127.0.0.1" << false;
    QTest::newRow("expired") << "expired" << true << "127.0.0.1" << false;
    QTest::newRow("signed by an untrusted CA") << "untrusted" << true << "127.0.0.1" << false;
    QTest::newRow("server offers only TLS 1.0 and 1.1") << "legacy" << true << "127.0.0.1" << false;
}

// An unknown variant returns false and leaves cert and key as they were, so a misspelt row fails
// at the caller's QVERIFY and does not run with empty paths.
static bool certFor(const TestCerts& c, const QString& variant, QString& cert, QString& key)
{
    if (variant == QLatin1String("good") || variant == QLatin1String("legacy")) {
        cert = c.serverCert;
        key = c.serverKey;
    } else if (variant == QLatin1String("wronghost")) {
        cert = c.wrongHostCert;
        key = c.wrongHostKey;
    } else if (variant == QLatin1String("selfsigned")) {
        cert = c.selfSignedCert;
        key = c.selfSignedKey;
    } else if (variant == QLatin1String("expired")) {
        cert = c.expiredCert;
        key = c.expiredKey;
    } else if (variant == QLatin1String("untrusted")) {
        cert = c.untrustedCert;
        key = c.untrustedKey;
    } else {
        return false;
    }
    return true;
}

void TestHttpClient::verification()
{
    QFETCH(QString, variant);
    QFETCH(bool, trustCa);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString cert, key;
    QVERIFY(certFor(env.certs(), variant, cert, key));
    TlsTestServer server(cert, key);
    if (variant == QLatin1String("legacy")) {
        // The version limits are set before start(), so the server is already restricted when the
        // first handshake comes in.
        QVERIFY(server.setTlsVersions(TLS1_VERSION, TLS1_1_VERSION));
    }
    server.setHandler(
        [](const TlsTestServer::Request&, TlsTestServer::Response& r) { r.body = "hello"; });
    QVERIFY(server.start());
    if (!trustCa) {
        // TestEnv has to come first: it provides the setting that is taken away here. Without it
        // the client falls back to the system store, which does not know the throwaway CA.
        SettingsSingleton::instance()->remove(QStringLiteral("caBundle"));
    }

    CHttpBase2 http(kSslVersion, 30000);
    QString head, body;
    const QString url = QStringLiteral("https://%1:%2/check").arg(host).arg(server.port());
    const int rc = http.post(url, "ping", {}, head, body);
    if (accepted) {
        QCOMPARE(rc, 0);
        QCOMPARE(body, QStringLiteral("hello"));
        QVERIFY(http.GetNetWorkErr().isEmpty());
        QCOMPARE(server.requests().size(), 1);
    } else {
        QVERIFY(rc != 0);
        // HTTP_ERR_STATUS would mean that a reply had been read, so the handshake had been
        // accepted. The refusal has to come from the connection itself.
        QVERIFY(rc != CHttpBase2::HTTP_ERR_STATUS);
        QVERIFY(!http.GetNetWorkErr().isEmpty());
        QVERIFY(body.isEmpty());
        // An error code alone would not be enough, as the request could have been sent before the
        // check. An empty log at the server shows that verification comes before the first request
        // byte.
        QVERIFY2(server.requests().isEmpty(), "a request reached an unverified server");
    }
}

// Success covers the 2xx range, tried at 200, 201 and its upper end 299. The other rows must give
// HTTP_ERR_STATUS, the redirect included.
void TestHttpClient::status_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("success");
    QTest::newRow("200") << 200 << true;
    QTest::newRow("201") << 201 << true;
    QTest::newRow("299") << 299 << true;
    QTest::newRow("302 redirect, not followed") << 302 << false;
    QTest::newRow("400") << 400 << false;
    QTest::newRow("404") << 404 << false;
    QTest::newRow("500") << 500 << false;
    QTest::newRow("503") << 503 << false;
}

void TestHttpClient::status()
{
    QFETCH(int, status);
    QFETCH(bool, success);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    const QByteArray body = "reply body for " + QByteArray::number(status);
    // Captures by reference, as the Location header needs server.url() with the port that is known
    // after start(). If the client followed the redirect, it would get a 200 with the body
    // "followed" and the request count would be 2, so three of the checks below would notice.
    server.setHandler([&](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        if (req.path == "/elsewhere") {
            r.body = "followed";
            return;
        }
        r.status = status;
        r.body = body;
        r.headers.append({"X-Reply-Marker", "marker-" + QByteArray::number(status)});
        if (status == 302) {
            r.headers.append({"Location", server.url(QStringLiteral("/elsewhere")).toUtf8()});
        }
    });
    QVERIFY(server.start());

    CHttpBase2 http(kSslVersion, 30000);
    QString head, resBody;
    const int rc = http.post(server.url(QStringLiteral("/status")), "x", {}, head, resBody);
    if (success) {
        QCOMPARE(rc, 0);
    } else {
        // A status outside 2xx is an error for the caller, yet it is a complete reply:
        // lastStatus(), header text and body are filled in just as for a success. A network
        // failure, in contrast, leaves lastStatus() at 0.
        QCOMPARE(rc, int(CHttpBase2::HTTP_ERR_STATUS));
        QVERIFY(http.GetNetWorkErr().contains(QString::number(status)));
    }
    QCOMPARE(http.lastStatus(), long(status));
    QCOMPARE(resBody, QString::fromUtf8(body));
    QVERIFY2(head.startsWith(QStringLiteral("HTTP/")), qPrintable(head));
    // section() takes the text up to the first line feed, so the number has to be in the status
    // line itself, for example "HTTP/1.1 404 ...". The marker header, which holds the number as
    // well, cannot satisfy this check.
    QVERIFY2(
        head.section(QLatin1Char('\n'), 0, 0).contains(QString::number(status)), qPrintable(head));
    QVERIFY(head.contains(QStringLiteral("marker-%1").arg(status)));
    QCOMPARE(server.requests().size(), 1);
}

void TestHttpClient::requestSentUnchanged()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    QVERIFY(server.start());

    QMap<QString, QString> headers;
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("text/xml;charset=UTF-8"));
    headers.insert(QStringLiteral("x-request-id"), QStringLiteral("abc-123"));
    // Large enough that libcurl would otherwise ask for "100 Continue".
    const QByteArray body = QStringLiteral("<root>\u4e2d\u6587</root>").toUtf8().repeated(400);
    CHttpBase2 http(kSslVersion, 30000);
    QString head, resBody;
    QCOMPARE(
        http.post(server.url(QStringLiteral("/api/login?x=1")), body, headers, head, resBody), 0);
    const QVector<TlsTestServer::Request> reqs = server.requests();
    QCOMPARE(reqs.size(), 1);
    const TlsTestServer::Request& r = reqs.first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.path, QByteArray("/api/login"));
    QCOMPARE(r.query, QByteArray("x=1"));
    // The 7600 bytes must arrive as they were: one repeat is 19 bytes in UTF-8 (6 for the opening
    // tag, 3 for each of the two characters, 7 for the closing tag), taken 400 times.
    QCOMPARE(r.body, body);
    // The name was given as Content-Type and is looked up in lower case, the form in which the
    // test server files header names.
    QCOMPARE(r.headers.value("content-type"), QByteArray("text/xml;charset=UTF-8"));
    QCOMPARE(r.headers.value("x-request-id"), QByteArray("abc-123"));
    // With an Expect header libcurl would hold the body back until an interim reply came or a wait
    // ran out.
    QVERIFY(!r.headers.contains("expect"));
}

void TestHttpClient::binaryBody()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    QByteArray image;
    for (int i = 0; i < 4096; ++i) {
        // 7 and 256 have no common factor, so any 256 bytes in a row hold each byte value once: 0,
        // 7, 14 and so on, with 259 wrapping to 3 at i = 37. The first byte is 0, which the last
        // check of this test relies on.
        image.append(char(i * 7 % 256));
    }
    static const char kText[] = "\xe7\x94\xa8\xe6\x88\xb7 text\0after the NUL";
    // The explicit length keeps the NUL inside the text and drops just the literal's own
    // terminator. Built from the pointer alone, the array would end at the inner NUL.
    const QByteArray text(kText, sizeof kText - 1);
    server.setHandler([&](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        r.contentType = "image/jpeg";
        r.body = req.path == "/text" ? text : image;
    });
    QVERIFY(server.start());
    CHttpBase2 http(kSslVersion, 30000);
    QString head;
    QByteArray resBody;
    // The type of the last argument selects the overload: a QByteArray receives the body byte for
    // byte, a QString receives it as text.
    QCOMPARE(http.post(server.url(QStringLiteral("/captcha")), QByteArray(), {}, head, resBody), 0);
    QCOMPARE(resBody, image);
    QVERIFY(head.contains(QStringLiteral("image/jpeg")));
    // The text form ends at the first NUL, as Qt 5's QString::fromUtf8 of the bytes does (Qt 6's
    // keeps the NUL and what follows): the same text on both builds.
    QString textBody;
    QCOMPARE(http.post(server.url(QStringLiteral("/text")), QByteArray(), {}, head, textBody), 0);
    QCOMPARE(textBody, QString::fromUtf8("\xe7\x94\xa8\xe6\x88\xb7 text"));
    QCOMPARE(
        http.post(server.url(QStringLiteral("/captcha")), QByteArray(), {}, head, textBody), 0);
    // The image starts with a NUL, so its text form is empty. textBody still held the previous
    // reply, so this also shows that old content does not survive in the caller's string.
    QVERIFY(textBody.isEmpty());
}

void TestHttpClient::requestsOnOneThreadKeepTheirOwnUrlAndHeaders()
{
    // Requests of one thread share a kept handle: each goes where its own URL and port say,
    // with its own headers, and is checked anew, whatever the one before it set.
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    QVERIFY(server.start());
    const quint16 closedPort = closedLoopbackPort();
    QVERIFY(closedPort != 0);
    // Without a port in the URL, SetReqPort() decides where the request goes. The same string is
    // used for the live and the closed port, so a handle kept for this URL must not hold on to the
    // port of the request before.
    const QString bare = QStringLiteral("https://127.0.0.1/kept");

    struct Step
    {
        QString url;
        // 0 where the URL names its own port, as in the "/other" steps.
        quint16 port;
        QString step; // x-step value; empty: no header
        int rc; // 0, or -1 for "any failure"
        QByteArray path;
    };
    // Each step changes one thing from its neighbour: the header value, then the port, then back
    // again. The fifth value holds a line break and must be refused before sending. The sixth
    // sends no x-step, so a header left over from an earlier step would show up there.
    QVector<Step> steps = {
        {bare, server.port(), QStringLiteral("one"), 0, "/kept"},
        {bare, server.port(), QStringLiteral("two"), 0, "/kept"},
        {bare, closedPort, QStringLiteral("two"), -1, {}},
        {bare, server.port(), QStringLiteral("two"), 0, "/kept"},
        {bare, server.port(), QStringLiteral("bad\r\nx-injected: 1"), -1, {}},
        {bare, server.port(), QString(), 0, "/kept"},
    };
    // More URLs than a thread keeps, then the first again.
    for (int i = 0; i < 6; ++i) {
        steps.append({server.url(QStringLiteral("/other%1").arg(i)), 0, QStringLiteral("o"), 0,
            "/other" + QByteArray::number(i)});
    }
    steps.append({bare, server.port(), QStringLiteral("last"), 0, "/kept"});
    steps.append(
        {QStringLiteral("ftp://127.0.0.1/kept"), server.port(), QStringLiteral("x"), -1, {}});

    // Counts the requests that the server should have seen by now. A successful step raises it
    // before the comparison; a failing step compares against the old value, which shows that
    // nothing of it arrived.
    int reached = 0;
    for (int i = 0; i < steps.size(); ++i) {
        const Step& st = steps.at(i);
        QMap<QString, QString> h;
        if (!st.step.isEmpty()) {
            h.insert(QStringLiteral("x-step"), st.step);
        }
        CHttpBase2 http(kSslVersion, 30000);
        // The cast wraps a high port: 40000 becomes -25536, and the client has to turn that back
        // into 40000. A step with port 0 leaves the matter to the URL.
        http.SetReqPort(static_cast<short>(st.port));
        QString head, body;
        const int rc = http.post(st.url, "x", h, head, body);
        if (st.rc == 0) {
            QVERIFY2(rc == 0, qPrintable(QStringLiteral("step %1: %2").arg(i).arg(rc)));
            ++reached;
            const QVector<TlsTestServer::Request> reqs = server.requests();
            QCOMPARE(reqs.size(), reached);
            QCOMPARE(reqs.last().path, st.path);
            QCOMPARE(reqs.last().headers.value("x-step"), st.step.toUtf8());
            // value() gives an empty array both for a missing header and for an empty one, so the
            // check above cannot tell them apart. contains() can.
            QCOMPARE(reqs.last().headers.contains("x-step"), !st.step.isEmpty());
            QVERIFY(!reqs.last().headers.contains("x-injected"));
        } else {
            QVERIFY2(rc != 0, qPrintable(QStringLiteral("step %1 went through").arg(i)));
            QCOMPARE(server.requests().size(), reached);
        }
    }
}

void TestHttpClient::requestsOnOneThreadTakeChangedSettings()
{
    // Requests of one thread share a kept handle: a change of the CA bundle, the time-out or
    // the TLS floor must apply to the very next request, and undoing it too.
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    // The slow path takes 600 ms, which lies between the two limits used below: 200 ms must run
    // out and 30000 ms must not.
    server.setHandler([](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        if (req.path == "/slow") {
            QThread::msleep(600);
        }
        r.body = "ok";
    });
    QVERIFY(server.start());
    TlsTestServer tls12(env.certs().serverCert, env.certs().serverKey);
    QVERIFY(tls12.setTlsVersions(TLS1_2_VERSION, TLS1_2_VERSION));
    tls12.setHandler(
        [](const TlsTestServer::Request&, TlsTestServer::Response& r) { r.body = "ok"; });
    QVERIFY(tls12.start());
    SettingsSingleton* settings = SettingsSingleton::instance();
    // The bundle path that TestEnv configured, kept so that it can be put back after the wrong CA
    // was tried.
    const QString trusted = settings->getValue(QStringLiteral("caBundle"), false).toString();

    // Makes a new client for each call, so whatever carries over between calls comes from the
    // thread's kept handle. The result is 0 for a success with body "ok", the client's code for a
    // failure, and -1 for a success with any other body.
    auto post = [](const QString& url, int sslVersion = kSslVersion, int timeoutMs = 30000) {
        CHttpBase2 http(sslVersion, timeoutMs);
        QString head, body;
        const int rc = http.post(url, "x", {}, head, body);
        return rc == 0 && body == QLatin1String("ok") ? 0 : (rc != 0 ? rc : -1);
    };
    const QString fast = server.url(QStringLiteral("/fast"));
    const QString slow = server.url(QStringLiteral("/slow"));
    QCOMPARE(post(fast), 0);
    settings->setValue(QStringLiteral("caBundle"), env.certs().untrustedCaCert);
    const int before = server.requests().size();
    // The previous request left a connection that was verified under the old bundle. Reusing it
    // would let this one through, so the failure and the unchanged request count show that the new
    // bundle already governs it.
    QVERIFY(post(fast) != 0);
    QCOMPARE(server.requests().size(), before);
    settings->setValue(QStringLiteral("caBundle"), trusted);
    QCOMPARE(post(fast), 0);
    QCOMPARE(post(slow, kSslVersion, 200), int(CURLE_OPERATION_TIMEDOUT));
    QCOMPARE(post(slow), 0);
    {
        // The braces end the override before the next call. That call passes 30000 ms again and
        // has to outlast the 600 ms reply.
        HttpTimeoutOverride scoped(200);
        QCOMPARE(post(slow), int(CURLE_OPERATION_TIMEDOUT));
    }
    QCOMPARE(post(slow), 0);
    const QString capped = tls12.url(QStringLiteral("/fast"));
    QCOMPARE(post(capped), 0);
    // The connection kept from the call before speaks TLS 1.2 and must not serve a request that
    // asks for at least 1.3. A new handshake fails too, as this server offers nothing higher. The
    // next call shows that the lower floor is back.
    QVERIFY(post(capped, CURL_SSLVERSION_TLSv1_3) != 0);
    QCOMPARE(post(capped), 0);
    QCOMPARE(post(fast, CURL_SSLVERSION_TLSv1_3), 0);
}

// reached is true when the port that counts is the server's: the one in the URL if there is one,
// otherwise the one from SetReqPort(). The last row has neither pointing at the server, so the
// request ends at a closed port.
void TestHttpClient::portFromSetReqPort_data()
{
    QTest::addColumn<bool>("portInUrl");
    QTest::addColumn<bool>("setPortRight");
    QTest::addColumn<bool>("reached");
    QTest::newRow("no port in URL, SetReqPort names the server") << false << true << true;
    QTest::newRow("port in URL wins over a wrong SetReqPort") << true << false << true;
    QTest::newRow("no port in URL, wrong SetReqPort") << false << false << false;
}

void TestHttpClient::portFromSetReqPort()
{
    QFETCH(bool, portInUrl);
    QFETCH(bool, setPortRight);
    QFETCH(bool, reached);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    QVERIFY(server.start());
    const quint16 closedPort = closedLoopbackPort();
    QVERIFY(closedPort != 0);
    CHttpBase2 http(kSslVersion, 30000);
    // The caller's int is cut to 16 bits: ports above 32767 arrive negative.
    http.SetReqPort(static_cast<short>(setPortRight ? server.port() : closedPort));
    const QString url
        = portInUrl ? server.url(QStringLiteral("/p")) : QStringLiteral("https://127.0.0.1/p");
    QString head, body;
    const int rc = http.post(url, "x", {}, head, body);
    QCOMPARE(rc == 0, reached);
    QCOMPARE(server.requests().size(), reached ? 1 : 0);
}

// In the second row the 300 ms of the override must beat the 30000 ms of the constructor. If it
// did not, the request would run for the full 30 s.
void TestHttpClient::timeout_data()
{
    QTest::addColumn<int>("constructorMs");
    QTest::addColumn<int>("overrideMs");
    QTest::newRow("constructor time-out") << 300 << 0;
    QTest::newRow("scoped override of the library's 30 s") << 30000 << 300;
}

void TestHttpClient::timeout()
{
    QFETCH(int, constructorMs);
    QFETCH(int, overrideMs);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    server.setHandler(
        [](const TlsTestServer::Request&, TlsTestServer::Response& r) { r.hang = true; });
    QVERIFY(server.start());
    // In the first row this is an override of 0, which must leave the constructor's 300 ms in
    // force.
    HttpTimeoutOverride scoped(overrideMs);
    CHttpBase2 http(kSslVersion, constructorMs);
    QString head, body;
    const int rc = http.post(server.url(QStringLiteral("/hang")), "x", {}, head, body);
    QCOMPARE(rc, int(CURLE_OPERATION_TIMEDOUT));
    QVERIFY(!http.GetNetWorkErr().isEmpty());
    // No reply arrived, so there is no status to report.
    QCOMPARE(http.lastStatus(), 0L);
    server.stop();
}

void TestHttpClient::connectionRefused()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const quint16 port = closedLoopbackPort();
    QVERIFY(port != 0);
    CHttpBase2 http(kSslVersion, 30000);
    QString head, body;
    const int rc
        = http.post(QStringLiteral("https://127.0.0.1:%1/x").arg(port), "x", {}, head, body);
    QCOMPARE(rc, int(CURLE_COULDNT_CONNECT));
    QVERIFY(!http.GetNetWorkErr().isEmpty());
    // The code returned by post() goes into CloudErrorDescription() as it is, without a
    // translation in between.
    QVERIFY(!CloudErrorDescription(rc, OP_DEFAULT, 3).isEmpty());
}

// The certificate for the wrong host appears twice: it is good enough for a plain TCP check and
// must fail once TLS is asked for. In the last row the certificate does not matter, because
// nothing listens.
void TestHttpClient::checkNet_data()
{
    QTest::addColumn<QString>("variant");
    QTest::addColumn<bool>("useSsl");
    QTest::addColumn<bool>("open");
    QTest::addColumn<bool>("ok");
    QTest::newRow("TLS to a verified server") << "good" << true << true << true;
    QTest::newRow("TCP only to a server") << "wronghost" << false << true << true;
    QTest::newRow("TLS to a wrong host name") << "wronghost" << true << true << false;
    QTest::newRow("TLS to a self-signed server") << "selfsigned" << true << true << false;
    QTest::newRow("nothing listening") << "good" << true << false << false;
}

void TestHttpClient::checkNet()
{
    QFETCH(QString, variant);
    QFETCH(bool, useSsl);
    QFETCH(bool, open);
    QFETCH(bool, ok);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    QString cert, key;
    QVERIFY(certFor(env.certs(), variant, cert, key));
    TlsTestServer server(cert, key);
    QVERIFY(server.start());
    quint16 port = server.port();
    if (!open) {
        server.stop();
        // The server was started for this row as well and is stopped again. The check then uses a
        // port that was just found free, not the one the server had.
        port = closedLoopbackPort();
        QVERIFY(port != 0);
    }
    CHttpBase2 http(kSslVersion, 30000);
    // The URL carries no port here; it is passed as an argument of its own.
    const int rc = http.checkNet(QStringLiteral("https://127.0.0.1/status"), port, useSsl);
    QCOMPARE(rc == 0, ok);
    // The error text goes along with the result in both directions: it is empty on success and
    // filled on failure.
    QCOMPARE(http.GetNetWorkErr().isEmpty(), ok);
    if (open) {
        // Holds for the successful rows too: checkNet() stops after the connection or the
        // handshake. A stopped server is left out, as it could not have logged anything.
        QVERIFY2(server.requests().isEmpty(), "checkNet sent a request");
    }
}

void TestHttpClient::sharedCacheReusesConnection()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    server.setHandler(
        [](const TlsTestServer::Request& req, TlsTestServer::Response& r) { r.body = req.body; });
    QVERIFY(server.start());
    for (int i = 0; i < 5; ++i) {
        // The client is made and destroyed in each turn, so the connection has to outlive the
        // object that opened it.
        CHttpBase2 http(kSslVersion, 30000);
        QString head, body;
        const QByteArray payload = "request " + QByteArray::number(i);
        QCOMPARE(http.post(server.url(QStringLiteral("/echo")), payload, {}, head, body), 0);
        // The server echoes the payload and each one differs, so a reply that belongs to another
        // turn on the shared connection would be noticed.
        QCOMPARE(body.toUtf8(), payload);
    }
    QCOMPARE(server.requests().size(), 5);
    QCOMPARE(server.connectionCount(), 1);
    // The same client port for the first and the last request confirms from the other end that one
    // connection carried them.
    QCOMPARE(server.requests().first().remotePort, server.requests().last().remotePort);
}

void TestHttpClient::sentAtMostOnce_data()
{
    // The enum travels as an int, a type QtTest can already store in a column; the handler casts
    // it back.
    QTest::addColumn<int>("cut");
    QTest::addColumn<int>("bodySize");
    QTest::addColumn<bool>("proxied");
    using Cut = TlsTestServer::Response::Cut;
    // Two routes, two ways to end the connection and three body sizes make 12 rows.
    for (const bool proxied : {false, true}) {
        for (const Cut cut : {Cut::Close, Cut::Reset}) {
            const QString how
                = cut == Cut::Close ? QStringLiteral("closed") : QStringLiteral("reset");
            // Empty: only the header block goes out. Small: sent with the headers. Large:
            // beyond one TLS record and libcurl's upload buffer.
            for (const int size : {0, 300, 200000}) {
                QTest::addRow("%s after a %d-byte body%s", qPrintable(how), size,
                    proxied ? ", through a proxy" : "")
                    << int(cut) << size << proxied;
            }
        }
    }
}

void TestHttpClient::sentAtMostOnce()
{
    // A kept connection that the peer ends after reading the whole request: libcurl would
    // send the request again on a new connection, a second login attempt or SMS for the
    // service. More rounds than libcurl's own retry count per handle, all on one thread.
    QFETCH(int, cut);
    QFETCH(int, bodySize);
    QFETCH(bool, proxied);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    // cut is captured by value. The warm-up path gets a normal "ok", so its connection stays open
    // for the request that is cut.
    server.setHandler([cut](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        if (req.path == "/cut") {
            r.cut = TlsTestServer::Response::Cut(cut);
        }
        r.body = "ok";
    });
    QVERIFY(server.start());
    Route route;
    QVERIFY(route.start(proxied, server.port()));
    const QByteArray body(bodySize, 'b');
    // Not a form: the server refuses form bodies beyond 8 KiB.
    const QMap<QString, QString> type {
        {QStringLiteral("Content-Type"), QStringLiteral("application/octet-stream")}};
    // Counts by path because the log holds the warm-up requests as well. After round 3 it has six
    // entries, three of them for "/cut".
    auto countCut = [&server] {
        int n = 0;
        for (const TlsTestServer::Request& r : server.requests()) {
            n += r.path == "/cut" ? 1 : 0;
        }
        return n;
    };
    for (int round = 1; round <= 8; ++round) {
        CHttpBase2 http(kSslVersion, 30000);
        QString head, reply;
        // The cut in the round before ended that connection, so each round needs a successful
        // request first to have a kept one again. On a fresh connection libcurl would not send a
        // second time, and the test would prove nothing.
        const int warm = http.post(route.url(QStringLiteral("/warm")), body, type, head, reply);
        QVERIFY2(
            warm == 0, qPrintable(QStringLiteral("%1 %2").arg(warm).arg(http.GetNetWorkErr())));
        const int rc = http.post(route.url(QStringLiteral("/cut")), body, type, head, reply);
        // Which of the three codes comes back depends on how the connection ended and on how far
        // the client had got when it noticed.
        QVERIFY2(rc == CURLE_GOT_NOTHING || rc == CURLE_RECV_ERROR || rc == CURLE_SEND_ERROR,
            qPrintable(
                QStringLiteral("round %1: %2 %3").arg(round).arg(rc).arg(http.GetNetWorkErr())));
        QVERIFY(!http.GetNetWorkErr().isEmpty());
        QVERIFY(reply.isEmpty());
        // A resend would make this 2 in the first round.
        QCOMPARE(countCut(), round);
        // The server read the whole body before it cut the connection, so the service could
        // already have acted on the request.
        QCOMPARE(server.requests().last().body.size(), bodySize);
    }
    CHttpBase2 http(kSslVersion, 30000);
    QString head, reply;
    // A further normal request works after eight failures, and the count stays at 8, so no cut
    // request was sent again along with it.
    QCOMPARE(http.post(route.url(QStringLiteral("/warm")), body, type, head, reply), 0);
    QCOMPARE(countCut(), 8);
    QVERIFY(route.tunnelsRight());
}

void TestHttpClient::connectionClosedWhileIdleIsReplaced_data()
{
    QTest::addColumn<bool>("closeNotify");
    QTest::addColumn<bool>("proxied");
    for (const bool proxied : {false, true}) {
        const char* via = proxied ? ", through a proxy" : "";
        QTest::addRow("plain FIN%s", via) << false << proxied;
        QTest::addRow("TLS close_notify, then FIN%s", via) << true << proxied;
    }
}

void TestHttpClient::connectionClosedWhileIdleIsReplaced()
{
    // A kept connection the server closed while idle is seen closed before anything is sent,
    // also when the server said so in TLS first, as servers ending a keep-alive do: the
    // request goes out once, on a new connection.
    QFETCH(bool, closeNotify);
    QFETCH(bool, proxied);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    // Just "/last" ends its connection after the reply. The reply body is the path, which lets the
    // test tell which request was answered.
    server.setHandler([closeNotify](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        r.closeAfterReply = req.path == "/last";
        r.closeNotify = closeNotify;
        r.closeDelayMs = 50;
        r.body = req.path;
    });
    QVERIFY(server.start());
    Route route;
    QVERIFY(route.start(proxied, server.port()));
    for (int round = 1; round <= 4; ++round) {
        CHttpBase2 http(kSslVersion, 30000);
        QString head, reply;
        QCOMPARE(http.post(route.url(QStringLiteral("/last")), "x", {}, head, reply), 0);
        // Wait for the server's close first, then for its arrival. Were the next request sent
        // before either, the client could not yet know that the connection had ended, and the
        // request would be lost on it.
        QTRY_COMPARE(server.closedAfterReply(), round);
        route.letArrive();
        const int rc = http.post(route.url(QStringLiteral("/next")), "x", {}, head, reply);
        QVERIFY2(rc == 0,
            qPrintable(
                QStringLiteral("round %1: %2 %3").arg(round).arg(rc).arg(http.GetNetWorkErr())));
        QCOMPARE(reply, QStringLiteral("/next"));
        // Two requests per round, so 6 after round 3. A request that was sent twice would make the
        // number too high.
        QCOMPARE(server.requests().size(), 2 * round);
    }
    QVERIFY(route.tunnelsRight());
}

void TestHttpClient::staleReplyIsNotTheNextOne_data()
{
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("proxied");
    // A well-formed reply, with a Content-Length of 5 for the body "stale". If it were still
    // waiting on the connection, it would pass as the answer to the next request.
    const QByteArray whole
        = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nstale";
    for (const bool proxied : {false, true}) {
        const char* via = proxied ? ", through a proxy" : "";
        QTest::addRow("one more whole reply%s", via) << whole << proxied;
        QTest::addRow("a few stray bytes%s", via) << QByteArray("\r\n\r\n") << proxied;
    }
}

void TestHttpClient::staleReplyIsNotTheNextOne()
{
    // Bytes a server sent unasked on a kept connection are no answer to the next request:
    // that one goes out once, on a new connection, and gets its own reply.
    QFETCH(QByteArray, extra);
    QFETCH(bool, proxied);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    server.setHandler([extra](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        if (req.path == "/first") {
            r.extraReply = extra;
        }
        r.body = req.path;
    });
    QVERIFY(server.start());
    Route route;
    QVERIFY(route.start(proxied, server.port()));
    for (int round = 1; round <= 3; ++round) {
        CHttpBase2 http(kSslVersion, 30000);
        QString head, reply;
        QCOMPARE(http.post(route.url(QStringLiteral("/first")), "x", {}, head, reply), 0);
        QCOMPARE(reply, QStringLiteral("/first"));
        // The stray bytes are on their way by the time the host asks again.
        QTRY_COMPARE(server.extraRepliesSent(), round);
        // The server having sent the extra bytes does not mean that the client's socket has them.
        // The next request must find them there, otherwise the test could pass without the case
        // having occurred.
        route.letArrive();
        const int rc = http.post(route.url(QStringLiteral("/second")), "x", {}, head, reply);
        QVERIFY2(rc == 0, qPrintable(QStringLiteral("%1 %2").arg(rc).arg(http.GetNetWorkErr())));
        // Taking the leftover reply for this request's own would give "stale" here, and the caller
        // would see it as a success.
        QCOMPARE(reply, QStringLiteral("/second"));
        QCOMPARE(server.requests().size(), 2 * round);
        QCOMPARE(server.requests().last().path, QByteArray("/second"));
    }
    QVERIFY(route.tunnelsRight());
}

void TestHttpClient::replyEnd_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<bool>("closeNotify");
    QTest::addColumn<int>("expected"); // 0, or -1 for any network failure
    QTest::addColumn<QByteArray>("body");
    // Neither prefix has the blank line that ends a header block. Rows that add just a header line
    // are therefore cut inside the header block, and the others bring the blank line themselves.
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";
    const QByteArray typed = ok + "Content-Type: text/xml\r\n";
    // Each of these cases runs with both endings and expects the same result. Once the reply has a
    // framing of its own, the manner of closing neither completes a short one nor spoils a whole
    // one.
    for (const bool notify : {false, true}) {
        const char* end = notify ? "close_notify" : "plain FIN";
        QTest::addRow("cut after the status line, %s", end) << ok << notify << -1 << QByteArray();
        QTest::addRow("cut after a header line, %s", end) << typed << notify << -1 << QByteArray();
        QTest::addRow("cut inside a header line, %s", end)
            << ok + "Content-Le" << notify << -1 << QByteArray();
        QTest::addRow("cut after an interim reply, %s", end)
            << "HTTP/1.1 100 Continue\r\n\r\n" + typed << notify << -1 << QByteArray();
        QTest::addRow("Content-Length body complete, %s", end)
            << typed + "Content-Length: 4\r\n\r\nbody" << notify << 0 << QByteArray("body");
        // Nine bytes announced and four sent: the missing five must turn the reply into a failure,
        // and the part that came is not handed out.
        QTest::addRow("Content-Length body short, %s", end)
            << typed + "Content-Length: 9\r\n\r\nbody" << notify << -1 << QByteArray();
        QTest::addRow("chunked body complete, %s", end)
            << typed + "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"
            << notify << 0 << QByteArray("body");
        QTest::addRow("chunked body without its last chunk, %s", end)
            << typed + "Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n"
            << notify << -1 << QByteArray();
        QTest::addRow("interim reply, then a complete one, %s", end)
            << "HTTP/1.1 100 Continue\r\n\r\n" + typed + "Content-Length: 4\r\n\r\nbody" << notify
            << 0 << QByteArray("body");
    }
    // Without a length, only the TLS end says that the body is whole.
    QTest::newRow("body up to the close, ended by close_notify")
        << typed + "\r\nbody" << true << 0 << QByteArray("body");
    // The same bytes as in the row before, with the opposite result. A plain FIN could have cut
    // the body anywhere, so it does not count as its end.
    QTest::newRow("body up to the close, ended by a plain FIN")
        << typed + "\r\nbody" << false << -1 << QByteArray();
    // The header bound counts every header block of the reply, interim ones too, and a header
    // line that looks like a status line does not start it again.
    QByteArray interims;
    while (interims.size() <= CHttpBase2::kMaxReplyHead) {
        // One turn adds 8037 bytes, and the loop ends with the first total above kMaxReplyHead.
        // The blank line closes each block, so the bound is passed by the sum of the blocks.
        interims += "HTTP/1.1 100 Continue\r\nX-Filler: " + QByteArray(8000, 'h') + "\r\n\r\n";
    }
    QTest::newRow("interim replies beyond the header bound")
        << interims + typed + "Content-Length: 4\r\n\r\nbody" << true
        << int(CHttpBase2::HTTP_ERR_REPLY_TOO_LARGE) << QByteArray();
    QByteArray lookalikes = typed;
    while (lookalikes.size() <= CHttpBase2::kMaxReplyHead) {
        // These lines start like a status line but stand inside a single header block, as typed
        // ends without a blank line. Counting from zero at each of them would keep the total below
        // the bound.
        lookalikes += "HTTP/1.1-Filler: " + QByteArray(8000, 'h') + "\r\n";
    }
    QTest::newRow("status-like header lines beyond the header bound")
        << lookalikes + "Content-Length: 4\r\n\r\nbody" << true
        << int(CHttpBase2::HTTP_ERR_REPLY_TOO_LARGE) << QByteArray();
}

void TestHttpClient::replyEnd()
{
    // A reply is whole only once its header block ended and its body is complete by its own
    // framing, or, without one, by a TLS close that the server said.
    QFETCH(QByteArray, raw);
    QFETCH(bool, closeNotify);
    QFETCH(int, expected);
    QFETCH(QByteArray, body);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // One server for every row: each new one costs a second to stop.
    if (!m_rawServer) {
        // The server starts without a handler; each row sets its own below, before it sends
        // anything.
        m_rawServer.reset(new TlsTestServer(env.certs().serverCert, env.certs().serverKey));
        QVERIFY(m_rawServer->start());
    }
    TlsTestServer& server = *m_rawServer;
    // Replaces the handler of the row before. raw and closeNotify are copied, since the server and
    // its handler live longer than this row's variables.
    server.setHandler(
        [raw, closeNotify](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
            if (req.path == "/raw") {
                r.raw = raw;
                r.closeNotify = closeNotify;
            }
            r.body = "ok";
        });
    // The server is shared, so its counters go on from row to row. The checks compare against
    // these starting values.
    const int requestsBefore = server.requests().size();
    const int closesBefore = server.closedAfterReply();
    CHttpBase2 http(kSslVersion, 30000);
    QString head;
    QByteArray reply;
    const int rc = http.post(server.url(QStringLiteral("/raw")), "x", {}, head, reply);
    const QString why = QStringLiteral("%1 %2").arg(rc).arg(http.GetNetWorkErr());
    if (expected == -1) {
        // The 200 status line was sent in many of the cut replies. HTTP_ERR_STATUS would mean that
        // the client had taken such a fragment for a finished reply.
        QVERIFY2(rc != 0 && rc != CHttpBase2::HTTP_ERR_STATUS, qPrintable(why));
        QVERIFY(!http.GetNetWorkErr().isEmpty());
        QVERIFY(!CloudErrorDescription(rc, OP_DEFAULT, 3).isEmpty());
    } else {
        QVERIFY2(rc == expected, qPrintable(why));
        // For the rows beyond the header bound the expected body is empty, so this also checks
        // that nothing of an oversized reply is handed out.
        QCOMPARE(reply, body);
    }
    if (rc != 0) {
        // Even when the status line had arrived: a reply that is not whole leaves no status behind
        // that a caller could take for an answer.
        QCOMPARE(http.lastStatus(), 0L);
    }
    QCOMPARE(server.requests().size(), requestsBefore + 1);
    // The server has ended the connection (a kept one after a whole reply): once that has
    // arrived (see Route::letArrive), the next request finds it so and takes a new one.
    QTRY_COMPARE(server.closedAfterReply(), closesBefore + 1);
    if (rc == 0) {
        // A default Route has no proxy, so this comes down to the 100 ms wait. It is needed after
        // a success, where the client may have kept the connection; one with a broken reply is not
        // used again.
        Route().letArrive();
    }
    QByteArray text;
    QCOMPARE(http.post(server.url(QStringLiteral("/after")), "x", {}, head, text), 0);
    QCOMPARE(text, QByteArray("ok"));
}

void TestHttpClient::replyBounds_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("body at the bound") << QByteArray("/body-at-bound") << true;
    QTest::newRow("body one byte beyond") << QByteArray("/body-beyond") << false;
    QTest::newRow("endless chunked body") << QByteArray("/endless") << false;
    QTest::newRow("header block beyond its bound") << QByteArray("/headers") << false;
}

void TestHttpClient::replyBounds()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, accepted);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    // Taken from the client's own constant, so the rows move along with it: a body of exactly this
    // size passes and one of a single byte more does not.
    const int bound = int(CHttpBase2::kMaxReplyBody);
    server.setHandler([bound](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        r.contentType = "application/octet-stream";
        if (req.path == "/body-at-bound") {
            r.body = QByteArray(bound, 'a');
        } else if (req.path == "/body-beyond") {
            r.body = QByteArray(bound + 1, 'a');
        } else if (req.path == "/endless") {
            r.endless = true;
        } else if (req.path == "/headers") {
            // Each line well within libcurl's own limit for one header.
            for (int i = 0; i < 40; ++i) {
                // 40 values of 8000 bytes make 320000 bytes before names and separators, enough to
                // pass the header bound although the body is small.
                r.headers.append({"X-Filler-" + QByteArray::number(i), QByteArray(8000, 'h')});
            }
            r.body = "small";
        } else {
            r.body = "ok";
        }
    });
    QVERIFY(server.start());
    CHttpBase2 http(kSslVersion, 30000);
    QString head;
    QByteArray body;
    const int rc = http.post(server.url(QString::fromLatin1(path)), "x", {}, head, body);
    if (accepted) {
        QCOMPARE(rc, 0);
        QCOMPARE(body.size(), bound);
    } else {
        QCOMPARE(rc, int(CHttpBase2::HTTP_ERR_REPLY_TOO_LARGE));
        // Neither the body read so far nor the header text reaches the caller, so a truncated
        // reply cannot be mistaken for a whole one.
        QVERIFY(body.isEmpty());
        QVERIFY(head.isEmpty());
        QVERIFY(!http.GetNetWorkErr().isEmpty());
        QVERIFY(env.logContains(QStringLiteral("beyond the size bound")));
        // An unknown code gets a generic text that contains the number. Swapping 987654 for rc in
        // that text gives what the fallback would say for this code, and the real text has to
        // differ from it.
        QVERIFY(CloudErrorDescription(rc, OP_DEFAULT, 3)
            != CloudErrorDescription(987654, OP_DEFAULT, 3)
                   .replace(QStringLiteral("987654"), QString::number(rc)));
    }
    // The thread's handle is fine for the next request.
    QString text;
    QCOMPARE(http.post(server.url(QStringLiteral("/small")), "x", {}, head, text), 0);
    QCOMPARE(text, QStringLiteral("ok"));
}

void TestHttpClient::stopEndsRequestInFlight_data()
{
    QTest::addColumn<bool>("stopBeforeStart");
    QTest::newRow("stop while the reply is awaited") << false;
    QTest::newRow("stop raised before the request") << true;
}

void TestHttpClient::stopEndsRequestInFlight()
{
    QFETCH(bool, stopBeforeStart);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    server.setHandler([](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        // Just "/hang" is held, so the request at the end of the test gets its answer.
        r.hang = req.path == "/hang";
        r.body = "ok";
    });
    QVERIFY(server.start());
    std::atomic<bool> stop {stopBeforeStart};
    // -1 stands for "post() has not returned yet"; the waits below look for the moment it changes.
    std::atomic<int> rc {-1};
    std::atomic<bool> started {false};
    std::thread worker([&] {
        // Made on the worker thread, because the scope applies to the requests of the thread that
        // holds it. The main thread merely sets the flag and wakes the waiters.
        const CHttpBase2::AbortScope scope([&stop] { return stop.load(); });
        CHttpBase2 http(kSslVersion, 30000);
        QString head, body;
        started = true;
        rc = http.post(server.url(QStringLiteral("/hang")), "x", {}, head, body);
    });
    if (!stopBeforeStart) {
        // Once the server has the request, the client can do nothing but wait for the reply, which
        // is the state the stop has to interrupt.
        QTRY_COMPARE(server.requests().size(), 1);
        // A wake without a stop leaves the request waiting.
        CHttpBase2::wakeAll();
        QTest::qWait(50);
        // The request has to look at its stop condition after the wake, find it false and go on
        // waiting.
        QCOMPARE(rc.load(), -1);
    }
    QElapsedTimer timer;
    timer.start();
    // The flag is set before the wake. The other way round, the request could wake, still read
    // false and go back to waiting with nothing left to wake it.
    stop = true;
    CHttpBase2::wakeAll();
    QTRY_VERIFY_WITH_TIMEOUT(rc.load() != -1, 5000);
    // Against a 30 s time-out: the wait was cut short, not run out.
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    worker.join();
    QCOMPARE(rc.load(), int(CHttpBase2::HTTP_ERR_STOPPED));
    // A stop that is already raised keeps the request from being sent at all. In the other row it
    // had been sent once and must not be sent again.
    QCOMPARE(server.requests().size(), stopBeforeStart ? 0 : 1);
    QVERIFY(started.load());
    server.releaseHangs();
    // Outside a scope, the same thread-less client goes on working.
    CHttpBase2 http(kSslVersion, 30000);
    QString head, body;
    QCOMPARE(http.post(server.url(QStringLiteral("/after")), "x", {}, head, body), 0);
}

void TestHttpClient::lookupThatNeverEnds_data()
{
    QTest::addColumn<bool>("stop");
    QTest::newRow("stop while the host name resolves") << true;
    QTest::newRow("time-out while the host name resolves") << false;
}

void TestHttpClient::lookupThatNeverEnds()
{
    // libcurl resolves on a thread of its own and would wait for it when the transfer ends:
    // a resolver that never answers must not hold a stop or the time-out.
    QFETCH(bool, stop);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Made before the worker starts, so that the worker, and the resolver thread that libcurl
    // starts from it, see the replaced resolv.conf.
    PrivateSystemFiles files;
    if (!files.isValid()) {
        QSKIP(qPrintable(files.error()));
    }
    // After the check for root, since port 53 is a privileged port.
    SilentResolver resolver;
    QVERIFY2(resolver.isValid(), "127.0.0.2:53 is taken");
    QFile conf(env.filePath(QStringLiteral("resolv.conf")));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    // A single attempt with a 30 s wait keeps the lookup pending far beyond the 5 s and 3 s limits
    // below. Closing the file afterwards writes it out before it is put in place.
    conf.write("nameserver 127.0.0.2\noptions timeout:30 attempts:1\n");
    conf.close();
    QVERIFY2(
        files.bind(conf.fileName(), QStringLiteral("/etc/resolv.conf")), qPrintable(files.error()));

    std::atomic<bool> stopNow {false};
    std::atomic<int> rc {-1};
    QElapsedTimer timer;
    timer.start();
    std::thread worker([&] {
        const CHttpBase2::AbortScope scope([&stopNow] { return stopNow.load(); });
        // Each row leaves one way to end the wait: 30000 ms is too long to matter when the stop is
        // tested, and 300 ms runs out when no stop is raised.
        CHttpBase2 http(kSslVersion, stop ? 30000 : 300);
        QString head, body;
        rc = http.post(QStringLiteral("https://never-answered.test/x"), "x", {}, head, body);
    });
    if (stop) {
        QTest::qWait(200);
        // Still no result after 200 ms: the lookup is pending and has not simply failed, so the
        // stop has something to interrupt.
        QCOMPARE(rc.load(), -1);
        stopNow = true;
        CHttpBase2::wakeAll();
    }
    // Against a lookup that takes 30 s: the wait was cut short, not run out.
    QTRY_VERIFY_WITH_TIMEOUT(rc.load() != -1, 5000);
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    worker.join();
    QCOMPARE(rc.load(), stop ? int(CHttpBase2::HTTP_ERR_STOPPED) : int(CURLE_OPERATION_TIMEDOUT));
}

void TestHttpClient::caBundleReplacesSystemStore_data()
{
    QTest::addColumn<bool>("bundle");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("bundle set: the system CA directory is not searched") << true << false;
    QTest::newRow("no bundle: the system CA directory is trusted") << false << true;
}

void TestHttpClient::caBundleReplacesSystemStore()
{
    // A server signed by a CA of the system's CA directory, which the deployment's bundle
    // does not hold.
    QFETCH(bool, bundle);
    QFETCH(bool, accepted);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    PrivateSystemFiles files;
    if (!files.isValid()) {
        QSKIP(qPrintable(files.error()));
    }
    const QString certsDir = env.filePath(QStringLiteral("certs"));
    QVERIFY(QDir().mkpath(certsDir));
    // The CA is copied under its hash name because OpenSSL does not search a directory by content.
    // Under any other name the row without a bundle would fail.
    const QString name = hashedCaName(env.certs().untrustedCaCert);
    QVERIFY(!name.isEmpty());
    QVERIFY(QFile::copy(env.certs().untrustedCaCert, certsDir + QLatin1Char('/') + name));
    // The system bundle stays, as a file of the directory.
    const QString systemBundle = QStringLiteral("/etc/ssl/certs/ca-certificates.crt");
    if (QFile::exists(systemBundle)) {
        // This has to happen before the bind mount, which hides the original behind the new
        // directory. From then on the same path leads to the copy.
        QVERIFY(QFile::copy(systemBundle, certsDir + QStringLiteral("/ca-certificates.crt")));
    }
    QVERIFY2(files.bind(certsDir, QStringLiteral("/etc/ssl/certs")), qPrintable(files.error()));

    // Signed by the CA that was just put into the system directory. The bundle from TestEnv does
    // not contain it, so the row that keeps the bundle must refuse it.
    TlsTestServer server(env.certs().untrustedCert, env.certs().untrustedKey);
    server.setHandler(
        [](const TlsTestServer::Request&, TlsTestServer::Response& r) { r.body = "hello"; });
    QVERIFY(server.start());
    if (!bundle) {
        // With the setting gone the client uses the system store, which by now is the replaced
        // directory. In the other row the setting stays as TestEnv made it.
        SettingsSingleton::instance()->remove(QStringLiteral("caBundle"));
    }
    CHttpBase2 http(kSslVersion, 30000);
    QString head, body;
    const int rc = http.post(server.url(QStringLiteral("/x")), "x", {}, head, body);
    QVERIFY2((rc == 0) == accepted,
        qPrintable(QStringLiteral("%1 %2").arg(rc).arg(http.GetNetWorkErr())));
    QCOMPARE(server.requests().size(), accepted ? 1 : 0);
}

// An empty url stands for the address of the test server, and an empty header name for no extra
// header. Each row thus has one bad part.
void TestHttpClient::badInput_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("headerName");
    QTest::addColumn<QString>("headerValue");
    QTest::addColumn<int>("expected");
    // Written out unchanged, this value would become two header lines, the second one chosen by
    // whoever supplied the value.
    QTest::newRow("line break in a header value")
        << ""
        << "X-Name"
        << "a\r\nX-Injected: 1" << int(CHttpBase2::HTTP_ERR_BAD_HEADER);
    // Joined with its value this would read "X-A: b: c", which a server takes as header X-A with
    // the value "b: c", not as the header that was asked for.
    QTest::newRow("colon in a header name") << ""
                                            << "X-A: b"
                                            << "c" << int(CHttpBase2::HTTP_ERR_BAD_HEADER);
    QTest::newRow("ftp URL") << "ftp://127.0.0.1/x"
                             << ""
                             << "" << int(CHttpBase2::HTTP_ERR_BAD_URL);
    QTest::newRow("file URL") << "file:///etc/passwd"
                              << ""
                              << "" << int(CHttpBase2::HTTP_ERR_BAD_URL);
    QTest::newRow("not a URL") << "::::"
                               << ""
                               << "" << int(CHttpBase2::HTTP_ERR_BAD_URL);
}

void TestHttpClient::badInput()
{
    QFETCH(QString, url);
    QFETCH(QString, headerName);
    QFETCH(QString, headerValue);
    QFETCH(int, expected);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    QVERIFY(server.start());
    QMap<QString, QString> headers;
    if (!headerName.isEmpty()) {
        headers.insert(headerName, headerValue);
    }
    CHttpBase2 http(kSslVersion, 30000);
    QString head, body;
    const QString target = url.isEmpty() ? server.url(QStringLiteral("/x")) : url;
    QCOMPARE(http.post(target, "x", headers, head, body), expected);
    QVERIFY(!http.GetNetWorkErr().isEmpty());
    // Bad input is refused before anything is sent, which counts for the two header rows: their
    // URL is valid and the server is there to answer.
    QVERIFY(server.requests().isEmpty());
}

void TestHttpClient::errorDescriptions_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("status") << int(CHttpBase2::HTTP_ERR_STATUS);
    QTest::newRow("bad URL") << int(CHttpBase2::HTTP_ERR_BAD_URL);
    QTest::newRow("connect") << int(CURLE_COULDNT_CONNECT);
    QTest::newRow("resolve") << int(CURLE_COULDNT_RESOLVE_HOST);
    QTest::newRow("timeout") << int(CURLE_OPERATION_TIMEDOUT);
    QTest::newRow("verification") << int(CURLE_PEER_FAILED_VERIFICATION);
    QTest::newRow("reply too large") << int(CHttpBase2::HTTP_ERR_REPLY_TOO_LARGE);
    QTest::newRow("stopped") << int(CHttpBase2::HTTP_ERR_STOPPED);
    QTest::newRow("request not sent twice") << int(CURLE_GOT_NOTHING);
}

void TestHttpClient::errorDescriptions()
{
    QFETCH(int, code);
    const QString text = CloudErrorDescription(code, OP_DEFAULT, 3);
    QVERIFY(!text.isEmpty());
    // Each known code has its own text, not the generic fallback.
    QVERIFY2(!text.contains(QString::number(code)), qPrintable(text));
    // Compares with the text of another known code. The connect code itself is compared with the
    // time-out, since it would otherwise be compared with its own text.
    QVERIFY(text
        != CloudErrorDescription(
            code == CURLE_COULDNT_CONNECT ? CURLE_OPERATION_TIMEDOUT : CURLE_COULDNT_CONNECT,
            OP_DEFAULT, 3));
    // Shows that the fallback names the number. Without that, the check above that a known code's
    // text does not contain its number would say nothing.
    QVERIFY(CloudErrorDescription(987654, OP_DEFAULT, 3).contains(QStringLiteral("987654")));
}

// Runs the slots under a QCoreApplication, so no display is needed while qWait() and the QTRY
// macros still have an event loop. The moc file is included below it because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestHttpClient)
#include "testhttpclient.moc"
