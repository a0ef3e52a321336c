// SPDX-License-Identifier: BSD-3-Clause
// The command-line host: its pieces (terminal QR drawing, progress line, result output) and
// its main paths run as a separate process against a loopback service in this process.

#include "authservice.h"
#include "captchaimage.h"
#include "cliresult.h"
#include "progressline.h"
#include "servicefixture.h"
#include "terminalqr.h"
#include "testenv.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <qrencode.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// addAccount() gives this password to the accounts it registers, tests feed it to the program, and
// checkNoSecrets() looks for it in the output. Its unusual form keeps a chance match in ordinary
// text unlikely.
const QString kPassword = QStringLiteral("Corr3ct-H0rse-Battery");

// What runProgram() collected from one process. An exitCode of -1 covers a program that did not
// start, ran out of time or crashed, so it never matches an expected status. last() gives an empty
// object when there was no JSON, so chained value() calls yield empty values and a check fails
// instead of the test crashing.
struct Run
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QVector<QJsonObject> results; ///< one per stdout line that is a JSON object

    QJsonObject last() const { return results.isEmpty() ? QJsonObject() : results.constLast(); }
};

/** Undoes TerminalQr::render (plain form): two module rows per text line, light = ink. */
QVector<QVector<bool>> readDrawing(const QString& drawing, bool* ok)
{
    *ok = true;
    // Each character holds two modules, one above the other, so a text line adds two rows. The
    // line "█▀▄" followed by a blank gives the upper row light, light, dark, dark and the lower
    // row light, dark, light, dark. Any other character clears `ok` and adds no module, which
    // leaves its rows short.
    QVector<QVector<bool>> lightRows;
    const QStringList lines = drawing.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        QVector<bool> top, bottom;
        for (const QChar c : line) {
            if (c == QChar(0x2588)) {
                top << true;
                bottom << true;
            } else if (c == QChar(0x2580)) {
                top << true;
                bottom << false;
            } else if (c == QChar(0x2584)) {
                top << false;
                bottom << true;
            } else if (c == QLatin1Char(' ')) {
                top << false;
                bottom << false;
            } else {
                *ok = false;
            }
        }
        lightRows << top << bottom;
    }
    return lightRows;
}

/** Runs zbarimg on a picture of the light/dark grid; the decoded text, or a null string. */
QString decodeWithZbar(const QVector<QVector<bool>>& lightRows, const QString& dir)
{
    const int scale = 8;
    // The picture is square on the number of rows. When the drawing has one row more than columns,
    // the extra column stays white from the fill and merely widens the margin. Eight pixels per
    // module give the scanner edges it can find.
    const int side = lightRows.size();
    QImage image(side * scale, side * scale, QImage::Format_Grayscale8);
    image.fill(Qt::white);
    QPainter painter(&image);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < lightRows[y].size(); ++x) {
            if (!lightRows[y][x]) {
                painter.fillRect(x * scale, y * scale, scale, scale, Qt::black);
            }
        }
    }
    // The painter has to let go of the image before it is saved, so that the drawing is complete
    // and the image is no longer in use.
    painter.end();
    const QString path = QDir(dir).filePath(QStringLiteral("drawing.png"));
    if (!image.save(path)) {
        return QString();
    }
    QProcess zbar;
    zbar.start(
        QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
    // zbarimg reports a picture without a readable code through its exit status, so that case
    // gives a null string just like a program that is missing or hangs.
    if (!zbar.waitForFinished(10000) || zbar.exitCode() != 0) {
        return QString();
    }
    return QString::fromUtf8(zbar.readAllStandardOutput()).trimmed();
}

} // namespace

// Most tests build a Fixture, register accounts with addAccount(), run the program as a child
// through ctl() or ctlRaw(), and compare exit status, streams and JSON with what the in-process
// service recorded. Prompts, colours and Ctrl+C need a real terminal and go through onTerminal().
// Across these tests status 0 is success, 1 a refusal, 2 wrong use, 3 an unusable set-up, 4 a
// login that needs another step, 5 a failing account store, and 130 an interrupt.
class TestAccountCtl : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void terminalQrMatchesEncoder_data();
    void terminalQrMatchesEncoder();
    void terminalQrColours();
    void progressText_data();
    void progressText();
    void progressStaysOffPipes();
    void resultMasksAndOrders();

    void usage_data();
    void usage();
    void helpForEveryCommand_data();
    void helpForEveryCommand();
    void installedProgramHasNoLoopbackService();
    void manPage();
    void demoSucceedsEveryStep();

    void loginOutcomes_data();
    void loginOutcomes();
    void deviceAuthorizationFlow();
    void protectionSmsFlow();
    void smsCodeLogin();
    void qrCodeFlow();
    void simFlow();
    void ssoLogin();
    void storedAccounts();
    void refreshAndUse();
    void memberCentreQr();
    void interruptStopsPoll();
    void interruptOnTerminalSaysSo();
    void terseUnlessVerbose();
    void failureSaidOnceOnStderr_data();
    void failureSaidOnceOnStderr();
    void tableAlignsWideText();
    void coloursFollowTerminal_data();
    void coloursFollowTerminal();
    void qrWiderThanTerminal_data();
    void qrWiderThanTerminal();
    void bashCompletion_data();
    void bashCompletion();
    void secretRefusedBeforeSending_data();
    void secretRefusedBeforeSending();
    void interruptAtPrompt_data();
    void interruptAtPrompt();
    void passwordTypedOnTerminal();
    void interruptDuringLoginStoresNothing();
    void coreDumpsOff();
    void runsWithoutDisplay();
    void foreignDataDirSaidOnce();
    void fullDiskIsNoSuccess();
    void unreadableStore_data();
    void unreadableStore();
    void refusedIdentitySaid();
    void unwritableStore_data();
    void unwritableStore();
    void serviceTextEscaped();
    void followsLocale_data();
    void followsLocale();
    void catalogueCoversEveryText();
    void resultsSayWhatHappened_data();
    void resultsSayWhatHappened();
    void captchaFilesPrivate_data();
    void captchaFilesPrivate();
    void serveStandalone();
    void serveLeavesForeignDeployment();

private:
    /** A loopback service and a test environment pointing at it, for one test. */
    struct Fixture
    {
        // Declared before the service, so it is destroyed after it: the service was given
        // certificate and key files that live in this environment.
        std::unique_ptr<TestEnv> env;
        std::unique_ptr<AuthService> service;
    };
    bool makeFixture(Fixture& f);
    void addAccount(AuthService& service, const QString& name,
        const std::function<void(AuthService::ServiceAccount&)>& tweak = {});
    Run ctl(const Fixture& f, const QStringList& args, const QByteArray& input = {});
    Run ctlRaw(const QStringList& args, const QByteArray& input = {},
        const std::function<void(QProcessEnvironment&)>& tweak = {});
    /** As ctlRaw, with the program that has serve and demo. */
    Run demoRaw(const QStringList& args, const QByteArray& input = {},
        const std::function<void(QProcessEnvironment&)>& tweak = {});
    Run runProgram(const QString& program, const QStringList& args, const QByteArray& input,
        const std::function<void(QProcessEnvironment&)>& tweak);
    /** The common options of ctl() for `f`. */
    QStringList common(const Fixture& f) const;
    /** The process output holds no secret of `f`'s service in clear. */
    void checkNoSecrets(const Run& run, const QStringList& secrets);

    QString m_ctl;
    QString m_demo;
    // Found out once per run. Without zbarimg, terminalQrMatchesEncoder() skips its scan after the
    // module comparison, and memberCentreQr() leaves out only the decoding.
    bool m_haveZbar = false;
};

// Both paths are fixed when the test is built. A failure here makes Qt Test skip the whole class,
// which beats a long list of tests failing because the program could not be started.
void TestAccountCtl::initTestCase()
{
    m_ctl = QStringLiteral(ACCOUNTCTL_PATH);
    QVERIFY2(QFile::exists(m_ctl), qPrintable(m_ctl));
    m_demo = QStringLiteral(ACCOUNTDEMO_PATH);
    QVERIFY2(QFile::exists(m_demo), qPrintable(m_demo));
    m_haveZbar = !QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty();
}

// --- pieces ---------------------------------------------------------------------------------

void TestAccountCtl::terminalQrMatchesEncoder_data()
{
    // The rows range from one character to a link with 400 base64 characters (300 bytes encoded),
    // so that symbols of very different sizes are drawn. The UTF-8 row shows that bytes reach the
    // encoder unchanged.
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("short link") << QByteArray("https://127.0.0.1:8443/w/#/qrcLogin?dID=abc&sID=1");
    QTest::newRow("device authorization, long base64")
        << QByteArray("https://portal.invalid:7071/portal/app/launch.html?userInfo=")
            + QByteArray(300, 'A').toBase64() + "&url=tarvex://untrustedDeviceAuthorize";
    QTest::newRow("utf-8 text") << QString::fromUtf8("会员中心 account=13800000000").toUtf8();
    QTest::newRow("one character") << QByteArray("x");
}

// Reads the drawing back into modules and compares each with the encoder library's own symbol, so
// an error in the half-block drawing is reported with its coordinates. Scanning comes last,
// because a scanner's error correction could hide a few wrong modules.
void TestAccountCtl::terminalQrMatchesEncoder()
{
    QFETCH(QByteArray, text);
    const QString drawing = TerminalQr::render(text, false);
    QVERIFY(!drawing.isEmpty());

    bool ok = false;
    QVector<QVector<bool>> light = readDrawing(drawing, &ok);
    QVERIFY2(ok, "only half blocks, full blocks and blanks are drawn");

    // Version 0 lets the library choose the smallest symbol that fits. Level, mode and case
    // setting must equal those used for the drawing, since another choice can change the size or
    // mask and with it nearly every module. QRcode_free is the deleter, as the library allocates
    // the symbol itself.
    std::unique_ptr<QRcode, void (*)(QRcode*)> code(
        QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), QRcode_free);
    QVERIFY(code);
    const int width = code->width;
    const int q = TerminalQr::quietZone;
    // A QR symbol is 4v+17 modules wide, so its width is odd, and adding the same margin on both
    // sides keeps it odd. A 21-module symbol with a margin of 4 would give side 29, drawn in 15
    // text lines that read back as 30 rows.
    const int side = width + 2 * q;
    // The last text line of an odd side carries a light half row below the code.
    QCOMPARE(light.size(), side + (side % 2));
    for (int y = 0; y < light.size(); ++y) {
        QCOMPARE(light[y].size(), side);
        for (int x = 0; x < side; ++x) {
            // Outside the symbol the margin must be light. Inside it, the lowest bit of the
            // library's byte tells dark from light, while its other bits describe what the module
            // is for and are masked out.
            const bool inCode = x >= q && y >= q && x < q + width && y < q + width;
            const bool expectLight = !inCode || !(code->data[(y - q) * width + (x - q)] & 1);
            QVERIFY2(light[y][x] == expectLight,
                qPrintable(QStringLiteral("module %1,%2").arg(x).arg(y)));
        }
    }

    if (!m_haveZbar) {
        QSKIP("zbarimg not installed: the drawing matches the encoder, but is not scanned");
    }
    QTemporaryDir dir;
    QCOMPARE(decodeWithZbar(light, dir.path()), QString::fromUtf8(text));
}

// Colours must not change the drawing itself: with the two sequences removed, the text equals the
// plain form.
void TestAccountCtl::terminalQrColours()
{
    const QByteArray text("https://127.0.0.1/vip/?sourceid=10021&account=13800000000");
    const QString plain = TerminalQr::render(text, false);
    const QString coloured = TerminalQr::render(text, true);
    const QStringList lines = coloured.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Each line switches white on black on and resets it at its own end, so the colours do not
    // spill past the line, and the code keeps its contrast whatever the terminal's own scheme is.
    for (const QString& line : lines) {
        QVERIFY(line.startsWith(QStringLiteral("\x1b[97;40m")));
        QVERIFY(line.endsWith(QStringLiteral("\x1b[0m")));
    }
    QString stripped = coloured;
    stripped.remove(QStringLiteral("\x1b[97;40m")).remove(QStringLiteral("\x1b[0m"));
    QCOMPARE(stripped, plain);
    // No text gives no drawing at all, not a pair of colour codes around nothing.
    QVERIFY(TerminalQr::render(QByteArray(), true).isEmpty());
}

void TestAccountCtl::progressText_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("expected");
    QTest::newRow("start of a device poll") << 120 << qint64(0) << QStringLiteral("waiting")
                                            << QStringLiteral("| device: 120 s left, waiting");
    // Remaining time is rounded up: 60 s less 1.5 s leaves 58.5 s, shown as 59. The row without a
    // limit counts full seconds instead, so 3200 ms shows as 3.
    QTest::newRow("part of a second counts as left")
        << 60 << qint64(1500) << QString() << QStringLiteral("| device: 59 s left");
    QTest::newRow("past the limit stays at zero")
        << 60 << qint64(75000) << QStringLiteral("x") << QStringLiteral("| device: 0 s left, x");
    QTest::newRow("no limit counts up")
        << 0 << qint64(3200) << QString() << QStringLiteral("| device: 3 s");
    // A state can carry a result code as the service wrote it.
    QTest::newRow("control characters of a state escaped")
        << 0 << qint64(0) << QStringLiteral("(\x1b]0;owned\a\r\n)")
        << QStringLiteral("| device: 0 s, (\\x1b]0;owned\\x07\\r\\n)");
}

// The last argument picks the spinner character, the first one of the line. Step 1 must differ
// from step 0 there and match everywhere else, hence the comparison from position 1 on.
void TestAccountCtl::progressText()
{
    QFETCH(int, limit);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, state);
    QFETCH(QString, expected);
    QCOMPARE(ProgressLine::format(QStringLiteral("device"), limit, elapsedMs, state, 0), expected);
    // The spinner turns, the rest stays.
    const QString next = ProgressLine::format(QStringLiteral("device"), limit, elapsedMs, state, 1);
    QCOMPARE(next.mid(1), expected.mid(1));
    QVERIFY(next.at(0) != expected.at(0));
}

