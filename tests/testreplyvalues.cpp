// SPDX-License-Identifier: BSD-3-Clause
// Tokens and IDs in replies that hold control characters or bytes that are not UTF-8: each
// such reply is malformed, and nothing of it reaches the account or the result.

#include "testaccountnet_fixture.h"

namespace {

// Where in a reply the damaged value sits. The order matters: values up to LoginAuthRecord are
// tested with JSON login replies, the later ones with XML replies, so a new login case belongs
// before RefreshToken.
enum class Taken {
    LoginToken,
    LoginTaskId,
    LoginProtectRecord,
    LoginAuthRecord,
    RefreshToken,
    DeviceToken,
    SimToken
};

// One kind of damage, spelled for both reply formats.
struct Bad
{
    const char* name;
    QByteArray json; // inside a JSON string
    QByteArray xml; // as XML character data
    bool xmlAllows; // XML 1.0 has no such character: the reply does not even parse
};

// The doubled backslashes leave the decoding to the JSON parser: "\\t" travels as a backslash and
// a t. NUL has to be written as an escape as well, since a raw one would end the C string. DEL and
// the bytes that are not UTF-8 go out raw.
const Bad kBad[] = {
    {"CR LF", "\\r\\n", "&#13;&#10;", true},
    {"TAB", "\\t", "&#9;", true},
    {"NUL", "\\u0000", "&#0;", false},
    {"other C0", "\\u001b", "&#27;", false},
    {"DEL", "\x7f", "&#127;", true},
    {"C1 next line", "\\u0085", "&#x85;", true},
    {"line separator", "\\u2028", "&#x2028;", true},
    {"lone surrogate", "\\ud800", "&#xD800;", false},
    {"bytes that are not UTF-8", "\xff\xfe", "\xff\xfe", true},
};

// Held by the account before the exchange. It does not begin with "ID-", so it cannot be mistaken
// for a value from the reply.
const QString kGoodToken = QStringLiteral("TK-good-00000001");

} // namespace

// Needed for Taken to be a test data column, and has to stand outside any namespace.
Q_DECLARE_METATYPE(Taken)

class TestReplyValues : public QObject
{
    Q_OBJECT

    NetFixture f {LoopbackFixture::protocol()};

private slots:
    NET_FIXTURE_SLOTS
    void malformedValueIsRefused_data();
    void malformedValueIsRefused();
};

// Crosses seven places with nine kinds of damage and adds a clean row for each place, 70 rows in
// all. The clean rows prove that the same reply is accepted without the damage, so a refusal is
// due to the damage alone.
void TestReplyValues::malformedValueIsRefused_data()
{
    QTest::addColumn<Taken>("taken");
    QTest::addColumn<QByteArray>("value"); // empty: a clean value, the control row
    QTest::addColumn<bool>("json");
    QTest::addColumn<bool>("parses");

    const QList<QPair<Taken, const char*>> places = {
        {Taken::LoginToken, "login token"},
        {Taken::LoginTaskId, "login SIM task ID"},
        {Taken::LoginProtectRecord, "login protection record ID"},
        {Taken::LoginAuthRecord, "login device-authorization record ID"},
        {Taken::RefreshToken, "refreshed token"},
        {Taken::DeviceToken, "device-authorization token"},
        {Taken::SimToken, "SIM result token"},
    };
    for (const auto& place : places) {
        const bool json = place.first <= Taken::LoginAuthRecord;
        QTest::newRow(qPrintable(QStringLiteral("%1, clean").arg(QLatin1String(place.second))))
            << place.first << QByteArray() << json << true;
        for (const Bad& bad : kBad) {
            // A JSON row counts as parsable whatever the damage. For XML it depends on the
            // character: TAB parses, while NUL makes the whole reply unreadable.
            QTest::newRow(qPrintable(
                QStringLiteral("%1, %2").arg(QLatin1String(place.second), QLatin1String(bad.name))))
                << place.first << (json ? bad.json : bad.xml) << json << (json || bad.xmlAllows);
        }
    }
}

