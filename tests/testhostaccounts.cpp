// SPDX-License-Identifier: BSD-3-Clause
// The host's in-memory account list: lookups, replacement, and concurrent readers and writers.

#include "account_define.h"

#include <QtTest>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace {

MailAccount makeAccount(int id, int version)
{
    MailAccount a;
    a.iID = id;
    a.iSeq = version;
    a.sAccount = QStringLiteral("user%1@mail.invalid").arg(id);
    a.userDomainId = QStringLiteral("domain-%1").arg(id);
    a.sShowName = QString::number(version);
    a.sToken = QStringLiteral("token-%1-%2").arg(id).arg(version);
    return a;
}

/** A torn or mixed-up copy would break one of these relations. */
bool coherent(const MailAccount& a)
{
    // Rebuilds every text field from iID and iSeq, so these formats must stay in step with
    // makeAccount(). A record whose name or domain was changed on purpose fails here, and so does
    // a default record: its iID is -1 but its name is empty. Callers that accept a missing account
    // therefore test iID first.
    return a.sAccount == QStringLiteral("user%1@mail.invalid").arg(a.iID)
        && a.userDomainId == QStringLiteral("domain-%1").arg(a.iID)
        && a.sShowName == QString::number(a.iSeq)
        && a.sToken == QStringLiteral("token-%1-%2").arg(a.iID).arg(a.iSeq);
}

} // namespace

class TestHostAccounts : public QObject
{
    Q_OBJECT

private slots:
    void init() { MailAccount::clear(); }
    void cleanup() { MailAccount::clear(); }
    void defaultRecord();
    void lookups_data();
    void lookups();
    void modifyAndDelete();
    void addSameIdReplaces();
    void lookupsFollowEveryChange();
    void lookupsMatchTheListOverManyChanges();
    void email_data();
    void email();
    void concurrentReadersAndWriters();
};

// Pins the blank record that the other tests read as "not found": an iID of -1 with an empty name.
void TestHostAccounts::defaultRecord()
{
    const MailAccount a;
    QCOMPARE(a.iID, -1);
    QVERIFY(a.sAccount.isEmpty());
    QCOMPARE(a.accountState, int(MailAccount::NORMAL));
    QVERIFY(a.routerAddr.isEmpty());
}

// The "by" column selects the lookup function, and an expectedId of -1 means that nothing may
// match.
void TestHostAccounts::lookups_data()
{
    QTest::addColumn<QString>("by");
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("expectedId");
    QTest::newRow("name, present") << "name"
                                   << "user2@mail.invalid" << 2;
    QTest::newRow("name, absent") << "name"
                                  << "nobody@mail.invalid" << -1;
    QTest::newRow("name, empty") << "name"
                                 << "" << -1;
    QTest::newRow("id, present") << "id"
                                 << "3" << 3;
    QTest::newRow("id, absent") << "id"
                                << "99" << -1;
    QTest::newRow("user domain, present") << "domain"
                                          << "domain-1" << 1;
    QTest::newRow("user domain, absent") << "domain"
                                         << "domain-42" << -1;
    // Meaningful only because lookups() stores account 4 with an empty userDomainId; a plain
    // string comparison would return 4 here.
    QTest::newRow("user domain, empty never matches") << "domain"
                                                      << "" << -1;
}

void TestHostAccounts::lookups()
{
    QFETCH(QString, by);
    QFETCH(QString, key);
    QFETCH(int, expectedId);
    for (int id = 1; id <= 3; ++id) {
        QVERIFY(MailAccount::add(makeAccount(id, 0)));
    }
    // The only entry without a user domain, there to tempt a lookup by an empty key.
    MailAccount noDomain = makeAccount(4, 0);
    noDomain.userDomainId.clear();
    MailAccount::add(noDomain);

    MailAccount found;
    if (by == QLatin1String("name")) {
        found = MailAccount::find(key);
    } else if (by == QLatin1String("id")) {
        found = MailAccount::find(key.toInt());
    } else {
        found = MailAccount::findByUserDomainId(key);
    }
    QCOMPARE(found.iID, expectedId);
    // A miss must return a blank record, not merely one whose ID is -1. A hit must carry its own
    // fields throughout.
    if (expectedId == -1) {
        QVERIFY(found.sAccount.isEmpty());
    } else {
        QVERIFY(coherent(found));
    }
}

