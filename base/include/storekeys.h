// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"

#include <QString>

/**
 * Where the keys of the account store live. A new store, when a Secret Service (GNOME
 * Keyring, KWallet) is reachable and unlocked, gets a database password and a store key of
 * its own, kept in the user's desktop keyring; a store made with the deployment's keys is
 * moved there when it is opened (the host setting "secretStore" = "file" keeps the
 * deployment's keys). The keyring entry is named by keyringService() and the store's path.
 * Every keyring call is bounded (a few seconds).
 */
class ACCOUNTHOST_EXPORT StoreKeys
{
public:
    enum class Where {
        Deployment, ///< the deployment file's keys/databasePassword and keys/storeKey
        Keyring, ///< the desktop keyring
        Moving, ///< a move into the keyring was cut short; the next open finishes it
    };

    /** Where the keys of the store `name` in `dir` (empty: HostPaths::databaseDir()) are. */
    static Where where(
        const QString& dir = QString(), const QString& name = QStringLiteral("accountdb"));
    /** One line for people: where(), and the keyring entry or the deployment file. */
    static QString describe(
        const QString& dir = QString(), const QString& name = QStringLiteral("accountdb"));

    /**
     * Moves the store into the keyring now, whatever "secretStore" says. Empty on success (or
     * when it is there already); else why not (the store is left as it was). The store must
     * not be open in this or another process.
     */
    static QString moveToKeyring(
        const QString& dir = QString(), const QString& name = QStringLiteral("accountdb"));

    /** The last failure to find a store's keys in this process (names the keyring); else empty. */
    static QString errorString();

    /** The service name of the keyring entries. */
    static QString keyringService();
};
