// SPDX-License-Identifier: BSD-3-Clause
#include "accountnet.h"

#include "accountclock.h"
#include "accountcommon.h"
#include "accountlog.h"
#include "accountnet_p.h"
#include "base/HttpBase2.h"
#include "logscrub.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDomDocument>
#include <QDomElement>
#include <QJsonDocument>
#include <QJsonObject>
#include <QXmlStreamReader>

#include <algorithm>

using namespace AccountLogin;

namespace accountnet {

const QString kMask = QStringLiteral("******");

AccountNetConfig* config()
{
    return Singleton<AccountNetConfig>::instance();
}

QString loginQrContent(const QString& sessionID)
{
    const AccountNetConfig* c = config();
    return c->m_loginQRcodeAuthorizeUrl + QStringLiteral("?dID=") + c->m_deviceId
        + QStringLiteral("&sID=") + sessionID + QStringLiteral("&cType=11&ver=")
        + c->m_clientVersion;
}

void setNetworkError(AccountLogin::LoginResult& result, int err)
{
    result.setCode(AccountLogin::LOGIN_ERR_NETWORK_FAIL, true);
    const QString text = CloudErrorDescription(err, OP_DEFAULT, 3);
    result.setErrorString(text);
    result.setErrorStringCN(QCoreApplication::translate("CloudError", text.toUtf8().constData()));
}

// Escapes text for use between tags. Quotes stay as they are, so the result is not meant for
// attribute values. Each character is looked at once, so the ampersands added here are not escaped
// again, but text that was already escaped would be.
QString xmlEscape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('&')) {
            out += QLatin1String("&amp;");
        } else if (c == QLatin1Char('<')) {
            out += QLatin1String("&lt;");
        } else if (c == QLatin1Char('>')) {
            out += QLatin1String("&gt;");
        } else {
            out += c;
        }
    }
    return out;
}

// Children appear in the order of the vector. Their values are escaped but their names are not, so
// names have to be valid element names. An empty vector gives an empty root element.
QString xmlBody(const QVector<QPair<QString, QString>>& children)
{
    QString body = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root>");
    for (const auto& child : children) {
        body += QLatin1Char('<') + child.first + QLatin1Char('>') + xmlEscape(child.second)
            + QLatin1String("</") + child.first + QLatin1Char('>');
    }
    body += QLatin1String("</root>");
    return body;
}

// Joins the headers for a log line, in key order because QMap iterates that way.
QString headerText(const QMap<QString, QString>& headers)
{
    QStringList parts;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        parts << it.key() + QLatin1String(": ") + it.value();
    }
    return parts.join(QLatin1Char(','));
}

namespace {

// One pass over the text, before any XML parser: counts start tags and, within each, the
// attributes (an "=" outside a quoted value). Markup inside comments counts too, which only
// errs on the side of refusing.
bool withinXmlBounds(const QString& body, QString& error)
{
    if (body.size() > kMaxXmlChars) {
        error = QStringLiteral("reply of %1 characters, beyond %2")
                    .arg(body.size())
                    .arg(kMaxXmlChars);
        return false;
    }
    int elements = 0;
    int attributes = 0;
    const QChar* p = body.constData();
    const QChar* const end = p + body.size();
    while (p < end) {
        if (*p++ != QLatin1Char('<')) {
            continue;
        }
        if (p < end
            && (*p == QLatin1Char('/') || *p == QLatin1Char('!') || *p == QLatin1Char('?'))) {
            continue;
        }
        if (++elements > kMaxXmlElements) {
            error = QStringLiteral("more than %1 elements").arg(kMaxXmlElements);
            return false;
        }
        int own = 0;
        QChar quote;
        for (; p < end && (!quote.isNull() || *p != QLatin1Char('>')); ++p) {
            if (!quote.isNull()) {
                if (*p == quote) {
                    quote = QChar();
                }
            } else if (*p == QLatin1Char('"') || *p == QLatin1Char('\'')) {
                quote = *p;
            } else if (*p == QLatin1Char('=')
                && (++own > kMaxXmlAttributesPerElement || ++attributes > kMaxXmlAttributes)) {
                error = QStringLiteral("more than %1 attributes on one element, or %2 in all")
                            .arg(kMaxXmlAttributesPerElement)
                            .arg(kMaxXmlAttributes);
                return false;
            }
        }
    }
    return true;
}

} // namespace

