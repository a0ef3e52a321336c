// The request writer against Qt's own indented JSON (the peer compares the two byte for byte),
// and the in-place reply reader against Qt's parser.

#include "accountjson.h"
#include "jsonreadercheck.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

namespace {

// Runs accountjson::Object and the JSON reader against Qt as the reference. On the writing side
// the same members go into an Object and a QJsonObject, and the two indented outputs must match
// byte for byte. On the reading side jsonreadercheck::check takes a text and gives back a
// description of any disagreement, empty when there is none, plus a flag saying whether the
// in-place reader took the text. Fixed rows pin known edges, and seeded random rounds then mix
// those edges in combinations the rows do not list.
QString fromUnits(std::initializer_list<ushort> units)
{
    QString s;
    for (ushort u : units) {
        s.append(QChar(u));
    }
    return s;
}

// Gives 33 units, U+0000 to U+001F and then U+007F. Appending them one by one keeps the leading
// NUL, which would end a plain C string at once.
QString allControls()
{
    QString s;
    for (ushort u = 0; u < 0x20; ++u) {
        s.append(QChar(u));
    }
    return s + QChar(0x7f);
}

} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data fills the table for
// the slot it is named after, which then runs once per row. Renaming one of such a pair without
// the other cuts the test off from its rows.
class TestLoginJson : public QObject
{
    Q_OBJECT

private slots:
    void stringsAsQtWritesThem_data();
    void stringsAsQtWritesThem();
    void membersSortedAndReplaced();
    void nestedObjects();
    void randomObjectsMatchQt();

    void readerAgreesWithQt_data();
    void readerAgreesWithQt();
    void readerAgreesWithQtOnRandomTexts();
};

void TestLoginJson::stringsAsQtWritesThem_data()
{
    // The column name and type must match the QFETCH in the test, which looks the value up by name
    // at run time.
    QTest::addColumn<QString>("value");
    // QString tells null from empty, so both get a row although they hold the same zero
    // characters.
    QTest::newRow("null") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("ascii") << QStringLiteral("13800138000");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c\\\"");
    QTest::newRow("slash kept") << QStringLiteral("a/b</script>");
    QTest::newRow("controls and delete") << allControls();
    QTest::newRow("latin-1") << QStringLiteral("caf\u00e9 \u00ff\u0080");
    // U+07FF is the last code point that takes two bytes in UTF-8, and U+0800 the first that takes
    // three.
    QTest::newRow("two-byte edge") << fromUnits({0x7ff, 0x800});
    QTest::newRow("cjk") << QStringLiteral("\u7528\u6237\u540d");
    // The pair joins into one code point: 0x10000 + 0x3d * 0x400 + 0x200 = U+1F600, four bytes in
    // UTF-8. The rows after it break the pairing in different ways.
    QTest::newRow("surrogate pair") << fromUnits({0xd83d, 0xde00, 0x41});
    QTest::newRow("lone high surrogate") << fromUnits({0x41, 0xd83d, 0x42});
    QTest::newRow("high surrogate at end") << fromUnits({0x41, 0xd800});
    QTest::newRow("lone low surrogate") << fromUnits({0xdc00, 0x41});
    QTest::newRow("pair reversed") << fromUnits({0xde00, 0xd83d});
    // The first high unit stands alone while the second pairs with the low one, so a writer must
    // not drop or consume the second when it finds the first unpaired.
    QTest::newRow("two highs then low") << fromUnits({0xd83d, 0xd83d, 0xde00});
    QTest::newRow("noncharacters") << fromUnits({0xfffe, 0xffff, 0xfdd0});
    QTest::newRow("base64") << QStringLiteral("q8/+Zm9vYmFy==");
    // Plain runs are copied 8 units at a time: a unit to escape or encode at every place.
    const QString run(20, QLatin1Char('x'));
    const ushort odd[] = {'"', '\\', 0x1f, 0x7f, 0xe9, 0x7528, 0xd83d};
    // The bound is inclusive, so the odd unit also lands after the last x. With 20 units of run,
    // the places 0 to 20 cover two blocks of 8, the borders between them and the shorter tail.
    for (int at = 0; at <= run.size(); ++at) {
        for (const ushort u : odd) {
            QTest::addRow("U+%04x at %d", u, at) << run.left(at) + QChar(u) + run.mid(at);
        }
    }
}

