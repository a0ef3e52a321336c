// A host that calls only the library: prints its masking of an account name and the client
// version the library takes from the host services. Built with HOST_OWN_SYSINFO it defines
// that service itself, and the library must see the host's definition.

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
    std::printf("%s\n%s\n",
        AccountCommon::AccountDesensitization(QStringLiteral("13800000000")).toUtf8().constData(),
        AccountCommon::getVersion().toUtf8().constData());
    return 0;
}
