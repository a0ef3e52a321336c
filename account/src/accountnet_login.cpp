// SPDX-License-Identifier: BSD-3-Clause
// The JSON cloud login, its captcha follow-up, the QR-code login and the SIM login.

#include "accountclock.h"
#include "accountnet.h"

#include "accountcommon.h"
#include "accountlog.h"
#include "accountnet_p.h"
#include "base/HttpBase2.h"
#include "base/deployment.h"
#include "base/qaesencryption.h"

#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QObject>

using namespace AccountLogin;
using accountnet::config;
using accountnet::loginQrContent;

// Runs a JSON login as one chain: build the body, post it, decrypt the reply, copy its members
// into m_currentUser and m_loginResult, then act on the reply's code. The reply opens only with
// the proof that belongs to the login mode, so mode, codes, random and session ID must stay
// unchanged from request to reply. Some failure codes lead to a captcha fetch, others to a device
// QR code or to a record ID for an SMS check. A QR login first stores a session ID and draws it as
// an image; a SIM login is settled by a separate XML status query.
void AccountNet::getReqBody()
{
    const AccountNetConfig* c = config();
    QJsonObject body;
    body.insert(QLatin1String("msisdn"), m_currentUser.mAccount);
    body.insert(QLatin1String("cpid"), c->m_cpid);
    body.insert(QLatin1String("clienttype"), c->m_clientType);
    body.insert(QLatin1String("version"), c->m_clientVersion);
    body.insert(QLatin1String("verType"), QStringLiteral("2"));
    if (!m_loginParam.verifyCode.isEmpty()) {
        body.insert(QLatin1String("verfycode"), aesEncryption(m_loginParam.verifyCode));
    }
    body.insert(QLatin1String("loginMode"), QStringLiteral("0"));

    QString dycpwd;
    QString pintype;
    bool withSecinfo = false;
    // The request's own mode is tested first, so a QR or SMS login wins over the mode stored in
    // m_currentUser, from which SIM and SSO are read. openLoginReply picks its proof by
    // m_loginParam.loginMode alone, so for SIM and SSO both fields must hold the same mode, or the
    // reply is opened with the wrong proof.
    if (m_loginParam.loginMode == MailAccount::QRcodeMode) {
        dycpwd = m_loginResult.getSessionID();
        pintype = QStringLiteral("21");
    } else if (m_loginParam.loginMode == MailAccount::VerificationCodeLoginMode) {
        dycpwd = m_loginParam.smsVerifyCode;
        pintype = QStringLiteral("5");
    } else if (m_currentUser.mLoginMode == MailAccount::SIMLoginMode) {
        // The random has to be kept in m_loginResult: openLoginReply needs this very value to
        // decrypt the answer, and a newly drawn one would not match.
        dycpwd = AccountCommon::getGUID32();
        m_loginResult.setRandom(dycpwd);
        pintype = QStringLiteral("19");
        withSecinfo = true;
    } else if (m_currentUser.mLoginMode == MailAccount::SsoPortToken) {
        dycpwd = m_loginParam.ssoPortToken;
        pintype = QStringLiteral("4");
    } else {
        // Modes not matched above are sent as a password login, with mShaPassword as both dycpwd
        // and secinfo. The reply is opened with mPwd instead, so both fields must be filled for
        // this mode.
        dycpwd = m_currentUser.mShaPassword;
        pintype = QStringLiteral("9");
        withSecinfo = true;
    }
    body.insert(QLatin1String("dycpwd"), dycpwd);
    body.insert(QLatin1String("pintype"), pintype);
    if (withSecinfo) {
        body.insert(QLatin1String("secinfo"), m_currentUser.mShaPassword);
    }

    QJsonObject extInfo;
    // This looks at the stored mode and not at the mode of the request: an SMS login for an
    // account whose stored mode is neither SIM nor SMS sends ifOpenAccount 0.
    const bool openAccount = m_currentUser.mLoginMode == MailAccount::SIMLoginMode
        || m_currentUser.mLoginMode == MailAccount::VerificationCodeLoginMode;
    extInfo.insert(QLatin1String("ifOpenAccount"), openAccount ? 1 : 0);
    // The application values come from the deployment settings and go out for SIM only; in the
    // other modes extInfo holds ifOpenAccount alone.
    if (m_currentUser.mLoginMode == MailAccount::SIMLoginMode) {
        extInfo.insert(QLatin1String("appId"), Deployment::value(QStringLiteral("sim/appId")));
        extInfo.insert(QLatin1String("appKey"), Deployment::value(QStringLiteral("sim/appKey")));
        extInfo.insert(
            QLatin1String("templateId"), Deployment::value(QStringLiteral("sim/templateId")));
    }
    body.insert(QLatin1String("extInfo"), extInfo);

    // Qt escapes every control character: the text has no NUL to end it early.
    m_postBody = QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Indented));
}

