# SPDX-License-Identifier: BSD-3-Clause
add_account_test(qr LIBS ${ACCOUNT_QT}::Gui)
