#pragma once

// Local times for the records. QDateTime::currentDateTime() makes glibc re-read the zone
// (a stat of /etc/localtime each time when TZ is unset) three times per call, and turning a
// local QDateTime back into epoch time once more; a login took seven such look-ups.

#include <QDateTime>

namespace accountclock {

/** The local time now: the value QDateTime::currentDateTime() gives, in Qt::LocalTime. */
QDateTime localNow();

/** The local time at `msecsSinceEpoch`, equal to QDateTime::fromMSecsSinceEpoch(ms,
 * Qt::LocalTime); near a change of the zone's offset it is exactly that call. */
QDateTime localTimeAt(qint64 msecsSinceEpoch);

/** t.toMSecsSinceEpoch(); for the value this thread's last localNow() gave, within a second
 * of it, answered from that call. */
qint64 toEpochMs(const QDateTime& t);

} // namespace accountclock
