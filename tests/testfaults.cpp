// SPDX-License-Identifier: BSD-3-Clause
// Fault injection: every canned failure of the loopback service against every exchange of the
// protocol client. Each row checks the code the caller sees, that a failure never reads as
// success, and that the same object completes the exchange once the service is healthy again
// (the polls reuse one object for every attempt). Run under ASan/LSan for crashes and leaks.

#include "accountinterface.h"
#include "accountnet.h"
#include "authservice.h"
#include "connectproxy.h"
#include "servicefixture.h"
#include "testenv.h"

#include "HttpBase2.h"
#include "httpbase2_p.h"

#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using AccountLogin::AccountData;
using AccountLogin::LoginParam;
using Endpoint = AuthService::Endpoint;
using Fault = AuthService::Fault;

Q_DECLARE_METATYPE(AuthService::Endpoint)
Q_DECLARE_METATYPE(AuthService::Fault)

namespace {

// Long enough for a loaded CI machine to finish a healthy loopback exchange, far shorter
// than the service's delay.
constexpr int kClientTimeoutMs = 2000;
constexpr int kServiceDelayMs = 8000;

const QList<Fault> kFaults = {
    Fault::Delay,
    Fault::Hang,
    Fault::DropConnection,
    Fault::ResetConnection,
    Fault::EmptyBody,
    Fault::Html,
    Fault::NotXml,
    Fault::NotJson,
    Fault::WrongKey,
    Fault::Moved,
    Fault::ServerError,
    Fault::DeepXml,
    Fault::TruncatedBody,
    Fault::Oversized,
    Fault::HeaderCut,
};

const QList<Endpoint> kEndpoints = {
    Endpoint::Status,
    Endpoint::Login,
    Endpoint::SmsCode,
    Endpoint::SmsVerify,
    Endpoint::TokenRefresh,
    Endpoint::DeviceAuth,
    Endpoint::Captcha,
    Endpoint::SimResult,
};

QString faultName(Fault f)
{
    switch (f) {
    case Fault::Delay:
        return QStringLiteral("delay past time-out");
    case Fault::Hang:
        return QStringLiteral("no answer");
    case Fault::DropConnection:
        return QStringLiteral("dropped connection");
    case Fault::ResetConnection:
        return QStringLiteral("reset connection");
    case Fault::Oversized:
        return QStringLiteral("reply beyond the size bound");
    case Fault::EmptyBody:
        return QStringLiteral("empty body");
    case Fault::Html:
        return QStringLiteral("HTML page");
    case Fault::NotXml:
        return QStringLiteral("malformed XML");
    case Fault::NotJson:
        return QStringLiteral("malformed JSON");
    case Fault::WrongKey:
        return QStringLiteral("wrong key");
    case Fault::Moved:
        return QStringLiteral("redirect page");
    case Fault::ServerError:
        return QStringLiteral("HTTP 500");
    case Fault::DeepXml:
        return QStringLiteral("deeply nested XML");
    case Fault::TruncatedBody:
        return QStringLiteral("truncated body");
    case Fault::HeaderCut:
        return QStringLiteral("reply cut inside its headers");
    default:
        return QStringLiteral("?");
    }
}

bool isTransportFault(Fault f)
{
    return f == Fault::Delay || f == Fault::Hang || f == Fault::DropConnection
        || f == Fault::ResetConnection || f == Fault::ServerError || f == Fault::TruncatedBody
        || f == Fault::Oversized || f == Fault::HeaderCut;
}

/**
 * The code the caller must see. nullopt: the fault does not touch this exchange (a wrong key
 * only matters where a reply is encrypted), so the exchange must simply succeed.
 */
std::optional<qint64> expectedCode(Endpoint e, Fault f)
{
    using namespace AccountLogin;
    if (e == Endpoint::Status) {
        return std::nullopt; // the status query is advisory: the login goes on regardless
    }
    if (f == Fault::WrongKey) {
        if (e == Endpoint::Login) {
            return LOGIN_ERR_DECRYPT_BODY;
        }
        return std::nullopt;
    }
    if (isTransportFault(f)) {
        return LOGIN_ERR_NETWORK_FAIL;
    }
    if (e == Endpoint::Captcha) {
        // The captcha fetch posts by itself: a non-2xx answer is a network failure, any
        // unusable body means no captcha.
        return f == Fault::Moved ? LOGIN_ERR_NETWORK_FAIL : LOGIN_ERR_GET_IMAGE_CODE_ERR;
    }
    if (f == Fault::Moved) {
        return LOGIN_ERR_PARSER_BODY;
    }
    if (f == Fault::EmptyBody) {
        return LOGIN_ERR_RESBODY_EMATY;
    }
    // A body that is not the expected document: the refresh says so; the other exchanges
    // keep the fresh object's code.
    if (e == Endpoint::TokenRefresh) {
        return LOGIN_ERR_REFRESH_TOKEN;
    }
    return LOGIN_FAIL;
}

const char* const kPassword = "Fault-Pa55word!";

} // namespace

