// Credentials never reach the log in clear: every exchange is driven down the paths that log
// its request and reply, with known credentials, and the real log file is scanned for them.
// (Every other protocol suite runs the same scan after each test, over what that test logged.)

#include "testaccountnet_fixture.h"

#include <QRegularExpression>
#include <QScopedValueRollback>

class TestAccountNetSecrets : public QObject
{
    Q_OBJECT

    NetFixture f;

private slots:
    NET_FIXTURE_SLOTS

    void everyLoggedExchangeMasksCredentials();
    void masksCoverCutOffReplies();
};

void TestAccountNetSecrets::everyLoggedExchangeMasksCredentials()
{
    auto a = f.addAccount(QStringLiteral("Clear-Pass-Word-93"));
    const QString account = a.account;
    const QString replyToken = QStringLiteral("TK-reply-SECRET-0001");
    const QString xmlToken = QStringLiteral("TK-xml-SECRET-0002");
    const QString smsCode = QStringLiteral("583920");
    const QString sso = f.service->issueSsoToken(account);
    const QString session = AccountCommon::getGUID32();
    QStringList randoms;

    // Password login: request logged on a network failure, on an undecryptable reply, and
    // with the decrypted reply when it lacks a validity.
    for (const Fault fault : {Fault::DropConnection, Fault::WrongKey, Fault::TruncatedBody}) {
        f.service->clearFaults();
        f.service->setFault(Endpoint::Login, fault);
        AccountNet net(NetFixture::accountData(account, a.password),
            NetFixture::loginParam(account, a.password));
        QVERIFY(!net.loginCloud());
    }
    {
        QJsonObject plain {{"token", replyToken}, {"expiretime", "0"}, {"account", account}};
        f.service->clearFaults();
        f.canned(Endpoint::Login,
            NetFixture::loginReply(QStringLiteral("0"), NetFixture::json(plain)), 200, 1,
            "application/json");
        AccountNet net(NetFixture::accountData(account, a.password),
            NetFixture::loginParam(account, a.password));
        QVERIFY(!net.loginCloud());
        QCOMPARE(
            net.getLoginResult().getNumCode(), qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY));
    }
    // SMS-code login with an empty reply; single sign-on with a redirect; QR poll with a reply
    // that is not JSON; SIM login of an account the service does not know.
    {
        f.service->clearFaults();
        f.service->setFault(Endpoint::Login, Fault::EmptyBody);
        LoginParam p
            = NetFixture::loginParam(account, QString(), MailAccount::VerificationCodeLoginMode);
        p.smsVerifyCode = smsCode;
        AccountNet net(
            NetFixture::accountData(account, QString(), MailAccount::VerificationCodeLoginMode), p);
        QVERIFY(!net.loginCloud());
    }
    {
        f.service->clearFaults();
        f.service->setFault(Endpoint::Login, Fault::Moved);
        LoginParam p = NetFixture::loginParam(account, QString(), MailAccount::SsoPortToken);
        p.ssoPortToken = sso;
        AccountNet net(NetFixture::accountData(account, QString(), MailAccount::SsoPortToken), p);
        QVERIFY(!net.loginCloud());
    }
    {
        f.service->clearFaults();
        f.service->setFault(Endpoint::Login, Fault::NotJson);
        LoginParam p;
        p.loginMode = MailAccount::QRcodeMode;
        AccountNet net(AccountData(), p);
        QVERIFY(!net.getQRcodeAuth(session));
        QScopedValueRollback<QString> qrPath(Singleton<CreateQRcode>::instance()->QRcodePath,
            f.env->filePath(QStringLiteral("absent/")));
        QVERIFY(!net.getLoginQRcode());
        randoms << net.getLoginResult().getSessionID();
    }
    {
        f.service->clearFaults();
        const QString stranger = NetFixture::freshAccount();
        AccountNet net(NetFixture::accountData(stranger, a.password, MailAccount::SIMLoginMode),
            NetFixture::loginParam(stranger, a.password, MailAccount::SIMLoginMode));
        QVERIFY(!net.loginSim());
        randoms << net.getLoginResult().getRandom();
        QCOMPARE(randoms.constLast().size(), 32);
    }
    // XML: a refused code check, a refresh answered without validity, a device authorization
    // with a token but no usable validity, a SIM confirmation without validity.
    {
        f.service->clearFaults();
        f.canned(Endpoint::SmsVerify, NetFixture::xmlReply("<return>9439</return>"), 200, 1);
        LoginParam p = NetFixture::loginParam(account, a.password);
        p.smsVerifyCode = smsCode;
        p.smsCheckRandom = QStringLiteral("RANDOM-FOR-CHECK");
        AccountNet net(NetFixture::accountData(account, a.password), p);
        QVERIFY(!net.checkSmsVerifyCode());
        f.secrets << AuthService::smsProof(p.smsCheckRandom, account, smsCode);
    }
    {
        f.service->clearFaults();
        f.canned(Endpoint::TokenRefresh,
            NetFixture::xmlReply("<return>0</return><token>" + xmlToken.toUtf8() + "</token>"), 200,
            1);
        AccountNet net(NetFixture::accountData(account, a.password),
            NetFixture::loginParam(account, a.password));
        QVERIFY(!net.refreshToken(replyToken));
    }
    {
        const QByteArray info = "<userAuthInfo><deviceID>" + netConfig()->m_deviceId.toUtf8()
            + "</deviceID><authResult>1</authResult><token>" + xmlToken.toUtf8()
            + "</token><expiretime>n/a</expiretime></userAuthInfo>";
        f.service->clearFaults();
        f.canned(Endpoint::DeviceAuth, NetFixture::xmlReply("<return>0</return>" + info), 200, 1);
        AccountNet net(NetFixture::accountData(account, a.password),
            NetFixture::loginParam(account, a.password));
        QVERIFY(!net.getUserAuthDevInfo(QStringLiteral("REC-S")));
    }
    {
        f.service->clearFaults();
        f.canned(Endpoint::SimResult,
            NetFixture::xmlReply("<return>0</return><resultCode>1</resultCode><token>"
                + xmlToken.toUtf8() + "</token>"),
            200, 1);
        AccountNet net(NetFixture::accountData(account, a.password),
            NetFixture::loginParam(account, a.password));
        QVERIFY(!net.querySendSingleMsgResult(QStringLiteral("TASK-S")));
    }

    f.secrets << replyToken << xmlToken << smsCode << sso << session << randoms;
    const QStringList credentials = f.knownCredentials(f.passwords);
    const QString leak = f.lineWithCredential(credentials);
    QVERIFY2(leak.isEmpty(), qPrintable(leak));

    // The scan is not vacuous: the bodies were logged, with the mask in place of each value.
    const QStringList lines = f.env->logLines();
    QVERIFY(lines.size() >= 12);
    auto count = [&lines](const QString& text) {
        return std::count_if(
            lines.begin(), lines.end(), [&text](const QString& l) { return l.contains(text); });
    };
    QVERIFY(count(QStringLiteral("\"dycpwd\": \"") + logMask() + QLatin1Char('"')) >= 6);
    QVERIFY(count(QStringLiteral("\"secinfo\": \"") + logMask() + QLatin1Char('"')) >= 2);
    QVERIFY(count(QStringLiteral("\"data\":\"") + logMask() + QLatin1Char('"')) >= 1);
    const QRegularExpression jsonToken(QStringLiteral("\"token\"\\s*:\\s*\"\\*{6}\""));
    QVERIFY(std::count_if(lines.begin(), lines.end(), [&jsonToken](const QString& l) {
        return jsonToken.match(l).hasMatch();
    }) >= 1);
    QVERIFY(count(QStringLiteral("<secinfo>") + logMask() + QStringLiteral("</secinfo>")) >= 1);
    QVERIFY(count(QStringLiteral("<token>") + logMask() + QStringLiteral("</token>")) >= 3);
    QVERIFY(count(QStringLiteral(", token = ") + logMask()) >= 3);
    QVERIFY(count(QStringLiteral("sID=") + logMask()) >= 1);
    // Account names in the account piece are masked too.
    QVERIFY(count(AccountCommon::AccountDesensitization(account)) >= 1);
}

void TestAccountNetSecrets::masksCoverCutOffReplies()
{
    // A reply cut off inside a token element still has its token masked.
    const QString token = QStringLiteral("TK-cut-SECRET-0003");
    f.service->clearFaults();
    f.canned(Endpoint::SmsVerify, "<root><return>0</return><token>" + token.toUtf8(), 200, 1);
    f.secrets << token;
    AccountNet net(NetFixture::accountData(QStringLiteral("13800001212"), QString()),
        NetFixture::loginParam(QStringLiteral("13800001212"), QString()));
    QVERIFY(!net.checkSmsVerifyCode());
    QCOMPARE(f.linesContaining(QStringLiteral("<token>") + logMask()).size(), 1);
    QVERIFY2(f.lineWithCredential({token}).isEmpty(), "cut-off token logged in clear");
}

QTEST_MAIN(TestAccountNetSecrets)
#include "testaccountnetsecrets.moc"
