# SPDX-License-Identifier: BSD-3-Clause
# accountdemo gui in a real window beside accountdemo serve, driven from outside by xdotool.
if(TARGET accountwidgets AND TARGET accountdemo)
    add_account_test(demogui LABELS widgets)
    target_compile_definitions(testdemogui PRIVATE ACCOUNTDEMO_PROGRAM="$<TARGET_FILE:accountdemo>")
    add_dependencies(testdemogui accountdemo)
endif()
