// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"
#include "singleton.h"

#include <QString>

/**
 * The host application's version and distribution source (from the build or deployment),
 * reached through Singleton<SysInfo>::instance().
 */
class ACCOUNTHOST_EXPORT SysInfo : public Singleton<SysInfo>
{
    friend class Singleton<SysInfo>;

public:
    QString GetVersion();
    QString GetVersionSource();

protected:
    SysInfo();
    ~SysInfo();
};
