// SPDX-License-Identifier: BSD-3-Clause
// A store written by the build of one Qt major version opens and reads the same with the other.

#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Has one probe program write a store into a temporary directory and another read it back, then
// compares what the two printed. Each data row picks the writer and the reader, and both run as
// child processes that share only the directory path.
class TestStoreCompat : public QObject
{
    Q_OBJECT

private slots:
    void sameStoreAcrossBuilds_data();
    void sameStoreAcrossBuilds();
};

namespace {

struct ProbeRun
{
    // Stays -1 after a timeout, a failed start or a crash, so a test for 0 rejects them all.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

ProbeRun runProbe(const QString& probe, const QString& mode, const QString& dir)
{
    QProcess p;
    p.start(probe, {mode, dir});
    ProbeRun run;
    // Also false when the program could not be started, so err reads the same in both cases.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        run.err = "did not finish";
        return run;
    }
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = p.readAllStandardOutput();
    run.err = p.readAllStandardError();
    return run;
}

} // namespace

void TestStoreCompat::sameStoreAcrossBuilds_data()
{
    QTest::addColumn<QString>("writer");
    QTest::addColumn<QString>("reader");
    const QString own = QStringLiteral(STORE_PROBE);
    const QString other = QStringLiteral(OTHER_STORE_PROBE);
    QTest::newRow("this build writes, this build reads") << own << own;
    QTest::newRow("this build writes, the other build reads") << own << other;
    QTest::newRow("the other build writes, this build reads") << other << own;
}

void TestStoreCompat::sameStoreAcrossBuilds()
{
    QFETCH(QString, writer);
    QFETCH(QString, reader);
    // Checked per row: an empty other path skips the two mixed rows, while the first still runs.
    if (writer.isEmpty() || reader.isEmpty()) {
        QSKIP("no build of the other Qt major version given (ACCOUNT_COMPAT_BUILD_DIR)");
    }
    QVERIFY2(QFileInfo(writer).isExecutable(), qPrintable(writer));
    QVERIFY2(QFileInfo(reader).isExecutable(), qPrintable(reader));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const ProbeRun written = runProbe(writer, QStringLiteral("write"), dir.path());
    QVERIFY2(written.exitCode == 0, written.err.constData());
    const ProbeRun read = runProbe(reader, QStringLiteral("read"), dir.path());
    QVERIFY2(read.exitCode == 0, read.err.constData());

    const QJsonDocument rows = QJsonDocument::fromJson(read.out);
    QVERIFY2(rows.isArray(), read.out.constData());
    // Without the count, two probes that both print an empty array would pass.
    QCOMPARE(rows.array().size(), 3);
    // Compares bytes, so key order and spacing must match too.
    QCOMPARE(read.out, written.out);
}

QTEST_GUILESS_MAIN(TestStoreCompat)
#include "teststorecompat.moc"
