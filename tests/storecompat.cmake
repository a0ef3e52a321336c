# SPDX-License-Identifier: BSD-3-Clause
# The store probe of this build, and the cross-version suite that hands its stores to the build
# of the other Qt major version named by ACCOUNT_COMPAT_BUILD_DIR (skipped when none is given).
add_executable(storeprobe storeprobe.cpp)
target_link_libraries(storeprobe PRIVATE account accounthost accounttesting)
target_include_directories(storeprobe PRIVATE ${PROJECT_SOURCE_DIR}/account/src)

set(ACCOUNT_COMPAT_BUILD_DIR "" CACHE PATH
    "Build tree of the other Qt major version, for the cross-version store suite")
set(other_probe "")
if(ACCOUNT_COMPAT_BUILD_DIR)
    set(other_probe ${ACCOUNT_COMPAT_BUILD_DIR}/tests/storeprobe)
endif()
add_account_test(storecompat)
add_dependencies(teststorecompat storeprobe)
target_compile_definitions(teststorecompat PRIVATE
    STORE_PROBE="$<TARGET_FILE:storeprobe>" OTHER_STORE_PROBE="${other_probe}")
