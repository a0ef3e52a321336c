// SPDX-License-Identifier: BSD-3-Clause
// The loopback authentication service on its own, through a plain HTTPS client: what it
// accepts, what it refuses and with which code, how its state moves, and its canned faults.

#include "authservice.h"
#include "servicefixture.h"
#include "testcerts.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>
#include <QUuid>
#include <QXmlStreamReader>

#include <httplib.h>
#include <openssl/evp.h>

#include <memory>
#include <thread>

using Endpoint = AuthService::Endpoint;
using Fault = AuthService::Fault;
// QTest::addColumn and QFETCH pass values through QVariant, so the enums used as table columns
// (Fault and Endpoint in faults, Protection in loginProtection) must be known to the meta type
// system. The macro has to stand at global scope, which is why these lines come before the
// anonymous namespace.
Q_DECLARE_METATYPE(AuthService::Fault)
Q_DECLARE_METATYPE(AuthService::Endpoint)
Q_DECLARE_METATYPE(AuthService::Protection)

namespace {

// The device that standardHeaders() and captchaHeaders() describe unless told otherwise. It is 32
// upper-case hex digits, the same shape that guid() produces.
const QString kDevice = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
// A second device id of the same shape, for cases where the device in the data must differ from
// the one in the x-DeviceInfo header.
const QString kOtherDevice = QStringLiteral("FEDCBA9876543210FEDCBA9876543210");

// Builds the x-DeviceInfo value, a row of fields split by vertical bars. The device id is the
// seventh field, counting the empty ones at the front. A login body carries no device id, so this
// header is where the service learns it: passwordProof finds kDevice on the issued token. Adding
// or removing a bar moves the id to another field.
QByteArray deviceInfo(const QString& device)
{
    return "||40|2.1.0|PC|cGMx|" + device.toUtf8() + "|| Linux 5|1920X1080|RW5nbGlzaA==|||";
}

// Independent of the service's own code: the client side of the crypto, on EVP directly.
bool evp(const EVP_CIPHER* type, bool enc, const QByteArray& key, const QByteArray& iv,
    const QByteArray& in, QByteArray& out)
{
    // The calls below are chained into one expression without an early return, so the context is
    // freed on the failing paths as well.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Padding can make the output longer than the input, by at most one block, which is 16 bytes
    // for AES. The 32 spare bytes cover that: a 3-byte answer encrypts to 16 bytes into a buffer
    // of 35.
    QByteArray buf(in.size() + 32, '\0');
    int a = 0, b = 0;
    // A null IV suits ECB, which has none; CBC callers must pass 16 bytes. The key is read by
    // pointer, without a length check, so it must be as long as the cipher needs, 16 bytes for the
    // AES-128 modes used here. The final step writes behind the a bytes already produced. When
    // decrypting, it also checks the padding, which is what makes a wrong key show up as false.
    bool ok
        = EVP_CipherInit_ex(ctx, type, nullptr,
              reinterpret_cast<const unsigned char*>(key.constData()),
              iv.isEmpty() ? nullptr : reinterpret_cast<const unsigned char*>(iv.constData()), enc)
            == 1
        && EVP_CipherUpdate(ctx, reinterpret_cast<unsigned char*>(buf.data()), &a,
               reinterpret_cast<const unsigned char*>(in.constData()), in.size())
            == 1
        && EVP_CipherFinal_ex(ctx, reinterpret_cast<unsigned char*>(buf.data()) + a, &b) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // Set on failure too, with whatever was produced up to then, so a caller must look at the
    // return value before using out.
    out = buf.left(a + b);
    return ok;
}

// Gives 40 hex digits in the requested case. The case matters to the service: it takes the
// upper-case form while it is up and the lower-case form while it is marked down, as passwordProof
// shows.
QString sha1(const QString& text, bool lower)
{
    const QByteArray h = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QString::fromLatin1(lower ? h.toLower() : h.toUpper());
}

// Gives 32 upper-case hex digits over the UTF-8 bytes of the text. It serves both as the SMS proof
// in loginProtection and as the formatter behind guid().
QString md5Upper(const QString& text)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex().toUpper());
}

// Hashes a random UUID to get a fresh value in the form the service asks for, 32 upper-case hex
// digits without braces or dashes. It stands in as an SMS random, a SIM random, a QR session id
// and as a token or record id the service has not issued. Tests that want a refusal turn it to
// lower case.
QString guid()
{
    return md5Upper(QUuid::createUuid().toString());
}

// Escapes the three characters that matter in element text. Quotes are left alone, since the
// values are not put in attributes.
QString escape(const QString& s)
{
    QString o = s;
    // The ampersand must go first. Done last, it would also catch the ampersands that the other
    // two replacements bring in, and a less-than sign would arrive as escaped text instead of the
    // character.
    o.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    o.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    o.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return o;
}

using Fields = QList<QPair<QString, QString>>;

// Writes the fields as children of root in list order. Fields is a list of pairs and not a map
// because the service checks the order: deviceQueryChecks swaps two elements and gets 9104. Only
// the values are escaped, so names must already be valid XML. No white space is put between the
// elements, and smsRequestChecks relies on that when it searches the body for an exact piece of
// text.
QByteArray xmlBody(const Fields& fields)
{
    QString s = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root>");
    for (const auto& f : fields) {
        // Both arguments go into one arg() call, which fills the places in a single pass. With two
        // chained calls, a value containing a percent sign and a digit could be taken for a
        // placeholder.
        s += QStringLiteral("<%1>%2</%1>").arg(f.first, escape(f.second));
    }
    return (s + QStringLiteral("</root>")).toUtf8();
}

