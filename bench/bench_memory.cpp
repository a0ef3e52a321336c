// SPDX-License-Identifier: BSD-3-Clause
// Resident size over 10,000 warm logins in one process (synchronous, as a host's silent
// re-logins run), sampled every 1,000 after a warm-up of 500, next to raw libcurl posting the
// same two requests as often. Growth is the end's resident size minus the warm-up's.

#include "accountinterface.h"
#include "benchenv.h"

#include <QFile>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// Two benchmarks share one lazily built service environment and account, and each runs its whole
// series of logins inside a single benchmark iteration. The library run builds a fresh
// AccountInterface per login, while the raw run first captures the two requests of one library
// login and then posts them again and again. Both read the resident size at the same login counts
// and hand the figures to one reporting function.
const QString kPassword = QStringLiteral("Bench#Mem1");
constexpr int kWarmUp = 500;
constexpr int kLogins = 10000;
// Must divide kLogins, so that the last sample falls on the last login and the reported count
// reaches 10000.
constexpr int kSampleEvery = 1000;

struct MemorySetup
{
    BenchEnv b;
    QString account;
    bool ok = false;
    MemorySetup()
    {
        if (!b.setUp()) {
            qWarning("setup: %s", qPrintable(b.error));
            return;
        }
        account = b.addAccount(kPassword);
        ok = true;
    }
};

MemorySetup& setup()
{
    // Built on the first call and kept until exit, so a failed set-up is not retried and both
    // benchmarks skip.
    static MemorySetup s;
    return s;
}

void report(benchmark::State& state, long warm, long end, long peak, int done)
{
    state.counters["logins"] = done;
    state.counters["rss_after_warmup_kib"] = static_cast<double>(warm);
    state.counters["rss_end_kib"] = static_cast<double>(end);
    state.counters["rss_peak_sample_kib"] = static_cast<double>(peak);
    // Signed, so a process that shrank after the warm-up shows negative growth.
    state.counters["growth_kib"] = static_cast<double>(end - warm);
}

void BM_Memory_Library(benchmark::State& state)
{
    MemorySetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment failed");
        return;
    }
    const AccountLogin::LoginParam param = BenchEnv::passwordParam(s.account, kPassword);
    for (auto _ : state) {
        long warm = 0, peak = 0;
        int done = 0;
        for (int i = 0; i < kWarmUp + kLogins; ++i) {
            AccountInterface ai(param);
            if (!ai.login()) {
                state.SkipWithError("login failed");
                return;
            }
            // With i counted from 0, the baseline is read after login 500 (i = 499), the first
            // sample after login 1500 (i = 1499) and the last after login 10500 (i = 10499, done =
            // 10000).
            if (i + 1 == kWarmUp) {
                warm = currentRssKiB();
            } else if (i >= kWarmUp && (i + 1 - kWarmUp) % kSampleEvery == 0) {
                peak = std::max(peak, currentRssKiB());
                done = i + 1 - kWarmUp;
                // The service child keeps every request; keep its bookkeeping small.
                s.b.service.clearRequests();
            }
        }
        report(state, warm, currentRssKiB(), peak, done);
    }
}
// One iteration already holds all 10,500 logins; a further one would take its baseline in a grown
// process and overwrite the counters.
BENCHMARK(BM_Memory_Library)->Iterations(1)->Unit(benchmark::kSecond);

void BM_Memory_RawCurl(benchmark::State& state)
{
    MemorySetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment failed");
        return;
    }
    {
        // This login puts the two requests on record at the service, so it must succeed before
        // lastRequest reads them.
        AccountInterface ai(BenchEnv::passwordParam(s.account, kPassword));
        if (!ai.login()) {
            state.SkipWithError("capture login failed");
            return;
        }
    }
    const RecordedPost status = s.b.service.lastRequest(AuthService::Endpoint::Status);
    const RecordedPost login = s.b.service.lastRequest(AuthService::Endpoint::Login);
    const QString url = s.b.service.url();
    RawClient raw(s.b.env->caBundle());
    QByteArray reply;
    for (auto _ : state) {
        long warm = 0, peak = 0;
        int done = 0;
        for (int i = 0; i < kWarmUp + kLogins; ++i) {
            // The login is posted only if the status query returned 200; the reply bodies are not
            // examined.
            if (raw.post(url, status, reply) != 200 || raw.post(url, login, reply) != 200) {
                state.SkipWithError("raw post failed");
                return;
            }
            if (i + 1 == kWarmUp) {
                warm = currentRssKiB();
            } else if (i >= kWarmUp && (i + 1 - kWarmUp) % kSampleEvery == 0) {
                peak = std::max(peak, currentRssKiB());
                done = i + 1 - kWarmUp;
                s.b.service.clearRequests();
            }
        }
        report(state, warm, currentRssKiB(), peak, done);
    }
}
BENCHMARK(BM_Memory_RawCurl)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
