// SPDX-License-Identifier: BSD-3-Clause
// The login dialog as a person uses it, by keyboard (and the puzzle by mouse too), against the
// loopback service: what is typed reaches the service, the outcome is shown or closes the
// dialog, a poll ends at once when the user leaves it.

#include "accountlogindialog.h"
#include "testinterface_fixture.h"

#include "accountdb.h"
#include "hostservices.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>

using namespace AccountLogin;
using Endpoint = AuthService::Endpoint;

namespace {

QWidget* focused()
{
    return QApplication::focusWidget();
}

QString focusedName()
{
    return focused() ? focused()->objectName() : QString();
}

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(focused(), Qt::Key(key), modifiers);
}

void type(const QString& text)
{
    QTest::keyClicks(focused(), text);
}

/** Moves the focus with Tab alone until the control named `name` has it. */
bool tabTo(const QString& name)
{
    for (int i = 0; i < 40 && focusedName() != name; ++i) {
        press(Qt::Key_Tab);
    }
    return focusedName() == name;
}

template<typename T>
T* child(QWidget* w, const char* name)
{
    return w->findChild<T*>(QLatin1String(name));
}

} // namespace

class TestLoginDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY2(f.setUp(), qPrintable(f.error));
        clock.reset(new TestClock(1000));
        clockScope.reset(new ClockOverride(clock.get()));
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    void cleanup()
    {
        dialog.reset();
        clockScope.reset();
        clock.reset();
        f.tearDown();
    }

    void keyboardReachesEverything_data();
    void keyboardReachesEverything();
    void password_data();
    void password();
    void smsCode();
    void sim_data();
    void sim();
    void qrCode();
    void qrCodeExpiresAndRefreshes();
    void deviceAuthorization_data();
    void deviceAuthorization();
    void protectionSms();
    void slidePuzzleByKeys();
    void slidePuzzleByMouse();
    void pictureCode();
    void closingEndsPollAtOnce();

private:
    /** A shown, active dialog with the focus where it starts. */
    bool open()
    {
        dialog.reset(new AccountLoginDialog);
        dialog->show();
        QApplication::setActiveWindow(dialog.get());
        return QTest::qWaitForWindowActive(dialog.get());
    }
    bool waitPage(AccountLoginDialog::Page page)
    {
        return QTest::qWaitFor([&] { return dialog->currentPage() == page; }, 20000);
    }
    bool waitClosed(QDialog::DialogCode code)
    {
        return QTest::qWaitFor([&] { return !dialog->isVisible(); }, 20000)
            && dialog->result() == code;
    }
    /** Logs in `account` on the password page by keyboard. */
    void typePassword(const QString& account, const QString& password)
    {
        QCOMPARE(focusedName(), QStringLiteral("account"));
        type(account);
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("password"));
        type(password);
        press(Qt::Key_Return);
    }

    LoginFixture f {LoopbackFixture::interface()};
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ClockOverride> clockScope;
    std::unique_ptr<AccountLoginDialog> dialog;
};

void TestLoginDialog::keyboardReachesEverything_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("controls");
    QTest::newRow("password") << int(AccountLoginDialog::PasswordPage)
                              << QStringList {
                                     "ways", "account", "password", "remember", "login", "close"};
    QTest::newRow("SMS code") << int(AccountLoginDialog::SmsCodePage)
                              << QStringList {
                                     "ways", "account", "smsCode", "sendSms", "smsLogin", "close"};
    QTest::newRow("SIM") << int(AccountLoginDialog::SimPage)
                         << QStringList {"ways", "account", "simStart", "close"};
    QTest::newRow("QR code") << int(AccountLoginDialog::QrCodePage)
                             << QStringList {"ways", "qrRefresh", "close"};
}

