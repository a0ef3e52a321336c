// SPDX-License-Identifier: BSD-3-Clause
// The logged-in registry on a real store: the logged-in decision table with its time limits
// (time injected), removal, loading stored accounts, state write-back, the host-list update,
// user status, routing, mount values and the group setting.

#include "accountbase.h"
#include "accountclock.h"
#include "accountdb.h"
#include "accountmanager.h"
#include "qtestprint.h"
#include "settingssingleton.h"
#include "storefixture.h"
#include "testenv.h"

#include <QtTest>

#include <atomic>
#include <limits>
#include <memory>

using namespace AccountLogin;

// Allows the enum as a column type, used for the expected result in wallClockSteps_data.
Q_DECLARE_METATYPE(AccountLogin::LOGIN_STATE)

namespace {

// The wall clock of the tests, in milliseconds since the epoch. Tests move it by hand, so time
// limits are met to the millisecond without waiting.
std::atomic<qint64> s_now {0};
// A plain function and not a capturing lambda, because its address is what setClock receives in
// init(). The value has to live outside it for that reason.
qint64 fakeNow()
{
    return s_now.load();
}

// The steady clock of the tests, in milliseconds. It is kept apart from s_now so that a test can
// let real time pass while the wall clock is set on or back.
std::atomic<qint64> s_steady {0};
qint64 fakeSteady()
{
    return s_steady.load();
}

using StoreUnderTest = StoreFixture::Store;
using RegistryUnderTest = StoreFixture::Registry;

/** A test's world: environment, store, empty host list, a registry made last. */
struct Fixture
{
    // The host list is static and outlives a test, so it is emptied before the first row goes in.
    // The body runs after the members are built, so the environment and the store already exist.
    Fixture() { MailAccount::clear(); }
    bool ok() const { return env.isValid(); }
    // Builds the registry on the first call and returns the same one later. Its construction loads
    // the stored accounts, so rows that should be loaded must be in the store before this is first
    // called.
    RegistryUnderTest& registry()
    {
        if (!reg) {
            reg.reset(new RegistryUnderTest(&store));
        }
        return *reg;
    }
    /** A stored row, also in the host list. */
    MailAccount storeRow(const QString& name, int cutover = 1)
    {
        MailAccount ma;
        ma.sAccount = name;
        ma.sShowName = name;
        ma.sPassword = QStringLiteral("pw");
        ma.sToken = QStringLiteral("stored-token");
        ma.tTokenGetTime = QDateTime::fromMSecsSinceEpoch(s_now);
        ma.iTokenValidTime = 7200;
        ma.cutoverStatus = cutover;
        ma.accountState = MailAccount::NORMAL;
        ma.accountType = MailAccount::PhoneNum;
        store.addAccount(ma);
        MailAccount::add(ma);
        return ma;
    }
    // Reads one column straight from the store, so that a test sees what was really written and
    // not what the registry holds in memory.
    QVariant column(int id, const QString& name) { return StoreFixture::column(store, id, name); }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The registry holds a pointer to the store, so it has to go first, and the
    // environment has to outlast both.
    TestEnv env;
    StoreUnderTest store;
    std::unique_ptr<RegistryUnderTest> reg;
};

// Builds a login record whose token is tokenAgeMs old by the fake wall clock. The defaults
// describe a freshly logged-in account, and the fixed password and mode let a second record of the
// same name count as the same login.
AccountData record(const QString& name, qint64 tokenAgeMs = 0, int state = LOGIN_STATE_LOGIN_YES,
    const QString& token = QStringLiteral("tok"))
{
    AccountData d;
    d.mAccount = name;
    d.mShowName = name;
    d.mPwd = QStringLiteral("pw");
    d.mLoginMode = MailAccount::PasswordLoginMode;
    d.mLoginState = state;
    d.mToken = token;
    // The age is taken from s_now when the record is made. Moving the clock afterwards ages a
    // record that is already in the map.
    d.mTokenTime = QDateTime::fromMSecsSinceEpoch(s_now - tokenAgeMs);
    d.mTokenValidTime = 7200;
    return d;
}

/** Uses up the registry's first-refresh request on an account of its own. */
void consumeFirstRefresh(AccountManager& r)
{
    r.addLoginAcccount(record(QStringLiteral("warm-up")));
    AccountData w = record(QStringLiteral("warm-up"));
    // The token is brand new, so the refresh answer can only come from the first-check rule. Later
    // checks are then judged by token age. The warm-up account stays in the map.
    QCOMPARE(r.alreadyLogged(w), LOGIN_STATE_NEED_REFRESH_TOKEN);
}

} // namespace

// Each test builds a Fixture, fills the store or the host list, creates the registry and then
// compares its answers with the map, the stored columns, the host list or the log. init() and
// cleanup() put the two fake clocks in place and take them out around each data row. The
// data-driven tests use small row structs with chained setters, so a row names just what differs
// from an ordinary logged-in account.
class TestRegistry : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void decisionTable_data();
    void decisionTable();
    void secondCheckWhileLoggingIn();
    void refreshOnceThenLoggedIn();
    void loginUnderServiceNameLeavesOneRecord();
    void checkFollowsTheLatestTokenTime();
    void wallClockSteps_data();
    void wallClockSteps();
    void removal_data();
    void removal();
    void logLines_data();
    void logLines();
    void loadStoredAccounts_data();
    void loadStoredAccounts();
    void stateWriteBack_data();
    void stateWriteBack();
    void usableAccountInHostList_data();
    void usableAccountInHostList();
    void accountIdLookup();
    void safeBoxSession();
    void recordToRow();
    void moduleAddress_data();
    void moduleAddress();
    void userStatus();
    void mountValues();
    void groupSetting_data();
    void groupSetting();
    void accountChangedCheck();
};

void TestRegistry::init()
{
    // A whole second, so that stored second-resolution times meet "now" exactly.
    s_now = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
    AccountManager::setClock(&fakeNow);
    // The steady value has no relation to the wall clock value. Just the difference between two
    // readings has a meaning.
    s_steady = 1000000000;
    accountclock::setSteadySource(&fakeSteady);
}

// Qt Test runs this after each data row, also when the row failed. The clock sources and the host
// list are static, so what is left in them would reach the next test.
void TestRegistry::cleanup()
{
    AccountManager::setClock(nullptr);
    accountclock::setSteadySource(nullptr);
    MailAccount::clear();
}

namespace {

/** One case of the logged-in check: the entry before it, the caller, what must follow. */
struct CheckRow
{
    // False leaves the account out of the map; the stored fields below then play no part in the
    // outcome.
    bool present = true;
    int storedState = LOGIN_STATE_LOGIN_YES;
    QString storedToken = QStringLiteral("tok");
    // In milliseconds, whereas the lifetime below is in seconds, so the limits can be tested one
    // millisecond apart.
    qint64 ageMs = 0;
    qint64 validity = 7200;
    bool firstUsed = true; ///< the first check after start is already spent
    // The password and mode of the caller. If either differs from the stored entry, the check
    // treats the login as a new one.
    QString callerPwd = QStringLiteral("pw");
    int callerMode = MailAccount::PasswordLoginMode;

    LOGIN_STATE result = LOGIN_STATE_LOGIN_YES;
    // The state the map must hold after the check, which may differ from the returned one: a
    // result of "not logged in" leaves the entry marked as logging in.
    int storedAfter = LOGIN_STATE_LOGIN_YES;
    // How far the stored token time must have moved after the check, in milliseconds.
    qint64 tokenTimeMove = 0;