// True has two meanings: a finished login (code 0, loginFinshed called) or
// CLOUD_LOGIN_CODE_NEED_SIM, where the login is still open. A caller has to read the code in
// m_loginResult to tell them apart.
bool AccountNet::loginCloud()
{
    if (!postLoginRequest()) {
        return false;
    }
    QString plainBody;
    // Starts at a value other than 0, so a reply whose code was not filled in cannot pass for
    // success.
    qint64 code = -1;
    if (!openLoginReply(plainBody, code)) {
        return false;
    }
    return applyLoginReply(plainBody, code);
}

// The body must be rebuilt for each attempt, since in SIM mode getReqBody draws the random with
// which this attempt's reply is opened. A postData result other than 0 counts as failure.
bool AccountNet::postLoginRequest()
{
    const AccountNetConfig* c = config();
    getReqHead();
    getReqBody();
    const QString url = c->m_loginUrl + QStringLiteral("/user/thirdlogin");
    return postData(url, m_postBody, m_postHead, QStringLiteral("loginCloud"), c->m_loginPort) == 0;
}

// Picks the proof by login mode and hands it to decryptLoginResponse. The md5 flag tells that
// function which kind of proof it gets: true for SMS codes, randoms, session IDs and SSO tokens,
// false for mPwd. plainBody and code are meant for use only after a true result.
bool AccountNet::openLoginReply(QString& plainBody, qint64& code)
{
    // The reply is encrypted under a key derived from the proof this login sent.
    QString proof;
    bool md5 = true;
    switch (m_loginParam.loginMode) {
    case MailAccount::VerificationCodeLoginMode:
        proof = m_loginParam.smsVerifyCode;
        // Without the SMS code the reply cannot be opened, so the attempt is reported as a code
        // error rather than as a decryption failure.
        if (proof.isEmpty()) {
            m_loginResult.setCode(CLOUD_LOGIN_CODE_VERIFY_CODE_ERR2, true);
            return false;
        }
        break;
    case MailAccount::SIMLoginMode:
        proof = m_loginResult.getRandom();
        break;
    case MailAccount::QRcodeMode:
        proof = m_loginResult.getSessionID();
        break;
    case MailAccount::SsoPortToken:
        proof = m_loginParam.ssoPortToken;
        break;
    default:
        md5 = false;
        proof = m_currentUser.mPwd;
        // The request carried mShaPassword, but decryption needs mPwd itself; when it is empty the
        // attempt ends as a password error before any decryption is tried.
        if (proof.isEmpty()) {
            m_loginResult.setCode(CLOUD_LOGIN_CODE_PASSWORD_ERR, true);
            return false;
        }
        break;
    }

    if (!AccountCommon::decryptLoginResponse(
            m_loginResult.getResBody(), proof, config()->m_ssoKey, plainBody, code, md5)) {
        writeLogin(
            QStringLiteral("loginCloud"), QStringLiteral("response body was decrypted failure"));
        // A reply that says "0" but cannot be opened is no success: keep "0" out of the result.
        m_loginResult.setCode(code == 0 ? qint64(LOGIN_ERR_DECRYPT_BODY) : code, true);
        // Has to follow setCode, because it decides by the code just stored. A refusal that asks
        // for a captcha arrives here with its own code, which is then replaced by the slider code
        // or by the error of the captcha fetch. The login counts as failed either way.
        shouldGetImgVerifyCode();
        return false;
    }
    return true;
}

