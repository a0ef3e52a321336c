// SPDX-License-Identifier: BSD-3-Clause
#include "accountbase.h"

#include <QAtomicInt>
#include <QDateTime>
#include <QThread>
#include <QtTest>

using namespace AccountLogin;

// Lets the enum travel in a QVariant, which QTest::addColumn and QFETCH need for the state column.
Q_DECLARE_METATYPE(AccountLogin::LOGIN_STATE)

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void loginParamDefaults();
    void accountDataDefaults();
    void accountDataCopyKeepsState_data();
    void accountDataCopyKeepsState();
    void accountDataCopiesEveryField();
    void stateChangesWhileCopying();
    void slidePuzzleCopy();
    void cloudAccountType_data();
    void cloudAccountType();
};

// The loop goes over the addresses of the string members, so a new string field of LoginParam is
// checked here once it is added to the list.
void TestRecords::loginParamDefaults()
{
    const LoginParam p;
    QCOMPARE(p.loginMode, MailAccount::PasswordLoginMode);
    QCOMPARE(p.protectType, NO_LOGIN_PROTECT);
    QCOMPARE(p.verifyType, VERIFYCODE_TYPE_DEFAULT);
    for (const QString* s :
        {&p.account, &p.password, &p.smsVerifyCode, &p.verifyCode, &p.smsCheckRandom,
            &p.protectRecordID, &p.ssoPortToken, &p.deviceID, &p.m_areaCode, &p.m_provCode}) {
        QVERIFY(s->isEmpty());
    }
}

// Two of the times default to the moment of construction. They are bracketed by a clock reading
// before and one after, since an exact value cannot be known.
void TestRecords::accountDataDefaults()
{
    const QDateTime before = QDateTime::currentDateTime();
    const AccountData d;
    const QDateTime after = QDateTime::currentDateTime();

    QCOMPARE(int(d.mLoginState), int(LOGIN_STATE_LOGIN_NO));
    QCOMPARE(d.mTokenValidTime, qint64(7200));
    QCOMPARE(d.cutoverStatus, 20);
    QCOMPARE(d.belongsPlatform, 20);
    QCOMPARE(d.muserAssetFlag, 0);
    QCOMPARE(d.mLoginMode, MailAccount::PasswordLoginMode);
    QVERIFY(d.mRouterAddr.isEmpty());
    QVERIFY(d.mAccount.isEmpty());
    QVERIFY(d.mToken.isEmpty());
    // Unlike the token time, the safe-box time starts out null, meaning that no session has been
    // stored yet.
    QVERIFY(d.mSafeBoxSessionTime.isNull());
    QCOMPARE(d.mTokenTime.timeSpec(), Qt::LocalTime);
    QVERIFY(d.mTokenTime >= before && d.mTokenTime <= after);
    QVERIFY(d.lastLoginTime >= before && d.lastLoginTime <= after);
}

void TestRecords::accountDataCopyKeepsState_data()
{
    QTest::addColumn<LOGIN_STATE>("state");
    const QPair<const char*, LOGIN_STATE> states[] = {
        {"logged in", LOGIN_STATE_LOGIN_YES},
        {"not logged in", LOGIN_STATE_LOGIN_NO},
        {"token due for refresh", LOGIN_STATE_NEED_REFRESH_TOKEN},
        {"login under way", LOGIN_STATE_IS_LOGINING},
        {"logged out", LOGIN_STATE_QUIT},
        {"locked", LOGIN_STATE_LOCK},
        {"freeae", LOGIN_STATE_FREEAE},
    };
    for (const auto& s : states) {
        QTest::newRow(s.first) << s.second;
    }
}