    // Like the other setters it returns the row itself, so that calls can be chained behind
    // expect() and the finished row streamed into the table.
    CheckRow& absent()
    {
        present = false;
        return *this;
    }
    // Sets both values, so a call that gives just the state puts the token back to "tok".
    CheckRow& stored(int state, const QString& token = QStringLiteral("tok"))
    {
        storedState = state;
        storedToken = token;
        return *this;
    }
    CheckRow& aged(qint64 ms, qint64 lifetime = 7200)
    {
        ageMs = ms;
        validity = lifetime;
        return *this;
    }
    CheckRow& firstCheck()
    {
        firstUsed = false;
        return *this;
    }
    CheckRow& caller(const QString& pwd, int mode = MailAccount::PasswordLoginMode)
    {
        callerPwd = pwd;
        callerMode = mode;
        return *this;
    }
};

// Starts a row from what must follow; the setters chained behind it describe the situation.
// Without any setter the row is a matching, fresh, logged-in account.
CheckRow expect(LOGIN_STATE result, int storedAfter, qint64 tokenTimeMove = 0)
{
    CheckRow r;
    r.result = result;
    r.storedAfter = storedAfter;
    r.tokenTimeMove = tokenTimeMove;
    return r;
}

} // namespace

// The macro has to stand outside any namespace, so the unnamed one is closed before it and
// reopened later for the next row type.
Q_DECLARE_METATYPE(CheckRow)

void TestRegistry::decisionTable_data()
{
    QTest::addColumn<CheckRow>("row");

    const int yes = LOGIN_STATE_LOGIN_YES;
    const int logining = LOGIN_STATE_IS_LOGINING;
    const auto no = LOGIN_STATE_LOGIN_NO;
    const auto refresh = LOGIN_STATE_NEED_REFRESH_TOKEN;
    const auto loggedIn = LOGIN_STATE_LOGIN_YES;
    // A refresh answer moves the stored token time forward by 20 s. The caller is given the time
    // from before the move.
    const qint64 moved = 20000;

    // The number in front of a row name is the step of the decision that gives the answer. An
    // earlier step wins: a changed password is met before the state or the token age counts.
    QTest::newRow("1: not in the map") << expect(no, logining).absent();
    QTest::newRow("2: password changed") << expect(no, logining).caller(QStringLiteral("other"));
    QTest::newRow("2: login mode changed")
        << expect(no, logining).caller(QStringLiteral("pw"), MailAccount::SIMLoginMode);
    QTest::newRow("3: login under way")
        << expect(LOGIN_STATE_IS_LOGINING, logining).stored(logining);
    QTest::newRow("4: stored not logged in") << expect(no, logining).stored(LOGIN_STATE_LOGIN_NO);
    QTest::newRow("4: stored logged out") << expect(no, logining).stored(LOGIN_STATE_QUIT);
    // The state alone is not enough: an entry marked as logged in but holding no token needs a
    // login too.
    QTest::newRow("4: logged in, empty token") << expect(no, logining).stored(yes, QString());
    // The token has age 0, so the age rule could not ask for this refresh. It comes from the first
    // check after the registry is made.
    QTest::newRow("5: first check after start, fresh token")
        << expect(refresh, yes, moved).firstCheck();
    // A token is due once it is older than half its lifetime. Half of 7200 s is 3600000 ms, so
    // 3600001 is due, while the next row, exactly at the half, is not.
    QTest::newRow("5: 3 600 001 ms of 7200 s") << expect(refresh, yes, moved).aged(3600001);
    QTest::newRow("6: 3 600 000 ms of 7200 s") << expect(loggedIn, yes).aged(3600000);
    // The same rule with a short lifetime: half of 10 s is 5000 ms, which shows that the limit
    // follows the lifetime and is not fixed at one hour.
    QTest::newRow("5: 5 001 ms of 10 s") << expect(refresh, yes, moved).aged(5001, 10);
    QTest::newRow("6: 5 000 ms of 10 s") << expect(loggedIn, yes).aged(5000, 10);
    QTest::newRow("6: fresh token") << expect(loggedIn, yes);
    // A lifetime from a reply is any 64-bit number; half of it must not wrap around.
    QTest::newRow("6: lifetime too long to count in ms")
        << expect(loggedIn, yes).aged(3600001, std::numeric_limits<qint64>::max());
    // Half of the lowest 64-bit number is still far below zero, so even a token of age 0 is past
    // it and a refresh is due.
    QTest::newRow("5: lifetime far below zero")
        << expect(refresh, yes, moved).aged(0, std::numeric_limits<qint64>::min());
}

// Puts the stored entry into the map, runs one check with a differing caller record and then
// inspects both sides. The device IDs differ on purpose, as they show whose record ended up in the
// map and whose data the caller holds.
void TestRegistry::decisionTable()
{
    QFETCH(CheckRow, row);

    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountManager& r = f.registry();
    // Must come before the entry is added, so that the age rule and not the first-check rule
    // decides. The firstCheck() row leaves it out.
    if (row.firstUsed) {
        consumeFirstRefresh(r);
    }
    const QString name = QStringLiteral("13812345678");
    AccountData stored = record(name, row.ageMs, row.storedState, row.storedToken);
    stored.mTokenValidTime = row.validity;
    stored.mDeviceId = QStringLiteral("stored-device");
    stored.mShowName = name;
    if (row.present) {
        r.addLoginAcccount(stored);
    }

    AccountData caller = record(name, 0, LOGIN_STATE_LOGIN_NO, QStringLiteral("caller-token"));
    caller.mShowName = QStringLiteral("as typed");
    caller.mPwd = row.callerPwd;
    caller.mLoginMode = static_cast<MailAccount::LoginMode>(row.callerMode);
    caller.mDeviceId = QStringLiteral("caller-device");
    // The check writes to its argument as well as to the map, so the lines below look at both.
    QCOMPARE(r.alreadyLogged(caller), row.result);

    AccountData after;
    QVERIFY(r.getAccountInfo(name, after));
    QCOMPARE(int(after.mLoginState), row.storedAfter);
    // The caller's record replaces the entry when there was none or when the password or mode
    // differs. A stored "not logged in" or "logged out" entry is not replaced: it stays, with its
    // state set to logging in.
    const bool replaced
        = !row.present || row.callerPwd != stored.mPwd || row.callerMode != stored.mLoginMode;
    if (replaced) {
        // The caller's record went into the map, marked as logging in; the caller sees that too.
        QCOMPARE(after.mDeviceId, QStringLiteral("caller-device"));
        QCOMPARE(after.mPwd, row.callerPwd);
        QCOMPARE(int(caller.mLoginState), int(LOGIN_STATE_IS_LOGINING));
        QCOMPARE(caller.mDeviceId, QStringLiteral("caller-device"));
    } else {
        // The caller got the stored record, keeping only its own show name.
        QCOMPARE(after.mDeviceId, QStringLiteral("stored-device"));
        QCOMPARE(caller.mDeviceId, QStringLiteral("stored-device"));
        QCOMPARE(caller.mToken, row.storedToken);
        QCOMPARE(caller.mShowName, QStringLiteral("as typed"));
        QCOMPARE(caller.mTokenTime, stored.mTokenTime); // from before any move
        // The row says 20000 for a refresh and 0 otherwise. The difference is taken in
        // milliseconds so that a wrong move shows up exactly.
        QCOMPARE(after.mTokenTime.toMSecsSinceEpoch() - stored.mTokenTime.toMSecsSinceEpoch(),
            row.tokenTimeMove);
    }
    QVERIFY(!f.env.logContains(name)); // account names are masked
}

