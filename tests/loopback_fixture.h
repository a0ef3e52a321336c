// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The fixture of the suites that talk to a loopback service: one test environment (data
// directory, deployment, log) and one service per test, the accounts of the test, canned
// replies the service cannot produce on its own, the registry and the log as the test reads
// them. The protocol-client and the login-interface suites differ only in their profile.

#include "HttpBase2.h"
#include "accountbase.h"
#include "accountcommon.h"
#include "accountmanager.h"
#include "accountnet.h"
#include "authservice.h"
#include "hostpaths.h"
#include "qtestprint.h"
#include "servicefixture.h"
#include "testenv.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <QtTest>

#include <openssl/evp.h>

#include <atomic>
#include <functional>
#include <memory>

using AccountLogin::AccountData;
using AccountLogin::LoginParam;
using AccountLogin::LoginResult;
using Endpoint = AuthService::Endpoint;
using Fault = AuthService::Fault;

inline AccountNetConfig* netConfig()
{
    return Singleton<AccountNetConfig>::instance();
}

class LoopbackFixture
{
public:
    /** What a suite's tests start from. */
    struct Profile
    {
        /** The deployment's client/ values. */
        QMap<QString, QString> client;
        /** What addAccount() gives an account beyond its name, password and user IDs. */
        std::function<void(AuthService::ServiceAccount&)> shape;
    };

    /**
     * The protocol-client suites: a distribution source and version of their own, so that
     * their headers carry a value, and accounts with routing, area and platform values.
     */
    static Profile protocol()
    {
        return {{{QStringLiteral("client/versionSource"), QStringLiteral("test-source")},
                    {QStringLiteral("client/version"), QStringLiteral("2.5.0")}},
            [](AuthService::ServiceAccount& a) {
                a.areaCode = QStringLiteral("571");
                a.provCode = QStringLiteral("33");
                a.cutoverStatus = 3;
                a.belongsPlatform = 1;
                a.userAssetFlag = 2;
                a.routes = {{QStringLiteral("file"), QStringLiteral("http://f.invalid"),
                                QStringLiteral("https://f.invalid"), QStringLiteral("h1")},
                    {QStringLiteral("mail"), QStringLiteral("http://m.invalid"),
                        QStringLiteral("https://m.invalid"), QStringLiteral("h2")}};
                a.tokenLifetime = 5400;
            }};
    }

    /** The login-interface suites: plain accounts whose tokens live 7200 s. */
    static Profile interface()
    {
        // Without a distribution source the client sends no x-KQ-Source, which the service
        // refuses.
        return {{{QStringLiteral("client/versionSource"), QStringLiteral("test")}},
            [](AuthService::ServiceAccount& a) {
                a.userId = QStringLiteral("u-") + a.account;
                a.userDomainId.clear();
                a.tokenLifetime = 7200;
            }};
    }

    explicit LoopbackFixture(Profile profile)
        : m_profile(std::move(profile))
    {
    }

    /** Call from initTestCase(): keeps the machine-id file out of the user's real settings. */
    static void initProcess() { QStandardPaths::setTestModeEnabled(true); }

    bool setUp()
    {
        AuthService::Options options;
        // The library reads its addresses once per process: every service takes the first port.
        options.port = s_port;
        if (!ServiceFixture::start(env, service, options, m_profile.client, error)) {
            return false;
        }
        s_port = service->port();
        netConfig();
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
        secrets.clear();
        MailAccount::clear();
    }

    /** A fresh 11-digit account name, so that registry entries of other tests never meet ours. */
    static QString freshAccount()
    {
        static std::atomic<int> counter {0};
        return QStringLiteral("138%1%2")
            .arg(QCoreApplication::applicationPid() % 1000, 3, 10, QLatin1Char('0'))
            .arg(++counter, 5, 10, QLatin1Char('0'));
    }

    /** Adds a service account with `password`, shaped by the profile; returns it. */
    AuthService::ServiceAccount addAccount(const QString& password = QStringLiteral("Pw#Secret-41"))
    {
        AuthService::ServiceAccount a = ServiceFixture::account(freshAccount(), password);
        if (m_profile.shape) {
            m_profile.shape(a);
        }
        service->addAccount(a);
        passwords << password;
        return a;
    }

    static AccountData accountData(const QString& account, const QString& password,
        MailAccount::LoginMode mode = MailAccount::PasswordLoginMode)
    {
        AccountData d;
        d.mAccount = account;
        d.mShowName = account;
        d.mPwd = password;
        d.mLoginMode = mode;
        return d;
    }

    static LoginParam loginParam(const QString& account, const QString& password,
        MailAccount::LoginMode mode = MailAccount::PasswordLoginMode)
    {
        LoginParam p;
        p.account = account;
        p.password = password;
        p.loginMode = mode;
        return p;
    }

