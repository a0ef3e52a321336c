// SPDX-License-Identifier: BSD-3-Clause
// accountctl with the commands that run the loopback authentication service (and, with the
// widgets library, its login dialog); built in the tree, never installed.

#include "cliapp.h"
#include "climain.h"
#include "democommand.h"
#include "servecommand.h"
#ifdef ACCOUNTDEMO_GUI
#include "guicommand.h"

#include <QApplication>
#endif

#include <QCoreApplication>

int main(int argc, char** argv)
{
    return CliMain::run(
        argc, argv, QStringLiteral("accountdemo"),
        [](CliApp& app) {
            ServeCommand::registerAll(app);
            DemoCommand::registerAll(app);
#ifdef ACCOUNTDEMO_GUI
            GuiCommand::registerAll(app);
#endif
            app.setDefaultCommand(QStringLiteral("demo"));
        },
        [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
#ifdef ACCOUNTDEMO_GUI
            // Only the dialog needs a display; every other command runs without one.
            if (GuiCommand::requested(count, values)) {
                return std::make_unique<QApplication>(count, values);
            }
#endif
            return std::make_unique<QCoreApplication>(count, values);
        });
}
