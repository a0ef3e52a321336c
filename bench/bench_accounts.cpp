// SPDX-License-Identifier: BSD-3-Clause
// Costs that grow with the number of stored accounts, at 10, 1,000, 100,000 and 1,000,000:
// building the registry at start (every stored account read, decrypted and added to the
// host's list), the host list's fill, look-up and removal, and the store's look-ups by account
// name and user-domain ID. Each comes with the form it replaced, measured in the same run: a
// host list searched from the front on every add, the same store file without its index. And
// what a person waits for: `accountctl login`, `use` and `remove` of one account with that many
// others stored, the sizes interleaved in one run.

#include "accountdb.h"
#include "benchenv.h"
#include "hostpaths.h"
#include "storefixture.h"

#include <QDateTime>
#include <QDir>

#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

// Zero-pads i to eight digits, so nameOf(7) is "13800000007". The SQL in Sizes::store() builds the
// same text with printf('%08d', i); the two must agree, because the look-up benchmarks search the
// store for names made here.
QString nameOf(int i)
{
    // 138: the service's accounts (BenchEnv) are 139...
    return QStringLiteral("138%1").arg(i, 8, 10, QLatin1Char('0'));
}

// Leaves iID unset; addAccount() or Sizes::list() supplies it. The INSERT in Sizes::store()
// repeats these values as constants, so a change here needs the same change there.
MailAccount rowOf(int i)
{
    MailAccount ma;
    ma.sAccount = nameOf(i);
    ma.sShowName = ma.sAccount;
    ma.sPassword = QStringLiteral("Stored#Pass1");
    ma.sToken = QStringLiteral("token-") + ma.sAccount;
    ma.tTokenGetTime = QDateTime::currentDateTime();
    ma.iTokenValidTime = 7200;
    ma.userDomainId = QStringLiteral("domain-") + ma.sAccount;
    ma.cutoverStatus = 1;
    ma.belongsPlatform = 1;
    ma.accountState = MailAccount::NORMAL;
    return ma;
}

/** A store of its own per size, filled once in one transaction. */
struct Sizes
{
    // Declared before the stores, so it is destroyed after them: members go in reverse order, and
    // the store files live under this environment's path.
    std::unique_ptr<BenchEnv> bench;
    TestEnv* env = nullptr;
    QString error;
    std::map<int, std::unique_ptr<StoreFixture::Store>> stores;
    std::map<int, std::vector<MailAccount>> rows;

    // Returns the store holding n accounts, filling it on the first call for that n. Later calls
    // hand back the same object, so a change one benchmark makes to it is seen by the next. The
    // map keeps ownership; null means set-up failed.
    StoreFixture::Store* store(int n)
    {
        if (!bench) {
            bench.reset(new BenchEnv());
            if (!bench->setUp()) {
                error = bench->error;
                return nullptr;
            }
            env = bench->env.get();
        }
        auto& s = stores[n];
        if (s) {
            return s.get();
        }
        // The Store constructor takes no path, so the data directory has to be switched before it
        // runs. BM_CtlCommands_StoredAccounts rebuilds the same path, such as n1000 for 1,000
        // accounts.
        HostPaths::setDataDir(env->path() + QStringLiteral("/n") + QString::number(n));
        s.reset(new StoreFixture::Store());
        // The first row goes through the store, which gives its password's stored form; the
        // others carry the same bytes.
        MailAccount first = rowOf(0);
        // This row has to be the first in a new file: the INSERT below numbers the others from 2,
        // and the look-ups expect row i under ID i + 1.
        if (!s->addAccount(first)) {
            return nullptr;
        }
        const QString password
            = StoreFixture::column(*s, first.iID, QStringLiteral("password")).toString();
        if (!s->transaction()) {
            return nullptr;
        }
        // One statement makes the rows rowOf() describes (a million in seconds), each with a
        // token time of its own.
        SqlQuery q(s->db());
        // For n = 10 the bound limit is 9: seq yields 1 to 9, which become IDs 2 to 10. The
        // placeholders are filled in text order: the limit, the stored password, then the first
        // row's token time, from which row i subtracts i seconds.
        q.prepare(QStringLiteral(
            "WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?) "
            "INSERT INTO t_account (accountID,account,showName,password,token,tokenGetTime,"
            "tokenValidTime,userDomainId,cutoverStatus,belongsPlatform,accountState) "
            "SELECT i + 1, name, name, ?, 'token-' || name, ? - i, 7200, 'domain-' || name, 1, 1, "
            "0 "
            "FROM (SELECT i, '138' || printf('%08d', i) AS name FROM seq)"));
        q.addBindValue(n - 1);
        q.addBindValue(password);
        q.addBindValue(static_cast<uint>(first.tTokenGetTime.toSecsSinceEpoch()));
        // The recursion yields its starting row even when the limit is 0, so for n = 1 the
        // statement must not run or the store would hold two accounts. The empty text makes
        // blockExec() run the prepared statement.
        if (n > 1 && !q.blockExec(QString())) {
            s->rollback();
            return nullptr;
        }
        if (!s->commit()) {
            return nullptr;
        }
        return s.get();
    }