void TestRecords::accountDataCopyKeepsState()
{
    // For LOGIN_STATE_LOGIN_YES the other state is LOGIN_STATE_IS_LOGINING, for the remaining rows
    // it is LOGIN_STATE_LOGIN_YES, so the two differ in each row.
    QFETCH(LOGIN_STATE, state);
    // Any state other than the one under test, to see that a change does not leak back.
    const int other
        = state == LOGIN_STATE_LOGIN_YES ? LOGIN_STATE_IS_LOGINING : LOGIN_STATE_LOGIN_YES;

    AccountData source;
    source.mLoginState = state;

    AccountData copied(source);
    QCOMPARE(int(copied.mLoginState), int(state));
    // Changing the copy and then looking at the source shows that the two hold separate states.
    copied.mLoginState = other;
    QCOMPARE(int(source.mLoginState), int(state));

    AccountData assigned;
    assigned = source;
    QCOMPARE(int(assigned.mLoginState), int(state));
    // The state can be written by plain assignment or by storeRelease; this half of the test uses
    // the explicit acquire and release calls.
    assigned.mLoginState.storeRelease(other);
    QCOMPARE(source.mLoginState.loadAcquire(), int(state));

    AccountData moved;
    // Assigns from a temporary, the form that would pick a move assignment if the type has one.
    moved = AccountData(source);
    QCOMPARE(int(moved.mLoginState), int(state));
}

// Gives the fields values that a fresh record would not have, such as 99 for mTokenValidTime where
// the default is 7200. A field left out of the copy constructor would then show its default and
// fail. A new field of AccountData needs a line in both halves.
void TestRecords::accountDataCopiesEveryField()
{
    AccountData d;
    d.m_strUserId = "uid";
    d.mAccount = "13800000000";
    d.mShowName = "shown";
    d.mPwd = "pw";
    d.mShaPassword = "sha";
    d.mToken = "tok";
    d.mDeviceId = "dev";
    d.mLoginMode = MailAccount::QRcodeMode;
    d.mSafeBoxPwd = "box";
    d.mTokenTime = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5));
    d.mTokenValidTime = 99;
    d.mLoginState = LOGIN_STATE_NEED_REFRESH_TOKEN;
    d.mProvCode = 7;
    d.cutoverStatus = 1;
    d.belongsPlatform = 2;
    d.muserAssetFlag = 3;
    d.userDomainId = "dom";
    d.mSafeBoxSessionID = "sid";
    d.mSafeBoxSessionTime = QDateTime(QDate(2021, 1, 1), QTime(0, 0));
    d.mSafeBoxSessionValidTime = 5;
    d.lastLoginTime = QDateTime(QDate(2019, 5, 6), QTime(7, 8));
    RouterAddr r;
    r.m_hashName = "h";
    r.m_moduleName = "m";
    r.m_httpUrl = "http://x";
    r.m_httpsUrl = "https://x";
    d.mRouterAddr = {r};
    d.originalRouter = "raw";
    d.m_areaCode = "area";
    d.m_provCode = "prov";

    const AccountData c(d);
    QCOMPARE(c.m_strUserId, d.m_strUserId);
    QCOMPARE(c.mAccount, d.mAccount);
    QCOMPARE(c.mShowName, d.mShowName);
    QCOMPARE(c.mPwd, d.mPwd);
    QCOMPARE(c.mShaPassword, d.mShaPassword);
    QCOMPARE(c.mToken, d.mToken);
    QCOMPARE(c.mDeviceId, d.mDeviceId);
    QCOMPARE(c.mLoginMode, d.mLoginMode);
    QCOMPARE(c.mSafeBoxPwd, d.mSafeBoxPwd);
    QCOMPARE(c.mTokenTime, d.mTokenTime);
    QCOMPARE(c.mTokenValidTime, d.mTokenValidTime);
    QCOMPARE(int(c.mLoginState), int(d.mLoginState));
    QCOMPARE(c.mProvCode, d.mProvCode);
    QCOMPARE(c.cutoverStatus, d.cutoverStatus);
    QCOMPARE(c.belongsPlatform, d.belongsPlatform);
    QCOMPARE(c.muserAssetFlag, d.muserAssetFlag);
    QCOMPARE(c.userDomainId, d.userDomainId);
    QCOMPARE(c.mSafeBoxSessionID, d.mSafeBoxSessionID);
    QCOMPARE(c.mSafeBoxSessionTime, d.mSafeBoxSessionTime);
    QCOMPARE(c.mSafeBoxSessionValidTime, d.mSafeBoxSessionValidTime);
    QCOMPARE(c.lastLoginTime, d.lastLoginTime);
    // The size is checked first because at(0) on an empty table would abort the run. The entry is
    // then compared member by member.
    QCOMPARE(c.mRouterAddr.size(), 1);
    QCOMPARE(c.mRouterAddr.at(0).m_hashName, r.m_hashName);
    QCOMPARE(c.mRouterAddr.at(0).m_moduleName, r.m_moduleName);
    QCOMPARE(c.mRouterAddr.at(0).m_httpUrl, r.m_httpUrl);
    QCOMPARE(c.mRouterAddr.at(0).m_httpsUrl, r.m_httpsUrl);
    QCOMPARE(c.originalRouter, d.originalRouter);
    QCOMPARE(c.m_areaCode, d.m_areaCode);
    QCOMPARE(c.m_provCode, d.m_provCode);
}

