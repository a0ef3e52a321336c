// SPDX-License-Identifier: BSD-3-Clause
// The reference host's log bridge and file sink: lines written at once from several threads
// while the file is switched, a host's layout, the size bound, and how the file and its
// directory are opened.

#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

#include <log4cpp/Appender.hh>
#include <log4cpp/Category.hh>
#include <log4cpp/CategoryStream.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/Priority.hh>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

// Each test points the process-wide bridge from Log4cppBridge::getInstance() at a file, logs
// through getLogger() and judges the result by reading the file back; the check of the library's
// symbols is the exception and runs nm. The bridge is shared by the whole run, so a test that
// moves it to its own file sets it back to env.logFile() afterwards. Where separate processes are
// needed, the executable starts itself again: main() recognises two private command lines before
// QtTest sees the arguments. The _data() functions supply the rows for the test of the same name.
class TestHostLogging : public QObject
{
    Q_OBJECT

private slots:
    void linesIntactAcrossThreadsAndSwitches_data();
    void linesIntactAcrossThreadsAndSwitches();
    void everyLineInTheFileAtOnce();
    void linesSurviveTheProcess_data();
    void linesSurviveTheProcess();
    void hostLayoutHonoured();
    void libraryNeedsOnlyTheDeclaredInterface();
    void fileOpenedSafely_data();
    void fileOpenedSafely();
    void fileKeptWithinItsBound_data();
    void fileKeptWithinItsBound();
    void processesRollOneFile();
};

namespace {

// A file that can't be opened reads as empty, so a missing file fails the endsWith() and
// contains() checks of the callers instead of needing a check of its own.
QByteArray fileText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Used as a mask: permissions & groupOrOther() must come out as no bits at all. Mode 0600 passes;
// 0640 leaves ReadGroup and fails.
QFile::Permissions groupOrOther()
{
    return QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
}

// The size settings a test sets are gone after it.
struct SettingsRollback
{
    // QVERIFY and QCOMPARE leave the test function by returning, so the clean-up sits in a
    // destructor, which runs on a failed check too.
    ~SettingsRollback()
    {
        SettingsSingleton::instance()->remove(QStringLiteral("logMaxFileSize"));
        SettingsSingleton::instance()->remove(QStringLiteral("logKeptFiles"));
    }
};

} // namespace

void TestHostLogging::everyLineInTheFileAtOnce()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("direct.log"));
    Log4cppBridge* bridge = Log4cppBridge::getInstance();
    QVERIFY(bridge->setLogFile(path));
    log4cpp::Category& log = bridge->getLogger();

    // No flush, no wait: each line is there when the call returns, in order.
    log.info("first info");
    // The level is padded to five characters and followed by a space, so INFO is followed by two
    // spaces and DEBUG by one. The newline in the expected text shows that the whole line is in
    // the file, not just its start.
    QVERIFY(fileText(path).endsWith(" INFO  first info\n"));
    log.debug("then debug");
    QVERIFY(fileText(path).endsWith(" DEBUG then debug\n"));
    log.warn("a warning");
    const QByteArray text = fileText(path);
    // indexOf() gives -1 for absent text. The first two messages were already found above, and a
    // missing "a warning" would make the second comparison false.
    QVERIFY2(text.indexOf("first info") < text.indexOf("then debug")
            && text.indexOf("then debug") < text.indexOf("a warning"),
        text.constData());
    QCOMPARE(QFileInfo(path).permissions() & groupOrOther(), QFileDevice::Permissions());

    // Switching files: each line lands in the file that was current when it was logged.
    const QString next = env.filePath(QStringLiteral("next.log"));
    QVERIFY(bridge->setLogFile(next));
    QCOMPARE(bridge->logFile(), next);
    log.info("after the switch");
    QVERIFY(!fileText(path).contains("after the switch"));
    QVERIFY(fileText(next).endsWith(" INFO  after the switch\n"));
    QVERIFY(!fileText(next).contains("first info"));
    // The bridge outlives this test, so it is taken off next.log here.
    bridge->setLogFile(env.logFile());
}

void TestHostLogging::linesSurviveTheProcess_data()
{
    // The value is handed to the child as its last argument, where main() compares it with "kill";
    // other text means a normal return.
    QTest::addColumn<QString>("ending");
    QTest::newRow("normal exit") << QStringLiteral("exit");
    QTest::newRow("killed outright") << QStringLiteral("kill");
}

