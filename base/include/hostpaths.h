// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"

#include <QByteArray>
#include <QString>

/**
 * Where the reference host keeps its files. By default the application's data and cache
 * locations (QStandardPaths); setDataDir() puts everything under one directory instead
 * (tests, the command-line host): settings.ini, cache/, logs/, the database file.
 *
 * The files here hold keys, tokens and login proofs, so they are trusted as OpenSSH trusts
 * its own: a directory or file must be the user's own and writable by nobody else, and the
 * directories above it must not let anyone else swap it (owned by root or the user, and not
 * writable by others unless sticky, as /tmp is). Write access for the group counts as the
 * owner's when the group is the owner's primary group and has no other member (a
 * user-private group, as useradd --user-group makes). What fails is refused with a text that
 * names the path and the reason; what is the user's own but readable by others is tightened
 * (0700 for a directory, 0600 for a file) and one warning line says so. Directories made here
 * are 0700 and checked after creation.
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

    /**
     * Empty when the data directory (created if missing) can be trusted; else names it and
     * the reason. The paths above are returned either way: a host refuses to work on them when
     * this is not empty (the settings store and the deployment lookup do).
     */
    static QString dataDirError();

    enum class Missing { Create, Refuse };
    /**
     * Checks a directory for private files; a missing one is created 0700 with any missing
     * parents (Missing::Create) or refused. Empty when usable; else the path and the reason.
     */
    static QString checkPrivateDir(const QString& dir, Missing missing = Missing::Create);

    /**
     * Checks a private file: a missing one is fine (create it 0600). Refused when it is a
     * symbolic link, not a regular file, has other hard links, is another user's or is
     * writable by group or others; tightened to 0600 when others may only read it. Its
     * directory is checked as the directories above a private directory are.
     */
    static QString checkPrivateFile(const QString& path);

    /**
     * checkPrivateFile(), and a missing file is created empty with mode 0600 (QSettings keeps
     * the mode of the file it rewrites, so its file stays private).
     */
    static QString preparePrivateFile(const QString& path);

    /**
     * Writes `data` to `path` (checked as by checkPrivateFile()) through a temporary file in
     * the same directory, flushed to disk, then renamed over it: mode 0600, and a crash leaves
     * either the old or the new content. Every step goes through the directory's descriptor,
     * and the directory must be one no one else can write to, sticky or not (not /tmp), so no
     * link put at the name is ever written through. Empty on success; else the path and the
     * reason.
     */
    static QString writePrivateFile(const QString& path, const QByteArray& data);
};

/** The host's cache directory, without a trailing slash. */
ACCOUNTHOST_EXPORT QString getAppCachePath();