// Copies taken while another thread flips the state must always see one whole, valid state.
void TestRecords::stateChangesWhileCopying()
{
    AccountData shared;
    // Set before the thread starts, so that the reader cannot meet the default state, which the
    // loop below would reject.
    shared.mLoginState = LOGIN_STATE_LOGIN_YES;
    QAtomicInt stop(0);
    QThread* writer = QThread::create([&] {
        int i = 0;
        while (!stop.loadAcquire()) {
            // With i at 0 the remainder is 0, so the first write is LOGIN_STATE_IS_LOGINING and
            // the two states alternate from there.
            shared.mLoginState = (i++ % 2) ? LOGIN_STATE_LOGIN_YES : LOGIN_STATE_IS_LOGINING;
        }
    });
    writer->start();
    bool sawBoth[2] = {false, false};
    // Ends early once both states have been seen. The bound of 20000 keeps the test finite when
    // the scheduler shows just one of them, which is not counted as a failure.
    for (int i = 0; i < 20000 && !(sawBoth[0] && sawBoth[1]); ++i) {
        const AccountData copy(shared);
        // The state is read once into a local, so the check and the bookkeeping below judge the
        // same value.
        const int s = copy.mLoginState;
        QVERIFY(s == LOGIN_STATE_LOGIN_YES || s == LOGIN_STATE_IS_LOGINING);
        sawBoth[s == LOGIN_STATE_LOGIN_YES ? 0 : 1] = true;
    }
    // The flag must be set before the wait, because the writer loops until it sees it.
    stop.storeRelease(1);
    writer->wait();
    delete writer;
}

void TestRecords::slidePuzzleCopy()
{
    SlidePuzzle p;
    QVERIFY(p.puzzleImg.isEmpty() && p.puzzleWidth.isEmpty() && p.backGroundImg.isEmpty()
        && p.picWidth.isEmpty() && p.picHeight.isEmpty() && p.picType.isEmpty());
    p.puzzleImg = "piece";
    p.puzzleWidth = "60";
    p.backGroundImg = "bg";
    p.picWidth = "300";
    p.picHeight = "150";
    p.picType = "png";
    SlidePuzzle c;
    // Assigns to an already constructed object, so this covers the assignment operator and not the
    // copy constructor.
    c = p;
    QCOMPARE(c.puzzleImg, p.puzzleImg);
    QCOMPARE(c.puzzleWidth, p.puzzleWidth);
    QCOMPARE(c.backGroundImg, p.backGroundImg);
    QCOMPARE(c.picWidth, p.picWidth);
    QCOMPARE(c.picHeight, p.picHeight);
    QCOMPARE(c.picType, p.picType);
}

// The mobile row has eleven digits. Dropping one digit turns the same kind of text into a pass id,
// which pins the length rule from below.
void TestRecords::cloudAccountType_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("type");
    QTest::newRow("mobile number") << "13800000000"
                                   << "phone";
    QTest::newRow("mail address") << "someone@example.invalid"
                                  << "mail";
    QTest::newRow("pass id") << "passid123"
                             << "passid";
    QTest::newRow("ten digits is no mobile number") << "1380000000"
                                                    << "passid";
}

void TestRecords::cloudAccountType()
{
    QFETCH(QString, account);
    QFETCH(QString, type);
    AccountData d;
    d.mAccount = account;
    QCOMPARE(d.getCloudAccountType(), type);
}

QTEST_GUILESS_MAIN(TestRecords)
#include "testrecords.moc"