/** The children of root and their texts, from a reply. */
QMap<QString, QString> xmlFields(const QByteArray& body)
{
    // Elements without text get no entry, and value() then returns an empty string, the same as
    // for a missing element. Tests that need to tell an answer from its absence check for a
    // non-empty value.
    QMap<QString, QString> out;
    QXmlStreamReader xml(body);
    int depth = 0;
    QString name;
    while (!xml.atEnd()) {
        const auto t = xml.readNext();
        if (t == QXmlStreamReader::StartElement) {
            ++depth;
            // Depth 1 is root itself, so names are taken from depth 2 on. Deeper elements are not
            // nested in the result but entered flat under their own names.
            if (depth >= 2) {
                name = xml.name().toString();
            }
        } else if (t == QXmlStreamReader::Characters && depth >= 2) {
            // Appended and not assigned, because the reader may hand over one text in several
            // pieces, and because a repeated element name then keeps both texts.
            out[name] += xml.text().toString();
        } else if (t == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    if (xml.hasError()) {
        // A hash sign cannot start an element name, so this key cannot collide with a real field.
        // The fields read before the error stay in the map, which is why the test for a reply that
        // is not XML looks for this key and not for an empty map.
        out[QStringLiteral("#error")] = xml.errorString();
    }
    return out;
}

// What post() brings back. An HTTP error status still counts as a complete exchange, so ok is true
// for a 400 or a 503. It stays false, with status 0 and an empty body, when the connection broke
// or the reply was cut short.
struct Reply
{
    bool ok = false; ///< a complete HTTP exchange
    int status = 0;
    QByteArray body;
    QByteArray contentType;
};

} // namespace

// Qt Test calls init() and cleanup() around each row of each test, so a row starts with a new
// service without accounts, tokens, recorded requests or faults. Most tests set up state directly
// through svc(), send a request as a client would with login() or xmlPost(), and then check both
// the reply and the state left in the service. The client side of the crypto is computed here from
// m_keys, the same keys the service was given.
class TestAuthService : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Exists from init() to cleanup(). It must outlive m_client, which talks to it.
    std::unique_ptr<AuthService> m_service;
    // The shared client, with one kept-alive connection. Tests that count connections or block in
    // a request make a second one with newClient().
    std::unique_ptr<httplib::SSLClient> m_client;
    // Given to the service in init() and used here for password proofs, captcha answers and
    // reading login replies. Both sides must hold the same keys, or even the plain login rows
    // fail.
    AuthService::Keys m_keys;
    // Not reset by init(), since the test object lives for the whole run, so account names do not
    // repeat between rows.
    int m_counter = 0;

    // Dereferences without a check, so it may be called only between init() and cleanup().
    AuthService& svc() { return *m_service; }

    // Needs a started service, because it reads the port and the CA file from it. Verification
    // stays on, so each request also proves that the service's certificate chains to that CA file
    // and fits 127.0.0.1. The connection itself is opened by the first request, which
    // countsConnectionsAndHandshakes depends on.
    std::unique_ptr<httplib::SSLClient> newClient()
    {
        auto c = std::make_unique<httplib::SSLClient>("127.0.0.1", svc().port());
        c->set_ca_cert_path(svc().caFile().toLocal8Bit().constData());
        c->enable_server_certificate_verification(true);
        c->set_keep_alive(true);
        // Thirty seconds without data end the wait, so a service that stops answering makes a row
        // fail and does not block the run for good.
        c->set_read_timeout(30, 0);
        return c;
    }

    // Sends one request and waits for the reply. It uses the shared client unless another is
    // passed; a thread must bring its own, because the shared one belongs to the test's main
    // thread.
    Reply post(const QByteArray& path, const httplib::Headers& headers, const QByteArray& body,
        httplib::SSLClient* client = nullptr)
    {
        httplib::SSLClient& c = client ? *client : *m_client;
        httplib::Headers h = headers;
        std::string type = "text/plain";
        // httplib takes the content type as an argument of its own. The entry is moved out of the
        // copied header list so that it is sent once and not twice. Without an entry, the type is
        // text/plain.
        auto it = h.find("Content-Type");
        if (it != h.end()) {
            type = it->second;
            h.erase(it);
        }
        Reply r;
        auto res = c.Post(path.constData(), h, body.toStdString(), type.c_str());
        // No result means there was no complete HTTP reply. The untouched Reply, with ok false, is
        // how the dropped, truncated and hung requests are recognized.
        if (!res) {
            return r;
        }
        r.ok = true;
        r.status = res->status;
        r.body = QByteArray::fromStdString(res->body);
        r.contentType = QByteArray::fromStdString(res->get_header_value("Content-Type"));
        return r;
    }

    // The header set for logins and for the XML operations other than the captcha fetch. The
    // account in x-ExpRoute-Code has to match the one in the body, or the service answers 9103. A
    // QR login has no account yet and passes an empty one, which gives a route code with nothing
    // after the equals sign.
    static httplib::Headers standardHeaders(const QString& account, const QString& device = kDevice)
    {
        return {
            {"Content-Type", "application/json; charset=utf-8"},
            {"Accept", "*/*"},
            {"x-palvex-channelSrc", "10249700"},
            {"x-DeviceInfo", deviceInfo(device).toStdString()},
            {"x-KQ-Source", "test"},
            {"x-UserAgent", "PC"},
            {"x-NetType", "5"},
            {"x-ExpRoute-Code", QString("routeCode=" + account + ",type=2").toStdString()},
        };
    }

    // The captcha fetch has its own, smaller set. It leaves out x-UserAgent, x-NetType and
    // x-ExpRoute-Code and asks for another Accept type. captchaFetchChecksItsHeaders shows that
    // adding x-UserAgent or x-ExpRoute-Code, or sending the usual Accept, is refused, so this must
    // not be merged with standardHeaders().
    static httplib::Headers captchaHeaders()
    {
        return {
            {"Content-Type", "application/xml; charset=utf-8"},
            {"Accept", "text/javascript"},
            {"x-palvex-channelSrc", "10249700"},
            {"x-DeviceInfo", deviceInfo(kDevice).toStdString()},
            {"x-KQ-Source", "test"},
        };
    }

    QString freshAccount()
    {
        // Pads the counter to four digits, so the first account is 13900000001 and the name has
        // eleven digits up to a count of 9999.
        return QStringLiteral("1390000%1").arg(++m_counter, 4, 10, QChar('0'));
    }

    // Registers a new account and returns a copy of its settings. Changing the copy does nothing
    // in the service until it is handed to updateAccount(). The values set here are the ones that
    // the tests later expect in replies: province 33, cutover status 2, one route with hash name
    // h1 and a token lifetime of 5400.
    AuthService::ServiceAccount addAccount(const QString& password = QStringLiteral("Pw&<1>"))
    {
        AuthService::ServiceAccount a = ServiceFixture::account(freshAccount(), password);
        a.areaCode = QStringLiteral("571");
        a.provCode = QStringLiteral("33");
        a.cutoverStatus = 2;
        a.belongsPlatform = 1;
        a.routes = {{QStringLiteral("file"), QStringLiteral("http://f.invalid"),
            QStringLiteral("https://f.invalid"), QStringLiteral("h1")}};
        a.tokenLifetime = 5400;
        svc().addAccount(a);
        return a;
    }

    // The password is not sent itself. What travels is the SHA-1 of the secret prefix followed by
    // the password, in hex. With an empty password this is the hash of the prefix alone, which the
    // SIM login sends as its secinfo.
    QString proof(const QString& password, bool lower) const
    {
        return sha1(QString::fromUtf8(m_keys.hashPrefix) + password, lower);
    }

    // Builds the JSON that the login kinds share; pintype selects the kind and dycpwd carries what
    // proves it. In the tests below, 9 goes with a password proof, 5 with an SMS code, 21 with a
    // QR session, 19 with a SIM random and 4 with an SSO token. The service refuses unknown keys,
    // so nothing may be added here just for information.
    static QJsonObject loginRequest(const QString& account, const QString& dycpwd,
        const QString& pintype, const QString& secinfo = {}, bool withSecinfo = false)
    {
        QJsonObject o;
        o.insert(QStringLiteral("msisdn"), account);
        o.insert(QStringLiteral("dycpwd"), dycpwd);
        o.insert(QStringLiteral("cpid"), QStringLiteral("525"));
        o.insert(QStringLiteral("clienttype"), QStringLiteral("905"));
        o.insert(QStringLiteral("version"), QStringLiteral("2.1.0"));
        o.insert(QStringLiteral("verType"), QStringLiteral("2"));
        o.insert(QStringLiteral("loginMode"), QStringLiteral("0"));
        o.insert(QStringLiteral("pintype"), pintype);
        // A separate flag, because a missing key and an empty value are different requests. The
        // SIM test without secinfo needs the key to be absent.
        if (withSecinfo) {
            o.insert(QStringLiteral("secinfo"), secinfo);
        }
        QJsonObject ext;
        // Must be a number: the text "0" is refused with 9103. The SIM login replaces this whole
        // object with one that has the value 1.
        ext.insert(QStringLiteral("ifOpenAccount"), 0);
        o.insert(QStringLiteral("extInfo"), ext);
        return o;
    }

    // A password login carries the same proof twice, in dycpwd and in secinfo, and the service
    // refuses the request with 9103 when they differ.
    QJsonObject passwordRequest(const QString& account, const QString& password, bool lower = false)
    {
        const QString p = proof(password, lower);
        return loginRequest(account, p, QStringLiteral("9"), p, true);
    }

    // The result of a login as the client sees it. ok says that a reply with HTTP status 200 came,
    // not that the login succeeded; that is code "0". Some refusals carry a payload as well, with
    // a record or task id for the next step, so decrypted does not mean success either.
    struct LoginOutcome
    {
        bool ok = false;
        QString code;
        QJsonObject data; ///< decrypted payload, empty when none
        bool decrypted = false;
    };

    // Posts the request and opens the reply. The body is sent indented by default because the
    // service checks the layout: the compact form of the same JSON gets 9103. The outer reply is
    // plain JSON with a code, and its data value is hex text of an AES-128-ECB block sequence
    // under the SSO key, holding another JSON object.
    LoginOutcome login(const QJsonObject& request, const httplib::Headers& headers,
        QJsonDocument::JsonFormat format = QJsonDocument::Indented)
    {
        LoginOutcome out;
        const Reply r = post("/user/thirdlogin", headers, QJsonDocument(request).toJson(format));
        if (!r.ok || r.status != 200) {
            return out;
        }
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        out.ok = true;
        out.code = o.value(QStringLiteral("code")).toString();
        QByteArray plain;
        const QByteArray cipher
            = QByteArray::fromHex(o.value(QStringLiteral("data")).toString().toLatin1());
        // A refusal without data leaves nothing to decrypt, and decrypted stays false. ECB takes
        // no IV, hence the empty argument. If the decryption fails, data is left empty as well, so
        // a test sees a missing token and not half-read text.
        if (!cipher.isEmpty() && evp(EVP_aes_128_ecb(), false, m_keys.ssoKey, {}, cipher, plain)) {
            out.decrypted = true;
            out.data = QJsonDocument::fromJson(plain).object();
        }
        return out;
    }

    // Takes the account for the route header from the request itself, so the two agree. Tests that
    // want them to differ call the longer form.
    LoginOutcome login(const QJsonObject& request)
    {
        return login(request, standardHeaders(request.value(QStringLiteral("msisdn")).toString()));
    }

    // Runs one XML operation and returns the reply's fields. The HTTP status is not looked at; the
    // operation's own result is in the field named return. routeAccount goes to the header alone
    // and is separate from the fields, so a caller has to keep both in step.
    QMap<QString, QString> xmlPost(const QByteArray& op, const Fields& fields,
        const QString& routeAccount, const QString& device = kDevice)
    {
        const Reply r
            = post("/dorvin/" + op + ".do", standardHeaders(routeAccount, device), xmlBody(fields));
        if (!r.ok) {
            // Reported under the same key that xmlFields() uses for malformed XML, so a comparison
            // of the return field fails on an empty value and does not pass by accident.
            return {{QStringLiteral("#error"), QStringLiteral("no reply")}};
        }
        return xmlFields(r.body);
    }

    // Asks for an SMS code. reqType tells what the code is for: 3 for a login by code, 9 and 10
    // for the two kinds of login protection. The random chosen by the caller is needed again
    // later, since the protection proof is hashed over it.
    QMap<QString, QString> smsRequest(const QString& account, const QString& reqType,
        const QString& random, const QString& puzzle = {})
    {
        Fields f = {{"account", account}, {"random", random}, {"mode", "0"}};
        // Without an answer the element is left out altogether. With one, it stands between mode
        // and reqType, so it is appended at this point and not at the end.
        if (!puzzle.isEmpty()) {
            f << qMakePair(QStringLiteral("puzzleVerfycode"), puzzle);
        }
        f << qMakePair(QStringLiteral("reqType"), reqType)
          << qMakePair(QStringLiteral("clientType"), QStringLiteral("905"));
        return xmlPost("getDyncPasswd", f, account);
    }

    // The form in which a captcha answer is sent: AES-128-CBC, with the IV put in front of the
    // cipher text and the whole in Base64. A three-digit answer pads to one block of 16 bytes, so
    // 32 bytes are encoded, giving 44 characters. Though the IV travels along, one other than that
    // of the shared keys is not accepted, as the "iv" row of smsRequestNeedsTheCaptchaToo shows.
    QString encryptAnswer(const QString& answer) const
    {
        QByteArray cipher;
        evp(EVP_aes_128_cbc(), true, m_keys.aesKey, m_keys.aesIV, answer.toUtf8(), cipher);
        return QString::fromLatin1(QByteArray(m_keys.aesIV + cipher).toBase64());
    }

private slots:
    // The order matters: the keys come before the service that is built with them, and the client
    // comes last because it reads the port and the CA file of a running service.
    void init()
    {
        m_dir.reset(new QTemporaryDir);
        QVERIFY(m_dir->isValid());
        QVERIFY2(TestCerts::shared().ok, qPrintable(TestCerts::shared().error));
        m_keys = AuthService::Keys::testKeys();
        m_service.reset(new AuthService(m_keys));
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        QVERIFY(m_service->port() > 0);
        QCOMPARE(m_service->url(), QStringLiteral("https://127.0.0.1:%1").arg(m_service->port()));
        m_client = newClient();
    }

    // Taken down in the reverse order of init(). The client goes first, so that its kept-alive
    // connection is closed before the server behind it disappears.
    void cleanup()
    {
        m_client.reset();
        m_service.reset();
        m_dir.reset();
    }

    void statusReportsTheDownFlag_data()
    {
        QTest::addColumn<bool>("down");
        QTest::newRow("service up") << false;
        QTest::newRow("service down") << true;
    }

    void statusReportsTheDownFlag()
    {
        QFETCH(bool, down);
        svc().setServiceDown(down);
        // This path has a leading part that the other status tests leave out. Both forms reach the
        // same endpoint, and the recorded path keeps what was sent.
        const Reply r = post("/globalHealth/systemDown/status",
            {{"Content-Type", "application/json; charset=utf-8"}}, "{\"sourceName\":\"pc\"}");
        QVERIFY(r.ok);
        QCOMPARE(r.status, 200);
        const QJsonValue isDown
            = QJsonDocument::fromJson(r.body).object().value("data").toObject().value("isDown");
        // toBool() returns false for a value that is not a boolean. Without this check, the
        // "service up" row would pass even if the field were missing or sent as text.
        QVERIFY(isDown.isBool());
        QCOMPARE(isDown.toBool(), down);
        QCOMPARE(svc().lastRequest(Endpoint::Status).path,
            QByteArray("/globalHealth/systemDown/status"));
    }

    // The status request has a fixed form. The rows show that one extra header, the same JSON with
    // line breaks, or another letter case in the source name is enough for a refusal.
    void statusRefusesOtherRequests_data()
    {
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("standard header added")
            << QByteArray("x-UserAgent") << QByteArray("{\"sourceName\":\"pc\"}");
        QTest::newRow("indented body")
            << QByteArray() << QByteArray("{\n    \"sourceName\": \"pc\"\n}\n");
        QTest::newRow("other source") << QByteArray() << QByteArray("{\"sourceName\":\"PC\"}");
    }

    void statusRefusesOtherRequests()
    {
        QFETCH(QByteArray, header);
        QFETCH(QByteArray, body);
        httplib::Headers h = {{"Content-Type", "application/json; charset=utf-8"}};
        if (!header.isEmpty()) {
            h.insert({header.toStdString(), "PC"});
        }
        const Reply r = post("/systemDown/status", h, body);
        QVERIFY(r.ok);
        // Unlike the login, which answers with status 200 and a code inside the body, a malformed
        // status request is refused with the HTTP status itself. The reason is kept in the verdict
        // of the recorded request.
        QCOMPARE(r.status, 400);
        QVERIFY(!svc().lastRequest(Endpoint::Status).verdict.isEmpty());
    }

    // The expected letter case of the proof turns with the down flag: upper case while up, lower
    // case while down. The two "refused" rows use the right password in the other case, so they
    // fail on the case alone.
    void passwordProof_data()
    {
        QTest::addColumn<bool>("down");
        QTest::addColumn<bool>("lowerCase");
        QTest::addColumn<bool>("rightPassword");
        QTest::addColumn<QString>("code");
        QTest::newRow("up, upper-case") << false << false << true << "0";
        QTest::newRow("up, lower-case refused") << false << true << true << "9432";
        QTest::newRow("down, lower-case") << true << true << true << "0";
        QTest::newRow("down, upper-case refused") << true << false << true << "9432";
        QTest::newRow("wrong password") << false << false << false << "9432";
    }

    void passwordProof()
    {
        QFETCH(bool, down);
        QFETCH(bool, lowerCase);
        QFETCH(bool, rightPassword);
        QFETCH(QString, code);
        const auto acc = addAccount();
        // Set before the login is sent, because the flag decides which form of the proof is
        // accepted.
        svc().setServiceDown(down);
        const LoginOutcome o = login(passwordRequest(
            acc.account, rightPassword ? acc.password : acc.password + "x", lowerCase));
        QVERIFY(o.ok);
        QCOMPARE(o.code, code);
        if (code != QLatin1String("0")) {
            QVERIFY(!o.decrypted);
            // The account is new in this row, so the count must be exactly 1. A proof in the wrong
            // case counts as a failed password just like a wrong password.
            QCOMPARE(svc().failureCount(acc.account), 1);
            return;
        }
        QVERIFY(o.decrypted);
        const QString token = o.data.value("token").toString();
        QVERIFY(svc().isTokenValid(token));
        // The request body does not name a device, so this shows that the token was tied to the id
        // in the x-DeviceInfo header.
        QCOMPARE(svc().tokenInfo(token).deviceId, kDevice);
        // Sent as text, not as a number. toString() gives an empty string for a JSON number, so
        // the comparison checks the type too.
        QCOMPARE(o.data.value("expiretime").toString(), QStringLiteral("5400"));
        QCOMPARE(o.data.value("account").toString(), acc.account);
        QCOMPARE(o.data.value("userDomainId").toString(), acc.userDomainId);
        QCOMPARE(o.data.value("cutoverStatus").toInt(), 2);
        QCOMPARE(o.data.value("provCode").toString(), QStringLiteral("33"));
        QCOMPARE(o.data.value("routerInfo").toArray().size(), 1);
        QCOMPARE(o.data.value("routerInfo").toArray().at(0).toObject().value("hashName").toString(),
            QStringLiteral("h1"));
    }

    // Each row changes one thing in an otherwise valid login, and "untouched" proves that the
    // starting point is indeed accepted. The codes fall into groups: 9103 for a malformed request,
    // 9106 for a wrong client type and 9430 for an unknown account.
    void loginRequestChecks_data()
    {
        QTest::addColumn<QString>("tweak");
        QTest::addColumn<QString>("code");
        QTest::newRow("compact body") << "compact"
                                      << "9103";
        QTest::newRow("secinfo differs") << "secinfo"
                                         << "9103";
        QTest::newRow("cpid") << "cpid"
                              << "9103";
        QTest::newRow("client type") << "clienttype"
                                     << "9106";
        QTest::newRow("extra key") << "extra"
                                   << "9103";
        QTest::newRow("ifOpenAccount as text") << "ifOpenAccount"
                                               << "9103";
        QTest::newRow("route header of another account") << "route"
                                                         << "9103";
        QTest::newRow("no x-NetType") << "netType"
                                      << "9103";
        QTest::newRow("device descriptor malformed") << "deviceInfo"
                                                     << "9103";
        QTest::newRow("unknown account") << "account"
                                         << "9430";
        QTest::newRow("untouched") << ""
                                   << "0";
    }

    void loginRequestChecks()
    {
        QFETCH(QString, tweak);
        QFETCH(QString, code);
        const auto acc = addAccount();
        QJsonObject req = passwordRequest(acc.account, acc.password);
        httplib::Headers h = standardHeaders(acc.account);
        // httplib keeps headers in a multimap, so inserting alone would leave the old value beside
        // the new one. The old entry is erased first, and an empty value means the header is not
        // sent at all.
        auto setHeader = [&](const char* k, const std::string& v) {
            h.erase(k);
            if (!v.empty()) {
                h.insert({k, v});
            }
        };
        QJsonDocument::JsonFormat format = QJsonDocument::Indented;
        if (tweak == "compact") {
            format = QJsonDocument::Compact;
        } else if (tweak == "secinfo") {
            // A well-formed proof, but of another password. The refusal is therefore about the
            // difference from dycpwd and not about the form of the value.
            req.insert("secinfo", proof("other", false));
        } else if (tweak == "cpid") {
            req.insert("cpid", "526");
        } else if (tweak == "clienttype") {
            req.insert("clienttype", "906");
        } else if (tweak == "extra") {
            req.insert("pwd", acc.password);
        } else if (tweak == "ifOpenAccount") {
            req.insert("extInfo", QJsonObject {{"ifOpenAccount", "0"}});
        } else if (tweak == "route") {
            setHeader("x-ExpRoute-Code", "routeCode=,type=2");
        } else if (tweak == "netType") {
            setHeader("x-NetType", "");
        } else if (tweak == "deviceInfo") {
            setHeader("x-DeviceInfo", "PC");
        } else if (tweak == "account") {
            // The route header is changed together with the body. If it kept the old account, the
            // request would already fail with 9103 for the mismatch and the lookup of the account
            // would not be tested.
            req.insert("msisdn", QString(acc.account + "9"));
            setHeader(
                "x-ExpRoute-Code", QString("routeCode=" + acc.account + "9,type=2").toStdString());
        }
        const LoginOutcome o = login(req, h, format);
        QVERIFY(o.ok);
        QCOMPARE(o.code, code);
        // The verdict is empty for the accepted row and holds a reason for the refused ones, so a
        // test can tell from the service's side whether a request passed.
        QCOMPARE(svc().lastRequest(Endpoint::Login).verdict.isEmpty(), code == "0");
    }

    // Each captcha kind has its own code for a wrong answer: 200050422 for the graphic one, type
    // 1, and 200059552 for the slide one, type 2.
    void captchaAfterRepeatedFailures_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<bool>("rightAnswer");
        QTest::addColumn<QString>("code");
        QTest::newRow("graphic, right answer") << 1 << true << "0";
        QTest::newRow("graphic, wrong answer") << 1 << false << "200050422";
        QTest::newRow("slide, right answer") << 2 << true << "0";
        QTest::newRow("slide, wrong answer") << 2 << false << "200059552";
    }

    void captchaAfterRepeatedFailures()
    {
        QFETCH(int, type);
        QFETCH(bool, rightAnswer);
        QFETCH(QString, code);
        // With a threshold of 2, the first bad password gets the usual 9432. The second reaches
        // the threshold and already gets 200059504, the demand for a captcha.
        svc().setCaptchaThreshold(2);
        const auto acc = addAccount();
        QCOMPARE(login(passwordRequest(acc.account, "bad")).code, QStringLiteral("9432"));
        QCOMPARE(login(passwordRequest(acc.account, "bad")).code, QStringLiteral("200059504"));
        // Now even the right password needs a captcha.
        QCOMPARE(
            login(passwordRequest(acc.account, acc.password)).code, QStringLiteral("200059504"));
        QVERIFY(svc().captchaRequired(acc.account));

        // The answer exists only after a captcha was fetched, so this must come before
        // captchaAnswer(). The fetch uses its own header set.
        const Reply r = post("/dorvin/verfycode.do", captchaHeaders(),
            xmlBody({{"account", acc.account}, {"type", QString::number(type)}}));
        QVERIFY(r.ok);
        const QString answer = svc().captchaAnswer(acc.account);
        QVERIFY(!answer.isEmpty());
        // The two kinds are delivered differently. A slide captcha comes as XML with its images in
        // Base64 and the picture width, a graphic one as the bare bytes of the image.
        if (type == 2) {
            const auto f = xmlFields(r.body);
            QCOMPARE(f.value("return"), QStringLiteral("0"));
            // The PNG signature begins with the byte 0x89 and the letters PNG. The escape ends
            // after 89 because P is not a hex digit, so the literal is the four bytes meant.
            QVERIFY(QByteArray::fromBase64(f.value("puzzle").toLatin1()).startsWith("\x89PNG"));
            QVERIFY(!f.value("picture").isEmpty());
            QCOMPARE(f.value("picWidth"), QStringLiteral("300"));
        } else {
            QVERIFY(r.body.startsWith("\x89PNG"));
            QCOMPARE(r.body, svc().lastCaptcha(acc.account).image);
        }
        // The right answers are deliberately not exact, to show what the service tolerates. A
        // slide position may be off by 2, while 40 is too far, and the letters of a graphic
        // captcha may come in lower case.
        const QString given = rightAnswer
            ? (type == 2 ? QString::number(answer.toInt() + 2) : answer.toLower())
            : (type == 2 ? QString::number(answer.toInt() + 40) : QStringLiteral("????"));
        QJsonObject req = passwordRequest(acc.account, acc.password);
        req.insert("verfycode", encryptAnswer(given));
        const LoginOutcome o = login(req);
        QCOMPARE(o.code, code);
        // A right answer together with the right password lifts the demand. A wrong answer leaves
        // it in place even though the password was right.
        QCOMPARE(svc().captchaRequired(acc.account), !rightAnswer);
        // An answer is good for one request only.
        QCOMPARE(svc().captchaAnswer(acc.account), QString());
    }

    void captchaFetchChecksItsHeaders_data()
    {
        QTest::addColumn<QByteArray>("extraHeader");
        QTest::addColumn<QByteArray>("accept");
        QTest::newRow("x-UserAgent sent")
            << QByteArray("x-UserAgent") << QByteArray("text/javascript");
        QTest::newRow("x-ExpRoute-Code sent")
            << QByteArray("x-ExpRoute-Code") << QByteArray("text/javascript");
        QTest::newRow("wrong Accept") << QByteArray() << QByteArray("*/*");
    }

    void captchaFetchChecksItsHeaders()
    {
        QFETCH(QByteArray, extraHeader);
        QFETCH(QByteArray, accept);
        httplib::Headers h = captchaHeaders();
        // Erased before the insert, since the multimap would otherwise send two Accept headers.
        // The first two rows put the same value back, so the extra header is their single
        // difference.
        h.erase("Accept");
        h.insert({"Accept", accept.toStdString()});
        if (!extraHeader.isEmpty()) {
            h.insert({extraHeader.toStdString(), "x"});
        }
        const Reply r = post("/dorvin/verfycode.do", h, xmlBody({{"account", "1"}, {"type", "1"}}));
        QVERIFY(r.ok);
        // An error document, never image bytes.
        QVERIFY(r.body.startsWith('<'));
        QCOMPARE(xmlFields(r.body).value("return"), QStringLiteral("9103"));
    }

    // The column authResult holds the three states a device query can report: 0 while nobody has
    // answered, 1 after approval and 2 after refusal. The last row approves by the content of a QR
    // code in place of the record id.
    void untrustedDevice_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("authResult");
        QTest::newRow("undecided") << "none"
                                   << "0";
        QTest::newRow("approved") << "approve"
                                  << "1";
        QTest::newRow("refused") << "refuse"
                                 << "2";
        QTest::newRow("approved through the QR content") << "qr"
                                                         << "1";
    }

    void untrustedDevice()
    {
        QFETCH(QString, answer);
        QFETCH(QString, authResult);
        // Not const, because the settings are changed and handed back through updateAccount().
        // Only kOtherDevice is trusted, so the login from kDevice has to be stopped.
        auto acc = addAccount();
        acc.requireTrustedDevice = true;
        acc.trustedDevices = {kOtherDevice};
        svc().updateAccount(acc);
        const LoginOutcome o = login(passwordRequest(acc.account, acc.password));
        QCOMPARE(o.code, QStringLiteral("200059525"));
        // This refusal carries an encrypted payload. The record id inside it is what the client
        // needs for the query below, and what the trusted device answers.
        QVERIFY(o.decrypted);
        const QString record
            = o.data.value("extInfo").toObject().value("logInAuthInfoRecordId").toString();
        QVERIFY(!record.isEmpty());
        QCOMPARE(svc().authRecords(acc.account).size(), 1);
        QCOMPARE(svc().authRecords(acc.account).at(0).deviceId, kDevice);

        if (answer == "approve") {
            QVERIFY(svc().approveDevice(record));
        } else if (answer == "refuse") {
            QVERIFY(svc().refuseDevice(record));
        } else if (answer == "qr") {
            // The content holds a JSON object with account, device and record, in Base64, as one
            // parameter of an address. The service has to find the record from this text alone;
            // the second argument of answerDeviceQr() says that the answer is yes.
            QJsonObject info {
                {"account", acc.account}, {"deviceID", kDevice}, {"authRecordID", record}};
            const QString content = "https://portal.invalid/portal/app/launch.html?userInfo="
                + QString::fromLatin1(QJsonDocument(info).toJson().toBase64())
                + "&url=tarvex://untrustedDeviceAuthorize";
            QVERIFY(svc().answerDeviceQr(content, true));
        }
        const auto f = xmlPost("getUserAuthDevInfo",
            {{"msisdn", acc.account}, {"deviceID", kDevice}, {"authRecordID", record},
                {"authStatus", "0"}, {"queryType", "1"}},
            acc.account);
        // The query itself succeeds in all four rows. Whether the device was let in is told by
        // authResult, and a valid token comes with the value 1 only.
        QCOMPARE(f.value("return"), QStringLiteral("0"));
        QCOMPARE(f.value("deviceID"), kDevice);
        QCOMPARE(f.value("authResult"), authResult);
        QCOMPARE(svc().isTokenValid(f.value("token")), authResult == "1");
        if (authResult == "1") {
            QCOMPARE(f.value("expiretime"), QStringLiteral("5400"));
        }
        // An approved device is trusted from then on; the others are asked again.
        QCOMPARE(login(passwordRequest(acc.account, acc.password)).code,
            authResult == "1" ? QStringLiteral("0") : QStringLiteral("200059525"));
    }

    // Separates records that cannot be used, whether unknown or too old, which give 200059527,
    // from requests that are wrong in form: 9104 for the element order and 9103 for a wrong value.
    void deviceQueryChecks_data()
    {
        QTest::addColumn<QString>("tweak");
        QTest::addColumn<QString>("code");
        QTest::newRow("unknown record") << "record"
                                        << "200059527";
        QTest::newRow("expired record") << "expired"
                                        << "200059527";
        QTest::newRow("elements out of order") << "order"
                                               << "9104";
        QTest::newRow("device differs from its descriptor") << "device"
                                                            << "9103";
        QTest::newRow("queryType") << "queryType"
                                   << "9103";
    }

    void deviceQueryChecks()
    {
        QFETCH(QString, tweak);
        QFETCH(QString, code);
        auto acc = addAccount();
        acc.requireTrustedDevice = true;
        svc().updateAccount(acc);
        const QString record = login(passwordRequest(acc.account, acc.password))
                                   .data.value("extInfo")
                                   .toObject()
                                   .value("logInAuthInfoRecordId")
                                   .toString();
        QVERIFY(!record.isEmpty());
        // The rows below change this list by position: 0 is the account, 1 the device, 2 the
        // record and 4 the query type. Keep the numbers in step when a field is added.
        Fields f = {{"msisdn", acc.account}, {"deviceID", kDevice}, {"authRecordID", record},
            {"authStatus", "0"}, {"queryType", "1"}};
        if (tweak == "record") {
            f[2].second = guid();
        } else if (tweak == "expired") {
            // Moves the service's own clock, so that the record ages without the test having to
            // wait.
            svc().advanceClock(301);
        } else if (tweak == "order") {
            f.swapItemsAt(0, 1);
        } else if (tweak == "device") {
            // The header still describes kDevice, so the element and the descriptor now name
            // different devices. This is refused before any question of whether the record fits.
            f[1].second = kOtherDevice;
        } else if (tweak == "queryType") {
            f[4].second = "0";
        }
        QCOMPARE(xmlPost("getUserAuthDevInfo", f, acc.account).value("return"), code);
    }

    // Each kind of protection has its own login code and its own reqType for the SMS that lifts
    // it: 9 for the account kind, 10 for the region kind.
    void loginProtection_data()
    {
        QTest::addColumn<AuthService::Protection>("protection");
        QTest::addColumn<QString>("loginCode");
        QTest::addColumn<QString>("reqType");
        QTest::newRow("account protection") << AuthService::Protection::User << "200059526"
                                            << "9";
        QTest::newRow("region protection") << AuthService::Protection::Region << "200059537"
                                           << "10";
    }

    void loginProtection()
    {
        QFETCH(AuthService::Protection, protection);
        QFETCH(QString, loginCode);
        QFETCH(QString, reqType);
        auto acc = addAccount();
        acc.protection = protection;
        svc().updateAccount(acc);
        const LoginOutcome o = login(passwordRequest(acc.account, acc.password));
        QCOMPARE(o.code, loginCode);
        const QString record
            = o.data.value("extInfo").toObject().value("protectRecordId").toString();
        QVERIFY(!record.isEmpty());
        QVERIFY(!o.data.value("extInfo")
                     .toObject()
                     .value("protectRecIdInvalidTime")
                     .toString()
                     .isEmpty());

        // The SMS request must name the record's kind.
        const QString other = reqType == "9" ? QStringLiteral("10") : QStringLiteral("9");
        QCOMPARE(
            smsRequest(acc.account, other, guid()).value("return"), QStringLiteral("200059527"));
        // Kept in a variable because the proof must be hashed over the same random that was sent
        // with the SMS request.
        const QString random = guid();
        QCOMPARE(smsRequest(acc.account, reqType, random).value("return"), QStringLiteral("0"));
        const QString code = svc().lastSmsCode(acc.account);
        QCOMPARE(code.size(), 6);

        // Sends a proof against the same record each time. The calls share everything but secinfo,
        // so differing results come from the proof or from the state of the record.
        auto verify = [&](const QString& secinfo) {
            return xmlPost("verifyDyncPasswd",
                {{"account", acc.account}, {"secinfo", secinfo}, {"recordID", record},
                    {"reqType", reqType}},
                acc.account);
        };
        // Wrong proofs: other order, lower case, other code.
        QCOMPARE(
            verify(md5Upper(acc.account + random + code)).value("return"), QStringLiteral("9439"));
        QCOMPARE(verify(md5Upper(random + acc.account + code).toLower()).value("return"),
            QStringLiteral("9439"));
        QCOMPARE(verify(md5Upper(random + acc.account + "000000")).value("return"),
            QStringLiteral("9439"));
        // The proof is the upper-case MD5 of random, account and code joined in this order. It is
        // accepted after three wrong ones, so those used up neither the code nor the record.
        const auto ok = verify(md5Upper(random + acc.account + code));
        QCOMPARE(ok.value("return"), QStringLiteral("0"));
        QVERIFY(svc().isTokenValid(ok.value("token")));
        QCOMPARE(ok.value("expiretime"), QStringLiteral("5400"));
        // The record is spent, and this device has passed the protection.
        QCOMPARE(verify(md5Upper(random + acc.account + code)).value("return"),
            QStringLiteral("200059527"));
        // No code is asked for this time. Having passed once, this device logs in with the
        // password alone, although the account's protection is still set.
        QCOMPARE(login(passwordRequest(acc.account, acc.password)).code, QStringLiteral("0"));
    }

    // An expired code has its own answer, 9435. A used one is not told apart from a wrong one:
    // both give 9439.
    void smsCodeLogin_data()
    {
        QTest::addColumn<QString>("tweak");
        QTest::addColumn<QString>("code");
        QTest::newRow("right code") << ""
                                    << "0";
        QTest::newRow("wrong code") << "wrong"
                                    << "9439";
        QTest::newRow("expired code") << "expired"
                                      << "9435";
        QTest::newRow("code used twice") << "twice"
                                         << "9439";
    }

    void smsCodeLogin()
    {
        QFETCH(QString, tweak);
        QFETCH(QString, code);
        const auto acc = addAccount();
        QCOMPARE(smsRequest(acc.account, "3", guid()).value("return"), QStringLiteral("0"));
        QString sms = svc().lastSmsCode(acc.account);
        if (tweak == "wrong") {
            // The code is drawn by the service and could happen to be the fixed wrong value, so
            // another one is chosen in that case.
            sms = sms == "000000" ? QStringLiteral("111111") : QStringLiteral("000000");
        } else if (tweak == "expired") {
            svc().advanceClock(301);
        } else if (tweak == "twice") {
            // The first use must succeed, otherwise the refusal below would say nothing about
            // repeated use.
            QCOMPARE(login(loginRequest(acc.account, sms, "5")).code, QStringLiteral("0"));
        }
        // In this kind of login the code itself stands in dycpwd, without hashing, and no secinfo
        // is sent.
        const LoginOutcome o = login(loginRequest(acc.account, sms, "5"));
        QCOMPARE(o.code, code);
        // A refused login has no token in its data, so this asks about an empty string, which must
        // not count as valid.
        QCOMPARE(svc().isTokenValid(o.data.value("token").toString()), code == "0");
    }

    // A wrong value gives 9103, while a wrong element name or XML that is not well formed gives
    // 9104. The "name" row uses the spelling that the token refresh expects; the SMS request wants
    // a capital T in it.
    void smsRequestChecks_data()
    {
        QTest::addColumn<QString>("tweak");
        QTest::addColumn<QString>("code");
        QTest::newRow("random not 32 hex digits") << "random"
                                                  << "9103";
        QTest::newRow("reqType unknown") << "reqType"
                                         << "9103";
        QTest::newRow("clienttype spelled as in the refresh") << "name"
                                                              << "9104";
        QTest::newRow("unknown account") << "account"
                                         << "9430";
        QTest::newRow("unescaped ampersand") << "ampersand"
                                             << "9104";
    }

    void smsRequestChecks()
    {
        QFETCH(QString, tweak);
        QFETCH(QString, code);
        const auto acc = addAccount();
        QString account = acc.account;
        QString random = guid();
        QString reqType = QStringLiteral("3");
        QString typeName = QStringLiteral("clientType");
        if (tweak == "random") {
            // Still 32 hex digits, but in lower case, so the row shows that the letter case
            // belongs to the required form.
            random = random.toLower();
        } else if (tweak == "reqType") {
            reqType = "4";
        } else if (tweak == "name") {
            typeName = "clienttype";
        } else if (tweak == "account") {
            account += "7";
        }
        QByteArray body = xmlBody({{"account", account}, {"random", random}, {"mode", "0"},
            {"reqType", reqType}, {typeName, "905"}});
        if (tweak == "ampersand") {
            // Done on the finished body because xmlBody() would escape the ampersand. If the
            // element were written differently there, nothing would be replaced and the row would
            // get "0" in place of the refusal.
            body.replace("<mode>0</mode>", "<mode>0&</mode>");
        }
        // The changed account is used for the header as well, so the "account" row fails in the
        // lookup and not on a mismatch between header and body.
        const Reply r = post("/dorvin/getDyncPasswd.do", standardHeaders(account), body);
        QCOMPARE(xmlFields(r.body).value("return"), code);
        // A refused request must leave nothing behind: no code was made for any account.
        QVERIFY(svc().smsChallenges().isEmpty());
    }

    void xmlValuesAreReadUnescaped()
    {
        // The account name travels escaped and is matched as its plain text.
        auto acc = addAccount();
        const QString odd = QStringLiteral("a&b<c>d");
        acc.account = odd;
        // Registers a second account under the odd name; the one from addAccount() stays as it was
        // and only lends its settings.
        svc().addAccount(acc);
        QCOMPARE(smsRequest(odd, "3", guid()).value("return"), QStringLiteral("0"));
        QCOMPARE(svc().lastRequest(Endpoint::SmsCode).field("account"), odd);
        // The recorded body keeps the bytes as they were sent, while field() returns the decoded
        // value. Checking both shows that the name really travelled escaped and was decoded by the
        // service.
        QVERIFY(svc().lastRequest(Endpoint::SmsCode).body.contains("a&amp;b&lt;c&gt;d"));
        QCOMPARE(svc().smsChallenges(odd).size(), 1);
    }

    // The four token problems share one code, 200059527, so a client cannot tell from the reply
    // whether a token was revoked, expired, foreign or unknown. A wrong client type is answered
    // differently, with 9106.
    void tokenRefresh_data()
    {
        QTest::addColumn<QString>("tweak");
        QTest::addColumn<QString>("code");
        QTest::newRow("valid token") << ""
                                     << "0";
        QTest::newRow("revoked token") << "revoked"
                                       << "200059527";
        QTest::newRow("expired token") << "expired"
                                       << "200059527";
        QTest::newRow("token of another account") << "account"
                                                  << "200059527";
        QTest::newRow("unknown token") << "unknown"
                                       << "200059527";
        QTest::newRow("client type") << "clienttype"
                                     << "9106";
    }

    void tokenRefresh()
    {
        QFETCH(QString, tweak);
        QFETCH(QString, code);
        const auto acc = addAccount();
        const auto other = addAccount();
        const QString token
            = login(passwordRequest(acc.account, acc.password)).data.value("token").toString();
        QVERIFY(svc().isTokenValid(token));
        QString sent = token, account = acc.account, clientType = QStringLiteral("905");
        if (tweak == "revoked") {
            svc().revokeTokens(acc.account);
        } else if (tweak == "expired") {
            // Exactly the lifetime that addAccount() sets, so the row also fixes the border: a
            // token is no longer valid when its age equals its lifetime.
            svc().advanceClock(5400);
        } else if (tweak == "account") {
            // The header follows this value too, since xmlPost() gets the same variable. The
            // request is consistent in itself, and the owner of the token is what does not fit.
            account = other.account;
        } else if (tweak == "unknown") {
            sent = guid();
        } else if (tweak == "clienttype") {
            clientType = "906";
        }
        const auto f = xmlPost("authTokenRefresh",
            {{"token", sent}, {"account", account}, {"clienttype", clientType}}, account);
        QCOMPARE(f.value("return"), code);
        if (code != "0") {
            QVERIFY(f.value("token").isEmpty());
            return;
        }
        // A refresh replaces the token. The new one is valid and differs from the old, and the old
        // one stops working at once, so a client has to store the reply before using the token
        // again.
        QVERIFY(f.value("token") != token);
        QVERIFY(svc().isTokenValid(f.value("token")));
        QVERIFY(!svc().isTokenValid(token));
        QCOMPARE(f.value("expiretime"), QStringLiteral("5400"));
    }

    // The outcomes by the state of the session: 200059541 not scanned, 200059548 waiting for the
    // confirmation, 200059549 refused, 200059542 expired and 200059544 scanned for another device.
    // A session that was used once falls back to 200059541, as if it had not been scanned.
    void qrCodeLogin_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("code");
        QTest::newRow("not scanned") << "none"
                                     << "200059541";
        QTest::newRow("scanned, not confirmed") << "scan"
                                                << "200059548";
        QTest::newRow("confirmed") << "confirm"
                                   << "0";
        QTest::newRow("refused") << "refuse"
                                 << "200059549";
        QTest::newRow("expired") << "expire"
                                 << "200059542";
        QTest::newRow("session too old") << "old"
                                         << "200059542";
        QTest::newRow("scanned for another device") << "otherDevice"
                                                    << "200059544";
        QTest::newRow("confirmed session used twice") << "twice"
                                                      << "200059541";
    }

    void qrCodeLogin()
    {
        QFETCH(QString, phone);
        QFETCH(QString, code);
        const auto acc = addAccount();
        const QString session = guid();
        // The text that the phone would read from the code. The service takes the device from dID
        // and the session from sID; the login later sends the session id and its own device
        // header, and both must agree with what was scanned.
        const QString content
            = QStringLiteral("http://web.invalid/home/login?dID=%1&sID=%2&cType=11&ver=2.1.0")
                  .arg(phone == "otherDevice" ? kOtherDevice : kDevice, session);
        if (phone != "none") {
            QVERIFY(svc().scanQr(content, acc.account));
        }
        // The "twice" row needs the confirmation as well, since its first login has to succeed. In
        // the "otherDevice" row the session stays unconfirmed.
        if (phone == "confirm" || phone == "twice") {
            QVERIFY(svc().confirmQr(session));
        } else if (phone == "refuse") {
            QVERIFY(svc().refuseQr(session));
        } else if (phone == "expire") {
            QVERIFY(svc().expireQr(session));
        } else if (phone == "old") {
            svc().advanceClock(301);
        }
        // The account is empty because the client does not know it yet. It is the phone's scan
        // that ties the session to an account, and the reply then names it.
        const QJsonObject req = loginRequest(QString(), session, "21");
        if (phone == "twice") {
            QCOMPARE(login(req).code, QStringLiteral("0"));
        }
        const LoginOutcome o = login(req);
        QCOMPARE(o.code, code);
        if (code == "0") {
            QCOMPARE(o.data.value("account").toString(), acc.account);
            QVERIFY(svc().isTokenValid(o.data.value("token").toString()));
        }
    }

    // Three fields describe one state. resultCode is 0 while open, 1 when confirmed and 2 for the
    // other ends, and the two SIM columns tell those ends apart: a refusal has 1 and 3, an expiry
    // 0 and 2, a failure on the phone 500 and 3. Expiry on the phone and expiry by age look the
    // same.
    void simLogin_data()
    {
        QTest::addColumn<QString>("phone");
        QTest::addColumn<QString>("resultCode");
        QTest::addColumn<QString>("simResultCode");
        QTest::addColumn<QString>("simState");
        QTest::newRow("not answered") << "none"
                                      << "0"
                                      << "0"
                                      << "1";
        QTest::newRow("confirmed") << "confirm"
                                   << "1"
                                   << "0"
                                   << "3";
        QTest::newRow("refused") << "refuse"
                                 << "2"
                                 << "1"
                                 << "3";
        QTest::newRow("expired on the phone") << "expire"
                                              << "2"
                                              << "0"
                                              << "2";
        QTest::newRow("expired by age") << "old"
                                        << "2"
                                        << "0"
                                        << "2";
        QTest::newRow("failed") << "fail"
                                << "2"
                                << "500"
                                << "3";
        QTest::newRow("number without SIM support") << "unsupported"
                                                    << "2"
                                                    << "3002"
                                                    << "3";
    }

    void simLogin()
    {
        QFETCH(QString, phone);
        QFETCH(QString, resultCode);
        QFETCH(QString, simResultCode);
        QFETCH(QString, simState);
        auto acc = addAccount();
        acc.simSupported = phone != "unsupported";
        svc().updateAccount(acc);
        // dycpwd holds a fresh random in place of a secret, and secinfo is the proof of an empty
        // password, that is the hash of the prefix alone.
        QJsonObject req = loginRequest(acc.account, guid(), "19", proof(QString(), false), true);
        // Replaces the default extInfo. The SIM login needs ifOpenAccount as 1 and the three
        // identifiers from the shared keys, which simLoginChecksItsIdentifiers changes one at a
        // time.
        req.insert("extInfo",
            QJsonObject {{"ifOpenAccount", 1}, {"appId", m_keys.simAppId},
                {"appKey", m_keys.simAppKey}, {"templateId", m_keys.simTemplateId}});
        const LoginOutcome o = login(req);
        // Not a failure: this code says that the task was started on the phone. The payload names
        // the task, and the client then asks for its result. A number without SIM support gets the
        // same code here and shows its problem in the query.
        QCOMPARE(o.code, QStringLiteral("200059524"));
        const QString task = o.data.value("extInfo").toObject().value("taskID").toString();
        QVERIFY(!task.isEmpty());
        QCOMPARE(svc().simTasks(acc.account).size(), 1);
        QCOMPARE(svc().simTasks(acc.account).at(0).random, req.value("dycpwd").toString());
        // The same random is not accepted twice.
        QCOMPARE(login(req).code, QStringLiteral("9103"));

        if (phone == "confirm") {
            QVERIFY(svc().confirmSim(task));
        } else if (phone == "refuse") {
            QVERIFY(svc().refuseSim(task));
        } else if (phone == "expire") {
            QVERIFY(svc().expireSim(task));
        } else if (phone == "fail") {
            QVERIFY(svc().failSim(task));
        } else if (phone == "old") {
            svc().advanceClock(301);
        }
        const auto f = xmlPost(
            "querySendSingleMsgResult", {{"account", acc.account}, {"taskID", task}}, acc.account);
        // The query succeeds in every row, whatever became of the task. The outcome has to be read
        // from the three fields below.
        QCOMPARE(f.value("return"), QStringLiteral("0"));
        QCOMPARE(f.value("resultCode"), resultCode);
        QCOMPARE(f.value("simResultCode"), simResultCode);
        QCOMPARE(f.value("simState"), simState);
        QCOMPARE(svc().isTokenValid(f.value("token")), resultCode == "1");
    }

    // Five requests that are each wrong in one point. They share the code 9103, and none of them
    // may start a task.
    void simLoginChecksItsIdentifiers_data()
    {
        QTest::addColumn<QString>("tweak");
        QTest::newRow("app key") << "appKey";
        QTest::newRow("template") << "templateId";
        QTest::newRow("not opening the account") << "ifOpenAccount";
        QTest::newRow("random in lower case") << "random";
        QTest::newRow("no secinfo") << "secinfo";
    }

    void simLoginChecksItsIdentifiers()
    {
        QFETCH(QString, tweak);
        const auto acc = addAccount();
        QJsonObject ext {{"ifOpenAccount", tweak == "ifOpenAccount" ? 0 : 1},
            {"appId", m_keys.simAppId},
            {"appKey", tweak == "appKey" ? m_keys.simAppKey.toLower() : m_keys.simAppKey},
            {"templateId", tweak == "templateId" ? QStringLiteral("x") : m_keys.simTemplateId}};
        // Every part not named by the row is valid, so the refusal comes from that one part. The
        // key row changes only the letter case, which shows that the comparison is exact.
        QJsonObject req = loginRequest(acc.account, tweak == "random" ? guid().toLower() : guid(),
            "19", proof(QString(), false), tweak != "secinfo");
        req.insert("extInfo", ext);
        QCOMPARE(login(req).code, QStringLiteral("9103"));
        QVERIFY(svc().simTasks().isEmpty());
    }

    // An SSO token works once and for its own account. The misuses share the code 200059527.
    void ssoTokenLogin_data()
    {
        QTest::addColumn<QString>("tweak");
        QTest::addColumn<QString>("code");
        QTest::newRow("issued token") << ""
                                      << "0";
        QTest::newRow("token used twice") << "twice"
                                          << "200059527";
        QTest::newRow("unknown token") << "unknown"
                                       << "200059527";
        QTest::newRow("token of another account") << "account"
                                                  << "200059527";
    }

    void ssoTokenLogin()
    {
        QFETCH(QString, tweak);
        QFETCH(QString, code);
        const auto acc = addAccount();
        const auto other = addAccount();
        // Issued directly by the service, since no request in these tests asks for one. The login
        // then carries it in dycpwd, without a secinfo.
        QString sso = svc().issueSsoToken(acc.account);
        QString account = acc.account;
        if (tweak == "unknown") {
            sso = guid();
        } else if (tweak == "account") {
            account = other.account;
        } else if (tweak == "twice") {
            QCOMPARE(login(loginRequest(account, sso, "4")).code, QStringLiteral("0"));
        }
        const LoginOutcome o = login(loginRequest(account, sso, "4"));
        QCOMPARE(o.code, code);
        if (code == "0") {
            QCOMPARE(o.data.value("account").toString(), acc.account);
        }
    }

    // Pairs of an endpoint and a fault, chosen so that each kind of canned fault checked below has
    // a row. A hanging request is tested apart, because it needs a second thread.
    void faults_data()
    {
        QTest::addColumn<AuthService::Endpoint>("endpoint");
        QTest::addColumn<AuthService::Fault>("fault");
        QTest::newRow("login, dropped connection") << Endpoint::Login << Fault::DropConnection;
        QTest::newRow("status, dropped connection") << Endpoint::Status << Fault::DropConnection;
        QTest::newRow("login, truncated body") << Endpoint::Login << Fault::TruncatedBody;
        QTest::newRow("refresh, truncated body") << Endpoint::TokenRefresh << Fault::TruncatedBody;
        QTest::newRow("login, empty body") << Endpoint::Login << Fault::EmptyBody;
        QTest::newRow("device, HTML") << Endpoint::DeviceAuth << Fault::Html;
        QTest::newRow("SIM, not XML") << Endpoint::SimResult << Fault::NotXml;
        QTest::newRow("status, not JSON") << Endpoint::Status << Fault::NotJson;
        QTest::newRow("login, wrong key") << Endpoint::Login << Fault::WrongKey;
        QTest::newRow("SMS, moved") << Endpoint::SmsCode << Fault::Moved;
        QTest::newRow("verify, server error") << Endpoint::SmsVerify << Fault::ServerError;
        QTest::newRow("captcha, deep XML") << Endpoint::Captcha << Fault::DeepXml;
        QTest::newRow("login, delayed") << Endpoint::Login << Fault::Delay;
        QTest::newRow("SIM, canned") << Endpoint::SimResult << Fault::Canned;
    }

    void faults()
    {
        QFETCH(AuthService::Endpoint, endpoint);
        QFETCH(AuthService::Fault, fault);
        const auto acc = addAccount();
        const QString token = svc().issueToken(acc.account, kDevice);
        QByteArray path;
        QByteArray body;
        httplib::Headers headers = standardHeaders(acc.account);
        // Builds a request that reaches the endpoint. Status and the captcha fetch need their own
        // headers, and the others use the standard set.
        switch (endpoint) {
        case Endpoint::Status:
            path = "/systemDown/status";
            headers = {{"Content-Type", "application/json; charset=utf-8"}};
            body = "{\"sourceName\":\"pc\"}";
            break;
        case Endpoint::Login:
            path = "/user/thirdlogin";
            body = QJsonDocument(passwordRequest(acc.account, acc.password)).toJson();
            break;
        case Endpoint::TokenRefresh:
            path = "/dorvin/authTokenRefresh.do";
            // The first post already replaces this token, so the later ones send a spent one. That
            // does no harm here, because the requests after the fault are compared by HTTP status
            // and not by code.
            body = xmlBody({{"token", token}, {"account", acc.account}, {"clienttype", "905"}});
            break;
        case Endpoint::Captcha:
            path = "/dorvin/verfycode.do";
            headers = captchaHeaders();
            body = xmlBody({{"account", acc.account}, {"type", "2"}});
            break;
        // For the remaining XML operations, the endpoint's name is also the name in the path. The
        // body holds the account alone and is incomplete, which is enough: the test needs a
        // complete reply, not a successful one.
        default:
            path = "/dorvin/" + AuthService::endpointName(endpoint).toLatin1() + ".do";
            body = xmlBody({{"account", acc.account}});
            break;
        }
        // Sent before the fault is planned, as the measure for the last request. It also opens the
        // kept-alive connection, so that this one is already part of the count taken below.
        const Reply normal = post(path, headers, body);
        QVERIFY(normal.ok);

        // One plan serves all rows: the status is checked for Canned and ServerError, the depth
        // for DeepXml and the body for Canned. times is 1, so the fault hits the next request and
        // is then used up.
        AuthService::FaultSpec plan;
        plan.fault = fault;
        plan.times = 1;
        plan.status = fault == Fault::Canned ? 201 : 503;
        plan.depth = 500;
        plan.delayMs = 1;
        plan.body = "canned";
        const int before = svc().tcpConnections();
        svc().setFault(endpoint, plan);
        const Reply r = post(path, headers, body);
        // The fault is noted on the recorded request even when the client got no reply at all, so
        // this holds for the dropped connection too.
        QCOMPARE(svc().lastRequest(endpoint).fault, fault);
        switch (fault) {
        case Fault::DropConnection:
        case Fault::TruncatedBody:
            QVERIFY(!r.ok);
            break;
        case Fault::EmptyBody:
            QCOMPARE(r.status, 200);
            QVERIFY(r.body.isEmpty());
            break;
        case Fault::Html:
            QCOMPARE(r.status, 200);
            QVERIFY(r.body.startsWith("<html>"));
            break;
        case Fault::NotXml:
            QVERIFY(xmlFields(r.body).contains("#error"));
            break;
        case Fault::NotJson: {
            QJsonParseError e;
            QJsonDocument::fromJson(r.body, &e);
            QVERIFY(e.error != QJsonParseError::NoError);
            break;
        }
        // The outer reply claims success with code "0", and the fault shows only on decryption,
        // where evp() must report failure. A client that looks at the code alone would miss it.
        case Fault::WrongKey: {
            const QJsonObject o = QJsonDocument::fromJson(r.body).object();
            QCOMPARE(o.value("code").toString(), QStringLiteral("0"));
            QByteArray plain;
            QVERIFY(!evp(EVP_aes_128_ecb(), false, m_keys.ssoKey, {},
                QByteArray::fromHex(o.value("data").toString().toLatin1()), plain));
            break;
        }
        // httplib does not follow redirects unless told to, so the 302 itself arrives here.
        case Fault::Moved:
            QCOMPARE(r.status, 302);
            QVERIFY(r.body.contains("<h2>Moved</h2>"));
            break;
        case Fault::ServerError:
            QCOMPARE(r.status, 503);
            break;
        case Fault::DeepXml:
            QVERIFY(r.body.count("<a>") == 500);
            break;
        case Fault::Delay:
            QCOMPARE(r.status, 200);
            QCOMPARE(r.body.size() > 0, true);
            break;
        case Fault::Canned:
            QCOMPARE(r.status, 201);
            QCOMPARE(r.body, QByteArray("canned"));
            break;
        default:
            // A row with a new kind of fault fails here until a check is written for it, and does
            // not pass unchecked.
            QFAIL("row without a check");
        }
        // One request only: the next one is served normally again.
        const Reply after = post(path, headers, body);
        QVERIFY(after.ok);
        QCOMPARE(after.status, normal.status);
        QCOMPARE(svc().lastRequest(endpoint).fault, Fault::None);
        // These two faults end the connection, so the shared client had to open another for the
        // last request. The count must have grown past the one taken before the fault.
        if (fault == Fault::DropConnection || fault == Fault::TruncatedBody) {
            QVERIFY(svc().tcpConnections() > before);
        }
    }

    void hangIsReleased()
    {
        svc().setFault(Endpoint::Status, Fault::Hang);
        Reply r;
        // Set to true first, so that the false expected at the end can only come from the thread's
        // own request.
        r.ok = true;
        std::thread t([&] {
            // The thread needs its own client, as its request blocks until the hang is released.
            auto c = newClient();
            r = post("/systemDown/status", {{"Content-Type", "application/json; charset=utf-8"}},
                "{\"sourceName\":\"pc\"}", c.get());
        });
        // Waits until the request has reached the service. Releasing earlier could find nothing to
        // release, and the request would then hang afterwards.
        QTRY_COMPARE(svc().requestCount(Endpoint::Status), 1);
        svc().releaseHangs();
        // Joined before r is read, since the thread writes it. A released request ends without a
        // reply; it is not served late.
        t.join();
        QVERIFY(!r.ok);
        // The hang was set without a number of times, so it is cleared before the next request,
        // which must be served normally on the shared client.
        svc().clearFaults();
        QVERIFY(post("/systemDown/status", {{"Content-Type", "application/json; charset=utf-8"}},
            "{\"sourceName\":\"pc\"}")
                    .ok);
    }

    // The counterpart to hangIsReleased: here nothing releases the request, and stop() itself must
    // end it. Otherwise the join below would wait until the client's read timeout.
    void stopEndsAHangingRequest()
    {
        svc().setFault(Endpoint::Login, Fault::Hang);
        Reply r;
        r.ok = true;
        std::thread t([&] {
            auto c = newClient();
            r = post("/user/thirdlogin", standardHeaders("1"), "{}", c.get());
        });
        // Makes sure that the request is hanging inside the service when stop() is called. The
        // content of the request does not matter, as no reply to it is expected.
        QTRY_COMPARE(svc().requestCount(Endpoint::Login), 1);
        svc().stop();
        t.join();
        QVERIFY(!r.ok);
        QVERIFY(!svc().isRunning());
    }

    void countsConnectionsAndHandshakes()
    {
        svc().resetCounters();
        const httplib::Headers h = {{"Content-Type", "application/json; charset=utf-8"}};
        for (int i = 0; i < 3; ++i) {
            QVERIFY(post("/systemDown/status", h, "{\"sourceName\":\"pc\"}").ok);
        }
        // Three requests over one connection, because the client keeps it alive. A second client
        // then adds one connection with one handshake, while the request count goes to 3 + 1 = 4.
        QCOMPARE(svc().tcpConnections(), 1);
        QCOMPARE(svc().tlsHandshakes(), 1);
        auto second = newClient();
        QVERIFY(post("/systemDown/status", h, "{\"sourceName\":\"pc\"}", second.get()).ok);
        QCOMPARE(svc().tcpConnections(), 2);
        QCOMPARE(svc().tlsHandshakes(), 2);
        QCOMPARE(svc().requestCount(Endpoint::Status), 4);
    }

    void recordsEveryRequest()
    {
        const auto acc = addAccount();
        const QByteArray body = QJsonDocument(passwordRequest(acc.account, acc.password)).toJson();
        // A login under a path with an extra leading part, which is still recognized as a login.
        QVERIFY(post("/user-test/user/thirdlogin", standardHeaders(acc.account), body).ok);
        // A path that the service does not know. It still gets a complete reply and is recorded,
        // under the endpoint Unknown.
        QVERIFY(post("/nothing/here", standardHeaders(acc.account), "x").ok);
        const auto all = svc().requests();
        QCOMPARE(all.size(), 2);
        QCOMPARE(all[0].endpoint, Endpoint::Login);
        QCOMPARE(all[0].method, QByteArray("POST"));
        QCOMPARE(all[0].path, QByteArray("/user-test/user/thirdlogin"));
        QCOMPARE(all[0].body, body);
        // Sent as x-NetType and asked for in capitals, because HTTP header names do not depend on
        // the letter case.
        QCOMPARE(all[0].header("X-NETTYPE"), QByteArray("5"));
        // httplib's server adds entries such as these to the headers it hands on. The record must
        // hold what the client sent, so they have to be gone.
        QVERIFY(!all[0].hasHeader("REMOTE_ADDR"));
        QVERIFY(!all[0].hasHeader("LOCAL_PORT"));
        QCOMPARE(all[0].json.value("msisdn").toString(), acc.account);
        QCOMPARE(all[0].replyCode, QStringLiteral("0"));
        QCOMPARE(all[1].endpoint, Endpoint::Unknown);
        svc().clearRequests();
        QVERIFY(svc().requests().isEmpty());
    }
    void challengesComeInTurn()
    {
        // Device trust first, then login protection, then the SIM step the account demands.
        auto acc = addAccount();
        // The three demands are switched on together. Each login then reports the first one still
        // open, and answering it brings up the next, so the same password request gets 200059525,
        // then 200059526, then 200059524.
        acc.requireTrustedDevice = true;
        acc.protection = AuthService::Protection::User;
        acc.requireSim = true;
        svc().updateAccount(acc);
        LoginOutcome o = login(passwordRequest(acc.account, acc.password));
        QCOMPARE(o.code, QStringLiteral("200059525"));
        QVERIFY(svc().approveDevice(
            o.data.value("extInfo").toObject().value("logInAuthInfoRecordId").toString()));
        o = login(passwordRequest(acc.account, acc.password));
        QCOMPARE(o.code, QStringLiteral("200059526"));
        const QString record
            = o.data.value("extInfo").toObject().value("protectRecordId").toString();
        const QString random = guid();
        QCOMPARE(smsRequest(acc.account, "9", random).value("return"), QStringLiteral("0"));
        QCOMPARE(
            xmlPost("verifyDyncPasswd",
                {{"account", acc.account},
                    {"secinfo", md5Upper(random + acc.account + svc().lastSmsCode(acc.account))},
                    {"recordID", record}, {"reqType", "9"}},
                acc.account)
                .value("return"),
            QStringLiteral("0"));
        o = login(passwordRequest(acc.account, acc.password));
        QCOMPARE(o.code, QStringLiteral("200059524"));
        const QString task = o.data.value("extInfo").toObject().value("taskID").toString();
        // Exactly one task after three logins, so the two earlier ones were stopped before the SIM
        // step and did not start a task of their own.
        QCOMPARE(svc().simTasks(acc.account).size(), 1);
        QCOMPARE(svc().simTasks(acc.account).at(0).taskId, task);
    }

    // Rows for replies whose value types vary. The last row shows that an extra field takes the
    // place of the normal one with the same name: expiretime turns from text into the number 3600.
    void successPayloadTweaks_data()
    {
        QTest::addColumn<bool>("provCodeAsNumber");
        QTest::addColumn<QJsonObject>("extra");
        QTest::newRow("as deployed") << false << QJsonObject();
        QTest::newRow("provCode as a number") << true << QJsonObject();
        QTest::newRow("expiretime as a number") << false << QJsonObject {{"expiretime", 3600}};
    }

    void successPayloadTweaks()
    {
        QFETCH(bool, provCodeAsNumber);
        QFETCH(QJsonObject, extra);
        auto acc = addAccount();
        acc.provCodeAsNumber = provCodeAsNumber;
        acc.extraReplyFields = extra;
        svc().updateAccount(acc);
        const LoginOutcome o = login(passwordRequest(acc.account, acc.password));
        QCOMPARE(o.code, QStringLiteral("0"));
        QCOMPARE(o.data.value("provCode").isDouble(), provCodeAsNumber);
        // Goes through QVariant because that converts both the text "33" and the number 33. A
        // plain toInt() on the JSON value would give 0 for the text.
        QCOMPARE(o.data.value("provCode").toVariant().toInt(), 33);
        QCOMPARE(o.data.value("expiretime").isDouble(), extra.contains("expiretime"));
        QVERIFY(svc().isTokenValid(o.data.value("token").toString()));
    }

    // A captcha demand also holds for SMS requests, with its own code, 200059554, when no answer
    // is sent. A wrong answer gives the same code as at the login.
    void smsRequestNeedsTheCaptchaToo_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("code");
        QTest::newRow("no answer") << "none"
                                   << "200059554";
        QTest::newRow("wrong answer") << "wrong"
                                      << "200059552";
        QTest::newRow("answer under another IV") << "iv"
                                                 << "200059552";
        QTest::newRow("right answer") << "right"
                                      << "0";
    }

    void smsRequestNeedsTheCaptchaToo()
    {
        QFETCH(QString, answer);
        QFETCH(QString, code);
        const auto acc = addAccount();
        // Sets the demand directly, without going through failed logins first.
        svc().requireCaptcha(acc.account);
        QVERIFY(post("/dorvin/verfycode.do", captchaHeaders(),
            xmlBody({{"account", acc.account}, {"type", "2"}}))
                    .ok);
        // Read before the SMS request is sent, since the service forgets the answer once a request
        // has used it.
        const int x = svc().captchaAnswer(acc.account).toInt();
        QString puzzle;
        if (answer == "wrong") {
            puzzle = encryptAnswer(QString::number(x + 50));
        } else if (answer == "right") {
            puzzle = encryptAnswer(QString::number(x));
        } else if (answer == "iv") {
            QByteArray cipher;
            // Sixteen bytes, the length CBC needs, and sent in front of the cipher text like the
            // real one. The answer inside is right, so the refusal is due to the IV alone.
            const QByteArray iv = "FFFFFFFFFFFFFFFF";
            evp(EVP_aes_128_cbc(), true, m_keys.aesKey, iv, QString::number(x).toUtf8(), cipher);
            puzzle = QString::fromLatin1(QByteArray(iv + cipher).toBase64());
        }
        QCOMPARE(smsRequest(acc.account, "3", guid(), puzzle).value("return"), code);
        // A refused request creates no SMS code and keeps the captcha demand. The accepted one
        // does the opposite of both.
        QCOMPARE(svc().smsChallenges(acc.account).size(), code == "0" ? 1 : 0);
        QCOMPARE(svc().captchaRequired(acc.account), code != "0");
    }

    void stopsRightAfterStart()
    {
        // No request in between: the server loop must already run when start() returns.
        for (int i = 0; i < 20; ++i) {
            // A separate service next to the one from init(). Repeating start and stop twenty
            // times gives a race between the two a chance to show.
            AuthService s(m_keys);
            QVERIFY(s.start());
            QVERIFY(s.isRunning());
            s.stop();
            QVERIFY(!s.isRunning());
        }
    }

    // Runs the service as a program of its own, with its output and exit code as the interface.
    // The shared service from init() plays no part here except for its keys: passwordRequest()
    // computes the proof from m_keys, so the program has to work with the same ones.
    void standaloneProgramServesAndStops()
    {
        const QString program = QStringLiteral(ACCOUNT_BINARY_DIR "/testing/authservice");
        QVERIFY2(QFile::exists(program), qPrintable(program));
        QProcess p;
        p.start(program,
            {QStringLiteral("--data-dir"), m_dir->filePath(QStringLiteral("certs")),
                QStringLiteral("--account"), QStringLiteral("13800000001:pw:with:colons")});
        QVERIFY(p.waitForStarted());
        QString address, ca;
        // Reads until the line with the CA file has come. The loop also ends when 30 seconds pass
        // without output or the program exits, and the checks below then fail on the empty
        // strings. Output arrives in arbitrary pieces, so only complete lines are taken.
        while (ca.isEmpty() && p.waitForReadyRead(30000)) {
            while (p.canReadLine()) {
                const QString line = QString::fromUtf8(p.readLine()).trimmed();
                if (line.startsWith(QLatin1String("address "))) {
                    // Skips the keyword with its space, eight characters here and three for the CA
                    // line.
                    address = line.mid(8);
                } else if (line.startsWith(QLatin1String("ca "))) {
                    ca = line.mid(3);
                }
            }
        }
        QVERIFY2(address.startsWith(QLatin1String("https://127.0.0.1:")), qPrintable(address));
        QVERIFY(ca.startsWith(m_dir->filePath(QStringLiteral("certs"))));
        httplib::SSLClient c("127.0.0.1", address.section(QLatin1Char(':'), -1).toInt());
        c.set_ca_cert_path(ca.toLocal8Bit().constData());
        c.enable_server_certificate_verification(true);
        // The account given on the command line logs in, colons in its password included.
        QJsonObject req
            = passwordRequest(QStringLiteral("13800000001"), QStringLiteral("pw:with:colons"));
        httplib::Headers h = standardHeaders(QStringLiteral("13800000001"));
        // Passed as an argument to Post() below and therefore taken out here, as post() does.
        h.erase("Content-Type");
        auto res = c.Post("/user/thirdlogin", h, QJsonDocument(req).toJson().toStdString(),
            "application/json; charset=utf-8");
        QVERIFY(res);
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(res->body))
                     .object()
                     .value(QStringLiteral("code"))
                     .toString(),
            QStringLiteral("0"));
        // Asks the program to end and does not kill it. A normal exit with code 0 shows that it
        // handled the request and shut down by itself.
        p.terminate();
        QVERIFY(p.waitForFinished());
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
    }
};

// Creates an application object without a GUI, so the test runs without a display. Qt needs one
// for the event handling behind QProcess and QTRY_COMPARE. The moc output is included afterwards
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestAuthService)
#include "testauthservice.moc"
