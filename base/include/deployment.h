// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accounthost_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

/**
 * Deployment values: host names, keys, the hashing prefix, the database password, the
 * legacy mail domain, the SIM identifiers and the group default address. Nothing of this is
 * compiled in. Read from an INI file (format in the README) found at, in order:
 * load()'s argument, $ACCOUNT_DEPLOYMENT, the setting "deploymentFile",
 * HostPaths::dataDir() + "/deployment.ini".
 *
 * A missing file or key never crashes: value() returns an empty text, the first miss of
 * each key is logged once, and isValid()/errorString() tell the host what is wrong.
 *
 * The file is refused when it is another user's (root's excepted), writable by group or
 * others, empty or not UTF-8 text (damaged, or a write cut short), and when it is the data
 * directory's own and that directory cannot be trusted (HostPaths::dataDirError()). One that
 * others may read is used with one warning line, and made 0600 when it is the user's. Every
 * value must have its key's form (README's table): a malformed one makes isValid() false,
 * errorString() names the key and the form (never the value), and value() returns "" for it.
 */
class ACCOUNTHOST_EXPORT Deployment
{
public:
    /** Loads (or reloads) the file; false when it is refused, lacks a required key or holds
     * a malformed value. */
    static bool load(const QString& path = QString());
    static bool isValid();
    /** Empty when valid; else names the file and the reason: the missing keys, every
     * malformed key with its form, or why the file is not trusted. */
    static QString errorString();
    static QString filePath();

    /** `key` as "group/name", e.g. "hosts/authProduction". Empty when missing. */
    static QString value(const QString& key);
    static QByteArray bytes(const QString& key) { return value(key).toUtf8(); }
    /** Every key a valid file must hold. */
    static QStringList requiredKeys();
};