// The parent reads the file after the child has gone. In the "kill" row no destructor or exit
// handler gets to run in the child, so the lines are there only if they had left the process by
// the time each log call returned.
void TestHostLogging::linesSurviveTheProcess()
{
    QFETCH(QString, ending);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("child.log"));
    QProcess child;
    // With the program name these make four arguments, the count main() requires for this mode.
    // Any other count would start the whole test suite in the child.
    child.start(
        QCoreApplication::applicationFilePath(), {QStringLiteral("--log-and-end"), path, ending});
    QVERIFY(child.waitForFinished(60000));
    // QProcess reports an end by signal as CrashExit. Checking it proves that the child really was
    // killed and did not return normally before that.
    if (ending == QLatin1String("kill")) {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    } else {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
    }
    const QByteArray text = fileText(path);
    QVERIFY2(text.contains("INFO  child line 1\n") && text.contains("DEBUG child line 2\n"),
        text.constData());
}

void TestHostLogging::hostLayoutHonoured()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString path = env.filePath(QStringLiteral("layout.log"));
    Log4cppBridge* bridge = Log4cppBridge::getInstance();
    QVERIFY(bridge->setLogFile(path));
    log4cpp::Category& log = bridge->getLogger();
    // The appender is looked up by name, so "account" is part of what a host relies on when it
    // sets its own layout.
    log4cpp::Appender* appender = log.getAppender("account");
    QVERIFY(appender);

    // Made with new and not deleted here, because the appender takes the layout over.
    auto* layout = new log4cpp::PatternLayout;
    // %p is not padded in this pattern, so the line reads "host|INFO|" with no spaces, which tells
    // it apart from the bridge's own form.
    layout->setConversionPattern("host|%p|%m%n");
    appender->setLayout(layout);
    log.info("in the host's form");
    // Later tests use the same appender and expect the bridge's form, so a fresh layout of that
    // kind is put back.
    appender->setLayout(Log4cppBridge::createLineLayout());
    log.info("in the bridge's form");

    const QStringList lines = QString::fromUtf8(fileText(path)).split('\n', Qt::SkipEmptyParts);
    // Exactly two: opening the file and changing the layout must add no lines of their own.
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), QStringLiteral("host|INFO|in the host's form"));
    // The anchors cover the whole line: date, time with three digits of milliseconds after a
    // comma, the padded level, then the message.
    QVERIFY2(
        QRegularExpression(
            QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} INFO  in the bridge's form$)"))
            .match(lines.at(1))
            .hasMatch(),
        qPrintable(lines.at(1)));
    bridge->setLogFile(env.logFile());
}

void TestHostLogging::libraryNeedsOnlyTheDeclaredInterface()
{
    // A host that implements the bridge as its interface declares it (getInstance() and
    // getLogger()) must be able to load the library: nothing else of the bridge is used.
    const QString library = QStringLiteral(ACCOUNT_LIBRARY_FILE);
    QVERIFY2(QFileInfo::exists(library), qPrintable(library));
    QProcess nm;
    // -D reads the dynamic symbols, -C turns them back into C++ names, and --undefined-only keeps
    // those the library expects somebody else to supply.
    nm.start(
        QStringLiteral("nm"), {QStringLiteral("-DC"), QStringLiteral("--undefined-only"), library});
    if (!nm.waitForStarted(30000)) {
        QSKIP("nm (binutils) is not installed");
    }
    QVERIFY(nm.waitForFinished(60000));
    QCOMPARE(nm.exitCode(), 0);
    QSet<QString> used;
    for (const QString& line : QString::fromUtf8(nm.readAllStandardOutput()).split('\n')) {
        // Cuts off the columns in front of the name: "U Log4cppBridge::getLogger()" becomes
        // "Log4cppBridge::getLogger()". The set folds repeated names into one.
        const int at = line.indexOf(QLatin1String("Log4cppBridge::"));
        if (at >= 0) {
            used.insert(line.mid(at).trimmed());
        }
    }
    const QSet<QString> declared {QStringLiteral("Log4cppBridge::getInstance()"),
        QStringLiteral("Log4cppBridge::getLogger()")};
    // Without this, a library that uses nothing of the bridge would pass the next check, since an
    // empty set minus the declared names is empty too.
    QVERIFY2(used.contains(QStringLiteral("Log4cppBridge::getInstance()")),
        "the library does not log through the bridge at all");
    QVERIFY2(used - declared == QSet<QString>(),
        qPrintable(QStringList((used - declared).values()).join(QStringLiteral(", "))));
}

