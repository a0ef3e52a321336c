// SPDX-License-Identifier: BSD-3-Clause
// The cloud login end to end: the request per mode, every outcome of the exchange, how the
// decrypted reply is applied, the captcha follow-up, the QR-code login and the SIM login.

#include "testaccountnet_fixture.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QScopedValueRollback>

namespace {

// Builds a decrypted success reply holding the token, validity and account that a login needs to
// count as successful. loginOutcomes() removes or blanks one of them per row to reach
// LOGIN_ERR_TOKEN_ACCOUNT_EMPTY. The validity is a string on purpose: as the replyFields() rows
// show, a JSON number there is ignored.
QJsonObject successPlain(const QString& account)
{
    QJsonObject plain;
    plain.insert(QStringLiteral("token"), QStringLiteral("TK-canned-00000001"));
    plain.insert(QStringLiteral("expiretime"), QStringLiteral("600"));
    plain.insert(QStringLiteral("account"), account);
    return plain;
}

// Turns one named member of the account or the result into text, so that a replyFields() row can
// state its expectation as a name and a string and a single QCOMPARE serves them all. Integers go
// through QString::number, so a zero compares as "0" and not as an empty string.
QString field(const AccountData& a, const LoginResult& r, const QString& name)
{
    if (name == QLatin1String("mToken")) {
        return a.mToken;
    }
    if (name == QLatin1String("mTokenValidTime")) {
        return QString::number(a.mTokenValidTime);
    }
    if (name == QLatin1String("mAccount")) {
        return a.mAccount;
    }
    if (name == QLatin1String("m_areaCode")) {
        return a.m_areaCode;
    }
    if (name == QLatin1String("m_provCode")) {
        return a.m_provCode;
    }
    // Differs from the m_provCode entry above: that one is the text form and this one the integer.
    // Which of them a reply fills depends on the JSON type of its provCode.
    if (name == QLatin1String("mProvCode")) {
        return QString::number(a.mProvCode);
    }
    if (name == QLatin1String("mDeviceId")) {
        return a.mDeviceId;
    }
    if (name == QLatin1String("cutoverStatus")) {
        return QString::number(a.cutoverStatus);
    }
    if (name == QLatin1String("belongsPlatform")) {
        return QString::number(a.belongsPlatform);
    }
    if (name == QLatin1String("userDomainId")) {
        return a.userDomainId;
    }
    if (name == QLatin1String("muserAssetFlag")) {
        return QString::number(a.muserAssetFlag);
    }
    if (name == QLatin1String("m_strUserId")) {
        return a.m_strUserId;
    }
    if (name == QLatin1String("originalRouter")) {
        return a.originalRouter;
    }
    // Each route becomes four parts split by '|' and the routes are joined by ';', so missing
    // members stay visible. A route with only modName "a" followed by one with only hashName "z"
    // gives "a|||;|||z".
    if (name == QLatin1String("routes")) {
        QStringList parts;
        for (const RouterAddr& r : a.mRouterAddr) {
            parts << r.m_moduleName + QLatin1Char('|') + r.m_httpUrl + QLatin1Char('|')
                    + r.m_httpsUrl + QLatin1Char('|') + r.m_hashName;
        }
        return parts.join(QLatin1Char(';'));
    }
    if (name == QLatin1String("taskId")) {
        return r.getTaskId();
    }
    // The id and its expiry are checked together as one string, so a row must get both right: id
    // "R1" with invalid time "99" reads "R1/99".
    if (name == QLatin1String("authRecordID")) {
        return r.getAuthRecordID() + QLatin1Char('/') + r.getAuthRecordIDInvalidTime();
    }
    if (name == QLatin1String("protectRecordID")) {
        return r.getProtectRecordID() + QLatin1Char('/') + r.getProtectRecordIDInvalidTime();
    }
    // A misspelt name in a data row returns this marker. An empty string here would let such a row
    // pass whenever its expected value is empty too.
    return QStringLiteral("<unknown field ") + name + QLatin1Char('>');
}

} // namespace

class TestAccountNetLogin : public QObject
{
    Q_OBJECT

    NetFixture f {LoopbackFixture::protocol()};

private slots:
    // The cleanup() this brings in also fails a test whose log shows a credential. Passwords,
    // tokens, sessions and randoms the service can't list itself must therefore be added to
    // f.passwords or f.secrets by the test, or the scan doesn't look for them.
    NET_FIXTURE_SLOTS

    void passwordLoginAppliesReply_data();
    void passwordLoginAppliesReply();
    void loginRequestPerMode_data();
    void loginRequestPerMode();
    void loginOutcomes_data();
    void loginOutcomes();
    void replyFields_data();
    void replyFields();
    void captchaFollowUp_data();
    void captchaFollowUp();
    void loginQrCodes();
    void loginQrCodeNotWritten();
    void qrPolling_data();
    void qrPolling();
    void simLoginStarts();
    void simLoginRefusedIsLogged();
    void simResult_data();
    void simResult();
};

// serviceDown does two jobs in the test: it switches the service's state and is passed on as the
// second argument of passwordProof(), so the same flag picks the proof expected in the request.
// The login has to succeed in both states.
void TestAccountNetLogin::passwordLoginAppliesReply_data()
{
    QTest::addColumn<bool>("serviceDown");
    QTest::addColumn<bool>("provAsNumber");
    QTest::newRow("service up, upper-case proof") << false << false;
    QTest::newRow("service down, lower-case proof") << true << false;
    QTest::newRow("province code as number") << false << true;
}

