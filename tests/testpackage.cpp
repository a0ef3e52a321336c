// SPDX-License-Identifier: BSD-3-Clause
// The installed package as an integrator uses it: installed into a prefix and moved elsewhere,
// then a host built against it with pkg-config and with find_package(Account), run from there.

#include "accountbase.h"
#include "accountcommon.h"
#include "hostservices.h"
#include "servicefixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Installs the built tree into a temporary prefix, renames that prefix, and then treats it as an
// integrator would: compiling against it, running programs from it and inspecting its binaries and
// headers. Tools such as cmake, pkg-config, readelf and nm run as child processes through run(),
// whose outcome comes back in this struct. initTestCase() must come first, since it creates the
// moved prefix, records what a host should print and builds the fixture hosts that several tests
// share. The other tests read the prefix and put their own output beside it in the same temporary
// directory.
struct Run
{
    // Stays -1 when the program did not start, did not finish in time or crashed. A normal exit on
    // Unix gives 0 to 255, so -1 cannot be confused with a status the program chose.
    int exitCode = -1;
    QByteArray out;
    // Holds QProcess's own error text when the program did not start or finish, so a failed check
    // that prints err still says why.
    QByteArray err;
};

// Runs a program to its end and collects its output, blocking for up to 30 seconds for the start
// and four minutes for the rest. Arguments are passed as a list without a shell, so blanks or
// quotes in a path need no escaping. An empty workDir means the directory of this process.
Run run(const QString& program, const QStringList& args,
    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
    const QString& workDir = QString())
{
    QProcess p;
    // Replaces the child's environment as a whole. Callers that want one variable changed
    // therefore start from a copy of the system environment, or PATH and the like would be lost.
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty()) {
        p.setWorkingDirectory(workDir);
    }
    p.start(program, args);
    Run r;
    if (!p.waitForStarted(30000) || !p.waitForFinished(240000)) {
        r.err = p.errorString().toUtf8();
        // Leaving here destroys the QProcess, which kills a child that is still running after the
        // timeout.
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // After a crash exitCode() has no meaning, so the exit status is asked first.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

// Cuts at runs of white space and knows nothing of quoting, so a flag must not contain a blank.
// "-I/a  -lb\n" gives "-I/a" and "-lb"; the trailing newline leaves no empty argument behind,
// which a compiler would take for a file name.
QStringList splitFlags(const QByteArray& text)
{
    return QString::fromUtf8(text).split(
        QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
}

/** The sanitizer flags the installed objects were built with; a host must use them too. */
QStringList sanitizerFlags()
{
    // An empty macro gives an empty list, which noBuildTreePath() reads as a build without
    // sanitizers.
    return splitFlags(QByteArrayLiteral(ACCOUNT_TEST_SANITIZE_FLAGS));
}

/** `readelf -d` entries of one kind, e.g. "NEEDED" or "RUNPATH". */
QStringList dynamicEntries(const QString& file, const QString& kind)
{
    const Run r = run(QStringLiteral("readelf"), {QStringLiteral("-d"), file});
    QStringList out;
    // Looks for the kind in round brackets and captures what follows in square ones. With kind
    // NEEDED, a line ending in "(NEEDED) Shared library: [libc.so.6]" yields "libc.so.6". A run
    // path is one entry even when it lists several directories separated by colons.
    const QRegularExpression line(QStringLiteral("\\(%1\\)[^\\[]*\\[([^\\]]*)\\]").arg(kind));
    for (const QString& l : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch()) {
            out << m.captured(1);
        }
    }
    // The list is empty both when readelf failed and when there is no such entry. Callers
    // therefore check for something that must be present before they draw conclusions from what is
    // absent.
    return out;
}

} // namespace

// The tests share one installed prefix and the two fixture hosts, and they treat these as
// read-only. A slot whose name ends in _data fills the rows for the slot it is named after, and Qt
// Test calls it before that slot.
class TestPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void host_data();
    void host();
    void widgetsHost_data();
    void widgetsHost();
    void catalogueWhereHostSays_data();
    void catalogueWhereHostSays();
    void exampleHost();

    void relativeRunPath_data() { installedBinaries(); }
    void relativeRunPath();
    void noBuildTreePath_data() { installedBinaries(); }
    void noBuildTreePath();
    void link_data();
    void link();
    void libraryNamesHostServices();
    void coreLeavesHostServicesToHost();
    void hostServicesAreDeclared();
    void noTestCode_data() { installedBinaries(); }
    void noTestCode();
    void installedProgramStarts();
    void installedNamesCarrySuffix();
    void libraryOnlyBuild_data();
    void libraryOnlyBuild();

    void header_data();
    void header();
    void hostHeadersShadowNothing_data();
    void hostHeadersShadowNothing();
    void installedClassesBefriendNoTestCode();

private:
    // Not a slot, so Qt Test does not run it as a test. It is called from inside a _data slot, and
    // the column and rows it adds go to that slot's test.
    static void installedBinaries();
    // Valid once initTestCase() has renamed the staging directory to this name.
    QString prefix() const { return m_dir.filePath(QStringLiteral("moved")); }
    QString libDir() const { return prefix() + QStringLiteral("/" ACCOUNT_TEST_LIBDIR); }
    QProcessEnvironment pkgConfigEnv() const;
    QString buildHost(const QString& how, QString& error);
    QString buildProject(
        const QString& source, const QString& work, const QString& exe, QString& error);

    // Holds the install, the build directories and the compiled programs, and removes them when
    // the test object is destroyed.
    QTemporaryDir m_dir;
    // The masked form of 13800000000, computed in this process by the library itself. Hosts must
    // print the same text, so the tests do not depend on how the masking looks.
    QString m_expectedMasked;
    // The Chinese text for LOGIN_ERR_NETWORK_FAIL, which a host prints only if it found the
    // catalogue.
    QString m_expectedChinese;
    // Path of the fixture host by the way it was built, "pkg-config" or "find_package". An empty
    // path means the build failed, and the reason is under the same key in m_hostErrors.
    QMap<QString, QString> m_hosts;
    QMap<QString, QString> m_hostErrors;
};

