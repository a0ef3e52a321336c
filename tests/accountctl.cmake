# Runs the accountctl executable as a child process and links its pieces for the unit checks.
if(TARGET accountctl)
    add_account_test(accountctl LIBS accountctlcore Qt5::Gui PkgConfig::QRENCODE)
    add_dependencies(testaccountctl accountctl)
    target_compile_definitions(testaccountctl PRIVATE ACCOUNTCTL_PATH="$<TARGET_FILE:accountctl>")
    set_tests_properties(accountctl PROPERTIES TIMEOUT 600)
endif()
