#include "cliapp.h"

#include "accountstore.h"
#include "terminalqr.h"

#include "deployment.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSettings>
#include <QTextStream>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace {

const QString kJson = QStringLiteral("json");
const QString kDataDir = QStringLiteral("data-dir");
const QString kDeployment = QStringLiteral("deployment");
const QString kShowToken = QStringLiteral("show-token");

// Only the handler writes this after start and nothing sets it back, so after one Ctrl+C every
// later readSecret() returns at once.
std::atomic<bool> g_interrupted {false};

// Limited to one atomic store, because a signal can arrive in the middle of malloc or stdio, where
// calling either again could deadlock.
extern "C" void onInterrupt(int)
{
    g_interrupted.store(true);
}

void writeTo(FILE* stream, const QString& text)
{
    // Written by byte count, so an embedded NUL does not cut the text. The flush keeps stdout and
    // stderr in the order of the calls and hands each JSON line to a reading pipe at once.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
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
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

void CliApp::addCommonOptions(QCommandLineParser& parser) const
{
    parser.addOption({kJson, QStringLiteral("Print each result as one JSON object per line.")});
    parser.addOption(
        {kDataDir, QStringLiteral("Keep settings, cache, database and logs under <dir>."),
            QStringLiteral("dir")});
    parser.addOption({kDeployment, QStringLiteral("Read the deployment (hosts, keys) from <file>."),
        QStringLiteral("file")});
    parser.addOption({kShowToken, QStringLiteral("Print tokens in clear instead of masked.")});
}

QString CliApp::overview() const
{
    QString text = QStringLiteral(
        "Usage: accountctl [--json] [--data-dir DIR] [--deployment FILE] <command> [options]\n\n"
        "Command-line host of the account library: every way of logging in, the challenges "
        "that follow, the phone-side polls, token upkeep and the stored accounts.\n"
        "Without a command it runs the demo against an in-process loopback service.\n\n"
        "Commands:\n");
    for (const CliCommand& command : m_commands)
        text += QStringLiteral("  %1 %2\n").arg(command.name.leftJustified(14), command.summary);
    text += QStringLiteral(
        "\nRun 'accountctl <command> --help' for a command's options and an example.\n"
        "Exit status: 0 success, 1 refused (the code is in the message), 2 usage, "
        "3 set-up (data directory or deployment), 4 a further login step is needed.\n");
    return text;
}

QString CliApp::helpFor(const CliCommand& command, const QCommandLineParser& parser) const
{
    QString text = parser.helpText();
    // QCommandLineParser names only the program; put the subcommand into the usage line.
    const QString program = QStringLiteral("accountctl");
    const int usageEnd = text.indexOf(QLatin1Char('\n'));
    text.replace(0, usageEnd, QStringLiteral("Usage: %1 %2 [options]").arg(program, command.name));
    if (!command.examples.isEmpty()) {
        text += QStringLiteral("\nExample:\n");
        for (const QString& example : command.examples)
            text += QStringLiteral("  ") + example + QLatin1Char('\n');
    }
    return text;
}

void CliApp::applyDataDir(const QString& dir)
{
    const QString path = QDir(dir).absolutePath();
    HostPaths::setDataDir(path);
    // The machine-id file follows the data directory, so that one directory is one device.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, path);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, path);
    SettingsSingleton::instance()->reopen();
    Log4cppBridge::getInstance()->setLogFile(HostPaths::logDir() + QStringLiteral("/account.log"));
}

bool CliApp::setUpHost(const CliCommand& command)
{
    if (!m_dataDir.isEmpty())
        applyDataDir(m_dataDir);
    // Another user's directory could hold their deployment, settings and database.
    const QString untrusted
        = !m_dataDir.isEmpty() || command.needsDeployment ? HostPaths::dataDirError() : QString();
    if (!untrusted.isEmpty()) {
        error(QStringLiteral("data directory not usable: %1").arg(untrusted));
        return false;
    }
    if (!command.needsDeployment)
        return true;
    const bool loaded = Deployment::load(m_deployment);
    if (!loaded || !Deployment::isValid()) {
        error(QStringLiteral("deployment not usable: %1").arg(Deployment::errorString()));
        return false;
    }
    // As a host does at start: the stored accounts become the host's account list.
    AccountStore::loadHostList();
    return true;
}

int CliApp::run(const QStringList& arguments)
{
    // Global options come before the command; everything after it belongs to the command.
    QCommandLineParser global;
    global.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsPositionalArguments);
    addCommonOptions(global);
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help."));
    const QCommandLineOption version(
        QStringLiteral("version"), QStringLiteral("Show the version."));
    global.addOption(help);
    global.addOption(version);
    global.addPositionalArgument(QStringLiteral("command"), QStringLiteral("The command to run."));
    if (!global.parse(arguments)) {
        error(global.errorText());
        return ExitUsage;
    }
    if (global.isSet(help)) {
        writeTo(stdout, overview());
        return ExitOk;
    }
    if (global.isSet(version)) {
        writeTo(
            stdout, QStringLiteral("accountctl %1\n").arg(QCoreApplication::applicationVersion()));
        return ExitOk;
    }

    QStringList rest = global.positionalArguments();
    QString name = rest.isEmpty() ? QStringLiteral("demo") : rest.takeFirst();
    if (name == QLatin1String("help")) {
        if (rest.isEmpty()) {
            writeTo(stdout, overview());
            return ExitOk;
        }
        name = rest.takeFirst();
        rest = QStringList {QStringLiteral("--help")};
    }
    const CliCommand* command = find(name);
    if (!command) {
        error(QStringLiteral("unknown command '%1'; 'accountctl --help' lists them").arg(name));
        return ExitUsage;
    }

    QCommandLineParser parser;
    parser.setApplicationDescription(command->description);
    addCommonOptions(parser);
    parser.addOption(help);
    if (command->addOptions)
        command->addOptions(parser);
    if (!parser.parse(QStringList {arguments.value(0)} + rest)) {
        error(QStringLiteral("%1: %2").arg(name, parser.errorText()));
        return ExitUsage;
    }
    if (parser.isSet(help)) {
        writeTo(stdout, helpFor(*command, parser));
        return ExitOk;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error(QStringLiteral("%1: unexpected argument '%2'")
                  .arg(name, parser.positionalArguments().first()));
        return ExitUsage;
    }

    m_json = global.isSet(kJson) || parser.isSet(kJson);
    m_showTokens = global.isSet(kShowToken) || parser.isSet(kShowToken);
    m_dataDir = parser.isSet(kDataDir) ? parser.value(kDataDir) : global.value(kDataDir);
    m_deployment
        = parser.isSet(kDeployment) ? parser.value(kDeployment) : global.value(kDeployment);
    if (!m_deployment.isEmpty() && !QFileInfo::exists(m_deployment)) {
        error(QStringLiteral("deployment file %1 not found").arg(m_deployment));
        return ExitSetup;
    }

    if (!setUpHost(*command))
        return ExitSetup;
    return command->run(*this, parser);
}