void TestPackage::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString staging = m_dir.filePath(QStringLiteral("staging"));
    // Installs from the existing build directory, so the project has to be built before this test
    // runs.
    const Run install = run(QStringLiteral(ACCOUNT_TEST_CMAKE),
        {QStringLiteral("--install"), QStringLiteral(ACCOUNT_BINARY_DIR),
            QStringLiteral("--prefix"), staging});
    QVERIFY2(install.exitCode == 0, install.err.constData());
    // Moved after the install: nothing may depend on where it was installed.
    QVERIFY(QDir().rename(staging, prefix()));

    // What a host must print, from the library as this process has it.
    m_expectedMasked = AccountCommon::AccountDesensitization(QStringLiteral("13800000000"));
    // The translations are needed just long enough to record the expected text, and are removed
    // again below.
    QVERIFY(installAccountTranslations());
    AccountLogin::LoginResult result;
    result.setCode(AccountLogin::LOGIN_ERR_NETWORK_FAIL, true);
    m_expectedChinese = result.getErrorStringCN();
    // Guards the recorded text: without a working catalogue it could equal the English one, and a
    // host that found no translation would then pass.
    QVERIFY(m_expectedChinese != result.getErrorString());
    removeAccountTranslations();

    for (const QString& how : {QStringLiteral("pkg-config"), QStringLiteral("find_package")}) {
        // Each host is built once for all tests that run it. A failure is stored instead of
        // stopping here, so tests that do not need this host still run and the others can show the
        // reason.
        m_hosts[how] = buildHost(how, m_hostErrors[how]);
    }
}

QProcessEnvironment TestPackage::pkgConfigEnv() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // pkg-config searches this path before its built-in directories, which stay in use. The moved
    // package is found first, and Qt's own files are still found.
    env.insert(QStringLiteral("PKG_CONFIG_PATH"), libDir() + QStringLiteral("/pkgconfig"));
    return env;
}

/** Builds the fixture host out of tree; returns its path, or an empty text and `error`. */
QString TestPackage::buildHost(const QString& how, QString& error)
{
    const QString source = QStringLiteral(ACCOUNT_SOURCE_DIR "/tests/package");
    const QString work = m_dir.filePath(QStringLiteral("host-") + how);
    QDir().mkpath(work);
    if (how == QLatin1String("pkg-config")) {
        const Run flags = run(QStringLiteral("pkg-config"),
            {QStringLiteral("--cflags"), QStringLiteral("--libs"),
                QStringLiteral("account" ACCOUNT_TEST_SUFFIX)},
            pkgConfigEnv());
        if (flags.exitCode != 0) {
            error = QString::fromUtf8("pkg-config: " + flags.err);
            return QString();
        }
        const QString exe = work + QStringLiteral("/packagehost");
        // The package's flags come after host.cpp because a linker reads its input from left to
        // right: a library named before the object that needs it may be passed over.
        const Run cc = run(QStringLiteral(ACCOUNT_TEST_CXX),
            QStringList {QStringLiteral("-std=c++17"), QStringLiteral("-fPIC"),
                source + QStringLiteral("/host.cpp"), QStringLiteral("-o"), exe}
                + sanitizerFlags() + splitFlags(flags.out));
        if (cc.exitCode != 0) {
            error = QString::fromUtf8("compiling with pkg-config's flags: " + cc.err);
            return QString();
        }
        return exe;
    }
    return buildProject(source, work, QStringLiteral("packagehost"), error);
}

/** Configures and builds a CMake project against the moved prefix; returns its program. */
QString TestPackage::buildProject(
    const QString& source, const QString& work, const QString& exe, QString& error)
{
    const QString build = work + QStringLiteral("/build");
    // Uses the generator, make program and compiler of the main build. CMAKE_PREFIX_PATH points at
    // the moved prefix, which is how find_package() gets to the installed package, and the
    // sanitizer flags must match those of the installed libraries.
    const Run configure = run(QStringLiteral(ACCOUNT_TEST_CMAKE),
        {QStringLiteral("-S"), source, QStringLiteral("-B"), build, QStringLiteral("-G"),
            QStringLiteral(ACCOUNT_TEST_GENERATOR),
            QStringLiteral("-DCMAKE_MAKE_PROGRAM=" ACCOUNT_TEST_MAKE_PROGRAM),
            QStringLiteral("-DCMAKE_CXX_COMPILER=" ACCOUNT_TEST_CXX),
            QStringLiteral("-DCMAKE_CXX_FLAGS=") + sanitizerFlags().join(QLatin1Char(' ')),
            QStringLiteral("-DCMAKE_PREFIX_PATH=") + prefix(),
            QStringLiteral("-DACCOUNT_PACKAGE=" ACCOUNT_TEST_PACKAGE)});
    if (configure.exitCode != 0) {
        // CMake spreads its messages over both output channels, so the error text joins them.
        error = QString::fromUtf8("configuring: " + configure.out + configure.err);
        return QString();
    }
    const Run compile = run(QStringLiteral(ACCOUNT_TEST_CMAKE), {QStringLiteral("--build"), build});
    if (compile.exitCode != 0) {
        error = QString::fromUtf8("building: " + compile.out + compile.err);
        return QString();
    }
    // Expects the program directly in the build directory, where a single-configuration generator
    // puts it unless the project says otherwise.
    return build + QLatin1Char('/') + exe;
}

// The row values are the keys of m_hosts and must match those used in initTestCase().
void TestPackage::host_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("pkg-config") << QStringLiteral("pkg-config");
    QTest::newRow("find_package") << QStringLiteral("find_package");
}

void TestPackage::host()
{
    QFETCH(QString, how);
    const QString exe = m_hosts.value(how);
    QVERIFY2(!exe.isEmpty(), qPrintable(m_hostErrors.value(how)));

    // pkg-config gives no run path: the host's own loader setting finds the libraries.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (how == QLatin1String("pkg-config")) {
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libDir());
    }
    // Started without an argument, the host has to find the catalogue by itself;
    // catalogueWhereHostSays() passes a directory instead.
    const Run r = run(exe, {}, env);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    // value() returns an empty string past the end of the list, so a host that printed too few
    // lines fails the comparison and does not crash the test.
    QCOMPARE(lines.value(0), m_expectedMasked);
    // The catalogue is found where the install put it, relative to the moved library.
    QCOMPARE(lines.value(1), QStringLiteral("catalogue"));
    QCOMPARE(lines.value(2), m_expectedChinese);
}