bool parseXmlReply(const QString& body, QDomDocument& doc, QString& error, int& line, int& column)
{
    if (!withinXmlBounds(body, error)) {
        line = 0;
        column = 0;
        return false;
    }
    QXmlStreamReader reader(body);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    while (!reader.atEnd()) {
        const auto token = reader.readNext();
        if (token == QXmlStreamReader::DTD) {
            error = QStringLiteral("document type declarations are not accepted");
        } else if (token == QXmlStreamReader::StartElement && ++depth > kMaxXmlDepth) {
            error = QStringLiteral("elements nested deeper than %1 levels").arg(kMaxXmlDepth);
        } else {
            if (token == QXmlStreamReader::EndElement) {
                --depth;
            }
            continue;
        }
        line = int(reader.lineNumber());
        column = int(reader.columnNumber());
        return false;
    }
    if (reader.hasError()) {
        error = reader.errorString();
        line = int(reader.lineNumber());
        column = int(reader.columnNumber());
        return false;
    }
    return doc.setContent(body, false, &error, &line, &column);
}

int statusPort(const QString& url)
{
    return url.contains(QLatin1String("https")) ? 443 : 80;
}

// Shortens a long reply for the log. The cut is moved back to the start of an element or JSON
// member, because the log line is scrubbed afterwards by looking for whole secret values: half a
// token at the end would not be recognised.
QString replyForLog(const QString& reply)
{
    if (reply.size() <= kLogReplyChars) {
        return reply;
    }
    // Credentials are short: one split by the cut starts within this many characters of it.
    constexpr int kReach = 256;
    int cut = kLogReplyChars;
    int tag = reply.lastIndexOf(QLatin1Char('<'), cut - 1);
    if (tag > 0 && QStringView(reply).mid(tag, 2) == QLatin1String("</")) {
        tag = reply.lastIndexOf(QLatin1Char('<'), tag - 1); // before the element, not its end
    }
    // The JSON boundary is the last comma or the position after the last opening brace, whichever
    // is later. When neither exists the result is 0, which is not a useful boundary for a long
    // reply.
    const int member = std::max(reply.lastIndexOf(QLatin1Char(','), cut - 1),
        reply.lastIndexOf(QLatin1Char('{'), cut - 1) + 1);
    const int boundary = std::max(tag, member);
    // A boundary is used only if it lies within kReach of the limit, so that little text is lost.
    // If the limit were 1000, a boundary at 900 would be taken, while one at 744 would leave the
    // cut at 1000.
    if (boundary > cut - kReach) {
        cut = boundary;
    } else if (reply.at(cut - 1).isHighSurrogate()) {
        --cut;
    }
    return reply.left(cut) + QStringLiteral(" ... [cut, %1 characters in all]").arg(reply.size());
}

} // namespace accountnet

using accountnet::config;

// Copies the data and hands the copy to the moving constructor, so the setup exists once.
AccountNet::AccountNet(const AccountData& data, const LoginParam& param)
    : AccountNet(AccountData(data), param)
{
}

AccountNet::AccountNet(AccountData&& data, const LoginParam& param)
    : m_currentUser(std::move(data))
    , m_loginParam(param)
{
    // Construction sends an HTTP request and waits for it. The status has to be known before the
    // password is hashed, because getShaPassword depends on it. It starts as false since a failed
    // or unusable reply leaves it unchanged; the query's error is not evaluated here.
    m_userDoMainStatus = false;
    queryUserDomainStatus(m_userDoMainStatus);
    m_currentUser.mShaPassword
        = AccountCommon::getShaPassword(m_currentUser.mPwd, m_userDoMainStatus);
    m_loginResult.setDeviceID(config()->m_deviceId);
    m_loginResult.setLocalHostName(config()->m_localHostName);
}

AccountNet::~AccountNet() = default;

LoginResult AccountNet::getLoginResult()
{
    return m_loginResult;
}

AccountData AccountNet::getLoginAccount()
{
    return m_currentUser;
}

// Moves the result out instead of copying it. Afterwards the member has no defined content, so
// this belongs at the end, when nothing more is parsed or logged; masked also reads from it. The
// same holds for takeLoginAccount and m_currentUser.
LoginResult AccountNet::takeLoginResult()
{
    return std::move(m_loginResult);
}

AccountData AccountNet::takeLoginAccount()
{
    return std::move(m_currentUser);
}

void AccountNet::setLoginResultCode(qint64 code)
{
    m_loginResult.setCode(code, true);
}

