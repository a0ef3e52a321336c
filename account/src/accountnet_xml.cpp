// SPDX-License-Identifier: BSD-3-Clause
// The XML exchanges of SMS codes, token refresh and device authorization.

#include "accountclock.h"
#include "accountnet.h"

#include "accountcommon.h"
#include "accountlog.h"
#include "accountnet_p.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QJsonDocument>
#include <QJsonObject>

using namespace AccountLogin;
using accountnet::config;

namespace {

// Carries the XML exchanges for SMS codes, token refresh and device authorization, which share one
// path: getReqHead, a body and URL kept in members, postData, then parsing of the reply stored in
// m_loginResult. Where a reply brings a token, it is stored in m_currentUser before loginFinshed
// runs. Sending and checking an SMS code both derive reqType from the protection type, so that
// type must not change between the two. The device QR code carries a record ID, and the
// authorization query sends such an ID to learn the decision.
QString smsReqType(LOGIN_PROTECT_TYPE type)
{
    switch (type) {
    case PWD_LOGIN_PROTECT:
        return QStringLiteral("9");
    case REGION_LOGIN_PROTECT:
        return QStringLiteral("10");
    default:
        return QStringLiteral("3");
    }
}

} // namespace

bool AccountNet::getSmsVerifyCode()
{
    m_loginResult.setRandom(AccountCommon::getGUID32());

    QVector<QPair<QString, QString>> fields {
        {QStringLiteral("account"), m_currentUser.mAccount},
        {QStringLiteral("random"), m_loginResult.getRandom()},
        {QStringLiteral("mode"), QStringLiteral("0")},
    };
    if (!m_loginParam.verifyCode.isEmpty()) {
        fields.append({QStringLiteral("puzzleVerfycode"), aesEncryption(m_loginParam.verifyCode)});
    }
    fields.append({QStringLiteral("reqType"), smsReqType(m_loginParam.protectType)});
    fields.append({QStringLiteral("clientType"), config()->m_clientType});
    if (!postXml(QStringLiteral("/dorvin/getDyncPasswd.do"), fields,
            QStringLiteral("getSmsVerifyCode"))) {
        return false;
    }
    QDomElement root;
    if (!parserReturn(root, QStringLiteral("getSmsVerifyCode"))) {
        shouldGetImgVerifyCode();
        return false;
    }
    return true;
}

bool AccountNet::checkSmsVerifyCode()
{
    m_loginResult.setRandom(m_loginParam.smsCheckRandom);
    m_loginResult.setProtectRecordID(m_loginParam.protectRecordID);

    const QByteArray proofInput = m_loginParam.smsCheckRandom.toUtf8()
        + m_currentUser.mAccount.toUtf8() + m_loginParam.smsVerifyCode.toUtf8();
    const QString secinfo = QString::fromLatin1(
        QCryptographicHash::hash(proofInput, QCryptographicHash::Md5).toHex().toUpper());
    if (!postXml(QStringLiteral("/dorvin/verifyDyncPasswd.do"),
            {
                {QStringLiteral("account"), m_currentUser.mAccount},
                {QStringLiteral("secinfo"), secinfo},
                {QStringLiteral("recordID"), m_loginParam.protectRecordID},
                {QStringLiteral("reqType"), smsReqType(m_loginParam.protectType)},
            },
            QStringLiteral("checkSmsVerifyCode"))) {
        return false;
    }
    QDomElement root;
    if (!parserReturn(root, QStringLiteral("checkSmsVerifyCode"))
        || !parserGetToken(root, QStringLiteral("checkSmsVerifyCode"))) {
        return false;
    }
    loginFinshed();
    return true;
}

