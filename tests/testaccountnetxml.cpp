// SPDX-License-Identifier: BSD-3-Clause
// The XML exchanges end to end: SMS codes and their proof, token refresh, device
// authorization and the captcha fetch.

#include "testaccountnet_fixture.h"

#include <QCryptographicHash>
#include <QRegularExpression>

class TestAccountNetXml : public QObject
{
    Q_OBJECT

    NetFixture f {LoopbackFixture::protocol()};

private slots:
    NET_FIXTURE_SLOTS

    void smsCodeRequest_data();
    void smsCodeRequest();
    void smsCodeDemandsCaptcha();
    void protectionCodeCheck_data();
    void protectionCodeCheck();
    void codeProofOrder();
    void refreshToken_data();
    void refreshToken();
    void replyBounds_data();
    void replyBounds();
    void tokenLifetime_data();
    void tokenLifetime();
    void deviceAuthorization_data();
    void deviceAuthorization();
    void onePollObjectAsksAgain();
    void deviceAuthorizationReplies_data();
    void deviceAuthorizationReplies();
    void captchaFetch_data();
    void captchaFetch();
};

void TestAccountNetXml::smsCodeRequest_data()
{
    // The expected reqType depends on the protection type alone: 3 without protection, 9 for
    // password protection and 10 for region protection. The last row repeats the first with a
    // puzzle answer, which adds a field but leaves reqType at 3.
    QTest::addColumn<int>("protect");
    QTest::addColumn<QString>("reqType");
    QTest::addColumn<bool>("withAnswer");
    QTest::newRow("sms-code login") << int(AccountLogin::NO_LOGIN_PROTECT) << "3" << false;
    QTest::newRow("password protection") << int(AccountLogin::PWD_LOGIN_PROTECT) << "9" << false;
    QTest::newRow("region protection") << int(AccountLogin::REGION_LOGIN_PROTECT) << "10" << false;
    QTest::newRow("with a puzzle answer") << int(AccountLogin::NO_LOGIN_PROTECT) << "3" << true;
}

void TestAccountNetXml::smsCodeRequest()
{
    QFETCH(int, protect);
    QFETCH(QString, reqType);
    QFETCH(bool, withAnswer);

    auto a = f.addAccount();
    // The unprotected rows ask for a code with no password and no earlier login.
    LoginParam param
        = NetFixture::loginParam(a.account, QString(), MailAccount::VerificationCodeLoginMode);
    param.protectType = AccountLogin::LOGIN_PROTECT_TYPE(protect);
    if (protect != AccountLogin::NO_LOGIN_PROTECT) {
        // A protection code is asked for after the login demanded one.
        a.protection = protect == AccountLogin::REGION_LOGIN_PROTECT
            ? AuthService::Protection::Region
            : AuthService::Protection::User;
        // The service has to know of the protection before the login below, because the refusal of
        // that login is what supplies the record ID.
        f.service->updateAccount(a);
        AccountNet login(NetFixture::accountData(a.account, a.password),
            NetFixture::loginParam(a.account, a.password));
        QVERIFY(!login.loginCloud());
        // This replaces the code-login parameters with password-login ones, so protectType has to
        // be set again. The record ID ties the SMS request to the login that was just refused.
        param = NetFixture::loginParam(a.account, a.password);
        param.protectType = AccountLogin::LOGIN_PROTECT_TYPE(protect);
        param.protectRecordID = login.getLoginResult().getProtectRecordID();
    }
    if (withAnswer) {
        // The captcha is fetched with a copy, so that the slide type set here does not leak into
        // the parameters of the SMS request under test.
        LoginParam fetch = param;
        fetch.verifyType = AccountLogin::VERIFYCODE_TYPE_SLIDE;
        AccountNet captcha(NetFixture::accountData(a.account, QString()), fetch);
        QVERIFY(captcha.getImgVerifyCode());
        // The service can only give an answer for a puzzle it has served, so the fetch above must
        // come first.
        param.verifyCode = f.service->captchaAnswer(a.account);
        QVERIFY(!param.verifyCode.isEmpty());
    }
    AccountNet net(NetFixture::accountData(a.account, QString()), param);
    QVERIFY(net.getSmsVerifyCode());
    // This copy is taken before the second request at the end, which puts a new random in the
    // object's result.
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getCode(), QStringLiteral("0"));

    const auto request = f.service->lastRequest(Endpoint::SmsCode);
    QVERIFY2(request.verdict.isEmpty(), qPrintable(request.verdict));
    // The names are compared as an ordered list, so position counts. Inserting at index 3 puts the
    // puzzle answer between mode and reqType: account, random, mode, puzzleVerfycode, reqType,
    // clientType.
    QStringList fields {"account", "random", "mode", "reqType", "clientType"};
    if (withAnswer) {
        fields.insert(3, QStringLiteral("puzzleVerfycode"));
        // The answer must travel encrypted, so the field is compared with the service's own
        // encryption of it and not with the plain text.
        QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("puzzleVerfycode")),
            f.service->encryptCaptchaAnswer(param.verifyCode));
    }
    QCOMPARE(NetFixture::xmlFieldNames(request.body), fields);
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("reqType")), reqType);
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("mode")), QStringLiteral("0"));
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("clientType")),
        netConfig()->m_clientType);
    // The random sent and the random reported must be one value, because the caller later builds
    // the proof of the received code from the reported one.
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("random")), r.getRandom());
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(r.getRandom()).hasMatch());
    // Exactly one challenge may exist here: neither the refused login nor the captcha fetch may
    // have sent a code of its own.
    const auto challenges = f.service->smsChallenges(a.account);
    QCOMPARE(challenges.size(), 1);
    QCOMPARE(challenges.constFirst().random, r.getRandom());
    QCOMPARE(challenges.constFirst().reqType, reqType);

    // A second request draws a new random.
    QVERIFY(net.getSmsVerifyCode());
    QVERIFY(net.getLoginResult().getRandom() != r.getRandom());
}

