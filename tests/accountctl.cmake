# SPDX-License-Identifier: BSD-3-Clause
# Runs the accountctl and accountdemo executables as child processes and links their pieces
# for the unit checks.
if(TARGET accountctl AND TARGET accountdemo)
    add_account_test(accountctl LIBS accountctlloopback ${ACCOUNT_QT}::Gui PkgConfig::QRENCODE)
    add_dependencies(testaccountctl accountctl accountdemo)
    target_compile_definitions(testaccountctl PRIVATE ACCOUNTCTL_PATH="$<TARGET_FILE:accountctl>"
        ACCOUNTDEMO_PATH="$<TARGET_FILE:accountdemo>"
        ACCOUNTCTL_COMPLETION="${PROJECT_SOURCE_DIR}/tools/accountctl/accountctl.bash")
    if(TARGET accountctl-man)
        add_dependencies(testaccountctl accountctl-man)
        target_compile_definitions(testaccountctl PRIVATE
            ACCOUNTCTL_MAN="${CMAKE_BINARY_DIR}/tools/accountctl${ACCOUNT_NAME_SUFFIX}.1")
    endif()
    set_tests_properties(accountctl PROPERTIES TIMEOUT 600)
endif()
