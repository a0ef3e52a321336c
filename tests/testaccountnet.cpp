// SPDX-License-Identifier: BSD-3-Clause
// Request framing, posting and its error mapping, the XML reply envelope, the token reply,
// the service-status query, log-line formats and the static helpers of the protocol client.

#include "accountnet_p.h"
#include "testaccountnet_fixture.h"

#include <QRegularExpression>
#include <QScopedValueRollback>

namespace {

// The client calls that the table-driven tests can start. A new value needs a case in both
// endpointOf and run: one says where the test service records the request, the other sends it, and
// a mismatch would make a test inspect the wrong endpoint.
enum class Op {
    Login,
    SmsCode,
    SmsVerify,
    Refresh,
    DeviceAuth,
    SimResult,
};

// Maps a call to the endpoint under which the test service counts and keeps its request. The
// switch has no default, so a compiler that warns about unhandled enumerators can point at a
// forgotten case.
Endpoint endpointOf(Op op)
{
    switch (op) {
    case Op::Login:
        return Endpoint::Login;
    case Op::SmsCode:
        return Endpoint::SmsCode;
    case Op::SmsVerify:
        return Endpoint::SmsVerify;
    case Op::Refresh:
        return Endpoint::TokenRefresh;
    case Op::DeviceAuth:
        return Endpoint::DeviceAuth;
    case Op::SimResult:
        return Endpoint::SimResult;
    }
    // Reached only for a value outside the enumerators; it also gives the function a return on all
    // paths.
    return Endpoint::Unknown;
}

// Starts the call and drops its result, because the callers judge the recorded request and not the
// outcome. The arguments are fixed here, and xmlBodyFramingAndEscaping relies on TASK-1 when it
// compares a whole body.
void run(AccountNet& net, Op op)
{
    switch (op) {
    case Op::Login:
        net.loginCloud();
        break;
    case Op::SmsCode:
        net.getSmsVerifyCode();
        break;
    case Op::SmsVerify:
        net.checkSmsVerifyCode();
        break;
    case Op::Refresh:
        net.refreshToken(QStringLiteral("T0KEN-NOT-ISSUED-0001"));
        break;
    case Op::DeviceAuth:
        net.getUserAuthDevInfo(QStringLiteral("REC-1"));
        break;
    case Op::SimResult:
        net.querySendSingleMsgResult(QStringLiteral("TASK-1"));
        break;
    }
}

// Renders headers the way the client's log line does. QMap iterates in key order, so the text is
// the same on each run: A=1 and B=2 give "A: 1,B: 2", with no space after the comma.
QString headerText(const QMap<QString, QString>& headers)
{
    QStringList parts;
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        parts << it.key() + QStringLiteral(": ") + it.value();
    }
    return parts.join(QLatin1Char(','));
}

// Builds the headers expected on an account request, reading the configuration at the time of the
// call. The account is a parameter so that requestLogLineFormat can pass the masked name. For
// 13812345678 the route header is "routeCode=13812345678,type=2"; an empty account leaves
// "routeCode=,type=2".
QMap<QString, QString> standardHeaders(const QString& account)
{
    const AccountNetConfig* c = netConfig();
    return {{QStringLiteral("Content-Type"), QStringLiteral("application/json; charset=utf-8")},
        {QStringLiteral("Accept"), QStringLiteral("*/*")},
        {QStringLiteral("x-palvex-channelSrc"), c->m_channelSrc},
        {QStringLiteral("x-DeviceInfo"), c->m_deviceInfo},
        {QStringLiteral("x-KQ-Source"), c->m_versionSource},
        {QStringLiteral("x-UserAgent"), QStringLiteral("PC")},
        {QStringLiteral("x-NetType"), QStringLiteral("5")},
        {QStringLiteral("x-ExpRoute-Code"),
            QStringLiteral("routeCode=") + account + QStringLiteral(",type=2")}};
}

} // namespace

// Lets Op be a test data column and be read back by QFETCH. The macro specializes a Qt template,
// so it has to stand at global scope, after the unnamed namespace has closed.
Q_DECLARE_METATYPE(Op)

class TestAccountNet : public QObject
{
    Q_OBJECT

    NetFixture f {LoopbackFixture::protocol()};

private slots:
    NET_FIXTURE_SLOTS

    void standardHeadersOnEveryPost_data();
    // Qt Test pairs a test slot with the slot of the same name ending in _data and runs it once
    // per row, so the two must be renamed together.
    void standardHeadersOnEveryPost();
    void xmlBodyFramingAndEscaping_data();
    void xmlBodyFramingAndEscaping();
    void statusQuerySelectsHashCase_data();
    void statusQuerySelectsHashCase();
    void statusQueryPort_data();
    void statusQueryPort();
    void postFailures_data();
    void postFailures();
    void replyEnvelope_data();
    void replyEnvelope();
    void tokenReply_data();
    void tokenReply();
    void requestLogLineFormat();
    void postFailureLogLines_data();
    void postFailureLogLines();
    void untrustedServerIsRefused_data();
    void untrustedServerIsRefused();
    void getHost_data();
    void getHost();
    void checkNetProbesLoginAddress();
    void setLoginResultCodeRefreshesTexts();
};

