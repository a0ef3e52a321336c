// SPDX-License-Identifier: BSD-3-Clause
// Secret-free logs, scanned over every line the real log file got from real exchanges with the
// loopback service: every exchange of the protocol client and the login interface, successes
// and failures (failures write request and reply bodies), and replies the service cannot
// produce on its own. No line may hold a secret, raw or hex-, Base64- or URL-encoded, nor an
// account name in clear; a mask must tell nothing of what it hides, even where the secret
// also occurs in the line's own text; control characters and line breaks from account names
// and replies cannot split or forge a line.

#include "accountinterface.h"
#include "testaccountnet_fixture.h"

#include <QFile>
#include <QImageWriter>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

#include <memory>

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
        m_accounts << name;
        return name;
    }

    /** The endpoint answers `body` to its next request. */
    void canned(Endpoint endpoint, const QByteArray& body,
        const QByteArray& contentType = "application/xml;charset=utf-8")
    {
        AuthService::FaultSpec plan;
        plan.fault = Fault::Canned;
        plan.status = 200;
        plan.contentType = contentType;
        plan.body = body;
        plan.times = 1;
        m_service->setFault(endpoint, plan);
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

        // Replies the service does not give on its own, each down a path that logs the
        // request and the reply: a dropped connection; a login reply with a token but no
        // validity (the decrypted reply is logged); an SMS-code login answered with nothing; a
        // single sign-on redirected; a QR poll answered with no JSON; a SIM login of an
        // account the service does not know.
        const QString can = addAccount(QStringLiteral("13800000012"));
        {
            m_service->setFault(Endpoint::Login, Fault::DropConnection);
            AccountNet net(data(can, MA::PasswordLoginMode), param(can, MA::PasswordLoginMode));
            QVERIFY(!net.loginCloud());
            m_service->clearFaults();
        }
        {
            const QString token = QStringLiteral("TK-reply-SECRET-0001");
            seed("token in a login reply without validity", token);
            const QJsonObject plain {{QStringLiteral("token"), token},
                {QStringLiteral("expiretime"), QStringLiteral("0")},
                {QStringLiteral("account"), can}};
            canned(Endpoint::Login,
                NetFixture::loginReply(QStringLiteral("0"), NetFixture::json(plain)),
                "application/json");
            AccountNet net(data(can, MA::PasswordLoginMode), param(can, MA::PasswordLoginMode));
            QVERIFY(!net.loginCloud());
            QCOMPARE(net.getLoginResult().getNumCode(),
                qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY));
        }
        {
            m_service->setFault(Endpoint::Login, Fault::EmptyBody, 1);
            LoginParam p = param(can, MA::VerificationCodeLoginMode, QString());
            p.smsVerifyCode = QStringLiteral("583920");
            seed("SMS code of an unanswered login", p.smsVerifyCode);
            AccountNet net(data(can, MA::VerificationCodeLoginMode, QString()), p);
            QVERIFY(!net.loginCloud());
        }
        {
            m_service->setFault(Endpoint::Login, Fault::Moved, 1);
            LoginParam p = param(can, MA::SsoPortToken, QString());
            p.ssoPortToken = m_service->issueSsoToken(can);
            seed("SSO port token of a redirected login", p.ssoPortToken);
            AccountNet net(data(can, MA::SsoPortToken, QString()), p);
            QVERIFY(!net.loginCloud());
        }
        {
            m_service->setFault(Endpoint::Login, Fault::NotJson, 1);
            AccountNet net(data(QString(), MA::QRcodeMode), param(QString(), MA::QRcodeMode));
            const QString session = AccountCommon::getGUID32();
            seed("QR session of a poll answered with no JSON", session);
            QVERIFY(!net.getQRcodeAuth(session));
        }
        {
            const QString stranger = QStringLiteral("13800000013");
            m_accounts << stranger;
            AccountNet net(data(stranger, MA::SIMLoginMode), param(stranger, MA::SIMLoginMode));
            QVERIFY(!net.loginSim());
            seed("SIM random of an unknown account", net.getLoginResult().getRandom());
        }
        // XML replies: a refused code check; a refresh, a device authorization and a SIM
        // confirmation that carry a token but no usable validity; a reply cut off inside its
        // token element.
        {
            canned(Endpoint::SmsVerify, NetFixture::xmlReply("<return>9439</return>"));
            LoginParam p = param(can, MA::PasswordLoginMode);
            p.smsVerifyCode = QStringLiteral("583921");
            p.smsCheckRandom = QStringLiteral("RANDOM-FOR-CHECK");
            seed("SMS code of a refused check", p.smsVerifyCode);
            seed("proof of a refused check",
                AuthService::smsProof(p.smsCheckRandom, can, p.smsVerifyCode));
            AccountNet net(data(can, MA::PasswordLoginMode), p);
            QVERIFY(!net.checkSmsVerifyCode());
        }
        const QByteArray xmlToken = "TK-xml-SECRET-0002";
        seed("token in an XML reply without validity", QString::fromLatin1(xmlToken));
        {
            canned(Endpoint::TokenRefresh,
                NetFixture::xmlReply("<return>0</return><token>" + xmlToken + "</token>"));
            AccountNet net(data(can, MA::PasswordLoginMode), param(can, MA::PasswordLoginMode));
            QVERIFY(!net.refreshToken(QStringLiteral("TK-sent-SECRET-0003")));
            seed("token sent for a refresh", QStringLiteral("TK-sent-SECRET-0003"));
        }
        {
            AccountNet net(data(can, MA::PasswordLoginMode), param(can, MA::PasswordLoginMode));
            canned(Endpoint::DeviceAuth,
                NetFixture::xmlReply("<return>0</return><userAuthInfo><deviceID>"
                    + net.getLoginResult().getDeviceID().toUtf8()
                    + "</deviceID><authResult>1</authResult><token>" + xmlToken
                    + "</token><expiretime>n/a</expiretime></userAuthInfo>"));
            QVERIFY(!net.getUserAuthDevInfo(QStringLiteral("REC-SECRET-0004")));
            seed("device authorization record", QStringLiteral("REC-SECRET-0004"));
        }
        {
            canned(Endpoint::SimResult,
                NetFixture::xmlReply(
                    "<return>0</return><resultCode>1</resultCode><token>" + xmlToken + "</token>"));
            AccountNet net(data(can, MA::SIMLoginMode), param(can, MA::SIMLoginMode));
            QVERIFY(!net.querySendSingleMsgResult(QStringLiteral("TASK-SECRET-0005")));
            seed("SIM task", QStringLiteral("TASK-SECRET-0005"));
        }
        {
            const QByteArray cut = "TK-cut-SECRET-0006";
            seed("token of a cut-off reply", QString::fromLatin1(cut));
            canned(Endpoint::SmsVerify, "<root><return>0</return><token>" + cut);
            AccountNet net(data(can, MA::PasswordLoginMode), param(can, MA::PasswordLoginMode));
            QVERIFY(!net.checkSmsVerifyCode());
        }
        m_service->clearFaults();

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

    // Failing exchanges with `secret` as password, SMS code, captcha answer and port token;
    // their log lines without the time stamps and with 32-digit IDs (randoms, sessions) as
    // "<id>".
    QStringList linesOfExchanges(const QString& secret)
    {
        const QString account = QStringLiteral("13800000014");
        m_accounts << account;
        const int before = m_env->logLines().size();
        const auto run = [&](Endpoint endpoint, Fault fault, const std::function<void()>& call) {
            m_service->setFault(endpoint, fault);
            call();
            m_service->clearFaults();
        };
        const QByteArray undecryptable
            = R"({"code":"0","data":"00112233445566778899AABBCCDDEEFF"})";
        for (const Fault fault : {Fault::DropConnection, Fault::Moved, Fault::EmptyBody}) {
            run(Endpoint::Login, fault, [&] {
                AccountNet net(data(account, MA::PasswordLoginMode, secret),
                    param(account, MA::PasswordLoginMode, secret));
                net.loginCloud();
            });
        }
        canned(Endpoint::Login, undecryptable, "application/json");
        {
            LoginParam p = param(account, MA::PasswordLoginMode, secret);
            p.verifyCode = secret;
            AccountNet net(data(account, MA::PasswordLoginMode, secret), p);
            net.loginCloud();
        }
        canned(Endpoint::Login, undecryptable, "application/json");
        {
            LoginParam p = param(account, MA::VerificationCodeLoginMode, QString());
            p.smsVerifyCode = secret;
            AccountNet net(data(account, MA::VerificationCodeLoginMode, QString()), p);
            net.loginCloud();
        }
        canned(Endpoint::Login, undecryptable, "application/json");
        {
            LoginParam p = param(account, MA::SsoPortToken, QString());
            p.ssoPortToken = secret;
            AccountNet net(data(account, MA::SsoPortToken, QString()), p);
            net.loginCloud();
        }
        canned(Endpoint::SmsVerify, NetFixture::xmlReply("<return>9439</return>"));
        {
            LoginParam p = param(account, MA::PasswordLoginMode, secret);
            p.smsVerifyCode = secret;
            p.smsCheckRandom = QStringLiteral("RANDOM-FOR-CHECK");
            AccountNet net(data(account, MA::PasswordLoginMode, secret), p);
            net.checkSmsVerifyCode();
        }
        m_service->clearFaults();

        static const QRegularExpression id(QStringLiteral("\\b[0-9A-Fa-f]{32}\\b"));
        QStringList lines;
        for (const QString& line : m_env->logLines().mid(before)) {
            lines << line.mid(line.indexOf(QLatin1String(" [")) + 1)
                         .replace(id, QStringLiteral("<id>"));
        }
        return lines;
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

    // The account name is masked wherever a line carries it (its own piece, the request
    // body, the route header, the decrypted reply), never in clear.
    void noAccountNameInClear_data()
    {
        QTest::addColumn<QString>("account");
        for (const QString& account : qAsConst(m_accounts)) {
            QTest::newRow(qPrintable(account)) << account;
        }
    }

    void noAccountNameInClear()
    {
        QFETCH(QString, account);
        const QString shown = AccountCommon::AccountDesensitization(account);
        QVERIFY(shown != account);
        int masked = 0;
        for (const QString& line : m_env->logLines()) {
            QVERIFY2(!line.contains(account),
                qPrintable(QStringLiteral("in clear in: ") + line.left(400)));
            masked += line.contains(shown) ? 1 : 0;
        }
        QVERIFY(masked > 0);
    }

    // The scan above means something: the bodies were logged, the mask where each value was.
    void masksStandWhereCredentialsWere_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<int>("atLeast");
        const QString mask = QRegularExpression::escape(logMask());
        QTest::newRow("JSON password proof") << "\"dycpwd\": \"" + mask + '"' << 6;
        QTest::newRow("JSON password hash") << "\"secinfo\": \"" + mask + '"' << 2;
        QTest::newRow("JSON encrypted reply") << "\"data\":\"" + mask + '"' << 1;
        QTest::newRow("JSON token") << "\"token\"\\s*:\\s*\"" + mask + '"' << 1;
        QTest::newRow("XML proof") << "<secinfo>" + mask + "</secinfo>" << 1;
        QTest::newRow("XML token") << "<token>" + mask + "</token>" << 3;
        QTest::newRow("XML token cut off") << "<token>" + mask + "$" << 1;
        QTest::newRow("XML device record") << "<authRecordID>" + mask + "</authRecordID>" << 1;
        QTest::newRow("XML SIM task") << "<taskID>" + mask + "</taskID>" << 1;
        QTest::newRow("token piece") << ", token = " + mask << 3;
        QTest::newRow("QR session parameter") << "sID=" + mask << 1;
        QTest::newRow("QR image named after its session") << "/" + mask + "\\.jpg" << 1;
        QTest::newRow("account in a JSON request") << "\"msisdn\": \"138\\*{4}\\d{4}\"" << 1;
        QTest::newRow("account in an XML request") << "<account>138\\*{4}\\d{4}</account>" << 3;
        QTest::newRow("account in the route header") << "routeCode=138\\*{4}\\d{4},type=2" << 3;
    }

    void masksStandWhereCredentialsWere()
    {
        QFETCH(QString, pattern);
        QFETCH(int, atLeast);
        const QRegularExpression re(pattern);
        QVERIFY2(re.isValid(), qPrintable(re.errorString()));
        const QStringList lines = m_env->logLines();
        const auto n = std::count_if(lines.begin(), lines.end(),
            [&re](const QString& line) { return re.match(line).hasMatch(); });
        QVERIFY2(n >= atLeast, qPrintable(QStringLiteral("%1 lines").arg(n)));
    }

    // A mask tells nothing of what it hides: the same exchanges with a credential that also
    // occurs in the lines' own text (a key, a tag, a word, a digit, a single character) log the
    // very same lines as with one that occurs nowhere.
    void masksTellNothing_data()
    {
        QTest::addColumn<QString>("secret");
        for (const char* s :
            {"type", "Login", "root", "pin", "account", "0", "1", "5", "9", "a", "e", "x", ":", ",",
                "=", "*", "<", "\"", "905", "https", "thirdlogin", "clienttype", "application"}) {
            QTest::newRow(s) << QString::fromLatin1(s);
        }
    }

    void masksTellNothing()
    {
        QFETCH(QString, secret);
        const QStringList unrelated = linesOfExchanges(QStringLiteral("Qz7-unrelated-Secret"));
        const QStringList lines = linesOfExchanges(secret);
        QVERIFY(unrelated.size() >= 6);
        QCOMPARE(lines, unrelated);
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

    // A long reply is logged cut, with its length; a token the cut would split is left out
    // whole, so that the note after it stays.
    void longReplyCutInItsLine()
    {
        const QString account = addAccount(QStringLiteral("13800000012"));
        const QString token = QStringLiteral("TK-long-SECRET-0007");
        const QByteArray head = "<root><return>9999</return><desc>";
        const QByteArray filler(4096 - head.size() - int(qstrlen("</desc><token>")) - 4, 'z');
        const QByteArray body = head + filler + "</desc><token>" + token.toUtf8() + "</token>"
            + QByteArray(200000, 'y') + "</root>";
        const int before = m_env->logLines().size();
        canned(Endpoint::SmsVerify, body);
        AccountNet net(data(account, MA::PasswordLoginMode), param(account, MA::PasswordLoginMode));
        QVERIFY(!net.checkSmsVerifyCode());
        m_service->clearFaults();

        QStringList lines;
        for (const QString& line : m_env->logLines().mid(before)) {
            if (line.contains(QLatin1String(", http response body = "))) {
                lines << line;
            }
        }
        QCOMPARE(lines.size(), 1);
        const QString line = lines.first();
        QVERIFY2(line.size() < 3 * 4096, qPrintable(QString::number(line.size())));
        QVERIFY(line.contains(QString::fromLatin1(filler.left(64))));
        QVERIFY2(line.endsWith(QStringLiteral(" ... [cut, %1 characters in all]").arg(body.size())),
            qPrintable(line.right(200)));
        for (const QString& part : {token, token.left(8), token.right(8)}) {
            QVERIFY2(!line.contains(part), qPrintable(part));
        }
    }

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<AuthService> m_service;
    QVector<Secret> m_secrets;
    QStringList m_accounts;
};

QTEST_GUILESS_MAIN(TestSecrets)
#include "testsecrets.moc"
