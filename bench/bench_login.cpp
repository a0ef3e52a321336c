// Warm password login through the library against the same two requests (status query and
// login) posted by raw libcurl on one kept connection; and the connections and handshakes
// the service saw per login.

#include "accountinterface.h"
#include "benchenv.h"

#include <QFile>

#include <algorithm>
#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>

namespace {

const QString kPassword = QStringLiteral("Bench#Pass1");
// tz:1 runs name the zone in TZ (see ScopedTimeZone); tz:0 runs leave TZ unset, the default of
// a desktop session.
const char* const kNamedZone = ":/etc/localtime";

struct LoginSetup
{
    BenchEnv b;
    QString account;
    bool ok = false;
    RecordedPost status, login;

    LoginSetup()
    {
        if (!b.setUp()) {
            qWarning("setup: %s", qPrintable(b.error));
            return;
        }
        account = b.addAccount(kPassword);
        // Warm-up: singletons built, machine id read, store open, connection and TLS session
        // in the cache.
        for (int i = 0; i < 20; ++i) {
            AccountInterface ai(BenchEnv::passwordParam(account, kPassword));
            if (!ai.login()) {
                qWarning("warm-up login: code %s", qPrintable(ai.getLoginResult().getCode()));
                return;
            }
        }
        status = b.service.lastRequest(AuthService::Endpoint::Status);
        login = b.service.lastRequest(AuthService::Endpoint::Login);
        b.service.clearRequests();
        ok = !status.path.isEmpty() && !login.path.isEmpty();
    }

    // The two recorded requests replayed by `raw`: true when both were answered with 200.
    bool replay(RawClient& raw, const QString& url, QByteArray& reply) const
    {
        return raw.post(url, status, reply) == 200 && raw.post(url, login, reply) == 200;
    }
};

LoginSetup& setup()
{
    static LoginSetup s;
    return s;
}

// The warmed-up environment, or null with the benchmark marked as skipped.
LoginSetup* readySetup(benchmark::State& state)
{
    LoginSetup& s = setup();
    if (!s.ok) {
        state.SkipWithError("environment or warm-up login failed");
        return nullptr;
    }
    return &s;
}

void reportCounters(benchmark::State& state, ServiceProcess& service, int logins)
{
    const ServiceProcess::Counters c = service.counters();
    state.counters["logins"] = logins;
    state.counters["tcp_per_login"] = logins ? double(c.tcp) / logins : 0;
    state.counters["tls_per_login"] = logins ? double(c.tls) / logins : 0;
    state.counters["tcp"] = c.tcp;
    state.counters["tls"] = c.tls;
}

void BM_WarmLogin_Library(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    const AccountLogin::LoginParam param = BenchEnv::passwordParam(s.account, kPassword);
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    s.b.service.resetCounters();
    int logins = 0;
    for (auto _ : state) {
        AccountInterface ai(param);
        if (!ai.login()) {
            state.SkipWithError("login failed");
            break;
        }
        ++logins;
    }
    reportCounters(state, s.b.service, logins);
    s.b.service.clearRequests();
}
BENCHMARK(BM_WarmLogin_Library)
    ->ArgName("tz")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(11);

void BM_WarmLogin_LibraryAsync(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    const AccountLogin::LoginParam param = BenchEnv::passwordParam(s.account, kPassword);
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    s.b.service.resetCounters();
    int logins = 0;
    for (auto _ : state) {
        AccountInterface ai(param);
        ai.setAsync();
        if (!ai.login() || !ai.wait(60000) || ai.getLoginResult().getNumCode() != 0) {
            state.SkipWithError("login failed");
            break;
        }
        ++logins;
    }
    reportCounters(state, s.b.service, logins);
    s.b.service.clearRequests();
}
BENCHMARK(BM_WarmLogin_LibraryAsync)
    ->ArgName("tz")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);

void BM_WarmLogin_RawCurl(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    RawClient raw(s.b.env->caBundle());
    const QString url = s.b.service.url();
    QByteArray reply;
    // Warm the raw client's own connection first, as the library's is.
    if (!s.replay(raw, url, reply) || !reply.contains("\"code\":\"0\"")) {
        state.SkipWithError("raw replay refused");
        return;
    }
    s.b.service.resetCounters();
    int logins = 0;
    for (auto _ : state) {
        if (!s.replay(raw, url, reply)) {
            state.SkipWithError("raw post failed");
            break;
        }
        ++logins;
    }
    reportCounters(state, s.b.service, logins);
    s.b.service.clearRequests();
}
BENCHMARK(BM_WarmLogin_RawCurl)
    ->ArgName("tz")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(11);

