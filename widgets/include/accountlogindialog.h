// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accountwidgets_export.h"

#include "accountbase.h"
#include "accountsession.h"

#include <QDialog>
#include <QString>

#include <memory>

class QTranslator;

/**
 * The login dialog: every way of logging in (password, SMS code, SIM confirmation on the
 * phone, QR code) and every follow-up the service may ask for (trusted-device QR code,
 * login-protection SMS, picture code, slide puzzle), on an AccountSession. Usable by
 * keyboard alone: the account field has the focus at start, Tab reaches every control,
 * Return submits the page, Escape closes.
 *
 * On a login it emits loggedIn() and closes with Accepted; storing the account is the host's
 * (installAccountLoginDialogHook() does it for the reference host). Failures show the result's
 * message in the interface language (Chinese when the default locale is Chinese). Closing
 * ends whatever the dialog is waiting for at once.
 */
class ACCOUNTWIDGETS_EXPORT AccountLoginDialog : public QDialog
{
    Q_OBJECT

public:
    /** The pages; the first four are the ways the user picks, the others follow a refusal. */
    enum Page {
        PasswordPage,
        SmsCodePage,
        SimPage,
        QrCodePage,
        DeviceAuthorizationPage,
        ProtectionSmsPage,
        PictureCodePage,
        SlidePuzzlePage,
    };
    Q_ENUM(Page)

    explicit AccountLoginDialog(QWidget* parent = nullptr);
    ~AccountLoginDialog() override;

    /** Fills in the account (and keeps it when the user switches ways). */
    void setAccount(const QString& account);
    QString account() const;
    /** Opens the page of a login mode; the single-sign-on token has none (password page). */
    void setLoginMode(int loginMode);
    /** Shows one of the four ways; follow-up pages open only from a refusal. */
    void showWay(Page page);
    Page currentPage() const;

    /** Shows a result's message (the interface language's), as an error unless code 0. */
    void showResult(const AccountLogin::LoginResult& result);
    /** Shows a text for the user; `error` draws it as a failure. */
    void showMessage(const QString& text, bool error);
    QString message() const;

    /** The account of the login that closed the dialog; empty before. */
    AccountLogin::AccountData loggedInAccount() const;
    /** Whether the user asked to keep the password for later silent logins. */
    bool rememberPassword() const;

    /** The session the dialog runs on (e.g. to shorten the SMS resend interval). */
    AccountSession* session() const;

    /**
     * Installs the dialog's Chinese catalogue into the application when `locale` is Chinese;
     * true when installed (or already). Call after the QApplication exists.
     */
    static bool installTranslations(const QLocale& locale);

Q_SIGNALS:
    void loggedIn(const AccountLogin::AccountData& account, bool rememberPassword);
    /** The visible page changed (also to a follow-up page). */
    void pageChanged(AccountLoginDialog::Page page);

public Q_SLOTS:
    void reject() override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

/**
 * The reference host's login dialog (setLoginDialogHook): when the library asks for it
 * (AccountInterface::loginAccount() could not log an account in), an AccountLoginDialog opens
 * on the GUI thread for that account, in its login mode, with the failure's message. A
 * successful login is stored (password kept when the user ticked "Remember password"); when
 * the dialog closes, the registry's dialog flag is cleared (endCallLoginDlg). A request for an
 * account whose dialog is open raises that one instead of opening another. `parent` may be
 * null. Call from the GUI thread after the QApplication exists; the library may call the hook
 * from any thread.
 */
ACCOUNTWIDGETS_EXPORT void installAccountLoginDialogHook(QWidget* parent = nullptr);
/** Removes the hook; open dialogs stay open. */
ACCOUNTWIDGETS_EXPORT void removeAccountLoginDialogHook();
/** The dialogs the hook opened that are still open (for a host's own bookkeeping). */
ACCOUNTWIDGETS_EXPORT QList<AccountLoginDialog*> openAccountLoginDialogs();
