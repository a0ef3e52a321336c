add_account_test(hostservices LIBS ${ACCOUNT_QT}::Xml)