void TestAccountCtl::progressStaysOffPipes()
{
    // A temporary file is no terminal, so the line must switch itself off. Otherwise a redirected
    // stream would fill up with redrawn progress text.
    FILE* file = std::tmpfile();
    QVERIFY(file);
    {
        ProgressLine line(QStringLiteral("poll"), 120, file);
        QVERIFY(!line.enabled());
        line.update(QStringLiteral("waiting"));
        line.finish();
    }
    // Read after the inner block has ended, so that anything written by the destructor would count
    // as well.
    QCOMPARE(std::ftell(file), 0L);
    std::fclose(file);
}

// The mask has one form for one character and for 200, so it gives away neither content nor
// length. An empty value stays empty, which keeps "no token" distinct from "token hidden".
void TestAccountCtl::resultMasksAndOrders()
{
    QCOMPARE(CliResult::mask(QStringLiteral("a")), CliResult::mask(QString(200, QLatin1Char('b'))));
    QVERIFY(!CliResult::mask(QStringLiteral("tok")).contains(QStringLiteral("tok")));
    QVERIFY(CliResult::mask(QString()).isEmpty());

    CliResult r(QStringLiteral("login"));
    r.setOk(false);
    r.set(QStringLiteral("code"), 9432);
    r.set(QStringLiteral("message"), QStringLiteral("password is wrong"));
    r.set(QStringLiteral("sessionID"), QString());
    r.set(QStringLiteral("taskID"), QStringLiteral("T1"));
    r.set(QStringLiteral("code"), 9433); // replaces, keeps its place
    // The code in the heading is the replaced one, 9433. Setting a key twice must neither add a
    // second field nor leave the old value in the text.
    const QString text = r.toText();
    QVERIFY2(text.startsWith(QStringLiteral("login: failed (code 9433: password is wrong)\n")),
        qPrintable(text));
    QVERIFY(text.contains(QStringLiteral("taskID")));
    QVERIFY2(!text.contains(QStringLiteral("sessionID")), "blank fields are left out of the text");
    const QJsonObject json = r.toJson();
    QCOMPARE(json.value(QStringLiteral("code")).toInt(), 9433);
    // The default of true makes a missing "ok" fail here, where the usual default of false would
    // let it pass.
    QCOMPARE(json.value(QStringLiteral("ok")).toBool(true), false);
    QVERIFY2(json.contains(QStringLiteral("sessionID")), "JSON keeps every field");
}

// --- the process --------------------------------------------------------------------------

Run TestAccountCtl::ctlRaw(const QStringList& args, const QByteArray& input,
    const std::function<void(QProcessEnvironment&)>& tweak)
{
    return runProgram(m_ctl, args, input, tweak);
}

Run TestAccountCtl::demoRaw(const QStringList& args, const QByteArray& input,
    const std::function<void(QProcessEnvironment&)>& tweak)
{
    return runProgram(m_demo, args, input, tweak);
}

// Starts the program with a controlled environment, feeds it the whole input, closes its stdin and
// waits. Output is read only after the end, so this suits programs that finish by themselves.
// Tests that must act while the program runs use a QProcess of their own or onTerminal().
Run TestAccountCtl::runProgram(const QString& program, const QStringList& args,
    const QByteArray& input, const std::function<void(QProcessEnvironment&)>& tweak)
{
    Run run;
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // A deployment named in the developer's own shell would otherwise reach the child and could
    // send it to a different service than the test's.
    env.remove(QStringLiteral("ACCOUNT_DEPLOYMENT"));
    // The texts the cases look for are the English ones, whatever this machine's locale.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    env.remove(QStringLiteral("LANGUAGE"));
    // Runs after the defaults are in place, so a test can undo them, as the locale tests do with
    // LC_ALL.
    if (tweak) {
        tweak(env);
    }
    process.setProcessEnvironment(env);
    process.start();
    if (!process.waitForStarted(10000)) {
        return run;
    }
    process.write(input);
    // The channel closes once the queued input is written. A program that asks for more than it
    // was given then sees the end of input instead of waiting until the time limit.
    process.closeWriteChannel();
    if (!process.waitForFinished(120000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    // exitCode() means nothing after a crash, so a program ended by a signal is reported as -1.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // Lines that are not JSON objects are passed over, so a run in text form leaves `results`
    // empty, and `results.size()` counts the results of a JSON run.
    for (const QByteArray& line : run.out.split('\n')) {
        const QJsonDocument doc = QJsonDocument::fromJson(line);
        if (doc.isObject()) {
            run.results << doc.object();
        }
    }
    return run;
}

// These options come before the command, so callers add the command and its own options behind
// them. Tests of the text form remove "--json" from the list or write the remaining options out.
QStringList TestAccountCtl::common(const Fixture& f) const
{
    return {QStringLiteral("--json"), QStringLiteral("--data-dir"), f.env->path(),
        QStringLiteral("--deployment"), f.env->deploymentFile()};
}

Run TestAccountCtl::ctl(const Fixture& f, const QStringList& args, const QByteArray& input)
{
    return ctlRaw(common(f) + args, input);
}

namespace {

/** What a person saw and the exit status of a run on a terminal of its own. */
struct TerminalRun
{
    int exitCode = -1; ///< 128 + signal when killed by one; -1 when it did not end in time
    // A terminal has one screen: stdout, stderr and the echo of typed keys arrive here mixed, in
    // the order in which they were written.
    QByteArray screen;
};

/**
 * Runs `program` on a new pseudo-terminal, as from an interactive shell: each step waits
 * until the screen shows its text, then types its keys (Ctrl+C is "\x03").
 */
TerminalRun onTerminal(const QString& program, const QStringList& args,
    const QVector<QPair<QByteArray, QByteArray>>& steps,
    const QMap<QString, QString>& environment = {}, int columns = 0)
{
    TerminalRun run;
    // Made before the fork: the child of a process with threads only calls exec.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A null value removes the variable and an empty one sets it to nothing. QString tells the two
    // apart, and coloursFollowTerminal_data() relies on that for NO_COLOR.
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        if (it.value().isNull()) {
            env.remove(it.key());
        } else {
            env.insert(it.key(), it.value());
        }
    }
    // This vector owns the bytes that `envp` points into, so it must be complete before the
    // pointers are taken and must live until execve(). The argument vector below follows the same
    // rule, and both lists end with the null pointer that execve() requires.
    QVector<QByteArray> envBytes;
    for (const QString& entry : env.toStringList()) {
        envBytes << entry.toUtf8();
    }
    QVector<char*> envp;
    for (QByteArray& e : envBytes) {
        envp << e.data();
    }
    envp << nullptr;
    // Passed on only for a positive column count. Otherwise the terminal is created without a
    // size, as for a caller that does not care about the width.
    winsize size {};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    QVector<QByteArray> argBytes {QFile::encodeName(program)};
    for (const QString& a : args) {
        argBytes << a.toUtf8();
    }
    QVector<char*> argv;
    for (QByteArray& a : argBytes) {
        argv << a.data();
    }
    argv << nullptr;
    int master = -1;
    // The child gets the new terminal as its controlling one and as all three standard streams.
    // That is what lets the byte "\x03", written to the master side, arrive as an interrupt signal
    // as long as the program leaves signal keys switched on.
    const pid_t pid = forkpty(&master, nullptr, nullptr, columns > 0 ? &size : nullptr);
    if (pid < 0) {
        return run;
    }
    if (pid == 0) {
        // No PATH search takes place, so `program` has to be a path. Should the call fail, _exit()
        // ends the child without running the exit handlers and buffer flushes it copied from the
        // test process, and 127 tells the caller that nothing was run.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int step = 0;
    int status = 0;
    bool ended = false;
    QElapsedTimer clock;
    clock.start();
    // Each round reads what has arrived, does at most one step and looks whether the child has
    // ended. The 100 ms wait in poll() keeps the loop from spinning while still noticing a quiet
    // exit soon.
    while (clock.elapsed() < 60000) {
        pollfd p {master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            // A failed read is passed over, since the master side reports an error once the child
            // has closed its end. Whether the program is over is decided by waitpid() alone.
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n > 0) {
                run.screen.append(buffer, int(n));
            }
        }
        // The search covers everything shown so far, not just the newest output. Two steps with
        // the same text therefore fire in successive rounds, which interruptAtPrompt() uses to
        // type part of an answer and then press Ctrl+C at one prompt.
        if (step < steps.size() && run.screen.contains(steps[step].first)) {
            const QByteArray& keys = steps[step].second;
            // Keys that were not taken whole would leave the program waiting for the rest, so the
            // run is given up, and the code below kills the child and leaves -1 as the status.
            if (write(master, keys.constData(), size_t(keys.size())) != keys.size()) {
                break;
            }
            ++step;
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            ended = true;
            break;
        }
    }
    if (!ended) {
        // The second waitpid() blocks until the killed child is collected, so that no zombie
        // process stays behind in a long test run.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    } else {
        // Follows the shell's convention: a program killed by SIGINT (2) gives 130, the same
        // number as one that catches the signal and exits with 130.
        run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // What was written just before the end.
    pollfd p {master, POLLIN, 0};
    // The child can end between the last read and waitpid(), with its final words still in the
    // terminal's buffer. Reading goes on until nothing arrives for 50 ms or the read fails.
    while (poll(&p, 1, 50) > 0) {
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        run.screen.append(buffer, int(n));
    }
    close(master);
    return run;
}

} // namespace

// The order matters: the environment supplies the certificates, the service needs them to start,
// and its port is known only once it listens. The address is therefore written into the deployment
// last. Tests check the returned value first, since after a failure `f` may hold only half of its
// parts.
bool TestAccountCtl::makeFixture(Fixture& f)
{
    f.env.reset(new TestEnv());
    if (!f.env->isValid()) {
        qWarning() << f.env->error();
        return false;
    }
    AuthService::Options options;
    options.certFile = f.env->certs().serverCert;
    options.keyFile = f.env->certs().serverKey;
    options.caFile = f.env->certs().caCert;
    f.service.reset(new AuthService(AuthService::Keys::fromDeployment(), options));
    if (!f.service->start()) {
        qWarning() << f.service->errorString();
        return false;
    }
    // A distribution source, as a real deployment names one.
    return f.env->setHostPort(f.service->hostAndPort(),
        {{QStringLiteral("client/versionSource"), QStringLiteral("tests")}});
}

// The change is applied to the account before it is handed over, so the service sees the finished
// account and never the default one.
void TestAccountCtl::addAccount(AuthService& service, const QString& name,
    const std::function<void(AuthService::ServiceAccount&)>& tweak)
{
    AuthService::ServiceAccount a = ServiceFixture::account(name, kPassword);
    if (tweak) {
        tweak(a);
    }
    service.addAccount(a);
}

// Empty entries are skipped because any output contains the empty string. The failure messages do
// not quote the output, which would copy the secret into the test log. A failed check returns from
// this helper only: the test is marked as failed, yet the caller carries on.
void TestAccountCtl::checkNoSecrets(const Run& run, const QStringList& secrets)
{
    for (const QString& secret : secrets) {
        if (secret.isEmpty()) {
            continue;
        }
        QVERIFY2(!run.out.contains(secret.toUtf8()),
            qPrintable(QStringLiteral("stdout shows a secret")));
        QVERIFY2(!run.err.contains(secret.toUtf8()),
            qPrintable(QStringLiteral("stderr shows a secret")));
    }
}

// An empty expected text matches any output, so a row states only the stream it cares about. Most
// rows expect 2 for wrong use, and the missing deployment expects 3.
void TestAccountCtl::usage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stdoutHas");
    QTest::addColumn<QString>("stderrHas");
    QTest::newRow("overview") << QStringList {QStringLiteral("--help")} << 0
                              << QStringLiteral("device-poll") << QString();
    QTest::newRow("overview names the whole help")
        << QStringList {QStringLiteral("--help")} << 0 << QStringLiteral("--help-all") << QString();
    QTest::newRow("help on a command")
        << QStringList {QStringLiteral("help"), QStringLiteral("sim-poll")} << 0
        << QStringLiteral("--task-id") << QString();
    QTest::newRow("unknown command") << QStringList {QStringLiteral("frobnicate")} << 2 << QString()
                                     << QStringLiteral("unknown command");
    QTest::newRow("unknown option")
        << QStringList {QStringLiteral("login"), QStringLiteral("--colour")} << 2 << QString()
        << QStringLiteral("colour");
    QTest::newRow("stray argument")
        << QStringList {QStringLiteral("accounts"), QStringLiteral("extra")} << 2 << QString()
        << QStringLiteral("extra");
    // The deployment file does not exist, yet 2 is expected and not 3: the arguments are checked
    // before the set-up is read, so the user hears about the missing option first.
    QTest::newRow("login without an account, before any set-up") << QStringList {
        QStringLiteral("--deployment"), QStringLiteral("/nonexistent/d.ini"),
        QStringLiteral("login")} << 2 << QString() << QStringLiteral("--account is required");
    // Command lines can be seen by other users in the process list. Values that work as a login
    // proof are therefore refused there, and the message names the way that is accepted.
    QTest::newRow("QR session ID on the command line") << QStringList {QStringLiteral("qr-poll"),
        QStringLiteral("--session-id"),
        QStringLiteral("S-1")} << 2 << QString() << QStringLiteral("standard input");
    QTest::newRow("record ID on the command line") << QStringList {QStringLiteral("device-poll"),
        QStringLiteral("--account"), QStringLiteral("13800000000"), QStringLiteral("--record-id"),
        QStringLiteral("R")} << 2 << QString() << QStringLiteral("--record-id-file");
    QTest::newRow("missing deployment file") << QStringList {QStringLiteral("--deployment"),
        QStringLiteral("/nonexistent/deployment.ini"), QStringLiteral("accounts")}
                                             << 3 << QString() << QStringLiteral("not found");
}

void TestAccountCtl::usage()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, stdoutHas);
    QFETCH(QString, stderrHas);
    // Runs without a fixture, so these answers must come without any service or data directory
    // being prepared.
    const Run run = ctlRaw(args);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(QString::fromUtf8(run.out).contains(stdoutHas), run.out.constData());
    QVERIFY2(QString::fromUtf8(run.err).contains(stderrHas), run.err.constData());
}

void TestAccountCtl::helpForEveryCommand_data()
{
    QTest::addColumn<bool>("loopback");
    QTest::newRow("accountctl") << false;
    QTest::newRow("accountdemo") << true;
}