class TestFaults : public QObject
{
    Q_OBJECT

private:
    struct Exchange
    {
        AccountData data;
        LoginParam param;
        std::function<bool(AccountNet&)> run;
        /** The exchange the object must complete after the fault; `run` unless it is single-use. */
        std::function<bool(AccountNet&)> next;
    };

    AccountData accountData(const QString& name, MailAccount::LoginMode mode)
    {
        AccountData d;
        d.mAccount = name;
        d.mPwd = QLatin1String(kPassword);
        d.mLoginMode = mode;
        return d;
    }

    LoginParam loginParam(const QString& name, MailAccount::LoginMode mode)
    {
        LoginParam p;
        p.account = name;
        p.password = QLatin1String(kPassword);
        p.loginMode = mode;
        return p;
    }

    /** A fresh service account per row, so no row sees another's challenges or trust. */
    QString newAccount(const std::function<void(AuthService::ServiceAccount&)>& tweak = {})
    {
        AuthService::ServiceAccount a;
        a.account = QStringLiteral("139%1").arg(++m_accounts, 8, 10, QLatin1Char('0'));
        a.password = QLatin1String(kPassword);
        a.userId = QStringLiteral("user-") + a.account;
        a.userDomainId = QStringLiteral("domain-") + a.account;
        if (tweak) {
            tweak(a);
        }
        m_service->addAccount(a);
        return a.account;
    }

