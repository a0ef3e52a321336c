// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// What a failed QCOMPARE prints for the library's values: one definition for every suite.

#include "accountbase.h"

#include <QDebug>
#include <QString>
#include <QtTest>

namespace QTest {

/** The result's own debug form: code, both messages and the record IDs, never a proof. */
template<>
inline char* toString(const AccountLogin::LoginResult& r)
{
    QString text;
    QDebug(&text) << r;
    return qstrdup(text.toUtf8().constData());
}

template<>
inline char* toString(const AccountLogin::LOGIN_STATE& s)
{
    static const char* const names[]
        = {"LOGIN_YES", "LOGIN_NO", "NEED_REFRESH_TOKEN", "IS_LOGINING", "QUIT", "LOCK", "FREEAE"};
    const int i = int(s);
    return i >= 0 && i < 7 ? qstrdup(names[i]) : qstrdup(QByteArray::number(i).constData());
}

} // namespace QTest