// Compares the manual with the program's own help, so a command added to the program without a
// fresh manual is noticed. Whether there is a page at all is decided when the test is built.
void TestAccountCtl::manPage()
{
#ifdef ACCOUNTCTL_MAN
    QFile page(QStringLiteral(ACCOUNTCTL_MAN));
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
    const QString text = QString::fromUtf8(page.readAll());
    QVERIFY(text.startsWith(QLatin1String(".\\\"")) || text.contains(QLatin1String(".TH ")));
    // Every command with its options, from the program's own help.
    const Run overview = ctlRaw({QStringLiteral("--help")});
    // Command lines in the overview are indented by two blanks and start with the name. A line "
    // device-poll  ..." yields "device-poll", which becomes "device\-poll" before the search.
    for (const QString& line : QString::fromUtf8(overview.out).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QLatin1String("  "))) {
            continue;
        }
        QString command = line.trimmed().section(QLatin1Char(' '), 0, 0);
        command.replace(QLatin1Char('-'), QLatin1String("\\-")); // as roff spells a hyphen
        QVERIFY2(text.contains(QStringLiteral("accountctl %1").arg(command)), qPrintable(command));
    }
    for (const char* option : {"record\\-id\\-file", "remember\\-password", "show\\-token"}) {
        QVERIFY2(text.contains(QLatin1String(option)), option);
    }
    // What a man page reader looks for besides the options: the files, the environment and
    // the exit statuses, each in its section.
    for (const char* section : {".SH FILES", ".SH ENVIRONMENT", ".SH \"EXIT STATUS\""}) {
        QVERIFY2(text.contains(QLatin1String(section)), section);
    }
    // The entry for 130 is searched with its line breaks and bold macro, so that the number has to
    // stand as an entry of its own and not somewhere inside a sentence.
    for (const char* entry : {"ACCOUNT_DEPLOYMENT", "settings.ini", "deployment.ini", "NO_COLOR",
             "https_proxy", "\n.B 130\n"}) {
        QVERIFY2(text.contains(QLatin1String(entry)), entry);
    }
#else
    QSKIP("help2man was not found at configure time: no man page was made");
#endif
}

// Looks at the program from two sides: the raw bytes of its file must hold no trace of the
// loopback service, and its command line must not know the commands that would start one.
void TestAccountCtl::installedProgramHasNoLoopbackService()
{
    QFile program(m_ctl);
    QVERIFY(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    // Class names (type information and symbols), the HTTP server library, Qt's test library.
    for (const char* foreign : {"AuthService", "TestCerts", "httplib", "libQt5Test"}) {
        QVERIFY2(!bytes.contains(foreign), foreign);
    }
    for (const char* command : {"serve", "demo"}) {
        const Run run = ctlRaw({QLatin1String(command)});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.err.contains("unknown command"));
    }
    // With no arguments at all the program explains itself and still reports wrong use, so a
    // script that lost its arguments does not take this for success.
    const Run bare = ctlRaw({});
    QCOMPARE(bare.exitCode, 2);
    QVERIFY2(bare.err.contains("Commands:"), "without a command: the overview, not a demo");
}

// Takes the command list from the program instead of a fixed list, so a new command is held to the
// same help layout as the rest. The fixed names checked first make sure that the list was read at
// all; an empty one would let the loop below pass without a single run.
void TestAccountCtl::helpForEveryCommand()
{
    QFETCH(bool, loopback);
    const QString program = loopback ? m_demo : m_ctl;
    const QString name = QFileInfo(program).fileName();
    const Run overview = runProgram(program, {QStringLiteral("--help")}, {}, {});
    QCOMPARE(overview.exitCode, 0);
    QStringList commands;
    bool inList = false;
    // The list starts after the line "Commands:" and ends at the first line that is not indented.
    // Indented lines elsewhere in the overview, such as options, are therefore not mistaken for
    // commands.
    for (const QString& line : QString::fromUtf8(overview.out).split(QLatin1Char('\n'))) {
        if (line == QLatin1String("Commands:")) {
            inList = true;
            continue;
        }
        if (inList && line.startsWith(QLatin1String("  "))) {
            commands << line.trimmed().section(QLatin1Char(' '), 0, 0);
        } else if (inList) {
            break;
        }
    }
    for (const char* expected : {"login", "sms-login", "sim-login", "qr-login", "sso-login",
             "sms-send", "sms-check", "captcha", "device-poll", "sim-poll", "qr-poll", "use",
             "refresh", "accounts", "remove", "member-qr"}) {
        QVERIFY2(commands.contains(QLatin1String(expected)), expected);
    }
    // Compared in both directions: accountdemo must offer these two commands and accountctl must
    // not.
    for (const char* loopbackOnly : {"serve", "demo"}) {
        QCOMPARE(commands.contains(QLatin1String(loopbackOnly)), loopback);
    }
    for (const QString& command : commands) {
        const Run run = runProgram(program, {command, QStringLiteral("--help")}, {}, {});
        QCOMPARE(run.exitCode, 0);
        const QString text = QString::fromUtf8(run.out);
        // The usage line has to carry the name of the program that was started, so help texts
        // shared by both programs cannot name the wrong one.
        QVERIFY2(
            text.startsWith(QStringLiteral("Usage: %1 %2").arg(name, command)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Example:")), qPrintable(command));
        QVERIFY2(text.contains(QStringLiteral("--json")), qPrintable(command));
    }
}

// Runs the demonstration twice, first as JSON for exact checks and then as text for what a person
// reads. The number of "[ ok ]" marks in the second run must equal the number of steps in the
// first.
void TestAccountCtl::demoSucceedsEveryStep()
{
    // Nothing from PATH: the certificates come from the OpenSSL library, not its program.
    QTemporaryDir emptyPath;
    QVERIFY(emptyPath.isValid());
    const Run run = demoRaw(
        {QStringLiteral("demo"), QStringLiteral("--json"), QStringLiteral("--no-qr")}, {},
        [&](QProcessEnvironment& env) { env.insert(QStringLiteral("PATH"), emptyPath.path()); });
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY(run.results.size() >= 2);
    QStringList names;
    // The last object is the summary, so the loop stops one before it. With eleven objects, steps
    // 1 to 10 are checked in order, and the summary must report ten steps, all ten successful.
    for (int i = 0; i + 1 < run.results.size(); ++i) {
        const QJsonObject step = run.results.at(i);
        names << step.value(QStringLiteral("name")).toString();
        QVERIFY2(step.value(QStringLiteral("ok")).toBool(),
            qPrintable(QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact))));
        QCOMPARE(step.value(QStringLiteral("step")).toInt(), i + 1);
    }
    const QJsonObject summary = run.last();
    QVERIFY(summary.value(QStringLiteral("ok")).toBool());
    QCOMPARE(summary.value(QStringLiteral("steps")).toInt(), run.results.size() - 1);
    QCOMPARE(summary.value(QStringLiteral("succeeded")).toInt(), run.results.size() - 1);
    for (const char* way : {"password login", "untrusted device", "login protection SMS",
             "slide-puzzle captcha", "graphic captcha", "SMS-code login", "SIM login",
             "QR-code login", "single sign-on", "token refresh"}) {
        QVERIFY2(names.contains(QLatin1String(way)), way);
    }

    // The same demo for people: one line per step, all "ok".
    const Run text = demoRaw({QStringLiteral("demo"), QStringLiteral("--no-qr")});
    QCOMPARE(text.exitCode, 0);
    const QString transcript = QString::fromUtf8(text.out);
    QCOMPARE(transcript.count(QStringLiteral("[ ok ]")), names.size());
    QVERIFY(!transcript.contains(QStringLiteral("[FAIL]")));
    // The paths it printed point into a directory that is gone: it says so.
    const QRegularExpressionMatch gone
        = QRegularExpression(QStringLiteral("data directory (\\S+) .* is removed now"))
              .match(transcript);
    QVERIFY2(gone.hasMatch(), qPrintable(transcript));
    // The directory named as removed must also occur as the start of some printed path. That ties
    // the notice to the files shown earlier, and the next check confirms that the directory really
    // is gone.
    QVERIFY(transcript.contains(gone.captured(1) + QLatin1Char('/')));
    QVERIFY(!QFileInfo::exists(gone.captured(1)));
}

// `byProduct` names a field that this outcome must fill, such as the record that a later command
// needs. It is empty where a refusal leaves the user nothing to go on with. Status 4 sets "one
// more step is needed" apart from the plain refusals with 1.
void TestAccountCtl::loginOutcomes_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("byProduct");
    QTest::newRow("password accepted") << "plain" << 0 << qint64(0) << "storedId";
    QTest::newRow("wrong password") << "wrong" << 1 << qint64(9432) << QString();
    QTest::newRow("unknown account") << "unknown" << 1 << qint64(9430) << QString();
    QTest::newRow("untrusted device") << "untrusted" << 4 << qint64(200059525) << "authRecordID";
    QTest::newRow("login protection") << "protected" << 4 << qint64(200059526) << "protectRecordID";
    QTest::newRow("captcha demanded") << "captcha" << 4 << qint64(200059554) << "slidePuzzle";
}

// One login per row, with the account or the service prepared so that the service gives the wanted
// answer. The shape of the result is checked the same way for all rows, then the parts that belong
// to one exit status.
void TestAccountCtl::loginOutcomes()
{
    QFETCH(QString, kind);
    QFETCH(int, exitCode);
    QFETCH(qint64, code);
    QFETCH(QString, byProduct);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000001");
    // An account the service has not been told about is the whole set-up of the "unknown" row, so
    // nothing is registered for it.
    if (kind != QLatin1String("unknown")) {
        addAccount(*f.service, name, [&](AuthService::ServiceAccount& a) {
            a.requireTrustedDevice = kind == QLatin1String("untrusted");
            if (kind == QLatin1String("protected")) {
                a.protection = AuthService::Protection::User;
            }
        });
    }
    if (kind == QLatin1String("captcha")) {
        f.service->requireCaptcha(name);
    }
    const QByteArray password
        = kind == QLatin1String("wrong") ? QByteArray("nope\n") : kPassword.toUtf8() + '\n';

    const Run run = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, password);
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    QCOMPARE(run.results.size(), 1);
    const QJsonObject r = run.last();
    QCOMPARE(r.value(QStringLiteral("command")).toString(), QStringLiteral("login"));
    // JSON numbers are doubles in Qt. They hold these codes exactly, so the conversion to a 64-bit
    // integer loses nothing.
    QCOMPARE(qint64(r.value(QStringLiteral("code")).toDouble()), code);
    QCOMPARE(r.value(QStringLiteral("ok")).toBool(), exitCode == 0);
    QVERIFY(!r.value(QStringLiteral("message")).toString().isEmpty());
    QVERIFY(r.contains(QStringLiteral("messageCN")));
    if (!byProduct.isEmpty()) {
        // By-products differ in type: the puzzle is an object while the IDs are a string or a
        // number. The variant turns a number into text, so one emptiness check serves both.
        QVERIFY2(r.value(byProduct).isObject()
                ? !r.value(byProduct).toObject().isEmpty()
                : !r.value(byProduct).toVariant().toString().isEmpty(),
            qPrintable(byProduct));
    }
    if (exitCode == 1) {
        QVERIFY2(run.err.contains(QByteArray::number(code)), "the failure names its code");
    }
    if (exitCode == 4) {
        QVERIFY(!r.value(QStringLiteral("nextStep")).toString().isEmpty());
    }
    if (exitCode == 0) {
        const QJsonObject account = r.value(QStringLiteral("account")).toObject();
        QCOMPARE(account.value(QStringLiteral("account")).toString(), name);
        QCOMPARE(
            account.value(QStringLiteral("loginState")).toString(), QStringLiteral("logged-in"));
        QVERIFY(account.value(QStringLiteral("hasToken")).toBool());
        QCOMPARE(account.value(QStringLiteral("userId")).toString(), QStringLiteral("uid-") + name);
    }
    // The password is not the only thing to hide: both forms of the proof derived from it and the
    // tokens the service has issued count as secrets too.
    QStringList secrets {kPassword, f.service->passwordProof(kPassword, false),
        f.service->passwordProof(kPassword, true)};
    for (const AuthService::TokenInfo& t : f.service->tokens()) {
        secrets << t.token;
    }
    checkNoSecrets(run, secrets);
}

// Plays both answers a phone can give. A refusal ends the matter for its record, so the second
// half logs in again to obtain a new record before approving it.
void TestAccountCtl::deviceAuthorizationFlow()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000002");
    addAccount(
        *f.service, name, [](AuthService::ServiceAccount& a) { a.requireTrustedDevice = true; });

    const Run refused
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    QCOMPARE(refused.exitCode, 4);
    const QString record = refused.last().value(QStringLiteral("authRecordID")).toString();
    const QString qrPath = refused.last().value(QStringLiteral("qrPath")).toString();
    QVERIFY(!record.isEmpty());
    QVERIFY2(QFile::exists(qrPath), qPrintable(qrPath));
    QVERIFY2(!refused.last().value(QStringLiteral("nextStep")).toString().contains(record),
        "a hint never asks for a proof on the command line");

    // Refused on the phone: the poll ends at once with the refusal.
    QVERIFY(f.service->refuseDevice(record));
    // The record goes in on stdin without a line break, so the end of the input has to count as
    // the end of the line.
    const Run denied = ctl(
        f, {QStringLiteral("device-poll"), QStringLiteral("--account"), name}, record.toUtf8());
    QCOMPARE(denied.exitCode, 1);
    QCOMPARE(qint64(denied.last().value(QStringLiteral("code")).toDouble()), qint64(-10074));

    const Run again
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    const QString second = again.last().value(QStringLiteral("authRecordID")).toString();
    QVERIFY(!second.isEmpty());
    // Approval comes before the poll is started. The poll then finds the decision on asking, and
    // the test does not depend on timing.
    QVERIFY(f.service->approveDevice(second));
    const Run granted = ctl(
        f, {QStringLiteral("device-poll"), QStringLiteral("--account"), name}, second.toUtf8());
    QVERIFY2(granted.exitCode == 0, granted.err.constData());
    QCOMPARE(qint64(granted.last().value(QStringLiteral("code")).toDouble()), qint64(0));
    QVERIFY(granted.last()
                .value(QStringLiteral("account"))
                .toObject()
                .value(QStringLiteral("hasToken"))
                .toBool());
}

