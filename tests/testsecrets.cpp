// Secret-free logs: every exchange of the protocol client and the login interface is run,
// successes and failures (failures write request and reply bodies), with known secrets; no
// log line may then hold any of them, raw or hex-, Base64- or URL-encoded. Also: control
// characters and line breaks from account names and replies cannot split or forge a line.

#include "accountcommon.h"
#include "accountinterface.h"
#include "accountnet.h"
#include "authservice.h"
#include "servicefixture.h"
#include "testenv.h"

#include <QFile>
#include <QImageWriter>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <memory>

using AccountLogin::AccountData;
using AccountLogin::LoginParam;
using Endpoint = AuthService::Endpoint;
using Fault = AuthService::Fault;
using MA = MailAccount;

namespace {

const char* const kPassword = "S3cret-Passw0rd-Log";

/** Every form a secret could take in a log line. */
QStringList encodings(const QString& secret)
{
    const QByteArray utf8 = secret.toUtf8();
    QStringList forms;
    forms << secret << QString::fromLatin1(utf8.toHex())
          << QString::fromLatin1(utf8.toHex()).toUpper() << QString::fromLatin1(utf8.toBase64())
          << QString::fromLatin1(
                 utf8.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals))
          << QString::fromLatin1(QUrl::toPercentEncoding(secret));
    // Base64 padding depends on the length; the unpadded body is what a line would show.
    forms << QString::fromLatin1(utf8.toBase64(QByteArray::OmitTrailingEquals));
    forms.removeDuplicates();
    return forms;
}

/** "2026-01-01 12:00:00,123 INFO  ..." */
const QRegularExpression kLineStart(
    QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} [A-Z]+ ?)"));

} // namespace

class TestSecrets : public QObject
{
    Q_OBJECT

private:
    struct Secret
    {
        QString what;
        QString value;
    };

    void seed(const QString& what, const QString& value)
    {
        if (!value.isEmpty()) {
            m_secrets.append({what, value});
        }
    }

    AccountData data(const QString& account, MA::LoginMode mode, const QString& pwd = kPassword)
    {
        AccountData d;
        d.mAccount = account;
        d.mPwd = pwd;
        d.mLoginMode = mode;
        return d;
    }

    LoginParam param(const QString& account, MA::LoginMode mode, const QString& pwd = kPassword)
    {
        LoginParam p;
        p.account = account;
        p.password = pwd;
        p.loginMode = mode;
        return p;
    }

    QString addAccount(
        const QString& name, const std::function<void(AuthService::ServiceAccount&)>& tweak = {})
    {
        AuthService::ServiceAccount a = ServiceFixture::account(name, QLatin1String(kPassword));
        if (tweak) {
            tweak(a);
        }
        m_service->addAccount(a);
        return name;
    }

    void keepToken(AccountNet& net, const QString& what)
    {
        seed(what, net.getLoginAccount().mToken);
    }

private slots:
    void initTestCase()
    {
        // LeakSanitizer (GCC 12) misreads the thread-local storage of a plugin first loaded
        // while other threads run, and crashes at exit; the QR writer loads the JPEG plugin.
        // Load the image plugins now, before the service starts its threads.
        QImageWriter::supportedImageFormats();
        // The service insists on a distribution source; the deployment's is optional.
        QString error;
        QVERIFY2(ServiceFixture::start(m_env, m_service, AuthService::Options(),
                     {{QStringLiteral("client/versionSource"), QStringLiteral("test")}}, error),
            qPrintable(error));

        seed("password", QLatin1String(kPassword));
        seed("password hash (upper)", m_service->passwordProof(QLatin1String(kPassword), false));
        seed("password hash (lower)", m_service->passwordProof(QLatin1String(kPassword), true));
        seed("sso key (production)", QLatin1String(TestKeys::ssoKeyProduction));
        seed("sso key (test)", QLatin1String(TestKeys::ssoKeyTest));
        seed("old sso key (production)", QLatin1String(TestKeys::ssoOldKeyProduction));
        seed("old sso key (test)", QLatin1String(TestKeys::ssoOldKeyTest));
        seed("captcha AES key", QLatin1String(TestKeys::aesKey));
        seed("safe-box key", QLatin1String(TestKeys::safeBoxKey));
        seed("store key", QLatin1String(TestKeys::storeKey));
        seed("database password", QLatin1String(TestKeys::databasePassword));
        seed("SIM app key", QLatin1String(TestKeys::simAppKey));
        runEveryOperation();
    }