// One getSmsVerifyCode call has to do two things when the service wants a captcha: report the
// demand and fetch the puzzle. The test makes no captcha request itself, yet expects one at the
// endpoint and its piece image in the result.
void TestAccountNetXml::smsCodeDemandsCaptcha()
{
    auto a = f.addAccount();
    f.service->requireCaptcha(a.account);
    LoginParam param
        = NetFixture::loginParam(a.account, QString(), MailAccount::VerificationCodeLoginMode);
    AccountNet net(NetFixture::accountData(a.account, QString()), param);
    QVERIFY(!net.getSmsVerifyCode());
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getNumCode(), qint64(AccountLogin::CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER));
    // The random is reported even though no code was sent.
    QVERIFY(!r.getRandom().isEmpty());
    // Type 2 is the value expected on the wire when the slide puzzle is fetched.
    QCOMPARE(f.service->lastRequest(Endpoint::Captcha).field(QStringLiteral("type")),
        QStringLiteral("2"));
    const auto captcha = f.service->lastCaptcha(a.account);
    QVERIFY(!r.getSlidePuzzle().puzzleImg.isEmpty());

    // The answer belongs to the account and not to the client object, so a fresh AccountNet can
    // send it. The other parameters stay as they were in the refused request.
    param.verifyCode = f.service->captchaAnswer(a.account);
    AccountNet again(NetFixture::accountData(a.account, QString()), param);
    QVERIFY2(again.getSmsVerifyCode(), qPrintable(again.getLoginResult().getCode()));
    Q_UNUSED(captcha);
}

void TestAccountNetXml::protectionCodeCheck_data()
{
    // The protection column also decides the reqType the test expects, 9 for User and 10 for
    // Region.
    QTest::addColumn<int>("protection");
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint64>("code");
    QTest::newRow("password protection, right code")
        << int(AuthService::Protection::User) << "right" << qint64(0);
    QTest::newRow("region protection, right code")
        << int(AuthService::Protection::Region) << "right" << qint64(0);
    QTest::newRow("wrong code") << int(AuthService::Protection::User) << "wrong"
                                << qint64(AccountLogin::CLOUD_LOGIN_CODE_VERIFY_CODE_ERR);
}

