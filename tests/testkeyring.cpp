// SPDX-License-Identifier: BSD-3-Clause
// The store's keys in a desktop keyring: a real session bus (dbus-daemon) and a real Secret
// Service (gnome-keyring-daemon) made for each test in a directory of its own, so no test
// ever reaches the keyring of whoever runs it. The store itself is opened in child processes
// (this program with "child" first), since the session bus of a process is fixed once it is
// reached, and a move is cut short by SIGKILL.

#include "deployment.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "secretservice_p.h"
#include "settingssingleton.h"
#include "sqldatabase.h"
#include "storefixture.h"
#include "storekeys.h"
#include "storekeys_p.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>

namespace {

// Both passwords hold characters outside ASCII, so the round trip through the store also checks
// the encoding. Their byte lengths must differ, since the child names each account after that
// length: this one takes 17 bytes in UTF-8 (the ä counts two) and gives acc-17, the other 14 and
// gives acc-14. Neither may hold a line break, because the child reports one password a line.
const char* const kPasswordA = "first Pässword-1";
const char* const kPasswordB = "second \xF0\x9F\x98\x80 pw"; // outside the BMP
// A socket that does not exist makes every attempt to connect fail at once. The variable is set to
// this rather than removed, since without it the D-Bus library looks for a session bus by other
// means and could find the real one.
const QString kNoBus = QStringLiteral("unix:path=/nonexistent/bus");

// ---- the child: one open of the store, said on stdout ----

int g_killAt = 0;

// Called by the store's move after each step. The number is the enumerator's value handed down
// from killDuringMove_data, and 0 stands for no kill, so a step to be cut at must have a value
// above 0.
void killAtStep(storekeys::MoveStep step)
{
    if (static_cast<int>(step) == g_killAt) {
        // SIGKILL cannot be caught: no destructor runs, no transaction is closed and no buffer is
        // written out, so the files stay just as the step left them.
        std::raise(SIGKILL);
    }
}

// The driver parses these lines, one word as the key, a space, then the value. qPrintable encodes
// in the local 8-bit codec while runProgram decodes UTF-8, so the passwords compare equal only
// where that codec is UTF-8.
void say(const QString& line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    // Output to a pipe is buffered in blocks. Without the flush, lines would be lost on SIGKILL,
    // and the driver would wait in vain for the word of a child that is blocked on its input.
    std::fflush(stdout);
}

// The tests compare with these exact words. The switch has no default label, so the compiler can
// warn when an enumerator is added without a name.
QString whereName(StoreKeys::Where w)
{
    switch (w) {
    case StoreKeys::Where::Keyring:
        return QStringLiteral("keyring");
    case StoreKeys::Where::Moving:
        return QStringLiteral("moving");
    case StoreKeys::Where::Deployment:
        break;
    }
    return QStringLiteral("deployment");
}

// Arguments are "child", the data directory, the action and, if given, the step to be killed at.
// The exit code is part of the answer: 0 for success, 3 when the deployment does not load, 5 when
// the store cannot be written to or listed. An action without a branch of its own, such as
// "check", just opens the store and lists its passwords.
int childMain(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString dir = args.value(2);
    const QString action = args.value(3);
    // value() yields an empty string for a missing argument and toInt() turns that into 0, so
    // "hold", started without a step, is never killed.
    g_killAt = args.value(4).toInt();
    // The directory comes first, then the settings, log and deployment, and only then the store:
    // opening the store depends on all of them pointing at the test's own directory.
    HostPaths::setDataDir(dir);
    SettingsSingleton::instance()->reopen();
    Log4cppBridge::getInstance()->setLogFile(dir + QStringLiteral("/logs/account.log"));
    if (!Deployment::load(dir + QStringLiteral("/deployment.ini"))) {
        say(QStringLiteral("error deployment"));
        return 3;
    }
    // Must stay well below the 20 s that runProgram waits, or a service that does not answer would
    // look like a child that hangs.
    storekeys::setKeyringTimeoutMs(1500);
    // Reads the entry straight from the Secret Service and returns before a Store exists, so
    // looking at the keys can neither create them nor start a move. The entry is found by the
    // absolute path of the database file.
    if (action == QLatin1String("keys")) {
        const secretservice::Reply r = secretservice::read(StoreKeys::keyringService(),
            QDir(dir).absoluteFilePath(QStringLiteral("accountdb.db")), 1500);
        say(QStringLiteral("state %1").arg(static_cast<int>(r.state)));
        say(QStringLiteral("secret ") + QString::fromLatin1(r.secret));
        return 0;
    }
    // Installed before the Store is constructed, so that a move made while it opens already meets
    // the hook.
    if (g_killAt > 0) {
        storekeys::setMoveStepHook(killAtStep);
    }
    StoreFixture::Store store;
    // Both lines are said before anything can fail, so a run that ends with 5 still tells the
    // driver where the keys are and why the store was refused.
    say(QStringLiteral("where ") + whereName(StoreKeys::where()));
    say(QStringLiteral("error ") + StoreKeys::errorString());
    if (action == QLatin1String("add")) {
        for (const char* pw : {kPasswordA, kPasswordB}) {
            MailAccount ma;
            ma.sAccount = QStringLiteral("acc-") + QString::number(qstrlen(pw));
            ma.sPassword = QString::fromUtf8(pw);
            ma.cutoverStatus = 0;
            if (!store.addAccount(ma)) {
                say(QStringLiteral("add failed"));
                return 5;
            }
        }
    }
    // Keeps the store open in this process until the driver closes the pipe. The Store is a local
    // of this function, so it is released only after the read of stdin has met its end.
    if (action == QLatin1String("hold")) {
        QVector<int> ids;
        say(store.fetchAllAccount(ids) ? QStringLiteral("held") : QStringLiteral("not held"));
        QFile in;
        if (in.open(stdin, QIODevice::ReadOnly)) {
            in.readAll(); // until the test closes the pipe
        }
        return 0;
    }
    QVector<int> ids;
    // A store whose keys cannot be had ends here; keyringUnusable and killDuringMove expect this
    // 5.
    if (!store.fetchAllAccount(ids)) {
        return 5;
    }
    for (int id : qAsConst(ids)) {
        MailAccount ma;
        ma.cutoverStatus = 0;
        // An account that cannot be read gives no line and no error code. The loss shows in the
        // driver, where the list of passwords is then too short.
        if (store.fetchAccount(id, ma, false)) {
            say(QStringLiteral("pw ") + ma.sPassword);
        }
    }
    return 0;
}

// ---- the driver ----

/** A Secret Service name owner that takes every call and never answers one. */
class SilentService : public QDBusVirtualObject
{
public:
    QString introspect(const QString&) const override { return QString(); }
    // True tells Qt that the message was dealt with. On false Qt would send an error reply itself,
    // and the caller would fail at once instead of running into its timeout.
    bool handleMessage(const QDBusMessage&, const QDBusConnection&) override { return true; }
};

/** A session bus and a keyring of the test's own, under one temporary directory. */
class Desktop
{
public:
    // The runtime directory is open to its owner alone, as the XDG rules demand of
    // XDG_RUNTIME_DIR.
    Desktop()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("xdg"));
        QDir(m_dir.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(m_dir.filePath(QStringLiteral("run")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The keyring goes first, because stopKeyring() asks the bus whether the name is gone and
    // needs a living bus for that.
    ~Desktop()
    {
        stopKeyring();
        if (m_bus.state() != QProcess::NotRunning) {
            m_bus.kill();
            m_bus.waitForFinished(5000);
        }
    }

    // Why the last step failed, for the message of the test's QVERIFY2.
    QString error;

    // Writes a configuration, starts dbus-daemon with it and reads the address the daemon prints,
    // then connects the driver to it. It has to succeed before startKeyring(), lock() or silence()
    // is called, since they all work through this address.
    bool startBus()
    {
        const QString conf = m_dir.filePath(QStringLiteral("bus.conf"));
        QFile f(conf);
        // No service directories: nothing is started on demand, the test says what runs.
        const QString text = QStringLiteral(
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
            "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:dir=%1</listen><auth>EXTERNAL</auth>"
            "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                                 .arg(m_dir.path());
        if (!f.open(QIODevice::WriteOnly) || f.write(text.toUtf8()) < 0) {
            error = QStringLiteral("cannot write the bus configuration");
            return false;
        }
        // Closing writes out the buffer; the daemon must find the whole file when it starts.
        f.close();
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) {
            error = QStringLiteral("dbus-daemon not found (scripts/install-deps.sh --tests)");
            return false;
        }
        // With --nofork the QProcess is the daemon itself, so the destructor's kill reaches it.
        // The address goes to file descriptor 1, which is the pipe read below.
        m_bus.start(daemon,
            {QStringLiteral("--config-file=") + conf, QStringLiteral("--nofork"),
                QStringLiteral("--print-address=1")});
        // Being started does not mean listening: the printed line is the sign that the socket
        // exists. A daemon that exits early ends the wait too, and with nothing printed the
        // address stays empty and the function returns false.
        if (!m_bus.waitForStarted(10000)
            || !QTest::qWaitFor(
                [&] { return m_bus.canReadLine() || m_bus.state() == QProcess::NotRunning; },
                10000)) {
            error = QStringLiteral("dbus-daemon did not start");
            return false;
        }
        m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
        // Qt keeps connections by name for the whole process. A name used again would give the
        // next Desktop the connection to the previous one's bus, so the counter makes test-bus-1,
        // test-bus-2 and so on.
        m_connection = QStringLiteral("test-bus-%1").arg(++s_connections);
        return !m_address.isEmpty() && bus().isConnected();
    }

    // The first call connects; later calls with the same name get that same connection back, so it
    // can be asked for wherever it is needed.
    QDBusConnection bus() const { return QDBusConnection::connectToBus(m_address, m_connection); }

    // Asks the bus daemon, not the keyring, so it answers even when the keyring is locked or
    // silent. It needs a connected bus, since interface() is null without one.
    bool secretsOwned() const
    {
        return bus().interface()->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"));
    }

    // Starts the daemon on the test's bus, so startBus() comes first. With `unlock` the daemon
    // reads a password from its input and uses it to create or unlock the login keyring, which is
    // the collection that lock() locks.
    bool startKeyring(bool unlock = true)
    {
        const QString daemon
            = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (daemon.isEmpty()) {
            error = QStringLiteral(
                "gnome-keyring-daemon not found (scripts/install-deps.sh --tests)");
            return false;
        }
        m_keyring.setProcessEnvironment(env());
        QStringList args {QStringLiteral("--foreground"), QStringLiteral("--components=secrets")};
        if (unlock) {
            args << QStringLiteral("--unlock");
        }
        m_keyring.start(daemon, args);
        if (!m_keyring.waitForStarted(10000)) {
            error = QStringLiteral("gnome-keyring-daemon did not start");
            return false;
        }
        if (unlock) {
            m_keyring.write("test-login-password");
        }
        // The daemon reads the password up to the end of its input, so the pipe must be closed. No
        // line break is written, as it would count as part of the password.
        m_keyring.closeWriteChannel();
        // The process runs before it serves. Only when it owns the name can a child's call reach
        // it.
        if (!QTest::qWaitFor([&] { return secretsOwned(); }, 10000)) {
            error = QStringLiteral("gnome-keyring-daemon took no name on the bus: ")
                + QString::fromLocal8Bit(m_keyring.readAllStandardError());
            return false;
        }
        return true;
    }

    // Asks the daemon to end and kills it after 5 s. Does nothing to a keyring that is not
    // running, so the destructor can call it again after a test has.
    void stopKeyring()
    {
        if (m_keyring.state() != QProcess::NotRunning) {
            m_keyring.terminate();
            if (!m_keyring.waitForFinished(5000)) {
                m_keyring.kill();
                m_keyring.waitForFinished(5000);
            }
        }
        // Without a bus there is no name to wait for and no connection to ask.
        if (m_address.isEmpty()) {
            return;
        }
        // The bus drops the name a moment after the process ends. silence() can take it only once
        // it is free.
        if (!QTest::qWaitFor([&] { return !secretsOwned(); }, 5000)) {
            error = QStringLiteral("the keyring's name stayed on the bus");
        }
    }

    // Locks the login collection over D-Bus. True means that the service replied without an error;
    // a timeout or an error reply gives false.
    bool lock()
    {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
            QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
        call << QVariant::fromValue(QList<QDBusObjectPath> {
            QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
        return bus().call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
    }

    /** Takes the Secret Service's name and never answers a call. */
    bool silence()
    {
        QDBusConnection c = bus();
        return c.registerService(QStringLiteral("org.freedesktop.secrets"))
            && c.registerVirtualObject(
                QStringLiteral("/org/freedesktop/secrets"), &m_silent, QDBusConnection::SubPath);
    }

    // The surroundings for everything that should see this desktop, the keyring daemon included.
    // Before startBus() has succeeded the address is the one that leads nowhere, so the runner's
    // own bus is never passed on.
    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address.isEmpty() ? kNoBus : m_address);
        // The keyring files live below the data home, so this is what keeps the daemon away from
        // the runner's own keyrings.
        e.insert(QStringLiteral("XDG_DATA_HOME"), m_dir.filePath(QStringLiteral("xdg")));
        e.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir.filePath(QStringLiteral("run")));
        // Without a display no prompt for a password can open on the runner's screen.
        e.remove(QStringLiteral("DISPLAY"));
        e.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return e;
    }

private:
    static int s_connections;
    // Declared first and so destroyed last: the directory goes only after the process members that
    // use it.
    QTemporaryDir m_dir;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_address;
    QString m_connection;
    SilentService m_silent;
};

int Desktop::s_connections = 0;

// The runner's environment with the session bus out of reach, for a child that has to manage
// without any keyring.
QProcessEnvironment noBus()
{
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    e.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), kNoBus);
    e.remove(QStringLiteral("DISPLAY"));
    return e;
}

