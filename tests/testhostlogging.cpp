// The log bridge under several writing threads while the log file is switched.

#include "log4cppbridge.h"
#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <log4cpp/Category.hh>
#include <log4cpp/CategoryStream.hh>
#include <log4cpp/LoggingEvent.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>
#include <log4cpp/StringQueueAppender.hh>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

class TestHostLogging : public QObject
{
    Q_OBJECT

private slots:
    void linesIntactAcrossThreadsAndSwitches_data();
    void linesIntactAcrossThreadsAndSwitches();
    void lineLayoutAsPatternLayout();
    void infoWaitsWarningsDoNot();
    void linesOutAtExit();
    void writeAsTheCategoryWould();
};

namespace {

QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

void TestHostLogging::infoWaitsWarningsDoNot()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("buffered.log"));
    Log4cppBridge* bridge = Log4cppBridge::getInstance();
    bridge->setLogFile(path);
    log4cpp::Category& log = bridge->getLogger();

    // A warning goes out at once, and the lines before it go out with it, in order.
    log.info("first info");
    log.debug("then debug");
    log.warn("a warning");
    const QByteArray afterWarning = fileText(path);
    const int first = afterWarning.indexOf("first info");
    const int debug = afterWarning.indexOf("then debug");
    const int warning = afterWarning.indexOf("a warning");
    QVERIFY2(first >= 0 && first < debug && debug < warning, afterWarning.constData());
    QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther),
        QFileDevice::Permissions());

    log.info("flushed by hand");
    bridge->flush();
    QVERIFY(fileText(path).contains("flushed by hand"));

    // Nobody flushes: the line still arrives.
    log.info("left alone");
    QTRY_VERIFY_WITH_TIMEOUT(fileText(path).contains("left alone"), 10000);

    // Switching files writes the old file's lines there, not into the new one.
    log.info("before the switch");
    const QString next = env.filePath(QStringLiteral("next.log"));
    bridge->setLogFile(next);
    log.crit("after the switch");
    QVERIFY(fileText(path).contains("before the switch"));
    QVERIFY(!fileText(next).contains("before the switch"));
    QVERIFY(fileText(next).contains("after the switch"));
    bridge->setLogFile(env.logFile());
}

void TestHostLogging::linesOutAtExit()
{
    // A process that logs and ends at once still leaves its INFO lines in the file.
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("child.log"));
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--log-and-exit"), path});
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QByteArray text = fileText(path);
    QVERIFY2(text.contains("INFO  child line 1\n") && text.contains("DEBUG child line 2\n"),
        text.constData());
}

void TestHostLogging::lineLayoutAsPatternLayout()
{
    // One layout for every event in turn, so its per-second cache sees the second advance,
    // stay, jump back and cross midnight and a year.
    struct Event
    {
        unsigned seconds;
        unsigned micros;
        int priority;
        const char* message;
    };
    using P = log4cpp::Priority;
    const Event events[] = {
        {1766400000, 0, P::INFO, "first"},
        {1766400000, 999999, P::DEBUG, "same second, last microsecond"},
        {1766400001, 1000, P::WARN, "next second"},
        {1766400000, 12000, P::CRIT, "back a second"},
        {1766447999, 500000, P::ERROR, "before midnight UTC"},
        {1766448000, 7000, P::NOTICE, "a name longer than five"},
        {1798761599, 99000, P::ALERT, "new year's eve"},
        {1798761600, 100000, P::FATAL, "new year"},
        {0, 0, P::NOTSET, "the epoch"},
        {1766400002, 1, 650, "a value between two names"},
        {1766400002, 1, P::INFO, ""},
        {1766400002, 1, P::INFO, "text with %d and %m and\nan escape-free break"},
    };
    const std::unique_ptr<log4cpp::Layout> ours(Log4cppBridge::createLineLayout());
    log4cpp::PatternLayout pattern;
    pattern.setConversionPattern("%d{%Y-%m-%d %H:%M:%S,%l} %-5p %m%n");
    for (const Event& e : events) {
        log4cpp::LoggingEvent event("account", e.message, "", e.priority);
        event.timeStamp = log4cpp::TimeStamp(e.seconds, e.micros);
        QCOMPARE(QString::fromStdString(ours->format(event)),
            QString::fromStdString(pattern.format(event)));
    }
}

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
            // Half the writers through the category, half through write().
            for (int i = 0; i < perThread; ++i) {
                if (t % 2 == 0) {
                    Log4cppBridge::getInstance()->getLogger().infoStream()
                        << "writer " << t << " line " << i << " end";
                } else {
                    Log4cppBridge::getInstance()->write(log4cpp::Priority::INFO,
                        "writer " + std::to_string(t) + " line " + std::to_string(i) + " end");
                }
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

void TestHostLogging::writeAsTheCategoryWould()
{
    // write() takes a short way to the file while the bridge's set-up is as it made it; the
    // lines must be those of the category, and whatever a host changes must still count.
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("write.log"));
    Log4cppBridge* bridge = Log4cppBridge::getInstance();
    bridge->setLogFile(path);
    log4cpp::Category& log = bridge->getLogger();
    using P = log4cpp::Priority;

    bridge->write(P::INFO, "direct line");
    log.info("category line");
    bridge->write(P::WARN, "direct warning");
    log.setPriority(P::WARN);
    bridge->write(P::INFO, "below the category's priority");
    log.setPriority(P::DEBUG);

    // Another appender on the category: it gets the line too.
    auto* queue = new log4cpp::StringQueueAppender("queue");
    log.addAppender(queue);
    bridge->write(P::INFO, "to both appenders");
    QCOMPARE(int(queue->queueSize()), 1);
    QVERIFY(QString::fromStdString(queue->getQueue().front()).contains("to both appenders"));
    log.removeAppender(queue);
    bridge->write(P::INFO, "after the extra appender left");

    // A threshold the host sets on the bridge's appender holds for write() too.
    log.getAppender("account")->setThreshold(P::WARN);
    bridge->write(P::INFO, "below the appender's threshold");
    bridge->write(P::ERROR, "above the appender's threshold");
    log.getAppender("account")->setThreshold(P::NOTSET);
    bridge->write(P::DEBUG, "threshold lifted");
    bridge->flush();

    const QStringList lines = QString::fromUtf8(fileText(path)).split('\n', Qt::SkipEmptyParts);
    const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} (INFO |WARN |ERROR|DEBUG) (.*)$)"));
    QStringList messages;
    for (const QString& line : lines) {
        const QRegularExpressionMatch m = shape.match(line);
        QVERIFY2(m.hasMatch(), qPrintable(line));
        messages << m.captured(2);
    }
    const QStringList expected
        = {"direct line", "category line", "direct warning", "to both appenders",
            "after the extra appender left", "above the appender's threshold", "threshold lifted"};
    QCOMPARE(messages, expected);
}

int main(int argc, char** argv)
{
    if (argc == 3 && QByteArray(argv[1]) == "--log-and-exit") {
        QCoreApplication app(argc, argv);
        Log4cppBridge::getInstance()->setLogFile(QString::fromLocal8Bit(argv[2]));
        Log4cppBridge::getInstance()->getLogger().info("child line 1");
        Log4cppBridge::getInstance()->getLogger().debug("child line 2");
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestHostLogging test;
    return QTest::qExec(&test, argc, argv);
}
#include "testhostlogging.moc"
