// SPDX-License-Identifier: BSD-3-Clause
#include "accountbase.h"
#include "qtestprint.h"
#include "testloginresultcases.h"

#include <QtTest>

#include <functional>

using namespace AccountLogin;

namespace AccountLogin {
// Every field a caller can read, so a failed comparison names the difference.
bool operator==(const LoginResult& a, const LoginResult& b)
{
    // Each puzzle is fetched once and compared member by member below, so SlidePuzzle needs no
    // operator== of its own.
    const SlidePuzzle pa = a.getSlidePuzzle();
    const SlidePuzzle pb = b.getSlidePuzzle();
    // Codes are compared as text, which also tells apart codes that have no number: "ABC" and
    // "9432x" both give -1 from getNumCode().
    return a.getCode() == b.getCode() && a.getErrorString() == b.getErrorString()
        && a.getErrorStringCN() == b.getErrorStringCN() && a.getResBody() == b.getResBody()
        && a.getResData() == b.getResData() && a.getResHead() == b.getResHead()
        && a.getQRcodePath() == b.getQRcodePath() && a.getAuthRecordID() == b.getAuthRecordID()
        && a.getProtectRecordID() == b.getProtectRecordID()
        && a.getAuthRecordIDInvalidTime() == b.getAuthRecordIDInvalidTime()
        && a.getProtectRecordIDInvalidTime() == b.getProtectRecordIDInvalidTime()
        && a.getDeviceID() == b.getDeviceID() && a.getLocalHostName() == b.getLocalHostName()
        && a.getImageCode() == b.getImageCode() && a.getRandom() == b.getRandom()
        && a.getSessionID() == b.getSessionID() && a.getTaskId() == b.getTaskId()
        && a.getIot() == b.getIot() && pa.puzzleImg == pb.puzzleImg
        && pa.puzzleWidth == pb.puzzleWidth && pa.backGroundImg == pb.backGroundImg
        && pa.picWidth == pb.picWidth && pa.picHeight == pb.picHeight && pa.picType == pb.picType;
}
} // namespace AccountLogin

// Qt Test runs the private slots in the order declared. A slot ending in _data is not a test
// itself; it runs before the slot of the same name and fills that one's rows.
class TestLoginResult : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void catalogue_data();
    void catalogue();
    void uncatalogued_data();
    void uncatalogued();
    void wrongAccountHasFixedChinese();
    void codeText_data();
    void codeText();
    void setCodeWithoutUpdateKeepsMessages_data();
    void setCodeWithoutUpdateKeepsMessages();
    void setCodeNumberAndTextAgree();
    void copyAndMove();
    void debugOutputLeavesOutProofs_data();
    void debugOutputLeavesOutProofs();
};

void TestLoginResult::defaults()
{
    // A fresh result counts as a failure, not as success. Its messages are the bracketed code, not
    // the "unknown error" that setting -1 with an update gives.
    const LoginResult r;
    QCOMPARE(r.getCode(), QStringLiteral("-1"));
    QCOMPARE(r.getNumCode(), qint64(-1));
    QVERIFY(r.compareCode(-1));
    QCOMPARE(r.getErrorString(), QStringLiteral("(-1)"));
    QCOMPARE(r.getErrorStringCN(), QStringLiteral("(-1)"));
    QCOMPARE(r.getIot(), qint64(NO_IOT));
    QVERIFY(r.getResBody().isEmpty() && r.getResData().isEmpty() && r.getResHead().isEmpty());
    QVERIFY(r.getImageCode().isEmpty());
    QVERIFY(r.getSlidePuzzle().puzzleImg.isEmpty());
}

void TestLoginResult::catalogue_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<qint64>("enumValue");
    QTest::addColumn<QString>("english");
    for (const CatalogueCase& c : kCatalogue) {
        QTest::addRow("%lld %s", c.code, c.name)
            << c.code << c.enumValue << QString::fromLatin1(c.english);
    }
}

// Without a translation installed the Chinese text is the English one, passed through tr().
void TestLoginResult::catalogue()
{
    QFETCH(qint64, code);
    QFETCH(qint64, enumValue);
    QFETCH(QString, english);
    // Checks the library's enumerator against the number written in the table, so a renumbered
    // enumerator fails here before any message is looked at.
    QCOMPARE(enumValue, code);

    LoginResult r;
    r.setCode(code, true);
    QCOMPARE(r.getCode(), QString::number(code));
    QCOMPARE(r.getErrorString(), english);
    QCOMPARE(r.getErrorStringCN(), english);
    // The cast to int loses nothing, as the table's codes run from -10087 to 200059577.
    QCOMPARE(LoginResult::catalogueText(int(code)), english);

    // A second object is used so that messages left by the numeric call cannot satisfy the check
    // on the text overload.
    LoginResult fromText;
    fromText.setCode(QString::number(code), true);
    QCOMPARE(fromText.getErrorString(), english);
}

