# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into a temporary prefix and builds hosts against it out of tree, so it
# needs the compilers, CMake and the generator this build uses, and clang++ besides g++.
find_program(ACCOUNT_TEST_GXX NAMES g++)
find_program(ACCOUNT_TEST_CLANGXX NAMES clang++)
foreach(tool ACCOUNT_TEST_GXX ACCOUNT_TEST_CLANGXX)
    if(NOT ${tool})
        set(${tool} "")
    endif()
endforeach()
set(ACCOUNT_TEST_SANITIZE_FLAGS "")
if(ACCOUNT_SANITIZE)
    set(ACCOUNT_TEST_SANITIZE_FLAGS "-fsanitize=address,undefined")
endif()

# The man page is made only where help2man was found.
set(ACCOUNT_TEST_MAN "")
if(TARGET accountctl-man)
    set(ACCOUNT_TEST_MAN "${CMAKE_INSTALL_MANDIR}/man1/accountctl${ACCOUNT_NAME_SUFFIX}.1")
endif()

set(ACCOUNT_TEST_WIDGETS 0)
if(TARGET accountwidgets)
    set(ACCOUNT_TEST_WIDGETS 1)
endif()

add_account_test(package)
target_compile_definitions(testpackage PRIVATE
    ACCOUNT_TEST_WIDGETS=${ACCOUNT_TEST_WIDGETS}
    ACCOUNT_TEST_CMAKE="${CMAKE_COMMAND}"
    ACCOUNT_TEST_GENERATOR="${CMAKE_GENERATOR}"
    ACCOUNT_TEST_MAKE_PROGRAM="${CMAKE_MAKE_PROGRAM}"
    ACCOUNT_TEST_CXX="${CMAKE_CXX_COMPILER}"
    ACCOUNT_TEST_GXX="${ACCOUNT_TEST_GXX}"
    ACCOUNT_TEST_CLANGXX="${ACCOUNT_TEST_CLANGXX}"
    ACCOUNT_TEST_SANITIZE_FLAGS="${ACCOUNT_TEST_SANITIZE_FLAGS}"
    ACCOUNT_TEST_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
    ACCOUNT_TEST_BINDIR="${CMAKE_INSTALL_BINDIR}"
    ACCOUNT_TEST_MAN="${ACCOUNT_TEST_MAN}"
    ACCOUNT_TEST_INCLUDEDIR="${CMAKE_INSTALL_INCLUDEDIR}"
    ACCOUNT_TEST_SUFFIX="${ACCOUNT_NAME_SUFFIX}"
    ACCOUNT_TEST_QT="${ACCOUNT_QT}"
    ACCOUNT_TEST_QT_MAJOR="${ACCOUNT_QT_MAJOR_VERSION}"
    ACCOUNT_TEST_VERSION="${PROJECT_VERSION}"
    ACCOUNT_TEST_PACKAGE="${ACCOUNT_PACKAGE_NAME}"
    ACCOUNT_TEST_INCLUDE_SUBDIR="${ACCOUNT_INCLUDE_SUBDIR}"
    ACCOUNT_TEST_QT_CORE_SONAME="lib${ACCOUNT_QT}Core.so.${ACCOUNT_QT_MAJOR_VERSION}")
# Installs what every other target built.
set_tests_properties(package PROPERTIES TIMEOUT 900)