void TestHostAccounts::modifyAndDelete()
{
    MailAccount::add(makeAccount(1, 0));
    MailAccount::add(makeAccount(2, 0));
    QVERIFY(MailAccount::modify(2, makeAccount(2, 5)));
    QCOMPARE(MailAccount::find(2).iSeq, 5);
    QCOMPARE(MailAccount::find(1).iSeq, 0);
    // Modifying an unknown ID reports failure and must not insert the record either, which the
    // next line checks.
    QVERIFY(!MailAccount::modify(7, makeAccount(7, 1)));
    QCOMPARE(MailAccount::find(7).iID, -1);

    // Copies: changing what a lookup returned leaves the list alone.
    MailAccount copy = MailAccount::find(1);
    copy.sToken = QStringLiteral("changed");
    QVERIFY(coherent(MailAccount::find(1)));

    QVERIFY(MailAccount::del(1));
    // The second delete finds nothing and must say so.
    QVERIFY(!MailAccount::del(1));
    QCOMPARE(MailAccount::find(1).iID, -1);
    // Only account 2 is left: 1 was deleted and 7 was never added.
    QCOMPARE(MailAccount::all().size(), 1);
}

void TestHostAccounts::addSameIdReplaces()
{
    MailAccount::add(makeAccount(1, 0));
    MailAccount::add(makeAccount(1, 3));
    const QVector<MailAccount> all = MailAccount::all();
    QCOMPARE(all.size(), 1);
    QCOMPARE(all.first().iSeq, 3);
}

// Runs as one long sequence in which each step builds on the entries left by the previous ones, so
// inserting or reordering steps changes the later expectations, above all the size check.
void TestHostAccounts::lookupsFollowEveryChange()
{
    for (int id = 1; id <= 5; ++id) {
        MailAccount::add(makeAccount(id, 0));
    }
    const QString name2 = makeAccount(2, 0).sAccount;
    const QString name4 = makeAccount(4, 0).sAccount;

    // A changed name or user-domain ID is found under the new key only.
    MailAccount renamed = makeAccount(2, 1);
    renamed.sAccount = QStringLiteral("renamed@mail.invalid");
    renamed.userDomainId = QStringLiteral("domain-new");
    QVERIFY(MailAccount::modify(2, renamed));
    QCOMPARE(MailAccount::find(QStringLiteral("renamed@mail.invalid")).iID, 2);
    QCOMPARE(MailAccount::find(name2).iID, -1);
    QCOMPARE(MailAccount::findByUserDomainId(QStringLiteral("domain-new")).iID, 2);
    QCOMPARE(MailAccount::findByUserDomainId(QStringLiteral("domain-2")).iID, -1);

    // Entries behind a deleted one are still found, with their own contents.
    QVERIFY(MailAccount::del(1));
    // Account 2 is left out because its renamed record would fail coherent(). For the others,
    // coherent() also proves the name lookup hit, since a blank record fails it.
    for (int id : {3, 4, 5}) {
        QCOMPARE(MailAccount::find(id).iID, id);
        QVERIFY(coherent(MailAccount::find(makeAccount(id, 0).sAccount)));
        QCOMPARE(MailAccount::findByUserDomainId(QStringLiteral("domain-%1").arg(id)).iID, id);
    }

    // Adding an ID that is there replaces it, under its new name.
    MailAccount third = makeAccount(3, 2);
    third.sAccount = QStringLiteral("third@mail.invalid");
    QVERIFY(MailAccount::add(third));
    QCOMPARE(MailAccount::find(QStringLiteral("third@mail.invalid")).iSeq, 2);
    QCOMPARE(MailAccount::find(makeAccount(3, 0).sAccount).iID, -1);

    // Two entries of one name: the first added is found, the other once the first is gone.
    MailAccount twin = makeAccount(10, 0);
    twin.sAccount = name4;
    twin.userDomainId = QStringLiteral("domain-4");
    QVERIFY(MailAccount::add(twin));
    QCOMPARE(MailAccount::find(name4).iID, 4);
    QCOMPARE(MailAccount::findByUserDomainId(QStringLiteral("domain-4")).iID, 4);
    QVERIFY(MailAccount::del(4));
    QCOMPARE(MailAccount::find(name4).iID, 10);
    QCOMPARE(MailAccount::findByUserDomainId(QStringLiteral("domain-4")).iID, 10);

    // Entries without an ID are kept side by side and found by name.
    MailAccount loose = makeAccount(-1, 0);
    loose.sAccount = QStringLiteral("loose@mail.invalid");
    QVERIFY(MailAccount::add(loose));
    QVERIFY(MailAccount::add(loose));
    // Accounts 2, 3, 5 and 10 plus the two loose entries. The ID -1 must not count as a duplicate,
    // or the second add would have replaced the first and left 5.
    QCOMPARE(MailAccount::size(), 6);
    // Compares the name because iID is -1 for a loose entry and for a miss alike.
    QCOMPARE(MailAccount::find(QStringLiteral("loose@mail.invalid")).sAccount,
        QStringLiteral("loose@mail.invalid"));

    MailAccount::clear();
    // Account 5 was still present before the clear, so both its ID and its name must stop
    // matching.
    QCOMPARE(MailAccount::find(5).iID, -1);
    QCOMPARE(MailAccount::find(makeAccount(5, 0).sAccount).iID, -1);
}