void TestAccountNetLogin::passwordLoginAppliesReply()
{
    QFETCH(bool, serviceDown);
    QFETCH(bool, provAsNumber);

    auto a = f.addAccount();
    if (provAsNumber) {
        // addAccount() returned a copy, so the change takes effect only once updateAccount() hands
        // it back to the service. This is done before the login, because the reply is built from
        // the service's record.
        a.provCodeAsNumber = true;
        f.service->updateAccount(a);
    }
    f.service->setServiceDown(serviceDown);
    AccountData seed = NetFixture::accountData(a.account, a.password);
    // Seeds a route the reply does not contain. addAccount() gives the account two routes, so a
    // client that appended instead of replacing would end up with three and fail the size
    // comparison below.
    RouterAddr old;
    old.m_moduleName = QStringLiteral("old");
    seed.mRouterAddr << old;
    const QDateTime before = QDateTime::currentDateTime();
    AccountNet net(seed, NetFixture::loginParam(a.account, a.password));
    QVERIFY(net.loginCloud());

    // Both are copied after the login: the result holds the code and the decrypted text, the
    // account data holds what was taken over from the reply. The checks below compare the latter
    // with the account as the service knows it.
    const LoginResult r = net.getLoginResult();
    const AccountData d = net.getLoginAccount();
    QCOMPARE(r.getCode(), QStringLiteral("0"));
    QCOMPARE(int(d.mLoginState), int(AccountLogin::LOGIN_STATE_LOGIN_YES));
    QVERIFY(f.service->isTokenValid(d.mToken));
    QCOMPARE(f.service->tokenInfo(d.mToken).account, a.account);
    QCOMPARE(d.mTokenValidTime, a.tokenLifetime);
    // Only a lower bound is checked, with a second of slack, so that a token time kept in whole
    // seconds does not fall before the moment taken with milliseconds.
    QVERIFY(d.mTokenTime >= before.addSecs(-1));
    QCOMPARE(d.mAccount, a.account);
    QCOMPARE(d.m_areaCode, a.areaCode);
    // The JSON type of the province decides where it lands. "33" sent as a number gives mProvCode
    // 33 and leaves m_provCode empty; sent as text it goes to m_provCode.
    if (provAsNumber) {
        QCOMPARE(d.mProvCode, a.provCode.toInt());
        QVERIFY(d.m_provCode.isEmpty());
    } else {
        QCOMPARE(d.m_provCode, a.provCode);
    }
    QCOMPARE(d.userDomainId, a.userDomainId);
    QCOMPARE(d.m_strUserId, a.userId);
    QCOMPARE(d.cutoverStatus, a.cutoverStatus);
    QCOMPARE(d.belongsPlatform, a.belongsPlatform);
    QCOMPARE(d.muserAssetFlag, a.userAssetFlag);
    // The seed account carries no device id, so this value can only have been filled in during the
    // login, and it is the configured one.
    QCOMPARE(d.mDeviceId, netConfig()->m_deviceId);
    // The reply's routes replace those the account had.
    QCOMPARE(d.mRouterAddr.size(), a.routes.size());
    for (int i = 0; i < a.routes.size(); ++i) {
        const RouterAddr& got = d.mRouterAddr.at(i);
        QCOMPARE(got.m_moduleName, a.routes.at(i).modName);
        QCOMPARE(got.m_httpUrl, a.routes.at(i).httpUrl);
        QCOMPARE(got.m_httpsUrl, a.routes.at(i).httpsUrl);
        QCOMPARE(got.m_hashName, a.routes.at(i).hashName);
    }
    // The routes are also kept as JSON text next to the parsed list. It must parse as an array of
    // the same length and be free of newlines, which means the compact form.
    const QJsonDocument routes = QJsonDocument::fromJson(d.originalRouter.toUtf8());
    QVERIFY(routes.isArray());
    QCOMPARE(routes.array().size(), a.routes.size());
    QVERIFY(!d.originalRouter.contains(QLatin1Char('\n')));
    // The result keeps the decrypted reply, so its token must be the one applied to the account.
    QCOMPARE(QJsonDocument::fromJson(r.getResData().toUtf8())
                 .object()
                 .value(QStringLiteral("token"))
                 .toString(),
        d.mToken);

    const auto request = f.service->lastRequest(Endpoint::Login);
    QVERIFY2(request.verdict.isEmpty(), qPrintable(request.verdict));
    QCOMPARE(request.path, QByteArray("/user/thirdlogin"));
    // Qt's indented form, as the service's parser expects any JSON text.
    QVERIFY(request.body.contains("\n    \""));
    // One proof appears in three places: kept in the account as mShaPassword, sent as dycpwd, and
    // sent again as secinfo. Its letter case follows the service state set above.
    const QString proof = f.service->passwordProof(a.password, serviceDown);
    QCOMPARE(d.mShaPassword, proof);
    QCOMPARE(request.json.value(QStringLiteral("dycpwd")).toString(), proof);
    QCOMPARE(request.json.value(QStringLiteral("secinfo")).toString(), proof);
    QCOMPARE(request.json.value(QStringLiteral("pintype")).toString(), QStringLiteral("9"));
    QCOMPARE(request.json.value(QStringLiteral("msisdn")).toString(), a.account);
    QCOMPARE(request.json.value(QStringLiteral("cpid")).toString(), netConfig()->m_cpid);
    QCOMPARE(
        request.json.value(QStringLiteral("clienttype")).toString(), netConfig()->m_clientType);
    QCOMPARE(
        request.json.value(QStringLiteral("version")).toString(), netConfig()->m_clientVersion);
    QCOMPARE(request.json.value(QStringLiteral("verType")).toString(), QStringLiteral("2"));
    QCOMPARE(request.json.value(QStringLiteral("loginMode")).toString(), QStringLiteral("0"));
    // No captcha answer was given in the login parameters, so the key must be absent altogether
    // rather than present and empty. loginRequestPerMode() covers the case where an answer is set.
    QVERIFY(!request.json.contains(QStringLiteral("verfycode")));
    // Comparing the whole object also proves that nothing else is in it, such as the SIM
    // identifiers that a SIM account would add.
    QCOMPARE(request.json.value(QStringLiteral("extInfo")).toObject(),
        QJsonObject({{QStringLiteral("ifOpenAccount"), 0}}));

    // The province piece shows the text form only, so a numeric province leaves it empty.
    const QStringList parsed = f.linesContaining(QStringLiteral("|parserLoginCloudResponse|"));
    // Exactly one line is expected and its end is matched literally, so any change to the wording
    // or spacing of this log message has to be made here as well.
    QCOMPARE(parsed.size(), 1);
    QVERIFY2(parsed.constFirst().endsWith(
                 QStringLiteral("] |parserLoginCloudResponse|CLOUD|Login|areaCode=") + a.areaCode
                 + QStringLiteral(" |provCode=") + (provAsNumber ? QString() : a.provCode)),
        qPrintable(parsed.constFirst()));
    // The account shows up in this line only in its AccountDesensitization() form. The text is
    // matched to the end of the line, including the last label, which is followed directly by its
    // number.
    const QStringList fromNet = f.linesContaining(QStringLiteral("from Net current account="));
    QCOMPARE(fromNet.size(), 1);
    QVERIFY2(fromNet.constFirst().endsWith(QStringLiteral("] from Net current account=")
                 + AccountCommon::AccountDesensitization(a.account)
                 + QStringLiteral(", cutoverStatus=") + QString::number(a.cutoverStatus)
                 + QStringLiteral(", belongPlatform") + QString::number(a.belongsPlatform)),
        qPrintable(fromNet.constFirst()));
    f.secrets << d.mToken;
}

// The mode is given twice, in the login parameters and in the account, and the mixed rows show
// which one decides what. The parameters' mode picks the proof, pintype and secinfo; the account's
// mode picks ifOpenAccount and whether the SIM identifiers are sent.
void TestAccountNetLogin::loginRequestPerMode_data()
{
    QTest::addColumn<int>("paramMode");
    QTest::addColumn<int>("accountMode");
    QTest::addColumn<QString>("proof"); // "hash", "sms", "random", "session", "sso"
    QTest::addColumn<QString>("pintype");
    QTest::addColumn<bool>("secinfo");
    QTest::addColumn<int>("openAccount");
    QTest::addColumn<bool>("simIds");

    using M = MailAccount;
    QTest::newRow("password") << int(M::PasswordLoginMode) << int(M::PasswordLoginMode) << "hash"
                              << "9" << true << 0 << false;
    QTest::newRow("sms code") << int(M::VerificationCodeLoginMode)
                              << int(M::VerificationCodeLoginMode) << "sms"
                              << "5" << false << 1 << false;
    // Same parameters as the row above, with a password account: the proof is still the SMS code
    // with pintype 5, but ifOpenAccount drops from 1 to 0.
    QTest::newRow("sms code, account kept as password account")
        << int(M::VerificationCodeLoginMode) << int(M::PasswordLoginMode) << "sms"
        << "5" << false << 0 << false;
    QTest::newRow("sim") << int(M::SIMLoginMode) << int(M::SIMLoginMode) << "random"
                         << "19" << true << 1 << true;
    QTest::newRow("qr code") << int(M::QRcodeMode) << int(M::QRcodeMode) << "session"
                             << "21" << false << 0 << false;
    // The request is a QR one, with the session as proof, pintype 21 and no secinfo. The SIM
    // account still adds ifOpenAccount 1 and the SIM identifiers, as in the "sim" row.
    QTest::newRow("qr code asked for a sim account")
        << int(M::QRcodeMode) << int(M::SIMLoginMode) << "session"
        << "21" << false << 1 << true;
    QTest::newRow("single sign-on") << int(M::SsoPortToken) << int(M::SsoPortToken) << "sso"
                                    << "4" << false << 0 << false;
    QTest::newRow("sms code asked for a sso account")
        << int(M::VerificationCodeLoginMode) << int(M::SsoPortToken) << "sms"
        << "5" << false << 0 << false;
}

