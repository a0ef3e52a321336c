# SPDX-License-Identifier: BSD-3-Clause
add_account_test(hostaccounts LABELS concurrency)