void TestLoginResult::uncatalogued_data()
{
    QTest::addColumn<qint64>("code");
    QTest::addColumn<qint64>("enumValue");
    for (const CatalogueCase& c : kUncatalogued) {
        QTest::addRow("%lld %s", c.code, c.name) << c.code << c.enumValue;
    }
}

void TestLoginResult::uncatalogued()
{
    QFETCH(qint64, code);
    QFETCH(qint64, enumValue);
    QCOMPARE(enumValue, code);
    LoginResult r;
    // Planted so that a setCode() which left the message alone for an unknown code would fail
    // below.
    r.setErrorString("left over");
    r.setCode(code, true);
    QCOMPARE(r.getErrorString(), QStringLiteral("unknown error"));
    QCOMPARE(r.getErrorStringCN(), QStringLiteral("unknown error"));
}

void TestLoginResult::wrongAccountHasFixedChinese()
{
    // 9103 stands in neither table: its Chinese text is fixed and appears even without a
    // translation, so the rule that both texts agree does not hold for it.
    QCOMPARE(qint64(CLOUD_LOGIN_CODE_PARAMETER_ILLEGAL), qint64(9103));
    LoginResult r;
    r.setCode(9103, true);
    QCOMPARE(r.getErrorString(), QStringLiteral("Account is wrong"));
    QCOMPARE(r.getErrorStringCN(), QString::fromUtf8("请输入正确的手机号"));
}

// Text that is not a number as a whole gives -1, as "9432x" shows: the leading digits are not
// used. A message in brackets is the code itself, shown when no message is held.
void TestLoginResult::codeText_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<qint64>("numCode");
    QTest::addColumn<qint64>("compareWith");
    QTest::addColumn<bool>("compares");
    QTest::addColumn<QString>("english");

    QTest::newRow("success") << "0" << qint64(0) << qint64(0) << true << "login successed";
    QTest::newRow("not a number counts as success for the messages only")
        << "ABC" << qint64(-1) << qint64(0) << false << "(ABC)";
    QTest::newRow("empty code") << "" << qint64(-1) << qint64(0) << false << "()";
    QTest::newRow("beyond 32 bits: value kept, never compares, no message")
        << "9999999999" << qint64(9999999999LL) << qint64(9999999999LL) << false << "(9999999999)";
    // 4294967296 is 2 to the power 32, so its low 32 bits are 0, the success code. Cutting the
    // number down to 32 bits would make it compare equal to 0 and read "login successed".
    QTest::newRow("beyond 32 bits wrapping to a catalogued code")
        << "4294967296" << qint64(4294967296LL) << qint64(0) << false << "(4294967296)";
    QTest::newRow("negative library code")
        << "-10084" << qint64(-10084) << qint64(-10084) << true << "decryption failed";
    QTest::newRow("service code") << "200059548" << qint64(200059548) << qint64(200059548) << true
                                  << "This qrcode not auth";
    QTest::newRow("service code compared with another")
        << "200059548" << qint64(200059548) << qint64(200059549) << false << "This qrcode not auth";
    QTest::newRow("trailing garbage")
        << "9432x" << qint64(-1) << qint64(9432) << false << "(9432x)";
}

void TestLoginResult::codeText()
{
    QFETCH(QString, code);
    QFETCH(qint64, numCode);
    QFETCH(qint64, compareWith);
    QFETCH(bool, compares);
    QFETCH(QString, english);

    LoginResult r;
    // Every row must replace or clear this text; a message left untouched would read "stale".
    r.setErrorString("stale");
    r.setErrorStringCN("stale");
    r.setCode(code, true);
    QCOMPARE(r.getCode(), code);
    QCOMPARE(r.getNumCode(), numCode);
    QCOMPARE(r.compareCode(compareWith), compares);
    // The text overload compares exactly. The same text matches even where the number does not, as
    // for "9999999999", and one added space ends the match.
    QVERIFY(r.compareCode(code));
    QVERIFY(!r.compareCode(code + QLatin1Char(' ')));
    QCOMPARE(r.getErrorString(), english);
}

// The rows cover a code without a catalogue entry, one with an entry and the one with fixed
// Chinese, so keeping the messages cannot depend on what the catalogue knows.
void TestLoginResult::setCodeWithoutUpdateKeepsMessages_data()
{
    QTest::addColumn<qint64>("code");
    QTest::newRow("network failure") << qint64(LOGIN_ERR_NETWORK_FAIL);
    QTest::newRow("catalogued service code") << qint64(CLOUD_LOGIN_CODE_PASSWORD_ERR);
    QTest::newRow("wrong account") << qint64(CLOUD_LOGIN_CODE_PARAMETER_ILLEGAL);
}