void TestAccountNetLogin::loginRequestPerMode()
{
    QFETCH(int, paramMode);
    QFETCH(int, accountMode);
    QFETCH(QString, proof);
    QFETCH(QString, pintype);
    QFETCH(bool, secinfo);
    QFETCH(int, openAccount);
    QFETCH(bool, simIds);

    auto a = f.addAccount();
    AccountData data
        = NetFixture::accountData(a.account, a.password, MailAccount::LoginMode(accountMode));
    LoginParam param
        = NetFixture::loginParam(a.account, a.password, MailAccount::LoginMode(paramMode));
    // All kinds of proof are filled in at once, whatever the row's mode. Only then does the
    // comparison of dycpwd show that the client chose the right one instead of sending the only
    // value it had.
    param.smsVerifyCode = QStringLiteral("907213");
    param.ssoPortToken = f.service->issueSsoToken(a.account);
    param.verifyCode = QStringLiteral("k7Qx");
    f.secrets << param.smsVerifyCode << param.ssoPortToken;
    // A random session the service has not issued. That is enough here, because the test looks at
    // the request and not at the outcome.
    const QString session = AccountCommon::getGUID32();
    f.secrets << session;

    AccountNet net(data, param);
    // The QR login takes its session as an argument and so has its own entry point; the other
    // modes go through loginCloud(). Neither return value is checked, since some of these logins
    // can't succeed with the made-up proofs.
    if (paramMode == MailAccount::QRcodeMode) {
        net.getQRcodeAuth(session);
    } else {
        net.loginCloud();
    }
    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    const QJsonObject json = f.service->lastRequest(Endpoint::Login).json;
    // The service is up in this test, so the password proof is the one for false, as in
    // passwordLoginAppliesReply().
    const QString hash = f.service->passwordProof(a.password, false);
    QString expected;
    if (proof == QLatin1String("hash")) {
        expected = hash;
    } else if (proof == QLatin1String("sms")) {
        expected = param.smsVerifyCode;
    } else if (proof == QLatin1String("random")) {
        // The client makes this value up during the login, so it can only be read back from the
        // result afterwards. The pattern fixes its form at 32 upper-case hex digits, and it is
        // registered so that cleanup() looks for it in the log.
        expected = net.getLoginResult().getRandom();
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(expected).hasMatch());
        f.secrets << expected;
    } else if (proof == QLatin1String("session")) {
        expected = session;
        QCOMPARE(net.getLoginResult().getSessionID(), session);
    } else {
        expected = param.ssoPortToken;
    }
    QCOMPARE(json.value(QStringLiteral("dycpwd")).toString(), expected);
    QCOMPARE(json.value(QStringLiteral("pintype")).toString(), pintype);
    // secinfo carries the password proof even when dycpwd holds something else: in the "sim" row
    // dycpwd is the random and secinfo the hash.
    QCOMPARE(json.contains(QStringLiteral("secinfo")), secinfo);
    if (secinfo) {
        QCOMPARE(json.value(QStringLiteral("secinfo")).toString(), hash);
    }
    // The answer set above must leave the client encrypted. The same text is expected in each
    // mode, so the captcha field does not depend on the proof.
    QCOMPARE(json.value(QStringLiteral("verfycode")).toString(),
        f.service->encryptCaptchaAnswer(param.verifyCode));
    const QJsonObject ext = json.value(QStringLiteral("extInfo")).toObject();
    // The type is checked first because toInt() returns 0 for a value that is not a number.
    // Without this line, a missing key or the string "0" would pass in the rows that expect 0.
    QVERIFY(ext.value(QStringLiteral("ifOpenAccount")).isDouble());
    QCOMPARE(ext.value(QStringLiteral("ifOpenAccount")).toInt(), openAccount);
    // The sizes close the object: ifOpenAccount plus appId, appKey and templateId make 4, and
    // without the SIM identifiers ifOpenAccount stands alone.
    QCOMPARE(ext.contains(QStringLiteral("appId")), simIds);
    if (simIds) {
        QCOMPARE(ext.value(QStringLiteral("appId")).toString(), QLatin1String(TestKeys::simAppId));
        QCOMPARE(
            ext.value(QStringLiteral("appKey")).toString(), QLatin1String(TestKeys::simAppKey));
        QCOMPARE(ext.value(QStringLiteral("templateId")).toString(),
            QLatin1String(TestKeys::simTemplateId));
        QCOMPARE(ext.size(), 4);
    } else {
        QCOMPARE(ext.size(), 1);
    }
}

// The setup word selects the branch of loginOutcomes() that prepares the case. The logged texts
// follow "[Login] " in the log and run the method name and the message together with no separator;
// an empty one means that the log is not checked for that row.
void TestAccountNetLogin::loginOutcomes_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<bool>("returns");
    QTest::addColumn<QString>("logged");

    using namespace AccountLogin;
    QTest::newRow("connection dropped") << "drop" << qint64(LOGIN_ERR_NETWORK_FAIL) << false << "";
    QTest::newRow("empty reply") << "empty" << qint64(LOGIN_ERR_RESBODY_EMATY) << false << "";
    QTest::newRow("redirect") << "moved" << qint64(LOGIN_ERR_PARSER_BODY) << false << "";
    // The client does not stop a login that lacks its code or password: the test counts one
    // request for this row too, so the refusal comes from the exchange.
    QTest::newRow("sms-code login without a code")
        << "nosms" << qint64(CLOUD_LOGIN_CODE_VERIFY_CODE_ERR2) << false << "";
    QTest::newRow("password login without a password")
        << "nopassword" << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR) << false << "";
    // Failing to decrypt is logged here, yet the code reported is the service's own. Only when the
    // reply claims success, as in the "another key" row below, does the decryption failure become
    // the result.
    QTest::newRow("wrong password, nothing to decrypt")
        << "wrongpassword" << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR) << false
        << "loginCloudresponse body was decrypted failure";
    QTest::newRow("unknown account") << "unknown" << qint64(CLOUD_LOGIN_CODE_ACCOUNT_NOT_EXIST)
                                     << false << "loginCloudresponse body was decrypted failure";
    QTest::newRow("success reply under another key")
        << "wrongkey" << qint64(LOGIN_ERR_DECRYPT_BODY) << false
        << "loginCloudresponse body was decrypted failure";
    QTest::newRow("reply not json") << "notjson" << qint64(LOGIN_FAIL) << false
                                    << "loginClouduser login response body was  parser failure";
    QTest::newRow("untrusted device")
        << "device" << qint64(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID) << false << "";
    QTest::newRow("untrusted device without record")
        << "devicenorecord" << qint64(LOGIN_ERR_AURHRECORDID_EMPTY) << false
        << "loginCloudcannot authorize device, authRecordID is empty";
    QTest::newRow("untrusted device, image not written")
        << "devicenoqr" << qint64(LOGIN_ERR_GET_QRCODE) << false
        << "createDeviceAuthorizeQRcodecreateDeviceAuthorizeQRcode failed";
    QTest::newRow("login protection")
        << "protect" << qint64(CLOUD_LOGIN_CODE_PROTECT_USER) << false << "";
    QTest::newRow("region protection")
        << "region" << qint64(CLOUD_LOGIN_CODE_REGION_PROTECT) << false << "";
    QTest::newRow("protection without record")
        << "protectnorecord" << qint64(LOGIN_ERR_PROJECTRECORDID_EMPTY) << false
        << "loginCloudcannot send sms, protectRecordId is empty";
    // Apart from plain success, this is the only row where loginCloud() returns true: the code is
    // not 0 and no token exists yet. Callers must look at the code and not only at the return
    // value. loginSim() returns false for the same code, see simLoginStarts().
    QTest::newRow("sim required") << "sim" << qint64(CLOUD_LOGIN_CODE_NEED_SIM) << true << "";
    QTest::newRow("other service code")
        << "othercode" << qint64(CLOUD_LOGIN_CODE_REPEATED_MALICIOUS_LOGIN) << false
        << "loginClouduser login response body was  parser failure";
    QTest::newRow("success without token")
        << "notoken" << qint64(LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) << false
        << "loginClouduser login response token or account is empty";
    QTest::newRow("success without account")
        << "noaccount" << qint64(LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) << false
        << "loginClouduser login response token or account is empty";
    QTest::newRow("success with zero validity")
        << "novalidity" << qint64(LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) << false
        << "loginClouduser login response token or account is empty";
    QTest::newRow("success") << "ok" << qint64(LOGIN_SUCCESS) << true << "";
}