// Works in three stages: parse into the live objects, roll both back if one of four values is
// unclean, then branch on the code. That code comes from the decryption step and is not read from
// plainBody.
bool AccountNet::applyLoginReply(const QString& plainBody, qint64 code)
{
    const AccountNetConfig* c = config();
    // A token or ID holding control characters would replace a good one in the registry
    // and the store and reach headers and file names: such a reply is malformed and nothing
    // of it is taken.
    const AccountData userBefore = m_currentUser;
    // Both copies must be taken before the next two lines, which write straight into the live
    // objects. Restoring them also takes back the stored plain text.
    const LoginResult resultBefore = m_loginResult;
    m_loginResult.setResData(plainBody);
    parserLoginCloudResponse(plainBody);
    // The check runs whatever the code is, so a refusal with a malformed record ID is rejected
    // too. For example, a token with a line feed in it restores both objects and ends as
    // LOGIN_ERR_PARSER_BODY, while empty values pass.
    for (const QString& value : {m_currentUser.mToken, m_loginResult.getTaskId(),
             m_loginResult.getProtectRecordID(), m_loginResult.getAuthRecordID()}) {
        if (!accountnet::isCleanReplyValue(value)) {
            m_currentUser = userBefore;
            m_loginResult = resultBefore;
            m_loginResult.setCode(LOGIN_ERR_PARSER_BODY, true);
            writeLogin(QStringLiteral("loginCloud"),
                QStringLiteral("a token or record ID holds control characters or bytes that are "
                               "not UTF-8"));
            return false;
        }
    }
    // Set after the rollback check, which restores the old result, and before the switch, whose
    // cases may put a more exact code in its place.
    m_loginResult.setCode(code, true);
    ACC_DEBUG << "from Net current account="
              << AccountCommon::AccountDesensitization(m_currentUser.mAccount)
              << ", cutoverStatus=" << m_currentUser.cutoverStatus << ", belongPlatform"
              << m_currentUser.belongsPlatform;

    switch (code) {
    case CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID:
        // The record ID is part of the QR code's content, so without it there is nothing to scan.
        // When the image is made, the reply's code stays in the result: the caller gets false,
        // CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID and the path of the image.
        if (m_loginResult.getAuthRecordID().isEmpty()) {
            writeLogin(QStringLiteral("loginCloud"),
                QStringLiteral("cannot authorize device, authRecordID is empty"),
                {{QStringLiteral("plainBody"), plainBody},
                    {QStringLiteral("deviceID"), c->m_deviceId}});
            m_loginResult.setCode(LOGIN_ERR_AURHRECORDID_EMPTY, true);
        } else if (!createDeviceAuthorizeQRcode()) {
            m_loginResult.setCode(LOGIN_ERR_GET_QRCODE, true);
        }
        return false;
    case CLOUD_LOGIN_CODE_PROTECT_USER:
    case CLOUD_LOGIN_CODE_REGION_PROTECT:
        // With a record ID present the reply's code stays as it is, because the login can go on
        // through checkSmsVerifyCode, which sends a record ID along with its proof.
        if (m_loginResult.getProtectRecordID().isEmpty()) {
            writeLogin(QStringLiteral("loginCloud"),
                QStringLiteral("cannot send sms, protectRecordId is empty"),
                {{QStringLiteral("plainBody"), plainBody},
                    {QStringLiteral("deviceID"), c->m_deviceId}});
            m_loginResult.setCode(LOGIN_ERR_PROJECTRECORDID_EMPTY, true);
        }
        return false;
    case CLOUD_LOGIN_CODE_NEED_SIM:
        // No token is asked for at this point and loginFinshed is not called: the login still
        // waits for the SIM authorization.
        return true;
    case 0:
        break;
    default:
        writeLogin(QStringLiteral("loginCloud"),
            QStringLiteral("user login response body was  parser failure"));
        return false;
    }

    // Code 0 alone does not make a login. The test reads m_currentUser and not the reply, so an
    // account that the reply leaves out is still there from the request. A token with expiretime
    // "0" fails here, since the lifetime must be above zero.
    if (m_currentUser.mToken.isEmpty() || m_currentUser.mAccount.isEmpty()
        || m_currentUser.mTokenValidTime <= 0) {
        m_loginResult.setCode(LOGIN_ERR_TOKEN_ACCOUNT_EMPTY, true);
        writeLogin(QStringLiteral("loginCloud"),
            QStringLiteral("user login response token or account is empty"),
            {{QStringLiteral("plainBody"), plainBody},
                {QStringLiteral("token"), m_currentUser.mToken},
                {QStringLiteral("account"), m_currentUser.mAccount}});
        return false;
    }
    loginFinshed();
    return true;
}

