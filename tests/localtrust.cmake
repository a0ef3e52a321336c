# SPDX-License-Identifier: BSD-3-Clause
# The serve set-up and accountctl run as another user come from the command-line host.
if(TARGET accountctl AND TARGET accountctlloopback)
    add_account_test(localtrust LIBS accountctlloopback ${ACCOUNT_QT}::Gui)
    add_dependencies(testlocaltrust accountctl)
    target_compile_definitions(testlocaltrust PRIVATE ACCOUNTCTL_PATH="$<TARGET_FILE:accountctl>")
else()
    add_account_test(localtrust LIBS ${ACCOUNT_QT}::Gui)
endif()