void TestAccountNetLogin::loginOutcomes()
{
    QFETCH(QString, setup);
    QFETCH(qint64, code);
    QFETCH(bool, returns);
    QFETCH(QString, logged);

    auto a = f.addAccount();
    AccountData data = NetFixture::accountData(a.account, a.password);
    LoginParam param = NetFixture::loginParam(a.account, a.password);
    // The QR directory belongs to a process-wide singleton, and one branch below points it at a
    // directory that does not exist. The rollback restores it on every way out, including the
    // early return of a failed check.
    QScopedValueRollback<QString> qrPath(Singleton<CreateQRcode>::instance()->QRcodePath);
    if (setup == QLatin1String("drop")) {
        f.service->setFault(Endpoint::Login, Fault::DropConnection);
    } else if (setup == QLatin1String("empty")) {
        f.service->setFault(Endpoint::Login, Fault::EmptyBody);
    } else if (setup == QLatin1String("moved")) {
        f.service->setFault(Endpoint::Login, Fault::Moved);
    } else if (setup == QLatin1String("nosms")) {
        // Both modes are set because each decides a different part of the request. The SMS code in
        // the parameters stays empty.
        data.mLoginMode = param.loginMode = MailAccount::VerificationCodeLoginMode;
    } else if (setup == QLatin1String("nopassword")) {
        // Only the account data loses its password; the parameters still hold the right one. The
        // expected refusal therefore shows that the proof is made from the account data. The next
        // two branches change the account data alone for the same reason.
        data.mPwd.clear();
    } else if (setup == QLatin1String("wrongpassword")) {
        data.mPwd = QStringLiteral("not-the-password");
        f.passwords << data.mPwd;
    } else if (setup == QLatin1String("unknown")) {
        data.mAccount = NetFixture::freshAccount();
    } else if (setup == QLatin1String("wrongkey")) {
        f.service->setFault(Endpoint::Login, Fault::WrongKey);
    } else if (setup == QLatin1String("notjson")) {
        f.service->setFault(Endpoint::Login, Fault::NotJson);
    } else if (setup.startsWith(QLatin1String("device"))) {
        // Shared by three setups. The plain one and the one without an image need the service to
        // open a real authorization record; the one without a record replaces the reply with a
        // canned one whose extInfo is empty.
        a.requireTrustedDevice = true;
        f.service->updateAccount(a);
        if (setup == QLatin1String("devicenorecord")) {
            f.canned(Endpoint::Login,
                NetFixture::loginReply(QStringLiteral("200059525"), "{\"extInfo\":{}}"), 200, -1,
                "application/json");
        } else if (setup == QLatin1String("devicenoqr")) {
            // Writing the image fails because nothing creates this directory. The record itself
            // exists, which separates this case from the one without a record.
            Singleton<CreateQRcode>::instance()->QRcodePath
                = f.env->filePath(QStringLiteral("no/such/dir/"));
        }
    } else if (setup.startsWith(QLatin1String("protect")) || setup == QLatin1String("region")) {
        a.protection = setup == QLatin1String("region") ? AuthService::Protection::Region
                                                        : AuthService::Protection::User;
        f.service->updateAccount(a);
        // Without a record id in the canned reply there is nothing to send an SMS for, so the
        // client reports LOGIN_ERR_PROJECTRECORDID_EMPTY instead of the protection code.
        if (setup == QLatin1String("protectnorecord")) {
            f.canned(Endpoint::Login, NetFixture::loginReply(QStringLiteral("200059526"), "{}"),
                200, -1, "application/json");
        }
    } else if (setup == QLatin1String("sim")) {
        // The login is still a password login. The account's setting makes the service answer with
        // a SIM task, whose id is compared further down.
        a.requireSim = true;
        f.service->updateAccount(a);
    } else if (setup == QLatin1String("othercode")) {
        f.canned(Endpoint::Login, NetFixture::loginReply(QStringLiteral("9445"), "{}"), 200, -1,
            "application/json");
    } else if (setup.startsWith(QLatin1String("no"))) {
        // Reached by notoken, noaccount and novalidity. The setups nosms, nopassword and notjson
        // share the "no" prefix, so their branches have to stay above this one.
        QJsonObject plain = successPlain(a.account);
        if (setup == QLatin1String("notoken")) {
            plain.remove(QStringLiteral("token"));
        } else if (setup == QLatin1String("noaccount")) {
            // Blanked rather than removed, while the token above is removed: a missing field and
            // an empty one must both lead to the same error.
            plain.insert(QStringLiteral("account"), QString());
        } else {
            plain.insert(QStringLiteral("expiretime"), QStringLiteral("0"));
        }
        f.canned(Endpoint::Login,
            NetFixture::loginReply(QStringLiteral("0"), NetFixture::json(plain)), 200, -1,
            "application/json");
    }

    AccountNet net(data, param);
    QCOMPARE(net.loginCloud(), returns);
    const LoginResult r = net.getLoginResult();
    const AccountData d = net.getLoginAccount();
    QCOMPARE(r.getNumCode(), code);
    // The result carries the catalogue's text except where the host describes a network error.
    if (code != AccountLogin::LOGIN_ERR_NETWORK_FAIL && code != 0) {
        QCOMPARE(r.getErrorString(), LoginResult::catalogueText(int(code)));
    }
    // Sent once, also when the connection dropped after the service read it.
    QCOMPARE(f.service->requestCount(Endpoint::Login), 1);
    // The login state follows the code and not the return value: in the "sim" row loginCloud()
    // returns true, but the account must not count as logged in.
    QCOMPARE(int(d.mLoginState) == AccountLogin::LOGIN_STATE_LOGIN_YES, code == 0);
    if (code != 0) {
        // The noaccount and novalidity replies do carry a token, which may already be in the
        // account data when the login is judged incomplete, so setups starting with "no" are
        // exempt. After the other failures the token must be empty.
        QVERIFY(d.mToken.isEmpty() || setup.startsWith(QLatin1String("no")));
    }
    if (!logged.isEmpty()) {
        QVERIFY2(
            !f.linesContaining(QStringLiteral("[Login] ") + logged).isEmpty(), qPrintable(logged));
    }

    if (setup == QLatin1String("device")) {
        // The image, its file name and the result must all refer to the single record the service
        // opened for this login. The file is named after the record id with ".jpg" added.
        const auto records = f.service->authRecords(a.account);
        QCOMPARE(records.size(), 1);
        QCOMPARE(r.getAuthRecordID(), records.constFirst().id);
        QVERIFY(!r.getAuthRecordIDInvalidTime().isEmpty());
        QVERIFY(QFile::exists(r.getQRcodePath()));
        QCOMPARE(QFileInfo(r.getQRcodePath()).fileName(),
            records.constFirst().id + QStringLiteral(".jpg"));
        const QString content = NetFixture::decodeQr(r.getQRcodePath());
        // decodeQr() gives null when zbarimg is not installed. The checks on the content are then
        // left out, while those on the record and the file have already been made.
        if (!content.isNull()) {
            const QString head = netConfig()->m_deviceAuthorizeUrl + QStringLiteral("?userInfo=");
            QVERIFY2(content.startsWith(head), qPrintable(content));
            QVERIFY(content.endsWith(QStringLiteral("&url=tarvex://untrustedDeviceAuthorize")));
            // The content is head, Base64 text, then "&url=...". Cutting off the head and taking
            // everything before the first '&' isolates the Base64 part, since its alphabet has no
            // '&'. Decoded, it is a JSON object with the account, device and record.
            const QString info = content.mid(head.size()).section(QLatin1Char('&'), 0, 0);
            const QJsonObject user
                = QJsonDocument::fromJson(QByteArray::fromBase64(info.toLatin1())).object();
            QCOMPARE(user.value(QStringLiteral("account")).toString(), a.account);
            QCOMPARE(user.value(QStringLiteral("deviceID")).toString(), netConfig()->m_deviceId);
            QCOMPARE(user.value(QStringLiteral("authRecordID")).toString(), r.getAuthRecordID());
            // The phone reads the same content and can answer the record with it.
            QVERIFY(f.service->answerDeviceQr(content, true));
        }
    } else if (setup == QLatin1String("devicenoqr")) {
        QVERIFY(r.getQRcodePath().isEmpty());
    } else if (setup == QLatin1String("protect") || setup == QLatin1String("region")) {
        // The service must have opened exactly one protection record, and the result must name it,
        // since the SMS step that follows depends on that id.
        const auto records = f.service->protectRecords(a.account);
        QCOMPARE(records.size(), 1);
        QCOMPARE(r.getProtectRecordID(), records.constFirst().id);
    } else if (setup == QLatin1String("sim")) {
        const auto tasks = f.service->simTasks(a.account);
        QCOMPARE(tasks.size(), 1);
        QCOMPARE(r.getTaskId(), tasks.constFirst().taskId);
        QVERIFY(d.mToken.isEmpty());
    } else if (setup == QLatin1String("ok")) {
        QVERIFY(f.service->isTokenValid(d.mToken));
        f.secrets << d.mToken;
    }
}

