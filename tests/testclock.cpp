// The records' local times against Qt's own conversions, in zones with and without daylight
// saving, across their offset changes.

#include "accountclock.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

namespace {

// Names the zone for the duration of a test and puts the old one back.
class ZoneScope
{
public:
    explicit ZoneScope(const QByteArray& zone)
        : m_had(qEnvironmentVariableIsSet("TZ"))
        , m_old(qgetenv("TZ"))
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had) {
            qputenv("TZ", m_old);
        } else {
            qunsetenv("TZ");
        }
        tzset();
    }

private:
    bool m_had;
    QByteArray m_old;
};

qint64 utcMs(int y, int mo, int d, int h, int mi)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::UTC).toMSecsSinceEpoch();
}

} // namespace

class TestClock : public QObject
{
    Q_OBJECT

private slots:
    void sameAsQtAcrossTheYear_data();
    void sameAsQtAcrossTheYear();
    void nowAndItsEpochTime();
    void zoneChangedBetweenCalls();
};

void TestClock::sameAsQtAcrossTheYear_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("januaryOffset"); // seconds east of UTC on 2026-01-15
    QTest::addColumn<int>("julyOffset");
    QTest::newRow("UTC") << QByteArray("UTC") << 0 << 0;
    QTest::newRow("Shanghai, no daylight saving")
        << QByteArray("Asia/Shanghai") << 8 * 3600 << 8 * 3600;
    QTest::newRow("New York") << QByteArray("America/New_York") << -5 * 3600 << -4 * 3600;
    QTest::newRow("London") << QByteArray("Europe/London") << 0 << 3600;
    QTest::newRow("St John's, half hours") << QByteArray("America/St_Johns") << -12600 << -9000;
    QTest::newRow("Lord Howe, half-hour change")
        << QByteArray("Australia/Lord_Howe") << 11 * 3600 << 10 * 3600 + 1800;
    QTest::newRow("POSIX rule string") << QByteArray("CET-1CEST,M3.5.0,M10.5.0/3") << 3600 << 7200;
}

void TestClock::sameAsQtAcrossTheYear()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, januaryOffset);
    QFETCH(int, julyOffset);
    const ZoneScope scope(zone);
    // The zone data must be there, or every comparison below would be made in UTC.
    QCOMPARE(
        QDateTime::fromMSecsSinceEpoch(utcMs(2026, 1, 15, 12, 0), Qt::LocalTime).offsetFromUtc(),
        januaryOffset);
    QCOMPARE(
        QDateTime::fromMSecsSinceEpoch(utcMs(2026, 7, 15, 12, 0), Qt::LocalTime).offsetFromUtc(),
        julyOffset);

    // Every 7 minutes 13.5 seconds over the year (both changes of offset and the hours
    // around them included), plus the minutes right at each change and the seconds three hours
    // before it.
    QVector<qint64> instants;
    const qint64 from = utcMs(2026, 1, 1, 0, 0);
    const qint64 to = utcMs(2027, 1, 1, 0, 0);
    for (qint64 ms = from; ms < to; ms += 433500) {
        instants << ms;
    }
    long last = 0;
    for (qint64 ms = from; ms < to; ms += 60000) {
        const std::time_t t = ms / 1000;
        std::tm local {};
        localtime_r(&t, &local);
        if (ms != from && local.tm_gmtoff != last) {
            for (qint64 d = -120000; d <= 120000; d += 999) {
                instants << ms + d;
            }
            // Calls a quarter of a second apart reuse the last check: right at the change
            // and where the checked span's far end reaches it, three hours before.
            for (const qint64 at : {ms, ms - qint64(3) * 3600 * 1000}) {
                for (qint64 d = -4000; d <= 4000; d += 250) {
                    instants << at + d;
                }
            }
        }
        last = local.tm_gmtoff;
    }
    instants << -1 << 0 << 999 << -86400001 << utcMs(1971, 1, 2, 0, 1) << utcMs(2040, 7, 1, 3, 7)
             << utcMs(2099, 12, 31, 23, 59) << utcMs(2100, 1, 1, 0, 0) + 1;

    for (const qint64 ms : qAsConst(instants)) {
        const QDateTime ours = accountclock::localTimeAt(ms);
        const QDateTime qt = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime);
        // Outside 1971-2099 the value is Qt's own, round trip included; inside it is the instant.
        const bool inside = ms >= utcMs(1971, 1, 3, 0, 0) && ms < utcMs(2099, 12, 31, 0, 0);
        if (ours.timeSpec() != Qt::LocalTime
            || ours.toMSecsSinceEpoch() != (inside ? ms : qt.toMSecsSinceEpoch())
            || ours.date() != qt.date() || ours.time() != qt.time()) {
            QFAIL(qPrintable(
                QStringLiteral("%1 at %2: %3 vs Qt %4")
                    .arg(QString::fromLatin1(zone))
                    .arg(ms)
                    .arg(ours.toString(Qt::ISODateWithMs), qt.toString(Qt::ISODateWithMs))));
        }
    }
}

void TestClock::nowAndItsEpochTime()
{
    const ZoneScope scope("Europe/London");
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    const QDateTime now = accountclock::localNow();
    const qint64 after = QDateTime::currentMSecsSinceEpoch();
    QCOMPARE(now.timeSpec(), Qt::LocalTime);
    const qint64 ms = now.toMSecsSinceEpoch();
    QVERIFY(ms >= before && ms <= after);
    QCOMPARE(accountclock::toEpochMs(now), ms);

    // Values it did not make are converted by Qt: one from the store, one in UTC, one a
    // second away from "now" with the same time of day the day before.
    const QDateTime stored = QDateTime::fromSecsSinceEpoch(1766400000);
    QCOMPARE(accountclock::toEpochMs(stored), qint64(1766400000) * 1000);
    const QDateTime utc = now.toUTC();
    QCOMPARE(accountclock::toEpochMs(utc), ms);
    const QDateTime dayBefore(now.date().addDays(-1), now.time(), Qt::LocalTime);
    QCOMPARE(accountclock::toEpochMs(dayBefore), dayBefore.toMSecsSinceEpoch());
    QCOMPARE(accountclock::toEpochMs(QDateTime()), QDateTime().toMSecsSinceEpoch());
}

void TestClock::zoneChangedBetweenCalls()
{
    // The zone changes without anyone calling tzset(): glibc's localtime_r still has the old
    // rules, Qt's mktime loads the new ones. The value must be the instant all the same.
    const ZoneScope scope("Asia/Shanghai");
    const qint64 ms = utcMs(2026, 12, 22, 9, 30);
    QCOMPARE(accountclock::localTimeAt(ms).toMSecsSinceEpoch(), ms);
    qputenv("TZ", "America/New_York");
    const QDateTime value = accountclock::localTimeAt(ms);
    QCOMPARE(value.toMSecsSinceEpoch(), ms);
    QCOMPARE(value.time(), QTime(4, 30));
    const QDateTime now = accountclock::localNow();
    QCOMPARE(now.offsetFromUtc(), -5 * 3600);
}

QTEST_GUILESS_MAIN(TestClock)
#include "testclock.moc"