    // Builds the rows on first use and keeps them, so callers pay for them before their timed
    // loop. Row i carries ID i + 1, the numbering the stores use too.
    const std::vector<MailAccount>& list(int n)
    {
        auto& r = rows[n];
        if (r.empty()) {
            for (int i = 0; i < n; ++i) {
                r.push_back(rowOf(i));
                r.back().iID = i + 1;
            }
        }
        return r;
    }
};

// Constructed on the first call, which comes when a benchmark runs, not when it is registered.
// Sharing it means a size's store is filled once for all benchmarks here.
Sizes& sizes()
{
    static Sizes s;
    return s;
}

void BM_RegistryBuild(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    StoreFixture::Store* store = sizes().store(n);
    if (!store) {
        state.SkipWithError("store set-up failed");
        return;
    }
    for (auto _ : state) {
        // The host list is shared static state. Left uncleared, entries from an earlier build
        // could make size() equal n even if this build loaded nothing.
        MailAccount::clear();
        auto registry = std::make_unique<StoreFixture::Registry>(store);
        // The check and the registry's destruction run with the clock stopped. Looking up the last
        // name besides the size shows that the registry was filled as well as the host list.
        state.PauseTiming();
        AccountLogin::AccountData info;
        if (MailAccount::size() != n || !registry->getAccountInfo(nameOf(n - 1), info)) {
            state.SkipWithError("not every account was loaded");
        }
        registry.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_HostListFill_Keyed(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<MailAccount>& rows = sizes().list(n);
    for (auto _ : state) {
        MailAccount::clear();
        for (const MailAccount& ma : rows) {
            MailAccount::add(ma);
        }
    }
    if (MailAccount::size() != n) {
        state.SkipWithError("list size differs");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

/** The former host list: an add looks for the ID from the front first. */
void BM_HostListFill_LinearSearch(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<MailAccount>& rows = sizes().list(n);
    QVector<MailAccount> list;
    for (auto _ : state) {
        list.clear();
        for (const MailAccount& ma : rows) {
            bool replaced = false;
            // The generated IDs are unique, so during a fill no match is found and each add walks
            // the whole list so far: n(n - 1) / 2 comparisons, which is 499,500 for 1,000 rows and
            // about five billion for 100,000.
            for (MailAccount& a : list) {
                if (a.iID == ma.iID) {
                    a = ma;
                    replaced = true;
                    break;
                }
            }
            if (!replaced) {
                list.append(ma);
            }
        }
    }
    if (list.size() != n) {
        state.SkipWithError("list size differs");
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_HostListFind(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<MailAccount>& rows = sizes().list(n);
    MailAccount::clear();
    for (const MailAccount& ma : rows) {
        MailAccount::add(ma);
    }
    int i = 0;
    int misses = 0;
    for (auto _ : state) {
        if (MailAccount::find(rows[static_cast<size_t>(i)].sAccount).iID == -1) {
            ++misses;
        }
        // 7919 is prime and shares no factor with the powers of ten used as n, so the index
        // reaches every row before it repeats, in scattered order. For n = 1000 it goes 0, 919,
        // 838; for n = 10 it goes 0, 9, 8.
        i = (i + 7919) % n;
    }
    if (misses) {
        state.SkipWithError("an account was not found");
    }
}

/** range(1): 1 with the account-name index, 0 with it dropped for the run. */
void BM_StoreLookupByName(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const bool indexed = state.range(1) != 0;
    StoreFixture::Store* store = sizes().store(n);
    if (!store) {
        state.SkipWithError("store set-up failed");
        return;
    }
    // The DROP runs only in the unindexed case. If it fails, the benchmark stops here, since the
    // figure would not be known to describe a table without the index.
    if (!indexed && !store->blockExec(QStringLiteral("DROP INDEX t_account_account"))) {
        state.SkipWithError("no index to drop");
        return;
    }
    int i = 0;
    int misses = 0;
    for (auto _ : state) {
        // Declared inside the loop so that a user ID left from the previous look-up cannot hide a
        // miss.
        QString userId;
        QString hash = QStringLiteral("none");
        if (!store->getMountHashAlgorithm(nameOf(i), userId, hash) || userId.isEmpty()) {
            ++misses;
        }
        i = (i + 7919) % n;
    }
    if (!indexed) {
        // The store is shared with later benchmarks and its file with the accountctl runs, so the
        // index has to be back before this returns. Doing it ahead of the miss report restores it
        // after a failed run too.
        store->blockExec(
            QStringLiteral("CREATE INDEX IF NOT EXISTS t_account_account ON t_account (account)"));
    }
    if (misses) {
        state.SkipWithError("an account was not found");
    }
}

/** Removal from the host list, entries taken from the middle: was a rebuild of every index. */
void BM_HostListRemove(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const std::vector<MailAccount>& rows = sizes().list(n);
    MailAccount::clear();
    for (const MailAccount& ma : rows) {
        MailAccount::add(ma);
    }
    int i = n / 2;
    for (auto _ : state) {
        const MailAccount& ma = rows[static_cast<size_t>(i)];
        MailAccount::del(ma.iID);
        state.PauseTiming();
        // Putting the entry back with the clock stopped gives each timed removal a list of n
        // entries. ma refers to the generated rows, not to the host list, so it stays valid after
        // del().
        MailAccount::add(ma);
        i = (i + 7919) % n;
        state.ResumeTiming();
    }
    if (MailAccount::size() != n) {
        state.SkipWithError("list size differs");
    }
}

/** The store's look-up by user-domain ID (the first row's ID). */
void BM_StoreLookupByUserDomainId(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    StoreFixture::Store* store = sizes().store(n);
    if (!store) {
        state.SkipWithError("store set-up failed");
        return;
    }
    int i = 0;
    int misses = 0;
    for (auto _ : state) {
        if (store->getAccountIdByUserDomainId(QStringLiteral("domain-") + nameOf(i)) != i + 1) {
            ++misses;
        }
        i = (i + 7919) % n;
    }
    if (misses) {
        state.SkipWithError("an account was not found");
    }
}

// Takes a copy because it sorts. The values 5, 1, 3, 2 give (2 + 3) / 2 = 2.5; an empty list gives
// 0.
double median(std::vector<double> v)
{
    if (v.empty()) {
        return 0;
    }
    std::sort(v.begin(), v.end());
    const size_t k = v.size();
    return k % 2 ? v[k / 2] : (v[k / 2 - 1] + v[k / 2]) / 2;
}

/** Wall time of one run of `accountctl` to its end, ms; negative when it failed. */
double ctlMs(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    QElapsedTimer t;
    t.start();
    // BENCH_ACCOUNTCTL: another build of the program, for a before-and-after in one run.
    p.start(qEnvironmentVariable("BENCH_ACCOUNTCTL", QStringLiteral(ACCOUNTCTL_PATH)), args);
    p.write(input);
    // Ends the child's standard input once the pending bytes are written, so a program that reads
    // to the end of input does not wait for more.
    p.closeWriteChannel();
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "accountctl %s: %s %s\n", qPrintable(args.join(QLatin1Char(' '))),
            p.readAllStandardOutput().constData(), p.readAllStandardError().constData());
        return -1;
    }
    return t.nsecsElapsed() / 1e6;
}

QList<int> ctlSizes()
{
    QList<int> out;
    const QString list
        = qEnvironmentVariable("BENCH_CTL_ACCOUNTS", QStringLiteral("10,1000,100000,1000000"));
    for (const QString& n : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        out << n.toInt();
    }
    return out;
}

/**
 * One account's login, silent login (`use`) and removal by accountctl, each a process of its
 * own, in data directories with 10 ... 1,000,000 other accounts stored; the sizes take turns
 * within every sample (their order rotated), so drift hits all alike.
 */
void BM_CtlCommands_StoredAccounts(benchmark::State& state)
{
    Sizes& s = sizes();
    const QList<int> ns = ctlSizes();
    std::map<int, QString> dirs;
    for (int n : ns) {
        if (!s.store(n)) {
            state.SkipWithError(qPrintable(QStringLiteral("store set-up failed: ") + s.error));
            return;
        }
        const QString dir = s.env->path() + QStringLiteral("/n") + QString::number(n);
        {
            // The inner scope destroys the QSettings object, which writes the file out; setting
            // the permissions below needs the file to exist.
            QSettings settings(dir + QStringLiteral("/settings.ini"), QSettings::IniFormat);
            settings.setValue(QStringLiteral("caBundle"), s.env->caBundle());
        }
        QFile::setPermissions(dir + QStringLiteral("/settings.ini"),
            QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        dirs[n] = dir;
    }
    const QString password = QStringLiteral("Bench#Ctl1");
    const QString account = s.bench->addAccount(password);
    std::map<int, std::vector<double>> login, use, remove;
    int sample = 0;
    for (auto _ : state) {
        for (int k = 0; k < ns.size(); ++k) {
            // With the four default sizes, sample 0 starts at 10 and sample 1 runs 1000, 100000,
            // 1000000, 10.
            const int n = ns.at((k + sample) % ns.size());
            const QStringList common = {QStringLiteral("--data-dir"), dirs[n],
                QStringLiteral("--deployment"), s.env->deploymentFile()};
            // The order of the three commands matters: `use` works on the account that login
            // stored, and `remove` takes it out again, so the next sample starts from the n other
            // accounts. The password goes in as one line on standard input.
            const double l = ctlMs(common
                    + QStringList {QStringLiteral("login"), QStringLiteral("--remember-password"),
                        QStringLiteral("--account"), account},
                password.toUtf8() + '\n');
            const double u = ctlMs(
                common + QStringList {QStringLiteral("use"), QStringLiteral("--account"), account},
                QByteArray());
            const double r = ctlMs(common
                    + QStringList {QStringLiteral("remove"), QStringLiteral("--account"), account},
                QByteArray());
            if (l < 0 || u < 0 || r < 0) {
                state.SkipWithError("an accountctl run failed");
                return;
            }
            login[n].push_back(l);
            use[n].push_back(u);
            remove[n].push_back(r);
        }
        ++sample;
    }
    // The first size listed is the reference for the extra counters. If login has a median of 12
    // ms there and 15 ms at 1000 accounts, login_extra_ms_n1000 is 3.
    const int base = ns.isEmpty() ? 0 : ns.first();
    for (int n : ns) {
        const std::string tag = "_n" + std::to_string(n);
        state.counters["login_ms" + tag] = median(login[n]);
        state.counters["use_ms" + tag] = median(use[n]);
        state.counters["remove_ms" + tag] = median(remove[n]);
        if (n != base) {
            state.counters["login_extra_ms" + tag] = median(login[n]) - median(login[base]);
            state.counters["use_extra_ms" + tag] = median(use[n]) - median(use[base]);
            state.counters["remove_extra_ms" + tag] = median(remove[n]) - median(remove[base]);
        }
    }
}

// Initialising this constant runs the lambda before main() starts, which is what registers the
// benchmarks.
const int s_registered = [] {
    for (int n : {10, 1000, 100000, 1000000}) {
        const bool large = n >= 100000;
        const bool huge = n >= 1000000;
        benchmark::RegisterBenchmark("BM_RegistryBuild", BM_RegistryBuild)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(huge ? 1
                    : large   ? 2
                              : (n == 10 ? 200 : 10));
        benchmark::RegisterBenchmark("BM_HostListFill_Keyed", BM_HostListFill_Keyed)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        if (!huge) { // quadratic: hours at a million
            benchmark::RegisterBenchmark(
                "BM_HostListFill_LinearSearch", BM_HostListFill_LinearSearch)
                ->ArgName("accounts")
                ->Arg(n)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(large ? 1 : 20);
        }
        benchmark::RegisterBenchmark("BM_HostListRemove", BM_HostListRemove)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond)
            ->Iterations(huge ? 200 : 2000);
        benchmark::RegisterBenchmark("BM_StoreLookupByUserDomainId", BM_StoreLookupByUserDomainId)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond)
            ->MinTime(0.3);
        benchmark::RegisterBenchmark("BM_HostListFind", BM_HostListFind)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        // Without the index a look-up in a large table takes far longer, so that case gets at
        // least 2 seconds of measuring instead of 0.3 to collect enough iterations.
        for (int indexed : {1, 0}) {
            benchmark::RegisterBenchmark("BM_StoreLookupByName", BM_StoreLookupByName)
                ->ArgNames({"accounts", "indexed"})
                ->Args({n, indexed})
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(large && !indexed ? 2.0 : 0.3);
        }
    }
    // An unset or non-numeric BENCH_CTL_SAMPLES reads as 0 and falls back to 5 samples.
    benchmark::RegisterBenchmark("BM_CtlCommands_StoredAccounts", BM_CtlCommands_StoredAccounts)
        ->Iterations(qEnvironmentVariableIntValue("BENCH_CTL_SAMPLES") > 0
                ? qEnvironmentVariableIntValue("BENCH_CTL_SAMPLES")
                : 5)
        ->Unit(benchmark::kMillisecond);
    return 0;
}();

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
