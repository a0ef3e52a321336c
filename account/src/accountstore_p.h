// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Not part of the library's interface.

#include "accountbase.h"
#include "base/account_define.h"

namespace accountrecord {

/**
 * Every field of a record that a stored row gives, except the token and its two times, which
 * the registry takes only while the token runs.
 */
void fillFromRow(AccountLogin::AccountData& record, const MailAccount& row);

} // namespace accountrecord