    /** Sets up the service state the exchange needs; returns how to run it. */
    Exchange prepare(Endpoint e)
    {
        using MA = MailAccount;
        Exchange x;
        switch (e) {
        case Endpoint::Status:
        case Endpoint::Login: {
            const QString name = newAccount();
            x.data = accountData(name, MA::PasswordLoginMode);
            x.param = loginParam(name, MA::PasswordLoginMode);
            x.run = [](AccountNet& n) { return n.loginCloud(); };
            break;
        }
        case Endpoint::SmsCode: {
            const QString name = newAccount();
            x.data = accountData(name, MA::VerificationCodeLoginMode);
            x.param = loginParam(name, MA::VerificationCodeLoginMode);
            x.run = [](AccountNet& n) { return n.getSmsVerifyCode(); };
            break;
        }
        case Endpoint::SmsVerify: {
            // A protection code: the login asks for it, the SMS request issues it.
            const QString name = newAccount([](AuthService::ServiceAccount& a) {
                a.protection = AuthService::Protection::User;
            });
            x.data = accountData(name, MA::PasswordLoginMode);
            x.param = loginParam(name, MA::PasswordLoginMode);
            AccountNet login(x.data, x.param);
            login.loginCloud();
            x.param.protectType = AccountLogin::PWD_LOGIN_PROTECT;
            x.param.protectRecordID = login.getLoginResult().getProtectRecordID();
            AccountNet issue(x.data, x.param);
            if (x.param.protectRecordID.isEmpty() || !issue.getSmsVerifyCode()) {
                qWarning() << "no protection challenge" << login.getLoginResult()
                           << issue.getLoginResult();
            }
            x.param.smsCheckRandom = issue.getLoginResult().getRandom();
            x.param.smsVerifyCode = m_service->lastSmsCode(name);
            x.run = [](AccountNet& n) { return n.checkSmsVerifyCode(); };
            // A delayed or cut-off answer was still processed and the record passed, so the
            // check cannot be repeated: the object shows it is usable with another exchange.
            AuthService* service = m_service.get();
            x.next = [service, name](
                         AccountNet& n) { return n.refreshToken(service->issueToken(name)); };
            break;
        }
        case Endpoint::TokenRefresh: {
            const QString name = newAccount();
            x.data = accountData(name, MA::PasswordLoginMode);
            x.param = loginParam(name, MA::PasswordLoginMode);
            AuthService* service = m_service.get();
            x.run = [service, name](
                        AccountNet& n) { return n.refreshToken(service->issueToken(name)); };
            break;
        }
        case Endpoint::DeviceAuth: {
            const QString name
                = newAccount([](AuthService::ServiceAccount& a) { a.requireTrustedDevice = true; });
            x.data = accountData(name, MA::PasswordLoginMode);
            x.param = loginParam(name, MA::PasswordLoginMode);
            AccountNet login(x.data, x.param);
            login.loginCloud();
            const QString record = login.getLoginResult().getAuthRecordID();
            if (record.isEmpty() || !m_service->approveDevice(record)) {
                qWarning() << "no device record to approve" << login.getLoginResult();
            }
            x.run = [record](AccountNet& n) { return n.getUserAuthDevInfo(record); };
            break;
        }
        case Endpoint::Captcha: {
            const QString name = newAccount();
            x.data = accountData(name, MA::PasswordLoginMode);
            x.param = loginParam(name, MA::PasswordLoginMode);
            x.param.verifyType = AccountLogin::VERIFYCODE_TYPE_SLIDE;
            x.run = [](AccountNet& n) { return n.getImgVerifyCode(); };
            break;
        }
        case Endpoint::SimResult: {
            const QString name
                = newAccount([](AuthService::ServiceAccount& a) { a.requireSim = true; });
            x.data = accountData(name, MA::SIMLoginMode);
            x.param = loginParam(name, MA::SIMLoginMode);
            AccountNet start(x.data, x.param);
            start.loginSim();
            const QString task = start.getLoginResult().getTaskId();
            if (task.isEmpty() || !m_service->confirmSim(task)) {
                qWarning() << "no SIM task to confirm" << start.getLoginResult();
            }
            x.run = [task](AccountNet& n) { return n.querySendSingleMsgResult(task); };
            break;
        }
        default:
            break;
        }
        if (!x.next) {
            x.next = x.run;
        }
        return x;
    }

private slots:
    void initTestCase()
    {
        // The client configuration keeps the first address it sees: one service, one port,
        // for the whole run.
        // The service insists on a distribution source; the deployment's is optional.
        QString error;
        QVERIFY2(ServiceFixture::start(m_env, m_service, AuthService::Options(),
                     {{QStringLiteral("client/versionSource"), QStringLiteral("test")}}, error),
            qPrintable(error));
        QVERIFY(m_proxy.start());
    }

    /** Through the proxy: nothing in no_proxy, so that the service's address is not exempt. */
    std::unique_ptr<ScopedProxyEnvironment> route(bool proxied)
    {
        if (!proxied) {
            return {};
        }
        return std::unique_ptr<ScopedProxyEnvironment>(
            new ScopedProxyEnvironment(m_proxy.url().toUtf8(), QByteArray()));
    }

    void cleanupTestCase()
    {
        m_proxy.stop();
        m_service->stop();
        m_service.reset();
        m_env.reset();
    }

    void init()
    {
        m_service->clearFaults();
        m_service->clearRequests();
    }

    void cleanup()
    {
        m_service->clearFaults();
        m_service->releaseHangs();
    }

