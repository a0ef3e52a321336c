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

} // namespace accountclock
