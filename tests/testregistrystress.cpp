// SPDX-License-Identifier: BSD-3-Clause
// Many threads on the registry and the store at once: no race (run under ThreadSanitizer),
// no deadlock, unique account IDs, no lost insertion or update.

#include "accountbase.h"
#include "accountdb.h"
#include "accountmanager.h"
#include "storefixture.h"
#include "testenv.h"

#include <QSet>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "testsql_tsan.h"

using namespace AccountLogin;

namespace {

using StoreUnderTest = StoreFixture::Store;
using RegistryUnderTest = StoreFixture::Registry;

// The one clock reading for the whole test. It is atomic because the workers read it both through
// fakeNow() and directly while they build token times.
std::atomic<qint64> s_now {0};
qint64 fakeNow()
{
    return s_now.load();
}

// What one thread brings back. Workers collect failures here instead of using QVERIFY, which would
// only return from the worker's lambda and let the test go on.
struct WorkerResult
{
    // In round order: index i is round i as long as no insertion failed, because a failed one adds
    // no entry.
    QVector<int> ids;
    QStringList failures;
};

} // namespace

// Works in two phases, each starting its threads together and waiting for them. The first inserts
// rows under names no other thread uses, while all threads also fight over three shared names. The
// second changes those rows. The main thread then compares the store with what the round numbers
// predict.
class TestRegistryStress : public QObject
{
    Q_OBJECT

private slots:
    void manyThreads_data();
    void manyThreads();
};

void TestRegistryStress::manyThreads_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("rounds");
    // Gives 16 * 30 = 480 rows, with every thread going through the three shared names ten times.
    QTest::newRow("16 threads, shared names") << 16 << 30;
}

