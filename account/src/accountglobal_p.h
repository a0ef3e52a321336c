// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Not part of the library's interface.

#include "account_export.h"

/**
 * Marks an internal that the test suites, fuzzers and benchmarks call, like Qt's
 * Q_AUTOTEST_EXPORT: exported only by a build that has them (ACCOUNT_BUILD_INTERNAL), hidden
 * in a build for installing.
 */
#ifdef ACCOUNT_BUILD_INTERNAL
#define ACCOUNT_AUTOTEST_EXPORT ACCOUNT_EXPORT
#else
#define ACCOUNT_AUTOTEST_EXPORT
#endif
