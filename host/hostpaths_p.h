#pragma once

#include <QByteArray>
#include <QString>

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

} // namespace hostpaths