void TestAccountNet::standardHeadersOnEveryPost_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("path");
    // Paths are written out here instead of being taken from the client, so a changed address on
    // the client's side shows up as a failure.
    const struct
    {
        const char* name;
        Op op;
        const char* path;
    } ops[] = {
        {"cloud login", Op::Login, "/user/thirdlogin"},
        {"sms code", Op::SmsCode, "/dorvin/getDyncPasswd.do"},
        {"sms check", Op::SmsVerify, "/dorvin/verifyDyncPasswd.do"},
        {"token refresh", Op::Refresh, "/dorvin/authTokenRefresh.do"},
        {"device authorization", Op::DeviceAuth, "/dorvin/getUserAuthDevInfo.do"},
        {"sim result", Op::SimResult, "/dorvin/querySendSingleMsgResult.do"},
    };
    // Two rows per call, twelve in all. The empty account checks that the route header is still
    // sent when there is no name to put in it.
    for (const auto& o : ops) {
        // The row name is formatted in printf style. The path is a plain char pointer, which Qt
        // Test stores as a QString, the type declared for the column.
        QTest::addRow("%s, account", o.name) << o.op << QStringLiteral("13812345678") << o.path;
        QTest::addRow("%s, empty account", o.name) << o.op << QString() << o.path;
    }
}

void TestAccountNet::standardHeadersOnEveryPost()
{
    QFETCH(Op, op);
    QFETCH(QString, account);
    QFETCH(QString, path);

    f.passwords << QStringLiteral("pw-headers-1");
    AccountNet net(NetFixture::accountData(account, QStringLiteral("pw-headers-1")),
        NetFixture::loginParam(account, QStringLiteral("pw-headers-1")));
    run(net, op);

    // Exactly one request: a silent retry or a doubled post fails here, before the headers are
    // looked at.
    QCOMPARE(f.service->requestCount(endpointOf(op)), 1);
    const auto request = f.service->lastRequest(endpointOf(op));
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(QString::fromUtf8(request.path), path);
    const auto expected = standardHeaders(account);
    // Checks the expected headers one by one, presence first so that a missing one is reported by
    // name. Headers beyond the expected set do not fail the test.
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        QVERIFY2(request.hasHeader(it.key().toUtf8()), qPrintable(it.key()));
        QCOMPARE(QString::fromUtf8(request.header(it.key().toUtf8())), it.value());
    }
}

void TestAccountNet::xmlBodyFramingAndEscaping_data()
{
    QTest::addColumn<Op>("op");
    QTest::addColumn<QString>("account");
    QTest::addColumn<QStringList>("fields");

    const QString plain = QStringLiteral("13800001111");
    // Holds the three characters that must be escaped, both kinds of quote, which must stay as
    // they are, and a closing account tag that would end the field early if it went out raw.
    const QString hostile = QStringLiteral("a&b<c>d\"e'f</account>");
    // The lists are compared position by position, so they fix the order of the fields as well as
    // their names.
    const QStringList sms {"account", "random", "mode", "reqType", "clientType"};
    const QStringList check {"account", "secinfo", "recordID", "reqType"};
    // The last field is spelled in lower case here but clientType in the SMS code request. The
    // comparison is case-sensitive, so the two spellings must not be unified.
    const QStringList refresh {"token", "account", "clienttype"};
    // This request carries the account in msisdn, and the test looks for it there.
    const QStringList device {"msisdn", "deviceID", "authRecordID", "authStatus", "queryType"};
    const QStringList sim {"account", "taskID"};
    QTest::newRow("sms code") << Op::SmsCode << plain << sms;
    QTest::newRow("sms code, markup in account") << Op::SmsCode << hostile << sms;
    QTest::newRow("sms check") << Op::SmsVerify << plain << check;
    QTest::newRow("token refresh") << Op::Refresh << hostile << refresh;
    QTest::newRow("device authorization") << Op::DeviceAuth << hostile << device;
    QTest::newRow("sim result") << Op::SimResult << hostile << sim;
}

