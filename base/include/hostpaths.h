#pragma once

#include "accounthost_export.h"

#include <QString>

/**
 * Where the reference host keeps its files. By default the application's data and cache
 * locations (QStandardPaths); setDataDir() puts everything under one directory instead
 * (tests, the command-line host): settings.ini, cache/, logs/, the database file.
 */
class ACCOUNTHOST_EXPORT HostPaths
{
public:
    /** Puts settings, cache, database and logs under `dir` (created 0700 if missing). */
    static void setDataDir(const QString& dir);
    static QString dataDir();
    static QString cacheDir();
    static QString settingsFile();
    static QString logDir();
    static QString databaseDir();
};

/** The host's cache directory, without a trailing slash. */
ACCOUNTHOST_EXPORT QString getAppCachePath();