void TestRegistry::secondCheckWhileLoggingIn()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountData a = record(QStringLiteral("a"));
    // The account is unknown, so this call answers "not logged in" and leaves a marker in the map.
    // The next check finds that marker and reports a login under way, which keeps a second login
    // from starting.
    QCOMPARE(f.registry().alreadyLogged(a), LOGIN_STATE_LOGIN_NO);
    AccountData again = record(QStringLiteral("a"));
    QCOMPARE(f.registry().alreadyLogged(again), LOGIN_STATE_IS_LOGINING);
    // The login ends: its outcome replaces the marker.
    f.registry().addLoginAcccount(record(QStringLiteral("a")));
    AccountData third = record(QStringLiteral("a"));
    // The two checks before did not use up the first-refresh request, because neither got as far
    // as judging a logged-in entry.
    QCOMPARE(f.registry().alreadyLogged(third), LOGIN_STATE_NEED_REFRESH_TOKEN);
}

void TestRegistry::refreshOnceThenLoggedIn()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountManager& r = f.registry();
    r.addLoginAcccount(record(QStringLiteral("a")));
    AccountData c1 = record(QStringLiteral("a"));
    QCOMPARE(r.alreadyLogged(c1), LOGIN_STATE_NEED_REFRESH_TOKEN);
    AccountData c2 = record(QStringLiteral("a"));
    // The same account with the same fresh token is now accepted, since the first-refresh request
    // was spent by the check above.
    QCOMPARE(r.alreadyLogged(c2), LOGIN_STATE_LOGIN_YES);
    // The first-refresh request is process-wide: another account's fresh token is fine.
    r.addLoginAcccount(record(QStringLiteral("b")));
    AccountData b = record(QStringLiteral("b"));
    QCOMPARE(r.alreadyLogged(b), LOGIN_STATE_LOGIN_YES);
}

void TestRegistry::loginUnderServiceNameLeavesOneRecord()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountManager& r = f.registry();
    AccountData typed = record(QStringLiteral("typed-name"));
    QCOMPARE(r.alreadyLogged(typed), LOGIN_STATE_LOGIN_NO); // marker under the typed name
    AccountData done = record(QStringLiteral("service-name"));
    // The show name is what links the finished login to the marker: it holds the name the user
    // typed, while mAccount holds the one from the service.
    done.mShowName = QStringLiteral("typed-name");
    QVERIFY(r.addLoginAcccount(done));
    AccountData out;
    // Adding the finished record must also clear the marker. If it stayed, a later check under the
    // typed name would report a login under way for good.
    QVERIFY(!r.getAccountInfo(QStringLiteral("typed-name"), out));
    QVERIFY(r.getAccountInfo(QStringLiteral("service-name"), out));
    QCOMPARE(out.mShowName, QStringLiteral("typed-name"));
    QVERIFY(r.modifyAccountState(QStringLiteral("service-name"), LOGIN_STATE_LOCK));
    QVERIFY(r.getAccountInfo(QStringLiteral("service-name"), out));
    QCOMPARE(int(out.mLoginState), int(LOGIN_STATE_LOCK));
    // A name that is not in the map is reported as a failure and does not create an entry.
    QVERIFY(!r.modifyAccountState(QStringLiteral("typed-name"), LOGIN_STATE_LOCK));

    MailAccount ma;
    ma.sAccount = QStringLiteral("kept");
    // A name already set in the row is kept, while token and state are taken from the record. The
    // test recordToRow shows the other case, where an empty name is filled in.
    QVERIFY(r.getMailAccountTokenByName(ma, QStringLiteral("service-name")));
    QCOMPARE(ma.sAccount, QStringLiteral("kept"));
    QCOMPARE(ma.sToken, done.mToken);
    QCOMPARE(ma.accountState, int(MailAccount::QUIT)); // LOCK is not logged in
    MailAccount untouched;
    untouched.sToken = QStringLiteral("t");
    // A failed look-up must leave the caller's row as it was, which the token set beforehand
    // shows.
    QVERIFY(!r.getMailAccountTokenByName(untouched, QStringLiteral("typed-name")));
    QCOMPARE(untouched.sToken, QStringLiteral("t"));
}

void TestRegistry::checkFollowsTheLatestTokenTime()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    f.storeRow(QStringLiteral("a")); // the safe-box update needs a host-list entry
    AccountManager& r = f.registry();
    consumeFirstRefresh(r);
    // One millisecond more than half of the 7200 s lifetime, so a token of this age is due for
    // refresh.
    const qint64 old = 3600001;

    // Each write of the map brings its own token time; the check must judge by that one.
    r.addLoginAcccount(record(QStringLiteral("a"), old));
    AccountData c = record(QStringLiteral("a"));
    QCOMPARE(r.alreadyLogged(c), LOGIN_STATE_NEED_REFRESH_TOKEN);
    // Overwrites the entry with a fresh token. If the registry still judged by the token time of
    // the earlier write, the next check would ask for a refresh again.
    r.addLoginAcccount(record(QStringLiteral("a")));
    // The record is built anew before each check, because the check overwrites its argument with
    // stored data.
    c = record(QStringLiteral("a"));
    QCOMPARE(r.alreadyLogged(c), LOGIN_STATE_LOGIN_YES);

    // The safe-box update replaces the record and keeps its token time.
    QVERIFY(r.updateSafeBoxSession(
        QStringLiteral("a"), QStringLiteral("s"), QStringLiteral("2024-01-02 03:04:05"), 60));
    c = record(QStringLiteral("a"));
    QCOMPARE(r.alreadyLogged(c), LOGIN_STATE_LOGIN_YES);

    // Removed and logged in again under another name, then back under the first one.
    r.deleteLoginAccount(QStringLiteral("a"), true);
    AccountData renamed = record(QStringLiteral("b"), old);
    // The new record is held under "b" but shows the old name "a", so the names overlap. The time
    // kept for one must not be used for the other.
    renamed.mShowName = QStringLiteral("a");
    r.addLoginAcccount(renamed);
    c = record(QStringLiteral("b"));
    QCOMPARE(r.alreadyLogged(c), LOGIN_STATE_NEED_REFRESH_TOKEN);
    r.addLoginAcccount(record(QStringLiteral("a")));
    c = record(QStringLiteral("a"));
    QCOMPARE(r.alreadyLogged(c), LOGIN_STATE_LOGIN_YES);

    // A login that began with a changed password ends with a token obtained long ago.
    AccountData changed = record(QStringLiteral("a"));
    changed.mPwd = QStringLiteral("new");
    // The changed password puts the caller's record, with its fresh token time, into the map as a
    // marker. The finished login below brings an older time, and that one has to win.
    QCOMPARE(r.alreadyLogged(changed), LOGIN_STATE_LOGIN_NO);
    AccountData done = record(QStringLiteral("a"), old);
    done.mPwd = QStringLiteral("new");
    r.addLoginAcccount(done);
    // Copied from the finished record so that the new password matches; the default one would
    // count as another change and hide the age check.
    AccountData again = done;
    QCOMPARE(r.alreadyLogged(again), LOGIN_STATE_NEED_REFRESH_TOKEN);
}

namespace {

/** One removal: the entry and the moment, whether it is forced, what must follow. */
struct RemovalRow
{
    bool inMap = true;
    // The login state in the map. storedStateAfter below is a different kind of value, the account
    // state in the store.
    int state = LOGIN_STATE_LOGIN_YES;
    QString token = QStringLiteral("tok");
    qint64 ageMs = 0;
    // Stands for a login dialog being open, set through beginCallLoginDlg(). It blocks an ordinary
    // removal but not a forced one.
    bool dialogOpen = false;
    bool force = false;

    // Whether the entry must be gone from the map. A refused removal may still change the store,
    // which is why the stored state is listed apart.
    bool removed = false;
    // The account state the stored row must have afterwards. NORMAL means that the store was not
    // touched, as that is what storeRow() wrote.
    int storedStateAfter = MailAccount::NORMAL;

