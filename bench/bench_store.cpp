// SPDX-License-Identifier: BSD-3-Clause
// The store's insert and read rates against raw SQLCipher statements doing the same work on
// the same encrypted file (a connection keyed once, the statements prepared per operation as
// the store does): the ratio is what the wrapper and the record conversion add.

#include "accountdb.h"
#include "benchenv.h"
#include "deployment.h"
#include "hostpaths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <vector>

namespace {

// Holds the two ways into one database file: `db` is the library's store, `raw` a second
// connection of our own. A non-null `raw` is the ready flag that the benchmarks check, so each
// failure path in the constructor has to leave it null. `ids` is filled by the insert benchmarks
// and read by the read benchmarks, so it must outlive a single run.
struct StoreSetup
{
    std::unique_ptr<TestEnv> env;
    AccountDB* db = nullptr;
    sqlite3* raw = nullptr;
    std::vector<int> ids; // rows the read benchmarks cycle through
    // Raised by row() for each account, so that no two rows made in this process share a name.
    int serial = 0;
    // Stays empty when the probe insert or its read-back fails; the raw insert benchmark then
    // skips itself.
    QString encryptedPassword;

    StoreSetup()
    {
        env.reset(new TestEnv());
        if (!env->isValid()) {
            return;
        }
        db = Singleton<AccountDB>::instance();
        const QString path
            = QDir(HostPaths::databaseDir()).filePath(QStringLiteral("accountdb.db"));
        const QByteArray key = Deployment::bytes(QStringLiteral("keys/databasePassword"));
        // The three calls must run in this order. Without the CREATE flag a missing file is an
        // error here, not a new empty database. sqlite3_key() does not check the key against the
        // file; only the SELECT reads a page, so a wrong key shows up there.
        if (sqlite3_open_v2(
                QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr)
                != SQLITE_OK
            || sqlite3_key(raw, key.constData(), key.size()) != SQLITE_OK
            || sqlite3_exec(raw, "SELECT count(*) FROM t_account", nullptr, nullptr, nullptr)
                != SQLITE_OK) {
            qWarning("raw open of %s failed: %s", qPrintable(path), sqlite3_errmsg(raw));
            // Closed after the message is printed, because sqlite3_errmsg() reads from the handle.
            // A failed open can still hand back a handle, which needs closing too.
            sqlite3_close_v2(raw);
            raw = nullptr;
            return;
        }
        // Two connections write to the same file; this one waits up to 5 seconds for a lock where
        // it would otherwise get SQLITE_BUSY at once.
        sqlite3_busy_timeout(raw, 5000);
        // The stored form of a password, so that the raw rows carry the same bytes.
        MailAccount probe = row();
        // The probe goes in through the library and is read back through `raw` by the iID found in
        // `probe` after the call. Its row stays in the table, but its ID is not added to `ids`.
        if (db->addAccount(probe)) {
            MailAccount back;
            back.cutoverStatus = probe.cutoverStatus;
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(
                    raw, "SELECT password FROM t_account WHERE accountID=?", -1, &st, nullptr)
                == SQLITE_OK) {
                sqlite3_bind_int(st, 1, probe.iID);
                if (sqlite3_step(st) == SQLITE_ROW) {
                    // The column's memory belongs to the statement, so the text is copied into a
                    // QString before the finalize below.
                    encryptedPassword = QString::fromUtf8(
                        reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
                }
            }
            sqlite3_finalize(st);
        }
    }