bool AccountNet::refreshToken(const QString& token)
{
    if (!postXml(QStringLiteral("/dorvin/authTokenRefresh.do"),
            {
                {QStringLiteral("token"), token},
                {QStringLiteral("account"), m_currentUser.mAccount},
                {QStringLiteral("clienttype"), config()->m_clientType},
            },
            QStringLiteral("refreshToken"))) {
        return false;
    }
    QDomElement root;
    if (!parserReturn(root, QStringLiteral("refreshToken"))
        || !parserGetToken(root, QStringLiteral("refreshToken"))) {
        // Token upkeep decides on this one code whether to log in again.
        m_currentUser.mToken.clear();
        m_loginResult.setCode(LOGIN_ERR_REFRESH_TOKEN, true);
        return false;
    }
    loginFinshed();
    return true;
}

bool AccountNet::getUserAuthDevInfo(const QString& authRecordId)
{
    m_loginResult.setAuthRecordID(authRecordId);
    if (!postXml(QStringLiteral("/dorvin/getUserAuthDevInfo.do"),
            {
                {QStringLiteral("msisdn"), m_currentUser.mAccount},
                {QStringLiteral("deviceID"), config()->m_deviceId},
                {QStringLiteral("authRecordID"), authRecordId},
                {QStringLiteral("authStatus"), QStringLiteral("0")},
                {QStringLiteral("queryType"), QStringLiteral("1")},
            },
            QStringLiteral("getUserAuthDevInfo"))) {
        return false;
    }
    return parserAuthorizeInfo();
}

bool AccountNet::parserAuthorizeInfo()
{
    m_authorizationDecided = false;
    QDomElement root;
    if (!parserReturn(root, QStringLiteral("parserAuthorizeInfo"))) {
        return false;
    }
    const QDomNodeList infos = root.elementsByTagName(QStringLiteral("userAuthInfo"));
    for (int i = 0; i < infos.size(); ++i) {
        const QDomElement info = infos.at(i).toElement();
        if (info.firstChildElement(QStringLiteral("deviceID")).text()
            != m_loginResult.getDeviceID()) {
            continue;
        }
        const QString authResult = info.firstChildElement(QStringLiteral("authResult")).text();
        m_authorizationDecided
            = authResult == QLatin1String("1") || authResult == QLatin1String("2");
        if (authResult == QLatin1String("1")) {
            if (!takeToken(info, QStringLiteral("parserAuthorizeInfo"))) {
                return false;
            }
            loginFinshed();
            return true;
        }
        if (authResult == QLatin1String("2")) {
            m_loginResult.setCode(LOGIN_ERR_REFUSE_AUTH, true);
            return false;
        }
    }
    m_loginResult.setCode(LOGIN_ERR_NOT_SET_AUTH, true);
    return false;
}

// Needs the record ID in m_loginResult; applyLoginReply checks that before the call. A failure is
// only logged here, and the caller sets the error code.
bool AccountNet::createDeviceAuthorizeQRcode()
{
    const AccountNetConfig* c = config();
    QJsonObject userInfo;
    userInfo.insert(QStringLiteral("account"), m_currentUser.mAccount);
    userInfo.insert(QStringLiteral("deviceID"), c->m_deviceId);
    userInfo.insert(QStringLiteral("authRecordID"), m_loginResult.getAuthRecordID());
    // Base64 turns the quotes, braces and line breaks of the JSON into ASCII characters that fit
    // on the single line of the link.
    const QString encoded
        = QString::fromLatin1(QJsonDocument(userInfo).toJson(QJsonDocument::Indented).toBase64());
    const QString content = c->m_deviceAuthorizeUrl + QStringLiteral("?userInfo=") + encoded
        + QStringLiteral("&url=tarvex://untrustedDeviceAuthorize");
    QString path;
    if (!Singleton<CreateQRcode>::instance()->getQRcode(
            content, m_loginResult.getAuthRecordID(), path)) {
        writeLogin(QStringLiteral("createDeviceAuthorizeQRcode"),
            QStringLiteral("createDeviceAuthorizeQRcode failed"),
            {{QStringLiteral("QRcodeString"), content}, {QStringLiteral("QRcodeSavePath"), path}});
        return false;
    }
    // Reached on success only, so after a failure the result keeps the path it had.
    m_loginResult.setQRcodePath(path);
    return true;
}