void TestPackage::widgetsHost_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("pkg-config") << QStringLiteral("pkg-config");
    QTest::newRow("find_package") << QStringLiteral("find_package");
}

void TestPackage::widgetsHost()
{
    QFETCH(QString, how);
    if (!ACCOUNT_TEST_WIDGETS) {
        QSKIP("built without the login dialog (ACCOUNT_BUILD_WIDGETS=OFF)");
    }
    QString exe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform lets the dialog be created on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (how == QLatin1String("find_package")) {
        QVERIFY2(!m_hosts.value(how).isEmpty(), qPrintable(m_hostErrors.value(how)));
        // The CMake fixture project leaves this program next to packagehost, so it is found
        // through the stored path. The pkg-config route compiles it here, because initTestCase()
        // built only packagehost that way.
        exe = QFileInfo(m_hosts.value(how)).dir().filePath(QStringLiteral("packagewidgets"));
    } else {
        const Run flags = run(QStringLiteral("pkg-config"),
            {QStringLiteral("--cflags"), QStringLiteral("--libs"),
                QStringLiteral("accountwidgets" ACCOUNT_TEST_SUFFIX)},
            pkgConfigEnv());
        QVERIFY2(flags.exitCode == 0, flags.err.constData());
        exe = m_dir.filePath(QStringLiteral("packagewidgets"));
        const Run cc = run(QStringLiteral(ACCOUNT_TEST_CXX),
            QStringList {QStringLiteral("-std=c++17"), QStringLiteral("-fPIC"),
                QStringLiteral(ACCOUNT_SOURCE_DIR "/tests/package/widgets.cpp"),
                QStringLiteral("-o"), exe}
                + sanitizerFlags() + splitFlags(flags.out));
        QVERIFY2(cc.exitCode == 0, cc.err.constData());
        env.insert(QStringLiteral("LD_LIBRARY_PATH"), libDir());
    }
    // For the find_package row this is the first check that the second program was built at all.
    QVERIFY2(QFileInfo(exe).isExecutable(), qPrintable(exe));
    const Run r = run(exe, {}, env);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QCOMPARE(QString::fromUtf8(r.out).trimmed(), QStringLiteral("Sign in"));
}

void TestPackage::catalogueWhereHostSays_data()
{
    QTest::addColumn<bool>("copyCatalogue");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("directory holding the catalogue") << true << true;
    // The host's word counts even though the installed catalogue is there.
    QTest::newRow("directory without it") << false << false;
}

void TestPackage::catalogueWhereHostSays()
{
    QFETCH(bool, copyCatalogue);
    QFETCH(bool, loaded);
    const QString exe = m_hosts.value(QStringLiteral("find_package"));
    QVERIFY2(!exe.isEmpty(), qPrintable(m_hostErrors.value(QStringLiteral("find_package"))));
    // The flag becomes 1 or 0 in the name, so the rows get separate directories and the empty one
    // stays empty.
    const QString dir = m_dir.filePath(QStringLiteral("hostcatalogue-%1").arg(copyCatalogue));
    QVERIFY(QDir().mkpath(dir));
    if (copyCatalogue) {
        // Searches the whole prefix, so the test does not fix the directory the catalogue is
        // installed in.
        QDirIterator it(prefix(), {QStringLiteral("account_zh_CN.qm")}, QDir::Files,
            QDirIterator::Subdirectories);
        QVERIFY(it.hasNext());
        QVERIFY(QFile::copy(it.next(), dir + QStringLiteral("/account_zh_CN.qm")));
    }
    const Run r = run(exe, {dir});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(1), loaded ? QStringLiteral("catalogue") : QStringLiteral("no catalogue"));
    // Compares two truth values, so the row without a catalogue also requires that the Chinese
    // text does not appear.
    QCOMPARE(lines.value(2) == m_expectedChinese, loaded);
}

void TestPackage::exampleHost()
{
    // The example as a host team takes it: built from the moved install, run against the
    // loopback service twice for one account, synchronously and on the library's thread.
    QString error;
    const QString exe = buildProject(QStringLiteral(ACCOUNT_SOURCE_DIR "/examples/loginhost"),
        m_dir.filePath(QStringLiteral("example")), QStringLiteral("loginhost"), error);
    QVERIFY2(!exe.isEmpty(), qPrintable(error));

    // Declared before the service so that it is destroyed after it: the service is given
    // certificate files that belong to this environment.
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<AuthService> service;
    env.reset(new TestEnv());
    QVERIFY2(env->isValid(), qPrintable(env->error()));
    AuthService::Options options;
    options.certFile = env->certs().serverCert;
    options.keyFile = env->certs().serverKey;
    options.caFile = env->certs().caCert;
    service.reset(new AuthService(AuthService::Keys::fromDeployment(), options));
    QVERIFY2(service->start(), qPrintable(service->errorString()));
    // The address is known only once the service has started, so it is written to the deployment
    // after start().
    QVERIFY2(env->setHostPort(service->hostAndPort()), qPrintable(env->error()));
    const QString name = QStringLiteral("13800000000");
    const QString password = QStringLiteral("Example-Passw0rd");
    service->addAccount(ServiceFixture::account(name, password));

    QProcessEnvironment processEnv = QProcessEnvironment::systemEnvironment();
    // Gives the example a home of its own and, with the removals below, keeps the developer's
    // settings out of the run. Without LD_LIBRARY_PATH the program has to find the libraries
    // through its run path.
    processEnv.insert(QStringLiteral("HOME"), env->filePath(QStringLiteral("home")));
    processEnv.remove(QStringLiteral("XDG_CONFIG_HOME"));
    processEnv.remove(QStringLiteral("ACCOUNT_DEPLOYMENT"));
    processEnv.remove(QStringLiteral("LD_LIBRARY_PATH"));
    // Like run(), but feeds the program's standard input, which run() cannot do. The password goes
    // in as a typed line and is not among the arguments.
    const auto login = [&](const QString& typed, const QStringList& extra) {
        QProcess p;
        p.setProcessEnvironment(processEnv);
        p.start(exe, QStringList {env->path(), env->deploymentFile(), name} + extra);
        Run r;
        if (!p.waitForStarted(30000)) {
            return r;
        }
        p.write(typed.toUtf8() + '\n');
        // Ends the input after that one line, so a program that tries to read more sees the end of
        // the file and does not wait until the timeout.
        p.closeWriteChannel();
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return r;
        }
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        return r;
    };
    const QString stored = QStringLiteral("stored: ") + m_expectedMasked;
    // The first pass creates the stored row and the second, asynchronous one logs the same account
    // in again, so a duplicate row would show up in the second pass.
    for (const QStringList& mode : {QStringList(), QStringList {QStringLiteral("--async")}}) {
        const Run r = login(password, mode);
        QVERIFY2(r.exitCode == 0, r.err.constData());
        const QStringList lines
            = QString::fromUtf8(r.out).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QStringLiteral("logged in as ") + m_expectedMasked);
        // One row for the account, however often it logs in.
        QCOMPARE(lines.mid(1), QStringList {stored});
    }
    const Run refused = login(QStringLiteral("Not-The-Passw0rd"), {});
    // Exactly 1, which means the program refused in an orderly way; a crash or a timeout would
    // give -1.
    QCOMPARE(refused.exitCode, 1);
    QVERIFY(refused.out.isEmpty());
    QVERIFY(!refused.err.isEmpty());
    QVERIFY(!refused.err.contains("Not-The-Passw0rd"));
}