// Walks the whole protected login: a refused login for the record ID, an SMS request for the
// random and the code, then the check that completes the login. Each step uses a new AccountNet,
// so what one step learns reaches the next only through param.
void TestAccountNetXml::protectionCodeCheck()
{
    QFETCH(int, protection);
    QFETCH(QString, how);
    QFETCH(qint64, code);

    auto a = f.addAccount();
    a.protection = AuthService::Protection(protection);
    f.service->updateAccount(a);
    const bool region = a.protection == AuthService::Protection::Region;

    AccountNet login(NetFixture::accountData(a.account, a.password),
        NetFixture::loginParam(a.account, a.password));
    // The right password alone must not be enough here. The failed call still has to leave a
    // record ID in its result.
    QVERIFY(!login.loginCloud());
    const QString record = login.getLoginResult().getProtectRecordID();
    QVERIFY(!record.isEmpty());

    LoginParam param = NetFixture::loginParam(a.account, a.password);
    param.protectType
        = region ? AccountLogin::REGION_LOGIN_PROTECT : AccountLogin::PWD_LOGIN_PROTECT;
    param.protectRecordID = record;
    AccountNet sms(NetFixture::accountData(a.account, a.password), param);
    QVERIFY(sms.getSmsVerifyCode());
    // The two halves of the proof come from different sides: the random from the client's result,
    // the code from what the service sent out.
    param.smsCheckRandom = sms.getLoginResult().getRandom();
    param.smsVerifyCode = f.service->lastSmsCode(a.account);
    QVERIFY(!param.smsVerifyCode.isEmpty());
    // The wrong code is a fixed string unless the real code happens to be that string. If the
    // service sent 000000, the test submits 111111, so the two can never match by chance.
    if (how == QLatin1String("wrong")) {
        param.smsVerifyCode = param.smsVerifyCode == QLatin1String("000000")
            ? QStringLiteral("111111")
            : QStringLiteral("000000");
    }
    f.secrets << param.smsVerifyCode;

    AccountNet check(NetFixture::accountData(a.account, a.password), param);
    QCOMPARE(check.checkSmsVerifyCode(), code == 0);
    const LoginResult r = check.getLoginResult();
    QCOMPARE(r.getNumCode(), code);
    // The random and the record ID must survive in the result after a wrong code too, not just
    // after a right one.
    QCOMPARE(r.getRandom(), param.smsCheckRandom);
    QCOMPARE(r.getProtectRecordID(), record);
    const auto request = f.service->lastRequest(Endpoint::SmsVerify);
    // The code itself is not among the fields. It goes out only as part of the secinfo proof.
    QCOMPARE(NetFixture::xmlFieldNames(request.body),
        QStringList({"account", "secinfo", "recordID", "reqType"}));
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("reqType")),
        region ? QStringLiteral("10") : QStringLiteral("9"));
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("recordID")), record);
    const AccountData d = check.getLoginAccount();
    // Both sides are booleans, so this checks two things at once: the state is logged in after
    // code 0 and is not after any other code.
    QCOMPARE(int(d.mLoginState) == AccountLogin::LOGIN_STATE_LOGIN_YES, code == 0);
    if (code == 0) {
        QVERIFY(f.service->isTokenValid(d.mToken));
        // The validity stored in the client has to be the lifetime configured for the account, not
        // just some non-zero value.
        QCOMPARE(d.mTokenValidTime, a.tokenLifetime);
    } else {
        QVERIFY(d.mToken.isEmpty());
    }
}

// Pins down how the proof is put together, using fixed inputs. No account is added and no code was
// requested, and the outcome of the check is ignored: what counts is the secinfo value that
// reached the service.
void TestAccountNetXml::codeProofOrder()
{
    LoginParam param;
    param.smsCheckRandom = QStringLiteral("R4ND0M");
    param.smsVerifyCode = QStringLiteral("482913");
    param.protectRecordID = QStringLiteral("REC-7");
    f.secrets << param.smsVerifyCode;
    const QString account = QStringLiteral("13800008888");
    AccountNet net(NetFixture::accountData(account, QString()), param);
    net.checkSmsVerifyCode();
    const QString sent
        = f.service->lastRequest(Endpoint::SmsVerify).field(QStringLiteral("secinfo"));
    // The order is random, account, code, and the result is 32 uppercase hex digits. The two
    // checks that follow swap parts, so that a proof built in a different order cannot pass
    // unnoticed.
    QCOMPARE(sent, AuthService::smsProof(param.smsCheckRandom, account, param.smsVerifyCode));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9A-F]{32}$")).match(sent).hasMatch());
    // The same parts in another order prove something else.
    QVERIFY(sent != AuthService::smsProof(account, param.smsCheckRandom, param.smsVerifyCode));
    QVERIFY(sent != AuthService::smsProof(param.smsVerifyCode, account, param.smsCheckRandom));
    // The proof reaches the log only masked.
    QVERIFY(
        !f.linesContaining(QStringLiteral("<secinfo>") + logMask() + QStringLiteral("</secinfo>"))
             .isEmpty());
    f.secrets << sent;
}

void TestAccountNetXml::refreshToken_data()
{
    // A revoked token, a reply without a validity and a reply that is not XML all end in the same
    // refresh error. Just the dropped connection keeps its own code, and that difference decides
    // below whether the old token is cleared or kept.
    QTest::addColumn<QString>("how");
    QTest::addColumn<qint64>("code");
    QTest::newRow("valid token") << "valid" << qint64(0);
    QTest::newRow("revoked token") << "revoked" << qint64(AccountLogin::LOGIN_ERR_REFRESH_TOKEN);
    QTest::newRow("accepted without validity")
        << "novalidity" << qint64(AccountLogin::LOGIN_ERR_REFRESH_TOKEN);
    QTest::newRow("reply not xml") << "notxml" << qint64(AccountLogin::LOGIN_ERR_REFRESH_TOKEN);
    QTest::newRow("network failure") << "drop" << qint64(AccountLogin::LOGIN_ERR_NETWORK_FAIL);
}

