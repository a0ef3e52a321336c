// SPDX-License-Identifier: BSD-3-Clause
// The account store on real encrypted database files: schema upkeep, repairs, ID allocation,
// the stored forms of passwords, times and routing, and names that look like SQL.

#include "accountdb.h"
#include "accountdb_p.h"
#include "dbbase.h"
#include "deployment.h"
#include "hostpaths.h"
#include "hostservices.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"
#include "sqldatabase.h"
#include "storefixture.h"
#include "testenv.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QtTest>

#include <limits>

namespace {

/** The store with its protected parts reachable, one per test on the test's data directory. */
class StoreUnderTest : public AccountDB
{
public:
    // Opening, table creation and upkeep happen during construction. A test that needs a file in
    // an older state therefore writes it before it constructs the store.
    StoreUnderTest() = default;
    ~StoreUnderTest() override = default;
    using AccountDB::compatibleOldData;
    using AccountDB::createAccountTable;
    using AccountDB::decryptPassword;
    using AccountDB::encryptPassword;
    using AccountDB::getAccountNewID;
};

/** JSON written with single quotes, for readable tables. */
QString json(const char* text)
{
    // Every apostrophe becomes a double quote, so the text cannot hold an apostrophe of its own:
    // {'modName':'m'} turns into {"modName":"m"}.
    return QString::fromLatin1(text).replace(QLatin1Char('\''), QLatin1Char('"'));
}

// Builds a record that fetchAccount() can find: state NORMAL, and cut-over status 1 unless told
// otherwise. Password and token derive from the name, so mixed-up rows show: "a" gets "pw-a" and
// "token-a". The ID is left for addAccount() to fill in.
MailAccount account(const QString& name, int cutover = 1)
{
    MailAccount ma;
    ma.sAccount = name;
    ma.sShowName = name;
    ma.sPassword = QStringLiteral("pw-") + name;
    ma.sToken = QStringLiteral("token-") + name;
    ma.tTokenGetTime = QDateTime::fromSecsSinceEpoch(1700000000);
    ma.iTokenValidTime = 7200;
    ma.cutoverStatus = cutover;
    ma.belongsPlatform = 1;
    ma.accountState = MailAccount::NORMAL;
    return ma;
}

using StoreFixture::column;

// Names in ID order, which is the order of insertion for rows stored through addAccount(). A
// failed query gives an empty list, just as an empty table does.
QStringList accountNames(AccountDB& store)
{
    QStringList names;
    SqlQuery q(store.db());
    if (q.blockExec(QStringLiteral("SELECT account FROM t_account ORDER BY accountID"))) {
        while (q.next()) {
            names << q.value(0).toString();
        }
    }
    return names;
}

// Read straight from the table, whatever the state or cut-over status, so rows that fetchAccount()
// would refuse are counted too.
QList<int> accountIds(AccountDB& store)
{
    QList<int> ids;
    SqlQuery q(store.db());
    if (q.blockExec(QStringLiteral("SELECT accountID FROM t_account ORDER BY accountID"))) {
        while (q.next()) {
            ids << q.value(0).toInt();
        }
    }
    return ids;
}

/** Column names in table order, and the table's stored declaration. */
QStringList schema(AccountDB& store)
{
    // One entry per column in the form "name type default", with nothing after the last blank when
    // there is no default. The CREATE statement comes last, so a caller that wants columns only
    // has to drop the final entry.
    QStringList out;
    SqlQuery q(store.db());
    if (q.blockExec(QStringLiteral("PRAGMA table_info(t_account)"))) {
        while (q.next()) {
            out << q.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                    + q.value(QStringLiteral("type")).toString() + QLatin1Char(' ')
                    + q.value(QStringLiteral("dflt_value")).toString();
        }
    }
    SqlQuery m(store.db());
    if (m.blockExec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='t_account'"))
        && m.next()) {
        out << m.value(0).toString();
    }
    return out;
}

// The order counts, because it is compared with the table's own column order. SQLite appends a
// column added by ALTER TABLE, so the four columns of the oldest table stand first and a new name
// belongs at the end.
const QStringList kColumns = {
    QStringLiteral("accountID"),
    QStringLiteral("account"),
    QStringLiteral("showName"),
    QStringLiteral("password"),
    QStringLiteral("isAutoReceiveHistory"),
    QStringLiteral("loginMode"),
    QStringLiteral("accountType"),
    QStringLiteral("accountState"),
    QStringLiteral("token"),
    QStringLiteral("tokenGetTime"),
    QStringLiteral("tokenValidTime"),
    QStringLiteral("cloudAccount"),
    QStringLiteral("cloudDeviceId"),
    QStringLiteral("provCode"),
    QStringLiteral("safeBoxSessionId"),
    QStringLiteral("safeBoxSessionTime"),
    QStringLiteral("safeBoxSessionValidTime"),
    QStringLiteral("userDomainId"),
    QStringLiteral("cutoverStatus"),
    QStringLiteral("belongsPlatform"),
    QStringLiteral("originalRouter"),
    QStringLiteral("mountDriveId"),
    QStringLiteral("mountHashAlgorithm"),
    QStringLiteral("userAssetFlag"),
    QStringLiteral("sAreaCode"),
    QStringLiteral("sProvCode"),
};

} // namespace

// The tests share no database: each one creates its TestEnv first and its stores after it. Locals
// are destroyed in reverse, so a store closes before the environment under it goes away.
class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void setUpWhileAnotherHoldsTheWriteLock();
    void oldTableGainsColumnsWithDefaults();
    void upkeepTwiceChangesNothing();
    void legacySuffixRepair_data();
    void legacySuffixRepair();
    void duplicateRepair_data();
    void duplicateRepair();
    void idAllocation();
    void recordRoundTrip();
    void nullTimesStoredAsAllOnes();
    void fetchOnlyNormalRowsOfTheAskedCutover_data();
    void fetchOnlyNormalRowsOfTheAskedCutover();
    void modifyHonoursCutover_data();
    void modifyHonoursCutover();
    void passwordForms_data();
    void passwordForms();
    void routingText_data();
    void routingText();
    void namesThatLookLikeSql_data();
    void namesThatLookLikeSql();
    void lookupsWithoutRow();
    void logoutChecks();
    void wrongKeyFailsEveryOperation();
    void failedEncodingKeepsTheStoredPassword();
    void unknownTokenTimeIsRefreshed();
    void idsUniqueAcrossConnections();
    void processesStartedTogether_data();
    void processesStartedTogether();
    void accountNameLookupUsesAnIndex();
    void largeTableReadsAsOneStatement_data();
    void largeTableReadsAsOneStatement();
};