// The return value speaks for the syntax only: a JSON array parses and gives LOGIN_SUCCESS
// although no member is taken from it. An empty body returns before anything is changed.
qint64 AccountNet::parserLoginCloudResponse(const QString& plainBody)
{
    if (plainBody.isEmpty()) {
        return LOGIN_ERR_RESBODY_EMATY;
    }
    // The configured ID is set first, so applyReplyMembers takes the reply's deviceid only where
    // the configuration has none.
    m_currentUser.mDeviceId = config()->m_deviceId;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(plainBody.toUtf8(), &parseError);
    const bool parsed = parseError.error == QJsonParseError::NoError;
    if (parsed && doc.isObject()) {
        applyReplyMembers(doc.object());
    }
    ACC_INFO << "|parserLoginCloudResponse|CLOUD|Login|areaCode=" << m_currentUser.m_areaCode
             << " |provCode=" << m_currentUser.m_provCode;
    return parsed ? LOGIN_SUCCESS : LOGIN_ERR_PARSER_BODY;
}

void AccountNet::applyReplyMembers(const QJsonObject& reply)
{
    AccountData& user = m_currentUser;
    auto has = [&reply](const char* key) { return reply.contains(QLatin1String(key)); };
    auto value = [&reply](const char* key) { return reply.value(QLatin1String(key)); };
    if (has("account")) {
        user.mAccount = value("account").toString();
    }
    if (has("areaCode")) {
        user.m_areaCode = value("areaCode").toString();
    }
    if (has("belongsPlatform")) {
        user.belongsPlatform = value("belongsPlatform").toInt();
    }
    if (has("cutoverStatus")) {
        user.cutoverStatus = value("cutoverStatus").toInt();
    }
    if (user.mDeviceId.isEmpty() && has("deviceid")) {
        user.mDeviceId = value("deviceid").toString();
    }
    if (has("expiretime")) {
        bool ok = false;
        const qint64 valid = value("expiretime").toString().toLongLong(&ok, 10);
        if (ok) {
            user.mTokenTime = accountclock::now();
            // 0 or less stays as it came: the check after the reply refuses it.
            if (!accountnet::usableTokenLifetime(valid, user.mTokenValidTime)) {
                user.mTokenValidTime = valid;
            }
        }
    }
    if (has("extInfo")) {
        const QJsonObject ext = value("extInfo").toObject();
        auto text = [&ext](const char* key) { return ext.value(QLatin1String(key)).toString(); };
        m_loginResult.setTaskId(text("taskID"));
        m_loginResult.setProtectRecordIDInvalidTime(text("protectRecIdInvalidTime"));
        m_loginResult.setProtectRecordID(text("protectRecordId"));
        m_loginResult.setAuthRecordID(text("logInAuthInfoRecordId"));
        m_loginResult.setAuthRecordIDInvalidTime(text("recordIdInvalidTime"));
    }
    if (has("provCode")) {
        user.m_provCode = value("provCode").toString();
        user.mProvCode = value("provCode").toInt();
    }
    if (has("routerInfo")) {
        const QJsonArray routes = value("routerInfo").toArray();
        user.originalRouter = routes.isEmpty()
            ? QStringLiteral("[]")
            : QString::fromUtf8(QJsonDocument(routes).toJson(QJsonDocument::Compact));
        // The reply's routes are the account's now; a re-login starts from the old record.
        user.mRouterAddr.clear();
        for (const QJsonValue& entry : routes) {
            const QJsonObject route = entry.toObject();
            RouterAddr addr;
            addr.m_moduleName = route.value(QLatin1String("modName")).toString();
            addr.m_httpUrl = route.value(QLatin1String("httpUrl")).toString();
            addr.m_httpsUrl = route.value(QLatin1String("httpsUrl")).toString();
            addr.m_hashName = route.value(QLatin1String("hashName")).toString();
            user.mRouterAddr.append(addr);
        }
    }
    if (has("token")) {
        user.mToken = value("token").toString();
    }
    if (has("userAssetFlag")) {
        user.muserAssetFlag = value("userAssetFlag").toInt();
    }
    if (has("userDomainId")) {
        user.userDomainId = value("userDomainId").toString();
    }
    if (has("userid")) {
        user.m_strUserId = value("userid").toString();
    }
}