void TestAccountNetXml::refreshToken()
{
    QFETCH(QString, how);
    QFETCH(qint64, code);

    auto a = f.addAccount();
    // The token is issued for this client's device ID, and it has to exist before it can be
    // revoked.
    const QString token = f.service->issueToken(a.account, netConfig()->m_deviceId);
    if (how == QLatin1String("revoked")) {
        f.service->revokeToken(token);
    } else if (how == QLatin1String("novalidity")) {
        // The reply reports success and carries a token, but no validity. The refresh must treat
        // it as a failure and not store that token.
        f.canned(Endpoint::TokenRefresh,
            NetFixture::xmlReply("<return>0</return><token>TK-r-000001</token>"));
        f.secrets << QStringLiteral("TK-r-000001");
    } else if (how == QLatin1String("notxml")) {
        f.service->setFault(Endpoint::TokenRefresh, Fault::NotXml);
    } else if (how == QLatin1String("drop")) {
        f.service->setFault(Endpoint::TokenRefresh, Fault::DropConnection);
    }
    AccountData data = NetFixture::accountData(a.account, a.password);
    // The account starts out holding the old token, so the checks below can tell a cleared token
    // from one that was left alone.
    data.mToken = token;
    AccountNet net(data, NetFixture::loginParam(a.account, a.password));
    QCOMPARE(net.refreshToken(token), code == 0);
    const LoginResult r = net.getLoginResult();
    const AccountData d = net.getLoginAccount();
    QCOMPARE(r.getNumCode(), code);
    const auto request = f.service->lastRequest(Endpoint::TokenRefresh);
    // The field name is clienttype here, all in lower case, while the SMS request spells it
    // clientType.
    QCOMPARE(
        NetFixture::xmlFieldNames(request.body), QStringList({"token", "account", "clienttype"}));
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("token")), token);
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("clienttype")),
        netConfig()->m_clientType);
    if (code == 0) {
        // A successful refresh must swap the token. Getting the old one back would fail here even
        // if it were still valid.
        QVERIFY(d.mToken != token);
        QVERIFY(f.service->isTokenValid(d.mToken));
        QCOMPARE(int(d.mLoginState), int(AccountLogin::LOGIN_STATE_LOGIN_YES));
    } else if (code == AccountLogin::LOGIN_ERR_REFRESH_TOKEN) {
        // The service's answer settled that the old token is no good, so it must be gone from the
        // account, and the error text is the catalogue's own for this code.
        QVERIFY(d.mToken.isEmpty());
        QCOMPARE(r.getErrorString(), LoginResult::catalogueText(int(code)));
    } else {
        // A failed post leaves the account as it was.
        QCOMPARE(d.mToken, token);
    }
    // Also covers the network failure: there the token stays, but the account must not count as
    // logged in.
    QCOMPARE(int(d.mLoginState) == AccountLogin::LOGIN_STATE_LOGIN_YES, code == 0);
}

void TestAccountNetXml::replyBounds_data()
{
    // A token refresh whose reply is well-formed and carries a good token, padded out.
    QTest::addColumn<QByteArray>("padding");
    QTest::addColumn<bool>("accepted");
    auto element = [](int attributes) {
        QByteArray e = "<extra";
        for (int i = 0; i < attributes; ++i) {
            e += " a" + QByteArray::number(i) + "=\"v\"";
        }
        return QByteArray(e + "/>");
    };
    QTest::newRow("a few attributes") << element(8) << true;
    QTest::newRow("40,000 attributes on one element") << element(40000) << false;
    QTest::newRow("attributes spread over many elements") << element(20).repeated(60) << false;
    QTest::newRow("some hundred elements") << QByteArray("<e/>").repeated(500) << true;
    QTest::newRow("200,000 empty elements") << QByteArray("<e/>").repeated(200000) << false;
    QTest::newRow("a long text, as a picture in Base64")
        << "<picture>" + QByteArray(600 * 1024, 'A') + "</picture>" << true;
    QTest::newRow("a text beyond the size bound")
        << "<picture>" + QByteArray(1100 * 1024, 'A') + "</picture>" << false;
    QTest::newRow("\"=\" and \">\" inside a quoted value")
        << "<e v=\"" + QByteArray("x=y>").repeated(2000) + "\"/>" << true;
}

void TestAccountNetXml::replyBounds()
{
    QFETCH(QByteArray, padding);
    QFETCH(bool, accepted);
    auto a = f.addAccount();
    const QString token = f.service->issueToken(a.account, netConfig()->m_deviceId);
    f.canned(Endpoint::TokenRefresh,
        NetFixture::xmlReply("<return>0</return><token>TK-b-000001</token><expiretime>3600"
                             "</expiretime>"
            + padding));
    f.secrets << QStringLiteral("TK-b-000001");
    AccountData data = NetFixture::accountData(a.account, a.password);
    data.mToken = token;
    AccountNet net(data, NetFixture::loginParam(a.account, a.password));
    QCOMPARE(net.refreshToken(token), accepted);
    if (accepted) {
        QCOMPARE(net.getLoginAccount().mToken, QStringLiteral("TK-b-000001"));
    } else {
        QCOMPARE(net.getLoginResult().getNumCode(), qint64(AccountLogin::LOGIN_ERR_REFRESH_TOKEN));
        QVERIFY(net.getLoginAccount().mToken.isEmpty());
    }
}

