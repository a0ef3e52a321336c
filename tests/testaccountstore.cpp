// SPDX-License-Identifier: BSD-3-Clause
// The store helper a host saves logins with, on the process's store: one row per account
// across logins, rows of every cut-over status found, logged-out rows brought back, the
// password kept or dropped as asked, the host list in step, and the record/row conversions.

#include "accountdb.h"
#include "accountstore.h"
#include "sqlquery.h"
#include "storefixture.h"
#include "testenv.h"

#include <QtTest>

#include <memory>

using namespace AccountLogin;

Q_DECLARE_METATYPE(AccountStore::Password)

namespace {

AccountData loggedIn(const QString& name, const QString& token, int cutover = 1)
{
    AccountData a;
    a.mAccount = name;
    a.mShowName = name;
    a.mPwd = QStringLiteral("pw-") + name;
    a.mToken = token;
    a.mTokenTime = QDateTime::fromSecsSinceEpoch(1700000000);
    a.mTokenValidTime = 7200;
    a.mDeviceId = QStringLiteral("DEVICE-1");
    a.cutoverStatus = cutover;
    a.belongsPlatform = 1;
    a.userDomainId = QStringLiteral("domain-") + name;
    a.mLoginState = LOGIN_STATE_LOGIN_YES;
    return a;
}

AccountDB* store()
{
    return AccountDB::instance();
}

int rowCount(const QString& name)
{
    SqlQuery q(store()->db());
    q.prepare(QStringLiteral("SELECT count(*) FROM t_account WHERE account=?"));
    q.addBindValue(name);
    return q.blockExec(QString()) && q.next() ? q.value(0).toInt() : -1;
}

/** A row written past the helper, as another host or an older version left it. */
int putRow(const QString& name, int cutover, int state)
{
    MailAccount ma;
    ma.sAccount = name;
    ma.sShowName = name;
    ma.sPassword = QStringLiteral("old-pw");
    ma.sToken = QStringLiteral("old-token");
    ma.cutoverStatus = cutover;
    ma.accountState = state;
    return store()->addAccount(ma) ? ma.iID : -1;
}

using StoreFixture::column;

} // namespace

class TestAccountStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void savingAgainKeepsOneRow_data();
    void savingAgainKeepsOneRow();
    void findsRowsOfEveryCutover_data();
    void findsRowsOfEveryCutover();
    void loggedOutRowComesBack();
    void changedCutoverReplacesTheRow();
    void refusedReplacementKeepsTheRow();
    void listAndRemove();
    void refusedWhenNoName();
    void conversions_data();
    void conversions();

private:
    std::unique_ptr<TestEnv> m_env;
};

void TestAccountStore::initTestCase()
{
    m_env.reset(new TestEnv());
    QVERIFY2(m_env->isValid(), qPrintable(m_env->error()));
    QVERIFY(store()->isOpen());
}

void TestAccountStore::init()
{
    QVERIFY(store()->blockExec(QStringLiteral("DELETE FROM t_account")));
    MailAccount::clear();
}

void TestAccountStore::savingAgainKeepsOneRow_data()
{
    QTest::addColumn<AccountStore::Password>("second");
    QTest::addColumn<QString>("storedPassword");
    QTest::newRow("store") << AccountStore::Password::Store << QStringLiteral("pw-new");
    QTest::newRow("drop") << AccountStore::Password::Drop << QString();
    QTest::newRow("unchanged") << AccountStore::Password::Unchanged << QStringLiteral("pw-alice");
}

void TestAccountStore::savingAgainKeepsOneRow()
{
    QFETCH(AccountStore::Password, second);
    QFETCH(QString, storedPassword);
    const QString name = QStringLiteral("alice");
    const int id
        = AccountStore::save(loggedIn(name, QStringLiteral("t1")), AccountStore::Password::Store);
    QVERIFY(id > 0);
    AccountData again = loggedIn(name, QStringLiteral("t2"));
    again.mPwd = QStringLiteral("pw-new");
    QCOMPARE(AccountStore::save(again, second), id);
    QCOMPARE(rowCount(name), 1);

    const MailAccount row = AccountStore::find(name);
    QCOMPARE(row.iID, id);
    QCOMPARE(row.sToken, QStringLiteral("t2"));
    QCOMPARE(row.sPassword, storedPassword);
    QCOMPARE(row.accountState, int(MailAccount::NORMAL));
    // The library's synchronous login reads the host list: it holds what was saved.
    const MailAccount listed = MailAccount::find(name);
    QCOMPARE(listed.iID, id);
    QCOMPARE(listed.sToken, QStringLiteral("t2"));
    QCOMPARE(listed.sPassword, storedPassword);
}

