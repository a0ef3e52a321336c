# SPDX-License-Identifier: BSD-3-Clause
# The dialog in a real window: loginscreens opens each page against the loopback service and
# saves it (scripts/screenshots.sh puts its pictures into docs/screenshots); the suite runs it
# under Xvfb and reads the pictures back.
if(TARGET accountwidgets)
    add_executable(loginscreens loginscreens.cpp)
    target_link_libraries(loginscreens PRIVATE accountwidgets accounttesting ${ACCOUNT_QT}::Widgets)
    add_account_test(screenshots LIBS ${ACCOUNT_QT}::Gui LABELS widgets)
    target_compile_definitions(testscreenshots PRIVATE
        LOGINSCREENS_PROGRAM="$<TARGET_FILE:loginscreens>")
    add_dependencies(testscreenshots loginscreens)
endif()
