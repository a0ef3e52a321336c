// A complete host: logs an account in with its password, synchronously or on the library's
// own thread, stores it (one row per account) and lists the stored accounts.
//
//   loginhost DATA_DIR DEPLOYMENT_FILE ACCOUNT [--async]   (the password on standard input)
//
// Exit status: 0 logged in and stored, 1 refused, 2 bad arguments, 3 data directory or
// deployment unusable, 4 a further step needed (untrusted device, SMS, captcha, SIM),
// 5 the store could not be written.

#include <accountcommon.h>
#include <accountdb.h>
#include <accountinterface.h>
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

// Until the library offers a store helper, the store's own calls. Its look-ups match one
// cut-over status at a time: these are the service's values (0 and 1) and the record's default.
const int kCutoverStates[] = {0, 1, 20};

/** Every usable stored row, in ID order; false when the store cannot be read. */
bool storedAccounts(QVector<MailAccount>& rows)
{
    AccountDB* db = Singleton<AccountDB>::instance();
    QVector<int> ids;
    if (!db->isOpen() || !db->fetchAllAccount(ids)) {
        return false;
    }
    for (int id : ids) {
        for (int status : kCutoverStates) {
            MailAccount row;
            row.cutoverStatus = status;
            if (db->fetchAccount(id, row, false)) {
                rows.append(row);
                break;
            }
        }
    }
    return true;
}

/** The row as a logged-in account without a kept password. */
void fill(MailAccount& row, const AccountLogin::AccountData& a)
{
    row.accountState = MailAccount::NORMAL;
    row.loginMode = a.mLoginMode;
    row.accountType = AccountCommon::isPhoneNumber(a.mAccount) ? MailAccount::PhoneNum
        : a.mAccount.contains(QLatin1Char('@'))                ? MailAccount::OTHER_MAIL
                                                               : MailAccount::PassId;
    row.sAccount = a.mAccount;
    row.sPassword.clear();
    row.sShowName = a.mShowName.isEmpty() ? a.mAccount : a.mShowName;
    row.sToken = a.mToken;
    row.tTokenGetTime = a.mTokenTime;
    row.iTokenValidTime = a.mTokenValidTime;
    row.sCloudAccount = a.mAccount;
    row.sCloudDeviceId = a.mDeviceId;
    row.iProvCode = a.mProvCode;
    row.userDomainId = a.userDomainId;
    row.cutoverStatus = a.cutoverStatus;
    row.belongsPlatform = a.belongsPlatform;
    row.userAssetFlag = a.muserAssetFlag;
    row.routerAddr = a.mRouterAddr;
    row.originalRouter = a.originalRouter;
    row.m_areaCode = a.m_areaCode;
    row.m_provCode = a.m_provCode;
}

/** Updates the account's stored row, brings back a logged-out one, or adds one; its ID or -1. */
int saveAccount(const AccountLogin::AccountData& account)
{
    AccountDB* db = Singleton<AccountDB>::instance();
    QVector<MailAccount> rows;
    if (!storedAccounts(rows)) {
        return -1;
    }
    for (MailAccount row : rows) {
        if (row.sAccount != account.mAccount) {
            continue;
        }
        const int storedCutover = row.cutoverStatus;
        fill(row, account);
        // The update matches the stored cut-over status (or 20): a row whose status the
        // service changed is replaced.
        if (storedCutover == row.cutoverStatus || storedCutover == 20) {
            return db->modifyAccount(row) ? row.iID : -1;
        }
        db->deleteAccount(row.iID);
        return db->addAccount(row) ? row.iID : -1;
    }
    MailAccount row;
    fill(row, account);
    if (db->checkAccountIsLogOut(row)) {
        return db->modifyAccount(row) ? row.iID : -1;
    }
    return db->addAccount(row) ? row.iID : -1;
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
    QVector<MailAccount> known;
    if (!storedAccounts(known)) {
        say(QStringLiteral("the account store cannot be read"));
        return 5;
    }
    for (const MailAccount& row : known) {
        MailAccount::add(row);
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
    // The account's stored row is updated, or one added: never a second row for it.
    if (saveAccount(account) < 0) {
        say(QStringLiteral("the account could not be stored"));
        return 5;
    }

    QVector<MailAccount> rows;
    if (!storedAccounts(rows)) {
        say(QStringLiteral("the account store cannot be read"));
        return 5;
    }
    for (const MailAccount& row : rows) {
        std::printf("stored: %s\n",
            AccountCommon::AccountDesensitization(row.sAccount).toUtf8().constData());
    }
    return 0;
}
