// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Included once by a suite that runs under ThreadSanitizer.
//
// glibc guards its time-zone state with an internal lock TSan cannot see. Qt is not named
// here: a pattern matches any frame of either stack, and Qt's frames are under every thread
// it starts and every test slot, so it would hide our own races too.

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return "race:tzset_internal\n";
}
#endif