void TestPackage::installedBinaries()
{
    QTest::addColumn<QString>("file");
    const QString lib = QStringLiteral(ACCOUNT_TEST_LIBDIR "/");
    QTest::newRow("libaccount") << lib + QStringLiteral("libaccount" ACCOUNT_TEST_SUFFIX ".so.1");
    QTest::newRow("libaccount-core")
        << lib + QStringLiteral("libaccount-core" ACCOUNT_TEST_SUFFIX ".so.1");
    QTest::newRow("libaccounthost")
        << lib + QStringLiteral("libaccounthost" ACCOUNT_TEST_SUFFIX ".so.1");
    if (ACCOUNT_TEST_WIDGETS) {
        QTest::newRow("libaccountwidgets")
            << lib + QStringLiteral("libaccountwidgets" ACCOUNT_TEST_SUFFIX ".so.1");
    }
    QTest::newRow("accountctl") << QStringLiteral(
        ACCOUNT_TEST_BINDIR "/accountctl" ACCOUNT_TEST_SUFFIX);
}

void TestPackage::relativeRunPath()
{
    QFETCH(QString, file);
    const QString path = prefix() + QLatin1Char('/') + file;
    QVERIFY2(QFileInfo::exists(path), qPrintable(path));
    // Depending on its options a linker records the path as RUNPATH or as RPATH, so both are read.
    const QStringList runPaths = dynamicEntries(path, QStringLiteral("RUNPATH"))
        + dynamicEntries(path, QStringLiteral("RPATH"));
    // Also makes first() below valid, since an empty list stops here.
    QCOMPARE(runPaths.size(), 1);
    for (const QString& dir : runPaths.first().split(QLatin1Char(':'))) {
        // The loader replaces $ORIGIN with the directory of the file being loaded, which is what
        // lets the prefix move. An absolute directory fails, and so does an empty element between
        // two colons.
        QVERIFY2(dir.startsWith(QLatin1String("$ORIGIN")), qPrintable(dir));
    }
}

// A row names pkg-config packages, further compiler flags and the version text the host must
// print. In the flags %INC and %LIB stand for directories of the moved prefix, which link() fills
// in.
void TestPackage::link_data()
{
    QTest::addColumn<QStringList>("modules");
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<QString>("version");
    const QString reference = QStringLiteral(ACCOUNT_TEST_VERSION);
    const QStringList own {QStringLiteral("-DHOST_OWN_SYSINFO")};
    // What a packager or a hand-written Makefile does: the library alone, in either order.
    const QStringList raw {
        QStringLiteral("-I%INC"), QStringLiteral("-I%INC/base"), QStringLiteral("-L%LIB")};
    QTest::newRow("pkg-config account")
        << QStringList {QStringLiteral("account")} << QStringList() << reference;
    QTest::newRow("-laccount alone")
        << QStringList() << raw + QStringList {QStringLiteral("-laccount" ACCOUNT_TEST_SUFFIX)}
        << reference;
    // With --as-needed the linker drops a library that nothing before it on the command line has
    // called for. Naming accounthost first therefore tries the order in which it is most easily
    // lost.
    QTest::newRow("accounthost before account, --as-needed") << QStringList()
                                                             << raw
            + QStringList {QStringLiteral("-Wl,--as-needed"),
                QStringLiteral("-laccounthost" ACCOUNT_TEST_SUFFIX),
                QStringLiteral("-laccount" ACCOUNT_TEST_SUFFIX)}
                                                             << reference;
    // A host's own definition of a service wins over the reference one.
    QTest::newRow("host's own service, pkg-config account")
        << QStringList {QStringLiteral("account")} << own << QStringLiteral("host's own");
    QTest::newRow("account-core and a services library")
        << QStringList {QStringLiteral("account-core"), QStringLiteral("accounthost")}
        << QStringList() << reference;
}

