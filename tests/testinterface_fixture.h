#pragma once

// Shared by the login-interface suites: one loopback service and test environment per test,
// a poll clock the test drives, and small helpers to read the registry.

#include "HttpBase2.h"
#include "accountcommon.h"
#include "accountinterface.h"
#include "accountmanager.h"
#include "authservice.h"
#include "hostpaths.h"
#include "qtestprint.h"
#include "servicefixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSemaphore>
#include <QtTest>

#include <atomic>
#include <functional>
#include <memory>

using AccountLogin::AccountData;
using AccountLogin::LoginParam;
using AccountLogin::LoginResult;

/**
 * A poll clock that runs only when a poll pauses: each pause moves it `step` ms forward
 * (step 0: it never moves and a pause blocks until something wakes it). `onPause(n)` runs on
 * the polling thread before the n-th pause (1-based) takes effect, with the interface's pause
 * lock held: it may drive the loopback service, never an AccountInterface.
 */
class TestClock : public AccountInterface::Clock
{
public:
    explicit TestClock(qint64 step)
        : m_step(step)
    {
    }
    qint64 nowMs() override { return m_now.load(); }
    qint64 realWaitMs(qint64) override
    {
        const int n = ++m_pauses;
        if (m_onPause) {
            m_onPause(n);
        }
        m_paused.release();
        if (m_step <= 0) {
            return -1;
        }
        m_now += m_step;
        return 0;
    }
    int pauses() const { return m_pauses.load(); }
    /** Moves the clock forward from the test's thread (a blocked pause sees it once woken). */
    void advance(qint64 ms) { m_now += ms; }
    /** Blocks until a poll has begun a pause (a safety limit only, never a measurement). */
    bool waitForPause() { return m_paused.tryAcquire(1, 30000); }
    std::function<void(int)> m_onPause;

private:
    const qint64 m_step;
    std::atomic<qint64> m_now {1000000};
    std::atomic<int> m_pauses {0};
    QSemaphore m_paused;
};

/** Installs a clock for the scope. */
class ClockOverride
{
public:
    explicit ClockOverride(AccountInterface::Clock* clock)
        : m_previous(AccountInterface::setClock(clock))
    {
    }
    ~ClockOverride() { AccountInterface::setClock(m_previous); }

private:
    AccountInterface::Clock* m_previous;
};

/**
 * The environment of one test: its own data directory, deployment and log, and its own
 * loopback service. The service always takes the port the first one got: the library reads
 * its addresses once per process.
 */
class LoginFixture
{
public:
    bool setUp()
    {
        AuthService::Options options;
        options.port = s_port;
        // Without a distribution source the client sends no x-KQ-Source, which the service refuses.
        if (!ServiceFixture::start(env, service, options,
                {{QStringLiteral("client/versionSource"), QStringLiteral("test")}}, error)) {
            return false;
        }
        s_port = service->port();
        // The QR writer keeps the cache path of the first test; point it at ours.
        CreateQRcode* qr = Singleton<CreateQRcode>::instance();
        qr->QRcodePath = getAppCachePath() + QStringLiteral("/QRcode/");
        QDir().mkpath(qr->QRcodePath);
        MailAccount::clear();
        return true;
    }

    void tearDown()
    {
        if (service) {
            service->stop();
        }
        service.reset();
        env.reset();
        MailAccount::clear();
    }

    /** A fresh 11-digit account name, so that registry entries of other tests never meet ours. */
    static QString freshAccount()
    {
        static std::atomic<int> counter {0};
        return QStringLiteral("139%1%2")
            .arg(QCoreApplication::applicationPid() % 1000, 3, 10, QLatin1Char('0'))
            .arg(++counter, 5, 10, QLatin1Char('0'));
    }

    /** Adds a service account with `password` and returns its configuration. */
    AuthService::ServiceAccount addAccount(const QString& password = QStringLiteral("Secret#1"))
    {
        AuthService::ServiceAccount a;
        a.account = freshAccount();
        a.password = password;
        a.userId = QStringLiteral("u-") + a.account;
        a.tokenLifetime = 7200;
        service->addAccount(a);
        return a;
    }

    static LoginParam passwordParam(const QString& account, const QString& password)
    {
        LoginParam p;
        p.account = account;
        p.password = password;
        p.loginMode = MailAccount::PasswordLoginMode;
        return p;
    }

    static bool registered(const QString& account, AccountData* out = nullptr)
    {
        AccountData d;
        const bool found = Singleton<AccountManager>::instance()->getAccountInfo(account, d);
        if (out) {
            *out = d;
        }
        return found;
    }

    static int registeredState(const QString& account)
    {
        AccountData d;
        if (!registered(account, &d)) {
            return -1;
        }
        return d.mLoginState;
    }

    /**
     * Whether a log line at `priority` ("INFO", "WARN", "CRIT") written by the login interface
     * carries `text` right after the common prefix "[accountinterface.cpp:LINE] ".
     */
    bool interfaceLine(const char* priority, const QString& text) const
    {
        const QRegularExpression re(
            QStringLiteral("\\s%1\\s+\\[accountinterface\\.cpp:\\d+\\] %2")
                .arg(QLatin1String(priority), QRegularExpression::escape(text)));
        for (const QString& line : env->logLines()) {
            if (re.match(line).hasMatch()) {
                return true;
            }
        }
        return false;
    }

    /** No log line may carry any of these in clear. */
    bool logFree(const QStringList& secrets) const
    {
        const QStringList lines = env->logLines();
        for (const QString& s : secrets) {
            if (s.isEmpty()) {
                continue;
            }
            for (const QString& line : lines) {
                if (line.contains(s)) {
                    qWarning() << "secret in log line:" << line.left(200);
                    return false;
                }
            }
        }
        return true;
    }

    std::unique_ptr<TestEnv> env;
    std::unique_ptr<AuthService> service;
    QString error;

private:
    static inline quint16 s_port = 0;
};

/** Waits for an asynchronous operation's thread (a safety limit, not a measurement). */
inline bool finished(AccountInterface& ai)
{
    return ai.wait(60000);
}
