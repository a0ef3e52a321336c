// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "accountdb.h"
#include "accountmanager.h"
#include "sqlquery.h"

#include <QString>
#include <QVariant>

/** What the suites on a real store share: instances of their own, and a look past the store. */
namespace StoreFixture {

/** A store of the test's own: the singleton's constructor is protected. */
class Store : public AccountDB
{
public:
    Store() = default;
    ~Store() override = default;
};

/** A registry over a store of the test's own. */
class Registry : public AccountManager
{
public:
    explicit Registry(AccountDB* store)
        : AccountManager(store)
    {
    }
    ~Registry() = default;
};

/** One column of one row, read past the store; invalid when the row or the read fails. */
inline QVariant column(AccountDB& store, int id, const QString& name)
{
    SqlQuery q(store.db());
    q.prepare(QStringLiteral("SELECT %1 FROM t_account WHERE accountID=?").arg(name));
    q.addBindValue(id);
    if (!q.blockExec(QString()) || !q.next()) {
        return QVariant();
    }
    return q.value(0);
}

} // namespace StoreFixture
