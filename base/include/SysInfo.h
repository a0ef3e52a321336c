#pragma once

#include "accounthost_export.h"

#include <QString>

/** The host application's version and distribution source (from the build or deployment). */
class ACCOUNTHOST_EXPORT SysInfo
{
public:
    static QString GetVersion();
    static QString GetVersionSource();
};
