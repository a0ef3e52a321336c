// SPDX-License-Identifier: BSD-3-Clause
// A host that defines only the declared platform interfaces loads the library, logs in,
// stores the account and writes a QR image: what the library uses beyond those interfaces is
// optional to the host.

#include "testinterface_fixture.h"

#include <QProcess>

class TestPartsHost : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(f.setUp(), qPrintable(f.error)); }
    void cleanup() { f.tearDown(); }

    void logsInWithoutOptionalServices();

private:
    LoginFixture f {LoopbackFixture::interface()};
};

void TestPartsHost::logsInWithoutOptionalServices()
{
    const auto account = f.addAccount();
    QProcess host;
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host.start(QStringLiteral(PARTS_HOST),
        {f.env->path(), f.env->deploymentFile(), account.account, account.password});
    QVERIFY(host.waitForFinished(60000));
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    QCOMPARE(host.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(host.readAllStandardOutput())
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The host really lacks them all: otherwise this proves nothing.
    QCOMPARE(lines.filter(QRegularExpression(QStringLiteral("^missing "))).size(), 7);
    QVERIFY2(lines.contains(QStringLiteral("login 0")), qPrintable(lines.join(QLatin1Char('|'))));
    QVERIFY(lines.contains(QStringLiteral("qr 1")));
    const QStringList stored = lines.filter(QRegularExpression(QStringLiteral("^stored ")));
    QCOMPARE(stored.size(), 1);
    QVERIFY(stored.first().mid(7).toInt() > 0);
    QCOMPARE(f.service->requestCount(AuthService::Endpoint::Login), 1);

    // The skipped path checks are said once.
    QFile log(f.env->path() + QStringLiteral("/partshost.log"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(log.readAll()).count(QStringLiteral("private-path checks")), 1);
}

QTEST_GUILESS_MAIN(TestPartsHost)
#include "testpartshost.moc"
