// SPDX-License-Identifier: BSD-3-Clause
// The stored routing text of an account (a JSON array of module addresses).

#include "accountdb_p.h"
#include "fuzzenv.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    const QString text = fuzzenv::text(data, size);
    const QVector<RouterAddr> routes = AccountDBPrivate::parseRouterText(text);

    // One entry per array element, in order, each field the element's text or empty.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        FUZZ_CHECK(routes.isEmpty());
        return 0;
    }
    const QJsonArray array = doc.array();
    FUZZ_CHECK(routes.size() == array.size());
    for (int i = 0; i < array.size(); ++i) {
        const QJsonObject o = array.at(i).toObject();
        FUZZ_CHECK(routes[i].m_moduleName == o.value(QLatin1String("modName")).toString());
        FUZZ_CHECK(routes[i].m_httpUrl == o.value(QLatin1String("httpUrl")).toString());
        FUZZ_CHECK(routes[i].m_httpsUrl == o.value(QLatin1String("httpsUrl")).toString());
        FUZZ_CHECK(routes[i].m_hashName == o.value(QLatin1String("hashName")).toString());
    }
    return 0;
}