// What a finished or killed program left behind. `killed` is true for any end by a signal, also
// when runProgram itself killed it after the timeout; `finished` tells the two apart.
struct Run
{
    bool finished = false;
    bool killed = false;
    int exitCode = -1;
    QString out;
    QString err;

    // The rest of the first line that starts with the key and a space: for "where moving" the key
    // "where" gives "moving". A missing line and an empty value both come back empty.
    QString line(const QString& key) const
    {
        for (const QString& l : out.split(QLatin1Char('\n'))) {
            if (l.startsWith(key + QLatin1Char(' '))) {
                return l.mid(key.size() + 1);
            }
        }
        return QString();
    }
    // Sorted, so the order of the account ids does not matter. Duplicates stay, which lets
    // twoProcessesCreateAtOnce count them.
    QStringList passwords() const
    {
        QStringList p;
        for (const QString& l : out.split(QLatin1Char('\n'))) {
            if (l.startsWith(QLatin1String("pw "))) {
                p << l.mid(3);
            }
        }
        p.sort();
        return p;
    }
};

// Runs a program to its end and collects what it said. The wait is bounded, so a call that blocks
// shows up as `finished` false instead of stopping the whole test run.
Run runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    // Far above the keyring's bound and far below the 25 s a silent service would take.
    r.finished = p.waitForFinished(20000);
    if (!r.finished) {
        p.kill();
        p.waitForFinished(5000);
    }
    r.killed = p.exitStatus() == QProcess::CrashExit;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QStringList expectedPasswords()
{
    QStringList p {QString::fromUtf8(kPasswordA), QString::fromUtf8(kPasswordB)};
    p.sort();
    return p;
}

