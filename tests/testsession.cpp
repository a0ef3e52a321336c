// SPDX-License-Identifier: BSD-3-Clause
// AccountSession against the loopback service, driven from an event loop as a GUI host would.

#include "accountsession.h"
#include "testinterface_fixture.h"

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

using namespace AccountLogin;
using Endpoint = AuthService::Endpoint;

namespace {

/** Everything a session reported, in order, as short words a failure message can show. */
class Recorder : public QObject
{
public:
    explicit Recorder(AccountSession* session)
    {
        connect(session, &AccountSession::finished, this,
            [this](const LoginResult& r, const AccountData& a) {
                events << QStringLiteral("finished");
                finalResult = r;
                finalAccount = a;
                ++finishedCount;
            });
        connect(session, &AccountSession::loggedIn, this,
            [this](const AccountData& a, const LoginResult&) {
                events << QStringLiteral("loggedIn");
                account = a;
            });
        connect(session, &AccountSession::failed, this, [this](const LoginResult& r) {
            events << QStringLiteral("failed");
            failure = r;
        });
        connect(session, &AccountSession::challengeRaised, this,
            [this](AccountSession::Challenge c, const LoginResult& r) {
                events << QStringLiteral("challenge:%1").arg(int(c));
                challenges << c;
                challenge = r;
            });
        connect(session, &AccountSession::qrCodeReady, this,
            [this](const QString& path, const QString& content, int seconds) {
                events << QStringLiteral("qrReady");
                qrPath = path;
                qrContent = content;
                qrSeconds = seconds;
            });
        connect(session, &AccountSession::qrCodeScanned, this,
            [this] { events << QStringLiteral("qrScanned"); });
        connect(session, &AccountSession::qrCodeExpired, this, [this](const LoginResult& r) {
            events << QStringLiteral("qrExpired");
            failure = r;
        });
        connect(session, &AccountSession::pollProgress, this,
            [this](int left, qint64) { progress << left; });
        connect(session, &AccountSession::smsCodeSent, this, [this](const LoginResult& r) {
            events << QStringLiteral("smsSent");
            sms = r;
        });
        connect(session, &AccountSession::smsResendCountdown, this,
            [this](int left) { countdown << left; });
    }

    int signalCount() const { return events.size() + progress.size() + countdown.size(); }
    QString trail() const { return events.join(QLatin1Char(' ')); }

    QStringList events;
    QList<AccountSession::Challenge> challenges;
    QList<int> progress;
    QList<int> countdown;
    int finishedCount = 0;
    LoginResult finalResult, failure, challenge, sms;
    AccountData finalAccount, account;
    QString qrPath, qrContent;
    int qrSeconds = 0;
};

/**
 * Runs the event loop until `done` holds; false after a safety limit that only keeps a broken
 * build from hanging, never a measurement.
 */
bool spinUntil(const std::function<bool()>& done)
{
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, [&] { loop.exit(1); });
    check.start();
    limit.start(30000);
    if (done()) {
        return true;
    }
    return loop.exec() == 0;
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY2(f.setUp(), qPrintable(f.error));
        // Polls pace themselves by this clock: a pause moves it a second on at once.
        clock.reset(new TestClock(1000));
        clockScope.reset(new ClockOverride(clock.get()));
    }
    void cleanup()
    {
        clockScope.reset();
        clock.reset();
        f.tearDown();
    }

    void passwordLogin_data();
    void passwordLogin();
    void busySessionRefusesAnotherOperation();
    void deviceAuthorization();
    void protectionSms();
    void slidePuzzle();
    void pictureCode();
    void qrCode_data();
    void qrCode();
    void simConfirmation_data();
    void simConfirmation();
    void smsCodeLogin();
    void singleSignOnToken();
    void cancelEndsPollAtOnce();
    void cancelledLoginReportsNothing();
    void noSignalAfterDestruction();

