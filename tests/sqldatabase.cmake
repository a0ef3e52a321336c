# SPDX-License-Identifier: BSD-3-Clause
add_account_test(sqldatabase LABELS concurrency)
# The suite counts key derivations by defining OpenSSL's entry points itself: the libraries
# loaded with it must bind to those.
set_target_properties(testsqldatabase PROPERTIES ENABLE_EXPORTS ON)