void TestStore::oldTableGainsColumnsWithDefaults()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    {
        // A file as the first version left it: four columns.
        DbBase old(
            QStringLiteral("accountdb"), QLatin1String(TestKeys::databasePassword), QString());
        QVERIFY(old.blockExec(QStringLiteral("CREATE TABLE t_account (accountID INTEGER PRIMARY "
                                             "KEY NOT NULL, account TEXT, showName TEXT, "
                                             "password TEXT)")));
        // ID 3 instead of 1, so that the checks below also show the row kept its ID through the
        // upgrade.
        QVERIFY(old.blockExec(
            QStringLiteral("INSERT INTO t_account VALUES (3, 'old-user', 'Old User', 'x')")));
    }
    // The old connection was closed at the end of its block. Constructing the store finds the
    // four-column table and adds the rest.
    StoreUnderTest store;
    QStringList names;
    for (const QString& c : schema(store)) {
        // The text before the first blank is the column name: "token TEXT ..." gives "token".
        names << c.section(QLatin1Char(' '), 0, 0);
    }
    names.removeLast(); // the declaration
    QCOMPARE(names, kColumns);

    // What a row written before these columns existed must hold afterwards. Most are 0, but
    // accountType 5, belongsPlatform 20 and isAutoReceiveHistory 1 would come out wrong if a
    // column were added without its default.
    const QMap<QString, QVariant> defaults = {
        {QStringLiteral("isAutoReceiveHistory"), 1},
        {QStringLiteral("loginMode"), 0},
        {QStringLiteral("accountType"), 5},
        {QStringLiteral("accountState"), 0},
        {QStringLiteral("tokenGetTime"), 0},
        {QStringLiteral("tokenValidTime"), 0},
        {QStringLiteral("safeBoxSessionTime"), 0},
        {QStringLiteral("safeBoxSessionValidTime"), 0},
        {QStringLiteral("cutoverStatus"), 0},
        {QStringLiteral("belongsPlatform"), 20},
        {QStringLiteral("userAssetFlag"), 0},
    };
    for (auto it = defaults.constBegin(); it != defaults.constEnd(); ++it) {
        QCOMPARE(column(store, 3, it.key()).toInt(), it.value().toInt());
    }
    for (const QString& text : {QStringLiteral("token"), QStringLiteral("originalRouter"),
             QStringLiteral("mountDriveId"), QStringLiteral("sProvCode")}) {
        QCOMPARE(column(store, 3, text).toString(), QString());
    }
    QCOMPARE(column(store, 3, QStringLiteral("account")).toString(), QStringLiteral("old-user"));

    // The old row is usable: the default state is NORMAL and the cut-over status 0.
    MailAccount ma;
    // fetchAccount() reads the wanted cut-over status from the record passed in, so it has to be
    // set before the call.
    ma.cutoverStatus = 0;
    QVERIFY(store.fetchAccount(3, ma, false));
    QCOMPARE(ma.sShowName, QStringLiteral("Old User"));
    // The column default 5 from the table above reads back as UnknownType.
    QCOMPARE(ma.accountType, int(MailAccount::UnknownType));
}

void TestStore::upkeepTwiceChangesNothing()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("13800000001"));
    QVERIFY(store.addAccount(ma));
    // Taken after the constructor has done its upkeep, so the comparison is between a finished
    // table and the same table after two more passes.
    const QStringList before = schema(store);
    // Only the cut-over status matters to the query. The token starts as "token-", so a fetch that
    // filled nothing in would not match the stored one.
    MailAccount first = account(QString());
    QVERIFY(store.fetchAccount(ma.iID, first, false));

    // Finding nothing to do counts as success, on a table with rows as well.
    QVERIFY(store.createAccountTable());
    QVERIFY(store.createAccountTable());
    QCOMPARE(schema(store), before);
    MailAccount again = account(QString());
    QVERIFY(store.fetchAccount(ma.iID, again, false));
    QCOMPARE(again.sAccount, first.sAccount);
    QCOMPARE(again.sToken, first.sToken);
    QCOMPARE(accountIds(store), QList<int> {ma.iID});
}

void TestStore::legacySuffixRepair_data()
{
    QTest::addColumn<QString>("domain");
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("suffix stripped, others kept")
        << QStringLiteral("legacy.invalid")
        << QStringList {QStringLiteral("alice@legacy.invalid"), QStringLiteral("bob"),
               QStringLiteral("carol@other.invalid"), QStringLiteral("dave@legacy.invalid.evil"),
               QStringLiteral("erin@legacyXinvalid")}
        << QStringList {QStringLiteral("alice"), QStringLiteral("bob"),
               QStringLiteral("carol@other.invalid"), QStringLiteral("dave@legacy.invalid.evil"),
               QStringLiteral("erin@legacyXinvalid")};
    // In an SQL LIKE pattern % stands for any run of characters and _ for any single one, so
    // "le%ga_y.invalid" would also match the u and w names. Compared literally, only v carries the
    // suffix.
    QTest::newRow("pattern characters in the setting match only themselves")
        << QStringLiteral("le%ga_y.invalid")
        << QStringList {QStringLiteral("u@leXXgaZy.invalid"), QStringLiteral("v@le%ga_y.invalid"),
               QStringLiteral("w@le%gaay.invalid")}
        << QStringList {QStringLiteral("u@leXXgaZy.invalid"), QStringLiteral("v"),
               QStringLiteral("w@le%gaay.invalid")};
    QTest::newRow("no name carries the suffix")
        << QStringLiteral("legacy.invalid")
        << QStringList {QStringLiteral("13800000001"), QStringLiteral("x@y.invalid")}
        << QStringList {QStringLiteral("13800000001"), QStringLiteral("x@y.invalid")};
    // The row stays and its name becomes empty; the repair does not delete it.
    QTest::newRow("name that is only the suffix")
        << QStringLiteral("legacy.invalid") << QStringList {QStringLiteral("@legacy.invalid")}
        << QStringList {QString()};
}

void TestStore::legacySuffixRepair()
{
    QFETCH(QString, domain);
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);
    TestEnv env(QStringLiteral("127.0.0.1:9"), {{QStringLiteral("mail/legacyDomain"), domain}});
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    {
        StoreUnderTest store;
        for (const QString& name : stored) {
            MailAccount ma = account(name);
            QVERIFY(store.addAccount(ma));
        }
        // Storing a name does not strip the suffix by itself, so the change seen after reopening
        // is the repair's work.
        QCOMPARE(accountNames(store), stored);
        // As an older version left the file: it had no note of upkeep passes run.
        QVERIFY(store.blockExec(QStringLiteral("DROP TABLE t_account_upkeep")));
    }
    // The repair runs when the store is opened.
    {
        StoreUnderTest reopened;
        QCOMPARE(accountNames(reopened), expected);
        // Added after the repair pass with the very suffix that pass removes. It must survive the
        // next opening, which shows that the recorded pass is not run again.
        MailAccount later = account(QStringLiteral("later@") + domain);
        QVERIFY(reopened.addAccount(later));
    }
    // Once per file: later opens do not read every row again.
    StoreUnderTest again;
    QCOMPARE(accountNames(again), expected + QStringList {QStringLiteral("later@") + domain});
}

// The kept column lists IDs. Rows go into an empty table one after another, so the first name gets
// ID 1, the second ID 2 and so on.
void TestStore::duplicateRepair_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("cutovers");
    QTest::addColumn<QList<int>>("kept");

    QTest::newRow("empty table") << QStringList() << QList<int>() << QList<int>();
    // The names a, b, a, a take IDs 1 to 4. Rows 3 and 4 repeat row 1 and go, which leaves 1 and
    // 2.
    QTest::newRow("three rows, status 1: lowest ID stays") << QStringList {QStringLiteral("a"),
        QStringLiteral("b"), QStringLiteral("a"),
        QStringLiteral("a")} << QList<int> {1, 1, 1, 1} << QList<int> {1, 2};
    // Rows are duplicates only when name and cut-over status both agree.
    QTest::newRow("status 0 and 1 of one name are both kept") << QStringList {QStringLiteral("a"),
        QStringLiteral("a")} << QList<int> {0, 1} << QList<int> {1, 2};
    QTest::newRow("status 0 duplicates merged")
        << QStringList {QStringLiteral("a"), QStringLiteral("a")} << QList<int> {0, 0}
        << QList<int> {1};
    QTest::newRow("status 20 never merged")
        << QStringList {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a")}
        << QList<int> {20, 20, 20} << QList<int> {1, 2, 3};
    // The quote has to reach the comparison as data; pasted into the SQL text it would end the
    // literal early.
    QTest::newRow("name with a quote")
        << QStringList {QStringLiteral("o'neil"), QStringLiteral("o'neil")} << QList<int> {1, 1}
        << QList<int> {1};
}