// Three separate processes complete one login step: the refused login yields the record, sms-send
// yields the random value, and sms-check proves both together with the code. Nothing but these
// values connects the processes, so each has to be printed in the result.
void TestAccountCtl::protectionSmsFlow()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000003");
    addAccount(*f.service, name,
        [](AuthService::ServiceAccount& a) { a.protection = AuthService::Protection::Region; });

    const Run refused
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    QCOMPARE(refused.exitCode, 4);
    QCOMPARE(qint64(refused.last().value(QStringLiteral("code")).toDouble()), qint64(200059537));
    const QString record = refused.last().value(QStringLiteral("protectRecordID")).toString();
    QVERIFY(!record.isEmpty());

    const Run sent = ctl(f,
        {QStringLiteral("sms-send"), QStringLiteral("--account"), name, QStringLiteral("--protect"),
            QStringLiteral("region")});
    QVERIFY2(sent.exitCode == 0, sent.err.constData());
    const QString random = sent.last().value(QStringLiteral("random")).toString();
    QVERIFY(!random.isEmpty());
    const QString code = f.service->lastSmsCode(name);
    QVERIFY(!code.isEmpty());

    const QStringList check {QStringLiteral("sms-check"), QStringLiteral("--account"), name,
        QStringLiteral("--protect"), QStringLiteral("region")};
    // sms-check reads its proofs one per line in this order: record, random value, SMS code. The
    // caller adds the third line, so the wrong and the right attempt differ in nothing else.
    const QByteArray proofs = record.toUtf8() + '\n' + random.toUtf8() + '\n';
    const Run wrong = ctl(f, check, proofs + "000000\n");
    QCOMPARE(wrong.exitCode, 1);
    QVERIFY(!wrong.last().value(QStringLiteral("ok")).toBool());

    // Uses the same record and random value as the refused attempt, which shows that one mistyped
    // code does not spoil them.
    const Run proved = ctl(f, check, proofs + code.toUtf8() + '\n');
    QVERIFY2(proved.exitCode == 0, proved.err.constData());
    QCOMPARE(qint64(proved.last().value(QStringLiteral("code")).toDouble()), qint64(0));
    checkNoSecrets(proved, {code});
}

// The code is taken from the service, as a user would read it off the phone. The login must note
// "sms" as its mode, so that the stored account shows how it came about.
void TestAccountCtl::smsCodeLogin()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000004");
    addAccount(*f.service, name);
    const Run sent = ctl(f, {QStringLiteral("sms-send"), QStringLiteral("--account"), name});
    QVERIFY2(sent.exitCode == 0, sent.err.constData());
    QVERIFY(sent.last()
                .value(QStringLiteral("nextStep"))
                .toString()
                .contains(QStringLiteral("sms-login")));
    const QString code = f.service->lastSmsCode(name);
    const Run run
        = ctl(f, {QStringLiteral("sms-login"), QStringLiteral("--account"), name}, code.toUtf8());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.last()
                 .value(QStringLiteral("account"))
                 .toObject()
                 .value(QStringLiteral("loginMode"))
                 .toString(),
        QStringLiteral("sms"));
    // With stderr not a terminal, a successful login has nothing to say there: no prompt, no
    // progress and no warning.
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    checkNoSecrets(run, {code});
}

// "--no-wait" splits the login in two: the first process makes the code and ends, the second polls
// with the session it is given on stdin. In between, the test acts as the phone, which must scan
// before it can confirm or refuse.
void TestAccountCtl::qrCodeFlow()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString phone = QStringLiteral("13900000005");
    addAccount(*f.service, phone);
    const Run made = ctl(f, {QStringLiteral("qr-login"), QStringLiteral("--no-wait")});
    QVERIFY2(made.exitCode == 0, made.err.constData());
    const QString session = made.last().value(QStringLiteral("sessionID")).toString();
    const QString path = made.last().value(QStringLiteral("qrPath")).toString();
    QVERIFY(!session.isEmpty());
    QVERIFY2(QFile::exists(path), qPrintable(path));

    QVERIFY(f.service->scanQrSession(session, phone));
    QVERIFY(f.service->confirmQr(session));
    const Run polled = ctl(f, {QStringLiteral("qr-poll")}, session.toUtf8() + '\n');
    QVERIFY2(polled.exitCode == 0, polled.err.constData());
    // Named after the session, a login proof: gone once the poll has ended.
    QVERIFY2(!QFile::exists(path), qPrintable(path));
    QCOMPARE(polled.last()
                 .value(QStringLiteral("account"))
                 .toObject()
                 .value(QStringLiteral("account"))
                 .toString(),
        phone);

    // A refusal on the phone ends the poll with the service's code.
    const Run other = ctl(f, {QStringLiteral("qr-login"), QStringLiteral("--no-wait")});
    const QString refusedSession = other.last().value(QStringLiteral("sessionID")).toString();
    // The refused session has its own image, and that must disappear just as it does after a
    // success, because the session in its name is spent either way.
    const QString refusedPath = other.last().value(QStringLiteral("qrPath")).toString();
    QVERIFY2(QFile::exists(refusedPath), qPrintable(refusedPath));
    QVERIFY(f.service->scanQrSession(refusedSession, phone));
    QVERIFY(f.service->refuseQr(refusedSession));
    const Run refused = ctl(f, {QStringLiteral("qr-poll")}, refusedSession.toUtf8());
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(qint64(refused.last().value(QStringLiteral("code")).toDouble()), qint64(200059549));
    QVERIFY2(!QFile::exists(refusedPath), qPrintable(refusedPath));
}

// The started login reports a code other than 0 and still exits with 0, because starting was all
// that "--no-wait" asked for. The poll then reads the task from a file.
void TestAccountCtl::simFlow()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000006");
    addAccount(*f.service, name);
    const Run started = ctl(f,
        {QStringLiteral("sim-login"), QStringLiteral("--account"), name,
            QStringLiteral("--no-wait")});
    QVERIFY2(started.exitCode == 0, started.err.constData());
    QCOMPARE(qint64(started.last().value(QStringLiteral("code")).toDouble()), qint64(200059524));
    const QString task = started.last().value(QStringLiteral("taskID")).toString();
    QVERIFY(!task.isEmpty());
    QVERIFY(f.service->confirmSim(task));
    // From a file only the user can read; the same file readable by others is refused.
    const QString taskFile = f.env->filePath(QStringLiteral("task"));
    QFile file(taskFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(task.toUtf8() + '\n');
    file.close();
    const QStringList poll {QStringLiteral("sim-poll"), QStringLiteral("--account"), name,
        QStringLiteral("--task-id-file"), taskFile};
    // The first poll fails for the permission alone. Content and command stay the same for the
    // second one, which succeeds after the mode is narrowed to the owner.
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    const Run open = ctl(f, poll);
    QCOMPARE(open.exitCode, 2);
    QVERIFY2(open.err.contains("chmod 600"), open.err.constData());
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    const Run polled = ctl(f, poll);
    QVERIFY2(polled.exitCode == 0, polled.err.constData());
    QCOMPARE(polled.last().value(QStringLiteral("taskID")).toString(), task);
}

// The token is issued by the service and passed on stdin, as a program on the same desktop would
// hand it over. It counts as a secret, so it must not come back in the output.
void TestAccountCtl::ssoLogin()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000007");
    addAccount(*f.service, name);
    const QString token = f.service->issueSsoToken(name);
    const Run run
        = ctl(f, {QStringLiteral("sso-login"), QStringLiteral("--account"), name}, token.toUtf8());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    checkNoSecrets(run, {token});
    QVERIFY2(run.err.isEmpty(), run.err.constData());
    // Single use: the same port token is refused the second time.
    const Run again
        = ctl(f, {QStringLiteral("sso-login"), QStringLiteral("--account"), name}, token.toUtf8());
    QCOMPARE(again.exitCode, 1);
    QCOMPARE(qint64(again.last().value(QStringLiteral("code")).toDouble()), qint64(200059527));
}

// Follows the stored list through its life: two logins fill it, a removal shortens it to one, and
// a second removal of the same account fails with 1 because nothing is left to remove.
void TestAccountCtl::storedAccounts()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QStringList names {QStringLiteral("13900000008"), QStringLiteral("13900000009")};
    for (const QString& name : names) {
        addAccount(*f.service, name);
        QCOMPARE(
            ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8())
                .exitCode,
            0);
    }
    const Run masked = ctl(f, {QStringLiteral("accounts")});
    QCOMPARE(masked.exitCode, 0);
    const QJsonArray list = masked.last().value(QStringLiteral("accounts")).toArray();
    QCOMPARE(list.size(), names.size());
    QStringList listed;
    for (const QJsonValue& v : list) {
        const QJsonObject a = v.toObject();
        listed << a.value(QStringLiteral("account")).toString();
        QVERIFY(a.value(QStringLiteral("hasToken")).toBool());
        // Asking the service whether the printed text works as a token is stricter than looking
        // for asterisks: whatever the mask looks like, it must not be usable.
        QVERIFY2(!f.service->isTokenValid(a.value(QStringLiteral("token")).toString()),
            "masked by default");
        QVERIFY2(
            !a.value(QStringLiteral("hasPassword")).toBool(), "passwords kept only on request");
    }
    QCOMPARE(listed, names);

    const Run shown = ctl(f, {QStringLiteral("accounts"), QStringLiteral("--show-token")});
    for (const QJsonValue& v : shown.last().value(QStringLiteral("accounts")).toArray()) {
        QVERIFY2(f.service->isTokenValid(v.toObject().value(QStringLiteral("token")).toString()),
            "the token the user asked for is the live one");
    }

    const Run removed
        = ctl(f, {QStringLiteral("remove"), QStringLiteral("--account"), names.first()});
    QCOMPARE(removed.exitCode, 0);
    const Run after = ctl(f, {QStringLiteral("accounts")});
    QCOMPARE(after.last().value(QStringLiteral("count")).toInt(), 1);
    const Run twice
        = ctl(f, {QStringLiteral("remove"), QStringLiteral("--account"), names.first()});
    QCOMPARE(twice.exitCode, 1);
}

// The password has to be remembered at this first login, because "use --refresh" further down gets
// no password input and still has to log in again.
void TestAccountCtl::refreshAndUse()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000010");
    addAccount(*f.service, name);
    QCOMPARE(ctl(f,
                 {QStringLiteral("login"), QStringLiteral("--account"), name,
                     QStringLiteral("--remember-password")},
                 kPassword.toUtf8())
                 .exitCode,
        0);
    // value(0) gives an empty entry when the service holds no token, so the next line fails
    // cleanly instead of reading past the end of the list.
    const QString before = f.service->tokens(name).value(0).token;
    QVERIFY(!before.isEmpty());

    const Run refreshed = ctl(f,
        {QStringLiteral("refresh"), QStringLiteral("--account"), name,
            QStringLiteral("--show-token")});
    QVERIFY2(refreshed.exitCode == 0, refreshed.err.constData());
    const QString after = refreshed.last()
                              .value(QStringLiteral("account"))
                              .toObject()
                              .value(QStringLiteral("token"))
                              .toString();
    QVERIFY(after != before);
    QVERIFY(f.service->isTokenValid(after));
    // The refreshed token must also have reached the store. A listing by a new process shows that,
    // since it knows only what was saved.
    const Run listed = ctl(f, {QStringLiteral("accounts"), QStringLiteral("--show-token")});
    QCOMPARE(listed.last()
                 .value(QStringLiteral("accounts"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("token"))
                 .toString(),
        after);

    // The usable-account call logs in again with the kept password when asked to start afresh.
    const int loginsBefore = f.service->requestCount(AuthService::Endpoint::Login);
    const Run used = ctl(
        f, {QStringLiteral("use"), QStringLiteral("--account"), name, QStringLiteral("--refresh")});
    QVERIFY2(used.exitCode == 0, used.err.constData());
    // The service's own count proves a real login took place. A result built from the stored row
    // alone would look alike from the outside but leave the count as it was.
    QCOMPARE(f.service->requestCount(AuthService::Endpoint::Login), loginsBefore + 1);
    checkNoSecrets(used, {kPassword});

    const Run unknown = ctl(
        f, {QStringLiteral("use"), QStringLiteral("--account"), QStringLiteral("13999999999")});
    QCOMPARE(unknown.exitCode, 1);
    const Run noRow = ctl(
        f, {QStringLiteral("refresh"), QStringLiteral("--account"), QStringLiteral("13999999999")});
    QCOMPARE(noRow.exitCode, 1);
}

// The account has to log in first, since the code is made for a stored account; an unknown one
// ends with 1. Where zbarimg is present, the image is decoded to see that it carries this very
// account.
void TestAccountCtl::memberCentreQr()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000011");
    addAccount(*f.service, name);
    QCOMPARE(
        ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8())
            .exitCode,
        0);
    const Run run = ctl(f, {QStringLiteral("member-qr"), QStringLiteral("--account"), name});
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QString path = run.last().value(QStringLiteral("qrPath")).toString();
    QVERIFY2(QFile::exists(path), qPrintable(path));
    if (m_haveZbar) {
        QProcess zbar;
        zbar.start(
            QStringLiteral("zbarimg"), {QStringLiteral("--quiet"), QStringLiteral("--raw"), path});
        QVERIFY(zbar.waitForFinished(10000));
        QVERIFY(QString::fromUtf8(zbar.readAllStandardOutput())
                    .contains(QStringLiteral("account=") + name));
    }
    const Run missing = ctl(f,
        {QStringLiteral("member-qr"), QStringLiteral("--account"), QStringLiteral("13999999999")});
    QCOMPARE(missing.exitCode, 1);
}

// Qt 5.15's offscreen platform never frees its screen objects; that leak is Qt's. Full stacks
// let the suppression see where the allocation came from (sanitizer builds only read these).
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
// Read by the leak checker of a sanitizer build when it reports. Nothing in the program calls
// this, so "used" and the default visibility keep the function in the executable where the runtime
// can find it.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions()
{
    return "leak:QGuiApplicationPrivate::createPlatformIntegration\n";
}