void TestHostLogging::fileOpenedSafely_data()
{
    // How the directory and file are found before the bridge opens "dir/account.log".
    QTest::addColumn<QString>("setUp");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<QString>("reason");
    // setUp holds up to three words: what is prepared (file or dir), how (an octal mode or a
    // keyword), and whose group it gets. Empty means a 0700 directory with no file in it. reason
    // is a piece of the expected errorString() and stays empty where the file opens.
    QTest::newRow("new file") << "" << true << "";
    QTest::newRow("own file readable by others") << "file 0644" << true << "";
    QTest::newRow("own file writable by others") << "file 0666" << false << "writable by group";
    // Together with the "private" rows this fixes the rule for group write access: it is refused
    // when others share the group and accepted when the group is the user's own. Read access
    // alone, as in 0644 or 0755, is no ground for refusal.
    QTest::newRow("own file writable by a group others are in")
        << "file 0620 shared" << false << "writable by group";
    QTest::newRow("own file writable by the user's own group") << "file 0660 private" << true << "";
    QTest::newRow("own file with a second name") << "file hardlink" << false << "hard links";
    QTest::newRow("file is a symbolic link") << "file link" << false << "symbolic link";
    QTest::newRow("file is a directory") << "file dir" << false << "Is a directory";
    QTest::newRow("another user's file") << "file other" << false << "another user";
    QTest::newRow("directory writable by others") << "dir 0777" << false << "writable by group";
    QTest::newRow("directory readable by others") << "dir 0755" << true << "";
    QTest::newRow("directory writable by a group others are in")
        << "dir 0770 shared" << false << "writable by group";
    QTest::newRow("directory writable by the user's own group") << "dir 0775 private" << true << "";
    QTest::newRow("directory is a symbolic link") << "dir link" << false << "symbolic link";
    QTest::newRow("another user's directory") << "dir other" << false << "another user";
}