void TestStore::duplicateRepair()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, cutovers);
    QFETCH(QList<int>, kept);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    for (int i = 0; i < names.size(); ++i) {
        MailAccount ma = account(names.at(i), cutovers.at(i));
        // The table accepts a repeated name, so the duplicates can be made through the normal
        // call.
        QVERIFY(store.addAccount(ma));
    }
    // True also for the empty table and for rows that need no merging.
    QVERIFY(store.checkAndResetAccountData());
    QCOMPARE(accountIds(store), kept);
}

void TestStore::idAllocation()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    // On an empty table the first ID is 1. Asking does not reserve it: the insertion that follows
    // gets 1 again.
    QCOMPARE(store.getAccountNewID(QString()), 1);
    MailAccount a = account(QStringLiteral("a"));
    QVERIFY(store.addAccount(a));
    QCOMPARE(a.iID, 1);
    MailAccount b = account(QStringLiteral("b"));
    QVERIFY(store.addAccount(b));
    QCOMPARE(b.iID, 2);
    // Leaves a gap between 2 and 7. The next ID is the highest one plus one, 8, and not the free
    // 3.
    QVERIFY(store.blockExec(
        QStringLiteral("INSERT INTO t_account (accountID, account) VALUES (7, 'seventh')")));
    MailAccount c = account(QStringLiteral("c"));
    QVERIFY(store.addAccount(c));
    QCOMPARE(c.iID, 8);
    // Row 8 was the highest, so with it gone the highest is 7 and the next insertion receives 8
    // again. An ID kept elsewhere can therefore come to mean another account after a deletion.
    QVERIFY(store.deleteAccount(8));
    MailAccount d = account(QStringLiteral("d"));
    QVERIFY(store.addAccount(d));
    QCOMPARE(d.iID, 8);
    QCOMPARE(accountIds(store), (QList<int> {1, 2, 7, 8}));

    // A failed insertion still hands out the ID: a row with that ID already exists.
    QVERIFY(store.blockExec(QStringLiteral(
        "CREATE TRIGGER refuse BEFORE INSERT ON t_account BEGIN SELECT RAISE(ABORT, 'no'); END")));
    MailAccount e = account(QStringLiteral("e"));
    QVERIFY(!store.addAccount(e));
    // The trigger refused the row, yet the record carries 9, one above the highest stored ID. A
    // caller has to go by the return value and not by the ID.
    QCOMPARE(e.iID, 9);
}

// Stores a record with a recognisable value in its fields and compares them one by one after
// reading. A new stored field needs a value here and a comparison below.
void TestStore::recordRoundTrip()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("13800000002"));
    ma.loginMode = MailAccount::SIMLoginMode;
    ma.accountType = MailAccount::PhoneNum;
    ma.sCloudAccount = QStringLiteral("cloud");
    ma.sCloudDeviceId = QStringLiteral("dev-1");
    ma.iProvCode = 571;
    ma.sSafeBoxSessionID = QStringLiteral("safe-session");
    ma.tSafeBoxSessionTime = QDateTime::fromSecsSinceEpoch(1700001234);
    ma.iSafeBoxSessionValidTime = 600;
    // An unsigned 32-bit number ends at 4294967295, so a column or conversion of that width would
    // cut this value.
    ma.iTokenValidTime = Q_INT64_C(5000000000); // needs 64 bits
    ma.userDomainId = QStringLiteral("domain-1");
    ma.userAssetFlag = 3;
    ma.m_areaCode = QStringLiteral("0571");
    ma.m_provCode = QStringLiteral("ZJ");
    QVERIFY(store.addAccount(ma));

    MailAccount back;
    // The status is the filter for the fetch and must equal the stored 1, or no row is found.
    back.cutoverStatus = 1;
    // The value has no place in the table, so a fetch must leave the caller's 42 alone.
    back.iSeq = 42;
    QVERIFY(store.fetchAccount(ma.iID, back, false));
    QCOMPARE(back.iID, ma.iID);
    QCOMPARE(back.iSeq, 42); // no column
    QCOMPARE(back.sAccount, ma.sAccount);
    QCOMPARE(back.sPassword, ma.sPassword);
    QCOMPARE(back.loginMode, ma.loginMode);
    QCOMPARE(back.accountType, ma.accountType);
    QCOMPARE(back.sToken, ma.sToken);
    QCOMPARE(back.tTokenGetTime, ma.tTokenGetTime);
    QCOMPARE(back.iTokenValidTime, ma.iTokenValidTime);
    QCOMPARE(back.sCloudAccount, ma.sCloudAccount);
    QCOMPARE(back.sCloudDeviceId, ma.sCloudDeviceId);
    QCOMPARE(back.iProvCode, ma.iProvCode);
    QCOMPARE(back.sSafeBoxSessionID, ma.sSafeBoxSessionID);
    QCOMPARE(back.tSafeBoxSessionTime, ma.tSafeBoxSessionTime);
    QCOMPARE(back.iSafeBoxSessionValidTime, ma.iSafeBoxSessionValidTime);
    QCOMPARE(back.userDomainId, ma.userDomainId);
    QCOMPARE(back.belongsPlatform, ma.belongsPlatform);
    QCOMPARE(back.userAssetFlag, ma.userAssetFlag);
    QCOMPARE(back.m_areaCode, ma.m_areaCode);
    QCOMPARE(back.m_provCode, ma.m_provCode);
    QCOMPARE(store.getAccountIdByUserDomainId(QStringLiteral("domain-1")), ma.iID);

    // The password is not kept as typed, and the file does not show the token.
    QVERIFY(column(store, ma.iID, QStringLiteral("password")).toString() != ma.sPassword);
    // In write-ahead logging SQLite puts changed pages into the -wal file first, so a readable
    // token could stand there while the main file shows none.
    for (const QString& suffix : {QString(), QStringLiteral("-wal")}) {
        QFile file(store.db().filePath() + suffix);
        // The -wal file may be absent, in which case the loop goes on. The main file has to open,
        // hence the check on the empty suffix.
        if (!file.open(QIODevice::ReadOnly)) {
            QVERIFY2(!suffix.isEmpty(), qPrintable(file.fileName()));
            continue;
        }
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains(ma.sToken.toUtf8()));
        QVERIFY(!bytes.contains(ma.sCloudDeviceId.toUtf8()));
        // A plain SQLite file begins with this text; in an encrypted one the header is unreadable
        // too.
        QVERIFY(!bytes.startsWith("SQLite format 3"));
    }

    // The list is replaced and not added to: the 99 must be gone afterwards.
    QVector<int> ids {99};
    QVERIFY(store.fetchAllAccount(ids));
    QCOMPARE(ids, QVector<int> {ma.iID});
}

