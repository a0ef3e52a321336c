// SPDX-License-Identifier: BSD-3-Clause
// A host that supplies only the declared platform interfaces: the reference host's services
// with everything beyond them withheld from its symbol table. Logs the account in against
// the loopback service of the suite that starts it, stores it, and writes a QR image.
//
// Arguments: data directory, deployment file, account, password. Prints "missing <symbol>"
// for each withheld symbol the process cannot find, then "login <code>", "stored <id>" and
// "qr <0|1>".

#include "accountcommon.h"
#include "accountdb.h"
#include "accountinterface.h"
#include "deployment.h"
#include "hostpaths.h"
#include "log4cppbridge.h"
#include "settingssingleton.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>

#include <cstdio>
#include <dlfcn.h>

namespace {

const char* const kWithheld[] = {
    "_ZN10CHttpBase210AbortScopeC1ESt8functionIFbvEE",
    "_ZN10CHttpBase210AbortScopeD1Ev",
    "_ZN10CHttpBase27wakeAllEv",
    "_ZNK6DbBase13inTransactionEv",
    "_ZN6DbBase8rollbackEv",
    "_ZN9HostPaths15checkPrivateDirERK7QStringNS_7MissingE",
    "_ZN9HostPaths18preparePrivateFileERK7QString",
};

class Store : public AccountDB
{
public:
    Store() = default;
    ~Store() override = default;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 5) {
        std::fprintf(stderr, "usage: partshost DATADIR DEPLOYMENT ACCOUNT PASSWORD\n");
        return 2;
    }
    for (const char* name : kWithheld) {
        if (!dlsym(RTLD_DEFAULT, name)) {
            std::printf("missing %s\n", name);
        }
    }
    const QString dir = args.at(1);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir + "/config");
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir + "/config");
    HostPaths::setDataDir(dir);
    SettingsSingleton::instance()->reopen();
    Log4cppBridge::getInstance()->setLogFile(dir + "/partshost.log");
    if (!Deployment::load(args.at(2))) {
        std::fprintf(stderr, "deployment: %s\n", qPrintable(Deployment::errorString()));
        return 2;
    }

    AccountLogin::LoginParam param;
    param.account = args.at(3);
    param.password = args.at(4);
    param.loginMode = MailAccount::PasswordLoginMode;
    AccountInterface ai(param);
    ai.setAsync();
    ai.login();
    ai.wait();
    const AccountLogin::LoginResult result = ai.getLoginResult();
    std::printf("login %s\n", qPrintable(result.getCode()));

    MailAccount ma;
    ma.sAccount = param.account;
    ma.sShowName = param.account;
    ma.sPassword = param.password;
    ma.sToken = ai.getLoginAccount().mToken;
    ma.cutoverStatus = 1;
    Store store;
    std::printf("stored %d\n", store.addAccount(ma) ? ma.iID : -1);

    QDir().mkpath(getAppCachePath());
    QString path;
    const bool qr = Singleton<CreateQRcode>::instance()->getQRcode(
        QStringLiteral("https://qr.invalid/x"), QStringLiteral("parts"), path);
    std::printf("qr %d\n", qr ? 1 : 0);
    return 0;
}