void TestLoginJson::stringsAsQtWritesThem()
{
    QFETCH(QString, value);
    accountjson::Object ours;
    ours.insert(QLatin1String("msisdn"), value);
    QJsonObject qt;
    qt.insert(QStringLiteral("msisdn"), value);
    QCOMPARE(ours.toIndentedJson(), QJsonDocument(qt).toJson(QJsonDocument::Indented));
}

void TestLoginJson::membersSortedAndReplaced()
{
    // Upper case sorts before lower case ("verType" before "version"); a key given twice keeps
    // the last value and its kind, in its sorted place.
    accountjson::Object ours;
    QJsonObject qt;
    const auto both = [&](const char* key, const QJsonValue& v) {
        if (v.isString()) {
            ours.insert(QLatin1String(key), v.toString());
        } else {
            ours.insert(QLatin1String(key), qint64(v.toDouble()));
        }
        qt.insert(QLatin1String(key), v);
    };
    both("version", QStringLiteral("1.0"));
    both("verType", QStringLiteral("2"));
    both("msisdn", QStringLiteral("first"));
    both("Zeta", 7);
    both("a\"key", QStringLiteral("x"));
    // Replaces a string with a number, so the kind has to change along with the value.
    both("msisdn", 3);
    both("loginMode", QStringLiteral("0"));
    both("loginMode", QStringLiteral("1"));
    // The magnitude is far below 2^53, so the trip through double in the lambda loses nothing.
    both("n", qint64(-9007199254740));
    // The expected order is Zeta, a"key, loginMode, msisdn, n, verType, version, with loginMode
    // "1" and msisdn 3.
    QCOMPARE(ours.toIndentedJson(), QJsonDocument(qt).toJson(QJsonDocument::Indented));
}

void TestLoginJson::nestedObjects()
{
    accountjson::Object inner;
    inner.insert(QLatin1String("ifOpenAccount"), qint64(1));
    inner.insert(QLatin1String("appId"), QStringLiteral("id\n"));
    accountjson::Object deeper;
    deeper.insert(QLatin1String("k"), QStringLiteral("v"));
    // A child is filled before it is moved into its parent, and is not used again afterwards. The
    // same holds for inner below.
    inner.insert(QLatin1String("z"), std::move(deeper));
    inner.insert(QLatin1String("empty"), accountjson::Object());
    accountjson::Object ours;
    ours.insert(QLatin1String("cpid"), QStringLiteral("c"));
    ours.insert(QLatin1String("extInfo"), std::move(inner));
    ours.insert(QLatin1String("zz"), accountjson::Object());

    // The order of this list does not matter, since QJsonObject keeps its keys sorted; our side
    // gets its members out of order too.
    QJsonObject qtInner {{QStringLiteral("ifOpenAccount"), 1}, {QStringLiteral("appId"), "id\n"},
        {QStringLiteral("z"), QJsonObject {{QStringLiteral("k"), "v"}}},
        {QStringLiteral("empty"), QJsonObject()}};
    QJsonObject qt {{QStringLiteral("cpid"), "c"}, {QStringLiteral("extInfo"), qtInner},
        {QStringLiteral("zz"), QJsonObject()}};
    QCOMPARE(ours.toIndentedJson(), QJsonDocument(qt).toJson(QJsonDocument::Indented));

    // An empty document as well.
    QCOMPARE(accountjson::Object().toIndentedJson(),
        QJsonDocument(QJsonObject()).toJson(QJsonDocument::Indented));
}

