// SPDX-License-Identifier: BSD-3-Clause
#include "cliapp.h"
#include "clitr.h"

#include "accountcommon.h"
#include "accountdb.h"
#include "accountstore.h"
#include "storekeys.h"
#include "terminalqr.h"
#include "terminaltext.h"

#include "deployment.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QTextStream>
#include <QTranslator>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The name the program was started by (accountctl, accountdemo, accountctl-qt6): the
// application name stays "accountctl" for every build, so that they share one data directory.
QString programName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}

const QString kJson = QStringLiteral("json");
const QString kDataDir = QStringLiteral("data-dir");
const QString kDeployment = QStringLiteral("deployment");
const QString kShowToken = QStringLiteral("show-token");
const QString kVerbose = QStringLiteral("verbose");

std::atomic<bool> g_interrupted {false};

extern "C" void onInterrupt(int)
{
    g_interrupted.store(true);
}

void writeTo(FILE* stream, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

enum class LineRead { Ok, End, TooLong, Interrupted, Failed };

/**
 * One line from `fd`, a byte at a time so that nothing past the line is consumed (the next
 * prompt reads on) and nothing past `limit` is held. Ctrl+C interrupts the read itself: the
 * handler is installed without SA_RESTART.
 */
LineRead readLineFrom(int fd, QByteArray& line, int limit)
{
    line.clear();
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR) {
            if (g_interrupted.load()) {
                return LineRead::Interrupted;
            }
            continue;
        }
        if (n < 0) {
            return LineRead::Failed;
        }
        if (n == 0) {
            return line.isEmpty() ? LineRead::End : LineRead::Ok;
        }
        if (c == '\n') {
            return LineRead::Ok;
        }
        if (line.size() >= limit) {
            return LineRead::TooLong;
        }
        line += c;
    }
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty()) {
        std::memset(bytes.data(), 0, static_cast<size_t>(bytes.size()));
    }
    bytes.clear();
}

QString proofFileOption(const QString& name)
{
    return name + QStringLiteral("-file");
}

} // namespace

CliApp::CliApp() = default;

void CliApp::addCommand(const CliCommand& command)
{
    m_commands.append(command);
}

const CliCommand* CliApp::find(const QString& name) const
{
    for (const CliCommand& command : m_commands) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

void CliApp::addCommonOptions(QCommandLineParser& parser) const
{
    parser.addOption({kJson, Ctl::tr("Print each result as one JSON object per line.")});
    parser.addOption({kDataDir, Ctl::tr("Keep settings, cache, database and logs under <dir>."),
        QStringLiteral("dir")});
    parser.addOption({kDeployment, Ctl::tr("Read the deployment (hosts, keys) from <file>."),
        QStringLiteral("file")});
    parser.addOption({kShowToken, Ctl::tr("Print tokens in clear instead of masked.")});
    parser.addOption({{QStringLiteral("v"), kVerbose},
        Ctl::tr("Print every field of a result (the account's identity, token times, routing).")});
}

QString CliApp::overview() const
{
    const QString program = programName();
    QString text = Ctl::tr("Usage: %1 [--json] [--data-dir DIR] [--deployment FILE] "
                           "<command> [options]\n\n")
                       .arg(program)
        + Ctl::tr("Command-line host of the account library: every way of logging in, "
                  "the challenges that follow, the phone-side polls, token upkeep and "
                  "the stored accounts.\n");
    if (m_defaultCommand == QLatin1String("demo")) {
        text += Ctl::tr("Without a command it runs the demo against an in-process "
                        "loopback service.\n");
    }
    text += QStringLiteral("\nCommands:\n");
    for (const CliCommand& command : m_commands) {
        text += QStringLiteral("  %1 %2\n").arg(command.name.leftJustified(14), command.summary);
    }
    text += Ctl::tr("\nRun '%1 <command> --help' for a command's options and an example, "
                    "'%1 --help-all' for every command's at once.\n")
                .arg(program)
        + Ctl::tr(
            "Exit status: 0 success, 1 refused (the code is in the message), 2 usage, "
            "3 set-up (data directory or deployment), 4 a further login step is needed, 5 the "
            "account store cannot be read or written, 130 interrupted.\n");
    return text;
}

QString CliApp::helpFor(const CliCommand& command, const QCommandLineParser& parser) const
{
    QString text = parser.helpText();
    // QCommandLineParser names only the program; put the subcommand into the usage line.
    const QString program = programName();
    const int usageEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, usageEnd, Ctl::tr("Usage: %1 %2 [options]").arg(program, command.name));
    if (!command.examples.isEmpty()) {
        text += Ctl::tr("\nExample:\n");
        for (const QString& example : command.examples) {
            text += QStringLiteral("  ") + example + QLatin1Char('\n');
        }
    }
    return text;
}

