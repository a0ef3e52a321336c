#include "cliapp.h"
#include "democommand.h"
#include "logincommands.h"
#include "servecommand.h"
#include "storecommands.h"

#include <QByteArray>
#include <QGuiApplication>

namespace {

/** Loopback addresses never go through a proxy from the environment. */
void keepLoopbackDirect()
{
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        QByteArray value = qgetenv(name);
        if (!value.contains("127.0.0.1"))
            value += QByteArray(value.isEmpty() ? "" : ",") + "127.0.0.1,localhost,::1";
        qputenv(name, value);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The library asks the screen for its resolution; a terminal session may have no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")
        && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    keepLoopbackDirect();

    QGuiApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("accountctl"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ACCOUNTCTL_VERSION));

    CliApp app;
    LoginCommands::registerAll(app);
    StoreCommands::registerAll(app);
    ServeCommand::registerAll(app);
    DemoCommand::registerAll(app);
    CliApp::installInterruptHandler();
    return app.run(QCoreApplication::arguments());
}
