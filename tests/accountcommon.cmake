# SPDX-License-Identifier: BSD-3-Clause
# The QR writer is raced from several threads: CI runs this suite under ThreadSanitizer too.
add_account_test(accountcommon LABELS concurrency)
# Qt and libqrencode are not built with ThreadSanitizer; judge only accesses made by
# instrumented code (see interfaceconcurrency.cmake).
set_property(TEST accountcommon APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