void TestPackage::link()
{
    QFETCH(QStringList, modules);
    QFETCH(QStringList, flags);
    QFETCH(QString, version);
    QStringList args {QStringLiteral("-std=c++17"), QStringLiteral("-fPIC"),
        QStringLiteral(ACCOUNT_SOURCE_DIR "/tests/package/linkhost.cpp")};
    const QString include
        = prefix() + QStringLiteral("/" ACCOUNT_TEST_INCLUDEDIR "/" ACCOUNT_TEST_INCLUDE_SUBDIR);
    // The loop takes a copy because replace() changes the string it is called on. "-I%INC/base"
    // becomes "-I", the include directory and "/base".
    for (QString f : qAsConst(flags)) {
        args << f.replace(QLatin1String("%INC"), include).replace(QLatin1String("%LIB"), libDir());
    }
    QStringList pcModules;
    for (const QString& m : qAsConst(modules)) {
        pcModules << m + QStringLiteral(ACCOUNT_TEST_SUFFIX);
    }
    // Rows that name the library by hand bring no package, so the flags for Qt itself are asked
    // for here.
    if (pcModules.isEmpty()) {
        pcModules << QStringLiteral(ACCOUNT_TEST_QT "Core")
                  << QStringLiteral(ACCOUNT_TEST_QT "Network");
    }
    const Run pc = run(QStringLiteral("pkg-config"),
        QStringList {QStringLiteral("--cflags"), QStringLiteral("--libs")} + pcModules,
        pkgConfigEnv());
    QVERIFY2(pc.exitCode == 0, pc.err.constData());
    // Row tags contain blanks, commas and quotes, so the file name uses a hash of the tag.
    const QString exe = m_dir.filePath(QStringLiteral("linkhost-")
        + QString::number(qHash(QString::fromUtf8(QTest::currentDataTag()))));
    const Run cc = run(QStringLiteral(ACCOUNT_TEST_CXX),
        args + splitFlags(pc.out) + sanitizerFlags() + QStringList {QStringLiteral("-o"), exe});
    QVERIFY2(cc.exitCode == 0, cc.err.left(2000).constData());

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The link line adds no run path of its own, so the loader is told where the libraries are.
    env.insert(QStringLiteral("LD_LIBRARY_PATH"), libDir());
    env.insert(QStringLiteral("HOME"), m_dir.filePath(QStringLiteral("home")));
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_DATA_HOME"));
    env.remove(QStringLiteral("ACCOUNT_DEPLOYMENT"));
    const Run r = run(exe, {}, env);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    const QStringList lines = QString::fromUtf8(r.out).split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), m_expectedMasked);
    // The version shows whose service answered: the reference one prints the package version, the
    // host's own prints "host's own".
    QCOMPARE(lines.value(1), version);
    // The version header names the version the package is installed as.
    const QString installed = QStringLiteral(ACCOUNT_TEST_VERSION);
    QCOMPARE(lines.value(2), installed + QLatin1Char(' ') + installed);
}

void TestPackage::libraryNamesHostServices()
{
    // What dpkg-shlibdeps and the dynamic linker read: libaccount depends on the reference
    // host services; the core library on neither them nor anything they use.
    const QStringList full
        = dynamicEntries(libDir() + QStringLiteral("/libaccount" ACCOUNT_TEST_SUFFIX ".so.1"),
            QStringLiteral("NEEDED"));
    QVERIFY2(full.contains(QStringLiteral("libaccounthost" ACCOUNT_TEST_SUFFIX ".so.1")),
        qPrintable(full.join(QLatin1Char(' '))));
}

void TestPackage::coreLeavesHostServicesToHost()
{
    const QString lib = libDir() + QStringLiteral("/libaccount-core" ACCOUNT_TEST_SUFFIX ".so.1");
    const QStringList needed = dynamicEntries(lib, QStringLiteral("NEEDED"));
    // Shows that readelf produced a real list; an empty one would pass the loop below without
    // checking anything.
    QVERIFY(needed.contains(QStringLiteral(ACCOUNT_TEST_QT_CORE_SONAME)));
    for (const QString& n : needed) {
        QVERIFY2(!n.startsWith(QLatin1String("libaccounthost"))
                && !n.startsWith(QLatin1String("libcurl"))
                && !n.startsWith(QLatin1String("libsqlcipher")),
            qPrintable(n));
    }
    // ...and still calls them: the host's implementation resolves at load time.
    const Run undefined = run(QStringLiteral("nm"),
        {QStringLiteral("-D"), QStringLiteral("--undefined-only"), QStringLiteral("-C"), lib});
    // An undefined entry in the dynamic symbol table is a call that another library or the program
    // has to satisfy.
    QVERIFY(undefined.out.contains("CHttpBase2::"));
}

void TestPackage::noBuildTreePath()
{
    QFETCH(QString, file);
    // String constants only: debug information names the source and build trees by design.
    const QString rodata = m_dir.filePath(QFileInfo(file).fileName() + QStringLiteral(".rodata"));
    // Copies just the .rodata section into a plain file, which leaves debug information out of the
    // search.
    const Run r = run(QStringLiteral("objcopy"),
        {QStringLiteral("-O"), QStringLiteral("binary"), QStringLiteral("--only-section=.rodata"),
            prefix() + QLatin1Char('/') + file, rodata});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QFile f(rodata);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // An empty file would contain no path either, and the checks below would prove nothing.
    QVERIFY(!bytes.isEmpty());
    // A sanitizer names the sources and headers of its checks by the path they were compiled
    // from, as debug information does; nothing else may name either tree.
    const bool sanitized = !sanitizerFlags().isEmpty();
    for (const QString& dir :
        {QStringLiteral(ACCOUNT_BINARY_DIR), QStringLiteral(ACCOUNT_SOURCE_DIR)}) {
        const QByteArray utf8 = dir.toUtf8();
        // Looks at every occurrence, starting again one byte after the last, because an allowed
        // path may be followed by one that is not allowed.
        for (int at = bytes.indexOf(utf8); at >= 0; at = bytes.indexOf(utf8, at + 1)) {
            // Takes the text from the match up to the next zero byte, which is the rest of that C
            // string. The check below can then judge the file name and not just the directory.
            const QString named = QString::fromUtf8(bytes.mid(at, bytes.indexOf('\0', at) - at));
            const bool checkSite = sanitized && QFileInfo(named).isFile()
                && (named.endsWith(QLatin1String(".h")) || named.endsWith(QLatin1String(".cpp")));
            QVERIFY2(checkSite, qPrintable(named));
        }
        // QStringLiteral keeps its text in UTF-16.
        const QByteArray utf16(reinterpret_cast<const char*>(dir.utf16()), dir.size() * 2);
        QVERIFY2(!bytes.contains(utf16), qPrintable(dir));
    }
}