void TestLoginResult::setCodeWithoutUpdateKeepsMessages()
{
    QFETCH(qint64, code);
    LoginResult r;
    r.setErrorString("connection refused");
    r.setErrorStringCN("connection refused (cn)");
    r.setCode(code, false);
    QVERIFY(r.compareCode(code));
    QCOMPARE(r.getErrorString(), QStringLiteral("connection refused"));
    QCOMPARE(r.getErrorStringCN(), QStringLiteral("connection refused (cn)"));

    r.setCode(QString::number(code), false);
    QCOMPARE(r.getErrorString(), QStringLiteral("connection refused"));

    // A later success clears the messages, and reports itself as such.
    r.setCode(LOGIN_SUCCESS, true);
    QCOMPARE(r.getErrorString(), QStringLiteral("login successed"));
    QCOMPARE(r.getErrorStringCN(), QStringLiteral("login successed"));
    // The success above cleared the messages, so there is nothing left to keep and the code shows
    // in brackets, "(-2)" for the network failure. The success text must not linger.
    r.setCode(code, false);
    QCOMPARE(r.getErrorString(), QLatin1Char('(') + QString::number(code) + QLatin1Char(')'));
}

void TestLoginResult::setCodeNumberAndTextAgree()
{
    // Whole results are compared, so the two overloads must agree in the stored code text and both
    // messages. This is a plain loop without rows, so the first mismatch ends the test.
    for (const CatalogueCase& c : kCatalogue) {
        LoginResult byNumber;
        byNumber.setCode(c.code, true);
        LoginResult byText;
        byText.setCode(QString::number(c.code), true);
        QCOMPARE(byNumber, byText);
    }
}

void TestLoginResult::copyAndMove()
{
    LoginResult r;
    r.setCode(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID, true);
    r.setResBody("body");
    r.setResData("data");
    r.setResHead("head");
    r.setQRcodePath("/tmp/x.jpg");
    r.setAuthRecordID("auth");
    r.setProtectRecordID("prot");
    r.setAuthRecordIDInvalidTime("t1");
    r.setProtectRecordIDInvalidTime("t2");
    r.setDeviceID("dev");
    r.setLocalHostName("host");
    // The length is given because the data ends in a zero byte: 0x89, P, N, G and 0 make 5 bytes.
    // Without it the array would stop at the zero and hold 4.
    r.setImageCode(QByteArray("\x89PNG\0", 5));
    r.setRandom("rnd");
    r.setSessionID("sess");
    r.setTaskId("task");
    r.setIot(IS_IOT);
    SlidePuzzle p;
    p.puzzleImg = "piece";
    p.picType = "png";
    r.setSlidePuzzle(p);

    const LoginResult copy(r);
    QCOMPARE(copy, r);
    LoginResult assigned;
    assigned = r;
    QCOMPARE(assigned, r);
    LoginResult moved;
    // Moves from a temporary copy, so r keeps its contents and can still serve as the expected
    // value.
    moved = LoginResult(r);
    QCOMPARE(moved, r);
    QCOMPARE(moved.getSlidePuzzle().puzzleImg, QStringLiteral("piece"));
    QCOMPARE(moved.getImageCode(), QByteArray("\x89PNG\0", 5));

    // Writing to one copy must not reach the object it was assigned from, whatever the two share
    // until then.
    assigned.setAuthRecordID("changed");
    QCOMPARE(r.getAuthRecordID(), QStringLiteral("auth"));
}

void TestLoginResult::debugOutputLeavesOutProofs_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("reply body") << "body";
    QTest::newRow("decrypted reply") << "data";
    QTest::newRow("QR login session") << "session";
    QTest::newRow("QR image named after the session") << "path";
    QTest::newRow("login random") << "random";
}

void TestLoginResult::debugOutputLeavesOutProofs()
{
    QFETCH(QString, field);
    const QString secret = QStringLiteral("PROOF6f1c");
    LoginResult r;
    r.setCode(CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID, true);
    r.setAuthRecordID("REC1");
    // The lambdas hold r and secret by reference, so they may run only while both live. Each row
    // calls just one of them, so a failure points to the field that was printed.
    const QMap<QString, std::function<void()>> setters {
        {"body", [&] { r.setResBody(R"({"data":")" + secret + "\"}"); }},
        {"data", [&] { r.setResData(R"({"token":")" + secret + "\"}"); }},
        {"session", [&] { r.setSessionID(secret); }},
        {"path", [&] { r.setQRcodePath("/cache/QRcode/" + secret + ".jpg"); }},
        {"random", [&] { r.setRandom(secret); }},
    };
    // Checked first because value() gives an empty function for an unknown key, and calling that
    // throws.
    QVERIFY(setters.contains(field));
    setters.value(field)();

    // QTest::toString() returns an array made with new[] that the caller has to free.
    const QScopedArrayPointer<char> raw(QTest::toString(r));
    const QByteArray text(raw.data());
    // The code and the record ID must stay in the output; without these checks an empty text would
    // pass.
    QVERIFY(text.contains("200059525"));
    QVERIFY(text.contains("REC1"));
    QVERIFY2(!text.contains(secret.toLatin1()), text.constData());
}

QTEST_GUILESS_MAIN(TestLoginResult)
#include "testloginresult.moc"
