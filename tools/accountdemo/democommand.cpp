// SPDX-License-Identifier: BSD-3-Clause
#include "democommand.h"
#include "clitr.h"

#include "accountstore.h"
#include "cliapp.h"
#include "loopbacksetup.h"
#include "qrcontent.h"
#include "resultview.h"

#include "accountcommon.h"
#include "accountinterface.h"
#include "accountmanager.h"
#include "accountnet.h"
#include "authservice.h"
#include "hostpaths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <memory>

using namespace AccountLogin;

namespace {

const QString kNoQr = QStringLiteral("no-qr");

/** The outcome of one demo step. */
struct StepOutcome
{
    bool ok = false;
    qint64 code = LOGIN_FAIL;
    QString detail;
    QString qrPath;
};

StepOutcome outcomeOf(const LoginResult& r, bool ok, const QString& detail)
{
    StepOutcome o;
    o.ok = ok;
    o.code = r.getNumCode();
    o.detail = ok ? detail : QStringLiteral("code %1: %2").arg(r.getCode(), r.getErrorString());
    return o;
}

QString loggedIn(const AccountData& a)
{
    return Ctl::tr("%1 logged in, token valid %2 s")
        .arg(AccountCommon::AccountDesensitization(a.mAccount))
        .arg(a.mTokenValidTime);
}

/** The password of the demo's service accounts: drawn per run, never printed. */
QString drawPassword()
{
    static const char alphabet[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString out;
    for (int i = 0; i < 16; ++i) {
        out += QLatin1Char(
            alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))]);
    }
    return out;
}

LoginParam param(const QString& account, MailAccount::LoginMode mode, const QString& password = {})
{
    LoginParam p;
    p.account = account;
    p.password = password;
    p.loginMode = mode;
    p.provCode = 0;
    return p;
}

class Demo
{
public:
    Demo(CliApp& app, AuthService& service, bool drawQr, bool verbose)
        : m_app(app)
        , m_service(service)
        , m_drawQr(drawQr)
        , m_verbose(verbose)
        , m_password(drawPassword())
    {
    }

    int run();

private:
    void addAccounts();
    void step(const QString& name, const std::function<StepOutcome()>& body);

    StepOutcome passwordLogin();
    StepOutcome wrongPassword();
    StepOutcome untrustedDevice();
    StepOutcome loginProtection();
    StepOutcome slidePuzzle();
    StepOutcome graphicCaptcha();
    StepOutcome smsCodeLogin();
    StepOutcome simLogin();
    StepOutcome qrCodeLogin();
    StepOutcome ssoLogin();
    StepOutcome tokenRefresh();
    StepOutcome usableAccount();
    StepOutcome silentRelogin();
    void endLoginDialog();
    StepOutcome memberCentre();
    StepOutcome storedAccounts();

    /** Logs in and stores the account as the host does; true on success. */
    bool store(const AccountData& account, bool keepPassword);

    CliApp& m_app;
    AuthService& m_service;
    bool m_drawQr;
    bool m_verbose;
    QString m_password;
    int m_steps = 0;
    int m_succeeded = 0;

    const QString alice = QStringLiteral("13800000001");
    const QString bob = QStringLiteral("13800000002"); // untrusted device
    const QString carol = QStringLiteral("13800000003"); // login protection
    const QString dave = QStringLiteral("13800000004"); // captcha demanded
    const QString erin = QStringLiteral("13800000005"); // SIM
};

void Demo::addAccounts()
{
    int n = 0;
    for (const QString& name : {alice, bob, carol, dave, erin}) {
        AuthService::ServiceAccount a;
        a.account = name;
        a.password = m_password;
        a.userId = QStringLiteral("user-%1").arg(++n);
        a.userDomainId = QStringLiteral("domain-%1").arg(n);
        a.areaCode = QStringLiteral("010");
        a.provCode = QStringLiteral("1");
        a.routes = {{QStringLiteral("Personal"), QStringLiteral("http://127.0.0.1/personal"),
            QStringLiteral("https://127.0.0.1/personal"), QStringLiteral("p1")}};
        a.requireTrustedDevice = name == bob;
        a.protection
            = name == carol ? AuthService::Protection::User : AuthService::Protection::None;
        m_service.addAccount(a);
    }
    m_service.requireCaptcha(dave);
}

