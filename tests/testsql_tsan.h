#pragma once

// Included once by a suite that runs under ThreadSanitizer.
//
// Qt is not built with TSan: its out-of-line reference counting, QThread, the test watchdog
// and lock hand-over are invisible, so a free inside Qt of data shared through implicit
// sharing looks like a race. glibc guards its time-zone state with an internal lock TSan cannot see
// either. Races with both sides in our own code are still reported.

#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions()
{
    return "race:libQt5Core.so\n"
           "race:libQt5Test.so\n"
           "race:tzset_internal\n";
}
#endif
