// SPDX-License-Identifier: BSD-3-Clause
#include "guicommand.h"
#include "clitr.h"

#include "accountstore.h"
#include "cliapp.h"

#include "accountlogindialog.h"

#include <QApplication>
#include <QLocale>

#include <cstdio>
#include <cstring>

using namespace AccountLogin;

namespace {

int runGui(CliApp& app, const QCommandLineParser&)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        app.error(Ctl::tr("gui needs a display"));
        return ExitSetup;
    }
    AccountLoginDialog::installTranslations(QLocale());
    AccountLoginDialog dialog;
    bool stored = false;
    QObject::connect(&dialog, &AccountLoginDialog::loggedIn, &dialog,
        [&](const AccountData& account, bool keepPassword) {
            stored = AccountStore::save(account,
                         keepPassword ? AccountStore::Password::Store
                                      : AccountStore::Password::Unchanged)
                >= 0;
        });
    if (dialog.exec() != QDialog::Accepted) {
        return ExitFailed;
    }
    const QString account = dialog.loggedInAccount().mAccount;
    if (!stored) {
        app.error(Ctl::tr("logged in, but the account could not be stored: the account "
                          "store cannot be written: %1")
                      .arg(AccountStore::lastError()));
        return ExitStore;
    }
    // The one line a script reads, whatever the language.
    std::printf("logged in: %s\n", qPrintable(account));
    std::fflush(stdout);
    return ExitOk;
}

} // namespace

bool GuiCommand::requested(int argc, char** argv)
{
    // The command is the first argument that is neither an option nor an option's value.
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--data-dir") == 0 || std::strcmp(a, "--deployment") == 0) {
            ++i;
            continue;
        }
        if (a[0] == '-') {
            continue;
        }
        return std::strcmp(a, "gui") == 0;
    }
    return false;
}

void GuiCommand::registerAll(CliApp& app)
{
    CliCommand gui;
    gui.name = QStringLiteral("gui");
    gui.summary = Ctl::tr("Log in with the login dialog (needs a display).");
    gui.description = Ctl::tr(
        "Opens the login dialog against the deployment's authentication service, for example "
        "one that 'accountdemo serve' runs with the same --data-dir: every way of logging in "
        "and every follow-up step, by mouse or keyboard. A login is stored in the data "
        "directory and printed as 'logged in: <account>' (exit 0); closing the dialog exits "
        "with 1.");
    gui.examples = QStringList {QStringLiteral("accountdemo --data-dir /tmp/acc gui")};
    gui.run = runGui;
    app.addCommand(gui);
}
