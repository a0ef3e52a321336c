# SPDX-License-Identifier: BSD-3-Clause
# A module that instantiates the same singletons, loaded by the test at run time.
add_library(singletonprobe MODULE singletonprobe.cpp)
target_link_libraries(singletonprobe PRIVATE accounthost ${ACCOUNT_QT}::Core)
add_account_test(singleton LIBS ${CMAKE_DL_LIBS})
add_dependencies(testsingleton singletonprobe)
target_compile_definitions(testsingleton PRIVATE
    SINGLETON_PROBE_MODULE="$<TARGET_FILE:singletonprobe>")
# A type the executable instantiates is shared with a module loaded later only when the
# executable exports its dynamic symbols (-rdynamic); see singleton.h.
set_target_properties(testsingleton PROPERTIES ENABLE_EXPORTS ON)