void TestStore::nullTimesStoredAsAllOnes()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("a"));
    // Both times are made null, because each has a column of its own and both must take the same
    // marker.
    ma.tTokenGetTime = QDateTime();
    ma.tSafeBoxSessionTime = QDateTime();
    QVERIFY(store.addAccount(ma));
    // 4294967295, all 32 bits set. Held in 64 bits, since a signed 32-bit integer would turn it
    // into -1.
    const qint64 allOnes = std::numeric_limits<quint32>::max();
    QCOMPARE(column(store, ma.iID, QStringLiteral("tokenGetTime")).toLongLong(), allOnes);
    QCOMPARE(column(store, ma.iID, QStringLiteral("safeBoxSessionTime")).toLongLong(), allOnes);
    MailAccount back;
    back.cutoverStatus = 1;
    QVERIFY(store.fetchAccount(ma.iID, back, false));
    // All ones means "time unknown", not a date in 2106.
    QVERIFY(back.tTokenGetTime.isNull());
    QVERIFY(back.tSafeBoxSessionTime.isNull());
    // Writing the record back must turn null into the marker again, so a read and a write leave an
    // unknown time unknown.
    QVERIFY(store.modifyAccount(back));
    QCOMPARE(column(store, ma.iID, QStringLiteral("tokenGetTime")).toLongLong(), allOnes);
}

// A row is found only when its state is NORMAL and its status equals the asked one. The rows
// change one condition at a time.
void TestStore::fetchOnlyNormalRowsOfTheAskedCutover_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("storedCutover");
    QTest::addColumn<int>("askedCutover");
    QTest::addColumn<bool>("found");
    QTest::newRow("normal, same status") << int(MailAccount::NORMAL) << 1 << 1 << true;
    QTest::newRow("normal, status 0 asked for 0") << int(MailAccount::NORMAL) << 0 << 0 << true;
    QTest::newRow("quit") << int(MailAccount::QUIT) << 1 << 1 << false;
    QTest::newRow("lock") << int(MailAccount::LOCK) << 1 << 1 << false;
    QTest::newRow("other status") << int(MailAccount::NORMAL) << 0 << 1 << false;
    QTest::newRow("status 20 not asked") << int(MailAccount::NORMAL) << 20 << 1 << false;
}

void TestStore::fetchOnlyNormalRowsOfTheAskedCutover()
{
    QFETCH(int, state);
    QFETCH(int, storedCutover);
    QFETCH(int, askedCutover);
    QFETCH(bool, found);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("a"), storedCutover);
    ma.accountState = state;
    QVERIFY(store.addAccount(ma));

    MailAccount out;
    out.cutoverStatus = askedCutover;
    // Marks the output record: a fetch that finds nothing must leave it as the caller passed it.
    out.sAccount = QStringLiteral("untouched");
    QCOMPARE(store.fetchAccount(ma.iID, out, false), found);
    QCOMPARE(out.sAccount, found ? ma.sAccount : QStringLiteral("untouched"));

    QVector<int> ids;
    QVERIFY(store.fetchAllAccount(ids));
    // The list goes by state alone. The row with status 20 is listed although fetchAccount() asked
    // for status 1 does not find it.
    QCOMPARE(ids.contains(ma.iID), state == MailAccount::NORMAL);
}

// A record updates a row of its own status, and a record with status 1 also takes over a row with
// status 20. The pairs 0 and 1 do not touch each other in either direction.
void TestStore::modifyHonoursCutover_data()
{
    QTest::addColumn<int>("storedCutover");
    QTest::addColumn<int>("recordCutover");
    QTest::addColumn<bool>("changes");
    QTest::newRow("same status") << 1 << 1 << true;
    QTest::newRow("record 1 against row 0") << 0 << 1 << false;
    QTest::newRow("record 1 against row 20") << 20 << 1 << true;
    QTest::newRow("record 0 against row 1") << 1 << 0 << false;
}

void TestStore::modifyHonoursCutover()
{
    QFETCH(int, storedCutover);
    QFETCH(int, recordCutover);
    QFETCH(bool, changes);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("a"), storedCutover);
    QVERIFY(store.addAccount(ma));
    // Set by its own call and absent from what modifyAccount() writes, so the value must still be
    // there after the update.
    QVERIFY(store.modifyMountDriveId(ma.sAccount, QStringLiteral("drive")));

    MailAccount changed = ma;
    changed.sAccount = QStringLiteral("renamed"); // never written by the update
    changed.cutoverStatus = recordCutover;
    changed.sToken = QStringLiteral("new-token");
    changed.sPassword = QStringLiteral("new-password");
    QVERIFY(store.modifyAccount(changed)); // true also when no row matched

    QCOMPARE(column(store, ma.iID, QStringLiteral("token")).toString(),
        changes ? changed.sToken : ma.sToken);
    // A matching update also writes the record's status: the row stored with 20 ends up with 1.
    QCOMPARE(column(store, ma.iID, QStringLiteral("cutoverStatus")).toInt(),
        changes ? recordCutover : storedCutover);
    QCOMPARE(column(store, ma.iID, QStringLiteral("account")).toString(), ma.sAccount);
    QCOMPARE(
        column(store, ma.iID, QStringLiteral("mountDriveId")).toString(), QStringLiteral("drive"));
    if (changes) {
        MailAccount back;
        // After the update the row has the record's status, so the stored one would no longer find
        // it in the 20 to 1 case.
        back.cutoverStatus = recordCutover;
        QVERIFY(store.fetchAccount(ma.iID, back, false));
        QCOMPARE(back.sPassword, changed.sPassword);
    }
}

// Each value goes through both forms. Characters outside the BMP take two UTF-16 units in a
// QString, so they would show a conversion that handles units one at a time.
void TestStore::passwordForms_data()
{
    QTest::addColumn<QString>("password");
    QTest::newRow("ascii") << QStringLiteral("Secret#123");
    QTest::newRow("empty") << QString();
    QTest::newRow("latin and CJK") << QStringLiteral("p\u00e4ss\u5bc6\u7801");
    QTest::newRow("outside the BMP") << QStringLiteral("a\U0001F600b\U0001F511");
    QTest::newRow("line breaks") << QStringLiteral("line1\r\nline2\n");
    QTest::newRow("quotes") << QStringLiteral("it's \"x\"");
}

void TestStore::passwordForms()
{
    QFETCH(QString, password);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    // The current form loses carriage returns and line feeds, so "line1\r\nline2\n" comes back as
    // "line1line2". The old form returns them unchanged.
    const QString withoutBreaks = QString(password).remove(QRegularExpression("[\r\n]"));

    // Current form, through the store.
    MailAccount ma = account(QStringLiteral("a"));
    ma.sPassword = password;
    QVERIFY(store.addAccount(ma));
    const QString stored = column(store, ma.iID, QStringLiteral("password")).toString();
    // Every string contains the empty string, so this check would fail for the empty password
    // whatever was stored.
    if (!password.isEmpty()) {
        QVERIFY(!stored.contains(password));
    }
    MailAccount back;
    back.cutoverStatus = 1;
    QVERIFY(store.fetchAccount(ma.iID, back, false));
    QCOMPARE(back.sPassword, withoutBreaks);

    // Old form: written by the old encoder, read with the flag.
    const QString old = store.encryptPassword(password, true);
    QCOMPARE(store.decryptPassword(old, true), password);
    // Written with plain SQL because addAccount() stores the current form only.
    SqlQuery q(store.db());
    q.prepare(QStringLiteral("UPDATE t_account SET password=? WHERE accountID=?"));
    q.addBindValue(old);
    q.addBindValue(ma.iID);
    // The empty text makes blockExec() run the statement prepared above with its bound values.
    QVERIFY(q.blockExec(QString()));
    MailAccount oldBack;
    oldBack.cutoverStatus = 1;
    // The flag selects the old decoding. The row itself does not say which form it holds, so the
    // caller has to know.
    QVERIFY(store.fetchAccount(ma.iID, oldBack, true));
    QCOMPARE(oldBack.sPassword, password);
}

