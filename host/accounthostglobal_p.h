// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Not part of the host services' interface.

#include "accounthost_export.h"

/**
 * Marks an internal of the reference host services that the test suites call, like Qt's
 * Q_AUTOTEST_EXPORT: exported only by a build that has them (ACCOUNT_BUILD_INTERNAL).
 */
#ifdef ACCOUNT_BUILD_INTERNAL
#define ACCOUNTHOST_AUTOTEST_EXPORT ACCOUNTHOST_EXPORT
#else
#define ACCOUNTHOST_AUTOTEST_EXPORT
#endif
