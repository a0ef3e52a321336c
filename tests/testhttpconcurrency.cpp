// Many threads, one client object each, all through the shared connection cache.

#include "HttpBase2.h"
#include "testenv.h"
#include "tlstestserver.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

class TestHttpConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void parallelPosts_data();
    void parallelPosts();
};

void TestHttpConcurrency::parallelPosts_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("perThread");
    QTest::newRow("2 threads") << 2 << 40;
    QTest::newRow("8 threads") << 8 << 20;
}

void TestHttpConcurrency::parallelPosts()
{
    QFETCH(int, threads);
    QFETCH(int, perThread);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    // Long enough that the server never closes an idle connection while clients run: that
    // race (server closes as a client reuses) is not what this test is about.
    server.setKeepAliveTimeout(5);
    server.setHandler([](const TlsTestServer::Request& req, TlsTestServer::Response& r) {
        r.body = "echo:" + req.body;
    });
    QVERIFY(server.start());
    const QString url = server.url(QStringLiteral("/echo"));

    std::atomic<int> failures {0};
    std::atomic<int> wrongBodies {0};
    std::mutex errorMutex;
    QStringList errors;
    // std::thread: ThreadSanitizer sees its joins, not those of QThread (Qt is not instrumented).
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int i = 0; i < perThread; ++i) {
                CHttpBase2 http(6, 30000);
                QString head, body;
                const QByteArray payload = QByteArray::number(t) + '-' + QByteArray::number(i);
                const int rc = http.post(url, payload, {}, head, body);
                if (rc != 0) {
                    ++failures;
                    std::lock_guard<std::mutex> locker(errorMutex);
                    errors << QStringLiteral("%1: %2").arg(rc).arg(http.GetNetWorkErr());
                } else if (body.toUtf8() != "echo:" + payload) {
                    ++wrongBodies;
                }
            }
        });
    }
    for (std::thread& w : workers) {
        w.join();
    }
    QVERIFY2(failures.load() == 0, qPrintable(errors.join(QLatin1String("; "))));
    QCOMPARE(wrongBodies.load(), 0);
    QCOMPARE(server.requests().size(), threads * perThread);
    // Connections are reused: never more than one per thread at a time.
    QVERIFY2(
        server.connectionCount() <= threads, qPrintable(QString::number(server.connectionCount())));
}

QTEST_GUILESS_MAIN(TestHttpConcurrency)
#include "testhttpconcurrency.moc"
