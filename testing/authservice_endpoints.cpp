// SPDX-License-Identifier: BSD-3-Clause
#include "authservice_p.h"
#include "captchaimage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>

using namespace AuthServiceCrypto;
using E = AuthService::Endpoint;

namespace {

// Used in both directions: xmlReply puts these exact bytes in front of every reply, and
// parseFlatXml demands them, followed directly by the root tag, at the start of a request.
// Changing a single character here therefore changes which request bodies are accepted as well.
const QByteArray kXmlDecl = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
const char* kXmlType = "text/xml;charset=UTF-8";
const char* kJsonType = "application/json;charset=UTF-8";

// Service codes the loopback service answers with.
enum Code : qint64 {
    // The names are local to this service, while the numbers are what goes over the wire, written
    // as decimal text. Every value fits a 32-bit int, which checkCaptcha relies on when it hands
    // its refusal back through an int reference.
    OK = 0,
    PARAMETER_ILLEGAL = 9103,
    XML_ILLEGAL = 9104,
    CLIENT_TYPE_ERR = 9106,
    ACCOUNT_NOT_EXIST = 9430,
    PASSWORD_ERR = 9432,
    VERIFY_CODE_INVALID = 9435,
    DYNAMIC_PASSWORD_ERR = 9439,
    PICTURE_CODE_ERR = 200050422,
    LOGIN_FAIL_SHOW_CODE = 200059504,
    NEED_SIM = 200059524,
    NOT_PERMIT_DEVICE = 200059525,
    PROTECT_USER = 200059526,
    RELOGIN_INVALID = 200059527,
    REGION_PROTECT = 200059537,
    QR_NOT_FOUND = 200059541,
    QR_TIMEOUT = 200059542,
    QR_NOT_SAME = 200059544,
    QR_NOT_AUTH = 200059548,
    QR_REFUSED = 200059549,
    SLIDER_CHECK_ERR = 200059552,
    NEED_SLIDER = 200059554,
};

// Replaces the three characters that could break element text. Quotes stay as they are, so the
// result suits text between tags but not an attribute value. Working character by character means
// an ampersand produced by one replacement is not escaped a second time: "a<b&c" becomes
// "a&lt;b&amp;c".
QString xmlEscape(const QString& s)
{
    QString out;
    out.reserve(s.size());
    for (QChar c : s) {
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

using Fields = QList<QPair<QString, QString>>;

// Builds the whole XML answer: the code first, then the fields in the order given, then rawInner.
// Field values are escaped here, but field names and rawInner go in verbatim, so a caller that
// passes nested markup must escape its own values. With code 9104 and nothing else the body is the
// declaration plus <root><return>9104</return></root>. The verdict is kept for the recording and
// is not sent.
ServiceReply xmlReply(qint64 code, const Fields& fields = {}, const QString& verdict = {},
    const QString& rawInner = {})
{
    ServiceReply r;
    r.contentType = kXmlType;
    r.code = QString::number(code);
    r.verdict = verdict;
    QString body = QLatin1String("<root><return>") + r.code + QLatin1String("</return>");
    for (const auto& f : fields) {
        body += QLatin1Char('<') + f.first + QLatin1Char('>') + xmlEscape(f.second)
            + QLatin1String("</") + f.first + QLatin1Char('>');
    }
    body += rawInner + QLatin1String("</root>");
    r.body = kXmlDecl + body.toUtf8();
    return r;
}

/** Reads a flat request document; empty error text when well-formed. */
QString parseFlatXml(const QByteArray& body, Fields& fields)
{
    // A byte comparison done before any parsing, so a different declaration, a space after it, a
    // root with attributes or a self-closed root are all refused here, although an XML parser
    // would accept them.
    if (!body.startsWith(QByteArray(kXmlDecl + "<root>"))) {
        return QStringLiteral("body does not start with the declaration and <root>");
    }
    if (body.contains('\n') || body.contains('\r')) {
        return QStringLiteral("body holds a line break");
    }
    QXmlStreamReader xml(body);
    // Counts the open elements: 1 is inside root, 2 is inside one of its children. Fields are
    // collected at depth 2 only, and reaching depth 3 ends the parse with an error.
    int depth = 0;
    QString current, text;
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
        case QXmlStreamReader::DTD:
            return QStringLiteral("DOCTYPE refused");
        case QXmlStreamReader::StartElement:
            ++depth;
            if (depth == 1 && xml.name() != QLatin1String("root")) {
                return QStringLiteral("root element is not root");
            }
            if (depth == 2) {
                current = xml.name().toString();
                // Text is cleared when a child opens and stored when it closes, so an element
                // without content still yields a field with an empty value and takes its place in
                // the order check.
                text.clear();
            }
            if (depth > 2) {
                return QStringLiteral("element %1 is nested").arg(xml.name().toString());
            }
            break;
        case QXmlStreamReader::Characters:
            if (depth == 2) {
                // Appended rather than assigned because the reader may report the text of one
                // element in several pieces.
                text += xml.text();
            } else if (!xml.isWhitespace() || depth == 1) {
                // Directly inside root even blanks are refused, so the children must follow each
                // other without any gap.
                return QStringLiteral("stray text");
            }
            break;
        case QXmlStreamReader::EndElement:
            if (depth == 2) {
                // Duplicates are kept as separate entries, which lets checkOrder notice them. On
                // an error the fields read so far stay in the caller's list and still show up in
                // the recording.
                fields << qMakePair(current, text);
            }
            --depth;
            break;
        default:
            break;
        }
    }
    // The loop also ends when the reader hits an error, so a truncated or mismatched document is
    // only told apart from a complete one here.
    if (xml.hasError()) {
        return QStringLiteral("not well-formed: ") + xml.errorString();
    }
    return {};
}

// Compares the complete list of names, so a missing, additional, repeated or swapped element fails
// in the same way. Once it has passed, each name occurs exactly as often as in the expected list,
// and lookups by name are unambiguous.
QString checkOrder(const Fields& fields, const QStringList& expected)
{
    QStringList names;
    for (const auto& f : fields) {
        names << f.first;
    }
    if (names != expected) {
        return QStringLiteral("elements [%1], expected [%2]")
            .arg(names.join(QLatin1Char(',')), expected.join(QLatin1Char(',')));
    }
    return {};
}

// Returns the first match, and an empty string both for an absent and for an empty element.
// Callers that must tell these apart need checkOrder first.
QString fieldOf(const Fields& fields, const QString& name)
{
    for (const auto& f : fields) {
        if (f.first == name) {
            return f.second;
        }
    }
    return {};
}

// Group 3 is the device ID and needs at least one character, so a match cannot yield an empty ID.
// For example "||40|1.0|PC|QUJD|dev1|| a|b|c|||" matches with the ID dev1. The expression is
// compiled once, on first use, and shared by later calls.
const QRegularExpression& deviceInfoPattern()
{
    static const QRegularExpression re(
        QStringLiteral("^\\|\\|40\\|([^|]*)\\|PC\\|([A-Za-z0-9+/=]*)\\|([^|]+)\\|\\| "
                       "(.*)\\|(.*)\\|(.*)\\|\\|\\|$"));
    return re;
}

/** The device ID inside an "x-DeviceInfo" value; empty when it is not of the client's form. */
QString deviceIdOf(const QByteArray& deviceInfo)
{
    const auto m = deviceInfoPattern().match(QString::fromUtf8(deviceInfo));
    return m.hasMatch() ? m.captured(3) : QString();
}

// Returns an empty string when the header has exactly the given value, otherwise the reason. The
// header checks below chain on this: each one runs only while the reason is still empty, so the
// first mismatch is the one reported.
QString expect(
    const AuthService::RecordedRequest& rec, const QByteArray& name, const QByteArray& value)
{
    if (!rec.hasHeader(name)) {
        return QStringLiteral("header %1 missing").arg(QString::fromLatin1(name));
    }
    if (rec.header(name) != value) {
        return QStringLiteral("header %1 is \"%2\", expected \"%3\"")
            .arg(QString::fromLatin1(name), QString::fromUtf8(rec.header(name)),
                QString::fromUtf8(value));
    }
    return {};
}

// The part shared by the captcha fetch and the standard header set. The device descriptor is
// judged by its form alone; whether the ID in it fits the request is left to the endpoints.
QString checkCommonHeaders(const AuthService::RecordedRequest& rec, const AuthService::Keys& k)
{
    QString why = expect(rec, "x-palvex-channelSrc", k.channelSrc.toUtf8());
    if (why.isEmpty() && deviceIdOf(rec.header("x-DeviceInfo")).isEmpty()) {
        why = QStringLiteral("header x-DeviceInfo is not a device descriptor");
    }
    // x-KQ-Source may be empty, and an HTTP client may drop an empty header: not checked
    // beyond that (the record shows whether it came).
    return why;
}

// The account must be the one named in the body, because the route header is compared against it:
// for account 100 the header has to read routeCode=100,type=2. An empty account gives
// routeCode=,type=2, the form a login without msisdn has to send.
QString checkStandardHeaders(
    const AuthService::RecordedRequest& rec, const AuthService::Keys& k, const QString& account)
{
    QString why = expect(rec, "Content-Type", "application/json; charset=utf-8");
    if (why.isEmpty()) {
        why = expect(rec, "Accept", "*/*");
    }
    if (why.isEmpty()) {
        why = checkCommonHeaders(rec, k);
    }
    if (why.isEmpty()) {
        why = expect(rec, "x-UserAgent", "PC");
    }
    if (why.isEmpty()) {
        why = expect(rec, "x-NetType", "5");
    }
    if (why.isEmpty()) {
        why = expect(rec, "x-ExpRoute-Code", "routeCode=" + account.toUtf8() + ",type=2");
    }
    return why;
}

// Only upper-case hex digits pass; the same value in lower case is refused.
bool isGuid32(const QString& s)
{
    static const QRegularExpression re(QStringLiteral("^[0-9A-F]{32}$"));
    return re.match(s).hasMatch();
}

// The text carries no time zone, so it is to be read in whatever zone the given QDateTime has.
QString timeText(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// ---------------------------------------------------------------------------------------------

ServiceReply AuthService::Private::dispatch(Endpoint ep, RecordedRequest& rec)
{
    // The method is tested before the endpoint, so a GET on an unknown path answers 405 and not
    // 404. No service code is set in either case, which leaves the recorded reply code empty.
    if (rec.method != "POST") {
        ServiceReply r;
        r.status = 405;
        r.verdict = QStringLiteral("method %1").arg(QString::fromLatin1(rec.method));
        return r;
    }
    switch (ep) {
    case E::Status:
        return status(rec);
    case E::Login:
        return login(rec);
    case E::SmsCode:
        return smsCode(rec);
    case E::SmsVerify:
        return smsVerify(rec);
    case E::TokenRefresh:
        return tokenRefresh(rec);
    case E::DeviceAuth:
        return deviceAuth(rec);
    case E::Captcha:
        return captcha(rec);
    case E::SimResult:
        return simResult(rec);
    case E::Unknown:
        break;
    }
    ServiceReply r;
    r.status = 404;
    r.contentType = "text/html";
    r.body = "<html><body><h1>404 Not Found</h1></body></html>";
    r.verdict = QStringLiteral("unknown path");
    return r;
}

ServiceReply AuthService::Private::status(RecordedRequest& rec)
{
    ServiceReply r;
    r.contentType = kJsonType;
    QString why = expect(rec, "Content-Type", "application/json; charset=utf-8");
    // The header keys are recorded in lower case, so this catches every spelling of an x- header.
    // The loop stops at the first one found, and it does not run at all once the Content-Type was
    // wrong.
    for (auto it = rec.headers.cbegin(); why.isEmpty() && it != rec.headers.cend(); ++it) {
        if (it.key().startsWith("x-")) {
            why = QStringLiteral("unexpected header %1").arg(QString::fromLatin1(it.key()));
        }
    }
    // The body is compared byte by byte, so equivalent JSON with a space or another key order is
    // refused too.
    if (why.isEmpty() && rec.body != "{\"sourceName\":\"pc\"}") {
        why = QStringLiteral("body is not {\"sourceName\":\"pc\"}");
    }
    // Parsed before the refusal is returned so that the recording holds the JSON of refused
    // requests as well. A body that does not parse gives an empty object.
    rec.json = QJsonDocument::fromJson(rec.body).object();
    if (!why.isEmpty()) {
        r.status = 400;
        r.code = QString::number(PARAMETER_ILLEGAL);
        r.verdict = why;
        r.body = "{\"code\":\"9103\",\"desc\":\"bad request\"}";
        return r;
    }
    QJsonObject data;
    data.insert(QStringLiteral("isDown"), serviceDown);
    QJsonObject o;
    o.insert(QStringLiteral("code"), QStringLiteral("0"));
    o.insert(QStringLiteral("data"), data);
    r.code = QStringLiteral("0");
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

// --- login --------------------------------------------------------------------------------

namespace {

// Builds the login envelope. The code is repeated in clear beside the data, and loginCode and
// loginPlain keep the unencrypted parts next to the finished body, so the reply can be put
// together again without decrypting it. The verdict stays on the service side.
ServiceReply loginReply(
    qint64 code, const QByteArray& ssoKey, const QByteArray& plain, const QString& verdict = {})
{
    ServiceReply r;
    r.contentType = kJsonType;
    r.code = QString::number(code);
    r.verdict = verdict;
    r.loginCode = r.code.toLatin1();
    r.loginPlain = plain;
    QJsonObject o;
    o.insert(QStringLiteral("code"), r.code);
    // A refusal with nothing to tell carries an empty "data" that no client can decrypt.
    o.insert(QStringLiteral("data"),
        plain.isEmpty() ? QString() : QString::fromLatin1(aesEcbEncrypt(ssoKey, plain).toHex()));
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

// Wraps the record or task identifiers one level deep, as in {"extInfo":{"taskID":"..."}}. The
// challenge replies pass the result to loginReply as the plain text to encrypt.
QByteArray extInfoPayload(const QJsonObject& extInfo)
{
    QJsonObject o;
    o.insert(QStringLiteral("extInfo"), extInfo);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

} // namespace

// Counts one more failure and tells whether the captcha limit has been reached, so the caller can
// answer with the captcha demand in place of its own code. With a threshold of 3 the first two
// calls return false and the third returns true. A threshold of 0 still counts but demands
// nothing.
bool AuthService::Private::countFailure(const QString& account)
{
    const int n = ++failures[account];
    if (captchaThreshold > 0 && n >= captchaThreshold) {
        // The demand is stored apart from the count: resetting the count alone does not lift it.
        // The login and SMS-code handlers remove both together after a correct answer.
        captchaDemanded.insert(account);
        return true;
    }
    return false;
}

// Takes no lock itself; it reads shared state and expects the caller to hold the service's mutex.
bool AuthService::Private::captchaRequiredLocked(const QString& account) const
{
    return captchaDemanded.contains(account);
}

// Checks one encrypted answer against the last picture fetched for the account. The refusal code
// is set in every case, also on success, so callers must look at it only when the result is false.
bool AuthService::Private::checkCaptcha(
    const QString& account, const QString& encrypted, int& refusal)
{
    // Taking the captcha out of the map makes each picture good for a single try, right or wrong;
    // after a failure the client has to fetch a new one. If none was fetched, a default entry
    // comes back with type 0 and no answer, which leads to the graphic refusal code.
    const Captcha c = captchas.take(account);
    refusal = c.type == 2 ? SLIDER_CHECK_ERR : PICTURE_CODE_ERR;
    if (c.answer.isEmpty()) {
        return false;
    }
    const QByteArray raw = QByteArray::fromBase64(encrypted.toLatin1());
    // The decoded bytes must start with the 16-byte IV and hold at least one byte of cipher after
    // it. A bare IV is refused before decryption is tried.
    if (raw.size() <= 16 || raw.left(16) != keys.aesIV) {
        return false;
    }
    QByteArray plain;
    if (!aesCbcDecrypt(keys.aesKey, keys.aesIV, raw.mid(16), plain)) {
        return false;
    }
    const QString answer = QString::fromUtf8(plain);
    if (c.type == 2) {
        bool ok = false;
        // With an expected offset of 120 the answers 117 to 123 pass. The separate ok flag is
        // needed because toInt gives 0 for text that is not a number.
        const int x = answer.trimmed().toInt(&ok);
        return ok && qAbs(x - c.answer.toInt()) <= 3;
    }
    return answer.compare(c.answer, Qt::CaseInsensitive) == 0;
}

// Builds the plain JSON of a successful login from the account and a token that was already
// issued; it changes no state. The lifetime goes out as a string while the status flags are
// numbers, a difference the client's parser gets to see.
QByteArray AuthService::Private::loginData(const ServiceAccount& acc, const TokenInfo& token) const
{
    QJsonObject o;
    o.insert(QStringLiteral("token"), token.token);
    o.insert(QStringLiteral("expiretime"), QString::number(token.lifetime));
    o.insert(QStringLiteral("account"), acc.account);
    o.insert(QStringLiteral("areaCode"), acc.areaCode);
    if (acc.provCodeAsNumber) {
        // As a number the code loses leading zeros: "01" is sent as 1, and text that is not a
        // number becomes 0.
        o.insert(QStringLiteral("provCode"), acc.provCode.toInt());
    } else {
        o.insert(QStringLiteral("provCode"), acc.provCode);
    }
    o.insert(QStringLiteral("deviceid"), token.deviceId);
    o.insert(QStringLiteral("cutoverStatus"), acc.cutoverStatus);
    o.insert(QStringLiteral("belongsPlatform"), acc.belongsPlatform);
    o.insert(QStringLiteral("userDomainId"), acc.userDomainId);
    o.insert(QStringLiteral("userAssetFlag"), acc.userAssetFlag);
    o.insert(QStringLiteral("userid"), acc.userId);
    QJsonArray routes;
    for (const Route& rt : acc.routes) {
        QJsonObject r;
        r.insert(QStringLiteral("modName"), rt.modName);
        r.insert(QStringLiteral("httpUrl"), rt.httpUrl);
        r.insert(QStringLiteral("httpsUrl"), rt.httpsUrl);
        r.insert(QStringLiteral("hashName"), rt.hashName);
        routes.append(r);
    }
    o.insert(QStringLiteral("routerInfo"), routes);
    // Merged last, so an extra field with the name of a standard one replaces it. This lets a test
    // change the type or value of a single reply field.
    for (auto it = acc.extraReplyFields.begin(); it != acc.extraReplyFields.end(); ++it) {
        o.insert(it.key(), it.value());
    }
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Runs in fixed stages: parse, check the form of the request, then branch on pintype. The field
// dycpwd carries a different thing in each branch: a password hash, an SMS code, a QR session ID,
// a SIM random or a single-sign-on token. Nothing in the service's state changes before the form
// checks have passed.
ServiceReply AuthService::Private::login(RecordedRequest& rec)
{
    auto refuse
        = [&](qint64 code, const QString& why) { return loginReply(code, keys.ssoKey, {}, why); };
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(rec.body, &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        return refuse(PARAMETER_ILLEGAL, QStringLiteral("body is not a JSON object"));
    }
    const QJsonObject o = doc.object();
    rec.json = o;
    const QString msisdn = o.value(QStringLiteral("msisdn")).toString();
    QString why = checkStandardHeaders(rec, keys, msisdn);
    // Serialising the parsed object again and comparing the bytes also catches what parsing hides,
    // such as duplicate keys, another key order or compact spacing.
    if (why.isEmpty() && rec.body != QJsonDocument(o).toJson(QJsonDocument::Indented)) {
        why = QStringLiteral("body is not in Qt's indented form");
    }

    const QString pintype = o.value(QStringLiteral("pintype")).toString();
    QStringList expectedKeys = {"clienttype", "cpid", "dycpwd", "extInfo", "loginMode", "msisdn",
        "pintype", "verType", "version"};
    if (pintype == QLatin1String("9") || pintype == QLatin1String("19")) {
        expectedKeys << QStringLiteral("secinfo");
    }
    // The captcha answer is optional by form: its presence only widens the expected key list.
    // Whether it was needed is decided later by captchaGate.
    if (o.contains(QStringLiteral("verfycode"))) {
        expectedKeys << QStringLiteral("verfycode");
    }
    // Both lists are sorted so that the comparison is about the set of keys and not about the
    // order in which this code happens to add them.
    expectedKeys.sort();
    QStringList keysSent = o.keys();
    keysSent.sort();
    if (why.isEmpty() && keysSent != expectedKeys) {
        why = QStringLiteral("keys [%1], expected [%2]")
                  .arg(keysSent.join(QLatin1Char(',')), expectedKeys.join(QLatin1Char(',')));
    }
    for (const QString& k : expectedKeys) {
        if (why.isEmpty() && k != QLatin1String("extInfo") && !o.value(k).isString()) {
            why = QStringLiteral("%1 is not a string").arg(k);
        }
    }
    if (why.isEmpty() && o.value(QStringLiteral("cpid")).toString() != keys.cpid) {
        why = QStringLiteral("cpid");
    }
    // Returns at once with its own code instead of filling the reason, which would end up as 9103.
    // The test for an empty reason keeps earlier faults, such as a wrong header, ahead of it.
    if (why.isEmpty() && o.value(QStringLiteral("clienttype")).toString() != keys.clientType) {
        return refuse(CLIENT_TYPE_ERR, QStringLiteral("clienttype"));
    }
    if (why.isEmpty() && o.value(QStringLiteral("verType")).toString() != QLatin1String("2")) {
        why = QStringLiteral("verType");
    }
    if (why.isEmpty() && o.value(QStringLiteral("loginMode")).toString() != QLatin1String("0")) {
        why = QStringLiteral("loginMode");
    }
    if (why.isEmpty() && o.value(QStringLiteral("version")).toString().isEmpty()) {
        why = QStringLiteral("version empty");
    }
    const QJsonObject ext = o.value(QStringLiteral("extInfo")).toObject();
    const QJsonValue open = ext.value(QStringLiteral("ifOpenAccount"));
    if (why.isEmpty()
        && (!o.value(QStringLiteral("extInfo")).isObject() || !open.isDouble()
            || (open.toInt() != 0 && open.toInt() != 1))) {
        why = QStringLiteral("extInfo.ifOpenAccount is not 0 or 1");
    }
    if (!why.isEmpty()) {
        return refuse(PARAMETER_ILLEGAL, why);
    }

    // Cannot be empty at this point, since checkStandardHeaders has already refused a descriptor
    // without a device ID. Tokens, records and tasks created below are bound to this device.
    const QString deviceId = deviceIdOf(rec.header("x-DeviceInfo"));
    const QString proof = o.value(QStringLiteral("dycpwd")).toString();
    const bool hasCaptcha = o.contains(QStringLiteral("verfycode"));

    // Captcha gate: password and SMS-code logins after repeated failures.
    auto captchaGate = [&](qint64& code, QString& reason) {
        // Without a demand the gate opens at once, and a captcha answer sent anyway is neither
        // checked nor used up.
        if (!captchaRequiredLocked(msisdn)) {
            return true;
        }
        if (!hasCaptcha) {
            code = LOGIN_FAIL_SHOW_CODE;
            reason = QStringLiteral("captcha required");
            return false;
        }
        int refusal = 0;
        if (!checkCaptcha(msisdn, o.value(QStringLiteral("verfycode")).toString(), refusal)) {
            code = refusal;
            reason = QStringLiteral("captcha answer wrong");
            return false;
        }
        // A correct answer clears demand and count before the password or code is looked at. A
        // wrong password in the same request therefore counts as failure 1 of a new series.
        captchaDemanded.remove(msisdn);
        failures.remove(msisdn);
        return true;
    };

    auto success = [&](const ServiceAccount& acc) {
        // Each login that ends in a token resets the account's failure count, whichever pintype
        // led here.
        failures.remove(acc.account);
        const TokenInfo t = issueTokenLocked(acc.account, deviceId);
        return loginReply(OK, keys.ssoKey, loginData(acc, t));
    };

    // Creates the task that simResult is later asked about and answers with its ID. No token is
    // issued yet; the device is stored in the task so that the token can be bound to it once the
    // task is confirmed. An account without SIM support still gets a task, which then reports that
    // state when queried.
    auto startSim = [&](const ServiceAccount& acc, const QString& random) {
        SimTask t;
        t.taskId = randomId();
        t.account = acc.account;
        t.random = random;
        t.deviceId = deviceId;
        t.state = acc.simSupported ? SimState::Pending : SimState::NotSupported;
        t.created = now();
        // The map serves lookups by ID, and the separate list keeps the order of creation, which
        // the random IDs would otherwise lose. The authorization and protection records are stored
        // in the same paired way.
        simMap.insert(t.taskId, t);
        simOrder << t.taskId;
        QJsonObject e;
        e.insert(QStringLiteral("taskID"), t.taskId);
        return loginReply(NEED_SIM, keys.ssoKey, extInfoPayload(e));
    };

    // Device trust, login protection and a demanded SIM step, in that order.
    auto raiseChallenges = [&](const ServiceAccount& acc, bool passwordLogin) {
        if (acc.requireTrustedDevice && !acc.trustedDevices.contains(deviceId)) {
            AuthRecord r;
            r.id = randomId();
            r.account = acc.account;
            r.deviceId = deviceId;
            r.created = now();
            authRecordMap.insert(r.id, r);
            authRecordOrder << r.id;
            QJsonObject e;
            e.insert(QStringLiteral("logInAuthInfoRecordId"), r.id);
            e.insert(QStringLiteral("recordIdInvalidTime"),
                timeText(r.created.addSecs(challengeLifetime)));
            return loginReply(NOT_PERMIT_DEVICE, keys.ssoKey, extInfoPayload(e));
        }
        // The key joins account and device with a line feed so that different pairs cannot run
        // together, as "ab" with "c" and "a" with "bc" would. smsVerify inserts the same key once
        // the protection is passed, which is why a later password login from that device skips
        // this step.
        if (passwordLogin && acc.protection != Protection::None
            && !protectionPassed.contains(acc.account + QLatin1Char('\n') + deviceId)) {
            ProtectRecord r;
            r.id = randomId();
            r.account = acc.account;
            r.deviceId = deviceId;
            // The type is stored in the record because smsCode hands out a code only for a pending
            // record of the same type, and smsVerify compares it again.
            r.reqType
                = acc.protection == Protection::User ? QStringLiteral("9") : QStringLiteral("10");
            r.created = now();
            protectRecordMap.insert(r.id, r);
            protectRecordOrder << r.id;
            QJsonObject e;
            e.insert(QStringLiteral("protectRecordId"), r.id);
            e.insert(QStringLiteral("protectRecIdInvalidTime"),
                timeText(r.created.addSecs(challengeLifetime)));
            return loginReply(acc.protection == Protection::User ? PROTECT_USER : REGION_PROTECT,
                keys.ssoKey, extInfoPayload(e));
        }
        if (passwordLogin && acc.requireSim) {
            return startSim(acc, QString());
        }
        return success(acc);
    };

    if (pintype == QLatin1String("9")) {
        if (o.value(QStringLiteral("secinfo")).toString() != proof) {
            return refuse(PARAMETER_ILLEGAL, QStringLiteral("secinfo differs from dycpwd"));
        }
        qint64 code = 0;
        QString reason;
        // The gate comes before the account and password checks, so while a captcha is demanded
        // the reply does not depend on whether the password was right.
        if (!captchaGate(code, reason)) {
            return refuse(code, reason);
        }
        // Unknown names are counted too, so with a threshold of 3 the third try on a name that
        // does not exist answers with the captcha demand instead of 9430.
        if (!accounts.contains(msisdn)) {
            const bool show = countFailure(msisdn);
            return refuse(
                show ? LOGIN_FAIL_SHOW_CODE : ACCOUNT_NOT_EXIST, QStringLiteral("unknown account"));
        }
        const ServiceAccount acc = accounts.value(msisdn);
        // The comparison is case-sensitive, and serviceDown selects the expected case. A proof
        // that differs in case only is refused with the same code and is told apart in the verdict
        // alone.
        if (proof != passwordProof(acc.password, serviceDown)) {
            const bool show = countFailure(msisdn);
            return refuse(show ? LOGIN_FAIL_SHOW_CODE : PASSWORD_ERR,
                proof.compare(passwordProof(acc.password, serviceDown), Qt::CaseInsensitive) == 0
                    ? QStringLiteral("password proof in the wrong case")
                    : QStringLiteral("password proof wrong"));
        }
        return raiseChallenges(acc, true);
    }

    if (pintype == QLatin1String("5")) {
        qint64 code = 0;
        QString reason;
        if (!captchaGate(code, reason)) {
            return refuse(code, reason);
        }
        if (!accounts.contains(msisdn)) {
            return refuse(ACCOUNT_NOT_EXIST, QStringLiteral("unknown account"));
        }
        // Goes from the newest challenge to the oldest and passes over those that are used, belong
        // to another account or were requested for another purpose. A code that does not match
        // moves on to the next one, so any open code of the account is accepted, not just the
        // latest.
        for (int i = challenges.size() - 1; i >= 0; --i) {
            SmsChallenge& c = challenges[i];
            if (c.account != msisdn || c.reqType != QLatin1String("3") || c.used) {
                continue;
            }
            if (c.code != proof) {
                continue;
            }
            // Tested only after the code has matched, so the expiry reply is reserved for a code
            // that was once right. This path does not add to the failure count.
            if (expired(c.created)) {
                return refuse(VERIFY_CODE_INVALID, QStringLiteral("SMS code expired"));
            }
            // Marked before the challenges are raised: if the device still needs authorization,
            // the code is spent all the same and the next SMS login needs a new one.
            c.used = true;
            return raiseChallenges(accounts.value(msisdn), false);
        }
        const bool show = countFailure(msisdn);
        return refuse(
            show ? LOGIN_FAIL_SHOW_CODE : DYNAMIC_PASSWORD_ERR, QStringLiteral("SMS code wrong"));
    }

    if (pintype == QLatin1String("21")) {
        auto it = qrMap.find(proof);
        // A used session answers like an unknown one, so a session ID leads to at most one token.
        if (it == qrMap.end() || it->state == QrState::Used) {
            return refuse(QR_NOT_FOUND, QStringLiteral("QR session unknown"));
        }
        // Comes before the refused and unconfirmed states, so an old session reports the timeout
        // whichever of them it was in. Writing the state back makes the expiry permanent, even if
        // the lifetime is raised later.
        if (it->state == QrState::Expired || expired(it->created)) {
            it->state = QrState::Expired;
            return refuse(QR_TIMEOUT, QStringLiteral("QR session expired"));
        }
        if (it->state == QrState::Refused) {
            return refuse(QR_REFUSED, QStringLiteral("QR login refused"));
        }
        // Either side may leave its part open: a session without a device ID fits any device, and
        // a request without msisdn takes the account from the session. Only two given values that
        // differ are refused.
        if ((!it->deviceId.isEmpty() && it->deviceId != deviceId)
            || (!msisdn.isEmpty() && msisdn != it->account)) {
            return refuse(QR_NOT_SAME, QStringLiteral("QR session of another device or account"));
        }
        if (it->state == QrState::Scanned) {
            return refuse(QR_NOT_AUTH, QStringLiteral("QR login not confirmed yet"));
        }
        if (!accounts.contains(it->account)) {
            return refuse(ACCOUNT_NOT_EXIST, QStringLiteral("QR account unknown"));
        }
        // The session is used up before the token is issued. The login goes straight to success,
        // so neither device trust nor protection is asked for here.
        it->state = QrState::Used;
        return success(accounts.value(it->account));
    }

    if (pintype == QLatin1String("19")) {
        if (!isGuid32(proof)) {
            return refuse(PARAMETER_ILLEGAL, QStringLiteral("SIM random is not 32 hex digits"));
        }
        // Each random starts one task only. It is recorded further down, after the identifiers and
        // the account have passed, so a request refused for those reasons does not use it up.
        if (simRandoms.contains(proof)) {
            return refuse(PARAMETER_ILLEGAL, QStringLiteral("SIM random used before"));
        }
        if (open.toInt() != 1 || ext.value(QStringLiteral("appId")).toString() != keys.simAppId
            || ext.value(QStringLiteral("appKey")).toString() != keys.simAppKey
            || ext.value(QStringLiteral("templateId")).toString() != keys.simTemplateId) {
            return refuse(PARAMETER_ILLEGAL, QStringLiteral("SIM identifiers in extInfo"));
        }
        if (!accounts.contains(msisdn)) {
            return refuse(ACCOUNT_NOT_EXIST, QStringLiteral("unknown account"));
        }
        simRandoms.insert(proof);
        return startSim(accounts.value(msisdn), proof);
    }

    if (pintype == QLatin1String("4")) {
        // All reasons for refusal share one code: unknown, used, too old, made for another
        // account, or the account has been removed since. The end test must come first because the
        // later tests read through the iterator.
        auto it = ssoTokens.find(proof);
        if (it == ssoTokens.end() || it->used || expired(it->issued)
            || (!msisdn.isEmpty() && msisdn != it->account) || !accounts.contains(it->account)) {
            return refuse(RELOGIN_INVALID, QStringLiteral("single-sign-on token not valid"));
        }
        it->used = true;
        return raiseChallenges(accounts.value(it->account), false);
    }

    return refuse(PARAMETER_ILLEGAL, QStringLiteral("unknown pintype"));
}

// --- XML endpoints --------------------------------------------------------------------------

namespace {

/** Common part of every XML endpoint: framing, order and the standard headers. */
bool readXml(AuthService::RecordedRequest& rec, const QStringList& order,
    const QString& accountField, const AuthService::Keys& keys, ServiceReply& refusal)
{
    // The fields are stored in the request even when parsing fails, so a refused request can still
    // be inspected. Form faults are reported before header faults, because the route header can
    // only be checked once the account element has been read.
    Fields fields;
    const QString why = parseFlatXml(rec.body, fields);
    rec.xmlFields = fields;
    if (!why.isEmpty()) {
        refusal = xmlReply(XML_ILLEGAL, {}, why);
        return false;
    }
    const QString orderWhy = checkOrder(fields, order);
    if (!orderWhy.isEmpty()) {
        refusal = xmlReply(XML_ILLEGAL, {}, orderWhy);
        return false;
    }
    const QString headerWhy = checkStandardHeaders(rec, keys, fieldOf(fields, accountField));
    if (!headerWhy.isEmpty()) {
        refusal = xmlReply(PARAMETER_ILLEGAL, {}, headerWhy);
        return false;
    }
    return true;
}

} // namespace

ServiceReply AuthService::Private::smsCode(RecordedRequest& rec)
{
    // A first pass that only finds out whether the optional captcha element is present. Its error
    // text is dropped on purpose of order: readXml parses the same body again and reports any
    // fault.
    Fields probe;
    parseFlatXml(rec.body, probe);
    QStringList order = {"account", "random", "mode", "reqType", "clientType"};
    if (std::any_of(probe.begin(), probe.end(),
            [](const QPair<QString, QString>& f) { return f.first == "puzzleVerfycode"; })) {
        // Index 3 puts the element between mode and reqType, giving account, random, mode,
        // puzzleVerfycode, reqType, clientType. Anywhere else it fails the order check.
        order.insert(3, QStringLiteral("puzzleVerfycode"));
    }
    ServiceReply refusal;
    if (!readXml(rec, order, QStringLiteral("account"), keys, refusal)) {
        return refusal;
    }
    const QString account = rec.field(QStringLiteral("account"));
    const QString random = rec.field(QStringLiteral("random"));
    const QString reqType = rec.field(QStringLiteral("reqType"));
    if (rec.field(QStringLiteral("clientType")) != keys.clientType) {
        return xmlReply(CLIENT_TYPE_ERR, {}, QStringLiteral("clientType"));
    }
    if (!isGuid32(random)) {
        return xmlReply(PARAMETER_ILLEGAL, {}, QStringLiteral("random is not 32 hex digits"));
    }
    if (rec.field(QStringLiteral("mode")) != QLatin1String("0")) {
        return xmlReply(PARAMETER_ILLEGAL, {}, QStringLiteral("mode"));
    }
    if (reqType != QLatin1String("3") && reqType != QLatin1String("9")
        && reqType != QLatin1String("10")) {
        return xmlReply(PARAMETER_ILLEGAL, {}, QStringLiteral("reqType"));
    }
    // Uses the same demand and count as the login, so a captcha solved here also frees the next
    // login of the account. It is checked before the account is looked up.
    if (captchaRequiredLocked(account)) {
        if (!order.contains(QStringLiteral("puzzleVerfycode"))) {
            return xmlReply(NEED_SLIDER, {}, QStringLiteral("captcha required"));
        }
        int code = 0;
        if (!checkCaptcha(account, rec.field(QStringLiteral("puzzleVerfycode")), code)) {
            return xmlReply(code, {}, QStringLiteral("captcha answer wrong"));
        }
        captchaDemanded.remove(account);
        failures.remove(account);
    }
    if (!accounts.contains(account)) {
        return xmlReply(ACCOUNT_NOT_EXIST, {}, QStringLiteral("unknown account"));
    }
    if (reqType != QLatin1String("3")) {
        bool pending = false;
        // Codes of type 9 and 10 exist only to pass a protection step, so one is handed out only
        // while a pending, unexpired record of that account and type exists. Type 3 is the login
        // code and needs no record.
        for (const ProtectRecord& r : protectRecordMap) {
            pending |= r.account == account && r.reqType == reqType
                && r.state == RecordState::Pending && !expired(r.created);
        }
        if (!pending) {
            return xmlReply(RELOGIN_INVALID, {},
                QStringLiteral("no pending protection record of reqType %1").arg(reqType));
        }
    }
    // The random is kept with the code because the later proof is a hash over both. Earlier
    // challenges stay valid beside the new one until they are used or expire.
    SmsChallenge c;
    c.account = account;
    c.random = random;
    c.code = randomDigits(6);
    c.reqType = reqType;
    c.created = now();
    challenges << c;
    return xmlReply(OK);
}

ServiceReply AuthService::Private::smsVerify(RecordedRequest& rec)
{
    ServiceReply refusal;
    if (!readXml(rec, {"account", "secinfo", "recordID", "reqType"}, QStringLiteral("account"),
            keys, refusal)) {
        return refusal;
    }
    const QString account = rec.field(QStringLiteral("account"));
    const QString secinfo = rec.field(QStringLiteral("secinfo"));
    const QString reqType = rec.field(QStringLiteral("reqType"));
    // The record must belong to the account and still be pending, so a protection step that has
    // been passed cannot be answered a second time.
    auto rit = protectRecordMap.find(rec.field(QStringLiteral("recordID")));
    if (rit == protectRecordMap.end() || rit->account != account
        || rit->state != RecordState::Pending) {
        return xmlReply(RELOGIN_INVALID, {}, QStringLiteral("protection record not pending"));
    }
    if (expired(rit->created)) {
        rit->state = RecordState::Expired;
        return xmlReply(RELOGIN_INVALID, {}, QStringLiteral("protection record expired"));
    }
    if (rit->reqType != reqType) {
        return xmlReply(PARAMETER_ILLEGAL, {}, QStringLiteral("reqType differs from the record"));
    }
    for (int i = challenges.size() - 1; i >= 0; --i) {
        SmsChallenge& c = challenges[i];
        if (c.account != account || c.reqType != reqType || c.used) {
            continue;
        }
        // The client sends no code, only the hash, so the expected proof is computed again for
        // each open challenge until one agrees, newest first.
        if (AuthService::smsProof(c.random, c.account, c.code) != secinfo) {
            continue;
        }
        if (expired(c.created)) {
            return xmlReply(VERIFY_CODE_INVALID, {}, QStringLiteral("SMS code expired"));
        }
        c.used = true;
        // Approval closes the record, remembers the account and device pair for later logins, and
        // issues the token. The token is bound to the device stored in the record, not to the one
        // in this request's header.
        rit->state = RecordState::Approved;
        protectionPassed.insert(account + QLatin1Char('\n') + rit->deviceId);
        failures.remove(account);
        const TokenInfo t = issueTokenLocked(account, rit->deviceId);
        return xmlReply(OK,
            {{QStringLiteral("token"), t.token},
                {QStringLiteral("expiretime"), QString::number(t.lifetime)}});
    }
    return xmlReply(DYNAMIC_PASSWORD_ERR, {}, QStringLiteral("SMS proof wrong"));
}

ServiceReply AuthService::Private::tokenRefresh(RecordedRequest& rec)
{
    ServiceReply refusal;
    if (!readXml(
            rec, {"token", "account", "clienttype"}, QStringLiteral("account"), keys, refusal)) {
        return refusal;
    }
    if (rec.field(QStringLiteral("clienttype")) != keys.clientType) {
        return xmlReply(CLIENT_TYPE_ERR, {}, QStringLiteral("clienttype"));
    }
    auto it = tokenMap.find(rec.field(QStringLiteral("token")));
    // An unknown token, one that is no longer valid and one of another account get the same
    // answer. The account element has already been compared with the route header in readXml.
    if (it == tokenMap.end() || !tokenValidLocked(*it)
        || it->account != rec.field(QStringLiteral("account"))) {
        return xmlReply(RELOGIN_INVALID, {}, QStringLiteral("token not valid for the account"));
    }
    // The old token ends with the refresh, so sending it a second time is refused. The new one
    // keeps account and device and starts its own lifetime.
    it->revoked = true;
    const TokenInfo t = issueTokenLocked(it->account, it->deviceId);
    return xmlReply(OK,
        {{QStringLiteral("token"), t.token},
            {QStringLiteral("expiretime"), QString::number(t.lifetime)}});
}

ServiceReply AuthService::Private::deviceAuth(RecordedRequest& rec)
{
    ServiceReply refusal;
    if (!readXml(rec, {"msisdn", "deviceID", "authRecordID", "authStatus", "queryType"},
            QStringLiteral("msisdn"), keys, refusal)) {
        return refusal;
    }
    if (rec.field(QStringLiteral("authStatus")) != QLatin1String("0")
        || rec.field(QStringLiteral("queryType")) != QLatin1String("1")) {
        return xmlReply(PARAMETER_ILLEGAL, {}, QStringLiteral("authStatus or queryType"));
    }
    const QString deviceId = rec.field(QStringLiteral("deviceID"));
    // Ties the body to the sending device: the ID in the XML and the one in the descriptor header
    // must be equal. The device stored in the record is not compared, only returned.
    if (deviceId != deviceIdOf(rec.header("x-DeviceInfo"))) {
        return xmlReply(
            PARAMETER_ILLEGAL, {}, QStringLiteral("deviceID differs from x-DeviceInfo"));
    }
    auto it = authRecordMap.find(rec.field(QStringLiteral("authRecordID")));
    if (it == authRecordMap.end() || it->account != rec.field(QStringLiteral("msisdn"))) {
        return xmlReply(RELOGIN_INVALID, {}, QStringLiteral("authorization record unknown"));
    }
    // Expiry is settled at the time of the query and only for pending records. One that was
    // approved or refused in time keeps its answer, however late the client asks.
    if (it->state == RecordState::Pending && expired(it->created)) {
        it->state = RecordState::Expired;
    }
    if (it->state == RecordState::Expired) {
        return xmlReply(RELOGIN_INVALID, {}, QStringLiteral("authorization record expired"));
    }
    // Result 0 means still undecided, 1 approved and 2 refused. All three are sent under return
    // code 0, so a polling client has to read authResult. Token and expiretime are empty elements
    // unless the record is approved.
    QString authResult = QStringLiteral("0");
    QString token, expire;
    if (it->state == RecordState::Approved) {
        authResult = QStringLiteral("1");
        // Looks up the token that was issued on approval instead of making a new one, so repeated
        // queries return the same token.
        const TokenInfo t = tokenMap.value(it->token);
        token = t.token;
        expire = QString::number(t.lifetime);
    } else if (it->state == RecordState::Refused) {
        authResult = QStringLiteral("2");
    }
    const QString inner = QLatin1String("<userAuthInfo><deviceID>") + xmlEscape(it->deviceId)
        + QLatin1String("</deviceID><authResult>") + authResult
        + QLatin1String("</authResult><token>") + token + QLatin1String("</token><expiretime>")
        + expire + QLatin1String("</expiretime></userAuthInfo>");
    return xmlReply(OK, {}, {}, inner);
}

ServiceReply AuthService::Private::captcha(RecordedRequest& rec)
{
    // Does not go through readXml, because this request has its own Content-Type and Accept values
    // and must not carry the three headers that the standard set demands.
    Fields fields;
    const QString why = parseFlatXml(rec.body, fields);
    rec.xmlFields = fields;
    if (!why.isEmpty()) {
        return xmlReply(XML_ILLEGAL, {}, why);
    }
    const QString orderWhy = checkOrder(fields, {"account", "type"});
    if (!orderWhy.isEmpty()) {
        return xmlReply(XML_ILLEGAL, {}, orderWhy);
    }
    QString headerWhy = expect(rec, "Content-Type", "application/xml; charset=utf-8");
    if (headerWhy.isEmpty()) {
        headerWhy = expect(rec, "Accept", "text/javascript");
    }
    if (headerWhy.isEmpty()) {
        headerWhy = checkCommonHeaders(rec, keys);
    }
    for (const char* h : {"x-UserAgent", "x-NetType", "x-ExpRoute-Code"}) {
        if (headerWhy.isEmpty() && rec.hasHeader(h)) {
            headerWhy = QStringLiteral("unexpected header %1").arg(QLatin1String(h));
        }
    }
    if (!headerWhy.isEmpty()) {
        return xmlReply(PARAMETER_ILLEGAL, {}, headerWhy);
    }
    const QString type = rec.field(QStringLiteral("type"));
    if (type != QLatin1String("0") && type != QLatin1String("1") && type != QLatin1String("2")) {
        return xmlReply(PARAMETER_ILLEGAL, {}, QStringLiteral("type"));
    }

    Captcha c;
    c.account = rec.field(QStringLiteral("account"));
    c.type = type.toInt();
    if (c.type == 2) {
        const QByteArray r = randomBytes(1);
        // Gives an offset from 60 to 239: a random byte of 200 becomes 60 + 20 = 80. With a piece
        // 50 wide the largest offset ends at 289, inside the 300 wide picture. The cast is needed
        // because a plain char may be negative.
        c.answer = QString::number(60 + static_cast<unsigned char>(r[0]) % 180);
        // The answer is written on the picture: by hand, it is read off the terminal.
        c.image = CaptchaImage::slide(c.answer.toInt(), 300, 150);
        c.piece = CaptchaImage::piece(50);
        // Replaces an earlier picture of the account, so only the one fetched last can be
        // answered. The account does not have to exist.
        captchas.insert(c.account, c);
        const QString inner = QLatin1String("<slidePuzzle><puzzle>")
            + QString::fromLatin1(c.piece.toBase64())
            + QLatin1String("</puzzle><puzzleWidth>50</puzzleWidth><picture>")
            + QString::fromLatin1(c.image.toBase64())
            + QLatin1String("</picture><picWidth>300</picWidth><picHeight>150</picHeight>"
                            "<picType>")
            + xmlEscape(slidePictureType) + QLatin1String("</picType></slidePuzzle>");
        return xmlReply(OK, {}, {}, inner);
    }
    // Leaves out I, O, 0 and 1, which are easily confused when read from a picture. That leaves
    // exactly 32 characters, which divides 256 evenly, so each is equally likely; a byte of 200
    // gives 200 % 32 = 8, the letter J.
    static const char alphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    for (char ch : randomBytes(4)) {
        c.answer += QLatin1Char(alphabet[static_cast<unsigned char>(ch) % 32]);
    }
    c.image = CaptchaImage::text(c.answer);
    captchas.insert(c.account, c);
    // Set up by hand because the body is the image itself, with no place for a service code. The
    // code 0 goes only into the recording.
    ServiceReply r;
    r.contentType = "image/png";
    r.body = c.image;
    r.code = QStringLiteral("0");
    return r;
}

ServiceReply AuthService::Private::simResult(RecordedRequest& rec)
{
    ServiceReply refusal;
    if (!readXml(rec, {"account", "taskID"}, QStringLiteral("account"), keys, refusal)) {
        return refusal;
    }
    auto it = simMap.find(rec.field(QStringLiteral("taskID")));
    // A task of another account is reported as unknown, in the same way as an ID that does not
    // exist.
    if (it == simMap.end() || it->account != rec.field(QStringLiteral("account"))) {
        return xmlReply(RELOGIN_INVALID, {}, QStringLiteral("SIM task unknown"));
    }
    // Only a pending task can run out. One that was confirmed or refused before its end keeps that
    // state for later queries.
    if (it->state == SimState::Pending && expired(it->created)) {
        it->state = SimState::Expired;
    }
    Fields f;
    // Appends the three result fields in a fixed order. The outcome of the task lies in these
    // fields, while the return code stays 0 for every state.
    auto put = [&](const char* resultCode, const char* simResultCode, const char* simState) {
        f << qMakePair(QStringLiteral("resultCode"), QString::fromLatin1(resultCode))
          << qMakePair(QStringLiteral("simResultCode"), QString::fromLatin1(simResultCode))
          << qMakePair(QStringLiteral("simState"), QString::fromLatin1(simState));
    };
    switch (it->state) {
    case SimState::Pending:
        // Only the pending state has resultCode 0; confirmed has 1 and every other outcome 2. For
        // those, simResultCode and simState carry the difference.
        put("0", "0", "1");
        break;
    case SimState::Confirmed: {
        put("1", "0", "3");
        // The token is made when the client asks, not when the phone confirms, so its lifetime
        // starts with this query. It is bound to the device that started the task.
        const TokenInfo t = issueTokenLocked(it->account, it->deviceId);
        f << qMakePair(QStringLiteral("token"), t.token)
          << qMakePair(QStringLiteral("expiretime"), QString::number(t.lifetime));
        break;
    }
    case SimState::Refused:
        put("2", "1", "3");
        break;
    case SimState::Expired:
        put("2", "0", "2");
        break;
    case SimState::Failed:
        put("2", "500", "3");
        break;
    case SimState::NotSupported:
        put("2", "3002", "3");
        break;
    }
    return xmlReply(OK, f);
}