void TestLoginDialog::keyboardReachesEverything()
{
    QFETCH(int, page);
    QFETCH(QStringList, controls);
    QVERIFY(open());
    QCOMPARE(focusedName(), QStringLiteral("account"));
    dialog->showWay(AccountLoginDialog::Page(page));
    QStringList reached;
    for (int i = 0; i < 2 * controls.size() + 2; ++i) {
        press(Qt::Key_Tab);
        if (!reached.contains(focusedName())) {
            reached << focusedName();
        }
    }
    for (const QString& c : controls) {
        QVERIFY2(reached.contains(c),
            qPrintable(c + QStringLiteral(" not reached: ") + reached.join(',')));
    }
    // Every input and picture says what it is to a screen reader.
    for (QWidget* w : dialog->findChildren<QWidget*>()) {
        if (qobject_cast<QLineEdit*>(w) || w->objectName() == QLatin1String("qrCode")
            || w->objectName() == QLatin1String("deviceQrCode")
            || w->objectName() == QLatin1String("picture")
            || w->objectName() == QLatin1String("slidePuzzle")) {
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
    }
}

void TestLoginDialog::password_data()
{
    QTest::addColumn<bool>("right");
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("chinese");
    QTest::newRow("right, remembered") << true << true << false;
    QTest::newRow("right, not remembered") << true << false << false;
    QTest::newRow("wrong, English") << false << false << false;
    QTest::newRow("wrong, Chinese") << false << false << true;
}

void TestLoginDialog::password()
{
    QFETCH(bool, right);
    QFETCH(bool, remember);
    QFETCH(bool, chinese);
    if (chinese) {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        QVERIFY(installAccountTranslations());
    }
    const AuthService::ServiceAccount a = f.addAccount();
    QVERIFY(open());
    int loggedIn = 0;
    AccountData account;
    bool kept = false;
    QObject scope; // ends the connection before the locals it writes
    connect(
        dialog.get(), &AccountLoginDialog::loggedIn, &scope, [&](const AccountData& a, bool keep) {
            ++loggedIn;
            account = a;
            kept = keep;
        });
    QCOMPARE(focusedName(), QStringLiteral("account"));
    type(a.account);
    press(Qt::Key_Tab);
    type(right ? a.password : QStringLiteral("not it"));
    if (remember) {
        press(Qt::Key_Tab);
        QCOMPARE(focusedName(), QStringLiteral("remember"));
        press(Qt::Key_Space);
        press(Qt::Key_Backtab);
    }
    press(Qt::Key_Return);
    if (right) {
        QVERIFY(waitClosed(QDialog::Accepted));
        QCOMPARE(loggedIn, 1);
        QCOMPARE(account.mAccount, a.account);
        QVERIFY(f.service->isTokenValid(account.mToken));
        QCOMPARE(kept, remember);
        QCOMPARE(dialog->rememberPassword(), remember);
        // What was typed is what the service checked.
        QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(
            !dialog->session()->isBusy() && !dialog->message().isEmpty(), 20000);
        QVERIFY(dialog->isVisible());
        LoginResult expected;
        expected.setCode(CLOUD_LOGIN_CODE_PASSWORD_ERR, true);
        QCOMPARE(
            dialog->message(), chinese ? expected.getErrorStringCN() : expected.getErrorString());
        if (chinese) {
            QVERIFY(expected.getErrorStringCN() != expected.getErrorString());
            removeAccountTranslations();
        }
        // The user can try again at once: the password is selected for retyping.
        QCOMPARE(focusedName(), QStringLiteral("password"));
        QCOMPARE(loggedIn, 0);
    }
}

void TestLoginDialog::smsCode()
{
    const AuthService::ServiceAccount a = f.addAccount();
    QVERIFY(open());
    type(a.account);
    QVERIFY(tabTo(QStringLiteral("ways")));
    press(Qt::Key_Right);
    QCOMPARE(dialog->currentPage(), AccountLoginDialog::SmsCodePage);
    QVERIFY(tabTo(QStringLiteral("sendSms")));
    press(Qt::Key_Space);
    auto* send = child<QPushButton>(dialog.get(), "sendSms");
    QTRY_VERIFY_WITH_TIMEOUT(dialog->session()->smsResendSecondsLeft() > 0, 20000);
    // The count-down keeps a second code from being asked for before its time.
    QVERIFY(!send->isEnabled());
    QVERIFY(send->text().contains(QString::number(dialog->session()->smsResendSecondsLeft())));
    QCOMPARE(focusedName(), QStringLiteral("smsCode"));
    type(f.service->lastSmsCode(a.account));
    press(Qt::Key_Return);
    QVERIFY(waitClosed(QDialog::Accepted));
    QCOMPARE(dialog->loggedInAccount().mAccount, a.account);
    QCOMPARE(f.service->smsChallenges(a.account).size(), 1);
}

void TestLoginDialog::sim_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("confirmed on the phone") << true;
    QTest::newRow("user stops waiting") << false;
}