// Builds the state the row describes, makes one setLogFile() call, logs one line, and then
// compares the result, the error text, the file's contents and its mode with the row.
void TestHostLogging::fileOpenedSafely()
{
    QFETCH(QString, setUp);
    QFETCH(bool, opens);
    QFETCH(QString, reason);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    const QString dir = env.filePath(QStringLiteral("logs-under-test"));
    const QString path = dir + QStringLiteral("/account.log");
    const QString target = env.filePath(QStringLiteral("elsewhere"));
    // A known text in the link's target. It is compared again at the end, so a log line that went
    // through a link would show up.
    const QByteArray targetText = "not a log\n";
    QVERIFY(QDir().mkpath(target));
    {
        // The inner scope closes the file, and so writes out its buffer, before the permissions
        // are changed and the tests read it.
        QFile t(target + QStringLiteral("/file"));
        QVERIFY(t.open(QIODevice::WriteOnly));
        t.write(targetText);
    }
    QVERIFY(QFile::setPermissions(target + QStringLiteral("/file"),
        QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup));

    // value() gives an empty string past the end, so short rows need no special case: "dir 0777"
    // yields "dir", "0777" and "".
    const QStringList words = setUp.split(QLatin1Char(' '));
    const QString what = words.value(0);
    const QString how = words.value(1);
    const QString group = words.value(2);
    // Rows that depend on the user's groups are skipped where the machine can't provide them. This
    // happens before the bridge is touched, so a skip leaves it as it was.
    if (group == QLatin1String("shared") && TestEnv::sharedGroup() < 0) {
        QSKIP("this user is in no group that others share");
    }
    if (group == QLatin1String("private") && !TestEnv::primaryGroupIsPrivate()) {
        QSKIP("this user's primary group is not theirs alone");
    }
    // The directory itself has to be the link, so it must not be created first; mkpath() would
    // leave a real directory and link() would fail.
    if (what == QLatin1String("dir") && how == QLatin1String("link")) {
        QVERIFY(QFile::link(target, dir));
    } else {
        QVERIFY(QDir().mkpath(dir));
        // mkpath() is subject to the umask, so the mode is set outright. Starting from 0700 means
        // that in the "file" rows only the file can be the cause of a refusal.
        QVERIFY(::chmod(QFile::encodeName(dir).constData(), 0700) == 0);
    }
    const QByteArray dirName = QFile::encodeName(dir);
    const QByteArray fileName = QFile::encodeName(path);
    // The text is written so that a later check can tell appending from truncating. The mode is
    // set by chmod() because the umask would trim one given at creation.
    auto makeFile = [&](mode_t mode) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("earlier line\n") > 0
            && ::chmod(fileName.constData(), mode) == 0;
    };
    if (what == QLatin1String("dir") && how != QLatin1String("link")) {
        if (how == QLatin1String("other")) {
            // Giving a directory away needs root, so for an ordinary user this row is skipped and
            // not failed.
            if (::chown(dirName.constData(), 65534, 65534) != 0) {
                QSKIP("needs root to give the directory to another user");
            }
        } else {
            // The word is read in base 8, so "0777" becomes the mode 0777 and not the decimal
            // number 777.
            QVERIFY(::chmod(dirName.constData(), mode_t(how.toUInt(nullptr, 8))) == 0);
        }
        if (group == QLatin1String("shared")) {
            QVERIFY(TestEnv::setGroup(dir, TestEnv::sharedGroup()));
        }
    } else if (what == QLatin1String("file")) {
        if (how == QLatin1String("link")) {
            QVERIFY(QFile::link(target + QStringLiteral("/file"), path));
        } else if (how == QLatin1String("dir")) {
            QVERIFY(QDir().mkpath(path));
        } else if (how == QLatin1String("other")) {
            QVERIFY(makeFile(0600));
            if (::chown(fileName.constData(), 65534, 65534) != 0) {
                QSKIP("needs root to give the file to another user");
            }
        } else if (how == QLatin1String("hardlink")) {
            QVERIFY(makeFile(0600));
            // Gives the same file a second name in another directory, which raises its link count
            // to two; the path itself still looks like an ordinary file.
            QVERIFY(::link(fileName.constData(),
                        QFile::encodeName(target + QStringLiteral("/second")).constData())
                == 0);
        } else {
            QVERIFY(makeFile(mode_t(how.toUInt(nullptr, 8))));
        }
        // Only "shared" needs a change of group. A "private" row keeps the group the file was
        // created with.
        if (group == QLatin1String("shared")) {
            QVERIFY(TestEnv::setGroup(path, TestEnv::sharedGroup()));
        }
    }

    Log4cppBridge* bridge = Log4cppBridge::getInstance();
    if (!opens) {
        // QtTest fails a test whose announced message does not arrive, so this also demands that a
        // refusal is reported as a warning containing "refused".
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("refused")));
    }
    const bool opened = bridge->setLogFile(path);
    bridge->getLogger().info("a line for the file");
    // Read before the next setLogFile(), which may replace it. The bridge is also moved back
    // before the first comparison, so a failed check does not leave it on the path under test.
    const QString error = bridge->errorString();
    bridge->setLogFile(env.logFile());

    QCOMPARE(opened, opens);
    // Whatever the link pointed at is untouched.
    QCOMPARE(fileText(target + QStringLiteral("/file")), targetText);
    if (!opens) {
        // The text may name the file or its directory, depending on which of the two was refused.
        QVERIFY2(error.contains(reason) && (error.contains(path) || error.contains(dir)),
            qPrintable(error));
        // A link is left out because its target was compared above, and a directory has no text to
        // read. For the other files the refused line must not have been written.
        if (what == QLatin1String("file") && how != QLatin1String("link")
            && how != QLatin1String("dir")) {
            QVERIFY(!fileText(path).contains("a line for the file"));
        }
        return;
    }
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(fileText(path).endsWith(" INFO  a line for the file\n"));
    QCOMPARE(QFileInfo(path).permissions() & groupOrOther(), QFileDevice::Permissions());
    // True when an existing file had any group or other bit: 0644 & 077 is 044, so it was
    // tightened. An empty word converts to 0, and & binds tighter than &&.
    const bool tightened = what == QLatin1String("file") && how.toUInt(nullptr, 8) & 077;
    // The log must tell of the change with the old mode as the row spells it, and must stay silent
    // when nothing was changed.
    QCOMPARE(fileText(path).contains(
                 QStringLiteral("was open to others (mode %1): made 0600").arg(how).toUtf8()),
        tightened);
    if (tightened) {
        QVERIFY(fileText(path).startsWith("earlier line\n"));
    }
}

void TestHostLogging::fileKeptWithinItsBound_data()
{
    QTest::addColumn<int>("maxSize");
    QTest::addColumn<int>("kept");
    QTest::newRow("two kept files") << 2000 << 2;
    QTest::newRow("none kept") << 1500 << 0;
}