void TestAccountNetXml::tokenLifetime_data()
{
    QTest::addColumn<QByteArray>("expiretime");
    QTest::addColumn<qint64>("kept"); // -1: refused
    QTest::newRow("an hour") << QByteArray("3600") << qint64(3600);
    QTest::newRow("zero: every check would refresh") << QByteArray("0") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-60") << qint64(-1);
    QTest::newRow("the largest 64-bit number: would never come due")
        << QByteArray("9223372036854775807") << qint64(30 * 24 * 3600);
}

void TestAccountNetXml::tokenLifetime()
{
    QFETCH(QByteArray, expiretime);
    QFETCH(qint64, kept);
    auto a = f.addAccount();
    const QString token = f.service->issueToken(a.account, netConfig()->m_deviceId);
    f.canned(Endpoint::TokenRefresh,
        NetFixture::xmlReply("<return>0</return><token>TK-l-000001</token><expiretime>" + expiretime
            + "</expiretime>"));
    f.secrets << QStringLiteral("TK-l-000001");
    AccountData data = NetFixture::accountData(a.account, a.password);
    data.mToken = token;
    AccountNet net(data, NetFixture::loginParam(a.account, a.password));
    QCOMPARE(net.refreshToken(token), kept > 0);
    if (kept > 0) {
        QCOMPARE(net.getLoginAccount().mTokenValidTime, kept);
    } else {
        QCOMPARE(net.getLoginResult().getNumCode(), qint64(AccountLogin::LOGIN_ERR_REFRESH_TOKEN));
    }
}

void TestAccountNetXml::deviceAuthorization_data()
{
    // The phone column is what the user does on another device before the poll. With none, no
    // decision is made and the poll must report that authorization is not set yet.
    QTest::addColumn<QString>("phone");
    QTest::addColumn<qint64>("code");
    QTest::newRow("not decided") << "none" << qint64(AccountLogin::LOGIN_ERR_NOT_SET_AUTH);
    QTest::newRow("approved") << "approve" << qint64(0);
    QTest::newRow("refused") << "refuse" << qint64(AccountLogin::LOGIN_ERR_REFUSE_AUTH);
}

void TestAccountNetXml::deviceAuthorization()
{
    QFETCH(QString, phone);
    QFETCH(qint64, code);

    auto a = f.addAccount();
    // This makes the service refuse an otherwise correct login from an unknown device and hand out
    // an authorization record to poll.
    a.requireTrustedDevice = true;
    f.service->updateAccount(a);
    AccountNet login(NetFixture::accountData(a.account, a.password),
        NetFixture::loginParam(a.account, a.password));
    QVERIFY(!login.loginCloud());
    QCOMPARE(login.getLoginResult().getNumCode(),
        qint64(AccountLogin::CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID));
    const QString record = login.getLoginResult().getAuthRecordID();
    // The decision is made before the poll is sent, so a single poll sees the final state.
    if (phone == QLatin1String("approve")) {
        QVERIFY(f.service->approveDevice(record));
    } else if (phone == QLatin1String("refuse")) {
        QVERIFY(f.service->refuseDevice(record));
    }

    // A new object does the polling. What it takes over from the refused login is the record ID,
    // passed as an argument.
    AccountNet poll(NetFixture::accountData(a.account, a.password),
        NetFixture::loginParam(a.account, a.password));
    QCOMPARE(poll.getUserAuthDevInfo(record), code == 0);
    const LoginResult r = poll.getLoginResult();
    QCOMPARE(r.getNumCode(), code);
    // The record ID must be in the result for every row, so a caller told "not decided" still has
    // it for the next poll.
    QCOMPARE(r.getAuthRecordID(), record);
    const auto request = f.service->lastRequest(Endpoint::DeviceAuth);
    QCOMPARE(NetFixture::xmlFieldNames(request.body),
        QStringList({"msisdn", "deviceID", "authRecordID", "authStatus", "queryType"}));
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("msisdn")), a.account);
    QCOMPARE(
        NetFixture::xmlField(request.body, QStringLiteral("deviceID")), netConfig()->m_deviceId);
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("authRecordID")), record);
    // authStatus and queryType are fixed values, the same whatever was decided on the phone.
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("authStatus")), QStringLiteral("0"));
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("queryType")), QStringLiteral("1"));
    const AccountData d = poll.getLoginAccount();
    QCOMPARE(int(d.mLoginState) == AccountLogin::LOGIN_STATE_LOGIN_YES, code == 0);
    if (code == 0) {
        QVERIFY(f.service->isTokenValid(d.mToken));
    } else {
        // Neither a refusal nor a missing decision may leave a token behind.
        QVERIFY(d.mToken.isEmpty());
    }
}