// Serves one canned reply to a fresh AccountNet, then checks the result code, the value taken over
// and the return value of the call.
void TestReplyValues::malformedValueIsRefused()
{
    QFETCH(Taken, taken);
    QFETCH(QByteArray, value);
    QFETCH(bool, json);
    // Matters only to the device and SIM rows, where it picks the error code.
    QFETCH(bool, parses);
    using namespace AccountLogin;
    // What an unparsable XML reply ends with; the value never gets looked at.
    const qint64 malformed = parses ? qint64(LOGIN_ERR_PARSER_BODY) : qint64(LOGIN_FAIL);
    const bool clean = value.isEmpty();
    // The value as the service writes it: a clean prefix, the damage, a clean suffix.
    const QByteArray text = "ID-" + value + "-0001";

    auto a = f.addAccount();
    AccountData data = NetFixture::accountData(a.account, a.password);
    // Gives the refused replies something to overwrite, so that a lost token can be noticed.
    data.mToken = kGoodToken;
    data.mTokenValidTime = 3600;
    LoginParam param = NetFixture::loginParam(a.account, a.password);
    bool ok = false;
    // Not always 0 for a clean row: a clean SIM task ID expects CLOUD_LOGIN_CODE_NEED_SIM with ok
    // true, while clean protection and authorization records expect their own codes with ok false.
    qint64 expected = 0;
    if (json) {
        // Joined as text because a JSON writer would escape or replace the damaged bytes. The
        // object is left open after the comma, and each case below adds its member and the closing
        // braces.
        QByteArray plain = R"({"account":")" + a.account.toUtf8() + R"(","expiretime":"600",)";
        QString code = QStringLiteral("0");
        switch (taken) {
        case Taken::LoginToken:
            plain += R"("token":")" + text + R"("})";
            break;
        case Taken::LoginTaskId:
            // Each record ID is sent under the result code it belongs to, with a task ID going
            // with the demand for a SIM login.
            code = QString::number(CLOUD_LOGIN_CODE_NEED_SIM);
            plain += R"("extInfo":{"taskID":")" + text + R"("}})";
            break;
        case Taken::LoginProtectRecord:
            code = QString::number(CLOUD_LOGIN_CODE_PROTECT_USER);
            plain += R"("extInfo":{"protectRecordId":")" + text + R"("}})";
            break;
        // Only LoginAuthRecord gets here, as the JSON branch handles no later value.
        default:
            code = QString::number(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID);
            plain += R"("extInfo":{"logInAuthInfoRecordId":")" + text + R"("}})";
            break;
        }
        f.canned(Endpoint::Login, NetFixture::loginReply(code, plain), 200, -1, "application/json");
        expected = clean ? code.toLongLong() : qint64(LOGIN_ERR_PARSER_BODY);
        if (clean && taken == Taken::LoginAuthRecord) {
            expected = CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID;
        }
        AccountNet net(data, param);
        ok = net.loginCloud();
        const AccountData after = net.getLoginAccount();
        const LoginResult r = net.getLoginResult();
        QCOMPARE(r.getNumCode(), expected);
        // Follows the same cases as the switch above: the token is read from the account, the
        // three IDs from the login result.
        const QString seen = taken == Taken::LoginToken ? after.mToken
            : taken == Taken::LoginTaskId               ? r.getTaskId()
            : taken == Taken::LoginProtectRecord        ? r.getProtectRecordID()
                                                        : r.getAuthRecordID();
        if (clean) {
            QCOMPARE(seen, QString::fromUtf8(text));
        } else {
            // Testing the prefix also catches a value that was cut off at the damage, not just one
            // taken whole.
            QVERIFY(!seen.startsWith(QLatin1String("ID-")));
            // The account as it was before the reply: the good token stays.
            QCOMPARE(after.mToken, kGoodToken);
        }
    } else {
        // Shared by the three XML replies. The validity is usable, so the token text is the only
        // thing that can be wrong.
        const QByteArray token = "<token>" + text + "</token><expiretime>3600</expiretime>";
        AccountNet net(data, param);
        switch (taken) {
        case Taken::RefreshToken:
            // The reply has to be in place before the call that fetches it.
            f.canned(Endpoint::TokenRefresh, NetFixture::xmlReply("<return>0</return>" + token));
            ok = net.refreshToken(kGoodToken);
            // Token upkeep decides on this one code whether to log in again.
            expected = clean ? 0 : qint64(LOGIN_ERR_REFRESH_TOKEN);
            break;
        case Taken::DeviceToken:
            // The entry carries the client's own device ID and an authResult of 1, with which the
            // clean row succeeds and hands over the token.
            f.canned(Endpoint::DeviceAuth,
                NetFixture::xmlReply("<return>0</return><userAuthInfo><deviceID>"
                    + netConfig()->m_deviceId.toUtf8() + "</deviceID><authResult>1</authResult>"
                    + token + "</userAuthInfo>"));
            ok = net.getUserAuthDevInfo(QStringLiteral("RECORD-1"));
            // A damaged value that still parses, such as TAB, expects LOGIN_ERR_PARSER_BODY; one
            // that breaks the XML, such as a lone surrogate, expects LOGIN_FAIL.
            expected = clean ? 0 : malformed;
            break;
        // Only SimToken is left here.
        default:
            f.canned(Endpoint::SimResult,
                NetFixture::xmlReply("<return>0</return><resultCode>1</resultCode>" + token));
            ok = net.querySendSingleMsgResult(QStringLiteral("TASK-1"));
            expected = clean ? 0 : malformed;
            break;
        }
        QCOMPARE(net.getLoginResult().getNumCode(), expected);
        const AccountData after = net.getLoginAccount();
        if (clean) {
            QCOMPARE(after.mToken, QString::fromUtf8(text));
        } else {
            // Asks only that the refused value is absent. Unlike the JSON branch, it does not
            // demand that kGoodToken is still there.
            QVERIFY(!after.mToken.startsWith(QLatin1String("ID-")));
            // A refused reply must not leave the account marked as logged in either.
            QVERIFY(int(after.mLoginState) != LOGIN_STATE_LOGIN_YES);
        }
    }
    // A SIM login that the reply asks for is under way, which the exchange reports as true.
    QCOMPARE(ok, clean && (expected == 0 || expected == CLOUD_LOGIN_CODE_NEED_SIM));
}

QTEST_GUILESS_MAIN(TestReplyValues)
#include "testreplyvalues.moc"
