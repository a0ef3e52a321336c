// SPDX-License-Identifier: BSD-3-Clause
// Many login interface objects at once: asynchronous logins, polls, stop requests, newer
// objects and destruction mid-operation, against the loopback service. Run under
// ThreadSanitizer in CI; here the assertions are that everything ends, nothing is lost and a
// superseded object never registers anything.

#include "testinterface_fixture.h"

#include "hostservices.h"

#include <mutex>
#include <thread>
#include <vector>

using namespace AccountLogin;
using Endpoint = AuthService::Endpoint;

class TestInterfaceConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void init() { QVERIFY2(f.setUp(), qPrintable(f.error)); }
    void cleanup() { f.tearDown(); }

    void manyObjectsAtOnce_data();
    void manyObjectsAtOnce();
    void synchronousLoginsFromManyThreads();
    void currentProcessReadFromAnyThread();
    void oneAccountFromTwoThreads();

private:
    LoginFixture f {LoopbackFixture::interface()};
};

namespace {

enum Kind {
    GoodLogin,
    BadLogin,
    DevicePoll,
    QrPoll,
    SimPoll,
    KindCount,
};

} // namespace

void TestInterfaceConcurrency::manyObjectsAtOnce_data()
{
    QTest::addColumn<int>("objects");
    QTest::addColumn<bool>("destroyWhileRunning");
    QTest::newRow("16 objects, each waited for") << 16 << false;
    QTest::newRow("16 objects, destroyed while running") << 16 << true;
}