void TestLoginJson::randomObjectsMatchQt()
{
    // Strings drawn mostly from the awkward corners: controls, quotes, surrogates.
    static const ushort corners[] = {0x0, 0x1f, 0x20, '"', '\\', 0x7f, 0x80, 0x7ff, 0x800, 0xd7ff,
        0xd800, 0xdbff, 0xdc00, 0xdfff, 0xe000, 0xfffd, 0xffff, 'a', 'Z', '9'};
    static const char* const keys[] = {"msisdn", "cpid", "clienttype", "version", "verType",
        "verfycode", "loginMode", "dycpwd", "pintype", "secinfo", "Upper", "_x"};
    // The fixed seed gives the same sequence on each run, so the round number in a failure is
    // enough to reproduce it.
    QRandomGenerator rng(20261222);
    for (int round = 0; round < 2000; ++round) {
        accountjson::Object ours;
        QJsonObject qt;
        // The upper bound is exclusive: 1 to 9 members out of 12 keys, so repeated keys turn up
        // and exercise replacement as well.
        const int members = rng.bounded(1, 10);
        for (int m = 0; m < members; ++m) {
            const char* key = keys[rng.bounded(int(std::size(keys)))];
            QString value;
            const int len = rng.bounded(0, 12);
            for (int i = 0; i < len; ++i) {
                // One unit in three is drawn from the whole 16-bit range, the others from corners.
                // Units are drawn singly, so surrogates end up paired, alone or reversed by
                // chance.
                value.append(
                    QChar(rng.bounded(3) == 0 ? ushort(rng.bounded(0x10000))
                                              : corners[rng.bounded(int(std::size(corners)))]));
            }
            ours.insert(QLatin1String(key), value);
            qt.insert(QLatin1String(key), value);
        }
        const QByteArray expected = QJsonDocument(qt).toJson(QJsonDocument::Indented);
        const QByteArray got = ours.toIndentedJson();
        if (got != expected) {
            // Hex shows the exact bytes, including those a console would hide or alter.
            QFAIL(qPrintable(
                QStringLiteral("round %1:\n%2\nvs Qt:\n%3")
                    .arg(round)
                    .arg(QString::fromLatin1(got.toHex()), QString::fromLatin1(expected.toHex()))));
        }
    }
}