void TestHostAccounts::lookupsMatchTheListOverManyChanges()
{
    // Few names and domains over many IDs: shared keys, removals of first, middle and last
    // entries, renames onto and away from shared keys.
    std::vector<MailAccount> model;
    quint32 seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return int((seed >> 16) % quint32(n));
    };
    for (int step = 0; step < 3000; ++step) {
        const int op = next(10);
        if (op < 5 || model.empty()) {
            MailAccount a;
            a.iID = next(40);
            a.sAccount = QStringLiteral("name-%1").arg(next(12));
            a.userDomainId = next(3) == 0 ? QString() : QStringLiteral("domain-%1").arg(next(8));
            a.iSeq = step;
            const bool known = MailAccount::find(a.iID).iID == a.iID;
            if (op < 3 || !known) {
                QVERIFY(MailAccount::add(a));
            } else {
                QVERIFY(MailAccount::modify(a.iID, a));
            }
            auto it = std::find_if(
                model.begin(), model.end(), [&](const MailAccount& m) { return m.iID == a.iID; });
            if (it != model.end()) {
                *it = a;
            } else {
                model.push_back(a);
            }
        } else {
            const int id = model.at(next(int(model.size()))).iID;
            QVERIFY(MailAccount::del(id));
            model.erase(std::find_if(
                model.begin(), model.end(), [&](const MailAccount& m) { return m.iID == id; }));
        }
        QCOMPARE(MailAccount::size(), int(model.size()));
        for (int id = 0; id < 40; ++id) {
            const bool present = std::any_of(
                model.begin(), model.end(), [&](const MailAccount& m) { return m.iID == id; });
            const MailAccount found = MailAccount::find(id);
            QCOMPARE(found.iID, present ? id : -1);
        }
        for (int n = 0; n < 12; ++n) {
            const QString name = QStringLiteral("name-%1").arg(n);
            const bool present = std::any_of(model.begin(), model.end(),
                [&](const MailAccount& m) { return m.sAccount == name; });
            QCOMPARE(MailAccount::find(name).sAccount, present ? name : QString());
        }
        for (int d = 0; d < 8; ++d) {
            const QString domain = QStringLiteral("domain-%1").arg(d);
            const bool present = std::any_of(model.begin(), model.end(),
                [&](const MailAccount& m) { return m.userDomainId == domain; });
            QCOMPARE(
                MailAccount::findByUserDomainId(domain).userDomainId, present ? domain : QString());
        }
    }
}