void TestAccountNet::xmlBodyFramingAndEscaping()
{
    QFETCH(Op, op);
    QFETCH(QString, account);
    QFETCH(QStringList, fields);

    AccountNet net(NetFixture::accountData(account, QStringLiteral("pw-xml-1")),
        NetFixture::loginParam(account, QStringLiteral("pw-xml-1")));
    run(net, op);

    const auto request = f.service->lastRequest(endpointOf(op));
    const QString body = QString::fromUtf8(request.body);
    // The first child must follow the root tag directly, with no white space between them.
    QVERIFY(body.startsWith(QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root><")));
    QVERIFY(body.endsWith(QStringLiteral("</root>")));
    QVERIFY(!body.contains(QLatin1Char('\n')));
    QCOMPARE(NetFixture::xmlFieldNames(request.body), fields);
    // The peer reads back exactly what was sent, markup characters included.
    const QString accountField = fields.contains(QStringLiteral("msisdn"))
        ? QStringLiteral("msisdn")
        : QStringLiteral("account");
    // Parses the body and compares the decoded value, which proves that the escaping loses
    // nothing.
    QCOMPARE(NetFixture::xmlField(request.body, accountField), account);
    QString escaped = account;
    // The ampersand goes first. Replaced last, it would also hit the ampersands of the entities
    // just written, and a "less than" sign would end up escaped twice.
    escaped.replace(QLatin1Char('&'), QStringLiteral("&amp;"))
        .replace(QLatin1Char('<'), QStringLiteral("&lt;"))
        .replace(QLatin1Char('>'), QStringLiteral("&gt;"));
    // Looks at the raw text, since the decoded comparison above would also accept other encodings
    // of the same value, such as a CDATA section or numeric references.
    QVERIFY(body.contains(QLatin1Char('<') + accountField + QLatin1Char('>') + escaped
        + QStringLiteral("</") + accountField + QLatin1Char('>')));
    // One request is compared as a whole, which also rules out stray text between the fields.
    if (op == Op::SimResult) {
        QCOMPARE(body,
            QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><root><account>") + escaped
                + QStringLiteral("</account><taskID>TASK-1</taskID></root>"));
    }
}

// Lists when the client switches to the lower-case form of the password hash. Only a JSON boolean
// true at data.isDown does it; a string, another place in the document, unreadable text or no
// reply at all leaves the default form.
void TestAccountNet::statusQuerySelectsHashCase_data()
{
    QTest::addColumn<int>("setup");
    QTest::addColumn<bool>("lowerCase");
    QTest::addColumn<bool>("failureLogged");
    // 0 service up, 1 service down, 2 canned body with status 200, 3 canned with 500,
    // 4 connection dropped, 5 empty status address
    QTest::newRow("isDown false") << 0 << false << false;
    QTest::newRow("isDown true") << 1 << true << false;
    QTest::newRow("isDown as the string true") << 2 << false << false;
    QTest::newRow("reply without data") << 2 << false << false;
    QTest::newRow("data not an object") << 2 << false << false;
    QTest::newRow("not json") << 2 << false << false;
    // The two outcomes are independent: the error status is logged as a failure, yet the isDown in
    // its body still selects lower case.
    QTest::newRow("error status, body still read") << 3 << true << true;
    QTest::newRow("connection dropped") << 4 << false << true;
    QTest::newRow("no status address") << 5 << false << true;
}

void TestAccountNet::statusQuerySelectsHashCase()
{
    QFETCH(int, setup);
    QFETCH(bool, lowerCase);
    QFETCH(bool, failureLogged);

    // The canned body is chosen by words in the row name, so renaming a row in the data slot can
    // change what it tests. Keep the names and the fragments below in step.
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    QByteArray canned;
    if (tag.contains(QLatin1String("string true"))) {
        canned = R"({"data":{"isDown":"true"}})";
    } else if (tag.contains(QLatin1String("without data"))) {
        // isDown is true here but sits beside data's place instead of inside it, so it must not
        // count.
        canned = R"({"code":"0","isDown":true})";
    } else if (tag.contains(QLatin1String("not an object"))) {
        canned = R"({"data":true})";
    } else if (tag.contains(QLatin1String("not json"))) {
        canned = "isDown true";
    } else if (setup == 3) {
        canned = R"({"data":{"isDown":true}})";
    }
    if (setup == 1) {
        f.service->setServiceDown(true);
    } else if (setup == 2 || setup == 3) {
        f.canned(Endpoint::Status, canned, setup == 3 ? 503 : 200, -1, "application/json");
    } else if (setup == 4) {
        f.service->setFault(Endpoint::Status, Fault::DropConnection);
    }
    // Saves the shared configuration value and puts it back on leaving the function, including the
    // early return below and the return a failed QCOMPARE makes. Without it the emptied address
    // would leak into later tests.
    QScopedValueRollback<QString> statusUrl(netConfig()->m_QueryUserDomainStatusUrl);
    if (setup == 5) {
        netConfig()->m_QueryUserDomainStatusUrl.clear();
    }

    const QString password = QStringLiteral("Pw-status-7");
    f.passwords << password;
    // Has to come after the service is set up. No request method is called below, so the status
    // query must already be triggered by creating the client or by reading its account.
    AccountNet net(NetFixture::accountData(QStringLiteral("13811112222"), password),
        NetFixture::loginParam(QStringLiteral("13811112222"), password));

    // The service computes the expected proof from the same password, so the test needs no hash
    // constant of its own.
    QCOMPARE(net.getLoginAccount().mShaPassword, f.service->passwordProof(password, lowerCase));
    const QString failure = QStringLiteral("] [Login] , error string = ");
    // Checks both directions: failures must leave the line, and odd but delivered replies must
    // not.
    QCOMPARE(!f.linesContaining(failure).isEmpty(), failureLogged);
    // With the address empty, only the path is left as the URL. Nothing reaches the service, but
    // the log still shows what was attempted. The return skips the checks below, which need a
    // recorded request.
    if (setup == 5) {
        QCOMPARE(f.service->requestCount(Endpoint::Status), 0);
        QVERIFY(!f.linesContaining(QStringLiteral(", url = /systemDown/status, requestBody = "))
                     .isEmpty());
        return;
    }
    // This holds for the dropped connection too: the service has recorded the request although the
    // client gets no reply.
    QCOMPARE(f.service->requestCount(Endpoint::Status), 1);
    const auto request = f.service->lastRequest(Endpoint::Status);
    QCOMPARE(request.path, QByteArray("/globalHealth/systemDown/status"));
    QCOMPARE(request.body, QByteArray(R"({"sourceName":"pc"})"));
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
    // The status query must go out without the x- headers of the account requests, which carry the
    // device information and the account route.
    for (const QByteArray& name : request.headers.keys()) {
        QVERIFY2(!name.startsWith("x-"), name.constData());
    }
    if (failureLogged) {
        // The list cannot be empty here, because the comparison of failureLogged above has already
        // passed; constFirst requires at least one element.
        const QString line = f.linesContaining(failure).constFirst();
        QVERIFY(
            line.contains(QStringLiteral(", requestBody = {\"sourceName\":\"pc\"}, requestHead = "
                                         "Content-Type: application/json; charset=utf-8")));
    }
}

void TestAccountNet::statusQueryPort_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<int>("port");
    QTest::newRow("plain address") << QStringLiteral("http://127.0.0.1/globalHealth") << 80;
    QTest::newRow("https scheme") << QStringLiteral("https://127.0.0.1/globalHealth") << 443;
    // The match is made anywhere in the address, so "https" in the path is enough to select 443
    // although the scheme is http.
    QTest::newRow("https only in the path")
        << QStringLiteral("http://127.0.0.1/https/health") << 443;
    QTest::newRow("scheme in upper case: the test is case-sensitive")
        << QStringLiteral("HTTPS://127.0.0.1/globalHealth") << 80;
    // Only "/systemDown/status" remains once the test has added the path, and it contains no
    // "https", so the result is 80.
    QTest::newRow("no address") << QString() << 80;
}

void TestAccountNet::statusQueryPort()
{
    // The choice alone: asking a port below 1024 of the machine would depend on what runs there.
    QFETCH(QString, url);
    QFETCH(int, port);
    // The path is appended first, so the function sees an address of the form the client really
    // queries.
    QCOMPARE(accountnet::statusPort(url + QStringLiteral("/systemDown/status")), port);
}

// Fault travels as int and is cast back in the test, so it needs no metatype declaration. The
// status and body columns matter only for Canned rows; hostText tells whether the error text comes
// from the host's description or from the catalogue.
void TestAccountNet::postFailures_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<qint64>("code");
    QTest::addColumn<bool>("hostText");

    QTest::newRow("connection dropped") << int(Fault::DropConnection) << 0 << QByteArray()
                                        << qint64(AccountLogin::LOGIN_ERR_NETWORK_FAIL) << true;
    // A body does arrive, but the error status decides: the result is a network failure, not a
    // parse error.
    QTest::newRow("server error page")
        << int(Fault::Canned) << 500 << QByteArray("<html><h1>busy</h1></html>")
        << qint64(AccountLogin::LOGIN_ERR_NETWORK_FAIL) << true;
    QTest::newRow("empty reply") << int(Fault::EmptyBody) << 0 << QByteArray()
                                 << qint64(AccountLogin::LOGIN_ERR_RESBODY_EMATY) << false;
    // The redirect is recognized before the status is judged, so this gives a body error where the
    // plain error page above gives a network failure.
    QTest::newRow("redirect page with error status")
        << int(Fault::Moved) << 0 << QByteArray() << qint64(AccountLogin::LOGIN_ERR_PARSER_BODY)
        << false;
    QTest::newRow("moved page with status 200")
        << int(Fault::Canned) << 200 << QByteArray("<html><body><h2>Moved</h2></body></html>")
        << qint64(AccountLogin::LOGIN_ERR_PARSER_BODY) << false;
    // Without the exact marker the page goes on to the XML reader. It is well-formed, but its root
    // is html and not root, so it ends with the general LOGIN_FAIL.
    QTest::newRow("moved marker in other case is no redirect")
        << int(Fault::Canned) << 200 << QByteArray("<html><body><h2>moved</h2></body></html>")
        << qint64(AccountLogin::LOGIN_FAIL) << false;
}

