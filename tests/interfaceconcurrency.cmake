# SPDX-License-Identifier: BSD-3-Clause
add_account_test(interfaceconcurrency LABELS concurrency)
# Qt, glibc, libcurl and OpenSSL are not built with ThreadSanitizer: a thread's end inside
# QThread and the locks inside those libraries are invisible to it. Judging only accesses made
# by instrumented code keeps every race between our own threads reported and drops those
# hand-overs, without suppressing any of our frames.
set_property(TEST interfaceconcurrency APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