void Demo::step(const QString& name, const std::function<StepOutcome()>& body)
{
    ++m_steps;
    QElapsedTimer clock;
    clock.start();
    m_service.clearRequests();
    const StepOutcome o = body();
    const qint64 ms = clock.elapsed();
    if (o.ok) {
        ++m_succeeded;
    }

    if (m_app.json()) {
        CliResult r(QStringLiteral("demo"));
        r.set(QStringLiteral("step"), m_steps);
        r.set(QStringLiteral("name"), name);
        r.setOk(o.ok);
        r.set(QStringLiteral("code"), double(o.code));
        r.set(QStringLiteral("ms"), double(ms));
        r.set(QStringLiteral("detail"), o.detail);
        r.set(QStringLiteral("qrPath"), o.qrPath);
        m_app.print(r);
    } else {
        m_app.info(QStringLiteral("%1 %2 %3 %4  %5")
                       .arg(o.ok ? QStringLiteral("[ ok ]") : QStringLiteral("[FAIL]"),
                           QString::number(m_steps).rightJustified(2),
                           name.leftJustified(30, QLatin1Char('.')),
                           QStringLiteral("%1 ms").arg(ms).rightJustified(7), o.detail));
    }
    if (m_drawQr && !o.qrPath.isEmpty()) {
        m_app.showQr(QrContent::read(o.qrPath), o.qrPath);
    }
    if (m_verbose) {
        // What the service saw, and why it refused: the first place to look when a step fails.
        for (const AuthService::RecordedRequest& r : m_service.requests()) {
            m_app.info(
                QStringLiteral("        %1 %2 -> %3%4")
                    .arg(AuthService::endpointName(r.endpoint), QString::fromLatin1(r.path),
                        r.replyCode.isEmpty() ? QStringLiteral("-") : r.replyCode,
                        r.verdict.isEmpty() ? QString()
                                            : QStringLiteral(" (") + r.verdict + QLatin1Char(')')));
        }
    }
}

bool Demo::store(const AccountData& account, bool keepPassword)
{
    return AccountStore::save(account,
               keepPassword ? AccountStore::Password::Store : AccountStore::Password::Unchanged)
        > 0;
}

StepOutcome Demo::passwordLogin()
{
    AccountInterface iface(param(alice, MailAccount::PasswordLoginMode, m_password));
    const bool ok = iface.login() && store(iface.getLoginAccount(), true);
    return outcomeOf(iface.getLoginResult(), ok, loggedIn(iface.getLoginAccount()));
}

StepOutcome Demo::wrongPassword()
{
    AccountInterface iface(
        param(alice, MailAccount::PasswordLoginMode, m_password + QLatin1Char('x')));
    const bool loggedIn = iface.login();
    const LoginResult r = iface.getLoginResult();
    StepOutcome o;
    // Succeeds when the service refuses: a wrong password must never log in.
    o.ok = !loggedIn && r.compareCode(CLOUD_LOGIN_CODE_PASSWORD_ERR);
    o.code = r.getNumCode();
    o.detail = Ctl::tr("refused as expected: %1").arg(r.getErrorString());
    return o;
}

StepOutcome Demo::untrustedDevice()
{
    AccountInterface iface(param(bob, MailAccount::PasswordLoginMode, m_password));
    iface.login();
    const LoginResult refused = iface.getLoginResult();
    if (!refused.compareCode(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID)
        || refused.getAuthRecordID().isEmpty()) {
        return outcomeOf(refused, false, QString());
    }
    // The phone: the trusted device scans the code and authorizes this one.
    m_service.approveDevice(refused.getAuthRecordID());
    const bool ok = iface.onGetAuthorizeResult(refused.getAuthRecordID())
        && store(iface.getLoginAccount(), false);
    StepOutcome o = outcomeOf(iface.getLoginResult(), ok,
        Ctl::tr("refused (200059525), phone authorized, ") + loggedIn(iface.getLoginAccount()));
    o.qrPath = refused.getQRcodePath();
    return o;
}

StepOutcome Demo::loginProtection()
{
    AccountInterface first(param(carol, MailAccount::PasswordLoginMode, m_password));
    first.login();
    const LoginResult refused = first.getLoginResult();
    if (!refused.compareCode(CLOUD_LOGIN_CODE_PROTECT_USER)
        || refused.getProtectRecordID().isEmpty()) {
        return outcomeOf(refused, false, QString());
    }

    LoginParam sms = param(carol, MailAccount::PasswordLoginMode, m_password);
    sms.protectType = PWD_LOGIN_PROTECT;
    AccountInterface send(sms);
    if (!send.onGetSmsVerifyCode()) {
        return outcomeOf(send.getLoginResult(), false, QString());
    }

    sms.protectRecordID = refused.getProtectRecordID();
    sms.smsCheckRandom = send.getLoginResult().getRandom();
    sms.smsVerifyCode = m_service.lastSmsCode(carol); // what the phone shows
    AccountInterface check(sms);
    const bool ok = check.onCheckSmsVerifyCode() && store(check.getLoginAccount(), true);
    return outcomeOf(check.getLoginResult(), ok,
        Ctl::tr("protection SMS sent and proved, ") + loggedIn(check.getLoginAccount()));
}