void TestInterfaceConcurrency::manyObjectsAtOnce()
{
    QFETCH(int, objects);
    QFETCH(bool, destroyWhileRunning);

    // Polls never get an answer but run on a clock that only moves when they pause, so the
    // whole run is short; stop requests and newer objects end them sooner.
    TestClock clock(1000);
    ClockOverride scoped(&clock);

    struct Slot
    {
        Kind kind;
        AuthService::ServiceAccount account;
        QString id;
        std::unique_ptr<AccountInterface> ai;
        std::atomic<int> callbacks {0};
    };
    std::vector<std::unique_ptr<Slot>> entries;
    for (int i = 0; i < objects; ++i) {
        auto s = std::make_unique<Slot>();
        s->kind = Kind(i % KindCount);
        s->account = f.addAccount();
        if (s->kind == DevicePoll) {
            auto a = s->account;
            a.requireTrustedDevice = true;
            f.service->updateAccount(a);
            AccountInterface maker(LoginFixture::passwordParam(a.account, a.password));
            maker.login();
            s->id = maker.getLoginResult().getAuthRecordID();
            QVERIFY(!s->id.isEmpty());
            Singleton<AccountManager>::instance()->deleteLoginAccount(a.account, true);
        } else if (s->kind == SimPoll) {
            LoginParam p = LoginFixture::passwordParam(s->account.account, s->account.password);
            p.loginMode = MailAccount::SIMLoginMode;
            AccountInterface maker(p);
            maker.loginSim();
            s->id = maker.getLoginResult().getTaskId();
            QVERIFY(!s->id.isEmpty());
        } else if (s->kind == QrPoll) {
            AccountInterface maker {LoginParam()};
            QVERIFY(maker.onGetQRcode());
            s->id = maker.getLoginResult().getSessionID();
            f.service->scanQrSession(s->id, s->account.account);
        }
        entries.push_back(std::move(s));
    }

    // Build every object first: all but the last are superseded before they start.
    for (auto& s : entries) {
        LoginParam p = LoginFixture::passwordParam(s->account.account,
            s->kind == BadLogin ? QStringLiteral("Wrong#0") : s->account.password);
        if (s->kind == QrPoll) {
            p = LoginParam();
            p.loginMode = MailAccount::QRcodeMode;
        }
        s->ai.reset(new AccountInterface(p));
        s->ai->setAsync();
    }
    for (auto& s : entries) {
        AccountInterface& ai = *s->ai;
        switch (s->kind) {
        case GoodLogin:
        case BadLogin:
            QVERIFY(ai.login());
            break;
        case DevicePoll:
            QVERIFY(ai.onGetAuthorizeResult(s->id));
            break;
        case SimPoll:
            QVERIFY(ai.onGetSimAuthorizeResult(s->id));
            break;
        case QrPoll: {
            Slot* raw = s.get();
            AccountInterface* self = &ai;
            QVERIFY(ai.onGetQRcodeAuthResult(s->id, [raw, self](qint64) {
                ++raw->callbacks;
                self->getLoginResult(); // reads under the lock the poll does not hold
            }));
            break;
        }
        default:
            break;
        }
    }

    // Readers and stoppers from other threads while everything runs.
    std::atomic<bool> done {false};
    std::vector<std::thread> helpers;
    for (int t = 0; t < 3; ++t) {
        helpers.emplace_back([&, t] {
            int round = 0;
            while (!done) {
                for (auto& s : entries) {
                    const LoginResult r = s->ai->getLoginResult();
                    const AccountData a = s->ai->getLoginAccount();
                    Q_UNUSED(r);
                    Q_UNUSED(a);
                }
                if (t == 0 && ++round % 8 == 0) {
                    entries.front()->ai->stopGetAuthorizeResult();
                }
                std::this_thread::yield();
            }
        });
    }

    const QString lastAccount = entries.back()->account.account;
    if (!destroyWhileRunning) {
        for (auto& s : entries) {
            QVERIFY(finished(*s->ai));
        }
    }
    done = true;
    for (auto& t : helpers) {
        t.join();
    }
    if (destroyWhileRunning) {
        for (auto& s : entries) {
            s->ai.reset(); // the destructor ends the operation and waits for it
        }
    }

    for (size_t i = 0; i + 1 < entries.size(); ++i) {
        const QString name = entries[i]->account.account;
        QVERIFY2(!LoginFixture::registered(name), qPrintable(QStringLiteral("slot %1").arg(i)));
        // Under this load a pooled connection the service has just closed can fail a post
        // ("broken pipe"): that is reported as a network failure, never as another outcome.
        if (destroyWhileRunning) {
            continue;
        }
        const LoginResult r = entries[i]->ai->getLoginResult();
        const bool network = r.compareCode(LOGIN_ERR_NETWORK_FAIL);
        if (entries[i]->kind == GoodLogin) {
            // Superseded, yet the caller still gets its own outcome.
            QVERIFY2(r.compareCode(0) || network, qPrintable(r.getCode()));
            if (!network) {
                QVERIFY(f.service->isTokenValid(entries[i]->ai->getLoginAccount().mToken));
            }
        }
        if (entries[i]->kind == BadLogin) {
            QVERIFY2(
                r.compareCode(CLOUD_LOGIN_CODE_PASSWORD_ERR) || network, qPrintable(r.getCode()));
        }
    }
    // The last object was current all along; its registration (if any) is its own account's.
    AccountData reg;
    if (LoginFixture::registered(lastAccount, &reg)) {
        QCOMPARE(reg.mAccount, lastAccount);
    }
}

void TestInterfaceConcurrency::synchronousLoginsFromManyThreads()
{
    TestClock clock(1000);
    ClockOverride scoped(&clock);
    setLoginDialogHook([](int, int, const QString&, const QString&, int) {});

    const int threads = 8;
    QVector<AuthService::ServiceAccount> accounts;
    for (int i = 0; i < threads; ++i) {
        const auto a = f.addAccount();
        MailAccount ma;
        ma.sAccount = a.account;
        ma.sPassword = a.password;
        ma.loginMode = MailAccount::PasswordLoginMode;
        ma.iID = 1000 + i;
        MailAccount::add(ma);
        accounts << a;
    }
    std::vector<std::thread> pool;
    std::atomic<int> succeeded {0};
    std::mutex tokensLock;
    // The outcome of each account's last call; a refresh may retire the earlier tokens.
    QMap<QString, QString> lastToken;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            for (int round = 0; round < 3; ++round) {
                LoginResult r;
                AccountData a;
                const bool ok
                    = AccountInterface::loginAccount(accounts[i].account, r, a, QString(), false);
                std::lock_guard<std::mutex> locker(tokensLock);
                if (ok) {
                    ++succeeded;
                    lastToken[accounts[i].account] = a.mToken;
                } else {
                    // A network failure under load ends in the dialog path: nothing to check.
                    lastToken.remove(accounts[i].account);
                }
            }
        });
    }
    for (auto& t : pool) {
        t.join();
    }
    setLoginDialogHook({});
    Singleton<AccountManager>::instance()->endCallLoginDlg();
    // Every call returns; every one that says so has a token the service issued.
    QVERIFY(succeeded > 0);
    for (auto it = lastToken.cbegin(); it != lastToken.cend(); ++it) {
        QVERIFY2(f.service->isTokenValid(it.value()), qPrintable(it.key()));
        QCOMPARE(LoginFixture::registeredState(it.key()), int(LOGIN_STATE_LOGIN_YES));
    }
}

