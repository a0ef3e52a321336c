# SPDX-License-Identifier: BSD-3-Clause
# A host of its own that supplies only the declared platform interfaces: the reference host's
# sources built once more, with every symbol beyond those interfaces withheld from the library
# (partshost/withheld.map), and a program on it that logs in. The suite runs that program.
get_target_property(partshost_sources accounthost SOURCES)
add_library(accounthostparts SHARED ${partshost_sources})
target_compile_definitions(accounthostparts PRIVATE
    $<TARGET_PROPERTY:accounthost,COMPILE_DEFINITIONS> accounthost_EXPORTS)
target_include_directories(accounthostparts PRIVATE
    $<TARGET_PROPERTY:accounthost,INCLUDE_DIRECTORIES>)
target_link_libraries(accounthostparts PRIVATE $<TARGET_PROPERTY:accounthost,LINK_LIBRARIES>)
target_link_options(accounthostparts PRIVATE
    -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/partshost/withheld.map)
set_target_properties(accounthostparts PROPERTIES LINK_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/partshost/withheld.map)

add_executable(partshost partshost/main.cpp)
target_link_libraries(partshost PRIVATE accountcore accounthostparts ${ACCOUNT_QT}::Core ${CMAKE_DL_LIBS})
target_include_directories(partshost PRIVATE $<TARGET_PROPERTY:accounthost,INCLUDE_DIRECTORIES>)

add_account_test(partshost)
add_dependencies(testpartshost partshost)
target_compile_definitions(testpartshost PRIVATE PARTS_HOST="$<TARGET_FILE:partshost>")