// Starts the poll by hand because ctl() returns only after the program has ended, while this test
// has to send a signal in the middle.
void TestAccountCtl::interruptStopsPoll()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000012");
    addAccount(
        *f.service, name, [](AuthService::ServiceAccount& a) { a.requireTrustedDevice = true; });
    const Run refused
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    const QString record = refused.last().value(QStringLiteral("authRecordID")).toString();
    QVERIFY(!record.isEmpty());

    // Nobody decides: the poll would run its full two minutes unless interrupted.
    QProcess poll;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    poll.setProcessEnvironment(env);
    // Taken before the start, so that any later rise must come from this poll and not from the
    // login above.
    const int before = f.service->requestCount(AuthService::Endpoint::DeviceAuth);
    poll.start(m_ctl,
        {QStringLiteral("--json"), QStringLiteral("--data-dir"), f.env->path(),
            QStringLiteral("device-poll"), QStringLiteral("--account"), name});
    QVERIFY(poll.waitForStarted());
    // The line break ends the record while stdin stays open, so the poll cannot be ending because
    // its input was closed.
    poll.write(record.toUtf8() + '\n');
    // Waiting for the first request makes sure that the signal meets a running poll and not a
    // program still starting up. The macro also keeps the event loop turning, which QProcess needs
    // to pass on the line written above.
    QTRY_VERIFY_WITH_TIMEOUT(
        f.service->requestCount(AuthService::Endpoint::DeviceAuth) > before, 60000);
    poll.terminate();
    QVERIFY2(poll.waitForFinished(30000), "the poll ends on the signal, not at its time limit");
    // A normal exit shows that the program caught the signal and ended by itself. The default
    // action of SIGTERM would count as a crash here and leave no result on stdout.
    QCOMPARE(poll.exitStatus(), QProcess::NormalExit);
    QCOMPARE(poll.exitCode(), 130);
    const QJsonObject result
        = QJsonDocument::fromJson(poll.readAllStandardOutput().trimmed()).object();
    QCOMPARE(result.value(QStringLiteral("command")).toString(), QStringLiteral("device-poll"));
    // Said as what happened, not as the last answer the service gave while it was waited for.
    QCOMPARE(result.value(QStringLiteral("interrupted")).toBool(), true);
    QCOMPARE(result.value(QStringLiteral("ok")).toBool(), false);
    QVERIFY2(!result.contains(QStringLiteral("code")),
        qPrintable(QString::fromUtf8(QJsonDocument(result).toJson())));
    QVERIFY(
        result.value(QStringLiteral("message")).toString().contains(QLatin1String("interrupted")));
}

// The same interrupt as a person causes it: the record is typed at the prompt, and Ctrl+C follows
// once the progress line shows the time left, which means that polling is under way.
void TestAccountCtl::interruptOnTerminalSaysSo()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000040");
    addAccount(
        *f.service, name, [](AuthService::ServiceAccount& a) { a.requireTrustedDevice = true; });
    const Run refused
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    const QString record = refused.last().value(QStringLiteral("authRecordID")).toString();
    QVERIFY(!record.isEmpty());
    QStringList args = common(f);
    args.removeAll(QStringLiteral("--json"));
    const TerminalRun run = onTerminal(m_ctl,
        args + QStringList {QStringLiteral("device-poll"), QStringLiteral("--account"), name},
        {{QByteArray("authRecordID"), record.toUtf8() + '\r'},
            {QByteArray(" s left"), QByteArray("\x03")}});
    QVERIFY2(run.exitCode == 130, run.screen.constData());
    QVERIFY2(run.screen.contains("device-poll: failed (interrupted"), run.screen.constData());
    QVERIFY2(!run.screen.contains("-10075"), run.screen.constData());
}

// Without "-v" a success is one line, compared whole so that any extra field breaks the test. The
// fields listed below must then appear in the verbose run and be absent from the short one.
void TestAccountCtl::terseUnlessVerbose()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000041");
    addAccount(*f.service, name);
    const QStringList login {QStringLiteral("--data-dir"), f.env->path(),
        QStringLiteral("--deployment"), f.env->deploymentFile(), QStringLiteral("login"),
        QStringLiteral("--account"), name};
    const Run terse = ctlRaw(login, kPassword.toUtf8());
    QVERIFY2(terse.exitCode == 0, terse.err.constData());
    QCOMPARE(QString::fromUtf8(terse.out).trimmed(),
        QStringLiteral("login: ok (code 0: logged in as %1)").arg(name));
    const Run verbose = ctlRaw(login + QStringList {QStringLiteral("-v")}, kPassword.toUtf8());
    QVERIFY2(verbose.exitCode == 0, verbose.err.constData());
    for (const char* field : {"userDomainId", "tokenValidTime", "loginState", "storedId"}) {
        QVERIFY2(verbose.out.contains(field), verbose.out.constData());
        QVERIFY(!terse.out.contains(field));
    }
}

void TestAccountCtl::failureSaidOnceOnStderr_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("wrong password")
        << QStringList {QStringLiteral("login")} << QByteArray("Wrong-Passw0rd\n") << 1;
    QTest::newRow("removing an account never stored")
        << QStringList {QStringLiteral("remove")} << QByteArray() << 1;
}

// Runs the same failing command in both forms. The JSON run supplies the message text, and the
// text run must show it exactly once on stderr with stdout empty, so the wording can change
// without this test having to follow.
void TestAccountCtl::failureSaidOnceOnStderr()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(int, exitCode);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000042");
    addAccount(*f.service, name);
    args << QStringLiteral("--account") << name;
    const Run json = ctl(f, args, input);
    QCOMPARE(json.exitCode, exitCode);
    const QString message = json.last().value(QStringLiteral("message")).toString();
    QVERIFY(!message.isEmpty());
    const Run text = ctlRaw(QStringList {QStringLiteral("--data-dir"), f.env->path(),
                                QStringLiteral("--deployment"), f.env->deploymentFile()}
            + args,
        input);
    QCOMPARE(text.exitCode, exitCode);
    QVERIFY2(text.out.isEmpty(), text.out.constData());
    QCOMPARE(QString::fromUtf8(text.err).count(message), 1);
}

void TestAccountCtl::tableAlignsWideText()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000043");
    addAccount(*f.service, name);
    QCOMPARE(
        ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8())
            .exitCode,
        0);
    const Run run
        = ctlRaw({QStringLiteral("--data-dir"), f.env->path(), QStringLiteral("--deployment"),
                     f.env->deploymentFile(), QStringLiteral("accounts")},
            {}, [](QProcessEnvironment& env) {
                // LC_ALL outranks LANG, and runProgram() has set it, so it must go before the
                // Chinese locale can take effect.
                env.remove(QStringLiteral("LC_ALL"));
                env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
            });
    QCOMPARE(run.exitCode, 0);
    const QStringList lines
        = QString::fromUtf8(run.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for the header and one for the single stored account.
    QCOMPARE(lines.size(), 2);
    // Characters outside Latin-1 cannot survive the conversion, so the line differs from its
    // converted copy only if it holds such characters. A header left in English would make the two
    // equal.
    QVERIFY2(lines.first() != lines.first().toLatin1(), "the header is in Chinese");
    // Where each column starts, in terminal columns (a Chinese character takes two).
    const auto starts = [](const QString& line) {
        QVector<int> out;
        int column = 0;
        bool inCell = false;
        for (int i = 0; i < line.size(); ++i) {
            const bool blank = line.at(i) == QLatin1Char(' ');
            // Two blanks in a row end a cell, while a single blank belongs to its text, as in a
            // date with a time or a heading of two words.
            const bool gap = blank && i + 1 < line.size() && line.at(i + 1) == QLatin1Char(' ');
            if (!blank && !inCell) {
                out << column;
            }
            // With the header "账号  状态" the columns start at 0 and 6, since two wide characters and
            // two blanks take six places. The row "ab    cd" also gives 0 and 6, with two letters
            // and four blanks. Padding by character count instead would put the second cell of
            // that row at 4.
            inCell = !blank || (inCell && !gap);
            // Everything from U+1100 on is counted as two places wide. That is coarse for Unicode
            // as a whole but enough for the Chinese and ASCII text in this table.
            column += line.at(i).unicode() >= 0x1100 ? 2 : 1;
        }
        return out;
    };
    QCOMPARE(starts(lines.at(1)), starts(lines.at(0)));
}

// NO_COLOR is unset in the rows with a null string, empty in the second row and "1" in the third.
// The empty value must count as not set, so colours stay on there. A dumb terminal gets no control
// sequences of any kind.
void TestAccountCtl::coloursFollowTerminal_data()
{
    QTest::addColumn<QString>("term");
    QTest::addColumn<QString>("noColor");
    QTest::addColumn<bool>("colours");
    QTest::addColumn<bool>("cursorControls");
    QTest::newRow("xterm") << "xterm-256color" << QString() << true << true;
    QTest::newRow("xterm, NO_COLOR empty") << "xterm-256color"
                                           << "" << true << true;
    QTest::newRow("xterm, NO_COLOR=1") << "xterm-256color"
                                       << "1" << false << true;
    QTest::newRow("dumb terminal") << "dumb" << QString() << false << false;
}

void TestAccountCtl::coloursFollowTerminal()
{
    QFETCH(QString, term);
    QFETCH(QString, noColor);
    QFETCH(bool, colours);
    QFETCH(bool, cursorControls);
    Fixture f;
    QVERIFY(makeFixture(f));
    QStringList args = common(f);
    args.removeAll(QStringLiteral("--json"));
    const TerminalRun run = onTerminal(m_ctl,
        args + QStringList {QStringLiteral("qr-login"), QStringLiteral("--no-wait")}, {},
        {{QStringLiteral("TERM"), term}, {QStringLiteral("NO_COLOR"), noColor}});
    QVERIFY2(run.exitCode == 0, run.screen.constData());
    // The UTF-8 bytes of the upper and the lower half block. Seeing either one shows that the code
    // was drawn, so missing colours cannot simply mean missing output.
    QVERIFY2(run.screen.contains("\xe2\x96\x80") || run.screen.contains("\xe2\x96\x84"),
        "the code is drawn");
    QCOMPARE(run.screen.contains("\x1b[97;40m"), colours);
    // Stricter than the colour check: on a dumb terminal not one escape character may appear,
    // which covers cursor movement as well.
    if (!cursorControls) {
        QVERIFY2(!run.screen.contains('\x1b'), run.screen.constData());
    }
}

void TestAccountCtl::qrWiderThanTerminal_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("warned");
    QTest::newRow("wide terminal") << 200 << false;
    QTest::newRow("narrow terminal") << 30 << true;
}

// The width is set on the pseudo-terminal itself, where the program can ask for it. With 30
// columns the code does not fit and the message must name that number; with 200 the message must
// not appear.
void TestAccountCtl::qrWiderThanTerminal()
{
    QFETCH(int, columns);
    QFETCH(bool, warned);
    Fixture f;
    QVERIFY(makeFixture(f));
    QStringList args = common(f);
    args.removeAll(QStringLiteral("--json"));
    const TerminalRun run = onTerminal(m_ctl,
        args + QStringList {QStringLiteral("qr-login"), QStringLiteral("--no-wait")}, {}, {},
        columns);
    QVERIFY2(run.exitCode == 0, run.screen.constData());
    QCOMPARE(run.screen.contains("columns wide"), warned);
    if (warned) {
        QVERIFY2(run.screen.contains(QStringLiteral("the terminal %1").arg(columns).toUtf8()),
            run.screen.constData());
    }
}

// Each row gives the line as typed up to the cursor, one word that must be offered and one that
// must not. The second guards against a completion that offers everything everywhere.
void TestAccountCtl::bashCompletion_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("offers");
    QTest::addColumn<QString>("notOffers");
    QTest::newRow("commands") << "accountctl dev"
                              << "device-poll"
                              << "login";
    QTest::newRow("every command") << "accountctl "
                                   << "member-qr"
                                   << "serve";
    QTest::newRow("a command's options") << "accountctl login --re"
                                         << "--remember-password"
                                         << "--task-id-file";
    QTest::newRow("common options") << "accountctl accounts --da"
                                    << "--data-dir"
                                    << "--wait";
    QTest::newRow("options before the command") << "accountctl --js"
                                                << "--json"
                                                << "login";
}

void TestAccountCtl::bashCompletion()
{
    QFETCH(QString, line);
    QFETCH(QString, offers);
    QFETCH(QString, notOffers);
    // The program as this build names it (accountctl-qt6 in the Qt 6 build).
    line.replace(0, int(qstrlen("accountctl")), QFileInfo(m_ctl).fileName());
    const QString script = QStringLiteral(ACCOUNTCTL_COMPLETION);
    QVERIFY2(QFile::exists(script), qPrintable(script));
    // As bash's programmable completion calls it: the words, the cursor's word, the program.
    const QString program = QFileInfo(m_ctl).absolutePath();
    QProcess bash;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The folder of the tested program comes first, so that a lookup of its name finds this build
    // before any installed copy.
    env.insert(QStringLiteral("PATH"), program + QStringLiteral(":/usr/bin:/bin"));
    bash.setProcessEnvironment(env);
    // Rebuilds the variables bash sets before calling a completion function. `read` drops a blank
    // at the end, so an empty word is added for it: "accountctl " becomes the two words
    // "accountctl" and "", with the cursor on word 1, just as "accountctl dev" has the cursor on
    // "dev". The answers are printed one per line. The script path and the typed line travel as
    // arguments, so nothing in them needs quoting.
    bash.start(QStringLiteral("bash"),
        {QStringLiteral("--norc"), QStringLiteral("-c"),
            QStringLiteral("source \"$1\"; read -ra COMP_WORDS <<< \"$2\"; "
                           "[[ \"$2\" == *' ' ]] && COMP_WORDS+=(''); "
                           "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 )); COMP_LINE=\"$2\"; "
                           "_accountctl accountctl \"${COMP_WORDS[COMP_CWORD]}\"; "
                           "printf '%s\\n' \"${COMPREPLY[@]}\""),
            QStringLiteral("bash"), script, line});
    QVERIFY(bash.waitForFinished(30000));
    QCOMPARE(bash.exitCode(), 0);
    const QStringList offered = QString::fromUtf8(bash.readAllStandardOutput())
                                    .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(offered.contains(offers), qPrintable(offered.join(QLatin1Char(' '))));
    QVERIFY2(!offered.contains(notOffers), qPrintable(offered.join(QLatin1Char(' '))));
}

// Covers both ends of the range: nothing at all, a line with nothing on it, and input far over the
// limit. The last row has no line break, so the limit has to act while reading and not only once a
// line is complete.
void TestAccountCtl::secretRefusedBeforeSending_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<QString>("says");
    QTest::newRow("empty password") << "login" << QByteArray() << "empty";
    QTest::newRow("password of an empty line") << "login" << QByteArray("\n") << "empty";
    QTest::newRow("empty SMS code") << "sms-login" << QByteArray() << "empty";
    QTest::newRow("empty port token") << "sso-login" << QByteArray() << "empty";
    QTest::newRow("password of 1 MiB") << "login" << QByteArray(1 << 20, 'p') + '\n'
                                       << "longer than";
    QTest::newRow("SMS code of 8 KiB without a line end")
        << "sms-login" << QByteArray(8192, '1') << "longer than";
}

