// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The clock the records take their local times from. Tests replace it to pin a login's times.

#include "accountglobal_p.h"

#include <QDateTime>

namespace accountclock {

using Source = QDateTime (*)();

/** The local time now, in Qt::LocalTime: QDateTime::currentDateTime() unless replaced. */
ACCOUNT_AUTOTEST_EXPORT QDateTime now();

/** Makes now() answer from `source`; nullptr puts Qt's clock back. For tests. */
ACCOUNT_AUTOTEST_EXPORT void setSource(Source source);

/**
 * now(), taken without making it local yet: a local time costs a time-zone conversion under
 * a process-wide lock, and many records taken "now" are overwritten before anyone reads them.
 */
struct Instant
{
    qint64 ms = 0;
    QDateTime fixed; ///< the source's answer, when one is set
};

ACCOUNT_AUTOTEST_EXPORT Instant instant();

/** The same value now() would have given when `at` was taken. */
ACCOUNT_AUTOTEST_EXPORT QDateTime local(const Instant& at);

using SteadySource = qint64 (*)();

/**
 * Milliseconds on a clock that is never set and goes on while the machine sleeps
 * (CLOCK_BOOTTIME): token ages by it hold when the wall clock is stepped back.
 */
ACCOUNT_AUTOTEST_EXPORT qint64 steadyMs();

/** Makes steadyMs() answer from `source`; nullptr puts the system's clock back. For tests. */
ACCOUNT_AUTOTEST_EXPORT void setSteadySource(SteadySource source);

} // namespace accountclock
