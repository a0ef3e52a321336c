// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Not part of the host services' interface: bounded calls into the desktop keyring.

#include "accounthostglobal_p.h"

#include <QByteArray>
#include <QString>

namespace secretservice {

enum class State {
    Found, ///< read: the secret is in `secret`; write: written
    Absent, ///< no such entry (and the keyring is unlocked)
    Locked, ///< the entry, or the collection a write goes to, is locked
    NoService, ///< no session bus, or no Secret Service on it
    NoAnswer, ///< the Secret Service took the call and did not answer in time
    Failed, ///< anything else; `detail` says what
};

struct Reply
{
    State state = State::Failed;
    QByteArray secret;
    QString detail;
};

/**
 * Each returns within `timeoutMs` (and a little): a QtKeychain job that is still running then
 * goes on in the keyring's own thread and deletes itself when it finishes. Never falls back to
 * QtKeychain's plain-text store.
 */
ACCOUNTHOST_AUTOTEST_EXPORT Reply read(const QString& service, const QString& key, int timeoutMs);
Reply write(const QString& service, const QString& key, const QByteArray& secret, int timeoutMs);
/** Whether a write could go through now: Found when it can, else why not. */
Reply writable(int timeoutMs);

/** For people: what a reply that is not Found means, naming the keyring. */
QString describe(const Reply& reply);

} // namespace secretservice