StepOutcome Demo::slidePuzzle()
{
    AccountInterface first(param(dave, MailAccount::PasswordLoginMode, m_password));
    first.login();
    const LoginResult refused = first.getLoginResult();
    if (!refused.compareCode(CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER)) {
        return outcomeOf(refused, false, QString());
    }
    const SlidePuzzle puzzle = refused.getSlidePuzzle();

    LoginParam again = param(dave, MailAccount::PasswordLoginMode, m_password);
    again.verifyType = VERIFYCODE_TYPE_SLIDE;
    again.verifyCode = m_service.captchaAnswer(dave); // the user slides the piece home
    AccountInterface second(again);
    const bool ok = second.login() && store(second.getLoginAccount(), true);
    return outcomeOf(second.getLoginResult(), ok,
        Ctl::tr("slide puzzle %1x%2 solved, ").arg(puzzle.picWidth, puzzle.picHeight)
            + loggedIn(second.getLoginAccount()));
}

StepOutcome Demo::graphicCaptcha()
{
    LoginParam p = param(dave, MailAccount::PasswordLoginMode);
    p.verifyType = VERIFYCODE_TYPE_IMAGE;
    AccountInterface iface(p);
    const bool ok = iface.onGetImgVerifyCode();
    const QByteArray image = iface.getLoginResult().getImageCode();
    const QString path = HostPaths::cacheDir() + QStringLiteral("/captcha-demo.png");
    const bool written = HostPaths::writePrivateFile(path, image).isEmpty();
    return outcomeOf(iface.getLoginResult(), ok && written && !image.isEmpty(),
        Ctl::tr("%1 bytes written to %2").arg(image.size()).arg(path));
}

StepOutcome Demo::smsCodeLogin()
{
    AccountInterface send(param(alice, MailAccount::VerificationCodeLoginMode));
    if (!send.onGetSmsVerifyCode()) {
        return outcomeOf(send.getLoginResult(), false, QString());
    }
    LoginParam p = param(alice, MailAccount::VerificationCodeLoginMode);
    p.smsVerifyCode = m_service.lastSmsCode(alice);
    AccountInterface iface(p);
    const bool ok = iface.login() && store(iface.getLoginAccount(), false);
    return outcomeOf(iface.getLoginResult(), ok,
        Ctl::tr("SMS code sent and typed, ") + loggedIn(iface.getLoginAccount()));
}

StepOutcome Demo::simLogin()
{
    AccountInterface iface(param(erin, MailAccount::SIMLoginMode));
    iface.loginSim();
    const LoginResult started = iface.getLoginResult();
    if (!started.compareCode(CLOUD_LOGIN_CODE_NEED_SIM) || started.getTaskId().isEmpty()) {
        return outcomeOf(started, false, QString());
    }
    m_service.confirmSim(started.getTaskId()); // the user answers on the phone
    const bool ok = iface.onGetSimAuthorizeResult(started.getTaskId())
        && store(iface.getLoginAccount(), false);
    return outcomeOf(iface.getLoginResult(), ok,
        Ctl::tr("confirmed on the phone, ") + loggedIn(iface.getLoginAccount()));
}

StepOutcome Demo::qrCodeLogin()
{
    AccountInterface iface(param(QString(), MailAccount::QRcodeMode));
    if (!iface.onGetQRcode()) {
        return outcomeOf(iface.getLoginResult(), false, QString());
    }
    const LoginResult made = iface.getLoginResult();
    const QString session = made.getSessionID();
    // The phone app scans at once and confirms once the desktop reports the scan.
    m_service.scanQrSession(session, alice);
    int scannedReports = 0;
    const bool ok = iface.onGetQRcodeAuthResult(session, [&](qint64 code) {
        if (code == CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH) {
            ++scannedReports;
            m_service.confirmQr(session);
        }
    }) && store(iface.getLoginAccount(), false);
    StepOutcome o = outcomeOf(iface.getLoginResult(), ok && scannedReports == 1,
        Ctl::tr("scanned, confirmed, ") + loggedIn(iface.getLoginAccount()));
    o.qrPath = made.getQRcodePath();
    return o;
}