void CliApp::applyDataDir(const QString& dir)
{
    const QString path = QDir(dir).absolutePath();
    HostPaths::setDataDir(path);
    // Nothing is opened in a directory that setUpHost() refuses: it says why, once.
    if (!HostPaths::dataDirError().isEmpty()) {
        return;
    }
    // The machine-id file follows the data directory, so that one directory is one device.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    SettingsSingleton::instance()->reopen();
    Log4cppBridge::getInstance()->setLogFile(HostPaths::logDir() + QStringLiteral("/account.log"));
}

int CliApp::setUpHost(const CliCommand& command)
{
    if (!m_dataDir.isEmpty()) {
        applyDataDir(m_dataDir);
    }
    // Another user's directory could hold their deployment, settings and database.
    const QString untrusted
        = !m_dataDir.isEmpty() || command.needsDeployment ? HostPaths::dataDirError() : QString();
    if (!untrusted.isEmpty()) {
        error(Ctl::tr("data directory not usable: %1").arg(untrusted));
        return ExitSetup;
    }
    if (!command.needsDeployment) {
        return ExitOk;
    }
    const bool loaded = Deployment::load(m_deployment);
    if (!loaded || !Deployment::isValid()) {
        error(Ctl::tr("deployment not usable: %1").arg(Deployment::errorString()));
        return ExitSetup;
    }
    // A store that cannot be read stops every command before anything is sent: a login
    // would be lost, a listing would claim there is nothing. Opening it proves the key; the
    // rows are read only by the commands that need them.
    if (command.opensStore && !AccountDB::instance()->isOpen()) {
        reportStoreFailure();
        return ExitStore;
    }
    return ExitOk;
}

void CliApp::reportStoreFailure()
{
    // A keyring that is locked or silent is said as such, not as a wrong key or a bad file.
    const QString keys = StoreKeys::errorString();
    if (!keys.isEmpty()) {
        error(Ctl::tr("the account store in %1 cannot be opened: %2")
                  .arg(HostPaths::databaseDir(), keys));
        return;
    }
    error(Ctl::tr("the account store in %1 cannot be opened or read: %2")
              .arg(HostPaths::databaseDir(), AccountStore::lastError()));
}

void CliApp::addCommandOptions(
    const CliCommand& command, QCommandLineParser& parser, const QCommandLineOption& help) const
{
    parser.setApplicationDescription(command.description);
    addCommonOptions(parser);
    parser.addOption(help);
    if (command.addOptions) {
        command.addOptions(parser);
    }
    for (const QString& proof : command.proofs) {
        parser.addOption({proofFileOption(proof),
            Ctl::tr("Read the %1 from <file> (yours alone, mode 0600) instead of "
                    "standard input.")
                .arg(proof),
            QStringLiteral("file")});
        // Still known, so that the old form gets a reason instead of "unknown option".
        QCommandLineOption old(proof, QString(), QStringLiteral("value"));
        old.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(old);
    }
}

namespace {

// Sentinel of the steps of run(): go on to the next one.
constexpr int kGoOn = -1;

const QCommandLineOption& helpOption()
{
    static const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")}, Ctl::tr("Show this help."));
    return help;
}

} // namespace