void TestAccountNet::postFailures()
{
    QFETCH(int, fault);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(qint64, code);
    QFETCH(bool, hostText);

    if (Fault(fault) == Fault::Canned) {
        f.canned(Endpoint::SimResult, body, status, -1, "text/html");
    } else {
        f.service->setFault(Endpoint::SimResult, Fault(fault));
    }
    AccountNet net(NetFixture::accountData(QStringLiteral("13800002222"), QString()),
        NetFixture::loginParam(QStringLiteral("13800002222"), QString()));
    QVERIFY(!net.querySendSingleMsgResult(QStringLiteral("TASK-9")));
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getNumCode(), code);
    if (hostText) {
        // Both texts come from the host's description of the client's error.
        QVERIFY(!r.getErrorString().isEmpty());
        // The host supplies one text, which must fill both language fields. The next check makes
        // sure that it is not the catalogue text for the same code.
        QCOMPARE(r.getErrorStringCN(), r.getErrorString());
        QVERIFY(r.getErrorString() != LoginResult::catalogueText(int(code)));
        // Only this row has a known client error, HTTP_ERR_STATUS, so only here can the exact text
        // be compared.
        if (status == 500) {
            QCOMPARE(r.getErrorString(),
                CloudErrorDescription(CHttpBase2::HTTP_ERR_STATUS, OP_DEFAULT, 3));
        }
    } else if (code != AccountLogin::LOGIN_FAIL) {
        QCOMPARE(r.getErrorString(), LoginResult::catalogueText(int(code)));
    }
    // When a page was received, the result must keep its body and headers even though the call
    // failed.
    if (!body.isEmpty()) {
        QCOMPARE(r.getResBody(), QString::fromUtf8(body));
        QVERIFY(!r.getResHead().isEmpty());
    }
    // Every failed post of the SIM poll is logged with the request it made.
    QVERIFY(!f.linesContaining(
                  QStringLiteral("[Login] querySendSingleMsgResultreturn code was errCode"))
                 .isEmpty()
        || code == AccountLogin::LOGIN_FAIL);
}

