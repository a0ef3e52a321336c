#pragma once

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

/** Writes the lines kept so far (none while a DeferredNotes lives on this thread). */
void writeNotes();

} // namespace hostpaths