// Collects the secrets the object holds at this moment and removes them from text. A value that
// has not been stored in a member yet is not in the list, so its caller has to hide it by other
// means.
QString AccountNet::masked(const QString& text) const
{
    const QString sha = m_currentUser.mShaPassword;
    logscrub::Secrets secrets;
    // The hash is listed in both letter cases because a request may carry it in either.
    secrets.values = QStringList {m_currentUser.mPwd, sha.toUpper(), sha.toLower(),
        m_currentUser.mToken, m_loginParam.password, m_loginParam.smsVerifyCode,
        m_loginParam.verifyCode, m_loginParam.ssoPortToken, m_loginResult.getSessionID(),
        m_loginResult.getTaskId(), m_loginResult.getAuthRecordID()};
    // The random value is treated as a secret only in a SIM login, whether the account data or the
    // parameters name that mode.
    if (m_currentUser.mLoginMode == MailAccount::SIMLoginMode
        || m_loginParam.loginMode == MailAccount::SIMLoginMode) {
        secrets.values << m_loginResult.getRandom();
    }
    secrets.account
        = m_currentUser.mAccount.isEmpty() ? m_loginParam.account : m_currentUser.mAccount;
    return logscrub::scrub(text, secrets);
}

void AccountNet::getReqHead()
{
    const AccountNetConfig* c = config();
    // Cleared first so that headers from an earlier request do not remain. The routing header
    // contains the account, so m_currentUser.mAccount has to be set before; account "abc" gives
    // "routeCode=abc,type=2".
    m_postHead.clear();
    m_postHead.insert(
        QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8"));
    m_postHead.insert(QStringLiteral("Accept"), QStringLiteral("*/*"));
    m_postHead.insert(QStringLiteral("x-palvex-channelSrc"), c->m_channelSrc);
    m_postHead.insert(QStringLiteral("x-DeviceInfo"), c->m_deviceInfo);
    m_postHead.insert(QStringLiteral("x-KQ-Source"), c->m_versionSource);
    m_postHead.insert(QStringLiteral("x-UserAgent"), QStringLiteral("PC"));
    m_postHead.insert(QStringLiteral("x-NetType"), QStringLiteral("5"));
    m_postHead.insert(QStringLiteral("x-ExpRoute-Code"),
        QStringLiteral("routeCode=") + m_currentUser.mAccount + QStringLiteral(",type=2"));
}

qint64 AccountNet::postData(const QString& postUrl, const QString& postBody,
    QMap<QString, QString>& requestHead, const QString& loginTab, int port)
{
    const AccountNetConfig* c = config();
    CHttpBase2 http(c->m_sslVersion, accountnet::kRequestTimeoutMs);
    http.SetReqPort(short(port != 0 ? port : c->m_aasServerPort));
    QString resHead;
    QString resBody;
    qint64 err = http.post(postUrl, postBody.toUtf8(), requestHead, resHead, resBody);

    // Only the failure lines carry the request: a warm login should not format it twice.
    const auto account = [this]() -> QString {
        return AccountCommon::AccountDesensitization(m_currentUser.mAccount);
    };
    const auto request = [&]() -> QString {
        return QStringLiteral(", account = ") + account() + QStringLiteral(", url = ") + postUrl
            + QStringLiteral(", requestbody = ") + postBody + QStringLiteral(", requestHead = ")
            + accountnet::headerText(requestHead);
    };
    if (err != 0) {
        const QString line = QStringLiteral("[Login] ") + loginTab
            + QStringLiteral(" post request error, account = ") + account()
            + QStringLiteral(", error string = ") + http.GetNetWorkErr()
            + QStringLiteral(", url = ") + postUrl + QStringLiteral(", requestbody = ") + postBody
            + QStringLiteral(", requestHead = ") + accountnet::headerText(requestHead);
        ACC_CRIT << masked(line);
        accountnet::setNetworkError(m_loginResult, int(err));
    }
    if (err == 0 && resBody.isEmpty()) {
        const QString line = QStringLiteral("[Login] ") + loginTab
            + QStringLiteral(": post request error") + request() + QStringLiteral(", body = ")
            + resBody + QStringLiteral(", responseHead = ") + accountnet::replyForLog(resHead);
        ACC_CRIT << masked(line);
        err = LOGIN_ERR_RESBODY_EMATY;
        m_loginResult.setCode(err, true);
    } else if (!resBody.isEmpty() && resBody.contains(QLatin1String("<h2>Moved</h2>"))) {
        err = LOGIN_ERR_PARSER_BODY;
        m_loginResult.setCode(err, true);
        const QString line = QStringLiteral("file = ")
            + QLatin1String(accountlog::baseName(__FILE__))
            + QStringLiteral(",  func = postData, line = ") + QString::number(__LINE__) + request();
        ACC_INFO << masked(line);
    }
    m_loginResult.setResBody(resBody);
    m_loginResult.setResHead(resHead);
    return err;
}

// Turns the stored reply into its root element and its return code into the result code. Only the
// code "0" gives true. If the body does not parse or has another root element, false is returned
// and the result code stays as it was.
bool AccountNet::parserReturn(QDomElement& root, const QString& loginTab)
{
    QDomDocument doc;
    QString error;
    int line = 0;
    int column = 0;
    if (!accountnet::parseXmlReply(m_loginResult.getResBody(), doc, error, line, column)) {
        writeLogin(loginTab, QStringLiteral("Error: Parse resturn body error at line"),
            {{QStringLiteral("errorLine"), QString::number(line)},
                {QStringLiteral("column"), QString::number(column)},
                {QStringLiteral("strErr"), error}});
        return false;
    }
    // QDom handles share their nodes, so root stays usable by the caller after doc goes out of
    // scope.
    root = doc.documentElement();
    if (root.isNull() || root.tagName() != QLatin1String("root")) {
        writeLogin(loginTab, QStringLiteral("root node isn't \"root\" node"));
        return false;
    }
    QString code = root.firstChildElement(QStringLiteral("return")).text();
    if (code != QLatin1String("0")) {
        writeLogin(loginTab, QStringLiteral("return code was errCode"));
        // A missing or empty return element also counts as a failure, and this fixed code stands
        // in for it so that the result does not carry an empty one.
        if (code.isEmpty()) {
            code = QStringLiteral("-10083");
        }
        m_loginResult.setCode(code, true);
        return false;
    }
    m_loginResult.setCode(QStringLiteral("0"), true);
    return true;
}

bool accountnet::usableTokenLifetime(qint64 seconds, qint64& kept)
{
    if (seconds <= 0) {
        return false;
    }
    kept = qMin(seconds, kMaxTokenLifetime);
    return true;
}

// Refuses text with control characters, line or paragraph separators, unpaired surrogates or the
// replacement character, which decoding puts in place of bytes that are not UTF-8. A space passes,
// a tab does not. Empty text passes, so parserGetToken tests for that first.
bool accountnet::isCleanReplyValue(const QString& value)
{
    for (int i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A proper pair is one character and is skipped as a whole; looked at singly, each half
        // has the surrogate category and would be refused.
        if (c.isHighSurrogate() && i + 1 < value.size() && value.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Surrogate
            || category == QChar::Separator_Line || category == QChar::Separator_Paragraph
            || c == QChar::ReplacementCharacter) {
            return false;
        }
    }
    return true;
}

bool AccountNet::parserGetToken(QDomElement& root, const QString& loginTab)
{
    if (root.isNull() || root.tagName() != QLatin1String("root")) {
        writeLogin(loginTab, QStringLiteral("root node isn't \"root\" node"));
        return false;
    }
    return takeToken(root, loginTab);
}

bool AccountNet::takeToken(const QDomElement& parent, const QString& loginTab)
{
    const QString token = parent.firstChildElement(QStringLiteral("token")).text();
    const QString expire = parent.firstChildElement(QStringLiteral("expiretime")).text();
    bool ok = false;
    const qint64 lifetime = expire.toLongLong(&ok, 10);
    qint64 valid = 0;
    ok = ok && accountnet::usableTokenLifetime(lifetime, valid);
    // Without a usable token there is no login: report it, never success.
    if (token.isEmpty() || !ok) {
        writeLogin(loginTab, QStringLiteral("token or expiretime is empty"),
            {{QStringLiteral("token"), token}, {QStringLiteral("expiretime"), expire}});
        m_loginResult.setCode(LOGIN_ERR_TOKEN_ACCOUNT_EMPTY, true);
        return false;
    }
    if (!accountnet::isCleanReplyValue(token)) {
        writeLogin(
            loginTab, QStringLiteral("token holds control characters or bytes that are not UTF-8"));
        m_loginResult.setCode(LOGIN_ERR_PARSER_BODY, true);
        return false;
    }
    m_currentUser.mToken = token;
    m_currentUser.mTokenTime = accountclock::now();
    m_currentUser.mTokenValidTime = valid;
    return true;
}

// Marks success in this object only. Keeping it is up to AccountManager, through addLoginAcccount
// for the map and storeLogin for the store.
void AccountNet::loginFinshed()
{
    m_currentUser.mLoginState = LOGIN_STATE_LOGIN_YES;
    m_loginResult.setCode(LOGIN_SUCCESS, true);
}

bool AccountNet::postXml(
    const QString& path, const QVector<QPair<QString, QString>>& fields, const QString& operation)
{
    getReqHead();
    m_postBody = accountnet::xmlBody(fields);
    m_postUrl = config()->m_serverUrl + path;
    return postData(m_postUrl, m_postBody, m_postHead, operation, 0) == 0;
}

// Logs a failed step with the request and the shortened reply. The request comes from m_postUrl,
// m_postBody and m_postHead; postData does not set these from its arguments, so they have to be
// filled for the line to show the right request.
void AccountNet::writeLogin(
    const QString& step, const QString& message, std::initializer_list<LogDetail> details)
{
    QString suffix;
    for (const LogDetail& detail : details) {
        // The detail named "token" is hidden by its key, because parserGetToken may report a token
        // it has not stored in m_currentUser, and masked would not know that value.
        suffix += QStringLiteral(", ") + detail.key + QStringLiteral(" = ")
            + (detail.key == QLatin1String("token") ? accountnet::kMask
                                                    : accountnet::replyForLog(detail.value));
    }
    const QString line = QStringLiteral("[Login] ") + step + message
        + QStringLiteral(", http post url = ") + m_postUrl + QStringLiteral(", http post body = ")
        + m_postBody + QStringLiteral(", http post head = ") + accountnet::headerText(m_postHead)
        + QStringLiteral(", http response head = ")
        + accountnet::replyForLog(m_loginResult.getResHead())
        + QStringLiteral(", http response body = ")
        + accountnet::replyForLog(m_loginResult.getResBody()) + suffix;
    ACC_CRIT << masked(line);
}

qint64 AccountNet::queryUserDomainStatus(bool& status)
{
    const AccountNetConfig* c = config();
    const QString url = c->m_QueryUserDomainStatusUrl + QStringLiteral("/systemDown/status");
    // The same header and body on every exchange: built once.
    static const QMap<QString, QString> head {
        {QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")}};
    static const QByteArray body = [] {
        QJsonObject request;
        request.insert(QStringLiteral("sourceName"), QStringLiteral("pc"));
        return QJsonDocument(request).toJson(QJsonDocument::Compact);
    }();

    CHttpBase2 http(c->m_sslVersion, accountnet::kRequestTimeoutMs);
    http.SetReqPort(accountnet::statusPort(url));
    QString resHead;
    QString resBody;
    const qint64 err = http.post(url, body, head, resHead, resBody);
    if (err != 0) {
        const QString line = QStringLiteral("[Login] , error string = ") + http.GetNetWorkErr()
            + QStringLiteral(", url = ") + url + QStringLiteral(", requestBody = ")
            + QString::fromUtf8(body) + QStringLiteral(", requestHead = ")
            + accountnet::headerText(head);
        ACC_CRIT << masked(line);
    }
    parseUserDomainStatus(resBody, status);
    return err;
}

// Looks for isDown inside the data object; a body of {"data":{"isDown":true}} sets status to true.
// Invalid JSON, a missing data or a missing isDown leaves it as the caller set it.
void AccountNet::parseUserDomainStatus(const QString& body, bool& status)
{
    if (body.isEmpty()) {
        return;
    }
    QJsonParseError parseError;
    const QJsonDocument reply = QJsonDocument::fromJson(body.toUtf8(), &parseError);
    if (reply.isNull() || parseError.error != QJsonParseError::NoError || !reply.isObject()) {
        return;
    }
    const QJsonObject object = reply.object();
    if (!object.contains(QLatin1String("data"))) {
        return;
    }
    // If data is not an object, toObject gives an empty one and the status stays unchanged. An
    // isDown that is not a boolean, such as the text "true", reads as false.
    const QJsonObject data = object.value(QLatin1String("data")).toObject();
    if (data.contains(QLatin1String("isDown"))) {
        status = data.value(QLatin1String("isDown")).toBool();
    }
}

qint64 AccountNet::checkNet(QString& errString, QString& url, int& port)
{
    const AccountNetConfig* c = config();
    CHttpBase2 http(c->m_sslVersion, accountnet::kRequestTimeoutMs);
    url = c->m_loginUrl + QStringLiteral("/user/thirdlogin");
    port = c->m_loginPort;
    const qint64 result = http.checkNet(url, port, c->m_useSSL);
    errString = http.GetNetWorkErr();
    return result;
}

QString AccountNet::getHost()
{
    const QString server = config()->m_serverUrl;
    const int at = server.indexOf(QLatin1String("://"));
    if (at > 0) {
        return server.mid(at + 3);
    }
    return server;
}
