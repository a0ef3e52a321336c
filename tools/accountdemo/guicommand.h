// SPDX-License-Identifier: BSD-3-Clause
#pragma once

class CliApp;

/**
 * `accountdemo gui`: the login dialog of libaccountwidgets against the deployment's service
 * (for example the one `accountdemo serve` runs). A login is stored in the data directory and
 * printed as "logged in: <account>" (exit 0); closed or cancelled, exit 1.
 */
class GuiCommand
{
public:
    static void registerAll(CliApp& app);
    /** Whether the command line names `gui`: the program then needs a QApplication. */
    static bool requested(int argc, char** argv);
};