// Each row gives a decrypted reply, the code it leads to and one field to look at afterwards.
// "<config>" stands for the configured device id: data functions run before init(), so the
// configuration is read only in the test body, once the row's environment is up.
void TestAccountNetLogin::replyFields_data()
{
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");

    // A fragment without braces and without a validity. Each row that uses it adds its own
    // expiretime, because a login without a usable one ends in LOGIN_ERR_TOKEN_ACCOUNT_EMPTY.
    const QByteArray ok = R"("token":"TK-f-00000001","account":"13800007777")";
    // The text is valid JSON but an array, so the token inside it is not picked up. The device id
    // is still overwritten with ours, which the next row's empty token contrasts with.
    QTest::newRow("array changes only the device id")
        << QByteArray("[{\"token\":\"x\"}]") << qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY)
        << "mDeviceId"
        << "<config>";
    QTest::newRow("array leaves the token")
        << QByteArray("[{\"token\":\"x\"}]") << qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY)
        << "mToken"
        << "";
    // The token and account are fine, but 3600 is not a string, so the validity stays at the 0
    // seeded by the test and the login fails. The next row sends the same value as "3600" and
    // succeeds.
    QTest::newRow("validity as a number is ignored")
        << "{" + ok + R"(,"expiretime":3600})"
        << qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) << "mTokenValidTime"
        << "0";
    QTest::newRow("validity as digits")
        << "{" + ok + R"(,"expiretime":"3600"})" << qint64(0) << "mTokenValidTime"
        << "3600";
    QTest::newRow("province as text")
        << "{" + ok + R"(,"expiretime":"60","provCode":"12"})" << qint64(0) << "m_provCode"
        << "12";
    QTest::newRow("province as number")
        << "{" + ok + R"(,"expiretime":"60","provCode":12})" << qint64(0) << "mProvCode"
        << "12";
    // A value of the wrong type does not fail the login; it reads as the empty value of the
    // expected type. Here 42 gives an empty user id, and below the string "5" gives a cutover
    // status of 0.
    QTest::newRow("string field of another type reads empty")
        << "{" + ok + R"(,"expiretime":"60","userid":42})" << qint64(0) << "m_strUserId"
        << "";
    QTest::newRow("integer field of another type reads zero")
        << "{" + ok + R"(,"expiretime":"60","cutoverStatus":"5"})" << qint64(0) << "cutoverStatus"
        << "0";
    QTest::newRow("missing keys keep the defaults")
        << "{" + ok + R"(,"expiretime":"60"})" << qint64(0) << "belongsPlatform"
        << "20";
    QTest::newRow("reply device id does not replace ours")
        << "{" + ok + R"(,"expiretime":"60","deviceid":"OTHER-DEVICE"})" << qint64(0) << "mDeviceId"
        << "<config>";
    // The text is rebuilt and not cut from the reply: the spaces disappear and httpUrl moves ahead
    // of modName, because QJsonObject keeps its keys sorted.
    QTest::newRow("routes kept raw and compact")
        << "{" + ok + R"(,"expiretime":"60","routerInfo":[ {"modName":"a", "httpUrl":"h"} ]})"
        << qint64(0) << "originalRouter"
        << R"([{"httpUrl":"h","modName":"a"}])";
    QTest::newRow("route members missing read empty")
        << "{" + ok + R"(,"expiretime":"60","routerInfo":[{"modName":"a"},{"hashName":"z"}]})"
        << qint64(0) << "routes"
        << "a|||;|||z";
    QTest::newRow("extInfo record ids") << "{" + ok
            + R"(,"expiretime":"60","extInfo":{"logInAuthInfoRecordId":"R1","recordIdInvalidTime":"99"}})"
                                        << qint64(0) << "authRecordID"
                                        << "R1/99";
    QTest::newRow("extInfo protection ids") << "{" + ok
            + R"(,"expiretime":"60","extInfo":{"protectRecordId":"P1","protectRecIdInvalidTime":"77"}})"
                                            << qint64(0) << "protectRecordID"
                                            << "P1/77";
    QTest::newRow("extInfo task") << "{" + ok + R"(,"expiretime":"60","extInfo":{"taskID":"T-5"}})"
                                  << qint64(0) << "taskId"
                                  << "T-5";
}

