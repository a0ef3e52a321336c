// SPDX-License-Identifier: BSD-3-Clause
#include "servecommand.h"
#include "clitr.h"

#include "cliapp.h"
#include "loopbacksetup.h"

#include "authservice.h"
#include "hostpaths.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

namespace {

const QString kPort = QStringLiteral("port");
const QString kUser = QStringLiteral("user");
const QString kAutoApprove = QStringLiteral("auto-approve");
const QString kUntrusted = QStringLiteral("untrusted-device");
const QString kProtect = QStringLiteral("protect");
const QString kSim = QStringLiteral("require-sim");

/** The phone side of the standalone service, checked a few times a second. */
class Phone
{
public:
    Phone(CliApp& app, AuthService& service, const QString& phoneAccount, bool autoApprove)
        : m_app(app)
        , m_service(service)
        , m_phoneAccount(phoneAccount)
        , m_autoApprove(autoApprove)
    {
    }

    void look()
    {
        // The simulated phone's screen: the SMS codes are what the user types next.
        for (const AuthService::SmsChallenge& sms : m_service.smsChallenges()) {
            const QString key = sms.account + QLatin1Char('/') + sms.random;
            if (sms.used || m_seen.contains(key)) {
                continue;
            }
            m_seen.insert(key);
            m_app.info(Ctl::tr("[phone %1] SMS code %2").arg(sms.account, sms.code));
        }
        for (const AuthService::AuthRecord& record : m_service.authRecords()) {
            if (record.state != AuthService::RecordState::Pending || m_seen.contains(record.id)) {
                continue;
            }
            m_seen.insert(record.id);
            if (m_autoApprove) {
                m_service.approveDevice(record.id);
                m_app.info(Ctl::tr("[phone %1] authorized device %2")
                               .arg(record.account, record.deviceId));
            } else {
                m_app.info(Ctl::tr("[phone %1] device %2 asks for authorization (record %3)")
                               .arg(record.account, record.deviceId, record.id));
            }
        }
        for (const AuthService::SimTask& task : m_service.simTasks()) {
            if (task.state != AuthService::SimState::Pending || m_seen.contains(task.taskId)) {
                continue;
            }
            m_seen.insert(task.taskId);
            if (m_autoApprove) {
                m_service.confirmSim(task.taskId);
                m_app.info(
                    Ctl::tr("[phone %1] confirmed SIM request %2").arg(task.account, task.taskId));
            } else {
                m_app.info(
                    Ctl::tr("[phone %1] SIM request %2 pending").arg(task.account, task.taskId));
            }
        }
        if (!m_autoApprove || m_phoneAccount.isEmpty()) {
            return;
        }
        // Login QR sessions are known to the service only from the polls that carry them.
        for (const AuthService::RecordedRequest& request :
            m_service.requests(AuthService::Endpoint::Login)) {
            if (request.json.value(QStringLiteral("pintype")).toString() != QLatin1String("21")) {
                continue;
            }
            const QString session = request.json.value(QStringLiteral("dycpwd")).toString();
            if (session.isEmpty() || m_seen.contains(session)) {
                continue;
            }
            m_seen.insert(session);
            if (m_service.scanQrSession(session, m_phoneAccount) && m_service.confirmQr(session)) {
                m_app.info(Ctl::tr("[phone %1] scanned and confirmed a login QR code")
                               .arg(m_phoneAccount));
            }
        }
        m_service.clearRequests();
    }

private:
    CliApp& m_app;
    AuthService& m_service;
    QString m_phoneAccount;
    bool m_autoApprove;
    QSet<QString> m_seen;
};

int runServe(CliApp& app, const QCommandLineParser& p)
{
    bool portOk = true;
    const uint port = p.isSet(kPort) ? p.value(kPort).toUInt(&portOk) : 0;
    if (!portOk || port > 65535) {
        app.error(Ctl::tr("--port takes a number from 0 to 65535"));
        return ExitUsage;
    }
    const QStringList users = p.values(kUser);
    QString password;
    if (!users.isEmpty()) {
        if (const int status
            = app.readSecret(Ctl::tr("Password for the service's accounts"), password)) {
            return status;
        }
    }

    LoopbackSetup setup;
    if (!setup.start(HostPaths::dataDir(), quint16(port))) {
        app.error(Ctl::tr("cannot start the loopback service: %1").arg(setup.error()));
        return ExitSetup;
    }
    AuthService& service = setup.service();
    for (const QString& name : users) {
        AuthService::ServiceAccount account;
        account.account = name;
        account.password = password;
        account.userId = QStringLiteral("u-") + name;
        account.userDomainId = QStringLiteral("d-") + name;
        account.requireTrustedDevice = p.isSet(kUntrusted);
        account.protection
            = p.isSet(kProtect) ? AuthService::Protection::User : AuthService::Protection::None;
        account.requireSim = p.isSet(kSim);
        service.addAccount(account);
    }

    CliResult result(QStringLiteral("serve"));
    result.setOk(true);
    result.set(QStringLiteral("url"), service.url());
    result.set(QStringLiteral("caFile"), setup.caFile());
    result.set(QStringLiteral("dataDir"), HostPaths::dataDir());
    result.set(QStringLiteral("deployment"), setup.deploymentFile());
    result.set(QStringLiteral("users"), QJsonArray::fromStringList(users));
    app.print(result);
    app.info(Ctl::tr("Serving on %1 until Ctrl+C. In another terminal:\n"
                     "  accountctl --data-dir %2 login --account <user>")
                 .arg(service.url(), HostPaths::dataDir()));

    Phone phone(app, service, users.value(0), p.isSet(kAutoApprove));
    // Requests typed into the service's terminal (or piped in), one per line.
    QSocketNotifier requests(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&requests, &QSocketNotifier::activated, [&] {
        QByteArray line;
        char c = 0;
        ssize_t n = 0;
        while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 && c != '\n' && line.size() < 256) {
            line += c;
        }
        if (n <= 0) {
            requests.setEnabled(false); // end of input: no more requests
            return;
        }
        const QStringList words
            = QString::fromUtf8(line).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.value(0) == QLatin1String("token")) {
            const QString account = words.value(1, users.value(0));
            if (account.isEmpty()) {
                app.error(Ctl::tr("token: name an account (token <account>)"));
                return;
            }
            app.info(Ctl::tr("[phone %1] single-sign-on port token %2")
                         .arg(account, service.issueSsoToken(account)));
        } else if (!words.isEmpty()) {
            app.error(Ctl::tr("unknown request '%1'; 'token <account>' issues a "
                              "single-sign-on port token")
                          .arg(words.value(0)));
        }
    });
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (CliApp::interrupted()) {
            QCoreApplication::quit();
            return;
        }
        phone.look();
    });
    timer.start(250);
    QCoreApplication::exec();
    setup.stop();
    app.info(Ctl::tr("stopped"));
    return ExitOk;
}

} // namespace