// The count of all requests must stay 0, not just that of logins: a secret that cannot be right
// must not cause even a preparing request. Status 2 files it under wrong use, and no JSON result
// is printed.
void TestAccountCtl::secretRefusedBeforeSending()
{
    QFETCH(QString, command);
    QFETCH(QByteArray, input);
    QFETCH(QString, says);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000020");
    addAccount(*f.service, name);
    const Run run = ctl(f, {command, QStringLiteral("--account"), name}, input);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(says.toUtf8()), run.err.constData());
    QVERIFY2(run.err.contains("nothing was sent"), run.err.constData());
    QCOMPARE(f.service->requests().size(), 0);
    QVERIFY(run.results.isEmpty());
}

// The rows cover an untouched prompt, a half-typed answer with echo off and on, and a prompt that
// comes after an earlier line was already accepted.
void TestAccountCtl::interruptAtPrompt_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("prompt");
    QTest::addColumn<QByteArray>("typed");
    const QString name = QStringLiteral("13900000021");
    QTest::newRow("password") << QStringList {QStringLiteral("login"), QStringLiteral("--account"),
        name} << QByteArray("Password for")
                              << QByteArray();
    QTest::newRow("password half typed")
        << QStringList {QStringLiteral("login"), QStringLiteral("--account"), name}
        << QByteArray("Password for") << QByteArray("Corr3ct");
    QTest::newRow("SMS code") << QStringList {QStringLiteral("sms-login"),
        QStringLiteral("--account"), name}
                              << QByteArray("SMS code") << QByteArray("12");
    QTest::newRow("record ID of a device poll")
        << QStringList {QStringLiteral("device-poll"), QStringLiteral("--account"), name}
        << QByteArray("authRecordID") << QByteArray();
    QTest::newRow("second of three lines")
        << QStringList {QStringLiteral("sms-check"), QStringLiteral("--account"), name}
        << QByteArray("random") << QByteArray();
}

void TestAccountCtl::interruptAtPrompt()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, prompt);
    QFETCH(QByteArray, typed);
    Fixture f;
    QVERIFY(makeFixture(f));
    addAccount(*f.service, QStringLiteral("13900000021"));
    QVector<QPair<QByteArray, QByteArray>> steps;
    // sms-check asks for the record before the random value. That first answer has to be given, or
    // the prompt this row waits for would never show.
    if (prompt == "random") {
        steps << qMakePair(QByteArray("protectRecordID"), QByteArray("R-1\r"));
    }
    // Both steps wait for the same prompt. The first types the partial answer, possibly nothing,
    // and the second sends Ctrl+C in the following round, as the prompt is still on the recorded
    // screen.
    steps << qMakePair(prompt, typed) << qMakePair(prompt, QByteArray("\x03"));
    const TerminalRun run = onTerminal(m_ctl, common(f) + args, steps);
    QVERIFY2(run.exitCode == 130, run.screen.constData());
    QCOMPARE(f.service->requests().size(), 0);
}

// The line ends with a carriage return, which is what the Enter key sends. The terminal records
// echoed keys too, so a password missing from the screen shows that echo was off while it was
// typed.
void TestAccountCtl::passwordTypedOnTerminal()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000022");
    addAccount(*f.service, name);
    const TerminalRun run = onTerminal(m_ctl,
        common(f) + QStringList {QStringLiteral("login"), QStringLiteral("--account"), name},
        {{QByteArray("Password for"), kPassword.toUtf8() + '\r'}});
    QVERIFY2(run.exitCode == 0, run.screen.constData());
    QVERIFY2(!run.screen.contains(kPassword.toUtf8()), "the password is not echoed");
    QCOMPARE(f.service->requestCount(AuthService::Endpoint::Login), 1);
}

void TestAccountCtl::interruptDuringLoginStoresNothing()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000031");
    addAccount(*f.service, name);
    // The reply would come only after the request's whole time-out: Ctrl+C must not wait for
    // it (a stop request ends polls, not a login's request).
    AuthService::FaultSpec late;
    // The delay of 40 s is far beyond the 15 s allowed below, so a program that waited for the
    // reply before obeying Ctrl+C could not pass. It applies to one request only.
    late.fault = AuthService::Fault::Delay;
    late.delayMs = 40000;
    late.times = 1;
    f.service->setFault(AuthService::Endpoint::Login, late);
    QElapsedTimer clock;
    clock.start();
    const TerminalRun run = onTerminal(m_ctl,
        common(f) + QStringList {QStringLiteral("login"), QStringLiteral("--account"), name},
        {{QByteArray("Password for"), kPassword.toUtf8() + '\r'},
            {QByteArray("talking to the service"), QByteArray("\x03")}});
    QVERIFY2(run.exitCode == 130, run.screen.constData());
    QVERIFY2(clock.elapsed() < 15000, qPrintable(QString::number(clock.elapsed())));
    // The listing comes from a new process and shows the store itself: an interrupted login must
    // not have left a row behind.
    const Run listed = ctl(f, {QStringLiteral("accounts")});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.last().value(QStringLiteral("count")).toInt(), 0);
}

void TestAccountCtl::coreDumpsOff()
{
    // Children inherit the limit: give it room, so that only the program's own setting counts.
    rlimit limit {};
    QVERIFY(getrlimit(RLIMIT_CORE, &limit) == 0);
    const rlimit saved = limit;
    limit.rlim_cur = limit.rlim_max;
    // A hard limit of 0 gives nothing to raise the soft one to. Raising the hard limit needs
    // privileges, so an ordinary user may end in the skip. That is right, because a child limited
    // to 0 from outside would prove nothing about the program.
    if (limit.rlim_cur == 0 || setrlimit(RLIMIT_CORE, &limit) != 0) {
        limit.rlim_cur = limit.rlim_max = RLIM_INFINITY;
        if (setrlimit(RLIMIT_CORE, &limit) != 0) {
            QSKIP("no core size is allowed here, so the program's own limit cannot show");
        }
    }
    Fixture f;
    QVERIFY(makeFixture(f));
    QProcess waiting;
    waiting.start(m_ctl,
        common(f)
            + QStringList {QStringLiteral("login"), QStringLiteral("--account"),
                QStringLiteral("13900000023")});
    // The child took its copy of the limit when it was started, so the test process can return to
    // its own right away and leave later tests unaffected.
    setrlimit(RLIMIT_CORE, &saved);
    QVERIFY(waiting.waitForStarted());
    // It waits for the password on stdin, the secrets' way in.
    const QString limits = QStringLiteral("/proc/%1/limits").arg(waiting.processId());
    // Reads the limit from /proc while the program waits for its password. The runs of blanks in
    // that table are squeezed to one, which gives the fixed text compared below. A missing file
    // gives an empty array, so the check simply tries again.
    auto coreLimit = [&] {
        QFile file(limits);
        if (!file.open(QIODevice::ReadOnly)) {
            return QByteArray();
        }
        for (const QByteArray& line : file.readAll().split('\n')) {
            if (line.startsWith("Max core file size")) {
                return line.simplified();
            }
        }
        return QByteArray();
    };
    // Retried because the program needs a moment after its start to set the limit. The two zeros
    // are the soft and the hard limit: with the hard one at 0 as well, an unprivileged process
    // cannot raise it again.
    QTRY_COMPARE_WITH_TIMEOUT(coreLimit(), QByteArray("Max core file size 0 0 bytes"), 10000);
    // Ends the wait for a password. No input counts as an empty password, hence the status for
    // wrong use.
    waiting.closeWriteChannel();
    QVERIFY(waiting.waitForFinished(30000));
    QCOMPARE(waiting.exitCode(), 2);
}

void TestAccountCtl::runsWithoutDisplay()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    // Names a display nobody serves, as over ssh with a stale DISPLAY.
    const Run run = ctlRaw(
        common(f) + QStringList {QStringLiteral("accounts")}, {}, [](QProcessEnvironment& env) {
            // runProgram() asks for the offscreen platform, which would hide a dependence on a
            // display. Without that setting, the program has to manage by itself with displays
            // that do not answer.
            env.remove(QStringLiteral("QT_QPA_PLATFORM"));
            env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":97"));
            env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-nobody-97"));
        });
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QCOMPARE(run.last().value(QStringLiteral("count")).toInt(), 0);
}

void TestAccountCtl::foreignDataDirSaidOnce()
{
    // Only root may give a directory to another user, so the test cannot be set up otherwise.
    if (geteuid() != 0) {
        QSKIP("needs root to hand the directory to another user");
    }
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString dir = parent.filePath(QStringLiteral("theirs"));
    QVERIFY(QDir().mkdir(dir));
    QVERIFY(chown(QFile::encodeName(dir).constData(), 4242, 4242) == 0);
    const Run run = ctlRaw({QStringLiteral("--data-dir"), dir, QStringLiteral("accounts")});
    QCOMPARE(run.exitCode, 3);
    // One line with the reason; nothing in the directory was tried first (its log included).
    const QList<QByteArray> lines = run.err.trimmed().split('\n');
    QVERIFY2(lines.size() == 1, run.err.constData());
    QVERIFY2(lines.first().contains("owned by another user"), run.err.constData());
    // A directory that is refused must stay untouched: no log, store or settings file may have
    // been created before its owner was checked.
    QVERIFY(QDir(dir).isEmpty());
}

// Needs a store that works and then runs out of space. The first account is stored while there is
// room, the disk is filled, and the second login has to fail with 5. At the end the first account
// must still be listed, alone.
void TestAccountCtl::fullDiskIsNoSuccess()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    // A data directory on a small file system of its own, which the test then fills.
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    const QString dir = mountPoint.path();
    QProcess mount;
    mount.start(QStringLiteral("mount"),
        {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
            QStringLiteral("size=4m,mode=0700"), QStringLiteral("tmpfs"), dir});
    if (!mount.waitForFinished(10000) || mount.exitCode() != 0) {
        QSKIP("cannot mount a small file system here (needs root)");
    }
    // Unmounts on every way out, including the early return of a failed check. It is declared
    // after the temporary directory and so is destroyed before it, which frees the mount point in
    // time for that directory to be removed.
    struct Unmount
    {
        QString dir;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {dir}); }
    } unmount {dir};
    QVERIFY(QFile::copy(
        f.env->filePath(QStringLiteral("settings.ini")), dir + QStringLiteral("/settings.ini")));
    QFile::setPermissions(
        dir + QStringLiteral("/settings.ini"), QFile::ReadOwner | QFile::WriteOwner);
    const QStringList common {QStringLiteral("--json"), QStringLiteral("--data-dir"), dir,
        QStringLiteral("--deployment"), f.env->deploymentFile()};
    const QString first = QStringLiteral("13900000029");
    const QString second = QStringLiteral("13900000030");
    addAccount(*f.service, first);
    addAccount(*f.service, second);
    const Run stored
        = ctlRaw(common + QStringList {QStringLiteral("login"), QStringLiteral("--account"), first},
            kPassword.toUtf8());
    QVERIFY2(stored.exitCode == 0, stored.err.constData());

    QFile filler(dir + QStringLiteral("/filler"));
    QVERIFY(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'f');
    // Flushing after each block passes it to the file system at once, so that the lack of space
    // shows here and not later. At 4096 bytes a block, 4 MiB are used up after at most 1024
    // rounds.
    while (filler.write(block) == block.size() && filler.flush()) { }
    filler.close();
    const Run full = ctlRaw(
        common + QStringList {QStringLiteral("login"), QStringLiteral("--account"), second},
        kPassword.toUtf8());
    QCOMPARE(full.exitCode, 5);
    // Refused at the start or after the login: either way it is no success.
    QVERIFY2(full.err.contains("account store"), full.err.constData());
    // The reason itself, not a pointer to a log that may be on the same full disk.
    QVERIFY2(full.err.contains("disk I/O error") || full.err.contains("disk is full"),
        full.err.constData());
    // A result may have been printed or not, depending on when the failure was noticed. If there
    // is one, it must not carry the ID of a stored row.
    QVERIFY(full.results.isEmpty() || !full.last().value(QStringLiteral("storedId")).isDouble());
    // Makes room again before the listing, so that the listing tests what is in the store and not
    // the full disk.
    QVERIFY(filler.remove());
    const Run listed = ctlRaw(common + QStringList {QStringLiteral("accounts")});
    QCOMPARE(listed.exitCode, 0);
    QCOMPARE(listed.last().value(QStringLiteral("count")).toInt(), 1);
}

void TestAccountCtl::unreadableStore_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("wrong database key") << "key";
    QTest::newRow("damaged file") << "file";
}

// The store is created by a real login and then spoiled in one of two ways. Both must give 5 and a
// message about the store; an empty list would look to the user as if the accounts had been lost.
void TestAccountCtl::unreadableStore()
{
    QFETCH(QString, damage);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000024");
    addAccount(*f.service, name);
    QCOMPARE(
        ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8())
            .exitCode,
        0);
    if (damage == QLatin1String("key")) {
        // Writes the deployment again with the same address and another database password, so the
        // service stays reachable and only the key no longer fits the file.
        QVERIFY(f.env->setHostPort(f.service->hostAndPort(),
            {{QStringLiteral("client/versionSource"), QStringLiteral("tests")},
                {QStringLiteral("keys/databasePassword"), QStringLiteral("otherd_99999")}}));
    } else {
        // The database is searched for by its ending, so the test does not depend on where in the
        // data directory it is kept.
        QDirIterator it(
            f.env->path(), {QStringLiteral("*.db")}, QDir::Files, QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        QFile db(it.next());
        QVERIFY(db.open(QIODevice::WriteOnly | QIODevice::Truncate));
        db.write(QByteArray(8192, '\x5a'));
        db.close();
    }
    const Run listed = ctl(f, {QStringLiteral("accounts")});
    QCOMPARE(listed.exitCode, 5);
    QVERIFY2(listed.err.contains("account store"), listed.err.constData());
    QVERIFY2(listed.results.isEmpty(), "no listing claims a count");
    const Run text = ctlRaw({QStringLiteral("--data-dir"), f.env->path(),
        QStringLiteral("--deployment"), f.env->deploymentFile(), QStringLiteral("accounts")});
    QCOMPARE(text.exitCode, 5);
    QVERIFY(!text.out.contains("no stored accounts"));

    const int before = f.service->requestCount(AuthService::Endpoint::Login);
    const Run login
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    // The count of login requests must not have risen: with a store that cannot keep the result,
    // the program stops before it sends the password.
    QCOMPARE(login.exitCode, 5);
    QCOMPARE(f.service->requestCount(AuthService::Endpoint::Login), before);
}