void TestHostLogging::fileKeptWithinItsBound()
{
    QFETCH(int, maxSize);
    QFETCH(int, kept);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Declared after env and so destroyed before it: the settings are removed while the test
    // environment still exists.
    SettingsRollback rollback;
    SettingsSingleton::instance()->setValue(QStringLiteral("logMaxFileSize"), maxSize);
    SettingsSingleton::instance()->setValue(QStringLiteral("logKeptFiles"), kept);
    const QString path = env.filePath(QStringLiteral("rolling.log"));
    Log4cppBridge* bridge = Log4cppBridge::getInstance();
    QVERIFY(bridge->setLogFile(path));
    // A line here takes 67 to 69 bytes, so 200 of them come to about 13,700. That is more than
    // three files of 2000 bytes can hold, so the oldest lines have to be dropped.
    const int count = 200;
    for (int i = 0; i < count; ++i) {
        // The stream hands its line over when the temporary is destroyed at the end of the
        // statement, so each pass logs one line.
        bridge->getLogger().infoStream() << "rolling line " << i << " padded to some length";
    }
    bridge->setLogFile(env.logFile());

    // Oldest first: the kept files, then the current one.
    QStringList files;
    // The highest number is the oldest file. With two kept files the order is rolling.log.2,
    // rolling.log.1, rolling.log.
    for (int i = kept; i >= 1; --i) {
        files << path + QLatin1Char('.') + QString::number(i);
    }
    files << path;
    QVERIFY(!QFileInfo::exists(path + QLatin1Char('.') + QString::number(kept + 1)));
    const QRegularExpression shape(QStringLiteral("INFO  rolling line (\\d+) padded"));
    QList<int> numbers;
    int longest = 0;
    for (const QString& file : files) {
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QVERIFY2(QFileInfo(file).size() <= maxSize, qPrintable(file));
        QCOMPARE(QFileInfo(file).permissions() & groupOrOther(), QFileDevice::Permissions());
        for (const QString& line :
            QString::fromUtf8(fileText(file)).split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = shape.match(line);
            // Every line must match, so a line cut in two at a file boundary fails here.
            QVERIFY2(m.hasMatch(), qPrintable(line));
            numbers << m.captured(1).toInt();
            // The added one is the newline that split() took away. The text is plain ASCII, so
            // characters count as bytes.
            longest = qMax(longest, int(line.size()) + 1);
        }
    }
    // The newest lines, none lost or repeated between the files.
    QVERIFY(!numbers.isEmpty());
    QCOMPARE(numbers.constLast(), count - 1);
    // Numbers must rise by one across file boundaries as well. The first need not be 0, since the
    // oldest lines are gone.
    for (int i = 1; i < numbers.size(); ++i) {
        QCOMPARE(numbers.at(i), numbers.at(i - 1) + 1);
    }
    // A file is handed on only when the next line would not fit.
    for (int i = 0; i < kept; ++i) {
        // With a bound of 2000 and a longest line of 69, a kept file must exceed 1931 bytes; at
        // 1931 one more line would still have fitted. The current file is not checked, as it may
        // have just been started.
        QVERIFY2(QFileInfo(files.at(i)).size() > maxSize - longest, qPrintable(files.at(i)));
    }
}