StepOutcome Demo::ssoLogin()
{
    LoginParam p = param(alice, MailAccount::SsoPortToken);
    p.ssoPortToken = m_service.issueSsoToken(alice); // handed over by another program
    AccountInterface iface(p);
    const bool ok = iface.onSsoPortTokenLogin() && store(iface.getLoginAccount(), false);
    return outcomeOf(iface.getLoginResult(), ok,
        Ctl::tr("port token accepted, ") + loggedIn(iface.getLoginAccount()));
}

StepOutcome Demo::tokenRefresh()
{
    const MailAccount row = AccountStore::find(alice);
    AccountData data = ResultView::storedRecord(row);
    const QString before = data.mToken;
    AccountNet net(data, param(alice, MailAccount::PasswordLoginMode));
    const bool ok = net.refreshToken(before);
    const AccountData after = net.getLoginAccount();
    const bool changed = ok && !after.mToken.isEmpty() && after.mToken != before;
    return outcomeOf(net.getLoginResult(), changed && store(after, false),
        Ctl::tr("new token issued and stored, valid %1 s").arg(after.mTokenValidTime));
}

void Demo::endLoginDialog()
{
    // A failed synchronous login asks for the host's dialog once; this host has none to show,
    // so it closes the request at once as a host does when its dialog is done.
    AccountManager* registry = Singleton<AccountManager>::instance();
    if (registry->isCallLoginDlg()) {
        m_app.info(Ctl::tr("        (login dialog requested)"));
        registry->endCallLoginDlg();
    }
}

StepOutcome Demo::usableAccount()
{
    // Another module asks for dave: his registered login is still fresh, nothing is sent.
    const int before = m_service.requestCount(AuthService::Endpoint::Login);
    LoginResult r;
    AccountData a;
    const bool ok = AccountInterface::loginAccount(dave, r, a, QStringLiteral("demo"), false);
    endLoginDialog();
    const bool quiet = m_service.requestCount(AuthService::Endpoint::Login) == before;
    return outcomeOf(
        r, ok && quiet && !a.mToken.isEmpty(), Ctl::tr("registered login reused, no request sent"));
}

StepOutcome Demo::silentRelogin()
{
    // The session forgets carol (a fresh token younger than 20 s is never dropped on request,
    // so the removal is forced); the next module that needs her gets a silent login with the
    // kept password.
    Singleton<AccountManager>::instance()->deleteLoginAccount(carol, true);
    const int before = m_service.requestCount(AuthService::Endpoint::Login);
    LoginResult r;
    AccountData a;
    const bool ok = AccountInterface::loginAccount(carol, r, a, QStringLiteral("demo"), false);
    endLoginDialog();
    const bool sent = m_service.requestCount(AuthService::Endpoint::Login) == before + 1;
    return outcomeOf(r, ok && sent && !a.mToken.isEmpty() && store(a, true),
        Ctl::tr("fresh login with the kept password, ") + loggedIn(a));
}

StepOutcome Demo::memberCentre()
{
    const MailAccount row = AccountStore::find(alice);
    AccountInterface iface(param(alice, MailAccount::PasswordLoginMode));
    iface.setLoginAccount(ResultView::storedRecord(row), true);
    QString path;
    StepOutcome o;
    o.ok = iface.getMemberCenterQRcode(path) && QFile::exists(path);
    o.code = o.ok ? 0 : LOGIN_FAIL;
    o.detail = o.ok ? Ctl::tr("written") : Ctl::tr("no image written");
    o.qrPath = path;
    return o;
}

StepOutcome Demo::storedAccounts()
{
    QVector<MailAccount> rows;
    AccountStore::all(rows);
    QStringList names;
    for (const MailAccount& row : rows) {
        names << AccountCommon::AccountDesensitization(row.sAccount);
    }
    StepOutcome o;
    // Every account that logged in above is stored once.
    o.ok = rows.size() == 5;
    o.code = o.ok ? 0 : LOGIN_FAIL;
    o.detail = Ctl::tr("%1 stored: %2").arg(rows.size()).arg(names.join(QStringLiteral(", ")));
    return o;
}