void TestAccountCtl::refusedIdentitySaid()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000032");
    addAccount(*f.service, name);
    // An identity file that others may write could be their plant: it is neither read nor
    // written, and the login goes on as a new device.
    const QString dir = f.env->path() + QStringLiteral("/kestrelvault");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(QFile::setPermissions(
        dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    QFile id(dir + QStringLiteral("/machineid.conf"));
    QVERIFY(id.open(QIODevice::WriteOnly));
    id.write("[General]\nmachine=0123456789ABCDEF0123456789ABCDEF\n");
    id.close();
    QVERIFY(::chmod(QFile::encodeName(id.fileName()).constData(), 0666) == 0);

    const Run run
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    // The login still succeeds. The refused file costs the device its lasting identity, which the
    // user is told about together with the name of the file.
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QVERIFY2(run.err.contains("identity is not kept"), run.err.constData());
    QVERIFY2(run.err.contains("machineid.conf"), run.err.constData());

    // A usable identity says nothing.
    QVERIFY(QFile::remove(id.fileName()));
    const Run again
        = ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8());
    QVERIFY2(again.exitCode == 0, again.err.constData());
    QVERIFY2(!again.err.contains("identity"), again.err.constData());
}

void TestAccountCtl::unwritableStore_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("remove") << QStringList {QStringLiteral("remove")};
    QTest::newRow("login") << QStringList {QStringLiteral("login")};
}

// Separates "can be read" from "can be written". The listing works and shows the account, while a
// removal and a new login must both fail with 5 and give the read-only state as the reason.
void TestAccountCtl::unwritableStore()
{
    QFETCH(QStringList, args);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000031");
    addAccount(*f.service, name);
    QCOMPARE(
        ctl(f, {QStringLiteral("login"), QStringLiteral("--account"), name}, kPassword.toUtf8())
            .exitCode,
        0);
    // Readable but not writable: the file itself mounted read-only over itself.
    QDirIterator it(
        f.env->path(), {QStringLiteral("*.db")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(it.hasNext());
    const QString db = it.next();
    // Changing the file's mode would not do, because root may write to it anyway. A read-only
    // mount binds root as well, and root is who can run this test.
    if (QProcess::execute(QStringLiteral("mount"),
            {QStringLiteral("--bind"), QStringLiteral("-o"), QStringLiteral("ro"), db, db})
        != 0) {
        QSKIP("cannot mount a file read-only here (needs root)");
    }
    // Declared after the fixture, so the mount is lifted before the environment deletes its files,
    // also when a check below fails.
    struct Unmount
    {
        QString path;
        ~Unmount() { QProcess::execute(QStringLiteral("umount"), {path}); }
    } unmount {db};
    QCOMPARE(ctl(f, {QStringLiteral("accounts")}).last().value(QStringLiteral("count")).toInt(), 1);

    // Both rows get the password on stdin: the login reads it, and the removal has no use for it.
    const Run run
        = ctl(f, args + QStringList {QStringLiteral("--account"), name}, kPassword.toUtf8() + '\n');
    QCOMPARE(run.exitCode, 5);
    QVERIFY2(run.err.contains("account store"), run.err.constData());
    QVERIFY2(run.err.contains("read-only") || run.err.contains("readonly"), run.err.constData());
    // An account that is present but cannot be removed must not be reported as missing.
    QVERIFY2(!run.err.contains("not stored"), run.err.constData());
}

void TestAccountCtl::serviceTextEscaped()
{
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000025");
    // These fields stand for a service that sends more than plain text: a sequence that sets the
    // window title, one that clears the screen, and a route name whose line break would start a
    // line looking like a successful login.
    addAccount(*f.service, name, [](AuthService::ServiceAccount& a) {
        a.userDomainId = QStringLiteral("d\x1b]0;owned\x07");
        // Reorders what follows (an override) and hides text (a zero-width space).
        a.userId = QStringLiteral("u\u202egnp.exe\u200b");
        a.areaCode = QStringLiteral("\x1b[2J\x1b[H");
        a.routes = {{QStringLiteral("Personal\nlogin: ok"), QStringLiteral("http://127.0.0.1/p"),
            QStringLiteral("https://127.0.0.1/p\r"), QStringLiteral("p1\x9b")}};
    });
    const Run run
        = ctlRaw({QStringLiteral("--data-dir"), f.env->path(), QStringLiteral("--deployment"),
                     f.env->deploymentFile(), QStringLiteral("login"), QStringLiteral("-v"),
                     QStringLiteral("--account"), name},
            kPassword.toUtf8());
    QVERIFY2(run.exitCode == 0, run.err.constData());
    const QString out = QString::fromUtf8(run.out);
    QVERIFY2(out.contains(QStringLiteral("u\\u202egnp.exe\\u200b")), qPrintable(out));
    QVERIFY(!out.contains(QChar(0x202e)));
    QVERIFY(!out.contains(QChar(0x200b)));
    // Allowed are the line break, printable ASCII and everything from U+00A0 up. That leaves out
    // the control characters below U+0020, DEL and the range U+0080 to U+009F, in which U+009B
    // alone can start a terminal sequence.
    for (const QChar c : out) {
        QVERIFY2(c == QLatin1Char('\n')
                || (c.unicode() >= 0x20 && c.unicode() != 0x7f
                    && (c.unicode() < 0x80 || c.unicode() >= 0xa0)),
            qPrintable(QStringLiteral("control character U+%1 reached the terminal")
                           .arg(c.unicode(), 4, 16, QLatin1Char('0'))));
    }
    QVERIFY2(out.contains(QStringLiteral("d\\x1b]0;owned\\x07")), run.out.constData());
    QVERIFY(out.contains(QStringLiteral("Personal\\nlogin: ok")));
    // Searched with a real line break in front. The same words after a written-out "\n" are
    // expected above and do no harm, as they stay within their own line.
    QVERIFY2(!out.contains(QStringLiteral("\nlogin: ok")), "no faked output line");
    // Stored as the service sent it: the escaping is only how it is shown.
    const Run json = ctl(f, {QStringLiteral("accounts")});
    QCOMPARE(json.last()
                 .value(QStringLiteral("accounts"))
                 .toArray()
                 .at(0)
                 .toObject()
                 .value(QStringLiteral("areaCode"))
                 .toString(),
        QStringLiteral("\x1b[2J\x1b[H"));
}

// Each row names a text that must appear and its counterpart in the other language that must not,
// so a message shown in both languages at once fails as well.
void TestAccountCtl::followsLocale_data()
{
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QString>("notSays");
    QTest::newRow("help, Chinese") << "zh_CN.UTF-8"
                                   << "help" << 0 << "用账号和密码登录"
                                   << "Log in with account and password.";
    QTest::newRow("help, English") << "en_US.UTF-8"
                                   << "help" << 0 << "Log in with account and password."
                                   << "用账号和密码登录";
    QTest::newRow("usage error, Chinese") << "zh_CN.UTF-8"
                                          << "usage" << 2 << "必须提供 --account"
                                          << "is required";
    QTest::newRow("unknown option, Chinese (Qt's own text)") << "zh_CN.UTF-8"
                                                             << "option" << 2 << "未知选项"
                                                             << "Unknown option";
    QTest::newRow("wrong password, Chinese") << "zh_CN.UTF-8"
                                             << "wrong" << 1 << "失败"
                                             << "failed";
    QTest::newRow("login, Chinese") << "zh_CN.UTF-8"
                                    << "login" << 0 << "已登录为"
                                    << "logged in";
    QTest::newRow("network error, Chinese") << "zh_CN.UTF-8"
                                            << "network" << 1 << "无法连接到服务器"
                                            << "Could not connect";
    QTest::newRow("network error, English") << "C"
                                            << "network" << 1 << "Could not connect to the server"
                                            << "无法连接";
}

// Produces one kind of output per scenario under a given LANG. Both streams are searched together,
// since help goes to stdout and failures to stderr.
void TestAccountCtl::followsLocale()
{
    QFETCH(QString, lang);
    QFETCH(QString, scenario);
    QFETCH(int, exitCode);
    QFETCH(QString, says);
    QFETCH(QString, notSays);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000028");
    addAccount(*f.service, name);
    QStringList args;
    QByteArray input = kPassword.toUtf8() + '\n';
    if (scenario == QLatin1String("help")) {
        args = QStringList {QStringLiteral("--help")};
    } else if (scenario == QLatin1String("option")) {
        args = QStringList {QStringLiteral("accounts"), QStringLiteral("--colour")};
    } else if (scenario == QLatin1String("usage")) {
        args = QStringList {QStringLiteral("login")};
    } else {
        if (scenario == QLatin1String("network")) { // nothing listens on the discard port
            QVERIFY(f.env->setHostPort(QStringLiteral("127.0.0.1:9"),
                {{QStringLiteral("client/versionSource"), QStringLiteral("tests")}}));
        }
        if (scenario == QLatin1String("wrong")) {
            input = "wrong-password\n";
        }
        args = QStringList {QStringLiteral("--data-dir"), f.env->path(),
            QStringLiteral("--deployment"), f.env->deploymentFile(), QStringLiteral("login"),
            QStringLiteral("--account"), name};
    }
    const Run run = ctlRaw(args, input, [&](QProcessEnvironment& env) {
        // Both variables outrank LANG for messages. LC_ALL comes from runProgram() and LC_MESSAGES
        // could come from the developer's shell.
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.insert(QStringLiteral("LANG"), lang);
    });
    const QString all = QString::fromUtf8(run.out + run.err);
    QVERIFY2(run.exitCode == exitCode, qPrintable(all));
    QVERIFY2(all.contains(says), qPrintable(all));
    QVERIFY2(!all.contains(notSays), qPrintable(all));
}

// Lets lupdate list the texts the sources want translated today and demands a finished translation
// for each in the catalogue. A text that was added or reworded without its translation is thus
// reported by name.
void TestAccountCtl::catalogueCoversEveryText()
{
    const QString lupdate = QStandardPaths::findExecutable(QStringLiteral("lupdate"));
    if (lupdate.isEmpty()) {
        QSKIP("lupdate not installed: the texts of the sources cannot be listed");
    }
    // What the sources ask to translate today, against what the catalogues translate.
    struct Catalogue
    {
        QString ts;
        QStringList sources;
    };
    const QString root = QStringLiteral(ACCOUNT_SOURCE_DIR);
    // Both programs' sources, wherever in tools/ they are; one catalogue serves both.
    QStringList tools;
    QString toolsCatalogue;
    for (QDirIterator it(root + QStringLiteral("/tools"),
             {QStringLiteral("*.cpp"), QStringLiteral("*.h"),
                 QStringLiteral("accountctl_zh_CN.ts")},
             QDir::Files, QDirIterator::Subdirectories);
         it.hasNext();) {
        const QString file = it.next();
        if (file.endsWith(QLatin1String(".ts"))) {
            toolsCatalogue = file;
        } else {
            tools << file;
        }
    }
    QVERIFY(!toolsCatalogue.isEmpty());
    const QVector<Catalogue> catalogues {
        {toolsCatalogue, tools},
        {root + QStringLiteral("/translations/account_zh_CN.ts"),
            {root + QStringLiteral("/host/httpbase2.cpp")}},
        {root + QStringLiteral("/widgets/translations/accountwidgets_zh_CN.ts"),
            {root + QStringLiteral("/widgets/src"), root + QStringLiteral("/widgets/include")}},
    };
    // Collects the texts of one catalogue as "context|source", because the same words may need
    // different translations in different contexts. With finishedOnly, an entry counts only if its
    // translation is not empty and carries no "type" mark, which leaves out unfinished and
    // outdated ones. A file that cannot be opened gives an empty set.
    auto translated = [](const QString& path, bool finishedOnly) {
        QSet<QString> texts;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            return texts;
        }
        QXmlStreamReader xml(&file);
        QString context, source;
        // Relies on the order within a catalogue: the context's name comes before its messages,
        // and each source text before its translation. The last name and source read are therefore
        // the ones a translation belongs to.
        while (!xml.atEnd()) {
            xml.readNext();
            if (!xml.isStartElement()) {
                continue;
            }
            if (xml.name() == QLatin1String("name")) {
                context = xml.readElementText();
            } else if (xml.name() == QLatin1String("source")) {
                source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                const bool unfinished = !xml.attributes().value(QStringLiteral("type")).isEmpty();
                const QString text = xml.readElementText();
                if (!finishedOnly || (!unfinished && !text.isEmpty())) {
                    texts.insert(context + QLatin1Char('|') + source);
                }
            }
        }
        return texts;
    };
    QTemporaryDir dir;
    for (const Catalogue& c : catalogues) {
        // The fresh list goes into a temporary directory. Pointing lupdate at the real catalogue
        // would change the very file that is being checked.
        const QString fresh = dir.filePath(QFileInfo(c.ts).fileName());
        QProcess run;
        // The folders of the sources on the include path: a text's context comes from the
        // header that declares its tr() (clitr.h), whichever folder includes it.
        QStringList includes;
        for (const QString& source : c.sources) {
            const QString dir = QStringLiteral("-I") + QFileInfo(source).absolutePath();
            if (!includes.contains(dir)) {
                includes << dir;
            }
        }
        run.start(lupdate,
            QStringList {
                QStringLiteral("-silent"), QStringLiteral("-locations"), QStringLiteral("none")}
                + includes + c.sources + QStringList {QStringLiteral("-ts"), fresh});
        QVERIFY(run.waitForFinished(60000));
        QCOMPARE(run.exitCode(), 0);
        // Entries lupdate has just made are still untranslated, so here they count whatever their
        // state. The check that follows catches a run that found no texts, with which the
        // comparison would pass without comparing anything.
        const QSet<QString> wanted = translated(fresh, false);
        QVERIFY(!wanted.isEmpty());
        const QSet<QString> done = translated(c.ts, true);
        for (const QString& text : wanted) {
            QVERIFY2(done.contains(text),
                qPrintable(QFileInfo(c.ts).fileName() + QStringLiteral(": ") + text));
        }
    }
}

// The text of a result must say what the step achieved. Only the login row may claim that someone
// is logged in; the others are preparations, or a refusal with status 4.
void TestAccountCtl::resultsSayWhatHappened_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("says");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("loggedIn");
    const QString name = QStringLiteral("13900000027");
    const QStringList account {QStringLiteral("--account"), name};
    QTest::newRow("SMS sent") << QStringList {QStringLiteral("sms-send")} + account
                              << QStringLiteral("SMS code sent to ") + name << 0 << false;
    QTest::newRow("graphic captcha fetched")
        << QStringList {QStringLiteral("captcha"), QStringLiteral("--type"),
               QStringLiteral("image")}
            + account
        << QStringLiteral("captcha fetched") << 0 << false;
    QTest::newRow("slide puzzle fetched") << QStringList {QStringLiteral("captcha")} + account
                                          << QStringLiteral("captcha fetched") << 0 << false;
    QTest::newRow("QR code made") << QStringList {QStringLiteral("qr-login"),
        QStringLiteral("--no-wait")}
                                  << QStringLiteral("login QR code made") << 0 << false;
    QTest::newRow("SIM authentication started")
        << QStringList {QStringLiteral("sim-login"), QStringLiteral("--no-wait")} + account
        << QStringLiteral("SIM authentication started") << 0 << false;
    QTest::newRow("login") << QStringList {QStringLiteral("login")} + account
                           << QStringLiteral("logged in as ") + name << 0 << true;
    QTest::newRow("captcha demanded, a refusal in words")
        << QStringList {QStringLiteral("login")} + account
        << QStringLiteral("Slide Puzzle verification required") << 4 << false;
}

