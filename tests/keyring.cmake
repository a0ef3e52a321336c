# SPDX-License-Identifier: BSD-3-Clause
# Makes its own session bus and Secret Service (dbus-daemon, gnome-keyring-daemon) per test and
# runs the store and accountctl in child processes on them.
add_account_test(keyring LIBS ${ACCOUNT_QT}::DBus)
if(TARGET accountctl)
    add_dependencies(testkeyring accountctl)
    target_compile_definitions(testkeyring PRIVATE ACCOUNTCTL_PATH="$<TARGET_FILE:accountctl>")
endif()
