add_account_test(qr LIBS ${ACCOUNT_QT}::Gui)
