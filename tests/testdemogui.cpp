// SPDX-License-Identifier: BSD-3-Clause
// accountdemo gui as a person uses it beside accountdemo serve: a real window under Xvfb,
// typed into and clicked by xdotool from outside, the phone played by serve.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kUser = QStringLiteral("13800000000");
const QString kPassword = QStringLiteral("Demo#Passw0rd");

QString readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

class TestDemoGui : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void logIn_data();
    void logIn();

private:
    /** Runs accountdemo gui in its own X server while `steps` (shell) drive it. */
    bool runGui(const QString& steps, int& status, QString& out);

    QTemporaryDir m_dir;
    QProcess m_serve;
    QString m_serveOut;
    QString m_xvfbRun;
};

void TestDemoGui::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_xvfbRun = QStandardPaths::findExecutable(QStringLiteral("xvfb-run"));
    QVERIFY2(!m_xvfbRun.isEmpty()
            && !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty(),
        "xvfb-run and xdotool are needed (scripts/install-deps.sh --tests)");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    m_serve.setProcessEnvironment(env);
    m_serve.start(QStringLiteral(ACCOUNTDEMO_PROGRAM),
        {QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("serve"),
            QStringLiteral("--user"), kUser, QStringLiteral("--auto-approve")});
    QVERIFY(m_serve.waitForStarted());
    m_serve.write((kPassword + QLatin1Char('\n')).toUtf8());
    QTRY_VERIFY_WITH_TIMEOUT((m_serveOut += QString::fromUtf8(m_serve.readAllStandardOutput()))
                                 .contains(QStringLiteral("Serving on")),
        30000);
}

void TestDemoGui::cleanupTestCase()
{
    m_serve.terminate();
    m_serve.waitForFinished(10000);
}

bool TestDemoGui::runGui(const QString& steps, int& status, QString& out)
{
    const QString script = m_dir.filePath(QStringLiteral("drive.sh"));
    const QString codeFile = m_dir.filePath(QStringLiteral("sms.code"));
    QFile::remove(codeFile);
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QString program = QStringLiteral(ACCOUNTDEMO_PROGRAM);
    f.write(QStringLiteral("#!/bin/sh\n"
                           "'%1' --data-dir '%2' gui > '%2/gui.out' 2> '%2/gui.err' &\n"
                           "pid=$!\n"
                           "wid=\n"
                           "for i in $(seq 1 200); do\n"
                           "  wid=$(xdotool search --onlyvisible --name '^Sign in$' | head -n 1)\n"
                           "  [ -n \"$wid\" ] && break\n"
                           "  sleep 0.05\n"
                           "done\n"
                           "sleep 0.3\n"
                           "%3\n"
                           "wait $pid\n"
                           "echo $? > '%2/gui.status'\n")
                .arg(program, m_dir.path(), steps)
                .toUtf8());
    f.close();

    QProcess gui;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("ASAN_OPTIONS"),
        env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    gui.setProcessEnvironment(env);
    gui.setProcessChannelMode(QProcess::MergedChannels);
    gui.start(QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
            QStringLiteral("'%1' -a -s '-screen 0 1280x1024x24' /bin/sh '%2'")
                .arg(m_xvfbRun, script)});
    // The phone's screen: the SMS code serve prints is what the user types next.
    const QRegularExpression sms(QStringLiteral("SMS code (\\d+)"));
    QElapsedTimer clock;
    clock.start();
    while (!gui.waitForFinished(50)) {
        m_serve.waitForReadyRead(10);
        m_serveOut += QString::fromUtf8(m_serve.readAllStandardOutput());
        const QRegularExpressionMatch m = sms.match(m_serveOut);
        if (m.hasMatch() && !QFile::exists(codeFile)) {
            QFile code(codeFile);
            if (code.open(QIODevice::WriteOnly)) {
                code.write(m.captured(1).toUtf8());
            }
            m_serveOut.clear();
        }
        if (clock.elapsed() > 60000) {
            qWarning().noquote() << "driver said:" << gui.readAll();
            gui.kill();
            return false;
        }
    }
    bool ok = false;
    status = readAll(m_dir.filePath(QStringLiteral("gui.status"))).trimmed().toInt(&ok);
    out = readAll(m_dir.filePath(QStringLiteral("gui.out")));
    if (!ok) {
        qWarning().noquote() << gui.readAll() << readAll(m_dir.filePath(QStringLiteral("gui.err")));
    }
    return ok;
}

void TestDemoGui::logIn_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<int>("status");
    const QString type = QStringLiteral("xdotool type --delay 10 '%1'\n");
    const QString key = QStringLiteral("xdotool key %1\n");
    QTest::newRow("password, keyboard only") << type.arg(kUser) + key.arg(QStringLiteral("Tab"))
            + type.arg(kPassword) + key.arg(QStringLiteral("Return"))
                                             << 0;
    // Shift+Tab to the ways, Right to the SMS page, Tab over the account and the code field to
    // "Send code"; the code the phone shows typed back.
    QTest::newRow("SMS code, keyboard only")
        << type.arg(kUser) + key.arg(QStringLiteral("shift+Tab")) + key.arg(QStringLiteral("Right"))
            + key.arg(QStringLiteral("Tab Tab Tab")) + key.arg(QStringLiteral("space"))
            + QStringLiteral("for i in $(seq 1 200); do [ -s '%1/sms.code' ] && break; "
                             "sleep 0.05; done\n")
                  .arg(m_dir.path())
            + QStringLiteral("sleep 0.2\n")
            + QStringLiteral("xdotool type --delay 10 \"$(cat '%1/sms.code')\"\n").arg(m_dir.path())
            + key.arg(QStringLiteral("Return"))
        << 0;
    // The QR code tab by mouse; serve scans and confirms it as the phone.
    QTest::newRow("QR code, mouse")
        << QStringLiteral("xdotool mousemove --window \"$wid\" 275 50 click 1\n") << 0;
    QTest::newRow("closed with Escape") << key.arg(QStringLiteral("Escape")) << 1;
}

void TestDemoGui::logIn()
{
    QFETCH(QString, steps);
    QFETCH(int, status);
    // Each login must store the account itself.
    QProcess remove;
    remove.start(QStringLiteral(ACCOUNTDEMO_PROGRAM),
        {QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("remove"),
            QStringLiteral("--account"), kUser});
    QVERIFY(remove.waitForFinished(30000));
    int exitStatus = -1;
    QString out;
    QVERIFY(runGui(steps, exitStatus, out));
    QCOMPARE(exitStatus, status);
    if (status == 0) {
        QCOMPARE(out.trimmed(), QStringLiteral("logged in: ") + kUser);
        // Stored in the data directory, where accountctl finds it.
        QProcess list;
        list.start(QStringLiteral(ACCOUNTDEMO_PROGRAM),
            {QStringLiteral("--data-dir"), m_dir.path(), QStringLiteral("accounts"),
                QStringLiteral("--json")});
        QVERIFY(list.waitForFinished(30000));
        QVERIFY(list.readAllStandardOutput().contains(kUser.toUtf8()));
    } else {
        QVERIFY(out.isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestDemoGui)
#include "testdemogui.moc"
