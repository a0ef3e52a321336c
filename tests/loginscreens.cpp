// SPDX-License-Identifier: BSD-3-Clause
// Opens every page of the login dialog against the loopback service, in a real window, and
// saves what it shows: the README's pictures, and what the screenshot suite checks.
//
//   loginscreens --out DIR [--lang en|zh] [--scale N] [--only NAME] [--qr-content FILE]

#include "accountlogindialog.h"

#include "authservice.h"
#include "hostservices.h"
#include "servicefixture.h"
#include "testenv.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <memory>

using namespace AccountLogin;

namespace {

// Starts a loopback account service, brings a fresh login dialog to each wanted page and saves a
// PNG of it. main() sets scale and language, starts the service and registers the accounts below,
// then hands over to Shots::run(). For each page run() passes shoot() a small function that types,
// clicks and waits; shoot() shows the dialog, calls it and grabs the result. Everything runs on
// the GUI thread, so each wait goes through waitFor(), which keeps events flowing. A page that
// fails is reported and turns the exit code to 1, but the remaining pages are still tried.
const QString kPassword = QStringLiteral("Demo#Passw0rd");
// The plain account: addAccounts() gives it neither a device demand nor protection.
const QString alice = QStringLiteral("13800000001");
const QString bob = QStringLiteral("13800000002"); // untrusted device
const QString carol = QStringLiteral("13800000003"); // login protection
const QString dave = QStringLiteral("13800000004"); // captcha demanded
const QString erin = QStringLiteral("13800000005"); // SIM

// Polls `done` while running the event loop, because timers, network replies and painting would
// stand still in a blocking wait. The condition is tested before the clock, so one already true
// returns at once. A condition that is always false makes it a plain pause, whose false result the
// caller ignores.
bool waitFor(const std::function<bool()>& done, int limitMs = 15000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // Keeps the loop from taking a whole processor core when no events are pending.
        QThread::msleep(5);
    }
    return true;
}

// Searches the whole widget tree by object name and type, and gives null when nothing matches.
// typeInto() and click() use the result directly, so their names must exist in the dialog with a
// fitting type.
template<typename T>
T* child(QWidget* dialog, const char* name)
{
    return dialog->findChild<T*>(QLatin1String(name));
}

// Holds what the pictures have in common. The service is kept by reference and must outlive this
// object.
class Shots
{
public:
    Shots(AuthService& service, const QString& out, const QString& suffix)
        : m_service(service)
        , m_out(out)
        , m_suffix(suffix)
    {
    }

    /** Shows a fresh dialog, lets `drive` bring it to the page, saves it; false on failure. */
    bool shoot(const QString& name, const std::function<bool(AccountLoginDialog&)>& drive)
    {
        // A new dialog for each picture, so no text or running login carries over from the page
        // before.
        AccountLoginDialog dialog;
        dialog.show();
        // The page is driven only once the window is really on screen.
        if (!QTest_waitExposed(dialog)) {
            std::fprintf(stderr, "%s: the window was not shown\n", qPrintable(name));
            return false;
        }
        if (!drive(dialog)) {
            std::fprintf(stderr, "%s: the dialog did not reach the page (message: %s)\n",
                qPrintable(name), qPrintable(dialog.message()));
            return false;
        }
        // Layout and paint settle before the grab.
        waitFor([] { return false; }, 150);
        // grab() renders the widget itself, so the picture has no window frame and nothing that
        // lies over it.
        const QPixmap shot = dialog.grab();
        // The QR code alone too: the suite checks it is drawn without a grey pixel.
        if (QWidget* qr = child<QWidget>(&dialog, "qrCode"); qr && qr->isVisible()) {
            const QString qrPath = m_out + QLatin1Char('/') + name + QStringLiteral("-code")
                + m_suffix + QStringLiteral(".png");
            if (!qr->grab().save(qrPath, "PNG")) {
                return false;
            }
        }
        const QString path = m_out + QLatin1Char('/') + name + m_suffix + QStringLiteral(".png");
        if (!shot.save(path, "PNG")) {
            std::fprintf(stderr, "%s: cannot write %s\n", qPrintable(name), qPrintable(path));
            return false;
        }
        // Standard output carries only the page paths; errors go to standard error, so the list
        // can be read by a script.
        std::printf("%s\n", qPrintable(path));
        dialog.reject();
        return true;
    }

    static bool QTest_waitExposed(QWidget& w)
    {
        // windowHandle() is null until the native window has been created, so it is tested first.
        return waitFor([&] { return w.windowHandle() && w.windowHandle()->isExposed(); });
    }

    // Filled by the "qr" page alone and empty otherwise; main() reads it after run().
    QString qrContent;

