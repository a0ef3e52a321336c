add_account_test(secrets LIBS Qt5::Gui)
