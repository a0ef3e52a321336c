add_account_test(interfaceconcurrency LABELS concurrency)
# Under ThreadSanitizer, ignore only hand-overs inside uninstrumented system libraries.
set_property(TEST interfaceconcurrency APPEND PROPERTY ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1 second_deadlock_stack=1 suppressions=${CMAKE_CURRENT_SOURCE_DIR}/interfaceconcurrency.tsan.supp")
