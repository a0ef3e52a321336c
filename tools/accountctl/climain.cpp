// SPDX-License-Identifier: BSD-3-Clause
#include "climain.h"

#include "cliapp.h"
#include "logincommands.h"
#include "qrcontent.h"
#include "storecommands.h"

#include "hostservices.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QTranslator>

#include <openssl/crypto.h>

#include <cstdio>
#include <memory>

namespace {

/** Loopback addresses never go through a proxy from the environment. */
void keepLoopbackDirect()
{
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        QByteArray value = qgetenv(name);
        if (!value.contains("127.0.0.1")) {
            value += QByteArray(value.isEmpty() ? "" : ",") + "127.0.0.1,localhost,::1";
        }
        qputenv(name, value);
    }
}

/**
 * Qt's and the libraries' own diagnostics: debug and info lines only with ACCOUNTCTL_DEBUG
 * set, so that the terminal shows results; the library's log file has everything.
 */
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    static const bool debug = !qEnvironmentVariableIsEmpty("ACCOUNTCTL_DEBUG");
    if (!debug && (type == QtDebugMsg || type == QtInfoMsg)) {
        return;
    }
    // Qt's complaint about a missing XDG_RUNTIME_DIR is noise for a command-line tool.
    if (!debug && message.startsWith(QLatin1String("QStandardPaths:"))) {
        return;
    }
    std::fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

int CliMain::run(int argc, char** argv, const QString& name,
    const std::function<void(CliApp&)>& addCommands,
    const std::function<std::unique_ptr<QCoreApplication>(int&, char**)>& makeApplication)
{
    // Qt threads are detached: the library's worker may still be in its thread-exit clean-up
    // (OpenSSL's per-thread state among it) after its wait() returned. OpenSSL's exit handler
    // would tear the library down under it; the process's end frees everything anyway.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    CliApp::disableCoreDumps();
    keepLoopbackDirect();
    qInstallMessageHandler(messageHandler);

    // No GUI platform unless asked: a command-line program must run where DISPLAY names a
    // display that does not answer (ssh, containers), and the library reports no screen then.
    const std::unique_ptr<QCoreApplication> application = makeApplication
        ? makeApplication(argc, argv)
        : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationName(name);
    QCoreApplication::setApplicationVersion(QStringLiteral(ACCOUNTCTL_VERSION));

    // Both catalogues follow the locale: the library's (its messages, the network errors) and
    // accountctl's own.
    QTranslator own;
    if (CliApp::chinese()) {
        installAccountTranslations();
        CliApp::installTranslation(own);
    }
    CliApp app;
    LoginCommands::registerAll(app);
    StoreCommands::registerAll(app);
    if (addCommands) {
        addCommands(app);
    }
    CliApp::installInterruptHandler();
    QrContent::install();
    LoginCommands::installDialogHook();
    return app.run(QCoreApplication::arguments());
}