private:
    LoginFixture f {LoopbackFixture::interface()};
    std::unique_ptr<TestClock> clock;
    std::unique_ptr<ClockOverride> clockScope;
};

void TestSession::passwordLogin_data()
{
    QTest::addColumn<bool>("rightPassword");
    QTest::addColumn<QString>("trail");
    QTest::addColumn<qint64>("code");
    QTest::newRow("right password") << true << "loggedIn finished" << qint64(0);
    QTest::newRow("wrong password")
        << false << "failed finished" << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR);
}

void TestSession::passwordLogin()
{
    QFETCH(bool, rightPassword);
    QFETCH(QString, trail);
    QFETCH(qint64, code);
    const AuthService::ServiceAccount a = f.addAccount();
    AccountSession session;
    Recorder rec(&session);
    const QString password = rightPassword ? a.password : QStringLiteral("not it");
    QVERIFY(session.login(LoginFixture::passwordParam(a.account, password)));
    QVERIFY(session.isBusy());
    // Nothing is reported from inside the call: only the event loop delivers.
    QCOMPARE(rec.signalCount(), 0);
    QVERIFY2(spinUntil([&] { return rec.finishedCount > 0; }), qPrintable(rec.trail()));
    QCOMPARE(rec.trail(), trail);
    QCOMPARE(rec.finalResult.getNumCode(), code);
    QVERIFY(!session.isBusy());
    if (rightPassword) {
        QCOMPARE(rec.account.mAccount, a.account);
        QVERIFY(f.service->isTokenValid(rec.account.mToken));
    } else {
        QCOMPARE(rec.failure.getErrorString(), rec.finalResult.getErrorString());
        QVERIFY(!rec.failure.getErrorString().isEmpty());
    }
}

void TestSession::busySessionRefusesAnotherOperation()
{
    const AuthService::ServiceAccount a = f.addAccount();
    AccountSession session;
    Recorder rec(&session);
    QVERIFY(session.login(LoginFixture::passwordParam(a.account, a.password)));
    QVERIFY(!session.requestQrCode());
    QVERIFY(!session.login(LoginFixture::passwordParam(a.account, a.password)));
    QVERIFY(spinUntil([&] { return rec.finishedCount > 0; }));
    QCOMPARE(rec.trail(), QStringLiteral("loggedIn finished"));
    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
}

void TestSession::deviceAuthorization()
{
    AuthService::ServiceAccount a = f.addAccount();
    a.requireTrustedDevice = true;
    f.service->updateAccount(a);
    AccountSession session;
    Recorder rec(&session);
    // The trusted device answers once the desktop shows the code.
    connect(&session, &AccountSession::challengeRaised, this,
        [&](AccountSession::Challenge c, const LoginResult& r) {
            if (c == AccountSession::DeviceAuthorization) {
                QVERIFY(QFileInfo::exists(r.getQRcodePath()));
                f.service->approveDevice(r.getAuthRecordID());
            }
        });
    QVERIFY(session.login(LoginFixture::passwordParam(a.account, a.password)));
    QVERIFY2(spinUntil([&] { return rec.finishedCount > 0; }), qPrintable(rec.trail()));
    QCOMPARE(rec.trail(),
        QStringLiteral("challenge:%1 loggedIn finished").arg(AccountSession::DeviceAuthorization));
    QCOMPARE(rec.challenge.getNumCode(), qint64(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID));
    QVERIFY(!rec.progress.isEmpty());
    QCOMPARE(rec.progress.first(), AccountSession::deviceSeconds);
    QVERIFY(f.service->isTokenValid(rec.account.mToken));
}

