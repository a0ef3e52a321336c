// SPDX-License-Identifier: BSD-3-Clause
// Warm password login through the library against a raw replay of the same two requests (status
// query and login) by the leanest correct libcurl client; the library's CPU and instructions
// beyond that replay; the same with 20 ms added before each reply; and the connections and
// handshakes the service saw per login.

#include "accountinterface.h"
#include "benchenv.h"
#include "deployment.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/evp.h>
#include <valgrind/callgrind.h>

namespace {

const QString kPassword = QStringLiteral("Bench#Pass1");
// tz:1 runs name the zone in TZ (see ScopedTimeZone); tz:0 runs leave TZ unset, the default of
// a desktop session.
const char* const kNamedZone = ":/etc/localtime";
// What a real service's round trip adds to each of the two requests, at the least.
constexpr int kReplyDelayMs = 20;

/**
 * The leanest correct client of the two requests: URLs parsed and header lists built once, one
 * kept easy handle (connection and TLS session reused), the AES cipher fetched once. A login
 * checks both HTTP codes and the login reply's code, decrypts the payload and reads the token.
 */
class RawReplay
{
public:
    RawReplay(const QString& caFile, const QString& base, const RecordedPost& status,
        const RecordedPost& login, const QByteArray& ssoKey)
        : m_curl(curl_easy_init())
        , m_ca(QFile::encodeName(caFile))
        , m_key(ssoKey)
        , m_ecb(EVP_CIPHER_fetch(nullptr, "AES-128-ECB", nullptr))
        , m_status(prepare(base, status))
        , m_login(prepare(base, login))
    {
        if (m_curl) {
            curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
            curl_easy_setopt(m_curl, CURLOPT_CAINFO, m_ca.constData());
            curl_easy_setopt(m_curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
            curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &RawReplay::append);
            curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &m_reply);
        }
    }

    ~RawReplay()
    {
        for (Request* r : {&m_status, &m_login}) {
            curl_url_cleanup(r->url);
            curl_slist_free_all(r->headers);
        }
        EVP_CIPHER_free(m_ecb);
        if (m_curl) {
            curl_easy_cleanup(m_curl);
        }
    }

    RawReplay(const RawReplay&) = delete;
    RawReplay& operator=(const RawReplay&) = delete;

    bool login()
    {
        if (post(m_status) != 200 || post(m_login) != 200) {
            return false;
        }
        const QJsonObject envelope = QJsonDocument::fromJson(m_reply).object();
        if (envelope.value(QLatin1String("code")).toString() != QLatin1String("0")) {
            return false;
        }
        const QByteArray cipher
            = QByteArray::fromHex(envelope.value(QLatin1String("data")).toString().toLatin1());
        QByteArray plain;
        if (!decrypt(cipher, plain)) {
            return false;
        }
        const QJsonObject payload = QJsonDocument::fromJson(plain).object();
        return !payload.value(QLatin1String("token")).toString().isEmpty();
    }

private:
    struct Request
    {
        CURLU* url = nullptr;
        curl_slist* headers = nullptr;
        QByteArray body;
    };

    static Request prepare(const QString& base, const RecordedPost& r)
    {
        Request out;
        out.url = curl_url();
        const QByteArray url = base.toUtf8() + r.path;
        curl_url_set(out.url, CURLUPART_URL, url.constData(), 0);
        for (auto it = r.headers.constBegin(); it != r.headers.constEnd(); ++it) {
            if (it.key() != "host" && it.key() != "content-length" && it.key() != "expect") {
                out.headers = curl_slist_append(
                    out.headers, QByteArray(it.key() + ": " + it.value()).constData());
            }
        }
        out.headers = curl_slist_append(out.headers, "Expect:");
        out.body = r.body;
        return out;
    }

    static size_t append(char* data, size_t size, size_t count, void* user)
    {
        static_cast<QByteArray*>(user)->append(data, static_cast<int>(size * count));
        return size * count;
    }

