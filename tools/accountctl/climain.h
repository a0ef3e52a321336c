// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QString>

#include <functional>
#include <memory>

class CliApp;
class QCoreApplication;

/** The whole of a command-line host's main(): accountctl's, and the demo's with its own commands.
 */
class CliMain
{
public:
    /**
     * Sets the process up (no core dumps, loopback kept off proxies, Qt's diagnostics quiet,
     * the catalogues of the locale), registers accountctl's commands and those `addCommands`
     * adds, and runs the command line. `name` is the application name (it names the default
     * data directory). `makeApplication` makes the application object (default: one without a GUI
     * platform). Returns the exit status.
     */
    static int run(int argc, char** argv, const QString& name,
        const std::function<void(CliApp&)>& addCommands = {},
        const std::function<std::unique_ptr<QCoreApplication>(int&, char**)>& makeApplication = {});
};