void TestSession::protectionSms()
{
    AuthService::ServiceAccount a = f.addAccount();
    a.protection = AuthService::Protection::Region;
    f.service->updateAccount(a);
    AccountSession session;
    session.setSmsResendInterval(1);
    Recorder rec(&session);
    LoginParam p = LoginFixture::passwordParam(a.account, a.password);
    QVERIFY(session.login(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 1; }));
    QCOMPARE(rec.challenges, QList<AccountSession::Challenge> {AccountSession::ProtectionSms});
    QCOMPARE(rec.challenge.getNumCode(), qint64(CLOUD_LOGIN_CODE_REGION_PROTECT));

    p.protectType = REGION_LOGIN_PROTECT;
    QVERIFY(session.requestSmsCode(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 2; }));
    QVERIFY2(rec.events.contains(QStringLiteral("smsSent")), qPrintable(rec.trail()));
    QVERIFY(!rec.sms.getRandom().isEmpty());
    // The resend count-down runs to 0 and says so.
    QVERIFY(spinUntil([&] { return rec.countdown.contains(0); }));
    QCOMPARE(rec.countdown, (QList<int> {1, 0}));
    QCOMPARE(session.smsResendSecondsLeft(), 0);

    p.protectRecordID = rec.challenge.getProtectRecordID();
    p.smsCheckRandom = rec.sms.getRandom();
    p.smsVerifyCode = f.service->lastSmsCode(a.account);
    QVERIFY(!p.smsVerifyCode.isEmpty());
    QVERIFY(session.checkProtectionSms(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 3; }));
    QVERIFY2(rec.events.endsWith(QStringLiteral("finished"))
            && rec.events.at(rec.events.size() - 2) == QLatin1String("loggedIn"),
        qPrintable(rec.trail()));
    QVERIFY(f.service->isTokenValid(rec.account.mToken));
}

void TestSession::slidePuzzle()
{
    const AuthService::ServiceAccount a = f.addAccount();
    f.service->requireCaptcha(a.account);
    AccountSession session;
    Recorder rec(&session);
    LoginParam p = LoginFixture::passwordParam(a.account, a.password);
    QVERIFY(session.login(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 1; }));
    QCOMPARE(rec.challenges, QList<AccountSession::Challenge> {AccountSession::SlidePuzzleCaptcha});
    QVERIFY(!rec.challenge.getSlidePuzzle().puzzleImg.isEmpty());

    p.verifyType = VERIFYCODE_TYPE_SLIDE;
    p.verifyCode = f.service->captchaAnswer(a.account);
    QVERIFY(session.login(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 2; }));
    QCOMPARE(rec.finalResult.getNumCode(), qint64(0));
    QVERIFY(rec.events.contains(QStringLiteral("loggedIn")));
}

void TestSession::pictureCode()
{
    const AuthService::ServiceAccount a = f.addAccount();
    f.service->requireCaptcha(a.account);
    AccountSession session;
    Recorder rec(&session);
    LoginParam p = LoginFixture::passwordParam(a.account, a.password);
    QVERIFY(session.login(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 1; }));
    // Instead of the puzzle that came with the refusal, a picture code is asked for.
    p.verifyType = VERIFYCODE_TYPE_IMAGE;
    QVERIFY(session.requestCaptcha(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 2; }));
    QCOMPARE(rec.challenges.value(1), AccountSession::ImageCaptcha);
    QVERIFY(!rec.challenge.getImageCode().isEmpty());

    // A wrong answer brings a fresh picture with the refusal's code and message, not the
    // fetch's "login successed".
    const QByteArray first = rec.challenge.getImageCode();
    p.verifyCode = QStringLiteral("ZZZZ");
    QVERIFY(session.login(p));
    QVERIFY2(spinUntil([&] { return rec.finishedCount == 3; }), qPrintable(rec.trail()));
    QCOMPARE(rec.challenges.value(2), AccountSession::ImageCaptcha);
    QCOMPARE(rec.challenge.getNumCode(), qint64(CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR));
    QCOMPARE(rec.challenge.getErrorString(),
        LoginResult::catalogueText(CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR));
    QVERIFY(!rec.challenge.getImageCode().isEmpty());
    QVERIFY(rec.challenge.getImageCode() != first);
    QCOMPARE(rec.finalResult.getNumCode(), qint64(CLOUD_LOGIN_CODE_PICTRUE_CODE_ERR));

    p.verifyCode = f.service->captchaAnswer(a.account);
    QVERIFY(session.login(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 4; }));
    QCOMPARE(rec.finalResult.getNumCode(), qint64(0));
}