    void cleanupTestCase()
    {
        m_service->stop();
        m_service.reset();
        m_env.reset();
    }

private:
    // Runs every operation, good and bad, collecting the secrets each one produced.
    void runEveryOperation()
    {
        // Password login, then a wrong password (the failure logs its request).
        const QString pw = addAccount(QStringLiteral("13800000001"));
        {
            AccountNet net(data(pw, MA::PasswordLoginMode), param(pw, MA::PasswordLoginMode));
            QVERIFY2(net.loginCloud(), qPrintable(m_service->lastRequest(Endpoint::Login).verdict));
            keepToken(net, "login token");
            const QString token = net.getLoginAccount().mToken;
            AccountNet refresh(data(pw, MA::PasswordLoginMode), param(pw, MA::PasswordLoginMode));
            QVERIFY(refresh.refreshToken(token));
            keepToken(refresh, "refreshed token");
            m_service->revokeTokens(pw);
            AccountNet stale(data(pw, MA::PasswordLoginMode), param(pw, MA::PasswordLoginMode));
            QVERIFY(!stale.refreshToken(token));
        }
        {
            const QString wrong = QStringLiteral("Wr0ng-Passw0rd-Log");
            seed("wrong password", wrong);
            seed("wrong password hash", m_service->passwordProof(wrong, false));
            AccountNet net(
                data(pw, MA::PasswordLoginMode, wrong), param(pw, MA::PasswordLoginMode, wrong));
            QVERIFY(!net.loginCloud());
        }

        // SMS-code login: request a code, log in with it, then replay the used code.
        const QString sms = addAccount(QStringLiteral("13800000002"));
        {
            AccountNet ask(data(sms, MA::VerificationCodeLoginMode),
                param(sms, MA::VerificationCodeLoginMode));
            QVERIFY(ask.getSmsVerifyCode());
            seed("SMS random", ask.getLoginResult().getRandom());
            const QString code = m_service->lastSmsCode(sms);
            seed("SMS code", code);
            LoginParam p = param(sms, MA::VerificationCodeLoginMode);
            p.smsVerifyCode = code;
            AccountNet login(data(sms, MA::VerificationCodeLoginMode), p);
            login.loginCloud();
            keepToken(login, "SMS login token");
            AccountNet again(data(sms, MA::VerificationCodeLoginMode), p);
            again.loginCloud();
        }

        // Login protection: the login asks for an SMS, the code is proved.
        const QString prot = addAccount(QStringLiteral("13800000003"),
            [](auto& a) { a.protection = AuthService::Protection::User; });
        {
            AccountNet login(data(prot, MA::PasswordLoginMode), param(prot, MA::PasswordLoginMode));
            QVERIFY(!login.loginCloud());
            LoginParam p = param(prot, MA::PasswordLoginMode);
            p.protectType = AccountLogin::PWD_LOGIN_PROTECT;
            p.protectRecordID = login.getLoginResult().getProtectRecordID();
            AccountNet ask(data(prot, MA::PasswordLoginMode), p);
            ask.getSmsVerifyCode();
            p.smsCheckRandom = ask.getLoginResult().getRandom();
            seed("protection SMS random", p.smsCheckRandom);
            p.smsVerifyCode = m_service->lastSmsCode(prot);
            seed("protection SMS code", p.smsVerifyCode);
            AccountNet check(data(prot, MA::PasswordLoginMode), p);
            check.checkSmsVerifyCode();
            keepToken(check, "protection token");
            AccountNet replay(data(prot, MA::PasswordLoginMode), p);
            replay.checkSmsVerifyCode();
        }

        // Device authorization: refused login, undecided poll, approval, successful poll.
        const QString dev = addAccount(
            QStringLiteral("13800000004"), [](auto& a) { a.requireTrustedDevice = true; });
        {
            AccountNet login(data(dev, MA::PasswordLoginMode), param(dev, MA::PasswordLoginMode));
            QVERIFY(!login.loginCloud());
            const QString record = login.getLoginResult().getAuthRecordID();
            AccountNet poll(data(dev, MA::PasswordLoginMode), param(dev, MA::PasswordLoginMode));
            QVERIFY(!poll.getUserAuthDevInfo(record));
            QVERIFY(m_service->approveDevice(record));
            QVERIFY(poll.getUserAuthDevInfo(record));
            keepToken(poll, "device-authorization token");
        }

        // QR-code login: the session ID is the proof.
        const QString qr = addAccount(QStringLiteral("13800000005"));
        {
            AccountNet make(data(QString(), MA::QRcodeMode), param(QString(), MA::QRcodeMode));
            QVERIFY(make.getLoginQRcode());
            const QString session = make.getLoginResult().getSessionID();
            seed("QR session", session);
            AccountNet poll(data(QString(), MA::QRcodeMode), param(QString(), MA::QRcodeMode));
            QVERIFY(!poll.getQRcodeAuth(session)); // not scanned yet
            QVERIFY(m_service->scanQrSession(session, qr));
            QVERIFY(!poll.getQRcodeAuth(session)); // scanned, not confirmed
            QVERIFY(m_service->confirmQr(session));
            QVERIFY(poll.getQRcodeAuth(session));
            keepToken(poll, "QR login token");
        }

        // A QR image that cannot be written: the failure line names the QR content, which
        // holds the session ID.
        {
            CreateQRcode* writer = Singleton<CreateQRcode>::instance();
            const QString saved = writer->QRcodePath;
            QFile blocker(m_env->filePath(QStringLiteral("not-a-directory")));
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
            writer->QRcodePath = blocker.fileName() + QLatin1Char('/');
            AccountNet make(data(QString(), MA::QRcodeMode), param(QString(), MA::QRcodeMode));
            const bool made = make.getLoginQRcode();
            writer->QRcodePath = saved;
            QVERIFY(!made);
            seed("QR session of an unwritable image", make.getLoginResult().getSessionID());
        }

        // SIM login: start, pending poll, confirmation.
        const QString sim
            = addAccount(QStringLiteral("13800000006"), [](auto& a) { a.requireSim = true; });
        {
            AccountNet start(data(sim, MA::SIMLoginMode), param(sim, MA::SIMLoginMode));
            QVERIFY(!start.loginSim());
            seed("SIM random", start.getLoginResult().getRandom());
            const QString task = start.getLoginResult().getTaskId();
            AccountNet poll(data(sim, MA::SIMLoginMode), param(sim, MA::SIMLoginMode));
            QVERIFY(!poll.querySendSingleMsgResult(task));
            QVERIFY(m_service->confirmSim(task));
            QVERIFY(poll.querySendSingleMsgResult(task));
            keepToken(poll, "SIM token");
        }

        // Single-sign-on port token, used twice (the second is refused).
        const QString sso = addAccount(QStringLiteral("13800000007"));
        {
            LoginParam p = param(sso, MA::SsoPortToken);
            p.ssoPortToken = m_service->issueSsoToken(sso);
            seed("SSO port token", p.ssoPortToken);
            AccountNet login(data(sso, MA::SsoPortToken), p);
            QVERIFY(login.loginCloud());
            keepToken(login, "SSO login token");
            AccountNet again(data(sso, MA::SsoPortToken), p);
            QVERIFY(!again.loginCloud());
        }

        // Captcha: demanded, fetched, answered.
        const QString cap = addAccount(QStringLiteral("13800000008"));
        {
            m_service->requireCaptcha(cap);
            AccountNet login(data(cap, MA::PasswordLoginMode), param(cap, MA::PasswordLoginMode));
            QVERIFY(!login.loginCloud());
            LoginParam p = param(cap, MA::PasswordLoginMode);
            p.verifyCode = m_service->captchaAnswer(cap);
            AccountNet answer(data(cap, MA::PasswordLoginMode), p);
            answer.loginCloud();
            keepToken(answer, "captcha login token");
        }

        // Every reply fault on every exchange: failures log whole request and reply bodies.
        const QString flt = addAccount(QStringLiteral("13800000009"));
        const QList<Fault> faults = {Fault::EmptyBody, Fault::Html, Fault::NotXml, Fault::NotJson,
            Fault::WrongKey, Fault::Moved, Fault::ServerError, Fault::TruncatedBody};
        for (Fault f : faults) {
            for (Endpoint e :
                {Endpoint::Login, Endpoint::TokenRefresh, Endpoint::SmsCode, Endpoint::Status}) {
                m_service->setFault(e, f, 1);
            }
            AccountNet login(data(flt, MA::PasswordLoginMode), param(flt, MA::PasswordLoginMode));
            login.loginCloud();
            const QString token = m_service->issueToken(flt);
            seed("token refreshed into a fault", token);
            AccountNet refresh(data(flt, MA::PasswordLoginMode), param(flt, MA::PasswordLoginMode));
            refresh.refreshToken(token);
            AccountNet ask(data(flt, MA::PasswordLoginMode), param(flt, MA::PasswordLoginMode));
            ask.getSmsVerifyCode();
            m_service->clearFaults();
        }

        // The login interface: a good and a bad login, and the synchronous login of a
        // known account.
        const QString itf = addAccount(QStringLiteral("13800000010"));
        {
            AccountInterface good(param(itf, MA::PasswordLoginMode));
            QVERIFY(good.login());
            seed("interface login token", good.getLoginAccount().mToken);
            AccountInterface bad(param(itf, MA::PasswordLoginMode, QStringLiteral("nope-nope-9")));
            QVERIFY(!bad.login());
        }

        for (const AuthService::RecordedRequest& r : m_service->requests()) {
            // Whatever the service issued is a secret too, even where the client kept it.
            const QString token = r.field(QStringLiteral("token"));
            seed("token sent by the client", token);
        }
        const int lines = m_env->logLines().size();
        QVERIFY(lines > 20); // the run did log, so the scan means something
        qInfo("%d log lines written, %d secrets seeded", lines, int(m_secrets.size()));
    }

private slots:
    void noSecretInAnyLine_data()
    {
        QTest::addColumn<QString>("value");
        QHash<QString, int> seen;
        for (const Secret& s : m_secrets) {
            const int n = ++seen[s.what];
            const QString row = n == 1 ? s.what : s.what + QStringLiteral(" #%1").arg(n);
            QTest::newRow(qPrintable(row)) << s.value;
        }
    }

