// SPDX-License-Identifier: BSD-3-Clause
#include "accountlogindialog.h"

#include "accountstore.h"

#include "accountmanager.h"
#include "hostservices.h"

#include <QApplication>
#include <QHash>
#include <QPointer>

#include <memory>

using namespace AccountLogin;

namespace {

// GUI thread only: the hook hands every request over to it.
QHash<QString, QPointer<AccountLoginDialog>>& openDialogs()
{
    // Built on first use and handed out by reference, so all callers change the same table. A
    // QPointer turns null once its dialog is destroyed, so an entry found here may still be null.
    static QHash<QString, QPointer<AccountLoginDialog>> dialogs;
    return dialogs;
}

// Null until the hook is installed. The inner QPointer turns null if the parent widget is
// destroyed, and later dialogs then open without a parent.
std::unique_ptr<QPointer<QWidget>> g_parent;

// Keeps one dialog per account name: a second request for the same name only raises the open
// dialog, and its code and login mode are dropped.
void openFor(const QString& account, const QString& code, int loginMode)
{
    // Widgets need a QApplication; without one no dialog can open, and the library must not
    // wait for one that never closes.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (openDialogs().isEmpty()) {
            Singleton<AccountManager>::instance()->endCallLoginDlg();
        }
        return;
    }
    QHash<QString, QPointer<AccountLoginDialog>>& dialogs = openDialogs();
    QPointer<AccountLoginDialog> open = dialogs.value(account);
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    QWidget* parent = g_parent ? g_parent->data() : nullptr;
    auto* dialog = new AccountLoginDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAccount(account);
    dialog->setLoginMode(loginMode);
    LoginResult why;
    why.setCode(code, true);
    // An empty code or the success code gives nothing to explain, so the dialog opens without a
    // message.
    if (!code.isEmpty() && !why.compareCode(qint64(LOGIN_SUCCESS))) {
        dialog->showResult(why);
    }
    QObject::connect(dialog, &AccountLoginDialog::loggedIn, dialog,
        [dialog](const AccountData& a, bool keepPassword) {
            if (AccountStore::save(
                    a, keepPassword ? AccountStore::Password::Store : AccountStore::Password::Drop)
                < 0) {
                dialog->showMessage(AccountLoginDialog::tr("Logged in, but the account could not "
                                                           "be stored."),
                    true);
            }
        });
    // The name is captured by value because the handler runs long after openFor has returned. The
    // entry must go before the emptiness check, or the closing dialog would count itself: with two
    // open, closing the first leaves one and the flag stays; closing the second clears it.
    QObject::connect(dialog, &QDialog::finished, dialog, [account] {
        openDialogs().remove(account);
        // The library asks for no other dialog while the flag is set: clear it once none is
        // left open.
        if (openDialogs().isEmpty()) {
            Singleton<AccountManager>::instance()->endCallLoginDlg();
        }
    });
    dialogs.insert(account, dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

} // namespace

void installAccountLoginDialogHook(QWidget* parent)
{
    g_parent.reset(new QPointer<QWidget>(parent));
    // The call is queued even from the GUI thread, so the hook returns before the dialog exists;
    // the lambda therefore holds its own copies of the strings. The first two arguments are not
    // used.
    setLoginDialogHook([](int, int, const QString& loginName, const QString& strCode, int mode) {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app) {
            return;
        }
        QMetaObject::invokeMethod(
            app, [loginName, strCode, mode] { openFor(loginName, strCode, mode); },
            Qt::QueuedConnection);
    });
}

void removeAccountLoginDialogHook()
{
    // An empty hook stops new requests only: dialogs already open stay, and requests already
    // queued still run.
    setLoginDialogHook(LoginDialogHook());
}

QList<AccountLoginDialog*> openAccountLoginDialogs()
{
    QList<AccountLoginDialog*> list;
    for (const QPointer<AccountLoginDialog>& dialog : openDialogs()) {
        if (dialog) {
            list.append(dialog.data());
        }
    }
    return list;
}