void TestRegistryStress::manyThreads()
{
    QFETCH(int, threads);
    QFETCH(int, rounds);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    MailAccount::clear();
    // Set before any worker starts and not moved afterwards, so a token's age does not depend on
    // how slowly the run goes.
    s_now = QDateTime::currentMSecsSinceEpoch();
    AccountManager::setClock(&fakeNow);
    // Runs on an early return from a failed check too. Locals go in reverse order, so registry and
    // store are destroyed before the timeout and the clock are put back, and env goes last.
    auto restoreClock = qScopeGuard([] { AccountManager::setClock(nullptr); });
    const int previousBusy = SqlDatabase::setBusyTimeout(30000); // TSan on a loaded machine
    auto restoreBusy = qScopeGuard([previousBusy] { SqlDatabase::setBusyTimeout(previousBusy); });

    StoreUnderTest store;
    RegistryUnderTest registry(&store);
    const QStringList shared = {QStringLiteral("13800000001"), QStringLiteral("13800000002"),
        QStringLiteral("13800000003")};

    // Sized before the threads start and not resized later. Each worker touches its own element
    // only, so no lock is needed.
    std::vector<WorkerResult> results(threads);

    // Runs `work(t)` on every thread at once and waits for all of them.
    auto runAll = [&](const std::function<void(int)>& work) {
        std::vector<std::unique_ptr<QThread>> workers;
        std::atomic<int> ready {0};
        for (int t = 0; t < threads; ++t) {
            // `t` is captured by value because the loop variable changes before the thread runs.
            workers.emplace_back(QThread::create([&, t] {
                ++ready;
                // A start barrier: with 16 threads, the first 15 spin here until the last one
                // raises the counter to 16.
                while (ready.load() < threads) {
                    QThread::yieldCurrentThread(); // start together
                }
                work(t);
            }));
        }
        for (auto& w : workers) {
            w->start();
        }
        bool finished = true;
        for (auto& w : workers) {
            // wait() stands left of && so that the remaining threads are still waited for after
            // one has timed out.
            finished = w->wait(240000) && finished;
        }
        return finished;
    };

    // The shared names: every operation on the logged-in map, from every thread.
    auto mapTraffic = [&](int t, int i) {
        // Neighbouring threads take different names and each thread moves on every round: t = 4, i
        // = 1 gives 5 % 3 = 2, the third name. Threads three apart meet on the same name.
        const QString name = shared.at((t + i) % shared.size());
        AccountData d;
        d.mAccount = name;
        d.mShowName = name;
        d.mPwd = QStringLiteral("pw");
        d.mToken = QStringLiteral("tok");
        d.mTokenTime = QDateTime::fromMSecsSinceEpoch(s_now - 30000);
        // The check and the insertion are two calls, so several threads can find the same name
        // absent and all add it.
        if (registry.alreadyLogged(d) == LOGIN_STATE_LOGIN_NO) {
            d.mLoginState = LOGIN_STATE_LOGIN_YES;
            registry.addLoginAcccount(d);
        }
        AccountData copy;
        // Results from here on are ignored: another thread may have changed or removed the entry
        // in the meantime.
        registry.getAccountInfo(name, copy);
        registry.modifyAccountState(name, (i % 3) ? LOGIN_STATE_LOGIN_YES : LOGIN_STATE_LOGIN_NO);
        MailAccount token;
        registry.getMailAccountTokenByName(token, name);
        registry.setCurrentAccount(name);
        registry.checkAccountNotChanged(name);
    };

    // Phase 1: insertions, map traffic and per-account store writes, all at once.
    QVERIFY2(runAll([&](int t) {
        WorkerResult& out = results[t];
        for (int i = 0; i < rounds; ++i) {
            const QString own = QStringLiteral("t%1-r%2").arg(t).arg(i);
            MailAccount ma;
            ma.sAccount = own;
            ma.sShowName = own;
            ma.sPassword = QStringLiteral("pw-") + own;
            ma.sToken = QStringLiteral("tok-") + own;
            ma.tTokenGetTime = QDateTime::fromMSecsSinceEpoch(s_now);
            ma.iTokenValidTime = 7200;
            ma.cutoverStatus = 1;
            if (!store.addAccount(ma)) {
                out.failures << QStringLiteral("insert %1").arg(own);
                // The remaining steps need the stored row and its ID.
                continue;
            }
            out.ids << ma.iID;
            mapTraffic(t, i);
            if (!registry.modifyMountDriveId(own, QStringLiteral("drive-") + own)) {
                out.failures << QStringLiteral("drive %1").arg(own);
            }
            MailAccount back;
            back.cutoverStatus = 1;
            // Reads the row back while other threads write, so a mixed-up row shows as a wrong
            // name or password.
            if (!store.fetchAccount(ma.iID, back, false) || back.sAccount != own
                || back.sPassword != ma.sPassword) {
                out.failures << QStringLiteral("fetch %1").arg(own);
            }
        }
    }),
        "a worker did not finish: deadlock?");

    // The host list is filled between the phases: concurrent use of it is the host's matter,
    // here it is only read.
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < results[t].ids.size(); ++i) {
            MailAccount ma;
            ma.iID = results[t].ids.at(i);
            // Rebuilds the name from the index, which must match the format used for the
            // insertion.
            ma.sAccount = QStringLiteral("t%1-r%2").arg(t).arg(i);
            ma.cutoverStatus = 1;
            ma.accountState = MailAccount::NORMAL;
            MailAccount::add(ma);
        }
    }

    // Phase 2: state write-back, user status and removals racing the map traffic.
    QVERIFY2(runAll([&](int t) {
        WorkerResult& out = results[t];
        for (int i = 0; i < results[t].ids.size(); ++i) {
            const QString own = QStringLiteral("t%1-r%2").arg(t).arg(i);
            const int id = results[t].ids.at(i);
            mapTraffic(t, i);
            // Rounds 3, 10, 17 and 24 remove a shared name that other threads may be using; the
            // flag is true for 10 and 24.
            if (i % 7 == 3) {
                registry.deleteLoginAccount(shared.at(i % shared.size()), (i % 2) == 0);
            }
            registry.hasInvalidAccount();
            // Rounds 4, 9, ... 29, six per thread. They skip the status update below, so no "ud-"
            // ID is ever set for these rows.
            if (i % 5 == 4) {
                if (!registry.modifyAccountState(id, MailAccount::LOCK)) {
                    out.failures << QStringLiteral("lock %1").arg(own);
                }
                continue;
            }
            int cutover = 1, platform = t, asset = i;
            if (!registry.modifyUserStatus(own, QStringLiteral("ud-") + own, cutover, platform,
                    QStringLiteral("[]"), asset)) {
                out.failures << QStringLiteral("status %1").arg(own);
            }
        }
    }),
        "a worker did not finish: deadlock?");

    QSet<int> ids;
    int inserted = 0;
    for (const WorkerResult& r : results) {
        // Comes before the loops below, which index ids by round: without failures each list holds
        // exactly `rounds` entries.
        QVERIFY2(r.failures.isEmpty(), qPrintable(r.failures.join(QLatin1String(", "))));
        for (int id : r.ids) {
            ids.insert(id);
        }
        inserted += r.ids.size();
    }
    QCOMPARE(inserted, threads * rounds);
    // A repeated ID would collapse in the set and make it smaller than the count.
    QCOMPARE(ids.size(), inserted); // unique

    // Every insertion and its later updates are in the file.
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < rounds; ++i) {
            const QString own = QStringLiteral("t%1-r%2").arg(t).arg(i);
            const int id = results[t].ids.at(i);
            QString drive;
            QVERIFY(store.getMountDriveId(own, drive));
            QCOMPARE(drive, QStringLiteral("drive-") + own);
            // Must stay the same condition as the one that chose the rows to lock. The drive ID
            // above is expected for locked rows too.
            const bool locked = i % 5 == 4;
            // The state write-back rewrites the row from the host list, whose entry never
            // saw the status update.
            QCOMPARE(
                store.getAccountIdByUserDomainId(QStringLiteral("ud-") + own), locked ? -1 : id);
            MailAccount back;
            back.cutoverStatus = 1;
            QCOMPARE(store.fetchAccount(id, back, false), !locked); // LOCK rows are not NORMAL
        }
    }
    QVector<int> normal;
    QVERIFY(store.fetchAllAccount(normal));
    // Each thread locked rounds / 5 rows, so 480 - 16 * 6 = 384 are left. The integer division is
    // exact for other round counts too: 33 rounds also lock 6.
    QCOMPARE(normal.size(), threads * rounds - threads * (rounds / 5));
}

QTEST_GUILESS_MAIN(TestRegistryStress)
#include "testregistrystress.moc"