void TestLoginJson::readerAgreesWithQt_data()
{
    QTest::addColumn<QByteArray>("text");
    // Says whether the in-place reader is expected to take the text itself. False does not mean
    // invalid JSON: 1.5 and 1e2 are valid and still false.
    QTest::addColumn<bool>("plain");
    const QByteArray payload
        = "{\"account\":\"13985700001\",\"areaCode\":\"\",\"belongsPlatform\":0,"
          "\"cutoverStatus\":0,\"deviceid\":\"F53448C7BA2E3183D72A76C305E33EF7\","
          "\"expiretime\":\"7200\",\"provCode\":\"\",\"routerInfo\":[],"
          "\"token\":\"1DE2748747C310B8054BC71E66B439F8\",\"userAssetFlag\":0,"
          "\"userDomainId\":\"\",\"userid\":\"u-13985700001\"}";
    // The service's own forms: these must stay on the in-place path.
    QTest::newRow("login reply") << payload << true;
    QTest::newRow("status reply") << QByteArray("{\"code\":\"0\",\"data\":{\"isDown\":false}}")
                                  << true;
    QTest::newRow("challenge reply")
        << QByteArray("{\"token\":\"\",\"extInfo\":{\"logInAuthInfoRecordId\":\"R1\","
                      "\"recordIdInvalidTime\":\"120\",\"taskID\":null}}")
        << true;
    QTest::newRow("spaces everywhere")
        << QByteArray(" \t\r\n{ \"a\" : 1 ,\n\"b\"\t:\r[ ] , \"c\" : { } , \"d\" : true } \n")
        << true;
    QTest::newRow("empty object") << QByteArray("{}") << true;
    QTest::newRow("empty key and value") << QByteArray("{\"\":\"\"}") << true;
    // Member c has 15 digits, the most accepted here; the 16-digit row below is refused. Any
    // 15-digit integer is below 2^53 = 9007199254740992 and so exact in a double. Members d and e
    // are the lowest 32-bit int and one past the highest.
    QTest::newRow("integers") << QByteArray(
        "{\"a\":0,\"b\":-7,\"c\":999999999999999,\"d\":-2147483648,"
        "\"e\":2147483648,\"f\":null,\"g\":false}")
                              << true;
    QTest::newRow("printable ascii")
        << QByteArray("{\"k\":\" !#$%&'()*+,-./0123456789:;<=>?@AZ[]^_`az{|}~\"}") << true;
    // Valid JSON outside the plain form, and broken texts: left to Qt, whatever it makes of them.
    QTest::newRow("16 digits") << QByteArray("{\"a\":1234567890123456}") << false;
    QTest::newRow("minus zero") << QByteArray("{\"a\":-0}") << false;
    QTest::newRow("leading zero") << QByteArray("{\"a\":01}") << false;
    QTest::newRow("fraction") << QByteArray("{\"a\":1.5}") << false;
    QTest::newRow("exponent") << QByteArray("{\"a\":1e2}") << false;
    QTest::newRow("lone minus") << QByteArray("{\"a\":-}") << false;
    QTest::newRow("escape") << QByteArray("{\"a\":\"x\\ny\"}") << false;
    QTest::newRow("unicode escape") << QByteArray("{\"a\":\"\\u0041\"}") << false;
    QTest::newRow("escaped key") << QByteArray("{\"\\u0061\":1}") << false;
    QTest::newRow("non-ascii") << QByteArray("{\"a\":\"caf\xc3\xa9\"}") << false;
    QTest::newRow("invalid utf-8") << QByteArray("{\"a\":\"\xff\"}") << false;
    QTest::newRow("tab in string") << QByteArray("{\"a\":\"x\ty\"}") << false;
    QTest::newRow("delete in string") << QByteArray("{\"a\":\"x\x7fy\"}") << false;
    QTest::newRow("duplicate key") << QByteArray("{\"a\":1,\"b\":2,\"a\":3}") << false;
    QTest::newRow("duplicate nested key") << QByteArray("{\"o\":{\"a\":1,\"a\":\"x\"}}") << false;
    // Keys have to be unique within one object, not across levels, unlike in the two rows above.
    QTest::newRow("same key at two levels") << QByteArray("{\"a\":{\"a\":1}}") << true;
    // An object may hold an object, but that inner one may not hold a further object, even an
    // empty one. An empty array is still accepted there, as the next row shows.
    QTest::newRow("two levels down") << QByteArray("{\"a\":{\"b\":{}}}") << false;
    QTest::newRow("array in object") << QByteArray("{\"a\":{\"b\":[]}}") << true;
    QTest::newRow("non-empty array") << QByteArray("{\"a\":[1]}") << false;
    QTest::newRow("trailing comma") << QByteArray("{\"a\":1,}") << false;
    QTest::newRow("missing comma") << QByteArray("{\"a\":1 \"b\":2}") << false;
    QTest::newRow("missing colon") << QByteArray("{\"a\" 1}") << false;
    QTest::newRow("garbage after") << QByteArray("{\"a\":1}x") << false;
    // The explicit length of 8 counts the seven visible characters and the NUL. Without it the
    // array would stop at the NUL and the text would be plain.
    QTest::newRow("nul after") << QByteArray("{\"a\":1}\0", 8) << false;
    QTest::newRow("second object") << QByteArray("{}{}") << false;
    QTest::newRow("byte order mark") << QByteArray("\xef\xbb\xbf{\"a\":1}") << false;
    QTest::newRow("unterminated string") << QByteArray("{\"a\":\"x") << false;
    QTest::newRow("unterminated object") << QByteArray("{\"a\":1") << false;
    QTest::newRow("cut after key") << QByteArray("{\"a\"") << false;
    QTest::newRow("word cut") << QByteArray("{\"a\":tru}") << false;
    QTest::newRow("word run on") << QByteArray("{\"a\":truex}") << false;
    QTest::newRow("capital word") << QByteArray("{\"a\":True}") << false;
    QTest::newRow("top-level array") << QByteArray("[]") << false;
    QTest::newRow("top-level string") << QByteArray("\"a\"") << false;
    QTest::newRow("empty text") << QByteArray() << false;
    QTest::newRow("spaces only") << QByteArray("  ") << false;
    // Collects k0 to k32 without the closing brace, so that both rows below can add their own.
    QByteArray many = "{";
    for (int i = 0; i < 33; ++i) {
        many += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":" + QByteArray::number(i);
    }
    QTest::newRow("33 members") << many + "}" << false;
    // Cutting at the last comma drops k32 and leaves k0 to k31, the largest count that must still
    // be accepted.
    QTest::newRow("32 members") << many.left(many.lastIndexOf(',')) + "}" << true;
    // Strings are scanned 8 or 16 units at a time: a character outside the plain form at every
    // place of a long value.
    const QByteArray run(40, 'x');
    QTest::newRow("long plain value") << "{\"k\":\"" + run + "\"}" << true;
    // The last entry is a bare quote, which closes the string early and leaves stray characters
    // behind it.
    const char* const odd[] = {"\\n", "\x7f", "\xc3\xa9", "\t", "\x1f", "\""};
    for (int at = 0; at < run.size(); ++at) {
        for (const char* c : odd) {
            // The cast keeps 0xc3 from being sign-extended where char is signed, which would print
            // as ffffffc3. The name carries just the first byte, so the escape shows as 0x5c.
            QTest::addRow("odd 0x%02x at %d", static_cast<unsigned char>(c[0]), at)
                << "{\"k\":\"" + run.left(at) + c + run.mid(at) + "\"}" << false;
        }
    }
}

