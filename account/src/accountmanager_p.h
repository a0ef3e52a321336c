// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Not part of the library's interface.

namespace accountregistry {

/**
 * Starts building the registry (the store opened, the stored accounts loaded) on a thread of
 * its own, once per process, so that an operation's exchange with the service need not wait
 * for it first; whoever uses the registry meanwhile waits for it to be complete.
 */
void prepare();

} // namespace accountregistry