// Library and raw logins alternating one by one (the order swapped every pair), each timed on
// its own: both see the same machine at the same moment, so the ratio of their sums is not
// moved by the load drifting between repetitions, as medians of separate runs are on a shared
// machine. The benchmark's own time is that of the pairs.
void BM_WarmLogin_Paired(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    const AccountLogin::LoginParam param = BenchEnv::passwordParam(s.account, kPassword);
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    RawClient raw(s.b.env->caBundle());
    const QString url = s.b.service.url();
    QByteArray reply;
    if (!s.replay(raw, url, reply)) {
        state.SkipWithError("raw replay refused");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    double libTotal = 0;
    double rawTotal = 0;
    bool libFirst = true;
    for (auto _ : state) {
        double libUs = 0;
        double rawUs = 0;
        bool ok = true;
        for (int half = 0; half < 2 && ok; ++half) {
            const Clock::time_point t0 = Clock::now();
            if ((half == 0) == libFirst) {
                AccountInterface ai(param);
                ok = ai.login();
                libUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            } else {
                ok = s.replay(raw, url, reply);
                rawUs = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
            }
        }
        if (!ok) {
            state.SkipWithError("login failed");
            break;
        }
        libFirst = !libFirst;
        libTotal += libUs;
        rawTotal += rawUs;
        ratios.push_back(libUs / rawUs);
    }
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const double pairs = double(ratios.size());
    state.counters["pairs"] = pairs;
    state.counters["lib_us"] = libTotal / pairs;
    state.counters["raw_us"] = rawTotal / pairs;
    state.counters["ratio"] = libTotal / rawTotal;
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
    s.b.service.clearRequests();
}
BENCHMARK(BM_WarmLogin_Paired)
    ->ArgName("tz")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(6000);

// The raw client in the host client's shape: a new easy handle per request on a shared
// connection cache. Its distance to BM_WarmLogin_RawCurl is what the handle costs.
long postFresh(CURLSH* share, const QByteArray& ca, const QString& url, const RecordedPost& r,
    QByteArray& reply)
{
    CURL* h = curl_easy_init();
    if (!h) {
        return 0;
    }
    reply.clear();
    curl_slist* list = nullptr;
    for (auto it = r.headers.constBegin(); it != r.headers.constEnd(); ++it) {
        if (it.key() != "host" && it.key() != "content-length" && it.key() != "expect") {
            list = curl_slist_append(list, QByteArray(it.key() + ": " + it.value()).constData());
        }
    }
    list = curl_slist_append(list, "Expect:");
    const QByteArray u = url.toUtf8() + r.path;
    curl_easy_setopt(h, CURLOPT_SHARE, share);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(h, CURLOPT_URL, u.constData());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, r.body.constData());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t size, size_t n, void* user) -> size_t {
            static_cast<QByteArray*>(user)->append(d, static_cast<int>(size * n));
            return size * n;
        });
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);
    long status = 0;
    if (curl_easy_perform(h) == CURLE_OK) {
        curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    }
    curl_easy_cleanup(h);
    curl_slist_free_all(list);
    return status;
}

void BM_WarmLogin_RawCurlHandlePerRequest(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    const QByteArray ca = QFile::encodeName(s.b.env->caBundle());
    const QString url = s.b.service.url();
    QByteArray reply;
    if (postFresh(share, ca, url, s.status, reply) != 200
        || postFresh(share, ca, url, s.login, reply) != 200) {
        state.SkipWithError("raw replay refused");
        curl_share_cleanup(share);
        return;
    }
    s.b.service.resetCounters();
    int logins = 0;
    for (auto _ : state) {
        if (postFresh(share, ca, url, s.status, reply) != 200
            || postFresh(share, ca, url, s.login, reply) != 200) {
            state.SkipWithError("raw post failed");
            break;
        }
        ++logins;
    }
    reportCounters(state, s.b.service, logins);
    s.b.service.clearRequests();
    curl_share_cleanup(share);
}
BENCHMARK(BM_WarmLogin_RawCurlHandlePerRequest)
    ->ArgName("tz")
    ->Arg(0)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(1.0)
    ->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
