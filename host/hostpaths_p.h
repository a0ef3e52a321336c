// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QByteArray>
#include <QString>

#include <sys/stat.h>

// Not installed: for the host services' own use.

namespace hostpaths {

/**
 * While one lives on a thread, HostPaths keeps the lines it would log (a tightened mode) for
 * a later call instead of writing them. For code the log bridge calls into while it opens its
 * file: the settings store while it is built (its singleton's lock is held, and the bridge
 * reads settings).
 */
class DeferredNotes
{
public:
    DeferredNotes();
    ~DeferredNotes();
    DeferredNotes(const DeferredNotes&) = delete;
    DeferredNotes& operator=(const DeferredNotes&) = delete;
};

/** `text` as one log line: UTF-8, every control character a '?' (paths and values may hold
 * line breaks). */
QByteArray oneLine(const QString& text);

/** Writes the lines kept so far (none while a DeferredNotes lives on this thread). */
void writeNotes();

/**
 * Empty when no one but root and this user can change what the directories above `path`
 * hold: each owned by one of them and not writable by others unless sticky. Else the
 * directory and the reason.
 */
QString checkDirsAbove(const QString& path);

/**
 * What an entry is trusted as. The one rule every host file goes by: only the user (and
 * root, where said) may own it, and no one else may write to it. Write access for the
 * entry's group counts as the owner's alone when that group is the owner's primary group
 * and has no other member, primary or supplementary (a user-private group, as many
 * distributions give every user with a umask of 002).
 */
enum class Trust {
    DirAbove, ///< a directory above ours: root's or the user's; others may write only if sticky
    OwnDir, ///< a directory our files are in: the user's; no one else may add or remove names
    HostDir, ///< a directory the host named for a file of ours (the log's): OwnDir, or root's
    OwnFile, ///< a file we write: the user's regular file with no other name
    ReadFile, ///< a file we only read (the deployment, a CA bundle): the user's or root's
    LogFile, ///< OwnFile, or a character device of root's such as /dev/null
};

/**
 * Empty when the entry found as `st` (by lstat, or fstat of a descriptor opened with
 * O_NOFOLLOW) may be trusted as `trust`; else the reason, worded to follow its path
 * ("is owned by another user (uid 1001)", "is writable by group or others (mode 0775)").
 */
QString refusal(const struct stat& st, Trust trust);

/** True when `gid` counts as `owner`'s own (see Trust). */
bool isPrivateGroup(gid_t gid, uid_t owner);

/** A mode as four octal digits ("0644"). */
QString modeText(mode_t mode);

/**
 * Empty when a directory that holds files of ours may be trusted (Trust::HostDir, and the
 * directories above it as Trust::DirAbove); else the path and the reason. A missing one is
 * refused; nothing is tightened.
 */
QString checkHostDir(const QString& dir);

/**
 * Empty when a file we only read, named in the settings, may be trusted: what the name leads
 * to is Trust::ReadFile and the directories above it are Trust::DirAbove. Else the path and
 * the reason.
 */
QString checkReadFile(const QString& path);

/**
 * The path of the database directory (HostPaths::databaseDir()) without its checks, for a
 * look-up that runs on every stored password decoded.
 */
QString databaseDirPath();

} // namespace hostpaths
