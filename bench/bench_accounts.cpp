// Costs that grow with the number of stored accounts, at 10, 1,000 and 100,000: building the
// registry at start (every stored account read, decrypted and added to the host's list), the
// host list's fill and look-up, and the store's look-up by account name. Each comes with the
// form it replaced, measured in the same run: a host list searched from the front on every
// add, and the same store file without its account-name index.

#include "accountdb.h"
#include "benchenv.h"
#include "hostpaths.h"
#include "storefixture.h"

#include <QDateTime>
#include <QDir>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace {

// The index is padded to eight digits, so nameOf(7) gives "13900000007" and every index in use
// gives a different name of eleven digits.
QString nameOf(int i)
{
    return QStringLiteral("139%1").arg(i, 8, 10, QLatin1Char('0'));
}

// Leaves iID unset: list() numbers its rows itself, and store() binds the ID separately when it
// inserts.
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
    // Declared first so that it is destroyed last: the stores, whose directories lie under
    // env->path(), go away before it.
    std::unique_ptr<TestEnv> env;
    std::map<int, std::unique_ptr<StoreFixture::Store>> stores;
    std::map<int, std::vector<MailAccount>> rows;

    // Builds the store for `n` on the first request and hands out the same one afterwards, so
    // set-up is paid once per size. Callers must check for null, which reports a failed set-up.
    StoreFixture::Store* store(int n)
    {
        if (!env) {
            env.reset(new TestEnv());
        }
        // A reference to the map's own slot: an unseen size inserts a null pointer here, and the
        // reset() below fills it in place.
        auto& s = stores[n];
        if (s) {
            return s.get();
        }
        // The data directory is one setting for the whole process, so it is switched before the
        // Store is constructed. For n = 1000 it ends in "/n1000".
        HostPaths::setDataDir(env->path() + QStringLiteral("/n") + QString::number(n));
        s.reset(new StoreFixture::Store());
        // The first row goes through the store, which gives its password's stored form; the
        // others carry the same bytes.
        MailAccount first = rowOf(0);
        if (!s->addAccount(first)) {
            return nullptr;
        }
        // Read back from the row just written, because only the store knows the stored form; the
        // bulk insert below can then skip encoding each password.
        const QString password
            = StoreFixture::column(*s, first.iID, QStringLiteral("password")).toString();
        // Without an open transaction SQLite would commit after each insert, 99,999 times for the
        // largest size.
        if (!s->transaction()) {
            return nullptr;
        }
        // Starts at 1 because row 0 is already in. Row i gets the ID i + 1, the numbering list()
        // uses too, so row 999 is stored as ID 1000.
        for (int i = 1; i < n; ++i) {
            const MailAccount ma = rowOf(i);
            SqlQuery q(s->db());
            q.prepare(QStringLiteral(
                "INSERT INTO t_account (accountID,account,showName,password,token,tokenGetTime,"
                "tokenValidTime,userDomainId,cutoverStatus,belongsPlatform,accountState) VALUES "
                "(?,?,?,?,?,?,?,?,?,?,?)"));
            // The placeholders are filled by position, so these calls must keep the order of the
            // column list above.
            q.addBindValue(i + 1);
            q.addBindValue(ma.sAccount);
            q.addBindValue(ma.sShowName);
            // The stored form is bound here; ma.sPassword is the plain text and would not decode
            // when the registry reads the row.
            q.addBindValue(password);
            q.addBindValue(ma.sToken);
            q.addBindValue(static_cast<uint>(ma.tTokenGetTime.toSecsSinceEpoch()));
            q.addBindValue(ma.iTokenValidTime);
            q.addBindValue(ma.userDomainId);
            q.addBindValue(ma.cutoverStatus);
            q.addBindValue(ma.belongsPlatform);
            q.addBindValue(ma.accountState);
            // The empty text runs the prepared statement with its bound values; passing SQL here
            // would prepare anew and drop them.
            if (!q.blockExec(QString())) {
                s->rollback();
                return nullptr;
            }
        }
        if (!s->commit()) {
            return nullptr;
        }
        return s.get();
    }

    // Rows are made on first use and kept. The returned reference stays valid when other sizes are
    // added, since std::map does not move its elements.
    const std::vector<MailAccount>& list(int n)
    {
        auto& r = rows[n];
        if (r.empty()) {
            for (int i = 0; i < n; ++i) {
                r.push_back(rowOf(i));
                // IDs must differ within a list: a repeated one would replace an entry instead of
                // adding one, and the size checks would fail.
                r.back().iID = i + 1;
            }
        }
        return r;
    }
};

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
        // The host list outlives the registry, so the accounts of the previous lap are dropped
        // first; otherwise the size check could pass on old entries. This clearing is part of the
        // measured time.
        MailAccount::clear();
        auto registry = std::make_unique<StoreFixture::Registry>(store);
        // The check and the registry's destruction are kept out of the measurement. Without the
        // explicit reset() the registry would be destroyed at the end of the lap, with the clock
        // running again.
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
            // With distinct IDs the search never hits and runs over the whole list, n(n-1)/2
            // comparisons per fill: 499,500 for 1,000 accounts.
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
        // 7919 shares no factor with 10, 1,000 or 100,000, so the walk reaches every account
        // before it repeats, in jumps rather than in list order. For n = 10 it goes 0, 9, 8, 7.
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
    if (!indexed && !store->blockExec(QStringLiteral("DROP INDEX t_account_account"))) {
        state.SkipWithError("no index to drop");
        return;
    }
    int i = 0;
    int misses = 0;
    for (auto _ : state) {
        QString userId;
        QString hash = QStringLiteral("none");
        // Both outputs are fresh in each lap, so an earlier hit cannot hide a miss. Formatting the
        // name is timed as well, equally with and without the index.
        if (!store->getMountHashAlgorithm(nameOf(i), userId, hash) || userId.isEmpty()) {
            ++misses;
        }
        i = (i + 7919) % n;
    }
    // The store is shared and this function may be entered again for the same size, so the index
    // is put back before leaving; otherwise the next DROP INDEX would fail and indexed runs would
    // scan.
    if (!indexed) {
        store->blockExec(
            QStringLiteral("CREATE INDEX IF NOT EXISTS t_account_account ON t_account (account)"));
    }
    if (misses) {
        state.SkipWithError("an account was not found");
    }
}

// Registration runs as a static initialiser, before main() starts the benchmarks; the returned 0
// only gives the constant a value.
const int s_registered = [] {
    for (int n : {10, 1000, 100000}) {
        const bool large = n >= 100000;
        benchmark::RegisterBenchmark("BM_RegistryBuild", BM_RegistryBuild)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(large ? 2 : (n == 10 ? 200 : 10));
        benchmark::RegisterBenchmark("BM_HostListFill_Keyed", BM_HostListFill_Keyed)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        // Limited to one lap at 100,000 accounts, because the cost grows with the square of the
        // size.
        benchmark::RegisterBenchmark("BM_HostListFill_LinearSearch", BM_HostListFill_LinearSearch)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(large ? 1 : 20);
        benchmark::RegisterBenchmark("BM_HostListFind", BM_HostListFind)
            ->ArgName("accounts")
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        for (int indexed : {1, 0}) {
            benchmark::RegisterBenchmark("BM_StoreLookupByName", BM_StoreLookupByName)
                ->ArgNames({"accounts", "indexed"})
                ->Args({n, indexed})
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(large && !indexed ? 2.0 : 0.3);
        }
    }
    return 0;
}();

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
