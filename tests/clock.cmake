# The local-time helper is internal to the library: the suite builds its source directly.
add_account_test(clock)
target_sources(testclock PRIVATE ${PROJECT_SOURCE_DIR}/account/src/accountclock.cpp)