// The code column is text because the client keeps the service's code as sent, even when it is no
// number. An empty logged column means that the call must leave no line for this method.
void TestAccountNet::replyEnvelope_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("logged");

    // These fragments are matched letter by letter against the log, so their spelling has to
    // follow the client's messages exactly.
    const QString parse = QStringLiteral("Error: Parse resturn body error at line");
    const QString rootName = QStringLiteral("root node isn't \"root\" node");
    const QString refused = QStringLiteral("return code was errCode");
    auto nested = [](int levels) {
        // `levels` elements in all, root included.
        QByteArray open;
        QByteArray close;
        // Starts at 1 because the root is the first level: nested(64) adds 63 elements inside it.
        // The return element is a sibling of the chain and adds nothing to the depth.
        for (int i = 1; i < levels; ++i) {
            open += "<n>";
            close.prepend("</n>");
        }
        return NetFixture::xmlReply("<return>0</return>" + open + close);
    };

    QTest::newRow("return 0 alone")
        << NetFixture::xmlReply("<return>0</return>") << true << QStringLiteral("0") << QString();
    QTest::newRow("without declaration") << QByteArray("<root><return>0</return></root>") << true
                                         << QStringLiteral("0") << QString();
    // An empty return and a missing one are treated alike: both become -10083 and are logged as a
    // refusal, never taken as success.
    QTest::newRow("empty return") << NetFixture::xmlReply("<return></return>") << false
                                  << QStringLiteral("-10083") << refused;
    QTest::newRow("no return element")
        << NetFixture::xmlReply("<other>0</other>") << false << QStringLiteral("-10083") << refused;
    QTest::newRow("service code") << NetFixture::xmlReply("<return>9104</return>") << false
                                  << QStringLiteral("9104") << refused;
    QTest::newRow("code kept as sent") << NetFixture::xmlReply("<return>E-17</return>") << false
                                       << QStringLiteral("E-17") << refused;
    QTest::newRow("root in other case") << QByteArray("<Root><return>0</return></Root>") << false
                                        << QStringLiteral("-1") << rootName;
    QTest::newRow("not xml") << QByteArray("service busy, try later") << false
                             << QStringLiteral("-1") << parse;
    // The return value 0 stands complete before the cut, yet the call must fail: a result may be
    // taken only from a document that parses to its end.
    QTest::newRow("cut off") << QByteArray("<root><return>0</return><resu") << false
                             << QStringLiteral("-1") << parse;
    // If the entity were expanded, the return value would read 0 and the reply would be accepted.
    // The document type declaration has to make it a parse error instead.
    QTest::newRow("document type declaration")
        << QByteArray("<?xml version=\"1.0\"?><!DOCTYPE root [<!ENTITY e \"0\">]>"
                      "<root><return>&e;</return></root>")
        << false << QStringLiteral("-1") << parse;
    QTest::newRow("nested 64 levels") << nested(64) << true << QStringLiteral("0") << QString();
    // The first depth past the limit. Together with the row above it fixes the boundary at 64
    // elements, root included.
    QTest::newRow("nested 65 levels") << nested(65) << false << QStringLiteral("-1") << parse;
    // A depth at which code that recursed once per element could run out of stack, so the limit
    // must take effect while reading.
    QTest::newRow("nested 100000 levels")
        << nested(100000) << false << QStringLiteral("-1") << parse;
}

