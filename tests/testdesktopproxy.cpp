// SPDX-License-Identifier: BSD-3-Clause
// The host HTTP client in a desktop session whose proxy is set in the desktop's settings, not
// in the environment: GNOME's settings (a keyfile backend in a private directory) read through
// libproxy's own GNOME plugin, a real CONNECT proxy on loopback.

#include "HttpBase2.h"
#include "connectproxy.h"
#include "settingssingleton.h"
#include "testenv.h"
#include "tlstestserver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const int kSslVersion = 6;

bool hasGnomePlugin()
{
    QDirIterator it(QStringLiteral("/usr/lib"), {QStringLiteral("config_gnome3.so")}, QDir::Files,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        if (it.next().contains(QLatin1String("/libproxy/"))) {
            return true;
        }
    }
    return false;
}

} // namespace

class TestDesktopProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void choice_data();
    void choice();

private:
    QTemporaryDir m_desktop;
    ConnectProxy m_desktopProxy;
    ConnectProxy m_environmentProxy;
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<TlsTestServer> m_server;
};

void TestDesktopProxy::initTestCase()
{
    if (!hasGnomePlugin()) {
        QSKIP("libproxy's GNOME plugin (libproxy1-plugin-gsettings) is not installed");
    }
    QVERIFY(m_desktop.isValid());
    QVERIFY(m_desktopProxy.start());
    QVERIFY(m_environmentProxy.start());
    // What a GNOME session's settings say, before libproxy first looks (it decides then).
    const QString dir = m_desktop.filePath(QStringLiteral("glib-2.0/settings"));
    QVERIFY(QDir().mkpath(dir));
    QFile keyfile(dir + QStringLiteral("/keyfile"));
    QVERIFY(keyfile.open(QIODevice::WriteOnly));
    keyfile.write("[system/proxy]\nmode='manual'\nignore-hosts=@as []\n\n[system/proxy/https]\n"
                  "host='127.0.0.1'\nport="
        + QByteArray::number(m_desktopProxy.port()) + "\n");
    keyfile.close();
    qputenv("DESKTOP_SESSION", "gnome");
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_desktop.path()));

    m_env.reset(new TestEnv);
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    m_server.reset(new TlsTestServer(m_env->certs().serverCert, m_env->certs().serverKey));
    m_server->setHandler(
        [](const TlsTestServer::Request& req, TlsTestServer::Response& r) { r.body = req.path; });
    QVERIFY(m_server->start());
}

void TestDesktopProxy::cleanupTestCase()
{
    m_server.reset();
    m_desktopProxy.stop();
    m_environmentProxy.stop();
}

void TestDesktopProxy::choice_data()
{
    QTest::addColumn<bool>("environmentProxy"); // https_proxy names the other proxy
    QTest::addColumn<QByteArray>("noProxy");
    QTest::addColumn<QVariant>("setting"); // "desktopProxy"; invalid: not set
    QTest::addColumn<QString>("carrier"); // "desktop", "environment" or "none"
    QTest::newRow("desktop proxy when the environment names none")
        << false << QByteArray() << QVariant() << "desktop";
    QTest::newRow("desktop proxy, setting on")
        << false << QByteArray() << QVariant(true) << "desktop";
    QTest::newRow("host turned it off") << false << QByteArray() << QVariant(false) << "none";
    QTest::newRow("the environment's proxy wins")
        << true << QByteArray() << QVariant() << "environment";
    QTest::newRow("the environment's no_proxy wins")
        << false << QByteArray("example.org,localhost") << QVariant() << "none";
}

void TestDesktopProxy::choice()
{
    QFETCH(bool, environmentProxy);
    QFETCH(QByteArray, noProxy);
    QFETCH(QVariant, setting);
    QFETCH(QString, carrier);
    // By a name, not an address: a desktop's proxy settings leave loopback addresses direct.
    const ScopedProxyEnvironment environment(
        environmentProxy ? m_environmentProxy.url().toUtf8() : QByteArray(), noProxy);
    SettingsSingleton* settings = SettingsSingleton::instance();
    if (setting.isValid()) {
        settings->setValue(QStringLiteral("desktopProxy"), setting);
    } else {
        settings->remove(QStringLiteral("desktopProxy"));
    }
    const qint64 desktopBefore = m_desktopProxy.relayedBytes();
    const qint64 environmentBefore = m_environmentProxy.relayedBytes();
    const int requestsBefore = m_server->requests().size();

    CHttpBase2 http(kSslVersion, 30000);
    QString head, body;
    const QString url = QStringLiteral("https://localhost:%1/choice").arg(m_server->port());
    const int rc = http.post(url, "x", {}, head, body);
    QVERIFY2(rc == 0, qPrintable(QStringLiteral("%1 %2").arg(rc).arg(http.GetNetWorkErr())));
    QCOMPARE(body, QStringLiteral("/choice"));
    QCOMPARE(m_server->requests().size(), requestsBefore + 1);
    QCOMPARE(m_desktopProxy.relayedBytes() > desktopBefore, carrier == QLatin1String("desktop"));
    QCOMPARE(m_environmentProxy.relayedBytes() > environmentBefore,
        carrier == QLatin1String("environment"));
    settings->remove(QStringLiteral("desktopProxy"));
}

QTEST_GUILESS_MAIN(TestDesktopProxy)
#include "testdesktopproxy.moc"