    RemovalRow& notInMap()
    {
        inMap = false;
        return *this;
    }
    RemovalRow& entry(int loginState, const QString& entryToken = QStringLiteral("tok"))
    {
        state = loginState;
        token = entryToken;
        return *this;
    }
    RemovalRow& aged(qint64 ms)
    {
        ageMs = ms;
        return *this;
    }
    RemovalRow& withDialogOpen()
    {
        dialogOpen = true;
        return *this;
    }
    RemovalRow& forced()
    {
        force = true;
        return *this;
    }
};

// Starts a row whose entry must leave the map. The argument is the state expected in the store.
RemovalRow removedLeaving(int storedStateAfter)
{
    RemovalRow r;
    r.removed = true;
    r.storedStateAfter = storedStateAfter;
    return r;
}

// Starts a row whose entry must not be removed. The row for an account that is not in the map uses
// this form too, since nothing is removed there.
RemovalRow refusedLeaving(int storedStateAfter)
{
    RemovalRow r;
    r.removed = false;
    r.storedStateAfter = storedStateAfter;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(RemovalRow)

void TestRegistry::wallClockSteps_data()
{
    // A token of 7200 s is due after 3600 s, by whichever clock says so first.
    QTest::addColumn<int>("passedSecs"); // real time, by the steady clock
    // Added to the passed time, not used in place of it: 100 s passed with a step of 3600 moves
    // the wall clock by 3700 s.
    QTest::addColumn<int>("wallStepSecs"); // the wall clock set on or back meanwhile
    QTest::addColumn<LOGIN_STATE>("expected");
    // By the wall clock the token is just 3700 - 3600 = 100 s old, but the steady clock says 3700
    // s, above the limit of 3600. Trusting the wall clock alone would keep an overdue token.
    QTest::newRow("wall clock set back an hour, 3700 s passed")
        << 3700 << -3600 << LOGIN_STATE_NEED_REFRESH_TOKEN;
    // The wall clock now lies 3500 s before the token time, an age below zero. That must not count
    // as overdue, and the steady clock says 100 s.
    QTest::newRow("wall clock set back an hour, 100 s passed")
        << 100 << -3600 << LOGIN_STATE_LOGIN_YES;
    // Here the wall clock says 3700 s and the steady clock 100 s. One of the two above the limit
    // is enough, so a refresh is asked for although little time passed.
    QTest::newRow("wall clock set on an hour, 100 s passed")
        << 100 << 3600 << LOGIN_STATE_NEED_REFRESH_TOKEN;
    QTest::newRow("no step, 3500 s passed") << 3500 << 0 << LOGIN_STATE_LOGIN_YES;
}

void TestRegistry::wallClockSteps()
{
    QFETCH(int, passedSecs);
    QFETCH(int, wallStepSecs);
    QFETCH(LOGIN_STATE, expected);
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountManager& r = f.registry();
    consumeFirstRefresh(r);
    // The record goes in before the clocks move, so that the registry can tie the token to both
    // clocks as they stand now.
    r.addLoginAcccount(record(QStringLiteral("a")));
    // The steady clock gets just the time that really passed, while the wall clock below gets the
    // step on top. Seconds are widened to 64 bits before the multiplication.
    s_steady += qint64(passedSecs) * 1000;
    s_now += (qint64(passedSecs) + wallStepSecs) * 1000;
    AccountData check = record(QStringLiteral("a"));
    QCOMPARE(r.alreadyLogged(check), expected);
}

void TestRegistry::removal_data()
{
    QTest::addColumn<RemovalRow>("c");

    const int yes = LOGIN_STATE_LOGIN_YES;
    const int logining = LOGIN_STATE_IS_LOGINING;
    const int normal = MailAccount::NORMAL;
    const int quit = MailAccount::QUIT;
    // An ordinary removal wants a token at least 20 s old, so 19999 ms is refused and 20000 ms in
    // the next row is enough. The refusal concerns the map alone: the stored row is set to QUIT in
    // both.
    QTest::newRow("token 19 999 ms old: refused") << refusedLeaving(quit).aged(19999);
    QTest::newRow("token 20 000 ms old: removed") << removedLeaving(quit).aged(20000);
    // Without a token there is no age to respect, so the entry goes at once although its token
    // time is "now".
    QTest::newRow("no token, just obtained: removed") << removedLeaving(quit).entry(yes, QString());
    QTest::newRow("login under way: refused, still logged out")
        << refusedLeaving(quit).entry(logining).aged(60000);
    QTest::newRow("login dialog open: refused")
        << refusedLeaving(quit).aged(60000).withDialogOpen();
    // A forced removal passes over the age, the login under way and the open dialog. It also
    // leaves the stored row alone, so that the account would be loaded again.
    QTest::newRow("forced, fresh token: removed, store untouched")
        << removedLeaving(normal).forced();
    QTest::newRow("forced while logging in")
        << removedLeaving(normal).entry(logining).withDialogOpen().forced();
    // With nothing in the map the call ends early and the store keeps NORMAL, unlike the other
    // refusals, which write QUIT.
    QTest::newRow("not in the map") << refusedLeaving(normal).notInMap().aged(60000);
}

void TestRegistry::removal()
{
    QFETCH(RemovalRow, c);

    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    const QString name = QStringLiteral("13812345678");
    const MailAccount row = f.storeRow(name);
    AccountManager& r = f.registry();
    // Forced, so the stored row keeps its state and token and just the map is emptied. The row can
    // then put in an entry with its own age and state.
    r.deleteLoginAccount(name, true); // the load put it there; start from the row's record
    if (c.inMap) {
        r.addLoginAcccount(record(name, c.ageMs, c.state, c.token));
    }
    if (c.dialogOpen) {
        r.beginCallLoginDlg();
    }
    r.deleteLoginAccount(name, c.force);
    // Called for each row, also when no dialog was opened, and before the checks, so that a
    // failing check does not skip it.
    r.endCallLoginDlg();

    AccountData out;
    // The entry must still be found only if it was there and was not to be removed.
    QCOMPARE(r.getAccountInfo(name, out), c.inMap && !c.removed);
    QCOMPARE(f.column(row.iID, QStringLiteral("accountState")).toInt(), c.storedStateAfter);
    // Setting the stored state to QUIT also empties the stored token. With NORMAL the token must
    // be the one storeRow() wrote.
    QCOMPARE(f.column(row.iID, QStringLiteral("token")).toString(),
        c.storedStateAfter == MailAccount::QUIT ? QString() : row.sToken);
    QVERIFY(!f.env.logContains(name));
}

// One value per situation that logs something. The data rows name a scene, and the switch in
// logLines() acts it out.
enum class Scene {
    NotInMap,
    ModeChanged,
    LoginUnderWay,
    LoggedOut,
    Refresh,
    RemoveAbsent,
    RemoveWhileLoggingIn,
    RemoveWithDialogOpen,
    RemoveFreshToken,
    RemoveOldToken,
    RemoveForced,
    StateOfUnknownId,
};
Q_DECLARE_METATYPE(Scene)

void TestRegistry::logLines_data()
{
    QTest::addColumn<Scene>("scene");
    QTest::addColumn<QString>("level");
    QTest::addColumn<QString>("text"); // after the "[file:line] " prefix, the whole rest

    const QString warn = QStringLiteral("WARN");
    const QString check = QStringLiteral("[Login] alreadyLogged");
    const QString removal = QStringLiteral("[Login] deleteLoginAccount");
    // The account name appears masked, with its first three and last four characters left:
    // 13812345678 becomes 138****5678.
    QTest::newRow("check, not in the map")
        << Scene::NotInMap << warn
        << check + ", not found local account, need login, account = 138****5678";
    // The text gives the caller's mode first and the stored one second: the caller asked for
    // SIMLoginMode while the entry has PasswordLoginMode.
    QTest::newRow("check, login mode changed") << Scene::ModeChanged << warn
                                               << check
            + ", pwd or loginmode was changed, need login, account = 138****5678, loginmode = 2,"
              " loginedmode = 0";
    QTest::newRow("check, login under way")
        << Scene::LoginUnderWay << warn << check + ", is logining, account = 138****5678";
    QTest::newRow("check, stored account logged out") << Scene::LoggedOut << warn
                                                      << check
            + ", not found local account, need login, account = 138****5678, loginmode = 0,"
              " loginstate = 4";
    QTest::newRow("check, refresh")
        << Scene::Refresh << warn
        << check + ", refresh token, account = 138****5678, loginmode = 0";
    QTest::newRow("removal, not in the map")
        << Scene::RemoveAbsent << warn
        << removal + ", deleteLoginAccount failed account not found, account138****5678";
    QTest::newRow("removal, login under way") << Scene::RemoveWhileLoggingIn << warn
                                              << removal
            + ", deleteLoginAccount failed mLoginState is LOGIN_STATE_IS_LOGINING, "
              "account138****5678";
    QTest::newRow("removal, dialog open")
        << Scene::RemoveWithDialogOpen << warn
        << removal + ", deleteLoginAccount failed, the account is logining, account138****5678";
    QTest::newRow("removal, token younger than 20 s") << Scene::RemoveFreshToken << warn
                                                      << removal
            + ", deleteLoginAccount failed, the token get time distance currentDateTime not enough"
              " 20s , account138****5678";
    // The age follows the function name without a comma, and the match below is exact, so the text
    // has to stay in this form.
    QTest::newRow("removal, token age")
        << Scene::RemoveOldToken << warn << removal + "token time = 20000";
    // Uses the same scene as the row before: one ordinary removal writes the token age and then
    // the result, and each line gets its own row.
    QTest::newRow("removal, removed")
        << Scene::RemoveOldToken << warn
        << removal + ", deleteLoginAccount,account138****5678, is force = 0";
    QTest::newRow("removal, forced")
        << Scene::RemoveForced << warn
        << removal + ", deleteLoginAccount,account138****5678, is force = 1";
    // An account unknown to the host list has the ID -1, and the state write reports that value.
    QTest::newRow("state write, unknown ID")
        << Scene::StateOfUnknownId << QStringLiteral("CRIT")
        << QStringLiteral("[Login] modifyAccountState, account not found, mailId = -1");
}

void TestRegistry::logLines()
{
    QFETCH(Scene, scene);
    QFETCH(QString, level);
    QFETCH(QString, text);

    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountManager& r = f.registry();
    // Needed for the refresh scene, whose answer should come from the age of 3600001 ms, and it
    // keeps the first-check rule out of the others.
    consumeFirstRefresh(r);
    const QString name = QStringLiteral("13812345678");
    // Puts the tested account into the map with a given state and token age. It captures by
    // reference and is used just inside this function.
    auto stored = [&](int state, qint64 ageMs) { r.addLoginAcccount(record(name, ageMs, state)); };
    AccountData caller = record(name);
    switch (scene) {
    case Scene::NotInMap:
        r.alreadyLogged(caller);
        break;
    case Scene::ModeChanged:
        stored(LOGIN_STATE_LOGIN_YES, 0);
        caller.mLoginMode = MailAccount::SIMLoginMode;
        r.alreadyLogged(caller);
        break;
    case Scene::LoginUnderWay:
        stored(LOGIN_STATE_IS_LOGINING, 0);
        r.alreadyLogged(caller);
        break;
    case Scene::LoggedOut:
        stored(LOGIN_STATE_QUIT, 0);
        r.alreadyLogged(caller);
        break;
    case Scene::Refresh:
        stored(LOGIN_STATE_LOGIN_YES, 3600001);
        r.alreadyLogged(caller);
        break;
    case Scene::RemoveAbsent:
        r.deleteLoginAccount(name, false);
        break;
    case Scene::RemoveWhileLoggingIn:
        stored(LOGIN_STATE_IS_LOGINING, 60000);
        r.deleteLoginAccount(name, false);
        break;
    case Scene::RemoveWithDialogOpen:
        // The age of 60 s is well past the 20 s limit, so the open dialog is the one reason left
        // for a refusal.
        stored(LOGIN_STATE_LOGIN_YES, 60000);
        r.beginCallLoginDlg();
        r.deleteLoginAccount(name, false);
        r.endCallLoginDlg();
        break;
    case Scene::RemoveFreshToken:
        stored(LOGIN_STATE_LOGIN_YES, 19999);
        r.deleteLoginAccount(name, false);
        break;
    case Scene::RemoveOldToken:
        stored(LOGIN_STATE_LOGIN_YES, 20000);
        r.deleteLoginAccount(name, false);
        break;
    case Scene::RemoveForced:
        stored(LOGIN_STATE_LOGIN_YES, 0);
        r.deleteLoginAccount(name, true);
        break;
    case Scene::StateOfUnknownId:
        stored(LOGIN_STATE_LOGIN_YES, 60000);
        r.deleteLoginAccount(name, false); // the host list does not know the name
        break;
    }

    // Two fields without blanks come first, then the level, the source file with a line number,
    // and the text. The text is escaped because it contains asterisks, and the anchors make extra
    // words a failure. The source line number is matched by pattern, so moving code does not break
    // the test.
    const QRegularExpression line(
        QStringLiteral("^\\S+ \\S+ %1\\s+\\[accountmanager\\.cpp:\\d+\\] %2$")
            .arg(level, QRegularExpression::escape(text)));
    const QStringList lines = f.env.logLines();
    bool found = false;
    for (const QString& l : lines) {
        // A scene can write several lines, and the warm-up wrote its own before, so one match
        // anywhere in the log is enough.
        found = found || line.match(l).hasMatch();
    }
    QVERIFY2(found, qPrintable(lines.join(QLatin1Char('\n'))));
}

namespace {

/** One stored row at start: what the registry must have made of it. */
struct LoadRow
{
    QString token = QStringLiteral("tok");
    // In seconds, like the age below, because the store keeps times to the second.
    qint64 validity = 7200;
    qint64 ageS = 0;
    int cutover = 1;
    // The account state written to the row, as opposed to the login state further down, which is
    // what the registry makes of it.
    int rowState = MailAccount::NORMAL;
    int mode = MailAccount::PasswordLoginMode;

    // When false, the test stops after checking that the account is neither in the map nor in the
    // host list; the fields below are then not looked at.
    bool loaded = true;
    int state = LOGIN_STATE_LOGIN_YES;
    // A dropped token comes with a lifetime of 0 in the loaded record, so one flag covers both.
    bool tokenKept = true;
    int loadedMode = MailAccount::PasswordLoginMode;

    LoadRow& withToken(const QString& t)
    {
        token = t;
        return *this;
    }
    // Changes the expectation and not the input, in contrast to withToken(), which sets what is
    // stored.
    LoadRow& tokenDropped()
    {
        tokenKept = false;
        return *this;
    }
    LoadRow& lifetime(qint64 validitySecs, qint64 ageSecs)
    {
        validity = validitySecs;
        ageS = ageSecs;
        return *this;
    }
    LoadRow& cutOver(int status)
    {
        cutover = status;
        return *this;
    }
    LoadRow& stored(int accountState)
    {
        rowState = accountState;
        return *this;
    }
    // Takes the stored number and the mode expected after loading, because a number that is no
    // known mode is replaced.
    LoadRow& loginMode(int stored, int asLoaded)
    {
        mode = stored;
        loadedMode = asLoaded;
        return *this;
    }
};

LoadRow loadedAs(int state)
{
    LoadRow r;
    r.state = state;
    return r;
}

// For rows that must be skipped; the chained setter gives the reason.
LoadRow notLoaded()
{
    LoadRow r;
    r.loaded = false;
    return r;
}

} // namespace

Q_DECLARE_METATYPE(LoadRow)

void TestRegistry::loadStoredAccounts_data()
{
    QTest::addColumn<LoadRow>("row");

    const int yes = LOGIN_STATE_LOGIN_YES;
    const int no = LOGIN_STATE_LOGIN_NO;
    const int pwMode = MailAccount::PasswordLoginMode;
    const int qrMode = MailAccount::QRcodeMode;
    // On loading, a token counts until its full lifetime is over and the last second still belongs
    // to it. This differs from the check at run time, which asks for a refresh after half.
    QTest::newRow("7200 s of 7200: logged in") << loadedAs(yes).lifetime(7200, 7200);
    QTest::newRow("7201 s of 7200: token dropped")
        << loadedAs(no).lifetime(7200, 7201).tokenDropped();
    QTest::newRow("empty token") << loadedAs(no).withToken(QString()).tokenDropped();
    // The age is 0 as well, so the age does not exceed the lifetime, yet the token is dropped: a
    // lifetime of 0 is no lifetime.
    QTest::newRow("lifetime 0") << loadedAs(no).lifetime(0, 0).tokenDropped();
    // An account is loaded with the cut-over status 1, the default of these rows, but not with 0
    // or 20.
    QTest::newRow("cut-over status 0 not loaded") << notLoaded().cutOver(0);
    QTest::newRow("cut-over status 20 not loaded") << notLoaded().cutOver(20);
    QTest::newRow("logged out not loaded") << notLoaded().stored(MailAccount::QUIT);
    // A number that stands for no known mode is loaded as the password mode; the account is not
    // lost because of it.
    QTest::newRow("unknown login mode 7") << loadedAs(yes).loginMode(7, pwMode);
    // Turned into milliseconds, this lifetime would exceed 64 bits. A wrapped product could look
    // expired, so the token being kept shows that the limit is handled.
    QTest::newRow("lifetime too long to count in ms: kept")
        << loadedAs(yes).lifetime(std::numeric_limits<qint64>::max(), 7201);
    QTest::newRow("QR-code login mode") << loadedAs(yes).loginMode(qrMode, qrMode);
}

void TestRegistry::loadStoredAccounts()
{
    QFETCH(LoadRow, row);

    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    MailAccount ma;
    ma.sAccount = QStringLiteral("stored");
    ma.sShowName = QStringLiteral("Stored");
    ma.sPassword = QStringLiteral("secret-pw");
    ma.sToken = row.token;
    ma.iTokenValidTime = row.validity;
    ma.tTokenGetTime = QDateTime::fromMSecsSinceEpoch(s_now - row.ageS * 1000);
    ma.cutoverStatus = row.cutover;
    ma.accountState = row.rowState;
    ma.loginMode = row.mode;
    ma.userDomainId = QStringLiteral("ud-1");
    // Goes to the store but not to the host list. What the list holds later was put there by the
    // loading itself.
    QVERIFY(f.store.addAccount(ma));

    AccountManager& r = f.registry(); // loads
    AccountData out;
    QCOMPARE(r.getAccountInfo(ma.sAccount, out), row.loaded);
    // Loading has to fill the host list together with the map: the row's ID for a loaded account,
    // and -1, the answer for an unknown name, for a skipped one.
    QCOMPARE(MailAccount::find(ma.sAccount).iID, row.loaded ? ma.iID : -1);
    if (!row.loaded) {
        return;
    }
    QCOMPARE(int(out.mLoginState), row.state);
    QCOMPARE(int(out.mLoginMode), row.loadedMode);
    QCOMPARE(out.mPwd, ma.sPassword);
    QCOMPARE(out.mShowName, ma.sShowName);
    QCOMPARE(out.userDomainId, ma.userDomainId);
    QCOMPARE(out.mToken, row.tokenKept ? row.token : QString());
    QCOMPARE(out.mTokenValidTime, row.tokenKept ? row.validity : qint64(0));
    // The token time is compared just for a kept token; what a dropped one leaves there is not
    // laid down by this test.
    if (row.tokenKept) {
        QCOMPARE(out.mTokenTime, ma.tTokenGetTime);
    }
}

void TestRegistry::stateWriteBack_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("tokenKept");
    // Logging out is the one state here that empties the stored token. Locking keeps it.
    QTest::newRow("logged out: token emptied") << int(MailAccount::QUIT) << false;
    QTest::newRow("locked: token kept") << int(MailAccount::LOCK) << true;
    QTest::newRow("normal") << int(MailAccount::NORMAL) << true;
}

void TestRegistry::stateWriteBack()
{
    QFETCH(int, state);
    QFETCH(bool, tokenKept);
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    const MailAccount row = f.storeRow(QStringLiteral("a"));
    AccountManager& r = f.registry();
    // The cast picks the overload that takes an ID and an account state and writes to the store.
    // The overload with a name and a login state changes the map.
    QVERIFY(r.modifyAccountState(row.iID, static_cast<MailAccount::AccountState>(state)));
    QCOMPARE(f.column(row.iID, QStringLiteral("accountState")).toInt(), state);
    QCOMPARE(
        f.column(row.iID, QStringLiteral("token")).toString(), tokenKept ? row.sToken : QString());
    QCOMPARE(MailAccount::find(row.iID).accountState, int(MailAccount::NORMAL)); // list unchanged
    // No row has the ID -1, so the call must return false and write the log line checked below.
    QVERIFY(!r.modifyAccountState(-1, MailAccount::QUIT));
    QVERIFY(f.env.logContains(QStringLiteral(", account not found, mailId = -1")));
}

// The numbers are account states as the host list holds them, with 0 for NORMAL. A single 0 among
// logged-out accounts is enough for true.
void TestRegistry::usableAccountInHostList_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<bool>("expected");
    QTest::newRow("empty list") << QList<int>() << false;
    QTest::newRow("all logged out") << QList<int> {1, 1} << false;
    QTest::newRow("locked and frozen") << QList<int> {2, 3} << false;
    QTest::newRow("one normal among logged out") << QList<int> {1, 0, 1} << true;
}