void TestAccountNetLogin::replyFields()
{
    QFETCH(QByteArray, plain);
    QFETCH(qint64, code);
    QFETCH(QString, name);
    QFETCH(QString, value);
    if (value == QLatin1String("<config>")) {
        value = netConfig()->m_deviceId;
    }

    // The reply is canned in full, so the account used below does not have to exist in the
    // service. The outer code is "0" in each row, which leaves the decrypted text alone to decide
    // the outcome.
    f.canned(Endpoint::Login, NetFixture::loginReply(QStringLiteral("0"), plain), 200, -1,
        "application/json");
    AccountData data
        = NetFixture::accountData(QStringLiteral("13800007777"), QStringLiteral("Pw-fields-1"));
    // The seeds differ from what the rows expect, or are fixed where the default is not known to
    // the row: the validity starts at 0, and the placeholder device id shows whether the client
    // really replaced it.
    data.mTokenValidTime = 0;
    data.mDeviceId = QStringLiteral("SEEDED-DEVICE");
    f.passwords << data.mPwd;
    AccountNet net(data, NetFixture::loginParam(data.mAccount, data.mPwd));
    QCOMPARE(net.loginCloud(), code == 0);
    QCOMPARE(net.getLoginResult().getNumCode(), code);
    // The decrypted text is kept exactly as received, also in the rows where the login fails.
    QCOMPARE(net.getLoginResult().getResData(), QString::fromUtf8(plain));
    QCOMPARE(field(net.getLoginAccount(), net.getLoginResult(), name), value);
}

// The first two rows reach the same demand by different roads. In the last two the login meets the
// demand as well, but the error from fetching the puzzle takes its place as the result.
void TestAccountNetLogin::captchaFollowUp_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint64>("code");
    QTest::newRow("captcha demanded, puzzle fetched") << "demand" << qint64(200059554);
    QTest::newRow("repeated failures") << "failures" << qint64(200059554);
    QTest::newRow("puzzle fetch fails")
        << "fetchfails" << qint64(AccountLogin::LOGIN_ERR_NETWORK_FAIL);
    QTest::newRow("puzzle reply unusable")
        << "unusable" << qint64(AccountLogin::LOGIN_ERR_GET_IMAGE_CODE_ERR);
}

void TestAccountNetLogin::captchaFollowUp()
{
    QFETCH(QString, how);
    QFETCH(qint64, code);

    auto a = f.addAccount();
    if (how == QLatin1String("failures")) {
        // Two wrong logins use up the threshold, so the login under test is refused with a captcha
        // demand although its password is right.
        f.service->setCaptchaThreshold(2);
        for (int i = 0; i < 2; ++i) {
            AccountNet wrong(NetFixture::accountData(a.account, QStringLiteral("bad-pw-1")),
                NetFixture::loginParam(a.account, QStringLiteral("bad-pw-1")));
            QVERIFY(!wrong.loginCloud());
        }
        f.passwords << QStringLiteral("bad-pw-1");
        // Drops the requests of the two wrong logins, so that the captcha requests checked below
        // come from the login under test.
        f.service->clearRequests();
    } else {
        f.service->requireCaptcha(a.account);
    }
    if (how == QLatin1String("fetchfails")) {
        f.service->setFault(Endpoint::Captcha, Fault::DropConnection);
    } else if (how == QLatin1String("unusable")) {
        // The reply says 0 for success but its puzzle holds nothing except a picture. The client
        // must judge the puzzle itself and not rely on the return value.
        f.canned(Endpoint::Captcha,
            NetFixture::xmlReply(
                "<return>0</return><slidePuzzle><picture>P</picture></slidePuzzle>"));
    }

    AccountNet net(NetFixture::accountData(a.account, a.password),
        NetFixture::loginParam(a.account, a.password));
    QVERIFY(!net.loginCloud());
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getNumCode(), code);
    QVERIFY(f.service->requestCount(Endpoint::Captcha) >= 1);
    const QByteArray fetch = f.service->lastRequest(Endpoint::Captcha).body;
    // The client fetches the puzzle by itself as part of the failed login, with type 2 and the
    // account it was logging in.
    QCOMPARE(NetFixture::xmlField(fetch, QStringLiteral("type")), QStringLiteral("2"));
    QCOMPARE(NetFixture::xmlField(fetch, QStringLiteral("account")), a.account);
    // Without a puzzle there must be no leftover image in the result, and nothing below applies
    // because it answers a puzzle.
    if (code != 200059554) {
        QVERIFY(r.getSlidePuzzle().puzzleImg.isEmpty());
        return;
    }
    const auto captcha = f.service->lastCaptcha(a.account);
    QCOMPARE(captcha.type, 2);
    QVERIFY(!r.getSlidePuzzle().puzzleImg.isEmpty());
    QVERIFY(!r.getSlidePuzzle().backGroundImg.isEmpty());
    // The texts stay those of the fetch (code 0, no message), not the catalogue's for 200059554.
    QCOMPARE(r.getErrorString(), QStringLiteral("(200059554)"));

    // The answer travels encrypted with the next login, which then succeeds.
    LoginParam answer = NetFixture::loginParam(a.account, a.password);
    // The answer belongs to the puzzle fetched by the failed login above, so it can be asked for
    // only after that. It goes into a new AccountNet, since the parameters are handed over on
    // construction.
    answer.verifyCode = f.service->captchaAnswer(a.account);
    AccountNet again(NetFixture::accountData(a.account, a.password), answer);
    QVERIFY2(again.loginCloud(), qPrintable(again.getLoginResult().getCode()));
    QCOMPARE(
        f.service->lastRequest(Endpoint::Login).json.value(QStringLiteral("verfycode")).toString(),
        f.service->encryptCaptchaAnswer(answer.verifyCode));
    f.secrets << again.getLoginAccount().mToken;
}

// Both codes come from one AccountNet. Each result is copied before the next call replaces it, so
// the two can be compared: every call must make a new session and a new file, and the first image
// must still exist after the second call.
void TestAccountNetLogin::loginQrCodes()
{
    AccountNet net {AccountData(), LoginParam()};
    QVERIFY(net.getLoginQRcode());
    const LoginResult first = net.getLoginResult();
    QVERIFY(net.getLoginQRcode());
    const LoginResult second = net.getLoginResult();
    f.secrets << first.getSessionID() << second.getSessionID();

    QCOMPARE(second.getCode(), QStringLiteral("0"));
    // Code 0 shows as "login successed"; the stored texts appear once a code is set without
    // replacing them.
    LoginResult texts = second;
    // The false keeps the texts already stored. Moving away from code 0 is what makes them visible
    // to getErrorString() and getErrorStringCN().
    texts.setCode(QStringLiteral("1"), false);
    QCOMPARE(texts.getErrorString(),
        QStringLiteral("QRcode generated successfully, waiting for code scanning authorization"));
    QCOMPARE(texts.getErrorStringCN(),
        QObject::tr("QRcode generated successfully, waiting for code scanning authorization"));
    QVERIFY(first.getSessionID() != second.getSessionID());
    QVERIFY(first.getQRcodePath() != second.getQRcodePath());
    for (const LoginResult& r : {first, second}) {
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$"))
                    .match(r.getSessionID())
                    .hasMatch());
        QVERIFY(QFile::exists(r.getQRcodePath()));
        QCOMPARE(
            QFileInfo(r.getQRcodePath()).fileName(), r.getSessionID() + QStringLiteral(".jpg"));
    }
    const QString content = NetFixture::decodeQr(second.getQRcodePath());
    if (content.isNull()) {
        // Ends the test as skipped. Everything that can be checked without reading the image has
        // already run.
        QSKIP("zbarimg is not installed: the QR content is not read back");
    }
    const AccountNetConfig* c = netConfig();
    QCOMPARE(content,
        c->m_loginQRcodeAuthorizeUrl + QStringLiteral("?dID=") + c->m_deviceId
            + QStringLiteral("&sID=") + second.getSessionID() + QStringLiteral("&cType=11&ver=")
            + c->m_clientVersion);
    // The phone application reads the session from the same content.
    auto a = f.addAccount();
    // Takes the whole content as a phone would see it, so the service's own reading of the format
    // is tested along with the literal comparison above.
    QVERIFY(f.service->scanQr(content, a.account));
}

