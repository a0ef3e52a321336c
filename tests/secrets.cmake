# SPDX-License-Identifier: BSD-3-Clause
add_account_test(secrets LIBS ${ACCOUNT_QT}::Gui)