void TestAccountCtl::resultsSayWhatHappened()
{
    QFETCH(QStringList, args);
    QFETCH(QString, says);
    QFETCH(int, exitCode);
    QFETCH(bool, loggedIn);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000027");
    addAccount(*f.service, name);
    // The expected status doubles as the set-up: a row that expects 4 needs the service to demand
    // a captcha first.
    if (exitCode == 4) {
        f.service->requireCaptcha(name);
    }
    const Run run = ctlRaw(QStringList {QStringLiteral("--data-dir"), f.env->path(),
                               QStringLiteral("--deployment"), f.env->deploymentFile()}
            + args,
        kPassword.toUtf8());
    QVERIFY2(run.exitCode == exitCode, run.err.constData());
    // A result that is no success is for the person, on stderr.
    const QString out = QString::fromUtf8(exitCode == 0 ? run.out : run.err);
    QVERIFY2(out.contains(says), qPrintable(out));
    if (exitCode == 4) {
        QVERIFY(run.out.isEmpty());
        // The picture is fetched first: the answer is in it.
        QVERIFY2(out.contains(QStringLiteral("next: accountctl captcha --account ") + name),
            qPrintable(out));
    }
    QVERIFY2(!out.contains(QStringLiteral("successed")), qPrintable(out));
    // A number alone in brackets would be a bare code tacked on to the message, which means
    // nothing to the person reading it.
    QVERIFY2(!out.contains(QRegularExpression(QStringLiteral("\\(\\d+\\)"))), qPrintable(out));
    if (args.first() == QLatin1String("captcha")) {
        // Drawn for the person at the terminal, as QR codes are, with the file's path.
        QVERIFY(out.contains(QChar(0x2588)));
        QVERIFY(out.contains(QStringLiteral("captcha image: ")));
    }
    // A host reading --json gets the same words in both messages, never the library's
    // "logged in" for a step that logged nobody in.
    const Run json = ctl(f, args, kPassword.toUtf8());
    QVERIFY2(json.exitCode == exitCode, json.err.constData());
    const QJsonObject r = json.last();
    QVERIFY2(r.value(QStringLiteral("message")).toString().contains(says),
        qPrintable(r.value(QStringLiteral("message")).toString()));
    // For steps that log nobody in, both message fields must hold the same words. In this run
    // these are English, as runProgram() sets the C locale.
    if (!loggedIn) {
        QCOMPARE(r.value(QStringLiteral("messageCN")).toString(),
            r.value(QStringLiteral("message")).toString());
    }
}

// `picType` is the type the service claims for its pictures. Two rows send a claim that would
// leave the directory or give an odd ending if it went into the file name. The value "shared" is
// no type at all but tells the test to loosen the directory.
void TestAccountCtl::captchaFilesPrivate_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("picType");
    QTest::addColumn<bool>("planted");
    QTest::newRow("graphic code") << "image"
                                  << "png" << false;
    QTest::newRow("slide puzzle") << "slide"
                                  << "png" << false;
    QTest::newRow("slide puzzle with a path for a type") << "slide"
                                                         << "png/../../x" << false;
    QTest::newRow("slide puzzle with an unknown type") << "slide"
                                                       << "exe" << false;
    QTest::newRow("graphic code onto a planted link") << "image"
                                                      << "png" << true;
    QTest::newRow("slide puzzle onto planted links") << "slide"
                                                     << "png" << true;
    // As the help's example once had it, --out /tmp.
    QTest::newRow("graphic code into a shared sticky directory") << "image"
                                                                 << "shared" << false;
}

void TestAccountCtl::captchaFilesPrivate()
{
    QFETCH(QString, type);
    QFETCH(QString, picType);
    QFETCH(bool, planted);
    Fixture f;
    QVERIFY(makeFixture(f));
    const QString name = QStringLiteral("13900000026");
    addAccount(*f.service, name);
    f.service->setSlidePictureType(picType);
    QTemporaryDir out;
    QVERIFY(out.isValid());
    // Two levels deep on purpose: a claimed type that climbs up with ".." would then end in a
    // directory that the test owns and inspects at the end.
    const QString dir = QDir(out.path()).filePath(QStringLiteral("a/b"));
    QVERIFY(QDir().mkpath(dir));
    const bool shared = picType == QLatin1String("shared");
    if (shared) {
        f.service->setSlidePictureType(QStringLiteral("png"));
    }
    // 01777 is the mode of /tmp: everyone may create files, and the sticky bit stops them from
    // removing those of others. It does not stop anyone from placing a link in advance, so such a
    // directory must be refused.
    QVERIFY(::chmod(QFile::encodeName(dir).constData(), shared ? 01777 : 0700) == 0);
    const QString victim = f.env->filePath(QStringLiteral("victim"));
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write("keep me");
    v.close();
    if (planted) {
        // A link where each image goes, pointing at a file of the user's.
        for (const char* link :
            {"captcha-image.png", "captcha-puzzle.png", "captcha-background.png"}) {
            // All three names are planted whichever type is asked for, so the row works for both.
            // Following one of the links would overwrite the file that must still read "keep me"
            // afterwards.
            QVERIFY(QFile::link(victim, QDir(dir).filePath(QLatin1String(link))));
        }
    }
    const Run run = ctl(f,
        {QStringLiteral("captcha"), QStringLiteral("--account"), name, QStringLiteral("--type"),
            type, QStringLiteral("--out"), dir});
    QVERIFY(v.open(QIODevice::ReadOnly));
    QCOMPARE(v.readAll(), QByteArray("keep me"));
    v.close();
    if (planted || shared) {
        // The captcha cannot be shown when its file cannot be written, so the command fails and
        // names the directory. These rows end here, as there are no files to examine.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(dir.toUtf8()), run.err.constData());
        if (shared) {
            QVERIFY2(run.err.contains("writable by group or others"), run.err.constData());
            QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 0);
        }
        return;
    }
    QVERIFY2(run.exitCode == 0, run.err.constData());
    QStringList files;
    for (const char* key : {"imageFile", "puzzleFile", "backgroundFile"}) {
        const QString path = run.last().value(QLatin1String(key)).toString();
        if (!path.isEmpty()) {
            files << path;
        }
    }
    // A graphic code is one picture, a slide puzzle two: the piece and its background.
    QCOMPARE(files.size(), type == QLatin1String("image") ? 1 : 2);
    for (const QString& path : files) {
        const QFileInfo info(path);
        QCOMPARE(info.absolutePath(), QDir(dir).absolutePath());
        QVERIFY2(info.isFile() && !info.isSymLink(), qPrintable(path));
        QVERIFY2(path.endsWith(QLatin1String(".png")), qPrintable(path));
        // Qt reports the owner's rights and those of the current user as separate bits. The latter
        // are masked out, so what remains must be read and write for the owner and nothing for
        // group or others.
        QCOMPARE(info.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
            QFile::ReadOwner | QFile::WriteOwner);
    }
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), files.size());
    // The answer can be read off the picture the user sees.
    const QString shown
        = run.last()
              .value(QLatin1String(type == QLatin1String("image") ? "imageFile" : "backgroundFile"))
              .toString();
    // Ties the saved picture to the service's own answer. A file that is private and well named
    // but holds the wrong image would fail here.
    QCOMPARE(CaptchaImage::read(QImage(shown)), f.service->captchaAnswer(name));
    // The two directories above the target must hold no files, so nothing was written by way of a
    // climbing path.
    QCOMPARE(QDir(out.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 0);
    QCOMPARE(QDir(dir + QStringLiteral("/..")).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// Runs the service as its own process, the way a person would in one terminal, and uses accountctl
// as in a second one. The two share only the data directory, where the client finds the address
// and certificate it needs.
void TestAccountCtl::serveStandalone()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("13900000013");
    QProcess serve;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    serve.setProcessEnvironment(env);
    serve.start(m_demo,
        {QStringLiteral("--json"), QStringLiteral("--data-dir"), dir.path(),
            QStringLiteral("serve"), QStringLiteral("--user"), name,
            QStringLiteral("--untrusted-device"), QStringLiteral("--auto-approve")});
    QVERIFY(serve.waitForStarted());
    // The password of the served account is read from stdin, and the channel stays open afterwards
    // because the service takes further commands on it.
    serve.write(kPassword.toUtf8() + '\n');
    // The first complete line on stdout is the announcement that the service is listening.
    // Starting a client before it would find no deployment file or no open port.
    QTRY_VERIFY_WITH_TIMEOUT(serve.canReadLine(), 60000);
    const QJsonObject started = QJsonDocument::fromJson(serve.readLine()).object();
    QVERIFY2(
        started.value(QStringLiteral("ok")).toBool(), serve.readAllStandardError().constData());
    QVERIFY(started.value(QStringLiteral("url"))
                .toString()
                .startsWith(QStringLiteral("https://127.0.0.1:")));
    QVERIFY(QFile::exists(started.value(QStringLiteral("caFile")).toString()));
    const QString deployment = started.value(QStringLiteral("deployment")).toString();
    QVERIFY(QFile::exists(deployment));
    // The deployment file must not be readable by group or others.
    QCOMPARE(QFile::permissions(deployment) & (QFile::ReadGroup | QFile::ReadOther),
        QFile::Permissions());

    // A client with the same data directory reaches it; the "phone" authorizes the device.
    const QStringList common {QStringLiteral("--json"), QStringLiteral("--data-dir"), dir.path()};
    // "--wait" keeps the login going while the device is being authorized. The service approves by
    // itself, so one command goes all the way from an untrusted device to a login.
    const Run login = ctlRaw(common
            + QStringList {QStringLiteral("login"), QStringLiteral("--account"), name,
                QStringLiteral("--wait")},
        kPassword.toUtf8());
    QVERIFY2(login.exitCode == 0, login.err.constData());

    // The SMS code shows on the service's "phone" output, and logs in.
    QCOMPARE(
        ctlRaw(common + QStringList {QStringLiteral("sms-send"), QStringLiteral("--account"), name})
            .exitCode,
        0);
    QString code;
    QByteArray phone;
    // The output is added to `phone` on each attempt, since the text may come in pieces and
    // reading takes it out of the process.
    QTRY_VERIFY_WITH_TIMEOUT((phone += serve.readAllStandardError()).contains("SMS code"), 10000);
    const int at = phone.indexOf("SMS code ");
    // "SMS code " is nine characters long, so the six digits start nine places after the match.
    code = QString::fromUtf8(phone.mid(at + 9, 6));
    const Run sms = ctlRaw(
        common + QStringList {QStringLiteral("sms-login"), QStringLiteral("--account"), name},
        code.toUtf8());
    QVERIFY2(sms.exitCode == 0, sms.err.constData());

    // A port token on request, for trying the single sign-on by hand.
    serve.write("token " + name.toUtf8() + '\n');
    QTRY_VERIFY_WITH_TIMEOUT(
        (phone += serve.readAllStandardError()).contains("port token "), 10000);
    const int tokenAt = phone.indexOf("port token ") + 11;
    // The token has no fixed length, so it is cut from behind the eleven characters of "port token
    // " up to the end of the line.
    const QByteArray token = phone.mid(tokenAt, phone.indexOf('\n', tokenAt) - tokenAt);
    QVERIFY(!token.isEmpty());
    const Run sso = ctlRaw(
        common + QStringList {QStringLiteral("sso-login"), QStringLiteral("--account"), name},
        token);
    QVERIFY2(sso.exitCode == 0, sso.err.constData());
    serve.closeWriteChannel();

    // Being told to stop is the normal end for a service, so it must exit with 0 here, unlike an
    // interrupted poll with its 130.
    serve.terminate();
    QVERIFY(serve.waitForFinished(30000));
    QCOMPARE(serve.exitStatus(), QProcess::NormalExit);
    QCOMPARE(serve.exitCode(), 0);
}

// Both commands write a deployment file of their own into the data directory. One that is already
// there and came from elsewhere must stop them with status 3, and its bytes must stay exactly as
// they were.
void TestAccountCtl::serveLeavesForeignDeployment()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("deployment.ini"));
    const QByteArray real = "[hosts]\nauthProduction=auth.example.invalid\n";
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(real);
    file.close();
    for (const char* command : {"serve", "demo"}) {
        const Run run = demoRaw({QStringLiteral("--data-dir"), dir.path(), QLatin1String(command)});
        QCOMPARE(run.exitCode, 3);
        QVERIFY(run.err.contains("not written by accountctl"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), real);
        file.close();
    }
}

// Uses the application class with graphics support, as tests here paint and load images in this
// process.
QTEST_MAIN(TestAccountCtl)
#include "testaccountctl.moc"
