# SPDX-License-Identifier: BSD-3-Clause
# A large table is read on threads of its own: ThreadSanitizer runs it too.
add_account_test(store LABELS concurrency)
