// SPDX-License-Identifier: BSD-3-Clause
// The reference host's login dialog: the library's request for it (a silent re-login that
// failed) opens one dialog for the account, whose login is stored, and closing it clears the
// registry's dialog flag. One store for the suite: the store singleton keeps its first path.

#include "accountlogindialog.h"
#include "testinterface_fixture.h"

#include "hostservices.h"

#include <QApplication>
#include <QPointer>

#include <thread>

using namespace AccountLogin;

namespace {

void press(int key)
{
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
}

AccountLoginDialog* onlyDialog()
{
    const QList<AccountLoginDialog*> open = openAccountLoginDialogs();
    return open.size() == 1 ? open.first() : nullptr;
}

/** Types `password` into the dialog the hook opened and submits it by keyboard. */
bool logInThrough(AccountLoginDialog* dialog, const QString& password, bool remember)
{
    QApplication::setActiveWindow(dialog);
    if (!QTest::qWaitForWindowActive(dialog)) {
        return false;
    }
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->objectName() != QLatin1String("password")) {
        return false;
    }
    QTest::keyClicks(focus, password);
    if (remember) {
        press(Qt::Key_Tab);
        press(Qt::Key_Space);
    }
    press(Qt::Key_Return);
    return true;
}

AccountManager* registry()
{
    return Singleton<AccountManager>::instance();
}

} // namespace

class TestLoginDialogHook : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(f.setUp(), qPrintable(f.error));
        clock.reset(new TestClock(1000));
        clockScope.reset(new ClockOverride(clock.get()));
        installAccountLoginDialogHook();
    }
    void cleanupTestCase()
    {
        removeAccountLoginDialogHook();
        clockScope.reset();
        clock.reset();
        f.tearDown();
    }

    void requestOpensOneDialogAndStoresItsLogin();
    void failedSilentReloginAsksForTheDialog();

private:
    LoginFixture f {LoopbackFixture::interface()};
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ClockOverride> clockScope;
    AuthService::ServiceAccount stored;
};

void TestLoginDialogHook::requestOpensOneDialogAndStoresItsLogin()
{
    stored = f.addAccount();
    registry()->beginCallLoginDlg();
    // Two requests for one account (from two threads of the host, say): one dialog.
    const QString code = QString::number(CLOUD_LOGIN_CODE_PASSWORD_ERR);
    std::thread other(
        [&] { callLogin(-99999, -999999, stored.account, code, MailAccount::PasswordLoginMode); });
    other.join();
    callLogin(-99999, -999999, stored.account, code, MailAccount::PasswordLoginMode);
    QTRY_VERIFY_WITH_TIMEOUT(onlyDialog(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(openAccountLoginDialogs().size(), 1);
    QPointer<AccountLoginDialog> dialog = onlyDialog();
    QCOMPARE(dialog->account(), stored.account);
    QCOMPARE(dialog->currentPage(), AccountLoginDialog::PasswordPage);
    QCOMPARE(dialog->message(), LoginResult::catalogueText(CLOUD_LOGIN_CODE_PASSWORD_ERR));

    QVERIFY(logInThrough(dialog, stored.password, true));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 20000);
    QVERIFY(!registry()->isCallLoginDlg());
    const MailAccount row = MailAccount::find(stored.account);
    QCOMPARE(row.sAccount, stored.account);
    QVERIFY(f.service->isTokenValid(row.sToken));
    QCOMPARE(row.password(), stored.password);
}

void TestLoginDialogHook::failedSilentReloginAsksForTheDialog()
{
    QVERIFY(!stored.account.isEmpty());
    // The password changed elsewhere: the kept one no longer logs in.
    stored.password = QStringLiteral("Changed#2");
    f.service->updateAccount(stored);
    registry()->deleteLoginAccount(stored.account, true);

    LoginResult result;
    AccountData data;
    QVERIFY(!AccountInterface::loginAccount(
        stored.account, result, data, QStringLiteral("test"), false));
    QCOMPARE(result.getNumCode(), qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR));
    // While the dialog is up, further callers are told a login is under way, and no second
    // dialog opens.
    LoginResult again;
    QVERIFY(!AccountInterface::loginAccount(
        stored.account, again, data, QStringLiteral("test"), false));
    QTRY_VERIFY_WITH_TIMEOUT(onlyDialog(), 20000);
    QCoreApplication::processEvents();
    QCOMPARE(openAccountLoginDialogs().size(), 1);
    QPointer<AccountLoginDialog> dialog = onlyDialog();
    QCOMPARE(dialog->account(), stored.account);
    QCOMPARE(dialog->message(), LoginResult::catalogueText(CLOUD_LOGIN_CODE_PASSWORD_ERR));

    QVERIFY(logInThrough(dialog, stored.password, true));
    QTRY_VERIFY_WITH_TIMEOUT(dialog.isNull(), 20000);
    QVERIFY(!registry()->isCallLoginDlg());
    QCOMPARE(MailAccount::find(stored.account).password(), stored.password);
    // The next module that needs the account gets it without the user.
    QVERIFY(AccountInterface::loginAccount(
        stored.account, result, data, QStringLiteral("test"), false));
    QVERIFY(f.service->isTokenValid(data.mToken));
}

QTEST_MAIN(TestLoginDialogHook)
#include "testlogindialoghook.moc"