// Empty when the file cannot be opened, which never equals a real digest of 32 bytes.
QByteArray fileHash(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
        ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256)
        : QByteArray();
}

} // namespace

// Each test makes a new data directory, mostly with a Desktop beside it, runs children against
// them and judges by their lines, exit codes and the files left on disk.
class TestKeyring : public QObject
{
    Q_OBJECT

    QTemporaryDir m_root;
    // The directory of the current test. The helpers below all read it, so newDataDir() has to run
    // before any of them.
    QString m_data;
    int m_stores = 0;

    /** A fresh data directory with the test deployment and `settings` in settings.ini. */
    void newDataDir(const QString& settings = QString())
    {
        // The counter gives d1, d2 and so on, one for each call, so no test or data row sees the
        // files of an earlier one.
        m_data = m_root.filePath(QStringLiteral("d%1").arg(++m_stores));
        // A failed QVERIFY returns from this helper only: the test is marked as failed, but its
        // body goes on.
        QVERIFY(QDir().mkpath(m_data + QStringLiteral("/logs")));
        QFile::setPermissions(m_data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile::setPermissions(m_data + QStringLiteral("/logs"),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QMap<QString, QStringList> groups;
        const QMap<QString, QString> values
            = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
        for (auto it = values.begin(); it != values.end(); ++it) {
            // Splits at the first slash only: a key a/b/c with the value 1 goes to group a as the
            // line b/c=1.
            groups[it.key().section(QLatin1Char('/'), 0, 0)]
                << it.key().section(QLatin1Char('/'), 1) + QLatin1Char('=') + it.value();
        }
        QByteArray ini;
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            ini += "[" + it.key().toUtf8() + "]\n" + it.value().join(QLatin1Char('\n')).toUtf8()
                + "\n";
        }
        QVERIFY(HostPaths::writePrivateFile(deployment(), ini).isEmpty());
        QVERIFY(
            HostPaths::writePrivateFile(m_data + QStringLiteral("/settings.ini"), settings.toUtf8())
                .isEmpty());
    }

    QString deployment() const { return m_data + QStringLiteral("/deployment.ini"); }
    QString database() const { return m_data + QStringLiteral("/accountdb.db"); }
    // Says where the keys of the store are kept. It reads "keyring" and a line break once they are
    // in the keyring, and does not exist for a store made with secretStore=file.
    QString marker() const { return m_data + QStringLiteral("/accountdb.keys"); }

    // Starts this same program again as the child. Each call is a new process, so nothing cached
    // in an earlier one can hide an error.
    Run child(const QProcessEnvironment& env, const QString& action, int killAt = 0)
    {
        return runProgram(QCoreApplication::applicationFilePath(),
            {QStringLiteral("child"), m_data, action, QString::number(killAt)}, env);
    }

    Run accountctl(const QProcessEnvironment& env, const QStringList& args)
    {
        // ACCOUNTCTL_PATH has to be defined by the build as a string literal.
        return runProgram(QStringLiteral(ACCOUNTCTL_PATH),
            QStringList {QStringLiteral("--data-dir"), m_data} + args, env);
    }

    /** The keys the keyring holds for the store; empty when it holds none. */
    QStringList keyringKeys(const Desktop& desktop)
    {
        const Run r = child(desktop.env(), QStringLiteral("keys"));
        const QStringList parts = r.line(QStringLiteral("secret")).split(QLatin1Char(':'));
        // The secret has three parts split by colons, and the first is dropped: x:ab:cd gives ab,
        // the key of the database file, and cd, the store key for the passwords. Without an entry
        // the split yields a single empty part and the result is an empty list.
        return parts.size() == 3 ? parts.mid(1) : QStringList();
    }

    // Tries a key on the database file directly in the driver, without StoreKeys, so it shows
    // which key the file really has whatever the marker says.
    static bool opensWith(const QString& dir, const QString& key)
    {
        return SqlDatabase::open(QStringLiteral("accountdb"), key, dir).isOpen();
    }

    /** No file of the data directory (log included) nor the deployment holds either key. */
    void verifyNowhereOnDisk(const QStringList& keys)
    {
        // With no keys the loops below would compare nothing and the check would pass.
        QVERIFY(!keys.isEmpty());
        QStringList files {deployment()};
        // Hidden files and subdirectories count too, so a temporary or journal file left behind is
        // also searched.
        QDirIterator it(m_data, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files << it.next();
        }
        // Proves that the log was written and is among the files searched.
        QVERIFY(files.contains(m_data + QStringLiteral("/logs/account.log")));
        for (const QString& path : qAsConst(files)) {
            QFile f(path);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
            const QByteArray content = f.readAll();
            for (const QString& key : keys) {
                // A key could also be written as upper-case hex or Base64, so those forms are
                // looked for as well as the plain one.
                QList<QByteArray> forms {
                    key.toLatin1(), key.toLatin1().toUpper(), key.toLatin1().toBase64()};
                // 64 hex digits stand for 32 bytes. The database key has 12 characters and is not
                // hex, so it has no such form.
                if (key.size() == 64) {
                    forms << QByteArray::fromHex(key.toLatin1()); // the raw store key
                }
                for (const QByteArray& form : qAsConst(forms)) {
                    QVERIFY2(!content.contains(form), qPrintable(path));
                }
            }
        }
    }

    /** A store made with the deployment's keys, holding two passwords. */
    void makeDeploymentStore()
    {
        // With no bus the child cannot reach a keyring and makes the store with the deployment's
        // keys, the starting point for the tests of the move.
        const Run made = child(noBus(), QStringLiteral("add"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.out + made.err));
        QCOMPARE(made.line(QStringLiteral("where")), QStringLiteral("deployment"));
        QVERIFY(opensWith(m_data, QLatin1String(TestKeys::databasePassword)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // The driver's own host files stay in the temporary directory too.
        HostPaths::setDataDir(m_root.filePath(QStringLiteral("driver")));
        SettingsSingleton::instance()->reopen();
        Log4cppBridge::getInstance()->setLogFile(m_root.filePath(QStringLiteral("driver.log")));
    }

    // A store made while the keyring is usable gets keys of its own: the deployment's keys neither
    // open it nor appear in the entry.
    void newStoreKeysOnlyInKeyring()
    {
        newDataDir();
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));

        const Run made = child(desktop.env(), QStringLiteral("add"));
        QVERIFY2(made.exitCode == 0, qPrintable(made.out + made.err));
        QCOMPARE(made.line(QStringLiteral("where")), QStringLiteral("keyring"));
        const QStringList keys = keyringKeys(desktop);
        QCOMPARE(keys.size(), 2);
        QVERIFY(
            QRegularExpression(QStringLiteral("^[A-Za-z]+_[0-9]+$")).match(keys.at(0)).hasMatch());
        QCOMPARE(keys.at(0).size(), 12);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(keys.at(1)).hasMatch());
        QVERIFY(keys.at(0) != QLatin1String(TestKeys::databasePassword));
        QVERIFY(keys.at(1) != QLatin1String(TestKeys::storeKey));
        QVERIFY(!opensWith(m_data, QLatin1String(TestKeys::databasePassword)));
        QVERIFY(opensWith(m_data, keys.at(0)));

        // Another process finds the same keys; the passwords decrypt with the keyring's key.
        const Run again = child(desktop.env(), QStringLiteral("check"));
        QCOMPARE(again.exitCode, 0);
        QCOMPARE(again.passwords(), expectedPasswords());
        // Opening again must reuse the entry. A newly made pair would lock the store out of its
        // own data.
        QCOMPARE(keyringKeys(desktop), keys);

        const Run ctl = accountctl(desktop.env(), {QStringLiteral("keys")});
        QVERIFY2(ctl.exitCode == 0, qPrintable(ctl.err));
        QVERIFY2(ctl.out.contains(QLatin1String("desktop keyring")), qPrintable(ctl.out));
        // Comes last, so that files and log lines left by all the runs above are searched.
        verifyNowhereOnDisk(keys);
    }

