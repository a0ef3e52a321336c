// SPDX-License-Identifier: BSD-3-Clause
#include "accountclock.h"

#include <atomic>

#include <time.h>

namespace accountclock {

namespace {

std::atomic<Source> s_source {nullptr};
std::atomic<SteadySource> s_steadySource {nullptr};

} // namespace

QDateTime now()
{
    const Source source = s_source.load(std::memory_order_acquire);
    return source ? source() : QDateTime::currentDateTime();
}

void setSource(Source source)
{
    s_source.store(source, std::memory_order_release);
}

Instant instant()
{
    const Source source = s_source.load(std::memory_order_acquire);
    if (source) {
        return Instant {0, source()};
    }
    return Instant {QDateTime::currentMSecsSinceEpoch(), QDateTime()};
}

QDateTime local(const Instant& at)
{
    // What QDateTime::currentDateTime() makes of the same clock reading.
    return at.fixed.isValid() ? at.fixed : QDateTime::fromMSecsSinceEpoch(at.ms, Qt::LocalTime);
}

qint64 steadyMs()
{
    const SteadySource source = s_steadySource.load(std::memory_order_acquire);
    if (source) {
        return source();
    }
    timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return qint64(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void setSteadySource(SteadySource source)
{
    s_steadySource.store(source, std::memory_order_release);
}

} // namespace accountclock
