// The request writer against Qt's own indented JSON: the peer compares the two byte for byte.

#include "accountjson.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QtTest>

namespace {

QString fromUnits(std::initializer_list<ushort> units)
{
    QString s;
    for (ushort u : units) {
        s.append(QChar(u));
    }
    return s;
}

QString allControls()
{
    QString s;
    for (ushort u = 0; u < 0x20; ++u) {
        s.append(QChar(u));
    }
    return s + QChar(0x7f);
}

} // namespace

class TestLoginJson : public QObject
{
    Q_OBJECT

private slots:
    void stringsAsQtWritesThem_data();
    void stringsAsQtWritesThem();
    void membersSortedAndReplaced();
    void nestedObjects();
    void randomObjectsMatchQt();
};

void TestLoginJson::stringsAsQtWritesThem_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("null") << QString();
    QTest::newRow("empty") << QStringLiteral("");
    QTest::newRow("ascii") << QStringLiteral("13800138000");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c\\\"");
    QTest::newRow("slash kept") << QStringLiteral("a/b</script>");
    QTest::newRow("controls and delete") << allControls();
    QTest::newRow("latin-1") << QStringLiteral("caf\u00e9 \u00ff\u0080");
    QTest::newRow("two-byte edge") << fromUnits({0x7ff, 0x800});
    QTest::newRow("cjk") << QStringLiteral("\u7528\u6237\u540d");
    QTest::newRow("surrogate pair") << fromUnits({0xd83d, 0xde00, 0x41});
    QTest::newRow("lone high surrogate") << fromUnits({0x41, 0xd83d, 0x42});
    QTest::newRow("high surrogate at end") << fromUnits({0x41, 0xd800});
    QTest::newRow("lone low surrogate") << fromUnits({0xdc00, 0x41});
    QTest::newRow("pair reversed") << fromUnits({0xde00, 0xd83d});
    QTest::newRow("two highs then low") << fromUnits({0xd83d, 0xd83d, 0xde00});
    QTest::newRow("noncharacters") << fromUnits({0xfffe, 0xffff, 0xfdd0});
    QTest::newRow("base64") << QStringLiteral("q8/+Zm9vYmFy==");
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
    both("msisdn", 3);
    both("loginMode", QStringLiteral("0"));
    both("loginMode", QStringLiteral("1"));
    both("n", qint64(-9007199254740));
    QCOMPARE(ours.toIndentedJson(), QJsonDocument(qt).toJson(QJsonDocument::Indented));
}

void TestLoginJson::nestedObjects()
{
    accountjson::Object inner;
    inner.insert(QLatin1String("ifOpenAccount"), qint64(1));
    inner.insert(QLatin1String("appId"), QStringLiteral("id\n"));
    accountjson::Object deeper;
    deeper.insert(QLatin1String("k"), QStringLiteral("v"));
    inner.insert(QLatin1String("z"), std::move(deeper));
    inner.insert(QLatin1String("empty"), accountjson::Object());
    accountjson::Object ours;
    ours.insert(QLatin1String("cpid"), QStringLiteral("c"));
    ours.insert(QLatin1String("extInfo"), std::move(inner));
    ours.insert(QLatin1String("zz"), accountjson::Object());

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
    QRandomGenerator rng(20261222);
    for (int round = 0; round < 2000; ++round) {
        accountjson::Object ours;
        QJsonObject qt;
        const int members = rng.bounded(1, 10);
        for (int m = 0; m < members; ++m) {
            const char* key = keys[rng.bounded(int(std::size(keys)))];
            QString value;
            const int len = rng.bounded(0, 12);
            for (int i = 0; i < len; ++i) {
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
            QFAIL(qPrintable(
                QStringLiteral("round %1:\n%2\nvs Qt:\n%3")
                    .arg(round)
                    .arg(QString::fromLatin1(got.toHex()), QString::fromLatin1(expected.toHex()))));
        }
    }
}

QTEST_GUILESS_MAIN(TestLoginJson)
#include "testloginjson.moc"