int CliApp::runGlobalOptions(const QCommandLineParser& global)
{
    if (global.isSet(helpOption())) {
        writeTo(stdout, overview());
        return ExitOk;
    }
    if (global.isSet(QStringLiteral("help-all"))) {
        // Everything in one text, for the man page.
        QString text = overview();
        for (const CliCommand& command : m_commands) {
            QCommandLineParser parser;
            addCommandOptions(command, parser, helpOption());
            text += QStringLiteral("\n%1 %2:\n").arg(programName(), command.name)
                + helpFor(command, parser);
        }
        writeTo(stdout, text);
        return ExitOk;
    }
    if (global.isSet(QStringLiteral("version"))) {
        writeTo(stdout,
            QStringLiteral("%1 %2\n").arg(programName(), QCoreApplication::applicationVersion()));
        return ExitOk;
    }
    return kGoOn;
}

const CliCommand* CliApp::commandFor(QStringList& rest, int& status)
{
    status = kGoOn;
    if (rest.isEmpty() && m_defaultCommand.isEmpty()) {
        writeTo(stderr, overview());
        status = ExitUsage;
        return nullptr;
    }
    QString name = rest.isEmpty() ? m_defaultCommand : rest.takeFirst();
    if (name == QLatin1String("help")) {
        if (rest.isEmpty()) {
            writeTo(stdout, overview());
            status = ExitOk;
            return nullptr;
        }
        name = rest.takeFirst();
        rest = QStringList {QStringLiteral("--help")};
    }
    const CliCommand* command = find(name);
    if (!command) {
        error(Ctl::tr("unknown command '%1'; '%2 --help' lists them").arg(name, programName()));
        status = ExitUsage;
    }
    return command;
}

int CliApp::checkCommandLine(const CliCommand& command, const QCommandLineParser& parser)
{
    if (parser.isSet(helpOption())) {
        writeTo(stdout, helpFor(command, parser));
        return ExitOk;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error(Ctl::tr("%1: unexpected argument '%2'")
                  .arg(command.name, parser.positionalArguments().first()));
        return ExitUsage;
    }
    for (const QString& proof : command.proofs) {
        if (parser.isSet(proof)) {
            error(Ctl::tr("%1: --%2 is not taken from the command line, where other "
                          "local users can read it; give it on standard input or in a "
                          "file only you can read (--%3)")
                      .arg(command.name, proof, proofFileOption(proof)));
            return ExitUsage;
        }
    }
    if (command.needsAccount && parser.value(QStringLiteral("account")).trimmed().isEmpty()) {
        error(Ctl::tr("%1: --account is required").arg(command.name));
        return ExitUsage;
    }
    return kGoOn;
}

void CliApp::takeCommonOptions(const QCommandLineParser& global, const QCommandLineParser& parser)
{
    // Before the command or after it: the one after it wins.
    const auto either = [&](const QString& name) {
        return parser.isSet(name) ? parser.value(name) : global.value(name);
    };
    m_json = global.isSet(kJson) || parser.isSet(kJson);
    m_showTokens = global.isSet(kShowToken) || parser.isSet(kShowToken);
    m_verbose = global.isSet(kVerbose) || parser.isSet(kVerbose);
    m_dataDir = either(kDataDir);
    m_deployment = either(kDeployment);
}

int CliApp::run(const QStringList& arguments)
{
    // Global options come before the command; everything after it belongs to the command.
    QCommandLineParser global;
    global.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    addCommonOptions(global);
    QCommandLineOption helpAll(QStringLiteral("help-all"), Ctl::tr("Every command's help."));
    helpAll.setFlags(QCommandLineOption::HiddenFromHelp);
    global.addOption(helpOption());
    global.addOption({QStringLiteral("version"), Ctl::tr("Show the version.")});
    global.addOption(helpAll);
    global.addPositionalArgument(QStringLiteral("command"), Ctl::tr("The command to run."));
    if (!global.parse(arguments)) {
        error(global.errorText());
        return ExitUsage;
    }
    if (const int status = runGlobalOptions(global); status != kGoOn) {
        return status;
    }

    QStringList rest = global.positionalArguments();
    int status = kGoOn;
    const CliCommand* command = commandFor(rest, status);
    if (!command) {
        return status;
    }
    QCommandLineParser parser;
    addCommandOptions(*command, parser, helpOption());
    if (!parser.parse(QStringList {arguments.value(0)} + rest)) {
        error(QStringLiteral("%1: %2").arg(command->name, parser.errorText()));
        return ExitUsage;
    }
    if (const int checked = checkCommandLine(*command, parser); checked != kGoOn) {
        return checked;
    }
    takeCommonOptions(global, parser);
    if (!m_deployment.isEmpty() && !QFileInfo::exists(m_deployment)) {
        error(Ctl::tr("deployment file %1 not found").arg(m_deployment));
        return ExitSetup;
    }
    if (const int setUp = setUpHost(*command)) {
        return setUp;
    }
    const int outcome = command->run(*this, parser);
    // An identity that could not be kept makes every start a new, untrusted device: the
    // person has to hear why, since the log may be the very thing that was refused.
    const QString identity = AccountCommon::machineIdError();
    if (!identity.isEmpty()) {
        error(Ctl::tr("this device's identity is not kept, so the service sees a new device at "
                      "every start: %1")
                  .arg(identity));
    }
    return outcome;
}