void TestSession::qrCode_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("trail");
    QTest::newRow("scanned and confirmed") << "confirm"
                                           << "qrReady qrScanned loggedIn finished";
    QTest::newRow("expired before the scan") << "expire"
                                             << "qrReady qrExpired finished";
    QTest::newRow("refused on the phone") << "refuse"
                                          << "qrReady qrScanned failed finished";
}

void TestSession::qrCode()
{
    QFETCH(QString, phone);
    QFETCH(QString, trail);
    const AuthService::ServiceAccount a = f.addAccount();
    AccountSession session;
    Recorder rec(&session);
    connect(&session, &AccountSession::qrCodeReady, this,
        [&](const QString&, const QString& content, int) {
            // The phone reads the text the session reports: it must be the code's.
            QVERIFY(f.service->scanQr(content, a.account));
            if (phone == QLatin1String("expire")) {
                QVERIFY(f.service->expireQr(f.service->qrSessions().value(0).sessionId));
            }
        });
    connect(&session, &AccountSession::qrCodeScanned, this, [&] {
        const QString id = f.service->qrSessions().value(0).sessionId;
        if (phone == QLatin1String("confirm")) {
            f.service->confirmQr(id);
        } else {
            f.service->refuseQr(id);
        }
    });
    QVERIFY(session.requestQrCode());
    QVERIFY2(spinUntil([&] { return rec.finishedCount > 0; }), qPrintable(rec.trail()));
    QCOMPARE(rec.trail(), trail);
    QVERIFY(QFileInfo::exists(rec.qrPath));
    QCOMPARE(rec.qrSeconds, AccountSession::qrSeconds);
    if (phone == QLatin1String("confirm")) {
        QCOMPARE(rec.account.mAccount, a.account);
    }
}

void TestSession::simConfirmation_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<qint64>("code");
    QTest::newRow("confirmed") << true << qint64(0);
    QTest::newRow("refused") << false << qint64(LOGIN_ERR_SIM_AUTH_REFUSE);
}

void TestSession::simConfirmation()
{
    QFETCH(bool, confirm);
    QFETCH(qint64, code);
    const AuthService::ServiceAccount a = f.addAccount();
    AccountSession session;
    Recorder rec(&session);
    connect(&session, &AccountSession::challengeRaised, this,
        [&](AccountSession::Challenge c, const LoginResult& r) {
            QCOMPARE(c, AccountSession::SimConfirmation);
            if (confirm) {
                f.service->confirmSim(r.getTaskId());
            } else {
                f.service->refuseSim(r.getTaskId());
            }
        });
    LoginParam p;
    p.account = a.account;
    QVERIFY(session.loginSim(p));
    QVERIFY2(spinUntil([&] { return rec.finishedCount > 0; }), qPrintable(rec.trail()));
    QCOMPARE(rec.finalResult.getNumCode(), code);
    QCOMPARE(rec.events.at(1), confirm ? QStringLiteral("loggedIn") : QStringLiteral("failed"));
    QCOMPARE(rec.progress.value(0), AccountSession::simSeconds);
}

void TestSession::smsCodeLogin()
{
    const AuthService::ServiceAccount a = f.addAccount();
    AccountSession session;
    Recorder rec(&session);
    LoginParam p;
    p.account = a.account;
    p.loginMode = MailAccount::VerificationCodeLoginMode;
    QVERIFY(session.requestSmsCode(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 1; }));
    QCOMPARE(rec.trail(), QStringLiteral("smsSent finished"));
    QCOMPARE(rec.countdown.value(0), 60);
    QCOMPARE(session.smsResendSecondsLeft(), 60);
    p.smsVerifyCode = f.service->lastSmsCode(a.account);
    QVERIFY(session.login(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 2; }));
    QCOMPARE(rec.finalResult.getNumCode(), qint64(0));
    QCOMPARE(rec.account.mAccount, a.account);
}

