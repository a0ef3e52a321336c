// SPDX-License-Identifier: BSD-3-Clause
// A host that takes the ready login dialog from the installed package.
#include <accountlogindialog.h>

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    installAccountLoginDialogHook();
    AccountLoginDialog dialog;
    std::printf("%s\n", qPrintable(dialog.windowTitle()));
    removeAccountLoginDialogHook();
    return 0;
}