void CliApp::print(const CliResult& result)
{
    if (m_json) {
        writeTo(stdout,
            QString::fromUtf8(QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact))
                + QLatin1Char('\n'));
    } else {
        writeTo(result.ok() ? stdout : stderr, result.toText(m_verbose));
    }
}

void CliApp::info(const QString& text)
{
    writeTo(m_json ? stderr : stdout, TerminalText::escapeKeepingLines(text) + QLatin1Char('\n'));
}

void CliApp::error(const QString& text)
{
    writeTo(stderr,
        programName() + QStringLiteral(": ") + TerminalText::escape(text) + QLatin1Char('\n'));
}

void CliApp::showQr(const QString& content, const QString& path)
{
    // With --json stdout is for machines; draw on stderr only when a person watches it.
    FILE* stream = m_json ? stderr : stdout;
    const bool terminal = isatty(fileno(stream));
    if (m_json && !terminal) {
        return;
    }
    if (!content.isEmpty()) {
        const QString drawing = TerminalQr::render(content.toUtf8(), TerminalText::colours(stream));
        if (!drawing.isEmpty()) {
            writeTo(stream, drawing);
            warnIfWider(stream, drawing, path);
        }
    }
    if (!path.isEmpty()) {
        writeTo(stream, Ctl::tr("QR image: %1\n").arg(path));
    }
}

void CliApp::warnIfWider(FILE* stream, const QString& drawing, const QString& path)
{
    const int columns = TerminalText::columns(stream);
    QString firstLine = drawing.section(QLatin1Char('\n'), 0, 0);
    firstLine.remove(QRegularExpression(QStringLiteral("\x1b\\[[0-9;]*m")));
    const int width = TerminalText::width(firstLine);
    if (columns > 0 && width > columns) {
        // Wrapped lines make a code no phone can read.
        error(Ctl::tr("the picture is %1 columns wide and the terminal %2: widen the window "
                      "(or make the font smaller) and run again, or open %3")
                  .arg(width)
                  .arg(columns)
                  .arg(path));
    }
}

void CliApp::showPicture(const QByteArray& data, const QString& path, const QString& label)
{
    FILE* stream = m_json ? stderr : stdout;
    const bool terminal = isatty(fileno(stream));
    if (m_json && !terminal) {
        return;
    }
    const QString drawing = TerminalQr::renderPicture(data, 100, TerminalText::colours(stream));
    if (!drawing.isEmpty()) {
        writeTo(stream, drawing);
        warnIfWider(stream, drawing, path);
    }
    if (!path.isEmpty()) {
        writeTo(stream, QStringLiteral("%1: %2\n").arg(label, path));
    }
}

