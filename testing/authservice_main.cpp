// SPDX-License-Identifier: BSD-3-Clause
// The loopback authentication service as a program of its own, for manual runs and for the
// command-line host. Serves until SIGINT/SIGTERM.

#include "authservice.h"
#include "deployment.h"
#include "testcerts.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <unistd.h>

namespace {
// Carries a signal from the handler into the event loop: the handler writes to end 1 and the
// notifier in main() watches end 0. Both stay -1 until pipe() succeeds, which happens before the
// handlers are installed.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where Qt calls are not allowed, so it only makes a write(), which is
// async-signal-safe. The value of the byte carries no meaning; its arrival is the message.
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("authservice"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Loopback authentication service (HTTPS on "
                                                    "127.0.0.1) for tests and local runs."));
    parser.addHelpOption();
    const QCommandLineOption portOpt(QStringLiteral("port"),
        QStringLiteral("Port to listen on (default: any free port)."), QStringLiteral("port"),
        QStringLiteral("0"));
    const QCommandLineOption dataOpt(QStringLiteral("data-dir"),
        QStringLiteral("Directory for the certificates (default: a private temporary one)."),
        QStringLiteral("dir"));
    const QCommandLineOption deployOpt(QStringLiteral("deployment"),
        QStringLiteral("Deployment file whose keys the service uses (default: the test keys)."),
        QStringLiteral("file"));
    const QCommandLineOption accountOpt(QStringLiteral("account"),
        QStringLiteral("Account to serve, as name:password (repeatable)."),
        QStringLiteral("name:password"));
    const QCommandLineOption testKeyOpt(QStringLiteral("test-environment"),
        QStringLiteral(
            "Encrypt login replies with the test sso key instead of the production one."));
    parser.addOptions({portOpt, dataOpt, deployOpt, accountOpt, testKeyOpt});
    parser.process(app);

    bool ok = false;
    // toUInt() clears ok for text such as "abc" or "-1". The range check then protects the later
    // cast to quint16, which would turn 70000 into 4464.
    const uint port = parser.value(portOpt).toUInt(&ok);
    if (!ok || port > 65535) {
        QTextStream(stderr) << "authservice: bad port " << parser.value(portOpt) << '\n';
        return 2;
    }

    AuthService::Keys keys = AuthService::Keys::testKeys(parser.isSet(testKeyOpt));
    if (parser.isSet(deployOpt)) {
        // Must run before fromDeployment(), which is given only the flag and no file name. The
        // loaded keys replace the whole test set chosen above.
        if (!Deployment::load(parser.value(deployOpt))) {
            QTextStream(stderr) << "authservice: " << Deployment::errorString() << '\n';
            return 2;
        }
        keys = AuthService::Keys::fromDeployment(parser.isSet(testKeyOpt));
    }

    AuthService::Options options;
    options.port = static_cast<quint16>(port);
    TestCerts certs;
    if (parser.isSet(dataOpt)) {
        const QString dir = parser.value(dataOpt);
        if (!QDir().mkpath(dir)) {
            QTextStream(stderr) << "authservice: cannot create " << dir << '\n';
            return 2;
        }
        certs = TestCerts::make(dir);
    } else {
        certs = TestCerts::shared();
    }
    // Covers both ways of getting certificates. Exit code 1 marks a failure while setting up,
    // whereas 2 marks an option value that could not be used.
    if (!certs.ok) {
        QTextStream(stderr) << "authservice: " << certs.error << '\n';
        return 1;
    }
    options.certFile = certs.serverCert;
    options.keyFile = certs.serverKey;
    options.caFile = certs.caCert;

    AuthService service(keys, options);
    for (const QString& plan : parser.values(accountOpt)) {
        // Splits at the first colon, so "bob:a:b" gives account "bob" and password "a:b". A
        // missing colon (-1) or an empty name (0) is refused, but "bob:" is accepted with an empty
        // password.
        const int colon = plan.indexOf(QLatin1Char(':'));
        if (colon <= 0) {
            QTextStream(stderr) << "authservice: --account wants name:password\n";
            return 2;
        }
        AuthService::ServiceAccount a;
        a.account = plan.left(colon);
        a.password = plan.mid(colon + 1);
        a.userId = a.account;
        service.addAccount(a);
    }
    if (!service.start()) {
        QTextStream(stderr) << "authservice: " << service.errorString() << '\n';
        return 1;
    }

    // Printed only after start(), because with port 0 the port is not known earlier. The flush
    // matters when stdout is a pipe: the text would otherwise sit in the buffer while exec()
    // blocks.
    QTextStream out(stdout);
    out << "address " << service.url() << '\n' << "ca " << service.caFile() << '\n';
    out.flush();

    if (::pipe(g_signalPipe) != 0) {
        return 1;
    }
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // Turns the byte into a normal quit() on the main thread, so exec() returns and stop() still
    // runs before the process ends.
    QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    const int rc = app.exec();
    service.stop();
    return rc;
}
