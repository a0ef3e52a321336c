# SPDX-License-Identifier: BSD-3-Clause
# A GUI application object, so that the primary screen (offscreen) is there.
add_account_test(config LIBS ${ACCOUNT_QT}::Gui)
