// SPDX-License-Identifier: BSD-3-Clause
// The clock seam: the records' local times come from it, and tests can pin them.

#include "accountbase.h"
#include "accountclock.h"

#include <QtTest>

namespace {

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
    accountclock::setSource(&fixedNow);
    accountclock::setSource(nullptr);
    const QDateTime before = QDateTime::currentDateTime();
    const AccountLogin::AccountData record;
    const QDateTime after = QDateTime::currentDateTime();
    QCOMPARE(record.mTokenTime.timeSpec(), Qt::LocalTime);
    QVERIFY(record.mTokenTime >= before && record.mTokenTime <= after);
}

QTEST_GUILESS_MAIN(TestClock)
#include "testclock.moc"
