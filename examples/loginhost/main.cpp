// SPDX-License-Identifier: BSD-3-Clause
// A complete host: logs an account in with its password, synchronously or on the library's
// own thread, stores it (one row per account) and lists the stored accounts.
//
//   loginhost DATA_DIR DEPLOYMENT_FILE ACCOUNT [--async]   (the password on standard input)
//
// Exit status: 0 logged in and stored, 1 refused, 2 bad arguments, 3 data directory or
// deployment unusable, 4 a further step needed (untrusted device, SMS, captcha, SIM),
// 5 the store could not be written.

#include <accountcommon.h>
#include <accountinterface.h>
#include <accountstore.h>
#include <deployment.h>
#include <hostpaths.h>
#include <hostservices.h>

#include <QCoreApplication>
#include <QVector>

#include <cstdio>
#include <iostream>
#include <string>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
}

/** One line from standard input, without echo on a terminal. */
QString readPassword()
{
    termios saved {};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        std::fprintf(stderr, "Password: ");
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    return QString::fromStdString(line);
}

bool needsFurtherStep(const QString& code)
{
    // Untrusted device, login-protection SMS (two kinds), SIM confirmation.
    static const QStringList steps {QStringLiteral("200059525"), QStringLiteral("200059526"),
        QStringLiteral("200059537"), QStringLiteral("200059524")};
    return steps.contains(code);
}

} // namespace

int main(int argc, char** argv)
{
    // The process holds the password, tokens and the deployment's keys: no core file.
    const rlimit none {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);

    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool async = args.size() == 5 && args.at(4) == QLatin1String("--async");
    if (args.size() != 4 && !async) {
        say(QStringLiteral("usage: loginhost DATA_DIR DEPLOYMENT_FILE ACCOUNT [--async]"));
        return 2;
    }

    HostPaths::setDataDir(args.at(1));
    if (!HostPaths::dataDirError().isEmpty()) {
        say(HostPaths::dataDirError());
        return 3;
    }
    if (!Deployment::load(args.at(2))) {
        say(Deployment::errorString());
        return 3;
    }
    installAccountTranslations();
    // The library's synchronous login for other modules looks accounts up in this list.
    if (!AccountStore::loadHostList()) {
        say(QStringLiteral("the account store cannot be read"));
        return 5;
    }

    AccountLogin::LoginParam param;
    param.account = args.at(3);
    param.password = readPassword();
    AccountInterface login(param);
    if (async) {
        // The entry point returns at once; the outcome is there when the thread has finished.
        QObject::connect(&login, &QThread::finished, &app, &QCoreApplication::quit);
        login.setAsync();
        login.login();
        app.exec();
    } else {
        login.login();
    }

    const AccountLogin::LoginResult result = login.getLoginResult();
    if (result.getCode() != QLatin1String("0")) {
        say(result.getErrorString() + QStringLiteral(" (") + result.getCode() + QLatin1Char(')'));
        return needsFurtherStep(result.getCode()) ? 4 : 1;
    }
    const AccountLogin::AccountData account = login.getLoginAccount();
    std::printf("logged in as %s\n",
        AccountCommon::AccountDesensitization(account.mAccount).toUtf8().constData());
    // The account's stored row is updated, or one added: never a second row for it. Drop keeps
    // no password at rest.
    if (AccountStore::save(account, AccountStore::Password::Drop) < 0) {
        say(QStringLiteral("the account could not be stored"));
        return 5;
    }

    QVector<MailAccount> rows;
    if (!AccountStore::all(rows)) {
        say(QStringLiteral("the account store cannot be read"));
        return 5;
    }
    for (const MailAccount& row : rows) {
        std::printf("stored: %s\n",
            AccountCommon::AccountDesensitization(row.sAccount).toUtf8().constData());
    }
    return 0;
}