void TestInterfaceConcurrency::currentProcessReadFromAnyThread()
{
    AccountInterface ai {LoginParam()};
    const AccountInterface::LOGIN_PROCESS started[] = {AccountInterface::LOGIN_PROCESS_GET_QRCODE,
        AccountInterface::LOGIN_PROCESS_GET_IMG_VERIFY_CODE};
    std::atomic<bool> done {false};
    std::atomic<int> strange {0};
    std::atomic<int> mismatched {0};
    // Both sides on threads of our own: a race report must not depend on a Qt frame.
    std::thread owner([&] {
        for (int round = 0; round < 20; ++round) {
            if (round % 2 == 0) {
                ai.onGetQRcode();
            } else {
                ai.onGetImgVerifyCode();
            }
            AccountInterface::LOGIN_PROCESS seen = AccountInterface::LOGIN_PROCESS_LOGIN;
            std::thread([&] { seen = ai.getCurrentProcess(); }).join();
            if (seen != started[round % 2]) {
                ++mismatched;
            }
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            const auto p = ai.getCurrentProcess();
            if (p != AccountInterface::LOGIN_PROCESS_LOGIN && p != started[0] && p != started[1]) {
                ++strange;
            }
            std::this_thread::yield();
        }
    });
    owner.join();
    reader.join();
    QCOMPARE(mismatched.load(), 0);
    QCOMPARE(strange.load(), 0);
}

// Both callers get a token the service issued: the later one waits for the earlier one's
// login instead of taking "logging in" for logged in.
void TestInterfaceConcurrency::oneAccountFromTwoThreads()
{
    setLoginDialogHook([](int, int, const QString&, const QString&, int) {});
    const auto a = f.addAccount();
    MailAccount ma;
    ma.sAccount = a.account;
    ma.sPassword = a.password;
    ma.loginMode = MailAccount::PasswordLoginMode;
    ma.iID = 2000;
    MailAccount::add(ma);
    // The first check after start asks for a refresh, which retires the token just issued:
    // spend it before the callers race.
    for (int i = 0; i < 2; ++i) {
        LoginResult r;
        AccountData d;
        QVERIFY(AccountInterface::loginAccount(a.account, r, d, QString(), false));
    }

    for (int round = 0; round < 3; ++round) {
        Singleton<AccountManager>::instance()->deleteLoginAccount(a.account, true);
        bool ok[2] = {false, false};
        AccountData out[2];
        std::vector<std::thread> callers;
        for (int i = 0; i < 2; ++i) {
            callers.emplace_back([&, i] {
                LoginResult r;
                ok[i] = AccountInterface::loginAccount(a.account, r, out[i], QString(), false);
            });
        }
        for (auto& t : callers) {
            t.join();
        }
        for (int i = 0; i < 2; ++i) {
            QVERIFY2(ok[i], qPrintable(QStringLiteral("round %1, caller %2").arg(round).arg(i)));
            QVERIFY(f.service->isTokenValid(out[i].mToken));
        }
    }
    setLoginDialogHook({});
    Singleton<AccountManager>::instance()->endCallLoginDlg();
}

QTEST_GUILESS_MAIN(TestInterfaceConcurrency)
#include "testinterfaceconcurrency.moc"