void ServeCommand::registerAll(CliApp& app)
{
    CliCommand serve;
    serve.name = QStringLiteral("serve");
    serve.summary = Ctl::tr("Run the loopback authentication service.");
    serve.description = Ctl::tr(
        "Runs the loopback authentication service on 127.0.0.1 until Ctrl+C, and writes into the "
        "data directory what a client needs to reach it: the deployment file, the test CA and "
        "the caBundle setting. Use the same --data-dir for the other commands. The service's "
        "accounts (--user) share one password, read from the terminal or stdin. It prints the "
        "SMS codes it sends, as the user's phone would show them, and draws each captcha's "
        "answer into its picture. While it runs, a line 'token <account>' on its standard input "
        "(after the password) prints a single-sign-on port token for 'sso-login'.");
    serve.examples
        = QStringList {QStringLiteral("echo secret | accountdemo --data-dir /tmp/acc serve --user "
                                      "13800000000 --auto-approve")};
    serve.needsDeployment = false;
    serve.addOptions = [](QCommandLineParser& p) {
        p.addOption({kPort, Ctl::tr("Port to listen on (default: any free port)."),
            QStringLiteral("port")});
        p.addOption(
            {kUser, Ctl::tr("An account of the service (repeatable)."), QStringLiteral("name")});
        p.addOption({kAutoApprove,
            Ctl::tr("Play the phone: authorize devices, confirm SIM "
                    "requests, scan login QR codes as the first user.")});
        p.addOption({kUntrusted, Ctl::tr("The accounts need device authorization.")});
        p.addOption({kProtect, Ctl::tr("The accounts need a login-protection SMS.")});
        p.addOption({kSim, Ctl::tr("The accounts need SIM authentication.")});
    };
    serve.run = runServe;
    app.addCommand(serve);
}