void CliApp::print(const CliResult& result)
{
    if (m_json)
        writeTo(stdout,
            QString::fromUtf8(QJsonDocument(result.toJson()).toJson(QJsonDocument::Compact))
                + QLatin1Char('\n'));
    else
        writeTo(stdout, result.toText());
}

void CliApp::info(const QString& text)
{
    writeTo(m_json ? stderr : stdout, text + QLatin1Char('\n'));
}

void CliApp::error(const QString& text)
{
    writeTo(stderr, QStringLiteral("accountctl: ") + text + QLatin1Char('\n'));
}

void CliApp::showQr(const QString& content, const QString& path)
{
    // With --json stdout is for machines; draw on stderr only when a person watches it.
    FILE* stream = m_json ? stderr : stdout;
    const bool terminal = isatty(fileno(stream));
    if (m_json && !terminal)
        return;
    if (!content.isEmpty()) {
        const QString drawing = TerminalQr::render(content.toUtf8(), terminal);
        if (!drawing.isEmpty())
            writeTo(stream, drawing);
    }
    if (!path.isEmpty())
        writeTo(stream, QStringLiteral("QR image: %1\n").arg(path));
}

QString CliApp::readSecret(const QString& prompt)
{
    const bool terminal = isatty(STDIN_FILENO);
    termios saved {};
    if (terminal) {
        writeTo(stderr, prompt + QStringLiteral(": "));
        tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    QTextStream in(stdin);
    QString line = in.readLine();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        writeTo(stderr, QStringLiteral("\n"));
    }
    return line;
}

int CliApp::exitFor(const CliResult& result)
{
    if (result.ok())
        return ExitOk;
    if (result.value(QStringLiteral("nextStep")).isString())
        return ExitNextStep;
    return ExitFailed;
}

void CliApp::installInterruptHandler()
{
    // Value-initialised, so sa_flags is 0 and a signal ends a blocked read with EINTR instead of
    // restarting it.
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool CliApp::interrupted()
{
    return g_interrupted.load();
}
