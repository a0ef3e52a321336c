# SPDX-License-Identifier: BSD-3-Clause
if(TARGET accountwidgets)
    add_account_test(logindialog LIBS accountwidgets ${ACCOUNT_QT}::Widgets LABELS widgets)
endif()
