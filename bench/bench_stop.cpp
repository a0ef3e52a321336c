// SPDX-License-Identifier: BSD-3-Clause
// Stop latency during a device-authorization poll: from the stop request (or the destructor)
// to the end of the worker thread, while the poll waits between two requests, and while its
// request waits for a service that does not answer. Baseline: a bare QThread waiting on a
// condition variable in the same way, woken by a flag.

#include "accountinterface.h"
#include "benchenv.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>

namespace {

const QString kPassword = QStringLiteral("Bench#Stop1");

struct StopSetup
{
    BenchEnv b;
    QString account;
    bool ok = false;

    StopSetup()
    {
        if (!b.setUp()) {
            qWarning("setup: %s", qPrintable(b.error));
            return;
        }
        account = b.addAccount(kPassword, false);
        ok = true;
    }

    /**
     * A poll under way and waiting, between two requests or (`inFlight`) in a request the
     * service holds unanswered: the object polling, or null.
     */
    std::unique_ptr<AccountInterface> pollingObject(bool inFlight = false)
    {
        std::unique_ptr<AccountInterface> ai(
            new AccountInterface(BenchEnv::passwordParam(account, kPassword)));
        if (ai->login()
            || ai->getLoginResult().getNumCode()
                != AccountLogin::CLOUD_LOGIN_CODE_NOT_PERMIT_DEVCEID) {
            qWarning("expected a device authorization, got %s",
                qPrintable(ai->getLoginResult().getCode()));
            return nullptr;
        }
        const QString record = ai->getLoginResult().getAuthRecordID();
        if (inFlight && !b.service.setHang(AuthService::Endpoint::DeviceAuth, true)) {
            qWarning("the service refused the hang");
            return nullptr;
        }
        ai->setAsync();
        if (!ai->onGetAuthorizeResult(record)) {
            return nullptr;
        }
        // The first query is answered (or, held, sent) within milliseconds; by then the poll
        // sits in its one-second pause or in that query.
        QThread::msleep(150);
        if (ai->isFinished()) {
            qWarning("the poll ended by itself");
            return nullptr;
        }
        return ai;
    }
};

StopSetup& setup()
{
    static StopSetup s;
    return s;
}

void BM_StopLatency_StopRequest(benchmark::State& state)
{
    StopSetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment failed");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        std::unique_ptr<AccountInterface> ai = s.pollingObject();
        if (!ai) {
            state.SkipWithError("no poll under way");
            break;
        }
        QElapsedTimer t;
        t.start();
        ai->stopGetAuthorizeResult();
        if (!ai->wait(60000)) {
            state.SkipWithError("the thread did not end");
            break;
        }
        const double sec = t.nsecsElapsed() / 1e9;
        worst = std::max(worst, sec);
        state.SetIterationTime(sec);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_StopLatency_StopRequest)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StopLatency_Destructor(benchmark::State& state)
{
    StopSetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment failed");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        std::unique_ptr<AccountInterface> ai = s.pollingObject();
        if (!ai) {
            state.SkipWithError("no poll under way");
            break;
        }
        QElapsedTimer t;
        t.start();
        ai.reset();
        const double sec = t.nsecsElapsed() / 1e9;
        worst = std::max(worst, sec);
        state.SetIterationTime(sec);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_StopLatency_Destructor)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The same two with the poll's request in flight, held by the service far beyond any wait
// measured here (its time-out is 30 s).
void stopInFlight(benchmark::State& state, bool destroy)
{
    StopSetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment failed");
        return;
    }
    double worst = 0;
    for (auto _ : state) {
        std::unique_ptr<AccountInterface> ai = s.pollingObject(true);
        if (!ai) {
            state.SkipWithError("no request in flight");
            break;
        }
        QElapsedTimer t;
        t.start();
        bool ended = true;
        if (destroy) {
            ai.reset();
        } else {
            ai->stopGetAuthorizeResult();
            ended = ai->wait(60000);
        }
        const double sec = t.nsecsElapsed() / 1e9;
        s.b.service.setHang(AuthService::Endpoint::DeviceAuth, false);
        s.b.service.releaseHangs();
        if (!ended) {
            state.SkipWithError("the thread did not end");
            break;
        }
        worst = std::max(worst, sec);
        state.SetIterationTime(sec);
    }
    state.counters["worst_ms"] = worst * 1000;
}

void BM_StopLatency_InFlight_StopRequest(benchmark::State& state)
{
    stopInFlight(state, false);
}
BENCHMARK(BM_StopLatency_InFlight_StopRequest)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_StopLatency_InFlight_Destructor(benchmark::State& state)
{
    stopInFlight(state, true);
}
BENCHMARK(BM_StopLatency_InFlight_Destructor)
    ->Iterations(15)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The least a stop can cost: wake a thread out of a timed wait and join it.
class PausingThread : public QThread
{
public:
    void run() override
    {
        QMutexLocker locker(&m_lock);
        while (!m_stop) {
            m_cond.wait(&m_lock, 1000);
        }
    }
    void stop()
    {
        QMutexLocker locker(&m_lock);
        m_stop = true;
        m_cond.wakeAll();
    }

private:
    QMutex m_lock;
    QWaitCondition m_cond;
    bool m_stop = false;
};

void BM_StopLatency_RawThread(benchmark::State& state)
{
    double worst = 0;
    for (auto _ : state) {
        PausingThread th;
        th.start();
        QThread::msleep(150);
        QElapsedTimer t;
        t.start();
        th.stop();
        th.wait();
        const double sec = t.nsecsElapsed() / 1e9;
        worst = std::max(worst, sec);
        state.SetIterationTime(sec);
    }
    state.counters["worst_ms"] = worst * 1000;
}
BENCHMARK(BM_StopLatency_RawThread)->Iterations(15)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