void TestStore::routingText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("entries"); // "module|http|https|hash" per entry

    QTest::newRow("one entry without hashName")
        << json("[{'modName':'personal','httpUrl':'http://a','httpsUrl':'https://a'}]")
        << QStringList {QStringLiteral("personal|http://a|https://a|")};
    QTest::newRow("two entries in order")
        << json("[{'modName':'m1','hashName':'h1'},{'modName':'m2','httpsUrl':'s'}]")
        << QStringList {QStringLiteral("m1|||h1"), QStringLiteral("m2||s|")};
    // The 7 gives an empty entry and is not skipped, so the entries keep their positions in the
    // array.
    QTest::newRow("element that is not an object") << json(
        "[7,{'modName':'m'}]") << QStringList {QStringLiteral("|||"), QStringLiteral("m|||")};
    // A number, null or an array where text belongs reads as empty text, and the entry remains.
    QTest::newRow("value that is not text")
        << json("[{'modName':5,'httpUrl':null,'httpsUrl':['x']}]")
        << QStringList {QStringLiteral("|||")};
    QTest::newRow("empty text") << QString() << QStringList();
    // Text that is no JSON array gives no entries, and the fetch still succeeds. One bad routing
    // value does not make the account unreadable.
    QTest::newRow("malformed") << QStringLiteral("[{\"modName\":") << QStringList();
    QTest::newRow("object, not an array") << json("{'modName':'m'}") << QStringList();
}

void TestStore::routingText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, entries);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("a"));
    ma.originalRouter = text;
    QVERIFY(store.addAccount(ma));

    MailAccount back;
    back.cutoverStatus = 1;
    back.routerAddr.append(RouterAddr()); // replaced, not appended to
    QVERIFY(store.fetchAccount(ma.iID, back, false));
    QStringList got;
    for (const RouterAddr& r : qAsConst(back.routerAddr)) {
        got << r.m_moduleName + QLatin1Char('|') + r.m_httpUrl + QLatin1Char('|') + r.m_httpsUrl
                + QLatin1Char('|') + r.m_hashName;
    }
    QCOMPARE(got, entries);
    // The stored text comes back as it was written, also when no entry could be read from it.
    QCOMPARE(back.originalRouter, text.isNull() ? QString() : text);
}

void TestStore::namesThatLookLikeSql_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("single quote") << QStringLiteral("o'brien@x.invalid");
    // Pasted into a WHERE clause, this closes the literal and makes the condition true for every
    // row, so an update would reach the bystander as well.
    QTest::newRow("always-true clause") << QStringLiteral("' OR '1'='1");
    QTest::newRow("statement injection") << QStringLiteral("x'); DROP TABLE t_account; --");
    QTest::newRow("double quotes and keywords")
        << QStringLiteral("\"SELECT\" * FROM \"t_account\"");
    // As a LIKE pattern this matches any name of at least one character, the bystander included.
    QTest::newRow("pattern characters") << QStringLiteral("%_%");
}

void TestStore::namesThatLookLikeSql()
{
    QFETCH(QString, name);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount other = account(QStringLiteral("bystander"));
    QVERIFY(store.addAccount(other));
    // Something of the bystander's own to lose: an update that hits too many rows would overwrite
    // it.
    QVERIFY(store.modifyMountDriveId(other.sAccount, QStringLiteral("bystander-drive")));
    MailAccount ma = account(name);
    ma.userDomainId = name;
    QVERIFY(store.addAccount(ma));

    QVERIFY(store.modifyMountDriveId(name, QStringLiteral("drive-1")));
    QString drive;
    QVERIFY(store.getMountDriveId(name, drive));
    QCOMPARE(drive, QStringLiteral("drive-1"));
    QVERIFY(store.modifyMountHashAlgorithm(name, QStringLiteral("sha256")));
    QVERIFY(store.modifyUserAddr(name, QStringLiteral("[]")));
    // The status stays 1, the one ma carries. With 0 in the row, the modifyAccount() call further
    // down would match nothing and the account would not become QUIT.
    int cutover = 1, platform = 2, asset = 3;
    QVERIFY(store.modifyUserStatus(name, name, cutover, platform, QStringLiteral("[]"), asset));
    QString userId, hash;
    QVERIFY(store.getMountHashAlgorithm(name, userId, hash));
    QCOMPARE(userId, name);
    QCOMPARE(hash, QStringLiteral("sha256"));
    QCOMPARE(store.getAccountIdByUserDomainId(name), ma.iID);

    ma.accountState = MailAccount::QUIT;
    QVERIFY(store.modifyAccount(ma));
    QVERIFY(store.checkAccountIsLogOut(name));
    QVERIFY(!store.checkAccountIsLogOut(other.sAccount));
    // The repair handles stored names as well. With one row per name it must not delete anything.
    QVERIFY(store.checkAndResetAccountData());

    // The bystander is untouched and the table is whole.
    QCOMPARE(accountNames(store), (QStringList {other.sAccount, name}));
    QString otherDrive;
    QVERIFY(store.getMountDriveId(other.sAccount, otherDrive));
    QCOMPARE(otherDrive, QStringLiteral("bystander-drive"));
    QCOMPARE(column(store, other.iID, QStringLiteral("userDomainId")).toString(), QString());
}

void TestStore::lookupsWithoutRow()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    // Outputs are filled beforehand, so that "no such row" can be told from "found an empty
    // value": the call succeeds and leaves them alone.
    QString drive = QStringLiteral("caller");
    QVERIFY(store.getMountDriveId(QStringLiteral("nobody"), drive));
    QCOMPARE(drive, QStringLiteral("caller"));
    QString userId = QStringLiteral("u"), hash = QStringLiteral("h");
    QVERIFY(store.getMountHashAlgorithm(QStringLiteral("nobody"), userId, hash));
    QCOMPARE(userId, QStringLiteral("u"));
    QCOMPARE(hash, QStringLiteral("h"));
    // -1 stands for no account; stored IDs begin at 1.
    QCOMPARE(store.getAccountIdByUserDomainId(QStringLiteral("nobody")), -1);
    // An update or a deletion that matches no row is still a success. Only a database error makes
    // these calls fail.
    QVERIFY(store.modifyUserAddr(QStringLiteral("nobody"), QStringLiteral("[]")));
    // An unknown name does not count as logged out; that takes a row in state QUIT.
    QVERIFY(!store.checkAccountIsLogOut(QStringLiteral("nobody")));
    QVERIFY(store.deleteAccount(12345));
}

void TestStore::logoutChecks()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount normal = account(QStringLiteral("n"), 1);
    QVERIFY(store.addAccount(normal));
    // The logged-out account has status 0, so the lookup by name below also shows that it does not
    // ask for a particular status.
    MailAccount quit0 = account(QStringLiteral("q"), 0);
    quit0.accountState = MailAccount::QUIT;
    QVERIFY(store.addAccount(quit0));

    QVERIFY(!store.checkAccountIsLogOut(QStringLiteral("n")));
    QVERIFY(store.checkAccountIsLogOut(QStringLiteral("q")));

    MailAccount probe;
    probe.sAccount = QStringLiteral("q");
    probe.cutoverStatus = 1;
    // A value no row can have been given, to show whether the call wrote the ID. It does so only
    // when name, status and state all fit.
    probe.iID = -7;
    QVERIFY(!store.checkAccountIsLogOut(probe));
    QCOMPARE(probe.iID, -7);
    probe.cutoverStatus = 0;
    QVERIFY(store.checkAccountIsLogOut(probe));
    QCOMPARE(probe.iID, quit0.iID);
}