void TestAccountNet::replyEnvelope()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, accepted);
    QFETCH(QString, code);
    QFETCH(QString, logged);

    f.canned(Endpoint::SmsCode, body);
    AccountNet net(NetFixture::accountData(QStringLiteral("13800003333"), QString()),
        NetFixture::loginParam(QStringLiteral("13800003333"), QString()));
    QCOMPARE(net.getSmsVerifyCode(), accepted);
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getCode(), code);
    // The raw reply is kept in the result for accepted and refused replies alike.
    QCOMPARE(r.getResBody(), QString::fromUtf8(body));
    const QStringList lines = f.linesContaining(QStringLiteral("[Login] getSmsVerifyCode"));
    if (logged.isEmpty()) {
        QVERIFY2(lines.isEmpty(), qPrintable(lines.value(0)));
    } else {
        QCOMPARE(lines.size(), 1);
        // The method name and the message follow each other without a separator, and log searches
        // depend on that exact form.
        QVERIFY(lines.constFirst().contains(QStringLiteral("[Login] getSmsVerifyCode") + logged));
        // Only parse errors carry a position. The message about the root name begins with another
        // word and skips this check.
        if (logged.startsWith(QLatin1String("Error"))) {
            QVERIFY(QRegularExpression(
                QStringLiteral(", errorLine = \\d+, column = \\d+, strErr = .+$"))
                        .match(lines.constFirst())
                        .hasMatch());
        }
    }
}

void TestAccountNet::tokenReply_data()
{
    QTest::addColumn<QByteArray>("children");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("token and validity")
        << QByteArray("<token>TK-new-000001</token><expiretime>3600</expiretime>") << true;
    // The two elements are found by name, so their order must not matter.
    QTest::newRow("validity first")
        << QByteArray("<expiretime>86400</expiretime><token>TK-new-000002</token>") << true;
    QTest::newRow("no token") << QByteArray("<expiretime>3600</expiretime>") << false;
    QTest::newRow("empty token") << QByteArray("<token></token><expiretime>3600</expiretime>")
                                 << false;
    QTest::newRow("no validity") << QByteArray("<token>TK-new-000003</token>") << false;
    // The validity must be a whole number throughout; the leading digit of "1h" must not be taken
    // as 1.
    QTest::newRow("validity not a number")
        << QByteArray("<token>TK-new-000004</token><expiretime>1h</expiretime>") << false;
    // Must be refused, not cut down to 3600.
    QTest::newRow("validity with fraction")
        << QByteArray("<token>TK-new-000005</token><expiretime>3600.5</expiretime>") << false;
}

void TestAccountNet::tokenReply()
{
    QFETCH(QByteArray, children);
    QFETCH(bool, accepted);

    f.canned(Endpoint::SmsVerify, NetFixture::xmlReply("<return>0</return>" + children));
    AccountData account = NetFixture::accountData(QStringLiteral("13800004444"), QString());
    // The account starts with a recognizable old token and a validity of 7, so the refused rows
    // can prove that neither was overwritten, not even by the half of the reply that was valid.
    account.mToken = QStringLiteral("TK-old-000000");
    account.mTokenValidTime = 7;
    const QDateTime before = QDateTime::currentDateTime();
    AccountNet net(account, NetFixture::loginParam(account.mAccount, QString()));
    QCOMPARE(net.checkSmsVerifyCode(), accepted);

    const AccountData after = net.getLoginAccount();
    const LoginResult r = net.getLoginResult();
    // Takes the expected token out of the row's own XML, so it is written down only once. A row
    // without a token gives an empty string.
    const QString token = QRegularExpression(QStringLiteral("<token>([^<]*)</token>"))
                              .match(QString::fromUtf8(children))
                              .captured(1);
    f.secrets << token;
    if (accepted) {
        const QString expire = QRegularExpression(QStringLiteral("<expiretime>([^<]*)<"))
                                   .match(QString::fromUtf8(children))
                                   .captured(1);
        QCOMPARE(r.getCode(), QStringLiteral("0"));
        QCOMPARE(after.mToken, token);
        QCOMPARE(after.mTokenValidTime, expire.toLongLong());
        // The second of tolerance allows for a stored time without milliseconds: a call begun at
        // 10:00:00.900 and stored as 10:00:00 would otherwise look older than its start.
        QVERIFY(after.mTokenTime >= before.addSecs(-1));
        QCOMPARE(int(after.mLoginState), int(AccountLogin::LOGIN_STATE_LOGIN_YES));
        return;
    }
    // The service answered 0, but without a usable token and validity the login must fail as a
    // whole: one error code for all these rows, old values kept, state not logged in.
    QCOMPARE(r.getNumCode(), qint64(AccountLogin::LOGIN_ERR_TOKEN_ACCOUNT_EMPTY));
    QCOMPARE(after.mToken, account.mToken);
    QCOMPARE(after.mTokenValidTime, account.mTokenValidTime);
    QCOMPARE(int(after.mLoginState), int(AccountLogin::LOGIN_STATE_LOGIN_NO));
    const QStringList lines = f.linesContaining(
        QStringLiteral("[Login] checkSmsVerifyCodetoken or expiretime is empty"));
    QCOMPARE(lines.size(), 1);
    // The mask appears in all refused rows, including those with an empty or missing token.
    QVERIFY(lines.constFirst().contains(
        QStringLiteral(", token = ") + logMask() + QStringLiteral(", expiretime = ")));
}

