add_account_test(qr LIBS Qt5::Gui)
