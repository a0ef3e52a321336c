// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Drives the reply parsers of AccountNet on a given body, without a network exchange.

#include "accountnet_p.h"

#include <QDomElement>

struct AccountNetProbe : AccountNetPrivate
{
    /** This device's ID as the probe sets it; replies naming it are about this device. */
    static QString deviceId() { return QStringLiteral("FUZZDEVICE0000000000000000000001"); }

    /** One object per process (construction costs a status round trip). */
    static AccountNet& net()
    {
        static AccountNet* object
            = new AccountNet(AccountLogin::AccountData(), AccountLogin::LoginParam());
        return *object;
    }

    /** Forgets the previous input: fresh result and account, `body` as the stored reply. */
    static void reset(AccountNet& n, const QString& body)
    {
        result(n) = AccountLogin::LoginResult();
        result(n).setDeviceID(deviceId());
        result(n).setResBody(body);
        account(n) = AccountLogin::AccountData();
    }

    static bool parserReturn(AccountNet& n, QDomElement& root)
    {
        return AccountNetPrivate::parserReturn(n, root, QStringLiteral("fuzz"));
    }
    static bool parserGetToken(AccountNet& n, QDomElement& root)
    {
        return AccountNetPrivate::parserGetToken(n, root, QStringLiteral("fuzz"));
    }
};