void TestAccountNet::requestLogLineFormat()
{
    // A code other than 0 makes the client log the refusal with the complete exchange, which is
    // the line examined here.
    f.canned(Endpoint::SimResult, NetFixture::xmlReply("<return>9110</return>"));
    const QString account = QStringLiteral("13800005555");
    AccountNet net(
        NetFixture::accountData(account, QString()), NetFixture::loginParam(account, QString()));
    QVERIFY(!net.querySendSingleMsgResult(QStringLiteral("TASK-F")));
    QCOMPARE(net.getLoginResult().getCode(), QStringLiteral("9110"));

    const QStringList lines = f.linesContaining(QStringLiteral("[Login] parseSendSingleMsgResult"));
    QCOMPARE(lines.size(), 1);
    const auto request = f.service->lastRequest(Endpoint::SimResult);
    const LoginResult r = net.getLoginResult();
    // As sent, but the account name masked and the task ID (with which a poll gets the
    // token) replaced by the mask.
    const QString shown = AccountCommon::AccountDesensitization(account);
    // Rebuilds the logged body from the one actually received. The task ID is replaced together
    // with the brackets around it, so only an element's whole text can match.
    const QString body
        = QString::fromUtf8(request.body)
              .replace(account, shown)
              .replace(QStringLiteral(">TASK-F<"), QLatin1Char('>') + logMask() + QLatin1Char('<'));
    // Ends where the response headers begin, because their content varies from run to run; the end
    // of the line is checked separately below.
    const QString expected
        = QStringLiteral("] [Login] parseSendSingleMsgResultreturn code was errCode")
        + QStringLiteral(", http post url = ") + netConfig()->m_serverUrl
        + QStringLiteral("/dorvin/querySendSingleMsgResult.do")
        + QStringLiteral(", http post body = ") + body + QStringLiteral(", http post head = ")
        + headerText(standardHeaders(shown)) + QStringLiteral(", http response head = ");
    const QString line = lines.constFirst();
    QVERIFY2(line.contains(expected), qPrintable(line));
    // The source line number is matched as digits only, so edits to the client do not break the
    // test.
    QVERIFY(QRegularExpression(QStringLiteral("\\[accountnet\\.cpp:\\d+\\] \\[Login\\] "))
                .match(line)
                .hasMatch());
    // The reply's header block spans lines; the log keeps it on one.
    QVERIFY(line.endsWith(QStringLiteral(", http response body = ") + r.getResBody()));
    QVERIFY(!r.getResHead().isEmpty());
}

// The three failures are logged in different formats. The first two prefixes differ only in the
// colon after the method name, so the search text also proves which branch wrote the line.
void TestAccountNet::postFailureLogLines_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("tail");

    QTest::newRow("network failure")
        << int(Fault::DropConnection)
        << QStringLiteral("[Login] getSmsVerifyCode post request error, account = ")
        << QStringLiteral(", requestHead = ");
    QTest::newRow("empty reply") << int(Fault::EmptyBody)
                                 << QStringLiteral(
                                        "[Login] getSmsVerifyCode: post request error, account = ")
                                 << QStringLiteral(", body = , responseHead = ");
    QTest::newRow("redirect") << int(Fault::Moved)
                              << QStringLiteral("file = accountnet.cpp,  func = postData, line = ")
                              << QStringLiteral(", requestHead = ");
}

void TestAccountNet::postFailureLogLines()
{
    QFETCH(int, fault);
    QFETCH(QString, prefix);
    QFETCH(QString, tail);

    f.service->setFault(Endpoint::SmsCode, Fault(fault));
    const QString account = QStringLiteral("13912345678");
    AccountNet net(
        NetFixture::accountData(account, QString()), NetFixture::loginParam(account, QString()));
    QVERIFY(!net.getSmsVerifyCode());

    const QStringList lines = f.linesContaining(prefix);
    // A failure must be reported once, not again by an outer layer in the same format.
    QCOMPARE(lines.size(), 1);
    const QString line = lines.constFirst();
    // The account name is masked wherever the line carries it: its own piece, the request
    // body and the route header.
    QVERIFY2(line.contains(QStringLiteral("account = 139****5678, ")), qPrintable(line));
    QVERIFY2(!line.contains(account), qPrintable(line));
    QVERIFY2(line.contains(QStringLiteral("<account>139****5678</account>")), qPrintable(line));
    const QString url = netConfig()->m_serverUrl + QStringLiteral("/dorvin/getDyncPasswd.do");
    QVERIFY(
        line.contains(QStringLiteral(", url = ") + url + QStringLiteral(", requestbody = <?xml")));
    QVERIFY(line.contains(tail));
    // Requires a non-empty error text between its label and the URL.
    if (Fault(fault) == Fault::DropConnection) {
        QVERIFY(QRegularExpression(QStringLiteral(", error string = [^,]+, url = "))
                    .match(line)
                    .hasMatch());
    }
    if (Fault(fault) == Fault::Moved) {
        QVERIFY(
            QRegularExpression(QStringLiteral("line = \\d+, account = ")).match(line).hasMatch());
    }
}

// The number is an index into the certificate table in the test, so rows and table entries must
// stay in the same order.
void TestAccountNet::untrustedServerIsRefused_data()
{
    QTest::addColumn<int>("which");
    QTest::newRow("self-signed") << 0;
    QTest::newRow("signed by another authority") << 1;
    QTest::newRow("expired") << 2;
    QTest::newRow("other host name") << 3;
}