void TestAccountStore::findsRowsOfEveryCutover_data()
{
    QTest::addColumn<int>("cutover");
    QTest::newRow("0") << 0;
    QTest::newRow("1") << 1;
    QTest::newRow("20 (device poll, SMS check)") << 20;
}

void TestAccountStore::findsRowsOfEveryCutover()
{
    QFETCH(int, cutover);
    const int id = putRow(QStringLiteral("bob"), cutover, MailAccount::NORMAL);
    QVERIFY(id > 0);
    putRow(QStringLiteral("bob"), cutover, MailAccount::QUIT);
    const MailAccount row = AccountStore::find(QStringLiteral("bob"));
    QCOMPARE(row.iID, id);
    QCOMPARE(row.cutoverStatus, cutover);
    QCOMPARE(row.sPassword, QStringLiteral("old-pw"));
    QCOMPARE(AccountStore::find(QStringLiteral("bo")).iID, -1);

    // A login of it updates that row rather than adding one.
    QCOMPARE(AccountStore::save(loggedIn(QStringLiteral("bob"), QStringLiteral("t"), cutover),
                 AccountStore::Password::Unchanged),
        id);
    QCOMPARE(rowCount(QStringLiteral("bob")), 2); // the logged-out one stays as it was
    QCOMPARE(AccountStore::find(QStringLiteral("bob")).sPassword, QStringLiteral("old-pw"));
}

void TestAccountStore::loggedOutRowComesBack()
{
    const int id = putRow(QStringLiteral("carol"), 1, MailAccount::QUIT);
    QVERIFY(id > 0);
    QCOMPARE(AccountStore::find(QStringLiteral("carol")).iID, -1);
    QCOMPARE(AccountStore::save(loggedIn(QStringLiteral("carol"), QStringLiteral("t")),
                 AccountStore::Password::Drop),
        id);
    QCOMPARE(rowCount(QStringLiteral("carol")), 1);
    const MailAccount row = AccountStore::find(QStringLiteral("carol"));
    QCOMPARE(row.iID, id);
    QCOMPARE(row.sToken, QStringLiteral("t"));
    QCOMPARE(row.sPassword, QString());
    QCOMPARE(MailAccount::find(QStringLiteral("carol")).iID, id);
}

void TestAccountStore::changedCutoverReplacesTheRow()
{
    // The stored row's status is 0; the service now says 1: the full update would match no
    // row and report success.
    const int old = putRow(QStringLiteral("dave"), 0, MailAccount::NORMAL);
    QVERIFY(old > 0);
    AccountStore::loadHostList();
    const int id = AccountStore::save(
        loggedIn(QStringLiteral("dave"), QStringLiteral("t"), 1), AccountStore::Password::Store);
    QVERIFY(id > 0);
    QCOMPARE(rowCount(QStringLiteral("dave")), 1);
    const MailAccount row = AccountStore::find(QStringLiteral("dave"));
    QCOMPARE(row.iID, id);
    QCOMPARE(row.cutoverStatus, 1);
    QCOMPARE(row.sToken, QStringLiteral("t"));
    QCOMPARE(MailAccount::find(QStringLiteral("dave")).iID, id);
    if (id != old) {
        QCOMPARE(MailAccount::find(old).iID, -1);
    }
}

void TestAccountStore::refusedReplacementKeepsTheRow()
{
    const int old = putRow(QStringLiteral("dora"), 0, MailAccount::NORMAL);
    QVERIFY(old > 0);
    AccountStore::loadHostList();
    // One hex digit short: the password cannot be encoded, so the replacing row is refused.
    QMap<QString, QString> values = TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"));
    values.insert(
        QStringLiteral("keys/storeKey"), QString::fromLatin1(TestKeys::storeKey).left(63));
    m_env->writeDeployment(values);
    AccountData changed = loggedIn(QStringLiteral("dora"), QStringLiteral("t"), 1);
    changed.mPwd = QStringLiteral("pw-new");
    const int id = AccountStore::save(changed, AccountStore::Password::Store);
    QVERIFY(m_env->writeDeployment(TestEnv::deploymentValues(QStringLiteral("127.0.0.1:9"))));
    QCOMPARE(id, -1);
    const MailAccount row = AccountStore::find(QStringLiteral("dora"));
    QCOMPARE(row.iID, old);
    QCOMPARE(row.sToken, QStringLiteral("old-token"));
    QCOMPARE(rowCount(QStringLiteral("dora")), 1);
    QCOMPARE(MailAccount::find(QStringLiteral("dora")).iID, old);
}