void TestRegistry::usableAccountInHostList()
{
    QFETCH(QList<int>, states);
    QFETCH(bool, expected);
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    for (int i = 0; i < states.size(); ++i) {
        MailAccount ma;
        // The accounts go just into the host list, so they get their IDs here and not from the
        // store. Counting from 1 keeps them distinct.
        ma.iID = i + 1;
        ma.sAccount = QStringLiteral("acc%1").arg(i);
        ma.accountState = states.at(i);
        MailAccount::add(ma);
    }
    // Despite its name, the call returns true when the list has a usable account, that is one in
    // the NORMAL state.
    QCOMPARE(f.registry().hasInvalidAccount(), expected);
}

void TestRegistry::accountIdLookup()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    MailAccount row = f.storeRow(QStringLiteral("known"));
    AccountManager& r = f.registry();
    AccountData d = record(QStringLiteral("known"));
    // The record has no user domain here, so the account is looked up by its name.
    QCOMPARE(r.getAccountID(d), row.iID);
    d.userDomainId = QStringLiteral("unknown-domain"); // no second look-up by name
    // Once a domain is set it alone decides: the name "known" would still match, but the answer is
    // -1.
    QCOMPARE(r.getAccountID(d), -1);
    QCOMPARE(r.getAccountID(record(QStringLiteral("nobody"))), -1);
}

