# SPDX-License-Identifier: BSD-3-Clause
add_account_test(hostservices LIBS ${ACCOUNT_QT}::Xml)
