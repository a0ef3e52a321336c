// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "account_export.h"
#include "accountbase.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

#include <initializer_list>

class QDomElement;
class QJsonObject;
class AccountNetPrivate;

/**
 * The protocol client: one exchange (sometimes two or three chained ones) with the
 * authentication service on behalf of one login operation.
 *
 * Build it on the stack of the operation, call one operation, read getLoginResult() and
 * getLoginAccount(), destroy it. Construction already performs one service-status round trip,
 * which selects the form of the password hash. Every operation returns true when the exchange
 * reached its goal and leaves its detail (code, texts, by-products) in the result.
 *
 * One thread only; no locks. TLS peers are verified by the host client on every exchange.
 * No log line written here carries a password, hash, token, code or other proof in clear.
 */
class ACCOUNT_EXPORT AccountNet
{
public:
    AccountNet(const AccountLogin::AccountData& data, const AccountLogin::LoginParam& param);
    AccountNet(AccountLogin::AccountData&& data, const AccountLogin::LoginParam& param);
    ~AccountNet();
    AccountNet(const AccountNet&) = delete;
    AccountNet& operator=(const AccountNet&) = delete;

    /** The JSON login. False also when a follow-up (device QR, protection SMS, captcha) is due. */
    bool loginCloud();
    /** One poll of a QR-code login: a cloud login with `sessionID` as its proof. */
    bool getQRcodeAuth(const QString& sessionID);
    /** One poll of a device authorization; true when this device was authorized. */
    bool getUserAuthDevInfo(const QString& authRecordId);
    /** Asks for an SMS code; the request's random is in the result whatever the outcome. */
    bool getSmsVerifyCode();
    /** Proves a login-protection SMS code; on success the account holds its token. */
    bool checkSmsVerifyCode();
    /** Exchanges `token` for a new one; a refusal clears the account's token (-10069). */
    bool refreshToken(const QString& token);
    /** Makes a session ID and its QR image (path in the result). */
    bool getLoginQRcode();
    /** Fetches a graphic captcha or a slide puzzle, by LoginParam::verifyType. */
    bool getImgVerifyCode();
    /** Starts a SIM authentication; always false, the code (200059524) tells what happened. */
    bool loginSim();
    /** One poll of a SIM authentication; true when confirmed and logged in. */
    bool querySendSingleMsgResult(const QString& taskID);

    AccountLogin::LoginResult getLoginResult();
    AccountLogin::AccountData getLoginAccount();
    /** The result and the account moved out, for the object's last use. */
    AccountLogin::LoginResult takeLoginResult();
    AccountLogin::AccountData takeLoginAccount();
    void setLoginResultCode(qint64 code);

    /** Probes the login address; returns the host client's result, its error text in errString. */
    static qint64 checkNet(QString& errString, QString& url, int& port);
    /** The authentication server's address without its scheme. */
    static QString getHost();

private:
    friend class AccountNetPrivate; // the library's own access to the parsers (accountnet_p.h)

    void getReqHead();
    qint64 postData(const QString& postUrl, const QString& postBody,
        QMap<QString, QString>& requestHead, const QString& loginTab, int port);
    /**
     * Posts one XML request with the standard headers to `path` of the service: the children
     * of its root in order. True when a reply came; the code of a failure is in the result.
     */
    bool postXml(const QString& path, const QVector<QPair<QString, QString>>& fields,
        const QString& operation);
    bool parserReturn(QDomElement& root, const QString& loginTab);
    bool parserGetToken(QDomElement& root, const QString& loginTab);
    /**
     * Takes the token and its lifetime from the "token" and "expiretime" children of
     * `parent`; false (and the result's code) when either is missing, unusable or not clean.
     */
    bool takeToken(const QDomElement& parent, const QString& loginTab);
    void loginFinshed();
    /** One ", key = value" part of a failure line. */
    struct LogDetail
    {
        QString key;
        QString value;
    };
    /** A failure line: the step, what failed, the exchange so far and the details, masked. */
    void writeLogin(
        const QString& step, const QString& message, std::initializer_list<LogDetail> details = {});

    void getReqBody();
    // The cloud login's three steps: build and post the request, open the encrypted reply,
    // apply its members and code.
    bool postLoginRequest();
    bool openLoginReply(QString& plainBody, qint64& code);
    bool applyLoginReply(const QString& plainBody, qint64 code);
    qint64 parserLoginCloudResponse(const QString& plainBody);
    void applyReplyMembers(const QJsonObject& reply);
    QString aesEncryption(const QString& plainText);
    void shouldGetImgVerifyCode();

    bool parserAuthorizeInfo();
    bool createDeviceAuthorizeQRcode();
    bool createLoginQRcode();
    bool getSlidePuzzle();
    bool parseSendSingleMsgResult();

    qint64 queryUserDomainStatus(bool& status);
    /** Reads "data"."isDown" of a status reply into `status`; anything else leaves it. */
    static void parseUserDomainStatus(const QString& body, bool& status);

    /** `text` with every credential of this exchange replaced by a fixed mask. */
    QString masked(const QString& text) const;

    AccountLogin::AccountData m_currentUser;
    AccountLogin::LoginResult m_loginResult;
    AccountLogin::LoginParam m_loginParam;
    QString m_rrorDesc;
    QString m_extInfo;
    QString m_postUrl;
    QString m_postBody;
    QMap<QString, QString> m_postHead;
    bool m_userDoMainStatus = false;
    // The device-authorization reply carried the main device's decision, usable or not.
    bool m_authorizationDecided = false;
};