void TestStore::wrongKeyFailsEveryOperation()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    {
        StoreUnderTest store;
        MailAccount ma = account(QStringLiteral("a"));
        QVERIFY(store.addAccount(ma));
    }
    const QString otherKey = QStringLiteral("other_987654");
    // The first block created the file under the right key. The deployment is now rewritten with
    // another key, and the next store takes that one when it opens the same file.
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    values.insert(QStringLiteral("keys/databasePassword"), otherKey);
    QVERIFY(env.writeDeployment(values));

    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("b"));
    QVERIFY(!store.addAccount(ma));
    MailAccount out;
    out.cutoverStatus = 1;
    out.sAccount = QStringLiteral("untouched");
    QVERIFY(!store.fetchAccount(1, out, false));
    QCOMPARE(out.sAccount, QStringLiteral("untouched"));
    QVector<int> ids {5};
    QVERIFY(!store.fetchAllAccount(ids));
    // After a failure the list keeps its 5. An emptied list would look like a database without
    // accounts.
    QCOMPARE(ids, QVector<int> {5});
    // A failed lookup gives the same -1 as a missing row, so this result alone does not tell the
    // two apart.
    QCOMPARE(store.getAccountIdByUserDomainId(QString()), -1);
    QString drive = QStringLiteral("d");
    QVERIFY(!store.getMountDriveId(QStringLiteral("a"), drive));
    QCOMPARE(drive, QStringLiteral("d"));
    QVERIFY(!store.modifyAccount(ma));
    QVERIFY(!store.deleteAccount(1));
    QVERIFY(!store.checkAndResetAccountData());

    QVERIFY(env.logContains(QStringLiteral("wrong key")));
    // The failure has to be reported, but neither the key that was tried nor the right one may
    // appear in the log.
    for (const QString& line : env.logLines()) {
        QVERIFY2(!line.contains(otherKey) && !line.contains(TestKeys::databasePassword),
            qPrintable(line));
    }
}

// An encoder that cannot run returns empty text. Storing that would wipe out a good password, so
// the whole write must be refused.
void TestStore::failedEncodingKeepsTheStoredPassword()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("a"));
    ma.sPassword = QStringLiteral("kept-secret");
    QVERIFY(store.addAccount(ma));
    // Compared later in its stored form, because decoding needs the key that is about to be made
    // unusable.
    const QString stored = column(store, ma.iID, QStringLiteral("password")).toString();
    QVERIFY(!stored.isEmpty());

    // One hex digit short: the encoder cannot run. Whether the deployment still loads is not
    // the store's business; its writes must not go through.
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    values.insert(
        QStringLiteral("keys/storeKey"), QString::fromLatin1(TestKeys::storeKey).left(63));
    env.writeDeployment(values);
    // Makes sure the case really occurs: with the shortened key the encoder gives nothing.
    QVERIFY(Encode_Decode(QStringLiteral("x"), true).isEmpty());

    MailAccount changed = ma;
    changed.sPassword = QStringLiteral("other");
    // A change that needs no encoding. It must not go through either, since the record is written
    // as a whole or not at all.
    changed.sToken = QStringLiteral("new-token");
    QVERIFY(!store.modifyAccount(changed));
    QCOMPARE(column(store, ma.iID, QStringLiteral("password")).toString(), stored);
    QCOMPARE(column(store, ma.iID, QStringLiteral("token")).toString(), ma.sToken);
    MailAccount fresh = account(QStringLiteral("b"));
    QVERIFY(!store.addAccount(fresh));
    // The refused new account left no row behind, not even one without a password.
    QCOMPARE(accountNames(store), QStringList {QStringLiteral("a")});

    // The right key back: the password was never lost.
    QVERIFY(env.writeDeployment(TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"))));
    MailAccount back;
    back.cutoverStatus = 1;
    QVERIFY(store.fetchAccount(ma.iID, back, false));
    QCOMPARE(back.sPassword, QStringLiteral("kept-secret"));
}

void TestStore::unknownTokenTimeIsRefreshed()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    MailAccount known = account(QStringLiteral("known"));
    // The time in account() lies far in the past. With the present time and 7200 s of validity the
    // half-life of 3600 s is not over, so this account needs no refresh for its age.
    known.tTokenGetTime = QDateTime::currentDateTime();
    MailAccount unknown = account(QStringLiteral("unknown"));
    unknown.tTokenGetTime = QDateTime();
    QVERIFY(store.addAccount(known));
    QVERIFY(store.addAccount(unknown));

    StoreFixture::Registry registry(&store);
    // Asks the registry about one stored account the way a password login would, with the name and
    // password of the row.
    auto check = [&](const MailAccount& row) {
        AccountLogin::AccountData q;
        q.mAccount = row.sAccount;
        q.mShowName = row.sAccount;
        q.mPwd = row.sPassword;
        q.mLoginMode = MailAccount::PasswordLoginMode;
        return registry.alreadyLogged(q);
    };
    // The first check after start always refreshes; after it only the half-life decides.
    QCOMPARE(check(known), AccountLogin::LOGIN_STATE_NEED_REFRESH_TOKEN);
    // The same account again, now past the first check: its token is young, so it counts as logged
    // in.
    QCOMPARE(check(known), AccountLogin::LOGIN_STATE_LOGIN_YES);
    // Asked third, when the rule for the first check no longer applies. The refresh is due to the
    // unknown time alone.
    QCOMPARE(check(unknown), AccountLogin::LOGIN_STATE_NEED_REFRESH_TOKEN);
    AccountLogin::AccountData info;
    QVERIFY(registry.getAccountInfo(unknown.sAccount, info));
    // An unknown time does not discard the token; it is still there to be refreshed.
    QCOMPARE(info.mToken, unknown.sToken);
}

void TestStore::idsUniqueAcrossConnections()
{
    // Two store objects stand for two processes: each has its own lock and connections, so
    // only the database's write transaction keeps their IDs apart.
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest first;
    StoreUnderTest second;
    constexpr int kThreads = 4;
    constexpr int kEach = 15;
    QVector<QThread*> threads;
    // The workers only count failures. The count is compared on the test thread after every wait()
    // has returned, so relaxed access is enough.
    QAtomicInt failures;
    for (int t = 0; t < 2 * kThreads; ++t) {
        // Even threads use the first store and odd ones the second, four each, so there is
        // contention within a store and between the two.
        AccountDB* store = t % 2 ? static_cast<AccountDB*>(&second) : &first;
        threads << QThread::create([store, t, &failures] {
            for (int i = 0; i < kEach; ++i) {
                MailAccount ma = account(QStringLiteral("t%1-%2").arg(t).arg(i));
                if (!store->addAccount(ma)) {
                    failures.fetchAndAddRelaxed(1);
                }
            }
        });
    }
    for (QThread* th : qAsConst(threads)) {
        th->start();
    }
    for (QThread* th : qAsConst(threads)) {
        QVERIFY(th->wait(60000));
        delete th;
    }
    QCOMPARE(failures.loadRelaxed(), 0);
    QList<int> expected;
    // Eight threads with 15 accounts each give the IDs 1 to 120. Comparing the full list finds
    // duplicates as well as gaps.
    for (int i = 1; i <= 2 * kThreads * kEach; ++i) {
        expected << i;
    }
    QCOMPARE(accountIds(first), expected);
}

