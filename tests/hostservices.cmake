add_account_test(hostservices LIBS Qt5::Xml)
