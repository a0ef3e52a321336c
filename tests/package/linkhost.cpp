// SPDX-License-Identifier: BSD-3-Clause
// A host that calls only the library: prints its masking of an account name and the client
// version the library takes from the host services, then the version its headers name. Built with
// HOST_OWN_SYSINFO it defines that service itself, and the library must see the host's definition.

#include <account_version.h>
#include <accountcommon.h>

#include <cstdio>

#ifdef HOST_OWN_SYSINFO
#include <SysInfo.h>

SysInfo::SysInfo() = default;
SysInfo::~SysInfo() = default;
QString SysInfo::GetVersion()
{
    return QStringLiteral("host's own");
}
QString SysInfo::GetVersionSource()
{
    return QString();
}
#endif

int main()
{
    std::printf("%s\n%s\n%d.%d.%d %s\n",
        AccountCommon::AccountDesensitization(QStringLiteral("13800000000")).toUtf8().constData(),
        AccountCommon::getVersion().toUtf8().constData(), ACCOUNT_VERSION_MAJOR,
        ACCOUNT_VERSION_MINOR, ACCOUNT_VERSION_PATCH, ACCOUNT_VERSION_STRING);
    return 0;
}