    // Every exchange works on a healthy service: without this the rows below prove nothing.
    void healthy_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<bool>("proxied");
        for (const bool proxied : {false, true}) {
            for (Endpoint e : kEndpoints) {
                const QString row = AuthService::endpointName(e)
                    + (proxied ? QStringLiteral(", through a proxy") : QString());
                QTest::newRow(qPrintable(row)) << e << proxied;
            }
        }
    }

    void healthy()
    {
        QFETCH(Endpoint, endpoint);
        QFETCH(bool, proxied);
        Exchange x = prepare(endpoint);
        const qint64 relayed = m_proxy.relayedBytes();
        const auto environment = route(proxied);
        AccountNet net(x.data, x.param);
        QVERIFY2(x.run(net), qPrintable(net.getLoginResult().getCode()));
        QCOMPARE(net.getLoginResult().getCode(), QStringLiteral("0"));
        QCOMPARE(m_proxy.relayedBytes() > relayed, proxied);
    }

    void faults_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<Fault>("fault");
        for (Endpoint e : kEndpoints) {
            for (Fault f : kFaults) {
                const QString row
                    = AuthService::endpointName(e) + QStringLiteral(": ") + faultName(f);
                QTest::newRow(qPrintable(row)) << e << f;
            }
        }
    }

    void faults()
    {
        QFETCH(Endpoint, endpoint);
        QFETCH(Fault, fault);

        Exchange x = prepare(endpoint);
        AuthService::FaultSpec plan;
        plan.fault = fault;
        // Until cleared: every request of the exchange meets it.
        plan.times = -1;
        plan.delayMs = kServiceDelayMs;
        m_service->setFault(endpoint, plan);

        // Short only while the fault is on: the recovery below runs with the normal time-out.
        std::optional<HttpTimeoutOverride> shortTimeout;
        shortTimeout.emplace(kClientTimeoutMs);
        AccountNet net(x.data, x.param); // the status query runs here
        const bool ok = x.run(net);
        const AccountLogin::LoginResult result = net.getLoginResult();
        QVERIFY2(m_service->requestCount(endpoint) >= 1, "the fault was never reached");

        const std::optional<qint64> expected = expectedCode(endpoint, fault);
        if (!expected) {
            QVERIFY2(ok, qPrintable(result.getCode()));
            QCOMPARE(result.getCode(), QStringLiteral("0"));
        } else {
            QVERIFY(!ok);
            QCOMPARE(result.getCode(), QString::number(*expected));
            QVERIFY(int(net.getLoginAccount().mLoginState) != AccountLogin::LOGIN_STATE_LOGIN_YES);
        }

        // The service recovers; the same object completes the exchange.
        shortTimeout.reset();
        m_service->clearFaults();
        m_service->releaseHangs();
        QVERIFY2(x.next(net), qPrintable(net.getLoginResult().getCode()));
        QCOMPARE(net.getLoginResult().getCode(), QStringLiteral("0"));
    }

    // A connection lost after the service read the whole request: the request is not sent
    // again (a second SMS, a second password attempt, a spent record checked twice), on every
    // exchange and more often than libcurl's own retries per handle, all on this thread.
    void sentAtMostOnce_data()
    {
        QTest::addColumn<Endpoint>("endpoint");
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("proxied");
        for (const bool proxied : {false, true}) {
            for (Endpoint e : kEndpoints) {
                for (Fault f : {Fault::DropConnection, Fault::ResetConnection}) {
                    const QString row = AuthService::endpointName(e) + QStringLiteral(": ")
                        + faultName(f)
                        + (proxied ? QStringLiteral(", through a proxy") : QString());
                    QTest::newRow(qPrintable(row)) << e << f << proxied;
                }
            }
        }
    }

    void sentAtMostOnce()
    {
        QFETCH(Endpoint, endpoint);
        QFETCH(Fault, fault);
        QFETCH(bool, proxied);
        for (int round = 1; round <= 8; ++round) {
            Exchange x = prepare(endpoint);
            const auto environment = route(proxied);
            // Once: a second copy of the request would be answered normally.
            m_service->setFault(endpoint, fault, 1);
            const int before = m_service->requestCount(endpoint);
            AccountNet net(x.data, x.param); // the status query runs here
            const bool ok = x.run(net);
            const AccountLogin::LoginResult result = net.getLoginResult();
            QVERIFY2(m_service->requestCount(endpoint) - before == 1,
                qPrintable(QStringLiteral("round %1: %2 copies")
                               .arg(round)
                               .arg(m_service->requestCount(endpoint) - before)));
            if (endpoint == Endpoint::Status) {
                // Advisory: the exchange goes on without it.
                QVERIFY2(ok, qPrintable(result.getCode()));
            } else {
                QVERIFY(!ok);
                QCOMPARE(result.getNumCode(), qint64(AccountLogin::LOGIN_ERR_NETWORK_FAIL));
            }
            m_service->clearFaults();
        }
    }

    // The graphic captcha takes any body that does not start with "<" as the image: the
    // service's images are opaque bytes. Every other fault is still no captcha.
    void graphicCaptcha_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<qint64>("expected");
        for (Fault f : kFaults) {
            qint64 code = AccountLogin::LOGIN_ERR_GET_IMAGE_CODE_ERR;
            if (isTransportFault(f) || f == Fault::Moved) {
                code = AccountLogin::LOGIN_ERR_NETWORK_FAIL;
            } else if (f == Fault::NotXml || f == Fault::NotJson || f == Fault::WrongKey) {
                code = 0;
            }
            QTest::newRow(qPrintable(faultName(f))) << f << code;
        }
    }

    void graphicCaptcha()
    {
        QFETCH(Fault, fault);
        QFETCH(qint64, expected);
        Exchange x = prepare(Endpoint::Captcha);
        x.param.verifyType = AccountLogin::VERIFYCODE_TYPE_IMAGE;
        AuthService::FaultSpec plan;
        plan.fault = fault;
        plan.delayMs = kServiceDelayMs;
        m_service->setFault(Endpoint::Captcha, plan);

        std::optional<HttpTimeoutOverride> shortTimeout;
        shortTimeout.emplace(kClientTimeoutMs);
        AccountNet net(x.data, x.param);
        const bool ok = net.getImgVerifyCode();
        QCOMPARE(ok, expected == 0);
        QCOMPARE(net.getLoginResult().getCode(), QString::number(expected));
        QCOMPARE(net.getLoginResult().getImageCode().isEmpty(), !ok);

        shortTimeout.reset();
        m_service->clearFaults();
        m_service->releaseHangs();
        QVERIFY(net.getImgVerifyCode());
        QVERIFY(net.getLoginResult().getImageCode().startsWith("\x89PNG"));
    }

    // The long-lived object a host keeps: a login that met a fault leaves it able to log in.
    void interfaceRecovers_data()
    {
        QTest::addColumn<Fault>("fault");
        QTest::addColumn<bool>("async");
        for (const bool async : {false, true}) {
            for (Fault f : kFaults) {
                const QString row
                    = faultName(f) + (async ? QStringLiteral(", own thread") : QString());
                QTest::newRow(qPrintable(row)) << f << async;
            }
        }
    }

    void interfaceRecovers()
    {
        QFETCH(Fault, fault);
        QFETCH(bool, async);
        const QString name = newAccount();
        AuthService::FaultSpec plan;
        plan.fault = fault;
        plan.delayMs = kServiceDelayMs;
        m_service->setFault(Endpoint::Login, plan);

        // In asynchronous mode login() only starts the thread; the outcome is read after it.
        auto runLogin = [async](AccountInterface& login) {
            const bool started = login.login();
            if (!async) {
                return started;
            }
            login.wait();
            return login.getLoginResult().getCode() == QLatin1String("0");
        };

        std::optional<HttpTimeoutOverride> shortTimeout;
        shortTimeout.emplace(kClientTimeoutMs);
        AccountInterface login(loginParam(name, MailAccount::PasswordLoginMode));
        if (async) {
            login.setAsync();
        }
        const bool first = runLogin(login);
        const std::optional<qint64> expected = expectedCode(Endpoint::Login, fault);
        QCOMPARE(first, !expected.has_value());
        if (expected) {
            QCOMPARE(login.getLoginResult().getCode(), QString::number(*expected));
        }

        shortTimeout.reset();
        m_service->clearFaults();
        m_service->releaseHangs();
        QVERIFY2(runLogin(login), qPrintable(login.getLoginResult().getCode()));
        QVERIFY(!login.getLoginAccount().mToken.isEmpty());
    }

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<AuthService> m_service;
    ConnectProxy m_proxy;
    int m_accounts = 0;
};

QTEST_GUILESS_MAIN(TestFaults)
#include "testfaults.moc"