void TestAccountNetXml::onePollObjectAsksAgain()
{
    auto a = f.addAccount();
    a.requireTrustedDevice = true;
    f.service->updateAccount(a);
    AccountNet login(NetFixture::accountData(a.account, a.password),
        NetFixture::loginParam(a.account, a.password));
    QVERIFY(!login.loginCloud());
    const QString record = login.getLoginResult().getAuthRecordID();

    // The poll keeps one object: each call is a new exchange over the same account record.
    AccountNet poll(NetFixture::accountData(a.account, a.password),
        NetFixture::loginParam(a.account, a.password));
    // Two rounds show that an undecided poll leaves the object fit for another call and that its
    // error does not pile up or change.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(!poll.getUserAuthDevInfo(record));
        QCOMPARE(poll.getLoginResult().getNumCode(), qint64(AccountLogin::LOGIN_ERR_NOT_SET_AUTH));
    }
    QVERIFY(f.service->approveDevice(record));
    QVERIFY(poll.getUserAuthDevInfo(record));
    // Two undecided polls and the approved one make three requests. By then one login and three
    // polls have been made but just two Status requests, so Status is not asked for on each call.
    QCOMPARE(f.service->requestCount(Endpoint::DeviceAuth), 3);
    QCOMPARE(f.service->requestCount(Endpoint::Status), 2);
    QVERIFY(f.service->isTokenValid(poll.getLoginAccount().mToken));
    // The code of the earlier failed polls must not linger in the result after the approval.
    QCOMPARE(poll.getLoginResult().getCode(), QStringLiteral("0"));

    // A trusted device now logs in directly.
    AccountNet again(NetFixture::accountData(a.account, a.password),
        NetFixture::loginParam(a.account, a.password));
    QVERIFY(again.loginCloud());
}

void TestAccountNetXml::deviceAuthorizationReplies_data()
{
    QTest::addColumn<QByteArray>("infos");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<QString>("token");

    // The real device ID is filled in for @ME@ by the test function, so the rows do not depend on
    // the configured value.
    const QByteArray me = "<deviceID>@ME@</deviceID>";
    const QByteArray other = "<deviceID>OTHER-DEVICE</deviceID>";
    // Builds one userAuthInfo element. In these rows result 1 is authorized, 2 refused and 0
    // undecided. The explicit return type makes the lambda give back a finished QByteArray even
    // when Qt's string builder turns + into an expression object.
    auto info = [](const QByteArray& device, const char* result,
                    const QByteArray& rest = QByteArray()) -> QByteArray {
        return "<userAuthInfo>" + device + "<authResult>" + result + "</authResult>" + rest
            + "</userAuthInfo>";
    };
    const QByteArray token = "<token>TK-dev-0000001</token><expiretime>3600</expiretime>";
    // A token granted to another device must not be taken over by this one, although it comes
    // first in the reply.
    QTest::newRow("another device authorized, this one undecided")
        << info(other, "1", token) + info(me, "0") << qint64(AccountLogin::LOGIN_ERR_NOT_SET_AUTH)
        << "";
    QTest::newRow("no element for this device")
        << info(other, "2") << qint64(AccountLogin::LOGIN_ERR_NOT_SET_AUTH) << "";
    // The first decided entry for this device wins. With 1 then 2 the login succeeds, and with 2
    // then 1, in the next row, it is refused.
    QTest::newRow("listed twice, authorization first")
        << info(me, "1", token) + info(me, "2") << qint64(0) << "TK-dev-0000001";
    QTest::newRow("listed twice, refusal first")
        << info(me, "2") + info(me, "1", token) << qint64(AccountLogin::LOGIN_ERR_REFUSE_AUTH)
        << "";
    // An entry with result 0 is not a decision, so the search goes on to the entry after it.
    QTest::newRow("undecided entries are skipped")
        << info(me, "0") + info(me, "1", token) << qint64(0) << "TK-dev-0000001";
    // The elements have to be found at any depth, not just directly under the reply's root.
    QTest::newRow("nested deeper in the reply") << "<list><group>" + info(me, "1", token)
            + "</group></list>" << qint64(0) << "TK-dev-0000001";
    // Authorization needs both a token and a numeric validity. A validity of "soon" counts as
    // missing, so the token that came with it must not be stored either.
    QTest::newRow("authorized, validity not a number")
        << info(me, "1", "<token>TK-dev-0000002</token><expiretime>soon</expiretime>")
        << qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) << "";
    QTest::newRow("authorized without a token")
        << info(me, "1", "<expiretime>3600</expiretime>")
        << qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) << "";
}

