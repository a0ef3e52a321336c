// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Shared by the login-interface suites: the loopback fixture in their profile and a poll clock
// the test drives.

#include "accountinterface.h"
#include "loopback_fixture.h"

#include <QSemaphore>

#include <atomic>
#include <functional>

/** The suites' fixture: declare it as `LoginFixture f {LoopbackFixture::interface()};`. */
using LoginFixture = LoopbackFixture;

/**
 * A poll clock that runs only when a poll pauses: each pause moves it `step` ms forward
 * (step 0: it never moves and a pause blocks until something wakes it). `onPause(n)` runs on
 * the polling thread before the n-th pause (1-based) takes effect, with the interface's pause
 * lock held: it may drive the loopback service, never an AccountInterface.
 */
class TestClock : public AccountInterface::Clock
{
public:
    explicit TestClock(qint64 step)
        : m_step(step)
    {
    }
    qint64 nowMs() override { return m_now.load(); }
    qint64 realWaitMs(qint64) override
    {
        const int n = ++m_pauses;
        if (m_onPause) {
            m_onPause(n);
        }
        m_paused.release();
        if (m_step <= 0) {
            return -1;
        }
        m_now += m_step;
        return 0;
    }
    int pauses() const { return m_pauses.load(); }
    /** Moves the clock forward from the test's thread (a blocked pause sees it once woken). */
    void advance(qint64 ms) { m_now += ms; }
    /** Blocks until a poll has begun a pause (a safety limit only, never a measurement). */
    bool waitForPause() { return m_paused.tryAcquire(1, 30000); }
    std::function<void(int)> m_onPause;

private:
    const qint64 m_step;
    std::atomic<qint64> m_now {1000000};
    std::atomic<int> m_pauses {0};
    QSemaphore m_paused;
};

/** Installs a clock for the scope. */
class ClockOverride
{
public:
    explicit ClockOverride(AccountInterface::Clock* clock)
        : m_previous(AccountInterface::setClock(clock))
    {
    }
    ~ClockOverride() { AccountInterface::setClock(m_previous); }

private:
    AccountInterface::Clock* m_previous;
};

/** Waits for an asynchronous operation's thread (a safety limit, not a measurement). */
inline bool finished(AccountInterface& ai)
{
    return ai.wait(60000);
}
