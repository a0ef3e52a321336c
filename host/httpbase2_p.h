// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Test hooks of the host HTTP client; not installed.

#include "accounthostglobal_p.h"

/**
 * While alive, every request uses this whole-request time-out (ms > 0) instead of the one its
 * client was built with (the library always passes 30000); restores the previous one when
 * destroyed. 0 turns an outer override off for the scope.
 */
class ACCOUNTHOST_AUTOTEST_EXPORT HttpTimeoutOverride
{
public:
    explicit HttpTimeoutOverride(int ms);
    ~HttpTimeoutOverride();
    HttpTimeoutOverride(const HttpTimeoutOverride&) = delete;
    HttpTimeoutOverride& operator=(const HttpTimeoutOverride&) = delete;

private:
    int m_previous;
};
