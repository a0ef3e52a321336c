add_account_test(httpclient LIBS PkgConfig::CURL Qt5::Network)
