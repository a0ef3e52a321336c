#pragma once

// What a failed QCOMPARE prints for the library's values.

#include "accountbase.h"

#include <QString>
#include <QtTest>

namespace QTest {
template<>
inline char* toString(const AccountLogin::LoginResult& r)
{
    return qstrdup(QStringLiteral("LoginResult(code %1, \"%2\")")
                       .arg(r.getCode(), r.getErrorString())
                       .toUtf8()
                       .constData());
}
} // namespace QTest