void TestAccountNet::untrustedServerIsRefused()
{
    QFETCH(int, which);
    const TestCerts& c = f.env->certs();
    const QString certs[][2]
        = {{c.selfSignedCert, c.selfSignedKey}, {c.untrustedCert, c.untrustedKey},
            {c.expiredCert, c.expiredKey}, {c.wrongHostCert, c.wrongHostKey}};
    // The port is read before the service stops and reused by the new one, so that the configured
    // addresses still lead to a listening server.
    const quint16 port = f.service->port();
    f.service->stop();
    AuthService::Options options;
    options.port = port;
    options.certFile = certs[which][0];
    options.keyFile = certs[which][1];
    // Replaces the fixture's service, which destroys the old one. The request counts checked below
    // belong to the new instance.
    f.service.reset(new AuthService(AuthService::Keys::fromDeployment(), options));
    // This check is essential: if nothing listened on the port, the login would also end in a
    // network failure and the test would pass without any certificate having been examined.
    QVERIFY2(f.service->start(), qPrintable(f.service->errorString()));

    const QString password = QStringLiteral("Pw-tls-1");
    f.passwords << password;
    AccountNet net(NetFixture::accountData(QStringLiteral("13800006666"), password),
        NetFixture::loginParam(QStringLiteral("13800006666"), password));
    QVERIFY(!net.loginCloud());
    QCOMPARE(net.getLoginResult().getNumCode(), qint64(AccountLogin::LOGIN_ERR_NETWORK_FAIL));
    // Neither the status query nor the login reached the handler.
    QCOMPARE(f.service->requestCount(Endpoint::Status), 0);
    QCOMPARE(f.service->requestCount(Endpoint::Login), 0);
    QVERIFY(!f.linesContaining(QStringLiteral("] [Login] , error string = ")).isEmpty());
}

void TestAccountNet::getHost_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("host");
    QTest::newRow("https with port")
        << QStringLiteral("https://auth.invalid:8443") << QStringLiteral("auth.invalid:8443");
    QTest::newRow("http with path")
        << QStringLiteral("http://10.0.0.1/user/aas") << QStringLiteral("10.0.0.1/user/aas");
    QTest::newRow("no scheme") << QStringLiteral("auth.invalid") << QStringLiteral("auth.invalid");
    // A separator at position 0 has no scheme in front of it, and the address must come back
    // unchanged.
    QTest::newRow("separator at the start")
        << QStringLiteral("://auth.invalid") << QStringLiteral("://auth.invalid");
    QTest::newRow("empty") << QString() << QString();
}

void TestAccountNet::getHost()
{
    QFETCH(QString, server);
    QFETCH(QString, host);
    // Stores the old address, sets the row's address and restores the old one at the end of the
    // scope. getHost is static and works from this shared configuration.
    QScopedValueRollback<QString> rollback(netConfig()->m_serverUrl, server);
    QCOMPARE(AccountNet::getHost(), host);
}

void TestAccountNet::checkNetProbesLoginAddress()
{
    QString err;
    QString url;
    // Starts with an impossible port, so that the comparison below proves that checkNet wrote the
    // value.
    int port = -1;
    QCOMPARE(AccountNet::checkNet(err, url, port), qint64(0));
    QCOMPARE(url, netConfig()->m_loginUrl + QStringLiteral("/user/thirdlogin"));
    QCOMPARE(port, netConfig()->m_loginPort);
    QVERIFY(err.isEmpty());

    // The same call is repeated with nothing listening: it must now return a non-zero code and
    // explain it in err, which the successful call left empty.
    f.service->stop();
    QVERIFY(AccountNet::checkNet(err, url, port) != 0);
    QVERIFY(!err.isEmpty());
}

void TestAccountNet::setLoginResultCodeRefreshesTexts()
{
    // Braces are needed: with parentheses this line would declare a function instead of creating a
    // client.
    AccountNet net {AccountData(), LoginParam()};
    QCOMPARE(net.getLoginResult().getCode(), QStringLiteral("-1"));
    // Setting the code alone must also bring the matching catalogue text; no separate call sets
    // the text. The result must carry the configured device ID and host name as well.
    net.setLoginResultCode(AccountLogin::LOGIN_ERR_TIMEOUT_QRCODE_INVALID);
    const LoginResult r = net.getLoginResult();
    QCOMPARE(r.getNumCode(), qint64(AccountLogin::LOGIN_ERR_TIMEOUT_QRCODE_INVALID));
    QCOMPARE(r.getErrorString(),
        LoginResult::catalogueText(AccountLogin::LOGIN_ERR_TIMEOUT_QRCODE_INVALID));
    QCOMPARE(r.getDeviceID(), netConfig()->m_deviceId);
    QCOMPARE(r.getLocalHostName(), netConfig()->m_localHostName);
}

// A plain application whatever the linked libraries: the protocol client needs no GUI one.
QTEST_GUILESS_MAIN(TestAccountNet)
#include "testaccountnet.moc"
