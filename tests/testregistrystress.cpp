// Many threads on the registry and the store at once: no race (run under ThreadSanitizer),
// no deadlock, unique account IDs, no lost insertion or update.

#include "accountbase.h"
#include "accountdb.h"
#include "accountmanager.h"
#include "testenv.h"

#include <QSet>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>
#include <vector>

using namespace AccountLogin;

namespace {

class StoreUnderTest : public AccountDB
{
public:
    StoreUnderTest() = default;
    ~StoreUnderTest() override = default;
};

class RegistryUnderTest : public AccountManager
{
public:
    explicit RegistryUnderTest(AccountDB* store)
        : AccountManager(store)
    {
    }
    ~RegistryUnderTest() = default;
};

std::atomic<qint64> s_now {0};
qint64 fakeNow()
{
    return s_now.load();
}

struct WorkerResult
{
    QVector<int> ids;
    QStringList failures;
};

} // namespace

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
    QTest::newRow("16 threads, shared names") << 16 << 30;
}

void TestRegistryStress::manyThreads()
{
    QFETCH(int, threads);
    QFETCH(int, rounds);
    TestEnv env;
    QVERIFY2(env.isValid(), qPrintable(env.error()));
    MailAccount::clear();
    s_now = QDateTime::currentMSecsSinceEpoch();
    AccountManager::setClock(&fakeNow);
    auto restoreClock = qScopeGuard([] { AccountManager::setClock(nullptr); });

    StoreUnderTest store;
    RegistryUnderTest registry(&store);
    const QStringList shared = {QStringLiteral("13800000001"), QStringLiteral("13800000002"),
        QStringLiteral("13800000003")};

    std::vector<WorkerResult> results(threads);
    std::vector<std::unique_ptr<QThread>> workers;
    std::atomic<int> ready {0};
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back(QThread::create([&, t] {
            WorkerResult& out = results[t];
            ++ready;
            while (ready.load() < threads) {
                QThread::yieldCurrentThread(); // start together
            }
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
                    continue;
                }
                out.ids << ma.iID;
                MailAccount::add(ma);

                // The shared names: every registry operation, from every thread.
                const QString name = shared.at((t + i) % shared.size());
                AccountData d;
                d.mAccount = name;
                d.mShowName = name;
                d.mPwd = QStringLiteral("pw");
                d.mToken = QStringLiteral("tok");
                d.mTokenTime = QDateTime::fromMSecsSinceEpoch(s_now - 30000);
                const LOGIN_STATE s = registry.alreadyLogged(d);
                if (s == LOGIN_STATE_LOGIN_NO) {
                    d.mLoginState = LOGIN_STATE_LOGIN_YES;
                    registry.addLoginAcccount(d);
                }
                AccountData copy;
                registry.getAccountInfo(name, copy);
                registry.modifyAccountState(
                    name, (i % 3) ? LOGIN_STATE_LOGIN_YES : LOGIN_STATE_LOGIN_NO);
                MailAccount token;
                registry.getMailAccountTokenByName(token, name);
                if (i % 7 == 3) {
                    registry.deleteLoginAccount(name, (i % 2) == 0);
                }
                registry.hasInvalidAccount();

                // Per-account store traffic through the registry and directly.
                int cutover = 1, platform = t, asset = i;
                if (!registry.modifyUserStatus(own, QStringLiteral("ud-") + own, cutover, platform,
                        QStringLiteral("[]"), asset)) {
                    out.failures << QStringLiteral("status %1").arg(own);
                }
                if (!registry.modifyMountDriveId(own, QStringLiteral("drive-") + own)) {
                    out.failures << QStringLiteral("drive %1").arg(own);
                }
                MailAccount back;
                back.cutoverStatus = 1;
                if (!store.fetchAccount(ma.iID, back, false) || back.sAccount != own
                    || back.sPassword != ma.sPassword) {
                    out.failures << QStringLiteral("fetch %1").arg(own);
                }
                if (i % 5 == 4 && !registry.modifyAccountState(ma.iID, MailAccount::LOCK)) {
                    out.failures << QStringLiteral("lock %1").arg(own);
                }
            }
        }));
    }
    for (auto& w : workers) {
        w->start();
    }
    for (auto& w : workers) {
        QVERIFY2(w->wait(240000), "a worker did not finish: deadlock?");
    }

    QSet<int> ids;
    int inserted = 0;
    for (const WorkerResult& r : results) {
        QVERIFY2(r.failures.isEmpty(), qPrintable(r.failures.join(QLatin1String(", "))));
        for (int id : r.ids) {
            ids.insert(id);
        }
        inserted += r.ids.size();
    }
    QCOMPARE(inserted, threads * rounds);
    QCOMPARE(ids.size(), inserted); // unique

    // Every insertion and its later updates are in the file.
    for (int t = 0; t < threads; ++t) {
        for (int i = 0; i < rounds; ++i) {
            const QString own = QStringLiteral("t%1-r%2").arg(t).arg(i);
            const int id = results[t].ids.at(i);
            QString drive;
            QVERIFY(store.getMountDriveId(own, drive));
            QCOMPARE(drive, QStringLiteral("drive-") + own);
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
    QCOMPARE(normal.size(), threads * rounds - threads * (rounds / 5));
}

QTEST_GUILESS_MAIN(TestRegistryStress)
#include "testregistrystress.moc"