    MailAccount row()
    {
        MailAccount ma;
        // Eight digits filled with zeros after the prefix: serial 1 gives "13700000001", serial 42
        // gives "13700000042".
        ma.sAccount = QStringLiteral("137%1").arg(++serial, 8, 10, QLatin1Char('0'));
        ma.sShowName = ma.sAccount;
        // The plain password, as a caller of the library would pass it. The raw insert stores
        // `encryptedPassword` in its place.
        ma.sPassword = QStringLiteral("Stored#Pass1");
        ma.loginMode = MailAccount::PasswordLoginMode;
        ma.accountType = 0;
        // rawFetch() selects only rows with accountState 0 and cutoverStatus 0, so a change to
        // either value here can make its reads find nothing.
        ma.accountState = MailAccount::NORMAL;
        ma.sToken = QStringLiteral("token-") + ma.sAccount;
        ma.tTokenGetTime = QDateTime::currentDateTime();
        ma.iTokenValidTime = 7200;
        ma.sCloudAccount = ma.sAccount;
        ma.sCloudDeviceId = QStringLiteral("DEVICE0123456789");
        ma.iProvCode = 1;
        ma.iSafeBoxSessionValidTime = 0;
        ma.userDomainId = QStringLiteral("dom-") + ma.sAccount;
        ma.cutoverStatus = 0;
        ma.belongsPlatform = 0;
        ma.originalRouter = QStringLiteral("[]");
        ma.userAssetFlag = 7;
        ma.m_areaCode = QStringLiteral("A1");
        ma.m_provCode = QStringLiteral("P1");
        return ma;
    }
};

// The static is built on the first call, by whichever benchmark runs first, and shared by the
// later ones. The benchmarks call this before their loop, which keeps the set-up out of the
// measured time.
StoreSetup& setup()
{
    static StoreSetup s;
    return s;
}

bool bindText(sqlite3_stmt* st, int i, const QString& v)
{
    const QByteArray b = v.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy; `b` is gone once this function returns,
    // well before the statement is stepped. A null string is bound as empty text, not as NULL.
    return sqlite3_bind_text(st, i, b.constData(), b.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

// The store's insertion as raw statements: next ID, then the row.
bool rawInsert(sqlite3* c, const MailAccount& ma, const QString& storedPassword, int& id)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, "SELECT max(accountID) FROM t_account", -1, &st, nullptr) != SQLITE_OK
        || sqlite3_step(st) != SQLITE_ROW) {
        sqlite3_finalize(st);
        return false;
    }
    // On an empty table max() still yields one row, holding NULL, which reads as 0, so the first
    // ID is 1; with a highest ID of 7 the next is 8. This holds as long as nothing else inserts
    // before the statement below.
    id = sqlite3_column_int(st, 0) + 1;
    sqlite3_finalize(st);
    const char* sql = "INSERT INTO t_account "
                      "(accountID,account,showName,password,loginMode,accountType,accountState,"
                      "token,tokenGetTime,tokenValidTime,cloudAccount,cloudDeviceId, provCode,"
                      "safeBoxSessionId,safeBoxSessionTime,safeBoxSessionValidTime,userDomainId,"
                      "cutoverStatus,belongsPlatform,originalRouter,userAssetFlag,sAreaCode,"
                      "sProvCode) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?);";
    if (sqlite3_prepare_v2(c, sql, -1, &st, nullptr) != SQLITE_OK) {
        return false;
    }
    // Bind positions count from 1 in the order of the column list: token is the eighth column, so
    // sToken is bound at 8. The chain stops at the first failure, and the step is then left out
    // while the finalize still runs.
    bool ok = sqlite3_bind_int(st, 1, id) == SQLITE_OK && bindText(st, 2, ma.sAccount)
        && bindText(st, 3, ma.sShowName) && bindText(st, 4, storedPassword)
        && sqlite3_bind_int(st, 5, ma.loginMode) == SQLITE_OK
        && sqlite3_bind_int(st, 6, ma.accountType) == SQLITE_OK
        && sqlite3_bind_int(st, 7, ma.accountState) == SQLITE_OK && bindText(st, 8, ma.sToken)
        && sqlite3_bind_int64(st, 9, ma.tTokenGetTime.toSecsSinceEpoch()) == SQLITE_OK
        && sqlite3_bind_int64(st, 10, ma.iTokenValidTime) == SQLITE_OK
        && bindText(st, 11, ma.sCloudAccount) && bindText(st, 12, ma.sCloudDeviceId)
        && sqlite3_bind_int(st, 13, ma.iProvCode) == SQLITE_OK
        && bindText(st, 14, ma.sSafeBoxSessionID) && sqlite3_bind_int64(st, 15, 0) == SQLITE_OK
        && sqlite3_bind_int64(st, 16, ma.iSafeBoxSessionValidTime) == SQLITE_OK
        && bindText(st, 17, ma.userDomainId)
        && sqlite3_bind_int(st, 18, ma.cutoverStatus) == SQLITE_OK
        && sqlite3_bind_int(st, 19, ma.belongsPlatform) == SQLITE_OK
        && bindText(st, 20, ma.originalRouter)
        && sqlite3_bind_int(st, 21, ma.userAssetFlag) == SQLITE_OK
        && bindText(st, 22, ma.m_areaCode) && bindText(st, 23, ma.m_provCode);
    // No transaction is open on this connection, so the step also commits the row, and the commit
    // is part of the measured time.
    ok = ok && sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    return ok;
}