void TestPackage::hostServicesAreDeclared()
{
    // What libaccount takes from the reference host: a host of its own must be able to supply
    // every piece of it from the installed declarations alone.
    const auto symbols = [](const QString& file, const QString& which) {
        const Run r
            = run(QStringLiteral("nm"), {QStringLiteral("-D"), which, QStringLiteral("-C"), file});
        QSet<QString> out;
        // Matches an optional address, a one-letter symbol type and the name. Both "U
        // Log4cppBridge::getInstance()" and the same line with an address and a T in front give
        // "Log4cppBridge::getInstance()", so the lists from the two libraries can be compared as
        // text.
        const QRegularExpression entry(QStringLiteral("^\\s*(?:[0-9a-f]+\\s+)?[A-Za-z]\\s+(.+)$"));
        for (const QString& line : QString::fromUtf8(r.out).split(QLatin1Char('\n'))) {
            const QRegularExpressionMatch m = entry.match(line);
            if (m.hasMatch()) {
                out << m.captured(1);
            }
        }
        return out;
    };
    QSet<QString> taken
        = symbols(libDir() + QStringLiteral("/libaccount-core" ACCOUNT_TEST_SUFFIX ".so.1"),
            QStringLiteral("--undefined-only"));
    // Keeps what the core library leaves undefined and the reference host library defines. Symbols
    // from Qt or the C++ runtime that the host library does not define drop out.
    taken.intersect(
        symbols(libDir() + QStringLiteral("/libaccounthost" ACCOUNT_TEST_SUFFIX ".so.1"),
            QStringLiteral("--defined-only")));
    // Proves that the set is filled, since an empty one would leave nothing undeclared.
    QVERIFY(taken.contains(QStringLiteral("Log4cppBridge::getInstance()")));

    QString declarations;
    QDirIterator it(prefix()
            + QStringLiteral("/" ACCOUNT_TEST_INCLUDEDIR "/" ACCOUNT_TEST_INCLUDE_SUBDIR "/base"),
        {QStringLiteral("*.h")}, QDir::Files);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        declarations += QString::fromUtf8(f.readAll());
    }
    // Reduces a symbol to the name a header would have to mention: "vtable for CHttpBase2" gives
    // "CHttpBase2", and "Log4cppBridge::getInstance()" gives "Log4cppBridge". A free function
    // gives its own name.
    const QRegularExpression owner(
        QStringLiteral("^(?:typeinfo (?:name )?for |vtable for |VTT for )?([A-Za-z_]\\w*)"));
    QStringList undeclared;
    for (const QString& symbol : qAsConst(taken)) {
        const QString name = owner.match(symbol).captured(1);
        // A symbol the pattern cannot read is reported as undeclared and not silently dropped. The
        // word boundaries keep a name from matching inside a longer one.
        if (name.isEmpty()
            || !declarations.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(name)))) {
            undeclared << symbol;
        }
    }
    QVERIFY2(undeclared.isEmpty(), qPrintable(undeclared.join(QStringLiteral("; "))));
}

void TestPackage::noTestCode()
{
    QFETCH(QString, file);
    const Run r = run(QStringLiteral("nm"),
        {QStringLiteral("-C"), QStringLiteral("--defined-only"),
            prefix() + QLatin1Char('/') + file});
    QVERIFY2(r.exitCode == 0, r.err.constData());
    // nm prints no symbols for a stripped file, and then the search below could not find a marker
    // even if the code were there.
    QVERIFY(!r.out.isEmpty());
    // The loopback service, its HTTP server, the test CA maker and the test environment.
    for (const char* marker :
        {"AuthService::", "httplib::", "TestCerts::", "TestEnv::", "TlsTestServer::"}) {
        QVERIFY2(!r.out.contains(marker), marker);
    }
}

void TestPackage::installedProgramStarts()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program has to find its libraries through its own run path.
    env.remove(QStringLiteral("LD_LIBRARY_PATH"));
    const Run r
        = run(prefix() + QStringLiteral("/" ACCOUNT_TEST_BINDIR "/accountctl" ACCOUNT_TEST_SUFFIX),
            {QStringLiteral("--help")}, env);
    QVERIFY2(r.exitCode == 0, r.err.constData());
    QVERIFY(r.out.contains("accountctl"));
    // Its bash completion, where bash-completion looks for it by the program's name.
    QVERIFY(QFileInfo::exists(prefix()
        + QStringLiteral("/share/bash-completion/completions/accountctl" ACCOUNT_TEST_SUFFIX)));
    // Its man page is installed with it.
    const QString man = QStringLiteral(ACCOUNT_TEST_MAN);
    // Comes after the other checks, because QSKIP leaves the function and would hide them.
    if (man.isEmpty()) {
        QSKIP("help2man was not found at configure time: no man page was made");
    }
    QFile page(prefix() + QLatin1Char('/') + man);
    QVERIFY2(page.open(QIODevice::ReadOnly), qPrintable(page.fileName()));
    QVERIFY(page.readAll().contains(".TH "));
}