int CliApp::readSecret(const QString& prompt, QString& value)
{
    value.clear();
    if (g_interrupted.load()) {
        return ExitInterrupted;
    }
    const bool terminal = isatty(STDIN_FILENO);
    termios saved {};
    if (terminal) {
        // Echo off before the prompt shows, and without flushing: what is typed at once
        // after the prompt is neither echoed nor lost.
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        writeTo(stderr, prompt + QStringLiteral(": "));
    }
    QByteArray line;
    const LineRead read = readLineFrom(STDIN_FILENO, line, secretLimit);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        writeTo(stderr, QStringLiteral("\n"));
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    switch (read) {
    case LineRead::Interrupted:
        wipe(line);
        return ExitInterrupted;
    case LineRead::TooLong:
        wipe(line);
        error(Ctl::tr("%1: longer than %2 bytes, refused; nothing was sent")
                  .arg(prompt)
                  .arg(secretLimit));
        return ExitUsage;
    case LineRead::Failed:
        error(Ctl::tr("%1: cannot read standard input: %2")
                  .arg(prompt, QString::fromLocal8Bit(std::strerror(errno))));
        return ExitUsage;
    case LineRead::End:
    case LineRead::Ok:
        break;
    }
    if (line.isEmpty()) {
        error(Ctl::tr("%1: empty, refused; nothing was sent").arg(prompt));
        return ExitUsage;
    }
    value = QString::fromUtf8(line);
    wipe(line);
    return ExitOk;
}

int CliApp::readProof(
    const QCommandLineParser& parser, const QString& name, const QString& prompt, QString& value)
{
    const QString file = parser.value(proofFileOption(name));
    if (!file.isEmpty()) {
        return readProofFile(file, name, value);
    }
    return readSecret(prompt, value);
}

int CliApp::readProofFile(const QString& path, const QString& name, QString& value)
{
    value.clear();
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error(QStringLiteral("--%1-file %2: %3")
                  .arg(name, path, QString::fromLocal8Bit(std::strerror(errno))));
        return ExitUsage;
    }
    struct stat st
    {
    };
    QString why;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        why = Ctl::tr("not a regular file");
    } else if (st.st_uid != geteuid()) {
        why = Ctl::tr("owned by another user");
    } else if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        why = Ctl::tr("other users can read or change it (mode %1; chmod 600 it)")
                  .arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    }
    if (!why.isEmpty()) {
        ::close(fd);
        error(QStringLiteral("--%1-file %2: %3").arg(name, path, why));
        return ExitUsage;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    QByteArray line;
    const LineRead read = readLineFrom(fd, line, secretLimit);
    ::close(fd);
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    if (read == LineRead::Interrupted) {
        wipe(line);
        return ExitInterrupted;
    }
    if (read == LineRead::TooLong || read == LineRead::Failed || line.isEmpty()) {
        wipe(line);
        error(QStringLiteral("--%1-file %2: %3")
                  .arg(name, path,
                      read == LineRead::TooLong ? Ctl::tr("longer than %1 bytes").arg(secretLimit)
                                                : Ctl::tr("empty or unreadable")));
        return ExitUsage;
    }
    value = QString::fromUtf8(line);
    wipe(line);
    return ExitOk;
}

int CliApp::exitFor(const CliResult& result)
{
    if (result.ok()) {
        return ExitOk;
    }
    if (result.value(QStringLiteral("nextStep")).isString()) {
        return ExitNextStep;
    }
    return ExitFailed;
}

void CliApp::installInterruptHandler()
{
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool CliApp::chinese()
{
    return QLocale().language() == QLocale::Chinese;
}

void CliApp::installTranslation(QTranslator& translator)
{
    QStringList dirs {QDir(QCoreApplication::applicationDirPath())
                          .absoluteFilePath(QStringLiteral(ACCOUNTCTL_BIN_TO_QM))};
    dirs << QStandardPaths::locateAll(QStandardPaths::GenericDataLocation,
        QStringLiteral(ACCOUNTCTL_DATA_SUBDIR "/translations"), QStandardPaths::LocateDirectory);
    for (const QString& dir : dirs) {
        if (translator.load(QStringLiteral("accountctl_zh_CN"), dir)) {
            QCoreApplication::installTranslator(&translator);
            return;
        }
    }
}

void CliApp::disableCoreDumps()
{
    // The zero limit stops a core file; the dumpable flag also stops a core pipe (which
    // ignores the limit) and keeps /proc/<pid>/mem and ptrace from other processes.
    const rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool CliApp::interrupted()
{
    return g_interrupted.load();
}
