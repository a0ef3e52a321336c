add_account_test(secrets LIBS ${ACCOUNT_QT}::Gui)