    // Merely opening a store that has the deployment's keys moves it when a keyring is there:
    // "check" asks for nothing else.
    void existingStoreMoved()
    {
        newDataDir();
        makeDeploymentStore();
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));

        const Run moved = child(desktop.env(), QStringLiteral("check"));
        QVERIFY2(moved.exitCode == 0, qPrintable(moved.out + moved.err));
        QCOMPARE(moved.line(QStringLiteral("where")), QStringLiteral("keyring"));
        QCOMPARE(moved.passwords(), expectedPasswords());
        const QStringList keys = keyringKeys(desktop);
        QCOMPARE(keys.size(), 2);
        QVERIFY(!opensWith(m_data, QLatin1String(TestKeys::databasePassword)));
        QVERIFY(opensWith(m_data, keys.at(0)));
        verifyNowhereOnDisk(keys);

        const Run again = child(desktop.env(), QStringLiteral("check"));
        QCOMPARE(again.passwords(), expectedPasswords());
        QCOMPARE(keyringKeys(desktop), keys);
    }

    // The rows follow the order of the move. Up to the mark "moving" the deployment's keys still
    // open the store; once the passwords are re-encrypted only the keyring's keys do, so the
    // column is empty from there on.
    void killDuringMove_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<QString>("withoutKeyring"); // where, or "" when it needs the keyring
        QTest::newRow("keys in keyring") << int(storekeys::KeysInKeyring) << "deployment";
        QTest::newRow("store held") << int(storekeys::StoreLocked) << "deployment";
        QTest::newRow("marked moving") << int(storekeys::MarkedMoving) << "moving";
        QTest::newRow("passwords re-encrypted") << int(storekeys::PasswordsReencrypted) << "";
        QTest::newRow("rekeyed") << int(storekeys::Rekeyed) << "";
        QTest::newRow("marked keyring") << int(storekeys::MarkedKeyring) << "";
    }

    // Cuts the move at one step, then opens the store twice, first without the keyring and then
    // with it.
    void killDuringMove()
    {
        QFETCH(int, step);
        QFETCH(QString, withoutKeyring);
        newDataDir();
        makeDeploymentStore();
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));

        const Run cut = child(desktop.env(), QStringLiteral("check"), step);
        QVERIFY2(cut.killed, qPrintable(cut.out + cut.err));

        // Without the keyring: the old keys still open it, or it says it needs the keyring.
        const Run alone = child(noBus(), QStringLiteral("check"));
        if (withoutKeyring.isEmpty()) {
            QCOMPARE(alone.exitCode, 5);
            QVERIFY2(alone.line(QStringLiteral("error")).contains(QLatin1String("desktop keyring")),
                qPrintable(alone.out));
        } else {
            QVERIFY2(alone.exitCode == 0, qPrintable(alone.out + alone.err));
            QCOMPARE(alone.line(QStringLiteral("where")), withoutKeyring);
            QCOMPARE(alone.passwords(), expectedPasswords());
        }

        // With it, the move is finished (or made) and nothing is lost.
        const Run done = child(desktop.env(), QStringLiteral("check"));
        QVERIFY2(done.exitCode == 0, qPrintable(done.out + done.err));
        QCOMPARE(done.line(QStringLiteral("where")), QStringLiteral("keyring"));
        QCOMPARE(done.passwords(), expectedPasswords());
        const QStringList keys = keyringKeys(desktop);
        QVERIFY(opensWith(m_data, keys.value(0)));
        QVERIFY(!opensWith(m_data, QLatin1String(TestKeys::databasePassword)));
        verifyNowhereOnDisk(keys);
    }

    // A move needs the store to itself. While another process has it open, a second one goes on
    // with the old keys, and the move waits for a later open.
    void storeInUseIsNotMoved()
    {
        newDataDir();
        makeDeploymentStore();
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));
        QProcess holder;
        // The holder has no bus, so it opens the store with the deployment's keys and does not
        // move it itself.
        holder.setProcessEnvironment(noBus());
        holder.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("child"), m_data, QStringLiteral("hold")});
        // The second process may start only when the holder has the store open, or it would find
        // the store free and move it.
        QVERIFY(QTest::qWaitFor(
            [&] { return holder.readAllStandardOutput().contains("held"); }, 20000));

        // Another process keeps the old keys: it is not re-keyed under it.
        const Run beside = child(desktop.env(), QStringLiteral("check"));
        QVERIFY2(beside.exitCode == 0, qPrintable(beside.out + beside.err));
        QCOMPARE(beside.line(QStringLiteral("where")), QStringLiteral("deployment"));
        QCOMPARE(beside.passwords(), expectedPasswords());
        QVERIFY(opensWith(m_data, QLatin1String(TestKeys::databasePassword)));

        holder.closeWriteChannel();
        // The store is free only when the holder has ended; a check before that could still find
        // it in use.
        QVERIFY(holder.waitForFinished(20000));
        const Run later = child(desktop.env(), QStringLiteral("check"));
        QCOMPARE(later.line(QStringLiteral("where")), QStringLiteral("keyring"));
        QCOMPARE(later.passwords(), expectedPasswords());
    }

    void twoProcessesCreateAtOnce()
    {
        newDataDir();
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));
        QProcess first;
        QProcess second;
        // Both are started before either is waited for, so that they race to create the keys and
        // the store.
        for (QProcess* p : {&first, &second}) {
            p->setProcessEnvironment(desktop.env());
            p->start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("child"), m_data, QStringLiteral("add")});
        }
        for (QProcess* p : {&first, &second}) {
            QVERIFY(p->waitForFinished(20000));
            QVERIFY2(p->exitCode() == 0, p->readAllStandardOutput().constData());
        }
        // Both stores' keys are the one entry's: every password reads back.
        const Run after = child(desktop.env(), QStringLiteral("check"));
        QCOMPARE(after.line(QStringLiteral("where")), QStringLiteral("keyring"));
        // Each process added the same two passwords, so four are expected, each of them twice. If
        // the two had used different keys, some would not decrypt and would be missing.
        QStringList both = expectedPasswords() + expectedPasswords();
        both.sort();
        QCOMPARE(after.passwords(), both);
    }

    void keyringUnusable_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("said");
        QTest::newRow("no session bus") << "no bus"
                                        << "cannot be reached";
        QTest::newRow("no Secret Service on the bus") << "no service"
                                                      << "cannot be reached";
        QTest::newRow("locked keyring") << "locked"
                                        << "is locked";
        QTest::newRow("service that never answers") << "silent"
                                                    << "does not answer";
    }

    // The store is made while the keyring works, then the keyring is taken away in one of four
    // ways. Opening must fail in bounded time with a message that names the cause, and must leave
    // the files alone.
    void keyringUnusable()
    {
        QFETCH(QString, how);
        QFETCH(QString, said);
        newDataDir();
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));
        const Run made = child(desktop.env(), QStringLiteral("add"));
        QCOMPARE(made.line(QStringLiteral("where")), QStringLiteral("keyring"));
        const QByteArray before = fileHash(database());

        QProcessEnvironment env = desktop.env();
        if (how == QLatin1String("no bus")) {
            // The keyring goes on running; only the child's way to it is cut.
            env = noBus();
        } else if (how == QLatin1String("locked")) {
            QVERIFY(desktop.lock());
        } else {
            // Serves both rows that are left. For "no service" the name stays free, while for
            // "silent" the driver takes it, which it can do only after the keyring has let go of
            // it.
            desktop.stopKeyring();
            if (how == QLatin1String("silent")) {
                QVERIFY(desktop.silence());
            }
        }
        const Run refused = child(env, QStringLiteral("check"));
        // Checked before the exit code, so that a call without a bound is reported as such and not
        // as a wrong code.
        QVERIFY2(refused.finished, "the keyring call was not bounded");
        QCOMPARE(refused.exitCode, 5);
        const QString error = refused.line(QStringLiteral("error"));
        QVERIFY2(error.contains(QLatin1String("desktop keyring")) && error.contains(said),
            qPrintable(error));
        // The cause is the keyring, not a damaged store or a bad key, and the message must not
        // suggest otherwise.
        QVERIFY(!error.contains(QLatin1String("wrong key")));

        const Run ctl = accountctl(env, {QStringLiteral("accounts")});
        QVERIFY2(ctl.finished, "accountctl's keyring call was not bounded");
        QCOMPARE(ctl.exitCode, 5);
        QVERIFY2(ctl.err.contains(QLatin1String("desktop keyring")) && ctl.err.contains(said),
            qPrintable(ctl.err));

        // Nothing re-created or re-keyed.
        QCOMPARE(fileHash(database()), before);
        QCOMPARE(
            fileHash(marker()), QCryptographicHash::hash("keyring\n", QCryptographicHash::Sha256));
    }

    // Unlike a store whose keys are already in the keyring, a new one has nothing to lose: it is
    // made with the deployment's keys instead of being refused, and the log says why.
    void newStoreOnLockedKeyring()
    {
        newDataDir();
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));
        QVERIFY(desktop.lock());
        const Run made = child(desktop.env(), QStringLiteral("add"));
        QVERIFY2(made.finished && made.exitCode == 0, qPrintable(made.out + made.err));
        QCOMPARE(made.line(QStringLiteral("where")), QStringLiteral("deployment"));
        QVERIFY(opensWith(m_data, QLatin1String(TestKeys::databasePassword)));
        QFile log(m_data + QStringLiteral("/logs/account.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QVERIFY(log.readAll().contains("is locked"));
    }

    void secretStoreFile()
    {
        // The keyring is running and unlocked here, so it is the setting alone that keeps the keys
        // out of it.
        newDataDir(QStringLiteral("secretStore=file\n"));
        Desktop desktop;
        QVERIFY2(desktop.startBus() && desktop.startKeyring(), qPrintable(desktop.error));
        const Run made = child(desktop.env(), QStringLiteral("add"));
        QCOMPARE(made.exitCode, 0);
        QCOMPARE(made.line(QStringLiteral("where")), QStringLiteral("deployment"));
        QVERIFY(keyringKeys(desktop).isEmpty());
        QVERIFY(!QFile::exists(marker()));
        QVERIFY(opensWith(m_data, QLatin1String(TestKeys::databasePassword)));

        // Moved on request.
        const Run ctl
            = accountctl(desktop.env(), {QStringLiteral("keys"), QStringLiteral("--move")});
        QVERIFY2(ctl.exitCode == 0, qPrintable(ctl.out + ctl.err));
        QVERIFY2(ctl.out.contains(QLatin1String("desktop keyring")), qPrintable(ctl.out));
        const Run after = child(desktop.env(), QStringLiteral("check"));
        QCOMPARE(after.line(QStringLiteral("where")), QStringLiteral("keyring"));
        QCOMPARE(after.passwords(), expectedPasswords());
        verifyNowhereOnDisk(keyringKeys(desktop));
    }
};

int main(int argc, char** argv)
{
    // Has to come before the test's own application object and qExec: the child makes its own
    // QCoreApplication, and QtTest would take "child" for the name of a test function.
    if (argc > 1 && qstrcmp(argv[1], "child") == 0) {
        return childMain(argc, argv);
    }
    QCoreApplication app(argc, argv);
    TestKeyring t;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&t, argc, argv);
}

#include "testkeyring.moc"