void TestSession::singleSignOnToken()
{
    const AuthService::ServiceAccount a = f.addAccount();
    AccountSession session;
    Recorder rec(&session);
    LoginParam p;
    p.account = a.account;
    p.loginMode = MailAccount::SsoPortToken;
    p.ssoPortToken = f.service->issueSsoToken(a.account);
    QVERIFY(session.login(p));
    QVERIFY(spinUntil([&] { return rec.finishedCount == 1; }));
    QCOMPARE(rec.trail(), QStringLiteral("loggedIn finished"));
    QVERIFY(f.service->isTokenValid(rec.account.mToken));
}

void TestSession::cancelEndsPollAtOnce()
{
    // A clock that never moves: each pause of the poll blocks until something wakes it, so
    // only a real stop can end this poll (otherwise cancel() would hang, not return).
    clockScope.reset();
    clock.reset(new TestClock(0));
    clockScope.reset(new ClockOverride(clock.get()));
    f.addAccount();
    AccountSession session;
    Recorder rec(&session);
    QVERIFY(session.requestQrCode());
    QVERIFY(spinUntil([&] { return session.operation() == AccountSession::AwaitingQrScan; }));
    QVERIFY(clock->waitForPause());
    const int polled = f.service->requestCount(Endpoint::Login);
    session.cancel();
    QVERIFY(!session.isBusy());
    const int before = rec.signalCount();
    QTest::qWait(50);
    QCOMPARE(rec.signalCount(), before);
    QCOMPARE(rec.finishedCount, 0);
    QCOMPARE(f.service->requestCount(Endpoint::Login), polled);
    // The session is usable again at once.
    QVERIFY(session.requestQrCode());
    QVERIFY(spinUntil([&] { return rec.events.contains(QStringLiteral("qrReady")); }));
    session.cancel();
}

void TestSession::cancelledLoginReportsNothing()
{
    const AuthService::ServiceAccount a = f.addAccount();
    AuthService::FaultSpec slow;
    slow.fault = AuthService::Fault::Hang;
    slow.times = 1;
    f.service->setFault(Endpoint::Login, slow);
    AccountSession session;
    Recorder rec(&session);
    QVERIFY(session.login(LoginFixture::passwordParam(a.account, a.password)));
    QVERIFY(spinUntil([&] { return f.service->requestCount(Endpoint::Login) == 1; }));
    session.cancel();
    // The next login is the only one reported, with its own outcome.
    QVERIFY(session.login(LoginFixture::passwordParam(a.account, QStringLiteral("wrong"))));
    QVERIFY(spinUntil([&] { return rec.finishedCount > 0; }));
    QTest::qWait(50);
    QCOMPARE(rec.trail(), QStringLiteral("failed finished"));
    QCOMPARE(rec.finalResult.getNumCode(), qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR));
}

void TestSession::noSignalAfterDestruction()
{
    const AuthService::ServiceAccount a = f.addAccount();
    AuthService::FaultSpec slow;
    slow.fault = AuthService::Fault::Delay;
    slow.delayMs = 100;
    f.service->setFault(Endpoint::Login, slow);
    QPointer<AccountSession> session = new AccountSession;
    Recorder rec(session);
    QVERIFY(session->login(LoginFixture::passwordParam(a.account, a.password)));
    QVERIFY(spinUntil([&] { return f.service->requestCount(Endpoint::Login) == 1; }));
    delete session;
    // Long enough for the delayed reply and anything it could have queued.
    QTest::qWait(300);
    QCOMPARE(rec.signalCount(), 0);
}

QTEST_GUILESS_MAIN(TestSession)
#include "testsession.moc"