    bool run(const QString& only);

private:
    AuthService& m_service;
    QString m_out;
    QString m_suffix;
};

void typeInto(QWidget* dialog, const char* name, const QString& text)
{
    child<QLineEdit>(dialog, name)->setText(text);
}

void click(QWidget* dialog, const char* name)
{
    // click() on a disabled button does nothing, which then shows as a time-out in the wait that
    // follows.
    child<QAbstractButton>(dialog, name)->click();
}

// Takes the pages in a fixed order. `ok &=` still evaluates its right side after a failure, so one
// bad page does not keep the others from being saved.
bool Shots::run(const QString& only)
{
    bool ok = true;
    // An empty name selects every page; a name that matches none takes no picture and leaves the
    // result true.
    auto want = [&](const char* name) { return only.isEmpty() || only == QLatin1String(name); };

    if (want("password")) {
        ok &= shoot(QStringLiteral("password"), [&](AccountLoginDialog& d) {
            d.setAccount(alice);
            // Wrong on purpose: this page is shown with the error message of a refused login.
            typeInto(&d, "password", QStringLiteral("wrong-one"));
            child<QCheckBox>(&d, "remember")->setChecked(true);
            click(&d, "login");
            // Both conditions matter: the message must be there, and the form must no longer be in
            // its busy state.
            return waitFor([&] { return !d.message().isEmpty() && !d.session()->isBusy(); });
        });
    }
    if (want("sms")) {
        ok &= shoot(QStringLiteral("sms"), [&](AccountLoginDialog& d) {
            d.setAccount(alice);
            d.showWay(AccountLoginDialog::SmsCodePage);
            click(&d, "sendSms");
            // The resend countdown starting is the sign that the code was sent, so the service has
            // one to hand out below.
            if (!waitFor([&] { return d.session()->smsResendSecondsLeft() > 0; })) {
                return false;
            }
            // Just the first three characters, to show a half-typed code: 123456 would appear as
            // 123.
            typeInto(&d, "smsCode", m_service.lastSmsCode(alice).left(3));
            // Lets the countdown run before the picture; from a start of 60 this takes about two
            // seconds.
            return waitFor([&] { return d.session()->smsResendSecondsLeft() <= 58; });
        });
    }
    if (want("sim")) {
        ok &= shoot(QStringLiteral("sim"), [&](AccountLoginDialog& d) {
            d.setAccount(erin);
            d.showWay(AccountLoginDialog::SimPage);
            click(&d, "simStart");
            // The picture is taken while the session is still waiting for the SIM step, not after
            // it.
            return waitFor([&] { return d.session()->operation() == AccountSession::AwaitingSim; });
        });
    }
    if (want("qr")) {
        ok &= shoot(QStringLiteral("qr"), [&](AccountLoginDialog& d) {
            d.showWay(AccountLoginDialog::QrCodePage);
            if (!waitFor(
                    [&] { return d.session()->operation() == AccountSession::AwaitingQrScan; })) {
                return false;
            }
            // Copied here because the session belongs to a dialog that is gone once shoot()
            // returns.
            qrContent = d.session()->qrContent();
            // A pause of 1.1 seconds; its result is not used.
            waitFor([] { return false; }, 1100);
            return true;
        });
    }
    if (want("device")) {
        ok &= shoot(QStringLiteral("device"), [&](AccountLoginDialog& d) {
            d.setAccount(bob);
            // The password is right: it is the account's requireTrustedDevice flag that leads to
            // this page instead of a finished login.
            typeInto(&d, "password", kPassword);
            click(&d, "login");
            return waitFor(
                [&] { return d.currentPage() == AccountLoginDialog::DeviceAuthorizationPage; });
        });
    }
    if (want("protection")) {
        ok &= shoot(QStringLiteral("protection"), [&](AccountLoginDialog& d) {
            d.setAccount(carol);
            typeInto(&d, "password", kPassword);
            click(&d, "login");
            // The page alone is not enough; waiting for the countdown too shows it with the SMS
            // already sent.
            return waitFor([&] {
                return d.currentPage() == AccountLoginDialog::ProtectionSmsPage
                    && d.session()->smsResendSecondsLeft() > 0;
            });
        });
    }
    if (want("puzzle")) {
        ok &= shoot(QStringLiteral("puzzle"), [&](AccountLoginDialog& d) {
            // Asked for before the login starts, and again in the "picture" page, so either can be
            // run alone with --only.
            m_service.requireCaptcha(dave);
            d.setAccount(dave);
            typeInto(&d, "password", kPassword);
            click(&d, "login");
            if (!waitFor([&] { return d.currentPage() == AccountLoginDialog::SlidePuzzlePage; })) {
                return false;
            }
            // Part of the way, as a person dragging it would leave it.
            QWidget* puzzle = child<QWidget>(&d, "slidePuzzle");
            // Six key presses with Shift held. sendEvent() delivers each before it returns and
            // does not take ownership, so an event on the stack is fine.
            for (int i = 0; i < 6; ++i) {
                QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::ShiftModifier);
                QCoreApplication::sendEvent(puzzle, &press);
            }
            return true;
        });
    }
    if (want("picture")) {
        ok &= shoot(QStringLiteral("picture"), [&](AccountLoginDialog& d) {
            m_service.requireCaptcha(dave);
            d.setAccount(dave);
            typeInto(&d, "password", kPassword);
            click(&d, "login");
            if (!waitFor([&] { return d.currentPage() == AccountLoginDialog::SlidePuzzlePage; })) {
                return false;
            }
            // The picture code is reached from the slide puzzle, so that page has to be up before
            // this button can be used.
            click(&d, "puzzlePicture");
            return waitFor([&] {
                return d.currentPage() == AccountLoginDialog::PictureCodePage
                    && !d.session()->isBusy();
            });
        });
    }
    return ok;
}

