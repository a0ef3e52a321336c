#pragma once

#include "accountbase.h"

/**
 * Stores a logged-in account as the host does: its row in the store (the password only with
 * `keepPassword`, encrypted there) and the host's in-memory list. False when the store
 * cannot be written.
 */
bool saveLoggedInAccount(const AccountLogin::AccountData& account, bool keepPassword);