    long post(const Request& r)
    {
        m_reply.clear();
        curl_easy_setopt(m_curl, CURLOPT_CURLU, r.url);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, r.headers);
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, long(r.body.size()));
        curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, r.body.constData());
        long code = 0;
        if (curl_easy_perform(m_curl) == CURLE_OK) {
            curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &code);
        }
        return code;
    }

    bool decrypt(const QByteArray& cipher, QByteArray& plain) const
    {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        plain.resize(cipher.size() + 16);
        int n = 0;
        int tail = 0;
        auto* out = reinterpret_cast<unsigned char*>(plain.data());
        const bool ok = ctx
            && EVP_DecryptInit_ex(ctx, m_ecb, nullptr,
                   reinterpret_cast<const unsigned char*>(m_key.constData()), nullptr)
                == 1
            && EVP_DecryptUpdate(ctx, out, &n,
                   reinterpret_cast<const unsigned char*>(cipher.constData()), cipher.size())
                == 1
            && EVP_DecryptFinal_ex(ctx, out + n, &tail) == 1;
        EVP_CIPHER_CTX_free(ctx);
        plain.resize(ok ? n + tail : 0);
        return ok;
    }

    CURL* m_curl;
    QByteArray m_ca;
    QByteArray m_key;
    EVP_CIPHER* m_ecb;
    Request m_status;
    Request m_login;
    QByteArray m_reply;
};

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

    /** A raw replay whose own connection is warm, as the library's is; null when refused. */
    std::unique_ptr<RawReplay> rawReplay()
    {
        auto raw = std::make_unique<RawReplay>(b.env->caBundle(), b.service.url(), status, login,
            Deployment::value(QStringLiteral("keys/ssoKeyProduction")).toUtf8());
        if (!raw->login()) {
            return nullptr;
        }
        return raw;
    }

    AccountLogin::LoginParam param() const { return BenchEnv::passwordParam(account, kPassword); }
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

