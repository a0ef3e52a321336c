#pragma once

// Drives the reply parsers of AccountNet on a given body, without a network exchange.
// AccountNet declares this struct its friend.

#include "accountnet.h"

#include <QDomElement>

struct AccountNetProbe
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
        n.m_loginResult = AccountLogin::LoginResult();
        n.m_loginResult.setDeviceID(deviceId());
        n.m_loginResult.setResBody(body);
        n.m_currentUser = AccountLogin::AccountData();
    }

    static AccountLogin::LoginResult& result(AccountNet& n) { return n.m_loginResult; }
    static AccountLogin::AccountData& account(AccountNet& n) { return n.m_currentUser; }

    static bool parserReturn(AccountNet& n, QDomElement& root)
    {
        return n.parserReturn(root, QStringLiteral("fuzz"));
    }
    static bool parserGetToken(AccountNet& n, QDomElement& root)
    {
        return n.parserGetToken(root, QStringLiteral("fuzz"));
    }
    static QString masked(const AccountNet& n, const QString& text) { return n.masked(text); }
    static bool parserAuthorizeInfo(AccountNet& n) { return n.parserAuthorizeInfo(); }
    static bool parseSendSingleMsgResult(AccountNet& n) { return n.parseSendSingleMsgResult(); }
    static bool getSlidePuzzle(AccountNet& n) { return n.getSlidePuzzle(); }
    static void parseUserDomainStatus(const QString& body, bool& status)
    {
        AccountNet::parseUserDomainStatus(body, status);
    }
    static qint64 parserLoginCloudResponse(AccountNet& n, const QString& plain)
    {
        return n.parserLoginCloudResponse(plain);
    }
};