// Puts the IV in front of the ciphertext before the Base64 step, so the text carries all that is
// needed for decryption apart from the key. An empty result means failure; the error number goes
// to the log only.
QString AccountNet::aesEncryption(const QString& plainText)
{
    const AccountNetConfig* c = config();
    QByteArray cipher;
    const int err
        = QAESEncryption::aes_cbc_ecrypt(plainText.toUtf8(), c->m_aesKey, c->m_aesIV, cipher);
    if (err != 0) {
        // The answer is a one-time proof; the line keeps its place but not its value.
        ACC_CRIT << "[Login] aesEncryption password was ecrypted failure. plainText = "
                 << accountnet::kMask << ", err = " << err;
        return QString();
    }
    const QByteArray payload = c->m_aesIV + cipher;
    return QString::fromLatin1(payload.toBase64());
}

// Folds six codes that call for a captcha into one outcome, so the client has a single case to
// handle once a puzzle is ready. Other codes pass through unchanged.
void AccountNet::shouldGetImgVerifyCode()
{
    switch (m_loginResult.getNumCode()) {
    case CLOUD_LOGIN_CODE_LOGIN_FAIL_TO_MANY_SHOW_CODE:
    case CLOUD_LOGIN_CODE_CONTINUING_FIAL_SHOW_CODE:
    case CLOUD_LOGIN_CODE_OVERRANGGING_SHOW_CODE:
    case CLOUD_LOGIN_CODE_ONT_IP_OVERRANGGING_SHOW_CODE:
    case CLOUD_LOGIN_CODE_FAIL_CODE_RIGHT_PWD_ERR_SHOW_CODE:
    case CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER:
        m_loginParam.verifyType = VERIFYCODE_TYPE_SLIDE;
        if (getImgVerifyCode()) {
            // getImgVerifyCode has just set LOGIN_SUCCESS, which would read as a finished login;
            // the slider code replaces it. If the fetch failed, the error it stored stands.
            m_loginResult.setCode(CLOUD_LOGIN_CODE_NEED_VERIFY_SLIDER, false);
        }
        break;
    default:
        break;
    }
}

