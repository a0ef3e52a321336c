# SPDX-License-Identifier: BSD-3-Clause
# The suite's host encoder can be made to stall (a keyring-backed encoder waits for the
# desktop's keyring); exported from the executable, it takes the reference host's place.
add_account_test(registrystall LABELS concurrency)
set_target_properties(testregistrystall PROPERTIES ENABLE_EXPORTS ON)
set_property(TEST registrystall APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 ignore_noninstrumented_modules=1 suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp")
