add_account_test(httpclient LIBS PkgConfig::CURL ${ACCOUNT_QT}::Network)