void TestAccountNetLogin::loginQrCodeNotWritten()
{
    // This form of the rollback sets the new path at once and restores the old one at the end of
    // the scope. The directory does not exist, so the image can't be written.
    QScopedValueRollback<QString> qrPath(Singleton<CreateQRcode>::instance()->QRcodePath,
        f.env->filePath(QStringLiteral("missing/dir/")));
    AccountNet net {AccountData(), LoginParam()};
    QVERIFY(!net.getLoginQRcode());
    const LoginResult r = net.getLoginResult();
    // The session exists although the image failed, and the service has not heard of it.
    // Registering it here is what makes cleanup() check that the failure messages below do not
    // show it.
    f.secrets << r.getSessionID();
    QCOMPARE(r.getNumCode(), qint64(AccountLogin::LOGIN_ERR_GET_QRCODE));
    QVERIFY(r.getQRcodePath().isEmpty());
    QCOMPARE(r.getSessionID().size(), 32);
    QVERIFY(
        !f.linesContaining(
              QStringLiteral("[Login] createLoginQRcodecreateLoginQRcode failed, http post url = "))
             .isEmpty());
    QVERIFY(!f.linesContaining(QStringLiteral(", QRcodeString = ")).isEmpty());
}

// The phone column names what happens between showing the code and polling. With "none" the
// service has not met the session yet, because the client creates it and only a scan makes it
// known; polling then reports that the QR code was not found.
void TestAccountNetLogin::qrPolling_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<qint64>("code");
    QTest::newRow("not scanned") << "none"
                                 << qint64(AccountLogin::CLOUD_LOGIN_CODE_NOT_FIND_QRCODE);
    QTest::newRow("scanned, not confirmed")
        << "scan" << qint64(AccountLogin::CLOUD_LOGIN_CODE_QRCODE_NOT_AUTH);
    QTest::newRow("refused") << "refuse"
                             << qint64(AccountLogin::CLOUD_LOGIN_CODE_REFUSE_QRCODE_AUTH);
    QTest::newRow("expired") << "expire"
                             << qint64(AccountLogin::CLOUD_LOGIN_CODE_TIMEOUT_QRCODE_INVALID);
    QTest::newRow("confirmed") << "confirm" << qint64(0);
}

void TestAccountNetLogin::qrPolling()
{
    QFETCH(QString, phone);
    QFETCH(qint64, code);

    auto a = f.addAccount();
    LoginParam param;
    param.loginMode = MailAccount::QRcodeMode;
    AccountData data;
    data.mLoginMode = MailAccount::QRcodeMode;
    // One object shows the code and another polls, so the session id passed to getQRcodeAuth() is
    // the only link between the two steps.
    AccountNet shown(data, param);
    QVERIFY(shown.getLoginQRcode());
    const QString session = shown.getLoginResult().getSessionID();
    f.secrets << session;
    // Refusing, expiring and confirming all act on a scanned session, so the scan comes first for
    // every row except "none".
    if (phone != QLatin1String("none")) {
        QVERIFY(f.service->scanQrSession(session, a.account, netConfig()->m_deviceId));
    }
    if (phone == QLatin1String("refuse")) {
        QVERIFY(f.service->refuseQr(session));
    } else if (phone == QLatin1String("expire")) {
        QVERIFY(f.service->expireQr(session));
    } else if (phone == QLatin1String("confirm")) {
        QVERIFY(f.service->confirmQr(session));
    }

    AccountNet poll(data, param);
    QCOMPARE(poll.getQRcodeAuth(session), code == 0);
    const LoginResult r = poll.getLoginResult();
    QCOMPARE(r.getNumCode(), code);
    // The session stays in the result after a failed poll too, so the caller can poll again with
    // it.
    QCOMPARE(r.getSessionID(), session);
    const auto request = f.service->lastRequest(Endpoint::Login);
    QCOMPARE(request.json.value(QStringLiteral("dycpwd")).toString(), session);
    QCOMPARE(request.json.value(QStringLiteral("pintype")).toString(), QStringLiteral("21"));
    if (code == 0) {
        const AccountData d = poll.getLoginAccount();
        // The polling account data had no account name, so this one was taken from the reply: it
        // is the account that scanned the code.
        QCOMPARE(d.mAccount, a.account);
        QVERIFY(f.service->isTokenValid(d.mToken));
        QCOMPARE(int(d.mLoginState), int(AccountLogin::LOGIN_STATE_LOGIN_YES));
    }
}

void TestAccountNetLogin::simLoginStarts()
{
    auto a = f.addAccount();
    a.requireSim = true;
    f.service->updateAccount(a);
    LoginParam param = NetFixture::loginParam(a.account, a.password, MailAccount::SIMLoginMode);
    AccountNet net(
        NetFixture::accountData(a.account, a.password, MailAccount::SIMLoginMode), param);
    // False with CLOUD_LOGIN_CODE_NEED_SIM is the normal start of a SIM login: the service has
    // opened a task that the phone still has to confirm. It must not be logged as a failure, which
    // the last check of this test ensures.
    QVERIFY(!net.loginSim());
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getNumCode(), qint64(AccountLogin::CLOUD_LOGIN_CODE_NEED_SIM));
    const auto tasks = f.service->simTasks(a.account);
    QCOMPARE(tasks.size(), 1);
    QCOMPARE(r.getTaskId(), tasks.constFirst().taskId);
    // The client makes the random and the service stores it with the task, so equal values prove
    // that it was sent and kept unchanged.
    QCOMPARE(r.getRandom(), tasks.constFirst().random);
    QVERIFY(net.getLoginAccount().mToken.isEmpty());
    QVERIFY(f.linesContaining(QStringLiteral("sim auth fail.")).isEmpty());
}

void TestAccountNetLogin::simLoginRefusedIsLogged()
{
    // The account is not added to the service, so the login is refused outright and no task is
    // opened. Unlike the start of a SIM login, this has to be logged, and only once.
    const QString account = NetFixture::freshAccount();
    AccountNet net(
        NetFixture::accountData(account, QStringLiteral("Pw-sim-2"), MailAccount::SIMLoginMode),
        NetFixture::loginParam(account, QStringLiteral("Pw-sim-2"), MailAccount::SIMLoginMode));
    f.passwords << QStringLiteral("Pw-sim-2");
    QVERIFY(!net.loginSim());
    QVERIFY(!net.getLoginResult().compareCode(AccountLogin::CLOUD_LOGIN_CODE_NEED_SIM));
    QCOMPARE(f.linesContaining(QStringLiteral("[Login] loginSimsim auth fail.")).size(), 1);
}

