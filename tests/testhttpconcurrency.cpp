// SPDX-License-Identifier: BSD-3-Clause
// Many threads, one client object each, all through the shared connection cache.

#include "HttpBase2.h"
#include "testenv.h"
#include "tlstestserver.h"

#include <QtTest>

#include <atomic>
#include <dlfcn.h>
#include <mutex>
#include <thread>
#include <vector>

// Multi handles libcurl made in this process: OpenSSL-style interposition of its entry point.
std::atomic<int> g_multiInits {0};

extern "C" __attribute__((visibility("default"))) void* curl_multi_init()
{
    using Fn = void* (*)();
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "curl_multi_init"));
    ++g_multiInits;
    return real();
}

class TestHttpConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void parallelPosts_data();
    void parallelPosts();
    void threadsOneAfterAnotherReuseHandles();
};

void TestHttpConcurrency::parallelPosts_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("perThread");
    QTest::newRow("2 threads") << 2 << 40;
    QTest::newRow("8 threads") << 8 << 20;
    QTest::newRow("48 threads, more than a fixed cache of 32") << 48 << 6;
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
    server.setWorkers(threads);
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

void TestHttpConcurrency::threadsOneAfterAnotherReuseHandles()
{
    // As asynchronous operations run: each on a thread of its own, one after another.
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    TlsTestServer server(env.certs().serverCert, env.certs().serverKey);
    server.setKeepAliveTimeout(5);
    server.setHandler(
        [](const TlsTestServer::Request&, TlsTestServer::Response& r) { r.body = "ok"; });
    QVERIFY(server.start());
    const QString url = server.url(QStringLiteral("/ok"));
    std::atomic<int> failures {0};
    auto once = [&] {
        std::thread([&] {
            CHttpBase2 http(6, 30000);
            QString head, body;
            if (http.post(url, "x", {}, head, body) != 0 || body != QLatin1String("ok")) {
                ++failures;
            }
        }).join();
    };
    once();
    const int before = g_multiInits.load();
    const int connections = server.connectionCount();
    for (int i = 0; i < 20; ++i) {
        once();
    }
    QCOMPARE(failures.load(), 0);
    QCOMPARE(g_multiInits.load() - before, 0);
    QCOMPARE(server.connectionCount(), connections);
}

QTEST_GUILESS_MAIN(TestHttpConcurrency)
#include "testhttpconcurrency.moc"