// The store's read of one row as a raw statement, every column converted to its type.
bool rawFetch(sqlite3* c, int id, MailAccount& ma)
{
    // The column list lacks accountID and results count from 0, so a column's index here is its
    // bind position in rawInsert() less 2: token is 8 there and 6 here. A row that fails the
    // filter gives false and leaves `ma` untouched.
    const QByteArray sql
        = "SELECT account,showName,password,loginMode,accountType,accountState,token,"
          "tokenGetTime,tokenValidTime,cloudAccount,cloudDeviceId,provCode,safeBoxSessionId,"
          "safeBoxSessionTime,safeBoxSessionValidTime,userDomainId,cutoverStatus,"
          "belongsPlatform,originalRouter,userAssetFlag,sAreaCode,sProvCode FROM t_account "
          "WHERE accountID="
        + QByteArray::number(id) + " and accountState=0 and cutoverStatus=0;";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(c, sql.constData(), sql.size(), &st, nullptr) != SQLITE_OK) {
        return false;
    }
    const bool ok = sqlite3_step(st) == SQLITE_ROW;
    if (ok) {
        auto text = [st](int i) {
            return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)),
                sqlite3_column_bytes(st, i));
        };
        ma.iID = id;
        ma.sAccount = text(0);
        ma.sShowName = text(1);
        ma.sPassword = text(2);
        ma.loginMode = sqlite3_column_int(st, 3);
        ma.accountType = sqlite3_column_int(st, 4);
        ma.accountState = sqlite3_column_int(st, 5);
        ma.sToken = text(6);
        // Whole seconds, the counterpart of toSecsSinceEpoch() in rawInsert(); milliseconds are
        // not kept.
        ma.tTokenGetTime = QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(st, 7));
        ma.iTokenValidTime = sqlite3_column_int64(st, 8);
        ma.sCloudAccount = text(9);
        ma.sCloudDeviceId = text(10);
        ma.iProvCode = sqlite3_column_int(st, 11);
        ma.sSafeBoxSessionID = text(12);
        ma.tSafeBoxSessionTime = QDateTime::fromSecsSinceEpoch(sqlite3_column_int64(st, 13));
        ma.iSafeBoxSessionValidTime = sqlite3_column_int64(st, 14);
        ma.userDomainId = text(15);
        ma.cutoverStatus = sqlite3_column_int(st, 16);
        ma.belongsPlatform = sqlite3_column_int(st, 17);
        ma.originalRouter = text(18);
        ma.userAssetFlag = sqlite3_column_int(st, 19);
        ma.m_areaCode = text(20);
        ma.m_provCode = text(21);
    }
    sqlite3_finalize(st);
    return ok;
}

void BM_StoreInsert_Library(benchmark::State& state)
{
    StoreSetup& s = setup();
    if (!s.raw) {
        state.SkipWithError("store or raw connection failed");
        return;
    }
    for (auto _ : state) {
        // Building the account is kept off the clock here and in the raw variant. The push_back
        // below is timed in both, so it weighs equally on the two figures.
        state.PauseTiming();
        MailAccount ma = s.row();
        state.ResumeTiming();
        if (!s.db->addAccount(ma)) {
            state.SkipWithError("insert failed");
            break;
        }
        s.ids.push_back(ma.iID);
    }
    state.SetItemsProcessed(state.iterations());
}
// Benchmarks run in the order they are registered, so both inserts must stay above the reads,
// which need `ids`. Rows pile up over the three repetitions and the trial runs before them.
BENCHMARK(BM_StoreInsert_Library)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(3);

void BM_StoreInsert_RawSqlcipher(benchmark::State& state)
{
    StoreSetup& s = setup();
    if (!s.raw || s.encryptedPassword.isEmpty()) {
        state.SkipWithError("store or raw connection failed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        MailAccount ma = s.row();
        state.ResumeTiming();
        int id = 0;
        if (!rawInsert(s.raw, ma, s.encryptedPassword, id)) {
            state.SkipWithError(sqlite3_errmsg(s.raw));
            break;
        }
        // Raw rows join the same list, so both read benchmarks go through rows written by either
        // path.
        s.ids.push_back(id);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreInsert_RawSqlcipher)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(3);

void BM_StoreRead_Library(benchmark::State& state)
{
    StoreSetup& s = setup();
    // Reached with an empty list when a filter selects the reads without an insert. The check also
    // keeps the modulo below from dividing by zero.
    if (!s.raw || s.ids.empty()) {
        state.SkipWithError("nothing stored");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        MailAccount ma;
        ma.cutoverStatus = 0;
        if (!s.db->fetchAccount(s.ids[i], ma, false)) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(ma.sPassword);
        // Wraps around at the end: with three IDs the order is 0, 1, 2, 0.
        i = (i + 1) % s.ids.size();
    }
    state.SetItemsProcessed(state.iterations());
    // Read cost can depend on the table's size, and the number of inserts varies from run to run,
    // so the count is reported beside the time.
    state.counters["rows"] = static_cast<double>(s.ids.size());
}
BENCHMARK(BM_StoreRead_Library)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(3);

void BM_StoreRead_RawSqlcipher(benchmark::State& state)
{
    StoreSetup& s = setup();
    if (!s.raw || s.ids.empty()) {
        state.SkipWithError("nothing stored");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        MailAccount ma;
        if (!rawFetch(s.raw, s.ids[i], ma)) {
            state.SkipWithError("read failed");
            break;
        }
        // Keeps the compiler from dropping the converted result as unused.
        benchmark::DoNotOptimize(ma.sPassword);
        i = (i + 1) % s.ids.size();
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["rows"] = static_cast<double>(s.ids.size());
}
BENCHMARK(BM_StoreRead_RawSqlcipher)->Unit(benchmark::kMicrosecond)->MinTime(0.5)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    return benchMain(argc, argv);
}