// The rejected rows cover a missing at sign, a domain without a dot, a second at sign and an empty
// name.
void TestHostAccounts::email_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<bool>("isMail");
    QTest::newRow("mail address") << "someone@mail.invalid" << true;
    QTest::newRow("phone number") << "13800000000" << false;
    QTest::newRow("no domain dot") << "someone@localhost" << false;
    QTest::newRow("two at signs") << "a@b@c.invalid" << false;
    QTest::newRow("empty") << "" << false;
}

void TestHostAccounts::email()
{
    QFETCH(QString, account);
    QFETCH(bool, isMail);
    MailAccount a;
    a.sAccount = account;
    // QString equality treats null and empty as the same, so a rejected account may yield either.
    QCOMPARE(a.email(), isMail ? account : QString());
}

// Writers own disjoint ID ranges, which makes the final state predictable however the threads
// interleave. Readers only count bad records; the Qt Test checks wait until every thread is
// joined, because a failing check returns from the function and destroying a joinable std::thread
// ends the process.
void TestHostAccounts::concurrentReadersAndWriters()
{
    const int writers = 4;
    const int idsPerWriter = 50;
    const int rounds = 40;
    std::atomic<bool> done {false};
    std::atomic<int> incoherent {0};
    // std::thread: ThreadSanitizer sees its joins, not those of QThread (Qt is not instrumented).
    std::vector<std::thread> writerThreads;
    std::vector<std::thread> readerThreads;

    for (int w = 0; w < writers; ++w) {
        // Captures by value, since w changes while the threads are already running.
        writerThreads.emplace_back([=] {
            // Writer 2 owns IDs 2000 to 2049. idsPerWriter must stay at or below 1000 to keep the
            // ranges apart.
            const int base = w * 1000;
            for (int round = 0; round < rounds; ++round) {
                for (int i = 0; i < idsPerWriter; ++i) {
                    const int id = base + i;
                    if (round == 0) {
                        MailAccount::add(makeAccount(id, 0));
                    } else if (!MailAccount::modify(id, makeAccount(id, round))) {
                        MailAccount::add(makeAccount(id, round));
                    }
                }
                // Remove and re-add one entry per round to move the others around.
                MailAccount::del(base);
                MailAccount::add(makeAccount(base, round));
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        // The flag and the counter are shared by reference and outlive the threads, which are
        // joined below; r is copied because the loop changes it.
        readerThreads.emplace_back([&, r] {
            while (!done.load()) {
                for (const MailAccount& a : MailAccount::all()) {
                    if (!coherent(a)) {
                        ++incoherent;
                    }
                }
                const MailAccount byName
                    = MailAccount::find(QStringLiteral("user%1@mail.invalid").arg(r * 1000 + 7));
                // A miss is legitimate until the writer's first round has added the entry, so only
                // records that were found are judged.
                if (byName.iID != -1 && !coherent(byName)) {
                    ++incoherent;
                }
                const MailAccount byDomain = MailAccount::findByUserDomainId(
                    QStringLiteral("domain-%1").arg(r * 1000 + 3));
                if (byDomain.iID != -1 && !coherent(byDomain)) {
                    ++incoherent;
                }
            }
        });
    }
    for (std::thread& t : writerThreads) {
        t.join();
    }
    // Set after the writers have finished, so readers overlap their whole run; without it the
    // reader joins would never return.
    done = true;
    for (std::thread& t : readerThreads) {
        t.join();
    }

    QCOMPARE(incoherent.load(), 0);
    // Nothing lost, nothing doubled, every entry at its last version.
    const QVector<MailAccount> all = MailAccount::all();
    // 4 * 50 = 200 entries. Together with finding each ID below, the exact size rules out both
    // lost and duplicated entries.
    QCOMPARE(all.size(), writers * idsPerWriter);
    for (int w = 0; w < writers; ++w) {
        for (int i = 0; i < idsPerWriter; ++i) {
            const MailAccount a = MailAccount::find(w * 1000 + i);
            QCOMPARE(a.iID, w * 1000 + i);
            // Rounds count from 0, so the last version written is 39, also for the base entry that
            // is deleted and added again each round.
            QCOMPARE(a.iSeq, rounds - 1);
            QVERIFY(coherent(a));
        }
    }
}

QTEST_GUILESS_MAIN(TestHostAccounts)
#include "testhostaccounts.moc"
