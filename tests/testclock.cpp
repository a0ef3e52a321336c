// SPDX-License-Identifier: BSD-3-Clause
// The clock seam: the records' local times come from it, and tests can pin them.

#include "accountbase.h"
#include "accountclock.h"
#include "accountinterface.h"

#include <QtTest>

namespace {

// The 250 ms part makes equality checks fail if a record drops milliseconds.
QDateTime fixedNow()
{
    return QDateTime(QDate(2026, 3, 29), QTime(1, 30, 15, 250), Qt::LocalTime);
}

} // namespace

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { accountclock::setSource(nullptr); }
    void recordsTakeTheirTimesFromTheClock();
    void qtsClockByDefault();
    void objectRecordKeepsItsConstructionTime_data();
    void objectRecordKeepsItsConstructionTime();
};

void TestClock::recordsTakeTheirTimesFromTheClock()
{
    accountclock::setSource(&fixedNow);
    QCOMPARE(accountclock::now(), fixedNow());
    const AccountLogin::AccountData record;
    QCOMPARE(record.mTokenTime, fixedNow());
    QCOMPARE(record.lastLoginTime, fixedNow());
}

void TestClock::qtsClockByDefault()
{
    // Pinned first so that passing null is shown to bring Qt's clock back.
    accountclock::setSource(&fixedNow);
    accountclock::setSource(nullptr);
    // The record's time must fall between these two readings, both ends included.
    const QDateTime before = QDateTime::currentDateTime();
    const AccountLogin::AccountData record;
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(record.mTokenTime.timeSpec(), Qt::LocalTime);
    QVERIFY(record.mTokenTime >= before && record.mTokenTime <= after);
}

// A login object's record is its construction time until replaced; the local time is made
// late, so it must neither be lost nor written over a record that replaced it.
void TestClock::objectRecordKeepsItsConstructionTime_data()
{
    QTest::addColumn<bool>("pinned");
    QTest::newRow("pinned clock") << true;
    QTest::newRow("Qt's clock") << false;
}

void TestClock::objectRecordKeepsItsConstructionTime()
{
    QFETCH(bool, pinned);
    if (pinned) {
        accountclock::setSource(&fixedNow);
    }
    AccountLogin::LoginParam param;
    param.account = QStringLiteral("13800000000");
    const QDateTime before = QDateTime::currentDateTime();
    AccountInterface ai(param);
    const QDateTime after = QDateTime::currentDateTime();
    // Read late, on purpose: a pinned clock set back meanwhile must not show.
    accountclock::setSource(nullptr);
    QTest::qWait(5);
    const AccountLogin::AccountData record = ai.getLoginAccount();
    QCOMPARE(record.mAccount, param.account);
    QCOMPARE(record.mTokenTime.timeSpec(), Qt::LocalTime);
    if (pinned) {
        QCOMPARE(record.mTokenTime, fixedNow());
    } else {
        QVERIFY(record.mTokenTime >= before && record.mTokenTime <= after);
    }
    QCOMPARE(record.lastLoginTime, record.mTokenTime);

    AccountLogin::AccountData replaced = record;
    replaced.mTokenTime = QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5), Qt::LocalTime);
    replaced.lastLoginTime = replaced.mTokenTime.addDays(-1);
    AccountInterface fresh(param);
    fresh.setLoginAccount(replaced, false);
    QCOMPARE(fresh.getLoginAccount().mTokenTime, replaced.mTokenTime);
    QCOMPARE(fresh.getLoginAccount().lastLoginTime, replaced.lastLoginTime);
}

QTEST_GUILESS_MAIN(TestClock)
#include "testclock.moc"
