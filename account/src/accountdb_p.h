#pragma once

// Not part of the library's interface.

#include "accountdb.h"

/** The store's decoders of stored text (routing table, stored password), reached directly. */
class AccountDBPrivate
{
public:
    static QVector<RouterAddr> parseRouterText(const QString& text)
    {
        return AccountDB::parseRouterText(text);
    }
    static QString encryptPassword(const QString& password, bool old)
    {
        return AccountDB::instance()->encryptPassword(password, old);
    }
    static QString decryptPassword(const QString& stored, bool old)
    {
        return AccountDB::instance()->decryptPassword(stored, old);
    }
};