void TestPackage::installedNamesCarrySuffix()
{
    const QString suffix = QStringLiteral(ACCOUNT_TEST_SUFFIX);
    if (suffix.isEmpty()) {
        QSKIP("the Qt 5 build keeps the plain names");
    }
    // Installed beside the Qt 5 build, no file of this one may take one of its paths.
    QStringList plain;
    QDirIterator it(prefix(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // The path is taken relative to the prefix, so the name of the temporary directory cannot
        // supply the suffix. Files whose own name lacks it still pass if a directory above them
        // carries the suffix or the package name.
        const QString path = QDir(prefix()).relativeFilePath(it.next());
        if (!path.contains(suffix) && !path.contains(QLatin1String(ACCOUNT_TEST_PACKAGE))) {
            plain << path;
        }
    }
    QVERIFY2(plain.isEmpty(), qPrintable(plain.join(QLatin1Char(' '))));
}

void TestPackage::libraryOnlyBuild_data()
{
    QTest::addColumn<bool>("demo");
    QTest::addColumn<bool>("configures");
    QTest::newRow("without the demo") << false << true;
    // The same tree hidden the same way, to show what is hidden is looked for.
    QTest::newRow("with the demo") << true << false;
}

void TestPackage::libraryOnlyBuild()
{
    QFETCH(bool, demo);
    QFETCH(bool, configures);
    // A machine without cpp-httplib and Qt Test: every pkg-config file but cpp-httplib's.
    const QString pcDir = m_dir.filePath(QStringLiteral("pc-without-httplib"));
    // The first row fills this directory and the second one uses it again.
    if (!QFileInfo::exists(pcDir)) {
        QVERIFY(QDir().mkpath(pcDir));
        const Run path = run(QStringLiteral("pkg-config"),
            {QStringLiteral("--variable"), QStringLiteral("pc_path"),
                QStringLiteral("pkg-config")});
        QVERIFY2(path.exitCode == 0, path.err.constData());
        for (const QString& dir : QString::fromUtf8(path.out.trimmed()).split(QLatin1Char(':'))) {
            for (const QFileInfo& pc :
                QDir(dir).entryInfoList({QStringLiteral("*.pc")}, QDir::Files)) {
                if (pc.fileName() != QLatin1String("cpp-httplib.pc")) {
                    // Links instead of copying. When two directories hold a file of the same name
                    // the second link fails and the first stays, which matches the order in which
                    // pkg-config searches.
                    QFile::link(pc.absoluteFilePath(), pcDir + QLatin1Char('/') + pc.fileName());
                }
            }
        }
    }
    QVERIFY(!QFileInfo::exists(pcDir + QStringLiteral("/cpp-httplib.pc")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // PKG_CONFIG_LIBDIR replaces the built-in search directories, while PKG_CONFIG_PATH would be
    // searched in addition to them. That is why the second is removed: it could bring the hidden
    // package back.
    env.insert(QStringLiteral("PKG_CONFIG_LIBDIR"), pcDir);
    env.remove(QStringLiteral("PKG_CONFIG_PATH"));
    // Only configures, in a separate directory for each row, because a missing dependency already
    // shows at this stage. The last option makes CMake treat Qt Test as not found.
    const Run configure = run(QStringLiteral(ACCOUNT_TEST_CMAKE),
        {QStringLiteral("-S"), QStringLiteral(ACCOUNT_SOURCE_DIR), QStringLiteral("-B"),
            m_dir.filePath(QStringLiteral("libonly-%1").arg(demo)), QStringLiteral("-G"),
            QStringLiteral(ACCOUNT_TEST_GENERATOR),
            QStringLiteral("-DCMAKE_MAKE_PROGRAM=" ACCOUNT_TEST_MAKE_PROGRAM),
            QStringLiteral("-DACCOUNT_QT_MAJOR_VERSION=" ACCOUNT_TEST_QT_MAJOR),
            QStringLiteral("-DBUILD_TESTING=OFF"),
            QStringLiteral("-DACCOUNT_BUILD_DEMO=")
                + (demo ? QStringLiteral("ON") : QStringLiteral("OFF")),
            QStringLiteral("-DCMAKE_DISABLE_FIND_PACKAGE_" ACCOUNT_TEST_QT "Test=ON")},
        env);
    QVERIFY2((configure.exitCode == 0) == configures, configure.err.left(2000).constData());
}

void TestPackage::header_data()
{
    QTest::addColumn<QString>("compiler");
    QTest::addColumn<QString>("header");
    const QString include = prefix() + QStringLiteral("/" ACCOUNT_TEST_INCLUDEDIR);
    QStringList headers;
    QDirIterator it(include, {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        headers << QDir(include).relativeFilePath(it.next());
    }
    // The iterator promises no order; sorting keeps the rows the same from run to run.
    headers.sort();
    QVERIFY(headers.contains(QStringLiteral(ACCOUNT_TEST_INCLUDE_SUBDIR "/accountinterface.h")));
    for (const char* compiler : {ACCOUNT_TEST_GXX, ACCOUNT_TEST_CLANGXX}) {
        for (const QString& h : qAsConst(headers)) {
            // The tag shows the path below the include directory, while the row carries the bare
            // file name, because a host includes the header by that name.
            QTest::addRow("%s %s",
                QFileInfo(QString::fromUtf8(compiler)).fileName().toUtf8().constData(),
                qPrintable(h))
                << QString::fromUtf8(compiler) << QFileInfo(h).fileName();
        }
    }
}

void TestPackage::header()
{
    QFETCH(QString, compiler);
    QFETCH(QString, header);
    QVERIFY2(!compiler.isEmpty() && QFileInfo(compiler).isExecutable(),
        "compiler missing: scripts/install-deps.sh --tests installs it");
    // The login dialog's headers come with their own package (Qt Widgets).
    const bool widgets = QFileInfo::exists(prefix()
        + QStringLiteral("/" ACCOUNT_TEST_INCLUDEDIR "/" ACCOUNT_TEST_INCLUDE_SUBDIR "/widgets/")
        + header);
    QStringList packages {QStringLiteral("--cflags"), QStringLiteral("account" ACCOUNT_TEST_SUFFIX),
        QStringLiteral("accounthost" ACCOUNT_TEST_SUFFIX)};
    if (widgets) {
        packages << QStringLiteral("accountwidgets" ACCOUNT_TEST_SUFFIX);
    }
    const Run flags = run(QStringLiteral("pkg-config"), packages, pkgConfigEnv());
    QVERIFY2(flags.exitCode == 0, flags.err.constData());
    const QString source
        = m_dir.filePath(QStringLiteral("alone-") + header + QStringLiteral(".cpp"));
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The header is the only thing in the file, so it must itself include whatever it needs.
    f.write("#include <" + header.toUtf8() + ">\n");
    // Closing writes the buffered line to disk before the compiler opens the file.
    f.close();
    // Qt applications commonly forbid the implicit conversions; KDE Frameworks does by default.
    const Run cc = run(compiler,
        QStringList {QStringLiteral("-std=c++17"), QStringLiteral("-fsyntax-only"),
            QStringLiteral("-fPIC"), QStringLiteral("-Wall"), QStringLiteral("-Wextra"),
            QStringLiteral("-Werror"), QStringLiteral("-DQT_NO_CAST_FROM_ASCII"),
            QStringLiteral("-DQT_NO_CAST_TO_ASCII"), source}
            + splitFlags(flags.out));
    QVERIFY2(cc.exitCode == 0, cc.err.constData());
}

void TestPackage::hostHeadersShadowNothing_data()
{
    QTest::addColumn<QString>("header");
    const QDir include(
        prefix() + QStringLiteral("/" ACCOUNT_TEST_INCLUDEDIR "/" ACCOUNT_TEST_INCLUDE_SUBDIR));
    // Does not descend into subdirectories, so the declarations in base, which the host's headers
    // will shadow, are not rows themselves.
    const QStringList headers = include.entryList({QStringLiteral("*.h")}, QDir::Files, QDir::Name);
    QVERIFY(headers.contains(QStringLiteral("accountbase.h")));
    for (const QString& h : headers) {
        QTest::newRow(qPrintable(h)) << h;
    }
}

void TestPackage::hostHeadersShadowNothing()
{
    QFETCH(QString, header);
    // A host whose own headers have the names of the host-service declarations, first on its
    // include path: the library's headers must still find their own.
    const QString shadow = m_dir.filePath(QStringLiteral("host-headers"));
    if (!QFileInfo::exists(shadow)) {
        QVERIFY(QDir().mkpath(shadow));
        const QDir base(prefix()
            + QStringLiteral("/" ACCOUNT_TEST_INCLUDEDIR "/" ACCOUNT_TEST_INCLUDE_SUBDIR "/base"));
        for (const QString& name : base.entryList({QStringLiteral("*.h")}, QDir::Files)) {
            QFile f(shadow + QLatin1Char('/') + name);
            QVERIFY(f.open(QIODevice::WriteOnly));
            // Whichever of these files gets included stops the compilation and names itself in the
            // message.
            f.write("#error \"the host's own " + name.toUtf8() + "\"\n");
        }
    }
    const Run flags = run(QStringLiteral("pkg-config"),
        {QStringLiteral("--cflags"), QStringLiteral("account" ACCOUNT_TEST_SUFFIX)},
        pkgConfigEnv());
    QVERIFY2(flags.exitCode == 0, flags.err.constData());
    const QString source
        = m_dir.filePath(QStringLiteral("shadowed-") + header + QStringLiteral(".cpp"));
    QFile f(source);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("#include <" + header.toUtf8() + ">\n");
    f.close();
    // Include directories are searched in the order given, so the shadow directory must stand
    // before the package's flags for its files to be found first.
    const Run cc = run(QStringLiteral(ACCOUNT_TEST_CXX),
        QStringList {QStringLiteral("-std=c++17"), QStringLiteral("-fsyntax-only"),
            QStringLiteral("-fPIC"), QStringLiteral("-I") + shadow, source}
            + splitFlags(flags.out));
    QVERIFY2(cc.exitCode == 0, cc.err.left(2000).constData());
}

void TestPackage::installedClassesBefriendNoTestCode()
{
    QStringList texts;
    QDirIterator it(prefix() + QStringLiteral("/" ACCOUNT_TEST_INCLUDEDIR), {QStringLiteral("*.h")},
        QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        QVERIFY(f.open(QIODevice::ReadOnly));
        texts << QString::fromUtf8(f.readAll());
    }
    // Needs an opening brace before a semicolon or a parenthesis, so forward declarations do not
    // match. An export macro ending in _EXPORT is skipped: "class X_EXPORT AccountNet : public
    // QObject {" gives "AccountNet".
    const QRegularExpression definition(
        QStringLiteral("\\b(?:class|struct)\\s+(?:\\w+_EXPORT\\s+)?(\\w+)[^;{()]*\\{"));
    const QRegularExpression friendship(
        QStringLiteral("\\bfriend\\s+(?:class|struct)\\s+([\\w:<>]+)\\s*;"));
    QSet<QString> installed;
    for (const QString& text : qAsConst(texts)) {
        // All headers are read for names before friendships are judged, because a friend may be
        // defined in a different header.
        for (auto m = definition.globalMatch(text); m.hasNext();) {
            installed << m.next().captured(1);
        }
    }
    QVERIFY(installed.contains(QStringLiteral("AccountNet")));
    // A public class befriends other public classes, its singleton base and, as Qt's classes
    // do, its own private class; a test probe is no part of what a host compiles against.
    QStringList strangers;
    for (const QString& text : qAsConst(texts)) {
        for (auto m = definition.globalMatch(text); m.hasNext();) {
            const QRegularExpressionMatch c = m.next();
            int depth = 0;
            // Index of the opening brace, the last character the pattern matched.
            int end = c.capturedEnd() - 1;
            do {
                // Counts braces until the one that closes the class: "{ a { } }" goes 1, 2, 1, 0.
                // It works on plain text, so braces in comments count as well and have to be
                // balanced. Reaching the end of the file also stops the loop.
                depth += text.at(end) == QLatin1Char('{') ? 1
                    : text.at(end) == QLatin1Char('}')    ? -1
                                                          : 0;
                ++end;
            } while (depth > 0 && end < text.size());
            // Includes nested classes, so a friend declared in one of them is judged under the
            // outer class's name as well.
            const QString body = text.mid(c.capturedEnd(), end - c.capturedEnd());
            for (auto f = friendship.globalMatch(body); f.hasNext();) {
                const QString name = f.next().captured(1);
                // AccountNet may thus befriend AccountNetPrivate, but not the private class of
                // another type unless that one is defined in an installed header.
                if (!installed.contains(name) && !name.startsWith(QLatin1String("Singleton<"))
                    && name != c.captured(1) + QStringLiteral("Private")) {
                    strangers << c.captured(1) + QStringLiteral(" befriends ") + name;
                }
            }
        }
    }
    QVERIFY2(strangers.isEmpty(), qPrintable(strangers.join(QStringLiteral("; "))));
}

// Needs no display: the dialog is opened in a child process, not in this one.
QTEST_GUILESS_MAIN(TestPackage)
#include "testpackage.moc"
