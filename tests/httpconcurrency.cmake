# SPDX-License-Identifier: BSD-3-Clause
add_account_test(httpconcurrency LABELS concurrency)
# The suite counts libcurl's multi handles by defining its entry point itself.
set_target_properties(testhttpconcurrency PROPERTIES ENABLE_EXPORTS ON)
