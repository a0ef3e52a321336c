// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The one conversion between a stored row's account state and a record's login state.

#include "accountbase.h"
#include "base/account_define.h"

namespace accountstate {

/** A stored row's state as a record's login state: NORMAL reads as logged in. */
inline AccountLogin::LOGIN_STATE fromStored(int accountState)
{
    switch (accountState) {
    case MailAccount::QUIT:
        return AccountLogin::LOGIN_STATE_QUIT;
    case MailAccount::LOCK:
        return AccountLogin::LOGIN_STATE_LOCK;
    case MailAccount::FREEAE:
        return AccountLogin::LOGIN_STATE_FREEAE;
    default:
        return AccountLogin::LOGIN_STATE_LOGIN_YES;
    }
}

/** A record's login state as a stored row's state: anything but logged in is stored as QUIT. */
inline MailAccount::AccountState toStored(int loginState)
{
    return loginState == AccountLogin::LOGIN_STATE_LOGIN_YES ? MailAccount::NORMAL
                                                             : MailAccount::QUIT;
}

} // namespace accountstate