    void noSecretInAnyLine()
    {
        QFETCH(QString, value);
        const QStringList lines = m_env->logLines();
        for (const QString& form : encodings(value)) {
            if (form.size() < 6) {
                continue; // too short to tell a leak from chance
            }
            for (const QString& line : lines) {
                QVERIFY2(!line.contains(form),
                    qPrintable(QStringLiteral("leaked as \"%1\" in: %2")
                                   .arg(form == value ? QStringLiteral("raw")
                                                      : form.left(8) + QStringLiteral("..."),
                                       line.left(300).replace(value, QStringLiteral("<SECRET>")))));
            }
        }
    }

    // Account names and replies with line breaks and control characters stay on one line.
    void controlCharactersEscaped_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QByteArray>("reply");
        QTest::newRow("line break in the account name")
            << QStringLiteral("1390\n2026-01-01 00:00:00,000 CRIT  [forged.cpp:1] [Login] forged")
            << QByteArray();
        QTest::newRow("carriage return and escape in the account name")
            << QStringLiteral("1390\r\x1b[2Kforged\x07") << QByteArray();
        QTest::newRow("line breaks in an XML reply")
            << QStringLiteral("13800000011")
            << QByteArray("<?xml version=\"1.0\"?><root><return>9999</return><desc>a\n"
                          "2026-01-01 00:00:00,000 CRIT  [forged.cpp:1] [Login] forged\r\n"
                          "</desc></root>");
        QTest::newRow("NUL and escape in an XML reply")
            << QStringLiteral("13800000011")
            << QByteArray("<root><return>9999</return><desc>x\x1b[31mforged\x01\x7f</desc></root>");
    }

    void controlCharactersEscaped()
    {
        QFETCH(QString, account);
        QFETCH(QByteArray, reply);
        const int before = m_env->logLines().size();
        addAccount(account);
        if (!reply.isEmpty()) {
            AuthService::FaultSpec plan;
            plan.fault = Fault::Canned;
            plan.status = 200;
            plan.contentType = "text/xml";
            plan.body = reply;
            plan.times = 1;
            m_service->setFault(Endpoint::SmsCode, plan);
        }
        AccountNet net(data(account, MA::PasswordLoginMode), param(account, MA::PasswordLoginMode));
        net.getSmsVerifyCode();
        AccountNet login(data(account, MA::PasswordLoginMode, QStringLiteral("bad-bad-bad")),
            param(account, MA::PasswordLoginMode, QStringLiteral("bad-bad-bad")));
        login.loginCloud();
        m_service->clearFaults();

        const QStringList lines = m_env->logLines().mid(before);
        QVERIFY(!lines.isEmpty());
        bool sawForgedText = false;
        for (const QString& line : lines) {
            QVERIFY2(kLineStart.match(line).hasMatch(),
                qPrintable(QStringLiteral("split line: ") + line.left(200)));
            for (const QChar c : line) {
                QVERIFY2(c.unicode() >= 0x20 && c.unicode() != 0x7f,
                    qPrintable(QStringLiteral("raw control character in: ") + line.left(200)));
            }
            sawForgedText = sawForgedText || line.contains(QLatin1String("forged"));
        }
        // The text itself is kept (escaped), so the log still tells what came in.
        QVERIFY(sawForgedText);
    }

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<AuthService> m_service;
    QVector<Secret> m_secrets;
};

QTEST_GUILESS_MAIN(TestSecrets)
#include "testsecrets.moc"