// A non-empty phone word is played against the real service, while an empty one makes the test
// send the canned elements after a return value of 0. failureLogged tells whether the line about a
// failed SIM authorization is expected.
void TestAccountNetLogin::simResult_data()
{
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QByteArray>("canned");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<bool>("failureLogged");

    using namespace AccountLogin;
    // Still waiting is reported with an error code so that the caller keeps polling, but it is not
    // logged as a failure.
    QTest::newRow("not answered yet")
        << "pending" << QByteArray() << qint64(LOGIN_ERR_SIM_AUTH_ING) << false;
    QTest::newRow("confirmed") << "confirm" << QByteArray() << qint64(0) << false;
    QTest::newRow("refused") << "refuse" << QByteArray() << qint64(LOGIN_ERR_SIM_AUTH_REFUSE)
                             << true;
    QTest::newRow("expired") << "expire" << QByteArray() << qint64(LOGIN_ERR_SIM_AUTH_TIMEOUT)
                             << true;
    QTest::newRow("failed") << "fail" << QByteArray() << qint64(CLOUD_LOGIN_CODE_SIM_REQUEST_ERR)
                            << true;
    QTest::newRow("number not supported")
        << "unsupported" << QByteArray() << qint64(CLOUD_LOGIN_CODE_SIM_NOT_SUPPORTED) << true;
    // A confirmation alone is not enough: without an expiretime the validity is missing and the
    // login fails as incomplete. The next row adds 3600 and succeeds.
    QTest::newRow("confirmed without validity")
        << "" << QByteArray("<resultCode>1</resultCode><token>TK-sim-0000001</token>")
        << qint64(LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) << true;
    QTest::newRow("confirmed with validity")
        << ""
        << QByteArray("<resultCode>1</resultCode><token>TK-sim-0000002</token><expiretime>3600</"
                      "expiretime>")
        << qint64(0) << false;
    // This row and the next two fix the order in which a result of 2 is examined. simState is 2 in
    // all three: with simResultCode 3002 it is unsupported, with 1 it is refused, and only without
    // a simResultCode does the state make it expired.
    QTest::newRow("unsupported wins over expiry")
        << ""
        << QByteArray("<resultCode>2</resultCode><simResultCode>3002</simResultCode><simState>2</"
                      "simState>")
        << qint64(CLOUD_LOGIN_CODE_SIM_NOT_SUPPORTED) << true;
    QTest::newRow("refusal checked before expiry")
        << ""
        << QByteArray(
               "<resultCode>2</resultCode><simResultCode>1</simResultCode><simState>2</simState>")
        << qint64(LOGIN_ERR_SIM_AUTH_REFUSE) << true;
    QTest::newRow("expired state")
        << "" << QByteArray("<resultCode>2</resultCode><simState>2</simState>")
        << qint64(LOGIN_ERR_SIM_AUTH_TIMEOUT) << true;
    // With none of the elements present the client falls back to the general request error, the
    // same code as in the "failed" row.
    QTest::newRow("nothing said") << "" << QByteArray("")
                                  << qint64(CLOUD_LOGIN_CODE_SIM_REQUEST_ERR) << true;
    // No failed authorization is logged because there was no reply to judge. The test looks for
    // the line about the return code instead.
    QTest::newRow("network failure")
        << "drop" << QByteArray() << qint64(LOGIN_ERR_NETWORK_FAIL) << false;
}

void TestAccountNetLogin::simResult()
{
    QFETCH(QString, phone);
    QFETCH(QByteArray, canned);
    QFETCH(qint64, code);
    QFETCH(bool, failureLogged);

    auto a = f.addAccount();
    a.requireSim = true;
    // Set before the task is started, so that the "unsupported" row gets its answer from the
    // service's own handling of the account.
    a.simSupported = phone != QLatin1String("unsupported");
    f.service->updateAccount(a);
    const AccountData data
        = NetFixture::accountData(a.account, a.password, MailAccount::SIMLoginMode);
    const LoginParam param
        = NetFixture::loginParam(a.account, a.password, MailAccount::SIMLoginMode);
    // Used by the canned and drop rows, where the service does not look the task up. The other
    // rows replace it with the id of a task they really start.
    QString task = QStringLiteral("TASK-canned");
    if (!phone.isEmpty() && phone != QLatin1String("drop")) {
        AccountNet start(data, param);
        QVERIFY(!start.loginSim());
        task = start.getLoginResult().getTaskId();
        QVERIFY(!task.isEmpty());
    }
    if (phone == QLatin1String("confirm")) {
        QVERIFY(f.service->confirmSim(task));
    } else if (phone == QLatin1String("refuse")) {
        QVERIFY(f.service->refuseSim(task));
    } else if (phone == QLatin1String("expire")) {
        QVERIFY(f.service->expireSim(task));
    } else if (phone == QLatin1String("fail")) {
        QVERIFY(f.service->failSim(task));
    } else if (phone == QLatin1String("drop")) {
        f.service->setFault(Endpoint::SimResult, Fault::DropConnection);
    } else if (phone.isEmpty()) {
        f.canned(Endpoint::SimResult, NetFixture::xmlReply("<return>0</return>" + canned));
        // The service did not issue these two tokens and so can't list them; without this line the
        // log scan in cleanup() would miss them.
        f.secrets << QStringLiteral("TK-sim-0000001") << QStringLiteral("TK-sim-0000002");
    }

    // A separate object does the polling, so the task id is all that carries over from the start
    // of the login.
    AccountNet poll(data, param);
    QCOMPARE(poll.querySendSingleMsgResult(task), code == 0);
    const LoginResult r = poll.getLoginResult();
    QCOMPARE(r.getNumCode(), code);
    // The task id is kept in the result for every outcome, including a dropped connection, so the
    // caller can ask again.
    QCOMPARE(r.getTaskId(), task);
    const auto request = f.service->lastRequest(Endpoint::SimResult);
    // The whole list is compared, which fixes the order of the two elements and rules out any
    // others.
    QCOMPARE(NetFixture::xmlFieldNames(request.body), QStringList({"account", "taskID"}));
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("taskID")), task);
    QCOMPARE(
        f.linesContaining(QStringLiteral("[Login] parseSendSingleMsgResultsim auth failed")).size(),
        failureLogged ? 1 : 0);
    const AccountData d = poll.getLoginAccount();
    QCOMPARE(int(d.mLoginState) == AccountLogin::LOGIN_STATE_LOGIN_YES, code == 0);
    if (code == 0) {
        QVERIFY(!d.mToken.isEmpty());
        f.secrets << d.mToken;
    }
    if (phone == QLatin1String("drop")) {
        // A dropped connection leaves nothing to parse, so the result line checked below is not
        // written and the row ends here.
        QCOMPARE(f.linesContaining(
                      QStringLiteral("[Login] querySendSingleMsgResultreturn code was errCode"))
                     .size(),
            1);
        return;
    }
    const QString info = QStringLiteral("] |parseSendSingleMsgResult|CLOUD|Login|resultCode=");
    const QStringList infos = f.linesContaining(info);
    QCOMPARE(infos.size(), 1);
    // The values may be anything without a '|', even empty as in the "nothing said" row. The
    // anchor at the end makes simState the last item, so nothing such as a token can follow it.
    QVERIFY(QRegularExpression(QStringLiteral("\\|resultCode=[^|]*\\|simState=[^|]*$"))
                .match(infos.constFirst())
                .hasMatch());
}

// A plain application whatever the linked libraries: the protocol client needs no GUI one.
QTEST_GUILESS_MAIN(TestAccountNetLogin)
#include "testaccountnetlogin.moc"