bool libraryLogin(const AccountLogin::LoginParam& param)
{
    AccountInterface ai(param);
    return ai.login();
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
    const AccountLogin::LoginParam param = s.param();
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    s.b.service.resetCounters();
    int logins = 0;
    for (auto _ : state) {
        if (!libraryLogin(param)) {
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
    const AccountLogin::LoginParam param = s.param();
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

void BM_WarmLogin_RawReplay(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    const std::unique_ptr<RawReplay> raw = s.rawReplay();
    if (!raw) {
        state.SkipWithError("raw replay refused");
        return;
    }
    s.b.service.resetCounters();
    int logins = 0;
    for (auto _ : state) {
        if (!raw->login()) {
            state.SkipWithError("raw login failed");
            break;
        }
        ++logins;
    }
    reportCounters(state, s.b.service, logins);
    s.b.service.clearRequests();
}
BENCHMARK(BM_WarmLogin_RawReplay)
    ->ArgName("tz")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MinTime(0.5)
    ->Repetitions(11);

double threadCpuUs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

// Library and raw logins alternating one by one (the order swapped every pair), each timed on
// its own, in wall time and in CPU time of the calling thread: both see the same machine at the
// same moment, so neither the ratio nor the difference is moved by the load drifting between
// repetitions. Argument 0: TZ named; argument 1: the reply delay in ms.
void BM_WarmLogin_Paired(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    const AccountLogin::LoginParam param = s.param();
    const ScopedTimeZone tz(state.range(0) ? kNamedZone : nullptr);
    const std::unique_ptr<RawReplay> raw = s.rawReplay();
    if (!raw || !s.b.service.setReplyDelay(int(state.range(1)))) {
        state.SkipWithError("raw replay refused");
        return;
    }
    using Clock = std::chrono::steady_clock;
    std::vector<double> ratios;
    double libWall = 0, rawWall = 0, libCpu = 0, rawCpu = 0;
    bool libFirst = true;
    for (auto _ : state) {
        bool ok = true;
        double wall[2] = {0, 0};
        double cpu[2] = {0, 0};
        for (int half = 0; half < 2 && ok; ++half) {
            const bool lib = (half == 0) == libFirst;
            const Clock::time_point t0 = Clock::now();
            const double c0 = threadCpuUs();
            ok = lib ? libraryLogin(param) : raw->login();
            cpu[lib ? 0 : 1] = threadCpuUs() - c0;
            wall[lib ? 0 : 1]
                = std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
        }
        if (!ok) {
            state.SkipWithError("login failed");
            break;
        }
        libFirst = !libFirst;
        libWall += wall[0];
        rawWall += wall[1];
        libCpu += cpu[0];
        rawCpu += cpu[1];
        ratios.push_back(wall[0] / wall[1]);
    }
    s.b.service.setReplyDelay(0);
    s.b.service.clearRequests();
    if (ratios.empty()) {
        return;
    }
    std::sort(ratios.begin(), ratios.end());
    const double pairs = double(ratios.size());
    state.counters["pairs"] = pairs;
    state.counters["lib_us"] = libWall / pairs;
    state.counters["raw_us"] = rawWall / pairs;
    state.counters["lib_cpu_us"] = libCpu / pairs;
    state.counters["raw_cpu_us"] = rawCpu / pairs;
    state.counters["cpu_beyond_raw_us"] = (libCpu - rawCpu) / pairs;
    state.counters["ratio"] = libWall / rawWall;
    state.counters["ratio_median"] = ratios[ratios.size() / 2];
}
BENCHMARK(BM_WarmLogin_Paired)
    ->ArgNames({"tz", "delay_ms"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(4000);
BENCHMARK(BM_WarmLogin_Paired)
    ->ArgNames({"tz", "delay_ms"})
    ->Args({0, kReplyDelayMs})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(300);

/**
 * Logins over all of `threads` threads for `ms`, each thread with its own account (library)
 * or its own warm raw replay; the first login of every thread is before the clock starts.
 * Returns logins per second, -1 on a failure; `tcp` and `tls` are the service's counts.
 */
double loginsPerSecond(LoginSetup& s, const std::vector<QString>& accounts, bool lib, int ms,
    int& logins, int& tcp, int& tls)
{
    const int threads = int(accounts.size());
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    std::atomic<bool> stop {false};
    std::atomic<int> done {0};
    std::atomic<int> failed {0};
    std::vector<std::unique_ptr<RawReplay>> raws;
    if (!lib) {
        for (int i = 0; i < threads; ++i) {
            raws.push_back(s.rawReplay());
            if (!raws.back()) {
                return -1;
            }
        }
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&, i] {
            const AccountLogin::LoginParam param = BenchEnv::passwordParam(accounts[i], kPassword);
            auto one = [&] {
                if (!lib) {
                    return raws[size_t(i)]->login();
                }
                AccountInterface ai(param);
                if (ai.login()) {
                    return true;
                }
                std::fprintf(stderr, "threads: login refused, code %s: %s\n",
                    qPrintable(ai.getLoginResult().getCode()),
                    qPrintable(ai.getLoginResult().getErrorString()));
                return false;
            };
            // One after another: a burst of new connections is not what is measured.
            while (ready.load() != i) {
                std::this_thread::yield();
            }
            if (!one()) {
                ++failed;
            }
            ++ready;
            while (!go.load()) {
                std::this_thread::yield();
            }
            while (!stop.load()) {
                if (one()) {
                    ++done;
                } else {
                    ++failed;
                }
            }
        });
    }
    while (ready.load() < threads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // All at once for a while before the clock: the shared cache then holds a connection for
    // each login in flight, as it does in a warm client.
    go = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    s.b.service.resetCounters();
    const int before = done.load();
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    const int counted = done.load() - before;
    const auto end = std::chrono::steady_clock::now();
    const ServiceProcess::Counters c = s.b.service.counters();
    stop = true;
    for (std::thread& w : workers) {
        w.join();
    }
    if (failed.load()) {
        return -1;
    }
    logins = counted;
    tcp = c.tcp;
    tls = c.tls;
    return counted / std::chrono::duration<double>(end - start).count();
}

// Warm logins from 1 ... 64 threads at once with 20 ms before each reply: logins per second
// over all threads, library against the raw replay (two rounds each, alternating), and the
// connections and handshakes the service saw while the clock ran.
void BM_WarmLogin_Threads(benchmark::State& state)
{
    LoginSetup* ready = readySetup(state);
    if (!ready) {
        return;
    }
    LoginSetup& s = *ready;
    const int threads = int(state.range(0));
    std::vector<QString> accounts;
    for (int i = 0; i < threads; ++i) {
        accounts.push_back(s.b.addAccount(kPassword));
    }
    if (!s.b.service.setReplyDelay(kReplyDelayMs)) {
        state.SkipWithError("delay refused");
        return;
    }
    double libRate = 0, rawRate = 0;
    int libLogins = 0, rawLogins = 0, libTcp = 0, libTls = 0, rawTcp = 0, rawTls = 0;
    for (auto _ : state) {
        for (int round = 0; round < 4; ++round) {
            const bool lib = (round % 2 == 0) == (round < 2);
            int logins = 0, tcp = 0, tls = 0;
            const double rate = loginsPerSecond(s, accounts, lib, 1500, logins, tcp, tls);
            if (rate < 0) {
                state.SkipWithError("a login failed");
                s.b.service.setReplyDelay(0);
                return;
            }
            (lib ? libRate : rawRate) += rate / 2;
            (lib ? libLogins : rawLogins) += logins;
            (lib ? libTcp : rawTcp) += tcp;
            (lib ? libTls : rawTls) += tls;
        }
    }
    s.b.service.setReplyDelay(0);
    s.b.service.clearRequests();
    state.counters["lib_logins_per_s"] = libRate;
    state.counters["raw_logins_per_s"] = rawRate;
    state.counters["ratio"] = rawRate > 0 ? libRate / rawRate : 0;
    state.counters["lib_tcp_per_login"] = libLogins ? double(libTcp) / libLogins : 0;
    state.counters["lib_tls_per_login"] = libLogins ? double(libTls) / libLogins : 0;
    state.counters["raw_tcp_per_login"] = rawLogins ? double(rawTcp) / rawLogins : 0;
    state.counters["raw_tls_per_login"] = rawLogins ? double(rawTls) / rawLogins : 0;
}
BENCHMARK(BM_WarmLogin_Threads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->Arg(16)
    ->Arg(32)
    ->Arg(64)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// "--instructions lib|raw N": N warm logins of one kind between two toggles of callgrind's
// collection, so that start-up and warm-up stay out of the count. Run under
//   valgrind --tool=callgrind --collect-atstart=no
// (the service child is not traced); the output file's total divided by N is the figure.
int instructionsMain(int argc, char** argv)
{
    if (argc < 4 || qstrcmp(argv[1], "--instructions") != 0) {
        return -1;
    }
    const bool lib = qstrcmp(argv[2], "lib") == 0;
    const int n = std::max(1, atoi(argv[3]));
    QCoreApplication app(argc, argv);
    LoginSetup& s = setup();
    const std::unique_ptr<RawReplay> raw = s.ok ? s.rawReplay() : nullptr;
    if (!raw) {
        std::fprintf(stderr, "set-up or raw replay failed\n");
        return 1;
    }
    const AccountLogin::LoginParam param = s.param();
    // One more of the kind measured, so that its own first-use costs stay out too.
    if (!(lib ? libraryLogin(param) : raw->login())) {
        return 1;
    }
    CALLGRIND_TOGGLE_COLLECT;
    int done = 0;
    for (; done < n; ++done) {
        if (!(lib ? libraryLogin(param) : raw->login())) {
            break;
        }
    }
    CALLGRIND_TOGGLE_COLLECT;
    std::printf("%s logins %d\n", lib ? "lib" : "raw", done);
    return done == n ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv, instructionsMain);
}
