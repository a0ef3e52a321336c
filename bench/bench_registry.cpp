// SPDX-License-Identifier: BSD-3-Clause
// The registry's logged-in check (the first step of every later operation on an account)
// with 10, 1,000 and 100,000 logged-in accounts and 1 to 16 threads, next to a raw baseline:
// a mutex-guarded QMap lookup that copies the record and compares plain epoch milliseconds.
// Beside it, a host's loginAccount() for such an account, which adds the records' local times.

#include "accountinterface.h"
#include "accountmanager.h"
#include "benchenv.h"

#include <QDateTime>
#include <QMap>
#include <QMutex>

#include <benchmark/benchmark.h>

#include <atomic>
#include <optional>
#include <vector>

namespace {

using AccountLogin::AccountData;

QString nameOf(int i)
{
    return QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0'));
}

struct RegistrySetup
{
    std::unique_ptr<TestEnv> env;
    std::vector<AccountData> queries; // what a caller hands to the check, per account
    int registered = 0;
    // The baseline's own map.
    QMutex rawLock;
    QMap<QString, AccountData> rawMap;
    QMap<QString, qint64> rawTokenMs;

    void ensure(int n)
    {
        if (!env) {
            env.reset(new TestEnv());
        }
        AccountManager* m = Singleton<AccountManager>::instance();
        const QDateTime now = QDateTime::currentDateTime();
        for (int i = registered; i < n; ++i) {
            AccountData d;
            d.mAccount = nameOf(i);
            d.mShowName = d.mAccount;
            d.mPwd = QStringLiteral("pw");
            d.mToken = QStringLiteral("token-") + d.mAccount;
            d.mTokenTime = now;
            d.mTokenValidTime = 7200;
            d.mLoginState = AccountLogin::LOGIN_STATE_LOGIN_YES;
            m->addLoginAcccount(d);
            // The stored row loginAccount() looks the account up in.
            MailAccount row;
            row.iID = 1 + i;
            row.sAccount = d.mAccount;
            row.sPassword = d.mPwd;
            row.loginMode = MailAccount::PasswordLoginMode;
            MailAccount::add(row);
            rawMap.insert(d.mAccount, d);
            rawTokenMs.insert(d.mAccount, now.toMSecsSinceEpoch());
            AccountData q;
            q.mAccount = d.mAccount;
            q.mShowName = d.mAccount;
            q.mPwd = d.mPwd;
            queries.push_back(q);
        }
        if (n > registered) {
            registered = n;
            // The first check of a run asks for one token refresh; take it out of the figures.
            AccountData q = queries.front();
            m->alreadyLogged(q);
        }
    }
};

RegistrySetup& setup()
{
    static RegistrySetup s;
    return s;
}

// Sizes only grow (the registry has no bulk removal): every benchmark of one size runs before
// the next size is set up. range(1) names the time zone in TZ for the run (see ScopedTimeZone);
// the scope is opened before the threads start and closed after they end.
std::atomic<int> g_size {0};
std::unique_ptr<ScopedTimeZone> g_zone;

void prepare(const benchmark::State& state)
{
    g_size = static_cast<int>(state.range(0));
    setup().ensure(g_size);
    g_zone.reset(new ScopedTimeZone(state.range(1) ? ":/etc/localtime" : nullptr));
}

void finish(const benchmark::State&)
{
    g_zone.reset();
}

void BM_RegistryCheck_Library(benchmark::State& state)
{
    RegistrySetup& s = setup();
    AccountManager* m = Singleton<AccountManager>::instance();
    const int n = g_size;
    int i = (state.thread_index() * 7919) % n;
    int notYes = 0;
    for (auto _ : state) {
        AccountData q = s.queries[static_cast<size_t>(i)];
        if (m->alreadyLogged(q) != AccountLogin::LOGIN_STATE_LOGIN_YES) {
            ++notYes;
        }
        if (++i == n) {
            i = 0;
        }
    }
    if (notYes) {
        state.SkipWithError("an account was not logged in");
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RegistryCheck_RawMap(benchmark::State& state)
{
    RegistrySetup& s = setup();
    const int n = g_size;
    int i = (state.thread_index() * 7919) % n;
    int notYes = 0;
    for (auto _ : state) {
        AccountData q = s.queries[static_cast<size_t>(i)];
        {
            QMutexLocker locker(&s.rawLock);
            auto it = s.rawMap.constFind(q.mAccount);
            if (it == s.rawMap.constEnd() || it->mPwd != q.mPwd) {
                ++notYes;
            } else {
                const QString showName = q.mShowName;
                q = *it;
                q.mShowName = showName;
                const qint64 elapsed
                    = QDateTime::currentMSecsSinceEpoch() - s.rawTokenMs.value(q.mAccount);
                if (elapsed > q.mTokenValidTime * 500) {
                    ++notYes;
                }
            }
        }
        if (++i == n) {
            i = 0;
        }
    }
    if (notYes) {
        state.SkipWithError("an account was not logged in");
    }
    state.SetItemsProcessed(state.iterations());
}

// A host's loginAccount() for an account the registry holds as logged in: no request is sent.
void BM_LoginAccount_Usable(benchmark::State& state)
{
    RegistrySetup& s = setup();
    const int n = g_size;
    int i = (state.thread_index() * 7919) % n;
    int failed = 0;
    // A host's own default AccountData reads the local time too: either one per call, or one
    // per thread that the calls reuse.
    const bool recordPerCall = state.range(2) == 0;
    AccountData reused;
    for (auto _ : state) {
        AccountLogin::LoginResult result;
        std::optional<AccountData> fresh;
        AccountData& out = recordPerCall ? fresh.emplace() : reused;
        if (!AccountInterface::loginAccount(
                s.queries[static_cast<size_t>(i)].mAccount, result, out, QString(), false)) {
            ++failed;
        }
        if (++i == n) {
            i = 0;
        }
    }
    if (failed) {
        state.SkipWithError("a usable account did not log in");
    }
    state.SetItemsProcessed(state.iterations());
}

const int s_registered = [] {
    for (int size : {10, 1000, 100000}) {
        for (int zone : {0, 1}) {
            for (auto fn : {&BM_RegistryCheck_Library, &BM_RegistryCheck_RawMap}) {
                benchmark::RegisterBenchmark(fn == &BM_RegistryCheck_Library
                        ? "BM_RegistryCheck_Library"
                        : "BM_RegistryCheck_RawMap",
                    fn)
                    ->ArgNames({"accounts", "tz"})
                    ->Args({size, zone})
                    ->ThreadRange(1, 16)
                    ->UseRealTime()
                    ->MinTime(0.2)
                    ->Setup(prepare)
                    ->Teardown(finish);
            }
        }
    }
    for (int zone : {0, 1}) {
        benchmark::RegisterBenchmark("BM_LoginAccount_Usable", BM_LoginAccount_Usable)
            ->ArgNames({"accounts", "tz", "reused"})
            ->Args({1000, zone, 0})
            ->Args({1000, zone, 1})
            ->ThreadRange(1, 16)
            ->UseRealTime()
            ->MinTime(0.2)
            ->Setup(prepare)
            ->Teardown(finish);
    }
    return 0;
}();

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