// The session is kept in two places, the map and the host list. The account has to be in both, and
// a refused update must leave the map as it was.
void TestRegistry::safeBoxSession()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    const MailAccount row = f.storeRow(QStringLiteral("listed"));
    AccountManager& r = f.registry();

    // In the map but not in the host list: refused, map unchanged.
    AccountData unlisted = record(QStringLiteral("unlisted"));
    r.addLoginAcccount(unlisted);
    QVERIFY(!r.updateSafeBoxSession(QStringLiteral("unlisted"), QStringLiteral("s1"),
        QStringLiteral("2024-01-02 03:04:05"), 600));
    AccountData out;
    QVERIFY(r.getAccountInfo(QStringLiteral("unlisted"), out));
    QCOMPARE(out.mSafeBoxSessionID, QString());
    // This name is in neither the map nor the list.
    QVERIFY(!r.updateSafeBoxSession(QStringLiteral("absent"), QStringLiteral("s1"),
        QStringLiteral("2024-01-02 03:04:05"), 600));

    // Listed under its name; the record's user domain is unknown to the list.
    AccountData listed = record(QStringLiteral("listed"));
    listed.userDomainId = QStringLiteral("not-in-list");
    listed.mShowName = QStringLiteral("record show name");
    r.addLoginAcccount(listed);
    // The record's domain matches no list entry, so the update has to find the entry by name. That
    // is unlike getAccountID(), which gives up after the domain.
    QVERIFY(r.updateSafeBoxSession(QStringLiteral("listed"), QStringLiteral("s2"),
        QStringLiteral("2024-01-02 03:04:05"), 900));
    QVERIFY(r.getAccountInfo(QStringLiteral("listed"), out));
    QCOMPARE(out.mSafeBoxSessionID, QStringLiteral("s2"));
    QCOMPARE(out.mSafeBoxSessionTime, QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    QCOMPARE(out.mSafeBoxSessionValidTime, qint64(900));
    const MailAccount entry = MailAccount::find(row.iID);
    QCOMPARE(entry.sSafeBoxSessionID, QStringLiteral("s2"));
    QCOMPARE(entry.iSafeBoxSessionValidTime, qint64(900));
    // The type and the show name stay those of the list entry, although the record has another
    // show name. The user domain is taken over from the record.
    QCOMPARE(entry.accountType, row.accountType);
    QCOMPARE(entry.sShowName, row.sShowName);
    QCOMPARE(entry.userDomainId, QStringLiteral("not-in-list"));

    // A time that is not in the expected "year-month-day" form does not make the update fail. It
    // is stored as a null time, which replaces the valid one from before.
    QVERIFY(r.updateSafeBoxSession(
        QStringLiteral("listed"), QStringLiteral("s3"), QStringLiteral("02/01/2024 03:04"), 1));
    QVERIFY(r.getAccountInfo(QStringLiteral("listed"), out));
    QVERIFY(out.mSafeBoxSessionTime.isNull());
}

