// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "cliresult.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QVector>

#include <cstdio>

class QTranslator;

#include <functional>

class CliApp;

/** Exit status of accountctl; scripts branch on these. */
enum CliExit {
    ExitOk = 0,
    ExitFailed = 1, ///< the operation ran and the service or library refused it
    ExitUsage = 2, ///< bad command line
    ExitSetup = 3, ///< data directory or deployment unusable
    ExitNextStep = 4, ///< the login needs a further step (device, protection SMS, captcha, SIM)
    ExitStore = 5, ///< the account store cannot be read or written
    ExitInterrupted = 130,
};

/** One subcommand: its options, its help and what it runs. */
struct CliCommand
{
    QString name;
    QString summary; ///< one line for the command list
    QString description; ///< the subcommand's --help text
    QStringList examples;
    std::function<void(QCommandLineParser&)> addOptions;
    std::function<int(CliApp&, const QCommandLineParser&)> run;
    /** False for subcommands that build their own service and deployment (demo, serve). */
    bool needsDeployment = true;
    /** False for a subcommand that opens the account store itself, when it is ready to. */
    bool opensStore = true;
    /** The command has an --account option, and it must be given. */
    bool needsAccount = false;
    /**
     * Login proofs the command reads (e.g. "record-id"): never from the arguments, which
     * every local user can read in /proc; from `--<name>-file` or standard input.
     */
    QStringList proofs = {};
};

/**
 * The command-line host: global options, subcommand dispatch, host set-up (data directory,
 * deployment, logging) and the output channel. JSON results go to stdout one object per
 * line; everything meant for people goes to stderr while --json is on.
 */
class CliApp
{
public:
    CliApp();

    void addCommand(const CliCommand& command);
    /** The command run when none is named; without one, the overview is shown (exit 2). */
    void setDefaultCommand(const QString& name) { m_defaultCommand = name; }
    const QVector<CliCommand>& commands() const { return m_commands; }

    /** Runs one command line (arguments()[0] is the program). Returns the exit status. */
    int run(const QStringList& arguments);

    bool json() const { return m_json; }
    bool showTokens() const { return m_showTokens; }
    /** -v: results with every field, the account's internals among them. */
    bool verbose() const { return m_verbose; }
    QString dataDir() const { return m_dataDir; }
    QString deploymentFile() const { return m_deployment; }

    /**
     * Prints a result: a JSON line on stdout, or text for people, on stdout for a success and
     * on stderr for a failure (said there once).
     */
    void print(const CliResult& result);
    /** A line for people: stdout in text mode, stderr with --json. */
    void info(const QString& text);
    /** An error line, always on stderr. */
    void error(const QString& text);
    /** Says why the account store cannot be opened: the keyring's trouble, else the usual causes.
     */
    void reportStoreFailure();
    /** Draws a QR code for `content` unless it would corrupt machine output. */
    void showQr(const QString& content, const QString& path);
    /** Draws a picture (a captcha) the same way, with its path. */
    void showPicture(const QByteArray& data, const QString& path, const QString& label);

    /**
     * Reads a secret without echo from the terminal, or one line from stdin when stdin is
     * not a terminal. Secrets are never taken from the command line, where other users see
     * them in the process list. Returns ExitOk, or the status to end with once the reason is
     * said: empty or longer than secretLimit (ExitUsage), Ctrl+C at the prompt
     * (ExitInterrupted).
     */
    int readSecret(const QString& prompt, QString& value);
    /** One of the command's proofs: from its --<name>-file, else as readSecret(). */
    int readProof(const QCommandLineParser& parser, const QString& name, const QString& prompt,
        QString& value);

    /** Bytes a secret may have; longer input is refused before anything is sent. */
    static constexpr int secretLimit = 4096;

    /** True when the locale asks for Chinese (LC_ALL, LC_MESSAGES, LANG). */
    static bool chinese();
    /** Loads accountctl's Chinese catalogue into `translator` and installs it. */
    static void installTranslation(QTranslator& translator);

    /** Core dumps off: the process holds passwords, the store key and tokens in memory. */
    static void disableCoreDumps();

    /** Applies the data directory (settings, cache, database, logs) before any host singleton. */
    static void applyDataDir(const QString& dir);

    /** Ctrl+C sets a flag that long waits check, so a poll can be stopped cleanly. */
    static void installInterruptHandler();
    static bool interrupted();

    /** Exit status for a finished operation: ok, next step or failed. */
    static int exitFor(const CliResult& result);

private:
    const CliCommand* find(const QString& name) const;
    void addCommonOptions(QCommandLineParser& parser) const;
    void addCommandOptions(const CliCommand& command, QCommandLineParser& parser,
        const QCommandLineOption& help) const;
    QString helpFor(const CliCommand& command, const QCommandLineParser& parser) const;
    QString overview() const;
    int setUpHost(const CliCommand& command);
    // The steps of run(); each returns the exit status to end with, or -1 to go on.
    int runGlobalOptions(const QCommandLineParser& global);
    const CliCommand* commandFor(QStringList& rest, int& status);
    int checkCommandLine(const CliCommand& command, const QCommandLineParser& parser);
    void takeCommonOptions(const QCommandLineParser& global, const QCommandLineParser& parser);
    int readProofFile(const QString& path, const QString& name, QString& value);
    /** Says so when `drawing` is wider than the terminal on `stream` (its file is `path`). */
    void warnIfWider(FILE* stream, const QString& drawing, const QString& path);

    QVector<CliCommand> m_commands;
    QString m_defaultCommand;
    bool m_json = false;
    bool m_showTokens = false;
    bool m_verbose = false;
    QString m_dataDir;
    QString m_deployment;
};