int Demo::run()
{
    addAccounts();
    m_app.info(Ctl::tr("Loopback service on %1; the phone side is scripted.").arg(m_service.url()));
    QElapsedTimer total;
    total.start();

    step(Ctl::tr("password login"), [&] { return passwordLogin(); });
    step(Ctl::tr("wrong password"), [&] { return wrongPassword(); });
    step(Ctl::tr("untrusted device"), [&] { return untrustedDevice(); });
    step(Ctl::tr("login protection SMS"), [&] { return loginProtection(); });
    step(Ctl::tr("slide-puzzle captcha"), [&] { return slidePuzzle(); });
    step(Ctl::tr("graphic captcha"), [&] { return graphicCaptcha(); });
    step(Ctl::tr("SMS-code login"), [&] { return smsCodeLogin(); });
    step(Ctl::tr("SIM login"), [&] { return simLogin(); });
    step(Ctl::tr("QR-code login"), [&] { return qrCodeLogin(); });
    step(Ctl::tr("single sign-on"), [&] { return ssoLogin(); });
    step(Ctl::tr("token refresh"), [&] { return tokenRefresh(); });
    step(Ctl::tr("usable account (sync)"), [&] { return usableAccount(); });
    step(Ctl::tr("silent re-login"), [&] { return silentRelogin(); });
    step(Ctl::tr("member-centre QR code"), [&] { return memberCentre(); });
    step(Ctl::tr("stored accounts"), [&] { return storedAccounts(); });

    const bool all = m_succeeded == m_steps;
    CliResult summary(QStringLiteral("demo"));
    summary.setOk(all);
    summary.set(QStringLiteral("code"), all ? 0 : LOGIN_FAIL);
    summary.set(QStringLiteral("steps"), m_steps);
    summary.set(QStringLiteral("succeeded"), m_succeeded);
    summary.set(QStringLiteral("ms"), double(total.elapsed()));
    if (m_app.json()) {
        m_app.print(summary);
    } else {
        m_app.info(Ctl::tr("%1 of %2 steps succeeded in %3 ms.")
                       .arg(m_succeeded)
                       .arg(m_steps)
                       .arg(total.elapsed()));
    }
    return all ? ExitOk : ExitFailed;
}

int runDemo(CliApp& app, const QCommandLineParser& p)
{
    std::unique_ptr<QTemporaryDir> temporary;
    QString dataDir = app.dataDir();
    if (dataDir.isEmpty()) {
        temporary.reset(
            new QTemporaryDir(QDir::tempPath() + QStringLiteral("/accountctl-demo-XXXXXX")));
        if (!temporary->isValid()) {
            app.error(Ctl::tr("cannot create a temporary directory"));
            return ExitSetup;
        }
        dataDir = temporary->path();
        CliApp::applyDataDir(dataDir);
    }
    LoopbackSetup setup;
    if (!setup.start(dataDir)) {
        app.error(Ctl::tr("cannot start the loopback service: %1").arg(setup.error()));
        return ExitSetup;
    }
    if (!AccountStore::loadHostList()) {
        app.error(Ctl::tr("the account store cannot be read: %1").arg(AccountStore::lastError()));
        return ExitStore;
    }
    Demo demo(app, setup.service(), !p.isSet(kNoQr), app.verbose());
    const int status = demo.run();
    setup.stop();
    // The paths printed above point into the data directory: say whether they outlive us.
    if (temporary) {
        app.info(Ctl::tr("The demo's data directory %1 (QR and captcha images, database, "
                         "log) is removed now; give --data-dir DIR to keep what it "
                         "writes.")
                     .arg(dataDir));
    } else {
        app.info(Ctl::tr("What the demo wrote is kept in %1.").arg(dataDir));
    }
    return status;
}

} // namespace

void DemoCommand::registerAll(CliApp& app)
{
    CliCommand demo;
    demo.name = QStringLiteral("demo");
    demo.summary = Ctl::tr("Run every login and challenge against a loopback service.");
    demo.description = Ctl::tr(
        "Starts the loopback authentication service in this process and runs every way of "
        "logging in and every challenge end to end, the phone side scripted: password, wrong "
        "password, untrusted device, login protection, slide puzzle and graphic captcha, SMS "
        "code, SIM, QR code, single sign-on, token refresh, the synchronous usable-account call "
        "and the member-centre QR code. Uses a temporary data directory unless --data-dir is "
        "given. Exit status 0 when every step succeeded.");
    demo.examples = QStringList {
        QStringLiteral("accountdemo demo"), QStringLiteral("accountdemo demo --json --no-qr")};
    demo.needsDeployment = false;
    demo.addOptions = [](QCommandLineParser& parser) {
        // -v (a common option) also lists, after each step, the requests the service saw and
        // why it refused any.
        parser.addOption({kNoQr, Ctl::tr("Do not draw the QR codes.")});
    };
    demo.run = runDemo;
    app.addCommand(demo);
}
