// SPDX-License-Identifier: BSD-3-Clause
// The service-status reply.

#include "accountnetprobe.h"
#include "fuzzenv.h"

#include <QJsonDocument>
#include <QJsonObject>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzenv::ensure();
    const QString body = fuzzenv::text(data, size);

    // Only a JSON true under data.isDown may report the system as down; anything else keeps
    // the value the caller started with.
    const QJsonObject reply = QJsonDocument::fromJson(body.toUtf8()).object();
    const QJsonValue isDown
        = reply.value(QLatin1String("data")).toObject().value(QLatin1String("isDown"));
    for (const bool start : {false, true}) {
        bool status = start;
        AccountNetProbe::parseUserDomainStatus(body, status);
        if (isDown.isUndefined()) {
            FUZZ_CHECK(status == start);
        } else {
            FUZZ_CHECK(status == (isDown.isBool() && isDown.toBool()));
        }
    }
    return 0;
}