    /** AES-128-ECB with PKCS#7, as the service encrypts login replies; hex text. */
    static QByteArray encryptHex(const QByteArray& plain, const QByteArray& key)
    {
        QByteArray out(plain.size() + 32, '\0');
        int len = 0;
        int tail = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr,
            reinterpret_cast<const unsigned char*>(key.constData()), nullptr);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
            reinterpret_cast<const unsigned char*>(plain.constData()), plain.size());
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + len, &tail);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(len + tail);
        return out.toHex();
    }

    /** A login reply with `plain` encrypted under the deployed key, as the service sends it. */
    static QByteArray loginReply(const QString& code, const QByteArray& plain)
    {
        QJsonObject reply;
        reply.insert(QStringLiteral("code"), code);
        reply.insert(QStringLiteral("data"),
            QString::fromLatin1(encryptHex(plain, netConfig()->m_ssoKey.toUtf8())));
        return QJsonDocument(reply).toJson(QJsonDocument::Compact);
    }

    static QByteArray json(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }

    /** The endpoint answers `body` (status, content type as given) to its next `times` requests. */
    void canned(Endpoint endpoint, const QByteArray& body, int status = 200, int times = -1,
        const QByteArray& contentType = "application/xml;charset=utf-8")
    {
        AuthService::FaultSpec plan;
        plan.fault = Fault::Canned;
        plan.status = status;
        plan.body = body;
        plan.contentType = contentType;
        plan.times = times;
        service->setFault(endpoint, plan);
    }

    static QByteArray xmlReply(const QByteArray& children)
    {
        return "<?xml version=\"1.0\" encoding=\"utf-8\"?><root>" + children + "</root>";
    }

    /** The children of `root` in a recorded XML request, in order, as (name, text). */
    static QList<QPair<QString, QString>> xmlFields(const QByteArray& body)
    {
        QList<QPair<QString, QString>> fields;
        QXmlStreamReader reader(body);
        int depth = 0;
        while (!reader.atEnd()) {
            const auto token = reader.readNext();
            if (token == QXmlStreamReader::StartElement && ++depth == 2) {
                const QString name = reader.name().toString();
                fields.append({name, reader.readElementText()});
                --depth;
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
            }
        }
        return fields;
    }
    static QStringList xmlFieldNames(const QByteArray& body)
    {
        QStringList names;
        for (const auto& f : xmlFields(body)) {
            names << f.first;
        }
        return names;
    }
    static QString xmlField(const QByteArray& body, const QString& name)
    {
        for (const auto& f : xmlFields(body)) {
            if (f.first == name) {
                return f.second;
            }
        }
        return QString();
    }

    QStringList linesContaining(const QString& text) const
    {
        QStringList out;
        for (const QString& line : env->logLines()) {
            if (line.contains(text)) {
                out << line;
            }
        }
        return out;
    }

    /**
     * Every credential this test's service knows of (passwords and both proofs, tokens, SMS
     * codes, QR sessions, SIM randoms), plus what the test registered in `secrets`.
     */
    QStringList knownCredentials(const QStringList& passwords) const
    {
        QStringList all = secrets;
        for (const QString& p : passwords) {
            all << p << service->passwordProof(p, true) << service->passwordProof(p, false);
        }
        for (const auto& t : service->tokens()) {
            all << t.token;
        }
        for (const auto& c : service->smsChallenges()) {
            all << c.code;
        }
        for (const auto& q : service->qrSessions()) {
            all << q.sessionId;
        }
        for (const auto& s : service->simTasks()) {
            all << s.random;
        }
        all.removeAll(QString());
        all.removeDuplicates();
        return all;
    }

    /** The first log line that carries one of `credentials` in clear; empty when none does. */
    QString lineWithCredential(const QStringList& credentials) const
    {
        for (const QString& line : env->logLines()) {
            for (const QString& c : credentials) {
                if (line.contains(c)) {
                    return line.left(300) + QStringLiteral(" ... (carries a credential)");
                }
            }
        }
        return QString();
    }

    /** The text a QR image encodes, read back with zbarimg; null when the tool is missing. */
    static QString decodeQr(const QString& path)
    {
        const QString tool = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
        if (tool.isEmpty()) {
            return QString();
        }
        QProcess p;
        p.start(tool, {QStringLiteral("--raw"), QStringLiteral("-q"), path});
        if (!p.waitForFinished(30000)) {
            return QString();
        }
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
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
    /** Values the test handed to the client that no log line may show. */
    QStringList secrets;
    /** Passwords of the test's accounts; their proofs in both cases are scanned for too. */
    QStringList passwords;

private:
    Profile m_profile;
    static inline quint16 s_port = 0;
};
