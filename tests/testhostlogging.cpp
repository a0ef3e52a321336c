// The log bridge under several writing threads while the log file is switched.

#include "log4cppbridge.h"
#include "testenv.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <log4cpp/Category.hh>
#include <log4cpp/CategoryStream.hh>

#include <atomic>
#include <thread>
#include <vector>

class TestHostLogging : public QObject
{
    Q_OBJECT

private slots:
    void linesIntactAcrossThreadsAndSwitches_data();
    void linesIntactAcrossThreadsAndSwitches();
};

void TestHostLogging::linesIntactAcrossThreadsAndSwitches_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("switches");
    QTest::newRow("4 threads, no switch") << 4 << 0;
    QTest::newRow("4 threads, 20 switches") << 4 << 20;
}

void TestHostLogging::linesIntactAcrossThreadsAndSwitches()
{
    QFETCH(int, threads);
    QFETCH(int, switches);
    const int perThread = 300;
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QStringList files = {env.logFile(), env.filePath(QStringLiteral("second.log"))};

    std::atomic<int> started {0};
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        writers.emplace_back([&, t] {
            ++started;
            for (int i = 0; i < perThread; ++i) {
                Log4cppBridge::getInstance()->getLogger().infoStream()
                    << "writer " << t << " line " << i << " end";
            }
        });
    }
    while (started.load() < threads) {
        std::this_thread::yield();
    }
    for (int s = 0; s < switches; ++s) {
        Log4cppBridge::getInstance()->setLogFile(files.at((s + 1) % 2));
    }
    for (std::thread& w : writers) {
        w.join();
    }
    Log4cppBridge::getInstance()->setLogFile(env.logFile());

    const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} INFO  writer (\\d+) line (\\d+) end$"));
    QSet<QString> seen;
    for (const QString& path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            continue;
        }
        for (const QByteArray& raw : f.readAll().split('\n')) {
            if (raw.isEmpty() || !raw.contains("writer ")) {
                continue;
            }
            const QString line = QString::fromUtf8(raw);
            const QRegularExpressionMatch m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const QString key = m.captured(1) + QLatin1Char('/') + m.captured(2);
            QVERIFY2(!seen.contains(key), qPrintable(line));
            seen.insert(key);
        }
    }
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < perThread; ++i) {
            QVERIFY2(seen.contains(QStringLiteral("%1/%2").arg(t).arg(i)),
                qPrintable(QStringLiteral("lost: writer %1 line %2").arg(t).arg(i)));
        }
    }
}

QTEST_GUILESS_MAIN(TestHostLogging)
#include "testhostlogging.moc"
