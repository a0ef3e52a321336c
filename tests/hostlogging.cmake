# SPDX-License-Identifier: BSD-3-Clause
add_account_test(hostlogging LIBS PkgConfig::LOG4CPP LABELS concurrency)
