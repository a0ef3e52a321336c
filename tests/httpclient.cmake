# SPDX-License-Identifier: BSD-3-Clause
add_account_test(httpclient LIBS PkgConfig::CURL ${ACCOUNT_QT}::Network)