void TestStore::accountNameLookupUsesAnIndex()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    {
        // A file from before the index: it gains one when the store opens it.
        DbBase old(
            QStringLiteral("accountdb"), QLatin1String(TestKeys::databasePassword), QString());
        QVERIFY(old.blockExec(QStringLiteral("CREATE TABLE t_account (accountID INTEGER PRIMARY "
                                             "KEY NOT NULL, account TEXT, showName TEXT, "
                                             "password TEXT)")));
    }
    StoreUnderTest store;
    // Lookups by account name, alone or with a state, an update by name, and the lookup by domain
    // ID. Without an index each would read the whole table.
    for (const char* statement : {"SELECT mountDriveId FROM t_account WHERE account=?",
             "UPDATE t_account SET originalRouter=? WHERE account=?",
             "SELECT accountID FROM t_account WHERE account=? AND accountState=?",
             "SELECT accountID FROM t_account WHERE userDomainId=?"}) {
        const QString sql = QLatin1String(statement);
        SqlQuery plan(store.db());
        // EXPLAIN QUERY PLAN returns the steps SQLite would take and does not run the statement,
        // so the UPDATE changes nothing.
        QVERIFY(plan.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql));
        // One value for each placeholder: the UPDATE has two, the first SELECT one.
        for (int i = 0; i < sql.count(QLatin1Char('?')); ++i) {
            plan.addBindValue(QStringLiteral("x"));
        }
        QVERIFY2(plan.blockExec(QString()), qPrintable(plan.lastError()));
        QStringList details;
        while (plan.next()) {
            details << plan.value(QStringLiteral("detail")).toString();
        }
        // A lookup through an index shows as "USING INDEX" or "USING COVERING INDEX". A full scan
        // has neither and fails with the plan as message.
        QVERIFY2(details.join(QLatin1Char(' '))
                     .contains(QRegularExpression(QStringLiteral("USING (COVERING )?INDEX"))),
            qPrintable(QLatin1String(statement) + QStringLiteral(": ")
                + details.join(QStringLiteral("; "))));
    }
}

// Another process holds the write lock on a store it has not set up yet (stalled, or slow):
// the set-up must not go on outside its transaction, every statement waiting its own
// busy time-out and racing the other's column upkeep.
void TestStore::setUpWhileAnotherHoldsTheWriteLock()
{
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // Shortens the wait for a lock, so that the blocked set-up gives up soon. The call returns the
    // former value, and the guard puts it back even when a check leaves the test early.
    const int busy = SqlDatabase::setBusyTimeout(200);
    auto restoreBusy = qScopeGuard([busy] { SqlDatabase::setBusyTimeout(busy); });
    const QString key = Deployment::value(QStringLiteral("keys/databasePassword"));
    DbBase other(QStringLiteral("accountdb"), key, HostPaths::databaseDir());
    // A table of another name makes the file valid under the right key while t_account does not
    // exist yet.
    QVERIFY(other.blockExec(QStringLiteral("CREATE TABLE other_table (x)")));
    QVERIFY(other.transaction());
    // Writing inside the open transaction makes sure the write lock is really held, whichever way
    // the transaction began.
    QVERIFY(other.blockExec(QStringLiteral("INSERT INTO other_table VALUES (1)")));
    // Only lines added from here on belong to the blocked set-up.
    const int before = env.logLines().size();
    {
        // Constructed and destroyed at once: what counts is what its set-up writes to the log
        // while the lock is held.
        StoreUnderTest blocked;
    }
    int waited = 0;
    for (const QString& line : env.logLines().mid(before)) {
        waited += line.contains(QLatin1String("is locked")) ? 1 : 0;
        QVERIFY2(!line.contains(QLatin1String("duplicate column")), qPrintable(line));
    }
    // The transaction that could not begin, and no statement of the upkeep after it.
    QVERIFY2(waited == 1, qPrintable(env.logLines().mid(before).join(QLatin1Char('\n'))));
    // Frees the lock. The blocked attempt must have left nothing that keeps the next store from
    // setting up the table.
    QVERIFY(other.commit());

    StoreUnderTest store;
    MailAccount ma = account(QStringLiteral("after the lock"));
    QVERIFY(store.addAccount(ma));
    QCOMPARE(accountNames(store), QStringList {QStringLiteral("after the lock")});
}

void TestStore::processesStartedTogether_data()
{
    QTest::addColumn<int>("existing");
    // The children compete to create the file and the table here, while in the next row they find
    // both and compete for IDs only.
    QTest::newRow("fresh data directory") << 0;
    QTest::newRow("existing database") << 3;
}

void TestStore::processesStartedTogether()
{
    QFETCH(int, existing);
    constexpr int kProcesses = 20;
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    // This store closes before the children start, so this process holds no connection while they
    // run.
    if (existing > 0) {
        StoreUnderTest store;
        for (int i = 0; i < existing; ++i) {
            MailAccount ma = account(QStringLiteral("kept-%1").arg(i));
            QVERIFY(store.addAccount(ma));
        }
    }
    // Confirms the starting point: without earlier accounts there is no database file yet.
    QCOMPARE(
        QFile::exists(HostPaths::databaseDir() + QStringLiteral("/accountdb.db")), existing > 0);

    std::vector<std::unique_ptr<QProcess>> children;
    for (int i = 0; i < kProcesses; ++i) {
        children.emplace_back(new QProcess);
        children.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Starts this same program in its child mode, which main() handles. All children are
        // started before the first is waited for, so that they overlap.
        children.back()->start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--add-one"), env.path(), QStringLiteral("proc-%1").arg(i)});
    }
    QVector<int> codes;
    for (auto& p : children) {
        QVERIFY(p->waitForFinished(120000));
        QCOMPARE(p->exitStatus(), QProcess::NormalExit);
        // Added in starting order, so the code at i belongs to "proc-i" below.
        codes << p->exitCode();
    }

    StoreUnderTest store;
    const QStringList names = accountNames(store);
    for (int i = 0; i < kProcesses; ++i) {
        const QString name = QStringLiteral("proc-%1").arg(i);
        // The status tells the truth either way; and with the lock and the transaction, every
        // one of them stores its account.
        QCOMPARE(codes.at(i) == 0, names.contains(name));
        QCOMPARE(codes.at(i), 0);
    }
    QList<int> expected;
    // 20 children give the IDs 1 to 20 in an empty directory and 1 to 23 after three existing
    // accounts, whichever child was first.
    for (int id = 1; id <= existing + kProcesses; ++id) {
        expected << id;
    }
    QCOMPARE(accountIds(store), expected);
}

/**
 * Child mode: stores one account in the data directory `dir` and exits 0 when it is stored
 * and reads back, 1 when the store said no, 2 when it said yes without the row, 3 when the
 * store did not open.
 */
int addOne(const QString& dir, const QString& name)
{
    // A child has no TestEnv and sets itself up. The directory comes first and the deployment
    // before the store, because the database key is read from it. The log file is named after the
    // account, so the children do not write into one file.
    HostPaths::setDataDir(dir);
    SettingsSingleton::instance()->reopen();
    Log4cppBridge::getInstance()->setLogFile(
        dir + QStringLiteral("/") + name + QStringLiteral(".log"));
    if (!Deployment::load(dir + QStringLiteral("/deployment.ini"))) {
        // A deployment file that does not load has a code of its own, 4, apart from the store's
        // failures.
        return 4;
    }
    StoreUnderTest store;
    if (!store.isOpen()) {
        return 3;
    }
    MailAccount ma = account(name);
    if (!store.addAccount(ma)) {
        return 1;
    }
    MailAccount back;
    back.cutoverStatus = ma.cutoverStatus;
    return store.fetchAccount(ma.iID, back, false) && back.sAccount == name ? 0 : 2;
}

