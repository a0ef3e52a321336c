// SPDX-License-Identifier: BSD-3-Clause
// A host built against the installed package only. Prints the library's masking of an account
// name, whether the reference host found its catalogue and a result message in Chinese; no
// network. An argument names the catalogue's directory, as a host may.

#include <accountbase.h>
#include <accountcommon.h>
#include <hostservices.h>

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    const bool loaded
        = args.size() > 1 ? installAccountTranslations(args.at(1)) : installAccountTranslations();
    AccountLogin::LoginResult result;
    result.setCode(AccountLogin::LOGIN_ERR_NETWORK_FAIL, true);
    std::printf("%s\n%s\n%s\n",
        AccountCommon::AccountDesensitization(QStringLiteral("13800000000")).toUtf8().constData(),
        loaded ? "catalogue" : "no catalogue", result.getErrorStringCN().toUtf8().constData());
    return 0;
}