// Several processes of the host (or hosts) logging to one file: each one rolled it on its own
// count and wrote on into the renamed file, so lines were lost and files outgrew the bound.
void TestHostLogging::processesRollOneFile()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    SettingsRollback rollback;
    const int maxSize = 8000;
    SettingsSingleton::instance()->setValue(QStringLiteral("logMaxFileSize"), maxSize);
    // Large enough that no file is dropped: about 255,000 bytes in files of 8000 need some 32 of
    // them. The check for lost lines at the end depends on this.
    SettingsSingleton::instance()->setValue(QStringLiteral("logKeptFiles"), 99);
    const QString path = env.filePath(QStringLiteral("shared.log"));
    const int processes = 6;
    const int perProcess = 600;
    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < processes; ++i) {
        children.emplace_back(new QProcess);
        // All children are started before the first is waited for, so that they write at the same
        // time. They get env.path() as their data directory and so read the same size settings as
        // set here.
        children.back()->start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--log-lines"), env.path(), path, QString::number(i),
                QString::number(perProcess)});
    }
    for (auto& child : children) {
        QVERIFY(child->waitForFinished(120000));
        QCOMPARE(child->exitStatus(), QProcess::NormalExit);
        QCOMPARE(child->exitCode(), 0);
    }

    const QRegularExpression shape(QStringLiteral("INFO  process (\\d+) line (\\d+) padded"));
    QSet<QString> seen;
    const QStringList names = QDir(env.path()).entryList({QStringLiteral("shared.log*")});
    // More than ten files prove that rolling took place, and the absence of number 99 proves that
    // the limit on kept files was not reached.
    QVERIFY(names.size() > 10);
    QVERIFY(!names.contains(QStringLiteral("shared.log.99")));
    for (const QString& name : names) {
        const QString file = env.filePath(name);
        QVERIFY2(QFileInfo(file).size() <= maxSize, qPrintable(file));
        for (const QString& line :
            QString::fromUtf8(fileText(file)).split('\n', Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch m = shape.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            const QString key = m.captured(1) + QLatin1Char('/') + m.captured(2);
            // Process and line number together identify a line, for example "3/17", so finding a
            // key twice means the line was written twice.
            QVERIFY2(!seen.contains(key), qPrintable(line));
            seen.insert(key);
        }
    }
    for (int p = 0; p < processes; ++p) {
        for (int i = 0; i < perProcess; ++i) {
            QVERIFY2(seen.contains(QStringLiteral("%1/%2").arg(p).arg(i)),
                qPrintable(QStringLiteral("lost: process %1 line %2").arg(p).arg(i)));
        }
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
    // There must be no QVERIFY between here and the joins: it would return from the function, and
    // destroying a thread that is still joinable ends the process.
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // rest may be captured by reference, as the threads are joined before those variables go.
        writers.emplace_back([&, t] {
            ++started;
            // Half the writers through a stream, half as the library logs.
            for (int i = 0; i < perThread; ++i) {
                log4cpp::Category& log = Log4cppBridge::getInstance()->getLogger();
                if (t % 2 == 0) {
                    log.infoStream() << "writer " << t << " line " << i << " end";
                } else {
                    log.log(log4cpp::Priority::INFO,
                        "writer " + std::to_string(t) + " line " + std::to_string(i) + " end");
                }
            }
        });
    }
    // Waits until every writer is running; otherwise the switches could be over before the first
    // line is logged.
    while (started.load() < threads) {
        std::this_thread::yield();
    }
    for (int s = 0; s < switches; ++s) {
        // Starts with the second file, since env.logFile() is current: s = 0 picks index 1, s = 1
        // picks index 0, and so on.
        Log4cppBridge::getInstance()->setLogFile(files.at((s + 1) % 2));
    }
    for (std::thread& w : writers) {
        w.join();
    }
    Log4cppBridge::getInstance()->setLogFile(env.logFile());

    // Anchored at both ends, so a line with part of another one mixed into it does not match.
    const QRegularExpression shape(QStringLiteral(
        "^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d,\\d{3} INFO  writer (\\d+) line (\\d+) end$"));
    QSet<QString> seen;
    for (const QString& path : files) {
        for (const QByteArray& raw : fileText(path).split('\n')) {
            // Skips the empty piece after the last newline and lines that did not come from the
            // writers.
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

// Written out by hand because the child modes have to be recognised before QtTest parses the
// command line.
int main(int argc, char** argv)
{
    if (argc == 6 && QByteArray(argv[1]) == "--log-lines") {
        QCoreApplication app(argc, argv);
        // The data directory has to be set before reopen(), so that the settings are read from the
        // parent's environment and not from the default place.
        HostPaths::setDataDir(QString::fromLocal8Bit(argv[2]));
        SettingsSingleton::instance()->reopen();
        Log4cppBridge* bridge = Log4cppBridge::getInstance();
        if (!bridge->setLogFile(QString::fromLocal8Bit(argv[3]))) {
            // A code other than 0 makes the parent's check of exitCode() fail, so a child that
            // could not open the file is noticed at once.
            return 3;
        }
        const int count = QByteArray(argv[5]).toInt();
        for (int i = 0; i < count; ++i) {
            bridge->getLogger().infoStream()
                << "process " << argv[4] << " line " << i << " padded to some length";
        }
        return 0;
    }
    if (argc == 4 && QByteArray(argv[1]) == "--log-and-end") {
        QCoreApplication app(argc, argv);
        Log4cppBridge::getInstance()->setLogFile(QString::fromLocal8Bit(argv[2]));
        Log4cppBridge::getInstance()->getLogger().info("child line 1");
        Log4cppBridge::getInstance()->getLogger().debug("child line 2");
        // SIGKILL can't be caught, so the process ends inside the branch without any clean-up.
        if (QByteArray(argv[3]) == "kill") {
            ::raise(SIGKILL);
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestHostLogging test;
    return QTest::qExec(&test, argc, argv);
}
#include "testhostlogging.moc"