void TestLoginDialog::sim()
{
    QFETCH(bool, confirm);
    if (!confirm) {
        // Pauses block until woken: only a real stop ends this poll.
        clockScope.reset();
        clock.reset(new TestClock(0));
        clockScope.reset(new ClockOverride(clock.get()));
    }
    const AuthService::ServiceAccount a = f.addAccount();
    QVERIFY(open());
    type(a.account);
    dialog->showWay(AccountLoginDialog::SimPage);
    if (confirm) {
        // The phone answers while the poll waits for its second attempt.
        clock->m_onPause = [&](int n) {
            if (n == 1) {
                f.service->confirmSim(f.service->simTasks(a.account).value(0).taskId);
            }
        };
    }
    QVERIFY(tabTo(QStringLiteral("simStart")));
    press(Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(f.service->simTasks(a.account).size() == 1, 20000);
    if (confirm) {
        QVERIFY(waitClosed(QDialog::Accepted));
        QCOMPARE(dialog->loggedInAccount().mAccount, a.account);
        return;
    }
    // The poll starts from the event loop once the SIM request has been answered.
    QTRY_COMPARE_WITH_TIMEOUT(dialog->session()->operation(), AccountSession::AwaitingSim, 20000);
    QVERIFY(clock->waitForPause());
    QTRY_COMPARE_WITH_TIMEOUT(focusedName(), QStringLiteral("simCancel"), 20000);
    press(Qt::Key_Space);
    QVERIFY(!dialog->session()->isBusy());
    const int polls = f.service->requestCount(Endpoint::SimResult);
    QTest::qWait(50);
    QCOMPARE(f.service->requestCount(Endpoint::SimResult), polls);
    QVERIFY(dialog->isVisible());
}

void TestLoginDialog::qrCode()
{
    const AuthService::ServiceAccount a = f.addAccount();
    QVERIFY(open());
    // The phone scans the code the dialog draws while the poll waits, and confirms at its next
    // pause.
    QString drawn;
    QString statusWhenScanned;
    QObject scope; // ends the connections before the locals they write
    clock->m_onPause = [&](int n) {
        if (n == 1) {
            f.service->scanQr(drawn, a.account);
        } else if (n == 2) {
            f.service->confirmQr(f.service->qrSessions().value(0).sessionId);
        }
    };
    connect(dialog->session(), &AccountSession::qrCodeReady, &scope,
        [&] { drawn = child<QWidget>(dialog.get(), "qrCode")->property("content").toString(); });
    connect(dialog->session(), &AccountSession::qrCodeScanned, &scope,
        [&] { statusWhenScanned = child<QLabel>(dialog.get(), "qrStatus")->text(); });
    dialog->showWay(AccountLoginDialog::QrCodePage);
    QVERIFY(waitClosed(QDialog::Accepted));
    QVERIFY(!drawn.isEmpty());
    QCOMPARE(drawn, dialog->session()->qrContent());
    QVERIFY2(statusWhenScanned.contains(QStringLiteral("confirm on your phone")),
        qPrintable(statusWhenScanned));
    QCOMPARE(dialog->loggedInAccount().mAccount, a.account);
}

void TestLoginDialog::qrCodeExpiresAndRefreshes()
{
    const AuthService::ServiceAccount a = f.addAccount();
    QVERIFY(open());
    QString first;
    QObject scope; // ends the connection before the local it writes
    clock->m_onPause = [&](int n) {
        if (n == 1) {
            f.service->scanQr(first, a.account);
            f.service->expireQr(f.service->qrSessions().value(0).sessionId);
        }
    };
    connect(dialog->session(), &AccountSession::qrCodeReady, &scope,
        [&](const QString&, const QString& content, int) {
            if (first.isEmpty()) {
                first = content;
            }
        });
    dialog->showWay(AccountLoginDialog::QrCodePage);
    QTRY_VERIFY_WITH_TIMEOUT(!first.isEmpty() && !dialog->session()->isBusy(), 20000);
    QVERIFY(child<QLabel>(dialog.get(), "qrStatus")->text().contains(QStringLiteral("expired")));
    QCOMPARE(focusedName(), QStringLiteral("qrRefresh"));
    clock->m_onPause = nullptr;
    clockScope.reset();
    clock.reset(new TestClock(0));
    clockScope.reset(new ClockOverride(clock.get()));
    press(Qt::Key_Return);
    QTRY_COMPARE_WITH_TIMEOUT(
        dialog->session()->operation(), AccountSession::AwaitingQrScan, 20000);
    QVERIFY(!dialog->session()->qrContent().isEmpty());
    QVERIFY(dialog->session()->qrContent() != first);
    dialog->reject();
}

void TestLoginDialog::deviceAuthorization_data()
{
    QTest::addColumn<bool>("approve");
    QTest::newRow("authorized on the trusted device") << true;
    QTest::newRow("user goes back") << false;
}

void TestLoginDialog::deviceAuthorization()
{
    QFETCH(bool, approve);
    AuthService::ServiceAccount a = f.addAccount();
    a.requireTrustedDevice = true;
    f.service->updateAccount(a);
    if (approve) {
        clock->m_onPause = [&](int n) {
            if (n == 2) {
                f.service->approveDevice(f.service->authRecords(a.account).value(0).id);
            }
        };
    } else {
        clockScope.reset();
        clock.reset(new TestClock(0));
        clockScope.reset(new ClockOverride(clock.get()));
    }
    QVERIFY(open());
    QString message;
    bool qrShown = false;
    QObject scope; // ends the connection before the locals it writes
    connect(
        dialog.get(), &AccountLoginDialog::pageChanged, &scope, [&](AccountLoginDialog::Page p) {
            if (p == AccountLoginDialog::DeviceAuthorizationPage) {
                QTimer::singleShot(0, &scope, [&] {
                    message = dialog->message();
                    qrShown = child<QWidget>(dialog.get(), "deviceQrCode")->isVisible();
                });
            }
        });
    typePassword(a.account, a.password);
    if (approve) {
        QVERIFY(waitClosed(QDialog::Accepted));
        QVERIFY(qrShown);
        QVERIFY2(message.contains(QStringLiteral("authorize")), qPrintable(message));
        QCOMPARE(dialog->loggedInAccount().mAccount, a.account);
        return;
    }
    QVERIFY(waitPage(AccountLoginDialog::DeviceAuthorizationPage));
    QVERIFY(clock->waitForPause());
    QCOMPARE(focusedName(), QStringLiteral("deviceBack"));
    press(Qt::Key_Space);
    QCOMPARE(dialog->currentPage(), AccountLoginDialog::PasswordPage);
    QVERIFY(!dialog->session()->isBusy());
}

void TestLoginDialog::protectionSms()
{
    AuthService::ServiceAccount a = f.addAccount();
    a.protection = AuthService::Protection::User;
    f.service->updateAccount(a);
    QVERIFY(open());
    typePassword(a.account, a.password);
    QVERIFY(waitPage(AccountLoginDialog::ProtectionSmsPage));
    // The code goes out by itself, once.
    QTRY_COMPARE_WITH_TIMEOUT(f.service->smsChallenges(a.account).size(), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->session()->isBusy(), 20000);
    QCOMPARE(focusedName(), QStringLiteral("protectCode"));
    type(QStringLiteral("000000"));
    press(Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(
        !dialog->session()->isBusy() && f.service->requestCount(Endpoint::SmsVerify) == 1, 20000);
    QCOMPARE(dialog->currentPage(), AccountLoginDialog::ProtectionSmsPage);
    QVERIFY(!dialog->message().isEmpty());
    auto* code = child<QLineEdit>(dialog.get(), "protectCode");
    code->clear();
    code->setFocus();
    type(f.service->lastSmsCode(a.account));
    press(Qt::Key_Return);
    QVERIFY(waitClosed(QDialog::Accepted));
    QCOMPARE(f.service->smsChallenges(a.account).size(), 1);
}

void TestLoginDialog::slidePuzzleByKeys()
{
    const AuthService::ServiceAccount a = f.addAccount();
    f.service->requireCaptcha(a.account);
    QVERIFY(open());
    typePassword(a.account, a.password);
    QVERIFY(waitPage(AccountLoginDialog::SlidePuzzlePage));
    QCOMPARE(focusedName(), QStringLiteral("slidePuzzle"));
    const int answer = f.service->captchaAnswer(a.account).toInt();
    QVERIFY(answer > 10);
    for (int i = 0; i < answer / 10; ++i) {
        press(Qt::Key_Right, Qt::ShiftModifier);
    }
    for (int i = 0; i < answer % 10; ++i) {
        press(Qt::Key_Right);
    }
    QVERIFY(child<QLabel>(dialog.get(), "puzzleOffset")->text().contains(QString::number(answer)));
    press(Qt::Key_Return);
    QVERIFY(waitClosed(QDialog::Accepted));
    QCOMPARE(dialog->loggedInAccount().mAccount, a.account);
}

void TestLoginDialog::slidePuzzleByMouse()
{
    const AuthService::ServiceAccount a = f.addAccount();
    f.service->requireCaptcha(a.account);
    QVERIFY(open());
    typePassword(a.account, a.password);
    QVERIFY(waitPage(AccountLoginDialog::SlidePuzzlePage));
    QWidget* puzzle = child<QWidget>(dialog.get(), "slidePuzzle");
    const int answer = f.service->captchaAnswer(a.account).toInt();
    // Grab the piece (at the left edge, in the middle) and drop it over the gap.
    const QPoint grab(8, puzzle->height() / 2);
    QTest::mousePress(puzzle, Qt::LeftButton, Qt::NoModifier, grab);
    const QPoint to = grab + QPoint(answer, 0);
    QMouseEvent move(QEvent::MouseMove, to, puzzle->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
        Qt::NoModifier);
    QCoreApplication::sendEvent(puzzle, &move);
    QTest::mouseRelease(puzzle, Qt::LeftButton, Qt::NoModifier, grab + QPoint(answer, 0));
    QVERIFY(child<QLabel>(dialog.get(), "puzzleOffset")->text().contains(QString::number(answer)));
    QVERIFY(tabTo(QStringLiteral("puzzleConfirm")));
    press(Qt::Key_Space);
    QVERIFY(waitClosed(QDialog::Accepted));
}

void TestLoginDialog::pictureCode()
{
    const AuthService::ServiceAccount a = f.addAccount();
    f.service->requireCaptcha(a.account);
    QVERIFY(open());
    typePassword(a.account, a.password);
    QVERIFY(waitPage(AccountLoginDialog::SlidePuzzlePage));
    QVERIFY(tabTo(QStringLiteral("puzzlePicture")));
    press(Qt::Key_Space);
    QVERIFY(waitPage(AccountLoginDialog::PictureCodePage));
    QTRY_VERIFY_WITH_TIMEOUT(!dialog->session()->isBusy(), 20000);
    auto* picture = child<QLabel>(dialog.get(), "picture");
    QVERIFY(!picture->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(focusedName(), QStringLiteral("pictureAnswer"));
    type(QStringLiteral("ZZZZ"));
    press(Qt::Key_Return);
    // A wrong answer: a new picture and the service's reason; the page stays.
    QTRY_VERIFY_WITH_TIMEOUT(
        f.service->requestCount(Endpoint::Captcha) == 3 && !dialog->session()->isBusy(), 20000);
    QCOMPARE(dialog->currentPage(), AccountLoginDialog::PictureCodePage);
    QCOMPARE(dialog->message(), LoginResult::catalogueText(CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR));
    QCOMPARE(focusedName(), QStringLiteral("pictureAnswer"));
    type(f.service->captchaAnswer(a.account));
    press(Qt::Key_Return);
    QVERIFY(waitClosed(QDialog::Accepted));
}

void TestLoginDialog::closingEndsPollAtOnce()
{
    clockScope.reset();
    clock.reset(new TestClock(0));
    clockScope.reset(new ClockOverride(clock.get()));
    QVERIFY(open());
    dialog->showWay(AccountLoginDialog::QrCodePage);
    QTRY_COMPARE_WITH_TIMEOUT(
        dialog->session()->operation(), AccountSession::AwaitingQrScan, 20000);
    QVERIFY(clock->waitForPause());
    press(Qt::Key_Escape);
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QVERIFY(!dialog->session()->isBusy());
}

QTEST_MAIN(TestLoginDialog)
#include "testlogindialog.moc"
