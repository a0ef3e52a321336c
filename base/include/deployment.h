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
 */
class ACCOUNTHOST_EXPORT Deployment
{
public:
    /** Loads (or reloads) the file; false when it is missing or lacks a required key. */
    static bool load(const QString& path = QString());
    static bool isValid();
    /** Empty when valid; else names the file or the missing keys. */
    static QString errorString();
    static QString filePath();

    /** `key` as "group/name", e.g. "hosts/authProduction". Empty when missing. */
    static QString value(const QString& key);
    static QByteArray bytes(const QString& key) { return value(key).toUtf8(); }
    /** Every key a valid file must hold. */
    static QStringList requiredKeys();
};