void TestRegistry::recordToRow()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountManager& r = f.registry();
    AccountData d = record(QStringLiteral("svc"));
    d.mShowName = QStringLiteral("typed");
    d.mDeviceId = QStringLiteral("dev");
    d.muserAssetFlag = 4;
    d.cutoverStatus = 1;
    d.originalRouter = QStringLiteral("[]");
    RouterAddr ra;
    ra.m_moduleName = QStringLiteral("m");
    d.mRouterAddr = {ra};
    r.addLoginAcccount(d);
    // An empty row with just the type and the sequence number set. Everything that the record
    // knows has to be filled in.
    MailAccount ma;
    ma.accountType = MailAccount::PassId;
    ma.iSeq = 9;
    QVERIFY(r.getMailAccountTokenByName(ma, QStringLiteral("svc")));
    // A login state of LOGIN_STATE_LOGIN_YES becomes the account state NORMAL;
    // loginUnderServiceNameLeavesOneRecord() shows that a locked one becomes QUIT.
    QCOMPARE(ma.accountState, int(MailAccount::NORMAL));
    QCOMPARE(ma.sAccount, QStringLiteral("svc"));
    QCOMPARE(ma.sCloudAccount, QStringLiteral("svc"));
    QCOMPARE(ma.sShowName, QStringLiteral("typed"));
    QCOMPARE(ma.sPassword, d.mPwd);
    QCOMPARE(ma.sToken, d.mToken);
    QCOMPARE(ma.tTokenGetTime, d.mTokenTime);
    QCOMPARE(ma.sCloudDeviceId, QStringLiteral("dev"));
    QCOMPARE(ma.userAssetFlag, 4);
    QCOMPARE(ma.cutoverStatus, 1);
    QCOMPARE(ma.routerAddr.size(), 1);
    // The record has no counterpart for the type and the sequence number, so the values set by the
    // caller must survive.
    QCOMPARE(ma.accountType, int(MailAccount::PassId));
    QCOMPARE(ma.iSeq, 9);
}

void TestRegistry::moduleAddress_data()
{
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("domain");
    QTest::addColumn<int>("listState");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("url");

    const int normal = MailAccount::NORMAL;
    QTest::newRow("case ignored") << "personal"
                                  << "ud" << normal << true << "https://p1";
    // The table has "family" and then "FAMILY". Both match when case is ignored, and the first one
    // wins, hence f1 and not f2.
    QTest::newRow("first of two") << "Family"
                                  << "ud" << normal << true << "https://f1";
    QTest::newRow("no such module") << "group"
                                    << "ud" << normal << false << "untouched";
    // The module is in the table, but without a usable account in the host list no address is
    // given out.
    QTest::newRow("every listed account logged out")
        << "personal"
        << "ud" << int(MailAccount::QUIT) << false << "untouched";
    QTest::newRow("no user domain") << "personal"
                                    << "" << normal << false << "untouched";
    QTest::newRow("no module name") << ""
                                    << "ud" << normal << false << "untouched";
}

void TestRegistry::moduleAddress()
{
    QFETCH(QString, module);
    QFETCH(QString, domain);
    QFETCH(int, listState);
    QFETCH(bool, found);
    QFETCH(QString, url);
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    MailAccount entry;
    entry.iID = 1;
    entry.sAccount = QStringLiteral("a");
    entry.accountState = listState;
    // Added before the registry is made, and not stored, so the list state of the row is the state
    // the look-up meets.
    MailAccount::add(entry);
    AccountManager& r = f.registry();
    QVector<RouterAddr> table;
    for (const auto& pair : {qMakePair(QStringLiteral("Personal"), QStringLiteral("https://p1")),
             qMakePair(QStringLiteral("family"), QStringLiteral("https://f1")),
             qMakePair(QStringLiteral("FAMILY"), QStringLiteral("https://f2"))}) {
        RouterAddr a;
        a.m_moduleName = pair.first;
        a.m_httpsUrl = pair.second;
        table.append(a);
    }
    r.setCurrentUserRouterAddr(table);
    r.setUserDomainId(domain);
    RouterAddr out;
    // A marker value: on a failed look-up the caller's object must come back unchanged.
    out.m_httpsUrl = QStringLiteral("untouched");
    QCOMPARE(r.getModuleHostFromUserDomain(module, out), found);
    QCOMPARE(out.m_httpsUrl, url);
}