bool AccountNet::getImgVerifyCode()
{
    const AccountNetConfig* c = config();
    const QString body = accountnet::xmlBody({{QStringLiteral("account"), m_currentUser.mAccount},
        {QStringLiteral("type"), QString::number(int(m_loginParam.verifyType))}});
    QMap<QString, QString> head;
    head.insert(QStringLiteral("Content-Type"), QStringLiteral("application/xml; charset=utf-8"));
    head.insert(QStringLiteral("Accept"), QStringLiteral("text/javascript"));
    head.insert(QStringLiteral("x-palvex-channelSrc"), c->m_channelSrc);
    head.insert(QStringLiteral("x-DeviceInfo"), c->m_deviceInfo);
    head.insert(QStringLiteral("x-KQ-Source"), c->m_versionSource);
    const QString url = c->m_serverUrl + QStringLiteral("/dorvin/verfycode.do");

    CHttpBase2 http(c->m_sslVersion, accountnet::kRequestTimeoutMs);
    http.SetReqPort(short(c->m_aasServerPort));
    QString resHead;
    QByteArray resBody;
    const int err = http.post(url, body.toUtf8(), head, resHead, resBody);
    if (err != 0) {
        accountnet::setNetworkError(m_loginResult, err);
        return false;
    }

    bool obtained = false;
    if (m_loginParam.verifyType == VERIFYCODE_TYPE_SLIDE) {
        m_loginResult.setResBody(QString::fromUtf8(resBody));
        obtained = getSlidePuzzle();
    } else if (!resBody.isEmpty() && !resBody.startsWith('<')) {
        // An empty body is no image: reporting it as a captcha would leave nothing to show.
        m_loginResult.setImageCode(resBody);
        obtained = true;
    }
    if (!obtained) {
        const QString line
            = QStringLiteral("[Login] getImgVerifyCode post request error, account = ")
            + AccountCommon::AccountDesensitization(m_currentUser.mAccount)
            + QStringLiteral(", error string = ") + http.GetNetWorkErr()
            + QStringLiteral(", url = ") + url + QStringLiteral(", requestbody = ") + body
            + QStringLiteral(", requestHead = ") + accountnet::headerText(head);
        ACC_CRIT << masked(line);
        m_loginResult.setCode(LOGIN_ERR_GET_IMAGE_CODE_ERR, true);
        return false;
    }
    m_loginResult.setCode(LOGIN_SUCCESS, false);
    return true;
}

// Only the two images are required; the sizes and the type are passed on as texts and may be
// empty. The puzzle is stored once both images are known to be there, so a partial one does not
// reach the result.
bool AccountNet::getSlidePuzzle()
{
    QDomElement root;
    if (!parserReturn(root, QStringLiteral("getSlidePuzzle"))) {
        return false;
    }
    const QDomElement element = root.firstChildElement(QStringLiteral("slidePuzzle"));
    if (element.isNull()) {
        return false;
    }
    auto text = [&element](const char* name) {
        return element.firstChildElement(QLatin1String(name)).text();
    };
    SlidePuzzle puzzle;
    puzzle.puzzleImg = text("puzzle");
    puzzle.puzzleWidth = text("puzzleWidth");
    puzzle.backGroundImg = text("picture");
    puzzle.picWidth = text("picWidth");
    puzzle.picHeight = text("picHeight");
    puzzle.picType = text("picType");
    if (puzzle.puzzleImg.isEmpty() || puzzle.backGroundImg.isEmpty()) {
        return false;
    }
    m_loginResult.setSlidePuzzle(puzzle);
    return true;
}

// LOGIN_SUCCESS here means that the image can be shown, not that anyone is logged in. Each call
// draws a new session ID, and getQRcodeAuth must later be given the ID of the image on show.
bool AccountNet::getLoginQRcode()
{
    m_loginResult.setSessionID(AccountCommon::getGUID32());
    if (!createLoginQRcode()) {
        m_loginResult.setCode(LOGIN_ERR_GET_QRCODE, true);
        return false;
    }
    m_loginResult.setCode(LOGIN_SUCCESS, true);
    m_loginResult.setErrorString(
        QStringLiteral("QRcode generated successfully, waiting for code scanning authorization"));
    m_loginResult.setErrorStringCN(
        QObject::tr("QRcode generated successfully, waiting for code scanning authorization"));
    return true;
}