void TestAccountNetXml::deviceAuthorizationReplies()
{
    QFETCH(QByteArray, infos);
    QFETCH(qint64, code);
    QFETCH(QString, token);

    infos.replace("@ME@", netConfig()->m_deviceId.toUtf8());
    // The canned reply replaces the service's own, so the made-up record ID and account used below
    // need not exist there.
    f.canned(Endpoint::DeviceAuth, NetFixture::xmlReply("<return>0</return>" + infos));
    f.secrets << QStringLiteral("TK-dev-0000001") << QStringLiteral("TK-dev-0000002");
    AccountData seed = NetFixture::accountData(QStringLiteral("13800009999"), QString());
    // The seed of 11 differs from the 3600 in the replies and from zero, so the check below can
    // tell a validity that was left alone from one that was overwritten or reset.
    seed.mTokenValidTime = 11;
    AccountNet net(seed, NetFixture::loginParam(seed.mAccount, QString()));
    QCOMPARE(net.getUserAuthDevInfo(QStringLiteral("REC-D")), code == 0);
    QCOMPARE(net.getLoginResult().getNumCode(), code);
    const AccountData d = net.getLoginAccount();
    QCOMPARE(d.mToken, token);
    QCOMPARE(int(d.mLoginState) == AccountLogin::LOGIN_STATE_LOGIN_YES, code == 0);
    // A failed authorization keeps the old validity of 11, and a successful one stores 3600.
    QCOMPARE(d.mTokenValidTime, code == 0 ? qint64(3600) : seed.mTokenValidTime);
    // An authorization without a usable token or validity must leave exactly one log line. The
    // mask has to appear in it in both rows, including the one whose reply had no token at all.
    if (code == AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY) {
        const QStringList lines = f.linesContaining(
            QStringLiteral("[Login] parserAuthorizeInfotoken or expiretime is empty"));
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.constFirst().contains(QStringLiteral(", token = ") + logMask()));
    }
}

void TestAccountNetXml::captchaFetch_data()
{
    // An empty fault means the service answers normally. The default type is expected to behave as
    // a graphic code but is still sent under its own number.
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<qint64>("code");

    using namespace AccountLogin;
    QTest::newRow("graphic code") << int(VERIFYCODE_TYPE_IMAGE) << "" << qint64(0);
    QTest::newRow("default kind is a graphic code")
        << int(VERIFYCODE_TYPE_DEFAULT) << "" << qint64(0);
    QTest::newRow("slide puzzle") << int(VERIFYCODE_TYPE_SLIDE) << "" << qint64(0);
    QTest::newRow("graphic code, error document")
        << int(VERIFYCODE_TYPE_IMAGE) << "xmlerror" << qint64(LOGIN_ERR_GET_IMAGE_CODE_ERR);
    QTest::newRow("graphic code, empty reply")
        << int(VERIFYCODE_TYPE_IMAGE) << "empty" << qint64(LOGIN_ERR_GET_IMAGE_CODE_ERR);
    // This reply holds a complete puzzle next to a failing return code, so the code must be looked
    // at before the puzzle is used.
    QTest::newRow("slide puzzle refused")
        << int(VERIFYCODE_TYPE_SLIDE) << "refused" << qint64(LOGIN_ERR_GET_IMAGE_CODE_ERR);
    // The puzzle and picture are there but not wrapped in slidePuzzle, so they must not be picked
    // up from elsewhere in the reply.
    QTest::newRow("slide puzzle without puzzle element")
        << int(VERIFYCODE_TYPE_SLIDE) << "nopuzzle" << qint64(LOGIN_ERR_GET_IMAGE_CODE_ERR);
    QTest::newRow("slide puzzle without piece image")
        << int(VERIFYCODE_TYPE_SLIDE) << "nopiece" << qint64(LOGIN_ERR_GET_IMAGE_CODE_ERR);
    QTest::newRow("slide puzzle not xml")
        << int(VERIFYCODE_TYPE_SLIDE) << "notxml" << qint64(LOGIN_ERR_GET_IMAGE_CODE_ERR);
    // A server error is a failed post and not a bad captcha, so it gets the network code where the
    // other faults get the image one.
    QTest::newRow("server error") << int(VERIFYCODE_TYPE_SLIDE) << "error"
                                  << qint64(LOGIN_ERR_NETWORK_FAIL);
}

