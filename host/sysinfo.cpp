// SPDX-License-Identifier: BSD-3-Clause
#include "SysInfo.h"

#include "deployment.h"

// Reports the client's version and version source from the deployment's values, with the built-in
// ACCOUNTHOST_VERSION standing in for an empty version.
SysInfo::SysInfo() = default;
SysInfo::~SysInfo() = default;

QString SysInfo::GetVersion()
{
    const QString v = Deployment::value(QStringLiteral("client/version"));
    return v.isEmpty() ? QStringLiteral(ACCOUNTHOST_VERSION) : v;
}

QString SysInfo::GetVersionSource()
{
    return Deployment::value(QStringLiteral("client/versionSource"));
}