bool AccountNet::createLoginQRcode()
{
    const QString sessionID = m_loginResult.getSessionID();
    const QString content = loginQrContent(sessionID);
    QString path;
    if (!Singleton<CreateQRcode>::instance()->getQRcode(content, sessionID, path)) {
        writeLogin(QStringLiteral("createLoginQRcode"), QStringLiteral("createLoginQRcode failed"),
            {{QStringLiteral("QRcodeString"), content}, {QStringLiteral("QRcodeSavePath"), path}});
        return false;
    }
    m_loginResult.setQRcodePath(path);
    return true;
}

// Puts the ID where both getReqBody and openLoginReply look for it. m_loginParam.loginMode must
// already be QRcodeMode: it is not set here, and in another mode the ID is not used.
bool AccountNet::getQRcodeAuth(const QString& sessionID)
{
    m_loginResult.setSessionID(sessionID);
    return loginCloud();
}

bool AccountNet::loginSim()
{
    if (!loginCloud()) {
        writeLogin(QStringLiteral("loginSim"), QStringLiteral("sim auth fail."));
    }
    return false;
}

bool AccountNet::querySendSingleMsgResult(const QString& taskID)
{
    m_loginResult.setTaskId(taskID);
    if (!postXml(QStringLiteral("/dorvin/querySendSingleMsgResult.do"),
            {{QStringLiteral("account"), m_currentUser.mAccount},
                {QStringLiteral("taskID"), taskID}},
            QStringLiteral("querySendSingleMsgResult"))) {
        writeLogin(
            QStringLiteral("querySendSingleMsgResult"), QStringLiteral("return code was errCode"));
        return false;
    }
    return parseSendSingleMsgResult();
}

// Reads resultCode as the main answer: "0" is still pending, "1" is granted and must bring a
// token, and other values, an empty one included, are failures detailed by simResultCode and
// simState.
bool AccountNet::parseSendSingleMsgResult()
{
    QDomElement root;
    if (!parserReturn(root, QStringLiteral("parseSendSingleMsgResult"))) {
        return false;
    }
    const QString resultCode = root.firstChildElement(QStringLiteral("resultCode")).text();
    const QString simResultCode = root.firstChildElement(QStringLiteral("simResultCode")).text();
    const QString simState = root.firstChildElement(QStringLiteral("simState")).text();
    ACC_INFO << "|parseSendSingleMsgResult|CLOUD|Login|resultCode=" << resultCode
             << "|simState=" << simState;

    bool numeric = false;
    // A text that is no number converts to 0, so the numeric flag is tested before the value is
    // compared.
    const qint64 simCode = simResultCode.toLongLong(&numeric, 10);
    if (resultCode == QLatin1String("0")) {
        m_loginResult.setCode(LOGIN_ERR_SIM_AUTH_ING, true);
        return false;
    }
    if (resultCode == QLatin1String("1")
        && parserGetToken(root, QStringLiteral("parseSendSingleMsgResult"))) {
        loginFinshed();
        return true;
    }
    // A granted reply whose token could not be taken skips this block, so no SIM failure code is
    // written over what parserGetToken left in the result.
    if (resultCode != QLatin1String("1")) {
        // The order decides when several signs are present: a reply with simResultCode "1" and
        // simState "2" counts as refused, not as timed out.
        if (numeric && simCode == CLOUD_LOGIN_CODE_SIM_NOT_SUPPORTED) {
            m_loginResult.setCode(simResultCode, true);
        } else if (simResultCode == QLatin1String("1")) {
            m_loginResult.setCode(LOGIN_ERR_SIM_AUTH_REFUSE, true);
        } else if (simState == QLatin1String("2")) {
            m_loginResult.setCode(LOGIN_ERR_SIM_AUTH_TIMEOUT, true);
        } else {
            m_loginResult.setCode(CLOUD_LOGIN_CODE_SIM_REQUEST_ERR, true);
        }
    }
    writeLogin(QStringLiteral("parseSendSingleMsgResult"), QStringLiteral("sim auth failed"));
    return false;
}