void addAccounts(AuthService& service)
{
    int n = 0;
    for (const QString& name : {alice, bob, carol, dave, erin}) {
        AuthService::ServiceAccount a = ServiceFixture::account(name, kPassword);
        // Numbers follow the list order, from user-1 for the first account to user-5 for the last.
        a.userId = QStringLiteral("user-%1").arg(++n);
        a.requireTrustedDevice = name == bob;
        a.protection
            = name == carol ? AuthService::Protection::User : AuthService::Protection::None;
        service.addAccount(a);
    }
}

// Returns the word after `name`. A missing option and one at the very end both give an empty
// string, which callers treat as not given. The next word is taken even if it is an option itself.
QString argument(const QStringList& args, const QString& name)
{
    const int i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : QString();
}

} // namespace

int main(int argc, char** argv)
{
    // Collected by hand because the scale is needed before QApplication exists, and
    // QCoreApplication::arguments() works only after.
    QStringList raw;
    for (int i = 0; i < argc; ++i) {
        raw << QString::fromLocal8Bit(argv[i]);
    }
    const QString scale = argument(raw, QStringLiteral("--scale"));
    if (!scale.isEmpty()) {
        // Qt reads this variable while the application object is being constructed; setting it
        // later would not scale anything.
        qputenv("QT_SCALE_FACTOR", scale.toLatin1());
    }
    QApplication app(argc, argv);
    // Read again because QApplication takes out the options meant for Qt itself, such as
    // -platform.
    const QStringList args = QCoreApplication::arguments();
    const QString out = argument(args, QStringLiteral("--out"));
    const bool zh = argument(args, QStringLiteral("--lang")) == QLatin1String("zh");
    // mkpath() also succeeds when the directory is already there. Usage errors return 2, later
    // failures 1.
    if (out.isEmpty() || !QDir().mkpath(out)) {
        std::fprintf(stderr,
            "usage: loginscreens --out DIR [--lang en|zh] [--scale N] "
            "[--only NAME] [--qr-content FILE]\n");
        return 2;
    }
    if (zh) {
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        installAccountTranslations();
        // QLocale() is the default set two steps earlier, so the order of these calls matters.
        AccountLoginDialog::installTranslations(QLocale());
    } else {
        // Set explicitly so that the pictures do not depend on the locale of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Declared before the service, so it is destroyed after it and the temporary directory
    // outlives the server.
    std::unique_ptr<TestEnv> env;
    std::unique_ptr<AuthService> service;
    QString error;
    if (!ServiceFixture::start(env, service, AuthService::Options(),
            {{QStringLiteral("client/versionSource"), QStringLiteral("screens")}}, error)) {
        std::fprintf(stderr, "cannot start the loopback service: %s\n", qPrintable(error));
        return 1;
    }
    addAccounts(*service);

    QString suffix = zh ? QStringLiteral("-zh") : QString();
    // Scale 2 in Chinese gives "-zh@2x"; scale 1 adds nothing, the same as leaving the option out.
    if (!scale.isEmpty() && scale != QLatin1String("1")) {
        suffix += QStringLiteral("@%1x").arg(scale);
    }
    Shots shots(*service, out, suffix);
    const bool ok = shots.run(argument(args, QStringLiteral("--only")));
    const QString contentFile = argument(args, QStringLiteral("--qr-content"));
    // Written even when a page failed; if the "qr" page was not run, the file is empty.
    if (!contentFile.isEmpty()) {
        QFile f(contentFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(shots.qrContent.toUtf8()) < 0) {
            return 1;
        }
    }
    service->stop();
    return ok ? 0 : 1;
}