void TestAccountStore::listAndRemove()
{
    const int a = AccountStore::save(
        loggedIn(QStringLiteral("erin"), QStringLiteral("t")), AccountStore::Password::Store);
    const int b = putRow(QStringLiteral("frank"), 20, MailAccount::NORMAL);
    putRow(QStringLiteral("gone"), 1, MailAccount::QUIT);
    QVector<MailAccount> rows;
    QVERIFY(AccountStore::all(rows));
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).iID, a);
    QCOMPARE(rows.at(1).iID, b);
    QCOMPARE(rows.at(1).sPassword, QStringLiteral("old-pw"));

    QVERIFY(AccountStore::loadHostList());
    QCOMPARE(MailAccount::size(), 2);
    QCOMPARE(AccountStore::remove(QStringLiteral("erin")), AccountStore::Removal::Removed);
    QCOMPARE(AccountStore::remove(QStringLiteral("erin")), AccountStore::Removal::NotStored);
    QCOMPARE(AccountStore::find(QStringLiteral("erin")).iID, -1);
    QCOMPARE(MailAccount::find(QStringLiteral("erin")).iID, -1);
    QCOMPARE(MailAccount::find(QStringLiteral("frank")).iID, b);
}

void TestAccountStore::refusedWhenNoName()
{
    QCOMPARE(AccountStore::save(AccountData(), AccountStore::Password::Store), -1);
    QVector<MailAccount> rows;
    QVERIFY(AccountStore::all(rows));
    QVERIFY(rows.isEmpty());
}

void TestAccountStore::conversions_data()
{
    QTest::addColumn<int>("loginState");
    QTest::addColumn<int>("storedState");
    QTest::addColumn<int>("readBack");
    QTest::newRow("logged in") << int(LOGIN_STATE_LOGIN_YES) << int(MailAccount::NORMAL)
                               << int(LOGIN_STATE_LOGIN_YES);
    QTest::newRow("logging in") << int(LOGIN_STATE_IS_LOGINING) << int(MailAccount::QUIT)
                                << int(LOGIN_STATE_QUIT);
    QTest::newRow("locked") << int(LOGIN_STATE_LOCK) << int(MailAccount::QUIT)
                            << int(LOGIN_STATE_QUIT);
}

void TestAccountStore::conversions()
{
    QFETCH(int, loginState);
    QFETCH(int, storedState);
    QFETCH(int, readBack);
    AccountData a = loggedIn(QStringLiteral("service-name"), QStringLiteral("tok"));
    a.mShowName = QStringLiteral("typed");
    a.mLoginState = loginState;
    a.mLoginMode = MailAccount::SIMLoginMode;
    a.mRouterAddr.append(RouterAddr());
    a.mRouterAddr[0].m_moduleName = QStringLiteral("mod");
    a.originalRouter = QStringLiteral("[]");
    a.m_areaCode = QStringLiteral("area");
    a.mSafeBoxSessionValidTime = 99;

    MailAccount row;
    row.sAccount = QStringLiteral("kept");
    row.accountType = MailAccount::PassId;
    row.iID = 7;
    AccountStore::toMailAccount(row, a);
    QCOMPARE(row.accountState, storedState);
    QCOMPARE(row.sAccount, QStringLiteral("kept"));
    QCOMPARE(row.sCloudAccount, QStringLiteral("service-name"));
    QCOMPARE(row.sShowName, QStringLiteral("typed"));
    QCOMPARE(row.accountType, int(MailAccount::PassId));
    QCOMPARE(row.iID, 7);
    QCOMPARE(row.loginMode, int(MailAccount::SIMLoginMode));

    const AccountData back = AccountStore::toAccountData(row);
    QCOMPARE(int(back.mLoginState), readBack);
    QCOMPARE(back.mAccount, QStringLiteral("kept"));
    QCOMPARE(back.mShowName, QStringLiteral("typed"));
    QCOMPARE(back.mPwd, a.mPwd);
    QCOMPARE(back.mToken, a.mToken);
    QCOMPARE(back.mTokenTime, a.mTokenTime);
    QCOMPARE(back.mTokenValidTime, a.mTokenValidTime);
    QCOMPARE(back.mDeviceId, a.mDeviceId);
    QCOMPARE(back.mLoginMode, a.mLoginMode);
    QCOMPARE(back.userDomainId, a.userDomainId);
    QCOMPARE(back.cutoverStatus, a.cutoverStatus);
    QCOMPARE(back.belongsPlatform, a.belongsPlatform);
    QCOMPARE(back.mRouterAddr.size(), 1);
    QCOMPARE(back.mRouterAddr.at(0).m_moduleName, QStringLiteral("mod"));
    QCOMPARE(back.m_areaCode, a.m_areaCode);
    QCOMPARE(back.mSafeBoxSessionValidTime, qint64(99));

    row.loginMode = 7;
    QCOMPARE(AccountStore::toAccountData(row).mLoginMode, MailAccount::PasswordLoginMode);
}

QTEST_GUILESS_MAIN(TestAccountStore)
#include "testaccountstore.moc"