void TestAccountNetXml::captchaFetch()
{
    QFETCH(int, type);
    QFETCH(QString, fault);
    QFETCH(qint64, code);

    auto a = f.addAccount();
    if (fault == QLatin1String("xmlerror")) {
        // A successful graphic reply is the bare image. An XML document in its place is an error
        // and must not be stored as if it were image bytes.
        f.canned(Endpoint::Captcha, NetFixture::xmlReply("<return>9104</return>"));
    } else if (fault == QLatin1String("empty")) {
        f.service->setFault(Endpoint::Captcha, Fault::EmptyBody);
    } else if (fault == QLatin1String("refused")) {
        f.canned(Endpoint::Captcha,
            NetFixture::xmlReply(
                "<return>200059553</return><slidePuzzle><puzzle>A</puzzle><picture>B</picture>"
                "</slidePuzzle>"));
    } else if (fault == QLatin1String("nopuzzle")) {
        f.canned(Endpoint::Captcha,
            NetFixture::xmlReply("<return>0</return><puzzle>A</puzzle><picture>B</picture>"));
    } else if (fault == QLatin1String("nopiece")) {
        f.canned(Endpoint::Captcha,
            NetFixture::xmlReply(
                "<return>0</return><slidePuzzle><puzzle></puzzle><picture>B</picture>"
                "</slidePuzzle>"));
    } else if (fault == QLatin1String("notxml")) {
        f.service->setFault(Endpoint::Captcha, Fault::NotXml);
    } else if (fault == QLatin1String("error")) {
        f.service->setFault(Endpoint::Captcha, Fault::ServerError);
    }
    LoginParam param = NetFixture::loginParam(a.account, a.password);
    param.verifyType = AccountLogin::VERIFYCODE_TYPE(type);
    AccountNet net(NetFixture::accountData(a.account, a.password), param);
    // The same method serves both kinds, and verifyType decides how the reply is read.
    QCOMPARE(net.getImgVerifyCode(), code == 0);
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getNumCode(), code);

    const auto request = f.service->lastRequest(Endpoint::Captcha);
    QCOMPARE(request.path, QByteArray("/dorvin/verfycode.do"));
    QCOMPARE(NetFixture::xmlFieldNames(request.body), QStringList({"account", "type"}));
    // The type goes out as the plain number of the enum value, for the default kind too.
    QCOMPARE(NetFixture::xmlField(request.body, QStringLiteral("type")), QString::number(type));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/xml; charset=utf-8"));
    QCOMPARE(request.header("Accept"), QByteArray("text/javascript"));
    QCOMPARE(QString::fromUtf8(request.header("x-palvex-channelSrc")), netConfig()->m_channelSrc);
    QCOMPARE(QString::fromUtf8(request.header("x-DeviceInfo")), netConfig()->m_deviceInfo);
    // For these headers presence and absence are checked, not values. The loop below passes the
    // header name as the message, so a failure tells which one was sent.
    QVERIFY(request.hasHeader("x-KQ-Source"));
    for (const char* absent : {"x-UserAgent", "x-NetType", "x-ExpRoute-Code"}) {
        QVERIFY2(!request.hasHeader(absent), absent);
    }

    // The served captcha is compared with the result in the success branches only.
    const auto served = f.service->lastCaptcha(a.account);
    if (code == 0 && type == AccountLogin::VERIFYCODE_TYPE_SLIDE) {
        const AccountLogin::SlidePuzzle p = r.getSlidePuzzle();
        // A slide puzzle is kept as Base64 text: the movable piece in puzzleImg and the picture it
        // fits into in backGroundImg. The graphic code below is kept as raw bytes.
        QCOMPARE(p.puzzleImg, QString::fromLatin1(served.piece.toBase64()));
        QCOMPARE(p.backGroundImg, QString::fromLatin1(served.image.toBase64()));
        QVERIFY(!p.puzzleWidth.isEmpty());
        QVERIFY(!p.picWidth.isEmpty());
        QVERIFY(!p.picHeight.isEmpty());
        // Just one of the two kinds may be filled in, so a caller can tell from the result which
        // captcha to show.
        QVERIFY(r.getImageCode().isEmpty());
        // The envelope check refreshed the texts for "0".
        QCOMPARE(r.getErrorString(), QStringLiteral("login successed"));
    } else if (code == 0) {
        QCOMPARE(r.getImageCode(), served.image);
        QVERIFY(r.getSlidePuzzle().puzzleImg.isEmpty());
    } else {
        // Nothing of a failed reply may stay in the result. In the refused row the reply did
        // contain the texts A and B, so empty fields show that they were dropped.
        QVERIFY(r.getImageCode().isEmpty());
        QVERIFY(r.getSlidePuzzle().puzzleImg.isEmpty());
        QVERIFY(r.getSlidePuzzle().backGroundImg.isEmpty());
        // The two kinds of failure take their text from different places. A failed post is
        // described by its HTTP status error and adds no getImgVerifyCode line to the log, while a
        // bad reply uses the catalogue text and logs exactly one line.
        if (code == AccountLogin::LOGIN_ERR_NETWORK_FAIL) {
            QCOMPARE(r.getErrorString(),
                CloudErrorDescription(CHttpBase2::HTTP_ERR_STATUS, OP_DEFAULT, 3));
            QVERIFY(f.linesContaining(QStringLiteral("[Login] getImgVerifyCode")).isEmpty());
        } else {
            QCOMPARE(r.getErrorString(), LoginResult::catalogueText(int(code)));
            QCOMPARE(f.linesContaining(
                          QStringLiteral("[Login] getImgVerifyCode post request error, account = "))
                         .size(),
                1);
        }
    }
}

// A plain application whatever the linked libraries: the protocol client needs no GUI one.
QTEST_GUILESS_MAIN(TestAccountNetXml)
#include "testaccountnetxml.moc"
