// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Not part of the host services' interface: the store's key choice, as the database wrapper
// and the password encoder use it, and the hooks the suites drive it with.

#include "accounthostglobal_p.h"

#include <QByteArray>
#include <QString>

namespace storecipher {
/** The stored form of `text` under the 32-byte `key`; empty on failure. */
QString encode(const QString& text, const QByteArray& key);
/** False when `text` is not a stored form made with `key` (the tag proves the key). */
bool decode(const QString& text, const QByteArray& key, QString& plainText);
} // namespace storecipher

namespace storekeys {

struct Choice
{
    QString databaseKey; ///< empty when `error` says why there is none
    QString error; ///< names the keyring and what is wrong with it
};

/**
 * The key to open the store `name` in `dir` with, when the caller was given the deployment's
 * database password `deploymentKey`: the deployment's, or the keyring's for a store that lives
 * there (creating a new store's keys, or moving an existing store, when the keyring can).
 * Any other key is returned as it is. Bounded: every keyring call gives up after
 * keyringTimeoutMs().
 */
Choice choose(const QString& name, const QString& dir, const QString& deploymentKey);

/** The store key (64 hex) for the store in HostPaths::databaseDir(). */
QByteArray storeKeyHex();

/** The steps of a move, in order; a test kills the process at one of them. */
enum MoveStep {
    KeysInKeyring = 1, ///< new keys written to the keyring and read back
    StoreLocked, ///< the store held exclusively, rollback journal
    MarkedMoving, ///< the marker says a move is under way
    PasswordsReencrypted, ///< the transaction that re-encrypts every password committed
    Rekeyed, ///< PRAGMA rekey done
    MarkedKeyring, ///< the marker says the keyring holds the keys
};
using StepHook = void (*)(MoveStep);
ACCOUNTHOST_AUTOTEST_EXPORT void setMoveStepHook(StepHook hook);

/** How long one keyring call may take, in ms (default 5000); returns the previous value. */
ACCOUNTHOST_AUTOTEST_EXPORT int setKeyringTimeoutMs(int ms);
int keyringTimeoutMs();

} // namespace storekeys