namespace {

/** Every field a read fills, as one text. */
QString fields(const MailAccount& m)
{
    // Routes become "module>https address", joined by commas, so their order shows in the text as
    // well.
    QStringList routes;
    for (const RouterAddr& r : m.routerAddr) {
        routes << r.m_moduleName + QLatin1Char('>') + r.m_httpsUrl;
    }
    // Writes the instant together with its time specification, because the same moment in UTC and
    // in local time would otherwise look equal. A null time has a word of its own.
    const auto time = [](const QDateTime& t) {
        return t.isNull() ? QStringLiteral("null")
                          : QString::number(t.toMSecsSinceEpoch()) + QLatin1Char('/')
                + QString::number(int(t.timeSpec()));
    };
    return QStringList {QString::number(m.iID), m.sAccount, m.sShowName, m.sPassword,
        QString::number(m.loginMode), QString::number(m.accountType),
        QString::number(m.accountState), m.sToken, time(m.tTokenGetTime),
        QString::number(m.iTokenValidTime), m.sCloudAccount, m.sCloudDeviceId,
        QString::number(m.iProvCode), m.sSafeBoxSessionID, time(m.tSafeBoxSessionTime),
        QString::number(m.iSafeBoxSessionValidTime), m.userDomainId,
        QString::number(m.cutoverStatus), QString::number(m.belongsPlatform), m.originalRouter,
        QString::number(m.userAssetFlag), m.m_areaCode, m.m_provCode, routes.join(QLatin1Char(','))}
        .join(QLatin1Char('|'));
}

} // namespace

// A large table is read on threads of its own: what it hands over, and in which order, must
// be what one statement gives, and a caller that stops early must get its thread back.
void TestStore::largeTableReadsAsOneStatement_data()
{
    QTest::addColumn<int>("copies"); // of the six rows below, each under IDs of its own
    QTest::addColumn<int>("stopAfter"); // 0: never
    QTest::newRow("small table") << 20 << 0;
    // 1200 copies of six rows are 7200 stored rows, of which four in six, 4800, are NORMAL and are
    // handed over.
    QTest::newRow("many pages") << 1200 << 0;
    QTest::newRow("caller stops in the third page") << 1200 << 2500;
    QTest::newRow("caller stops at the first row") << 1200 << 1;
}

void TestStore::largeTableReadsAsOneStatement()
{
    QFETCH(int, copies);
    QFETCH(int, stopAfter);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    StoreUnderTest store;
    // Rows 0, 2, 3 and 5 are NORMAL. The other two leave gaps in the IDs that the condition lets
    // through.
    const int states[] = {MailAccount::NORMAL, MailAccount::QUIT, MailAccount::NORMAL,
        MailAccount::NORMAL, MailAccount::LOCK, MailAccount::NORMAL};
    int maxId = 0;
    for (int i = 0; i < 6; ++i) {
        MailAccount ma = account(QStringLiteral("row%1").arg(i), i % 3);
        ma.accountState = states[i];
        // Row 2 has an unknown token time, so the null case also passes through both ways of
        // reading.
        ma.tTokenGetTime = i == 2 ? QDateTime() : QDateTime::fromSecsSinceEpoch(1700000000 + i);
        ma.tSafeBoxSessionTime = QDateTime::fromSecsSinceEpoch(1600000000 + 7 * i);
        ma.originalRouter = json("[{'modName':'m%1','httpsUrl':'https://h%1.invalid'}]").arg(i);
        QVERIFY(store.addAccount(ma));
        maxId = qMax(maxId, ma.iID);
    }
    // The copies straight in SQL: thousands of stored accounts, set up in one statement.
    QStringList columns;
    // The column list is taken from the table itself, so the copies stay complete when a column is
    // added.
    SqlQuery info(store.db());
    QVERIFY(info.blockExec(QStringLiteral("PRAGMA table_info(t_account)")));
    while (info.next()) {
        columns << info.value(QStringLiteral("name")).toString();
    }
    QStringList picked = columns;
    // Copy k of a row gets its ID plus stride times k. With IDs 1 to 6 the stride is 7: copy 1
    // takes 8 to 13, copy 2 takes 15 to 20, and no two copies collide.
    const int stride = maxId + 1;
    picked.replaceInStrings(QRegularExpression(QStringLiteral("^accountID$")),
        QStringLiteral("accountID + %1 * k").arg(stride));
    // Anchored at both ends, so that accountType and cloudAccount are copied as they are. The
    // names become "row0-1", "row0-2" and so on.
    picked.replaceInStrings(
        QRegularExpression(QStringLiteral("^account$")), QStringLiteral("account || '-' || k"));
    // k runs from 1 to copies - 1, and with the six rows already stored that makes the asked
    // number of sets. The recursion yields k = 1 in any case, so copies must be at least 2.
    QVERIFY(store.blockExec(
        QStringLiteral("WITH RECURSIVE s(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM s WHERE k < "
                       "%1) INSERT INTO t_account (%2) SELECT %3 FROM t_account, s")
            .arg(copies - 1)
            .arg(columns.join(QLatin1Char(',')), picked.join(QLatin1Char(',')))));

    const QVariantList normal {int(MailAccount::NORMAL)};
    QStringList expected;
    // The reference: one ordered statement, read to its end. The second reading has to deliver the
    // same texts in the same order.
    QVERIFY(AccountDBPrivate::fetchRows(&store, QStringLiteral("accountState=? ORDER BY accountID"),
        normal, [&](MailAccount& row, qint64 tokenMs) {
            expected << fields(row) + QLatin1Char('@') + QString::number(tokenMs);
            return true;
        }));
    // Checked before the list is shortened, so that a failed set-up cannot pass as two equally
    // short lists.
    QCOMPARE(expected.size(), 4 * copies);
    if (stopAfter) {
        expected = expected.mid(0, stopAfter);
    }
    QStringList got;
    QVERIFY(AccountDBPrivate::fetchRowsById(
        &store, QStringLiteral("accountState=?"), normal, [&](MailAccount& row, qint64 tokenMs) {
            got << fields(row) + QLatin1Char('@') + QString::number(tokenMs);
            // Returning false ends the reading. The row is already in the list by then, so with
            // stopAfter 0 the sizes never meet and all rows are read.
            return got.size() != stopAfter;
        }));
    // Equal sizes keep the loop below within both lists. They also show that no row arrives after
    // the caller has said stop, and the stop itself still counts as success.
    QCOMPARE(got.size(), expected.size());
    for (int i = 0; i < got.size(); ++i) {
        QCOMPARE(got.at(i), expected.at(i));
    }
}

// Written out instead of using the Qt Test macro, because processesStartedTogether() starts this
// program again with arguments that Qt Test does not know.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Decided before qExec() sees the arguments. The QByteArray makes this a comparison of text
    // and not of pointers.
    if (argc == 4 && QByteArray(argv[1]) == "--add-one") {
        return addOne(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    TestStore test;
    return QTest::qExec(&test, argc, argv);
}
#include "teststore.moc"
