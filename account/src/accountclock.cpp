#include "accountclock.h"

#include <ctime>

namespace accountclock {

namespace {

// Wider than any change of a zone's UTC offset (at most two hours): outside such a window a
// local time names exactly one instant.
constexpr std::time_t kOffsetWindow = 3 * 3600;
constexpr qint64 kMemoMs = 1000;
// Qt 5 reads times before 1970 in standard time whatever the zone said then; outside these
// bounds Qt's own conversion is used.
constexpr qint64 kFirstMs = qint64(366) * 86400 * 1000; // 1971-01-02
constexpr qint64 kLastMs = qint64(4102444800) * 1000; // 2100-01-01

struct Memo
{
    bool valid = false;
    QDate date;
    QTime time;
    qint64 epochMs = 0;
};

thread_local Memo t_memo;

// The span after an instant found unambiguous within which the next ones need not be checked
// again: its check covered [t - kOffsetWindow, t + kOffsetWindow + kReuseSecs]. A login asks
// for "now" twice within a millisecond or so; a zone switched meanwhile still shows in the
// offset check after Qt's mktime below.
constexpr std::time_t kReuseSecs = 1;

struct Window
{
    bool valid = false;
    std::time_t from = 0;
    std::time_t to = 0;
    long offset = 0;
};

thread_local Window t_window;

bool offsetAt(std::time_t t, long& offset, std::tm* out = nullptr)
{
    std::tm local {};
    if (!localtime_r(&t, &local)) {
        return false;
    }
    offset = local.tm_gmtoff;
    if (out) {
        *out = local;
    }
    return true;
}

// `unambiguous` is set when the local time names this one instant only.
QDateTime build(qint64 msecsSinceEpoch, bool& unambiguous)
{
    unambiguous = false;
    if (msecsSinceEpoch < kFirstMs || msecsSinceEpoch >= kLastMs) {
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
    }
    qint64 secs = msecsSinceEpoch / 1000;
    int ms = static_cast<int>(msecsSinceEpoch % 1000);
    if (ms < 0) {
        ms += 1000;
        --secs;
    }
    const auto t = static_cast<std::time_t>(secs);
    std::tm local {};
    long offset = 0;
    if (!offsetAt(t, offset, &local)) {
        t_window.valid = false;
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
    }
    const bool checked
        = t_window.valid && t >= t_window.from && t <= t_window.to && t_window.offset == offset;
    if (!checked) {
        long before = 0;
        long after = 0;
        if (!offsetAt(t - kOffsetWindow, before) || !offsetAt(t + kOffsetWindow + kReuseSecs, after)
            || before != offset || after != offset) {
            t_window.valid = false;
            return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
        }
    }
    // One mktime instead of Qt's localtime and two mktime calls.
    const QDateTime value(QDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
        QTime(local.tm_hour, local.tm_min, local.tm_sec, ms), Qt::LocalTime);
    // The broken-down time came from the zone rules glibc had loaded; Qt's mktime has just
    // reloaded them. If the zone changed in between, the two readings differ: Qt's own way.
    long now = 0;
    if (!value.isValid() || !offsetAt(t, now) || now != offset) {
        t_window.valid = false;
        return QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::LocalTime);
    }
    if (!checked) {
        t_window = Window {true, t, t + kReuseSecs, offset};
    }
    unambiguous = true;
    return value;
}

} // namespace

QDateTime localTimeAt(qint64 msecsSinceEpoch)
{
    bool unambiguous = false;
    return build(msecsSinceEpoch, unambiguous);
}

QDateTime localNow()
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    bool unambiguous = false;
    const QDateTime value = build(ms, unambiguous);
    t_memo.valid = unambiguous;
    t_memo.date = value.date();
    t_memo.time = value.time();
    t_memo.epochMs = ms;
    return value;
}

qint64 toEpochMs(const QDateTime& t)
{
    if (t_memo.valid && t.timeSpec() == Qt::LocalTime) {
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - t_memo.epochMs;
        if (age >= 0 && age < kMemoMs && t.time() == t_memo.time && t.date() == t_memo.date) {
            return t_memo.epochMs;
        }
    }
    return t.toMSecsSinceEpoch();
}

} // namespace accountclock