void TestLoginJson::readerAgreesWithQt()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, plain);
    bool read = false;
    const QString problem = jsonreadercheck::check(text, &read);
    // Agreement with Qt is checked before the path taken, so a wrong result is reported with its
    // description and not as a bare flag mismatch.
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QCOMPARE(read, plain);
}

void TestLoginJson::readerAgreesWithQtOnRandomTexts()
{
    // Texts built from pieces of the plain form and a few that leave it: whatever the reader
    // accepts, Qt must read to the same members.
    static const char* const keys[] = {"a", "b", "token", "", "a b", "\\u0061", "\xc3\xa9"};
    static const char* const values[] = {"\"x\"", "\"\"", "0", "-12", "123456789012345",
        "1234567890123456", "1.0", "-0", "true", "false", "null", "[]", "[ ]", "[0]", "{}",
        "{\"a\":1}", "{\"b\":{}}", "\"a\\\"b\"", "\"\t\"", "tru", "\"\xc3\xa9\""};
    // Repeating the empty string makes no space the likeliest choice. The vertical tab is not JSON
    // whitespace, so it spoils a text now and then.
    static const char* const spaces[] = {"", "", "", " ", "\n", "\t", "\r\n", "\v"};
    QRandomGenerator rng(20261222);
    // The list must be taken by reference: by value the array would decay to a pointer and the
    // sizeof division would no longer give its length.
    auto pick = [&rng](const auto& list) {
        return list[rng.bounded(int(sizeof(list) / sizeof(list[0])))];
    };
    int read = 0;
    for (int round = 0; round < 4000; ++round) {
        QByteArray text = pick(spaces);
        text += '{';
        const int members = rng.bounded(6);
        for (int m = 0; m < members; ++m) {
            if (m) {
                text += pick(spaces);
                // bounded(40) is 0 about once in 40 draws, and the comma is then left out. The
                // colon is dropped at the same rate and the closing brace about once in 60, so
                // damaged texts occur without crowding out whole ones.
                text += rng.bounded(40) ? "," : "";
            }
            text += pick(spaces);
            text += '"';
            text += pick(keys);
            text += '"';
            text += pick(spaces);
            text += rng.bounded(40) ? ":" : "";
            text += pick(spaces);
            text += pick(values);
        }
        text += pick(spaces);
        text += rng.bounded(60) ? "}" : "";
        text += pick(spaces);
        bool ok = false;
        const QString problem = jsonreadercheck::check(text, &ok);
        QVERIFY2(problem.isEmpty(), qPrintable(problem + QStringLiteral(" in ") + text));
        read += ok ? 1 : 0;
    }
    // The plain form must come up often enough for the comparison to mean something.
    QVERIFY2(read > 400, qPrintable(QString::number(read)));
}

// Supplies a main without a GUI application, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestLoginJson)
#include "testloginjson.moc"