void TestRegistry::userStatus()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    const MailAccount inMap = f.storeRow(QStringLiteral("in-map"));
    const MailAccount notInMap = f.storeRow(QStringLiteral("not-in-map"));
    AccountManager& r = f.registry();
    // Forced, so that the stored row and the list entry stay and just the map entry goes. This
    // gives an account that can be written to the store but not found in memory.
    r.deleteLoginAccount(QStringLiteral("not-in-map"), true);
    RouterAddr ra;
    ra.m_moduleName = QStringLiteral("current");
    QVector<RouterAddr> table {ra};
    r.setCurrentUserRouterAddr(table);
    r.setUserDomainId(QStringLiteral("current-domain"));
    r.setCurrentUserCutoverStatus(7);
    r.setCurrentUserBelongsPlatform(8);

    // Incomplete values: refused, store untouched, yet the record took the current user's.
    int cutover = -1, platform = 1, asset = 5;
    QVERIFY(!r.modifyUserStatus(QStringLiteral("in-map"), QStringLiteral("d"), cutover, platform,
        QStringLiteral("[]"), asset));
    // The refusal comes before the store is written, so the domain column is still empty, even
    // though the record in the map has already changed.
    QCOMPARE(f.column(inMap.iID, QStringLiteral("userDomainId")).toString(), QString());
    AccountData out;
    QVERIFY(r.getAccountInfo(QStringLiteral("in-map"), out));
    QCOMPARE(out.userDomainId, QStringLiteral("current-domain"));
    QCOMPARE(out.cutoverStatus, 7);
    QCOMPARE(out.belongsPlatform, 8);
    // The asset flag is the exception: it comes from the call, 5, while the other values come from
    // the current user's settings.
    QCOMPARE(out.muserAssetFlag, 5);
    QCOMPARE(out.mRouterAddr.size(), 1);
    QVERIFY(f.env.logContains(QStringLiteral("[CLOUD] userDomainId || cutoverStatus")));

    int okCutover = 1, okPlatform = 2, okAsset = 3;
    // Either an empty domain or an empty router text is enough for a refusal, with the three
    // numbers in order.
    for (const auto& bad :
        {qMakePair(QString(), QStringLiteral("[]")), qMakePair(QStringLiteral("d"), QString())}) {
        QVERIFY(!r.modifyUserStatus(
            QStringLiteral("in-map"), bad.first, okCutover, okPlatform, bad.second, okAsset));
    }
    // Complete values for an account the map does not hold: written.
    QVERIFY(r.modifyUserStatus(QStringLiteral("not-in-map"), QStringLiteral("d2"), okCutover,
        okPlatform, QStringLiteral("[{\"modName\":\"m\"}]"), okAsset));
    QCOMPARE(
        f.column(notInMap.iID, QStringLiteral("userDomainId")).toString(), QStringLiteral("d2"));
    QCOMPARE(f.column(notInMap.iID, QStringLiteral("belongsPlatform")).toInt(), 2);
    QCOMPARE(f.column(notInMap.iID, QStringLiteral("userAssetFlag")).toInt(), 3);
    QCOMPARE(f.column(notInMap.iID, QStringLiteral("cutoverStatus")).toInt(), 1);
    // The missing map entry is logged but does not stop the write to the store.
    QVERIFY(f.env.logContains(QStringLiteral("not find current account to update")));
}

void TestRegistry::mountValues()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    f.storeRow(QStringLiteral("a"));
    AccountManager& r = f.registry();
    QVERIFY(r.modifyMountDriveId(QStringLiteral("a"), QStringLiteral("drive")));
    QString drive;
    QVERIFY(r.getMountDriveId(QStringLiteral("a"), drive));
    QCOMPARE(drive, QStringLiteral("drive"));

    // Sets the value of the account and makes it the current one too, as the call without
    // arguments shows on the next line.
    QVERIFY(r.modifyMountHashAlgorithm(QStringLiteral("a"), QStringLiteral("sha1")));
    QCOMPARE(r.getMountHashAlgorithm(), QStringLiteral("sha1"));
    QString user = QStringLiteral("u"), hash = QStringLiteral("caller-hash");
    // For an account that is not in the map the call still succeeds. It leaves the caller's
    // strings alone and makes the caller's hash the current one.
    QVERIFY(r.getMountHashAlgorithm(QStringLiteral("nobody"), user, hash));
    QCOMPARE(user, QStringLiteral("u"));
    QCOMPARE(hash, QStringLiteral("caller-hash"));
    QCOMPARE(r.getMountHashAlgorithm(), QStringLiteral("caller-hash"));
    // For a known account the direction is reversed: the caller's hash is replaced by the
    // account's own, which becomes current again.
    QVERIFY(r.getMountHashAlgorithm(QStringLiteral("a"), user, hash));
    QCOMPARE(hash, QStringLiteral("sha1"));
    QCOMPARE(r.getMountHashAlgorithm(), QStringLiteral("sha1"));

    QVERIFY(r.modifyCurrentUserRouterAddr(QStringLiteral("a"), QStringLiteral("[]")));
    QVERIFY(r.getCurrentUserRouterAddr().isEmpty()); // the current user's table is not touched

    // Until something sets them, the size and the level are -1, which tells "unknown" from a real
    // 0.
    QCOMPARE(r.getPersonalDiskTotalSize(), -1LL);
    QCOMPARE(r.getUserVipLevel(), -1);
    // A size above what 32 bits can hold, so a narrower type on the way would change it.
    r.setMountDiskFreeSize(5000000000LL);
    QCOMPARE(r.getMountDiskFreeSize(), 5000000000LL);
}

// The expected port and flag depend on the scheme of the stored address. A plain http address
// gives port 0 whatever port was stored and does not touch the flag; a TLS address keeps the port
// and switches the flag on.
void TestRegistry::groupSetting_data()
{
    QTest::addColumn<QString>("addr"); // "" = not stored
    QTest::addColumn<int>("port"); // 0 = not stored
    QTest::addColumn<bool>("sslBefore");
    QTest::addColumn<QString>("expectedAddr");
    QTest::addColumn<int>("expectedPort");
    QTest::addColumn<bool>("expectedSsl");

    QTest::newRow("nothing stored") << "" << 0 << false << "https://127.0.0.1:9" << 8542 << true;
    QTest::newRow("plain http: port 0, flag kept (off)")
        << "http://group.invalid" << 9000 << false << "http://group.invalid" << 0 << false;
    QTest::newRow("plain http: port 0, flag kept (on)")
        << "http://group.invalid" << 9000 << true << "http://group.invalid" << 0 << true;
    // The comparison ignores case but the address itself is passed on as it was stored, capitals
    // included.
    QTest::newRow("capital scheme counts as TLS")
        << "HTTPS://group.invalid" << 9443 << false << "HTTPS://group.invalid" << 9443 << true;
}

void TestRegistry::groupSetting()
{
    QFETCH(QString, addr);
    QFETCH(int, port);
    QFETCH(bool, sslBefore);
    QFETCH(QString, expectedAddr);
    QFETCH(int, expectedPort);
    QFETCH(bool, expectedSsl);
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    SettingsSingleton* s = SettingsSingleton::instance();
    // Empty and 0 mean that the key is not written at all, so the first row really tests the
    // defaults.
    if (!addr.isEmpty()) {
        s->setValue(QStringLiteral("groupAddr"), addr);
    }
    if (port) {
        s->setValue(QStringLiteral("groupPort"), port);
    }
    AccountNetConfig* config = AccountNetConfig::instance();
    // The configuration is one shared instance, so the flag is set for each row. Otherwise "kept"
    // could not be told from a value left by the row before.
    config->m_bGroupUseSSL = sslBefore;
    f.registry().getGroupUrlSetting();
    QCOMPARE(config->m_strGroupUrl, expectedAddr);
    QCOMPARE(config->m_nGroupPort, expectedPort);
    QCOMPARE(config->m_bGroupUseSSL, expectedSsl);
}

void TestRegistry::accountChangedCheck()
{
    Fixture f;
    QVERIFY2(f.ok(), qPrintable(f.env.error()));
    AccountManager& r = f.registry();
    r.setCurrentAccount(QStringLiteral("13812345678"));
    // Counted after the current account is set, so that lines written up to here do not matter.
    const int before = f.env.logLines().size();
    QVERIFY(r.checkAccountNotChanged(QStringLiteral("13812345678")));
    // An unchanged account must add no line to the log, as the check may be made often.
    QCOMPARE(f.env.logLines().size(), before);
    QVERIFY(!r.checkAccountNotChanged(QStringLiteral("other")));
    // In the line both names pass through, but the short "other" appears in full while the mobile
    // number is masked.
    QVERIFY(f.env.logContains(QStringLiteral(
        " account was changed, param account = other current account = 138****5678")));
}

// Provides a main() with a core application object and no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestRegistry)
#include "testregistry.moc"
