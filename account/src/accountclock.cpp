/*
 * Keeps the replaceable clock in one atomic function pointer, so threads can read or swap it
 * without a mutex.
 */
#include "accountclock.h"

#include <atomic>

namespace accountclock {

namespace {

std::atomic<Source> s_source {nullptr};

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

} // namespace accountclock
