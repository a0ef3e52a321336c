#pragma once

// Reaches the store's decoders of stored text (routing table, stored password). AccountDB
// declares this struct its friend.

#include "accountdb.h"

struct AccountDBProbe
{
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
