// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include "cliresult.h"

#include "accountbase.h"

#include <QJsonObject>

/**
 * How the library's records appear in accountctl's results. Tokens are masked unless the
 * user asked for them; passwords, hashes and SMS codes never appear at all.
 */
class ResultView
{
public:
    /** The account's fields (name, identity, token state, routing). */
    static QJsonObject account(const AccountLogin::AccountData& account, bool showToken);
    /** A stored row as the record shown and used: its ID as the user ID, a show name. */
    static AccountLogin::AccountData storedRecord(const MailAccount& row);
    /** ok, code, both messages and the by-products a next step needs. */
    static void addResult(CliResult& out, const AccountLogin::LoginResult& result, bool ok);
    /** The name of a LOGIN_STATE value ("logged-in", "need-refresh", ...). */
    static QString stateName(int state);
    /**
     * accountctl's own words for a result, in both messages: the library's text for the
     * code would name another outcome (its "login successed" for an SMS sent, a QR made).
     */
    static void setOwnMessage(CliResult& out, const QString& text);
    /** The message of a result in words: the library's, the catalogue's, or the code's. */
    static QString refusalText(const AccountLogin::LoginResult& result);
    static QString modeName(int loginMode);
};
