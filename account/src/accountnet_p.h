// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// Helpers shared by the source units of AccountNet; not part of the library's interface.

#include "accountbase.h"
#include "accountglobal_p.h"
#include "accountnet.h"

#include <QMap>
#include <QPair>
#include <QString>
#include <QVector>

class QDomDocument;

namespace accountnet {

/** How long one request to the service may take, connection and reply included. */
constexpr int kRequestTimeoutMs = 30000;

/** The configuration singleton (built by the first exchange). */
AccountNetConfig* config();

/** The text a login QR code encodes for `sessionID`, as the phone application reads it. */
QString loginQrContent(const QString& sessionID);

/** The fixed mask written in place of a credential; it tells nothing of the value or its length. */
extern const QString kMask;

/**
 * Code -2 and the host's text for the HTTP client's error `err`: in English as the host gives
 * it, and in Chinese as the catalogue translates it (context "CloudError").
 */
ACCOUNT_AUTOTEST_EXPORT void setNetworkError(AccountLogin::LoginResult& result, int err);

/** `text` with &, < and > escaped as XML character data. */
QString xmlEscape(const QString& text);

/** "<?xml ...?><root><k>v</k>...</root>" on one line, children in the given order. */
QString xmlBody(const QVector<QPair<QString, QString>>& children);

/** Headers as "key: value" joined by ",", in key order. */
QString headerText(const QMap<QString, QString>& headers);

/**
 * Parses an XML reply into `doc`. A body with a document type declaration, elements nested
 * deeper than kMaxXmlDepth, or beyond the size and count bounds below is refused before the
 * DOM parser sees it: QDomDocument can be driven into stack exhaustion by deep nesting, into
 * time quadratic in the attributes of one element, and into some 60 times the reply's size
 * in memory. A refusal reads like a parse error.
 */
bool parseXmlReply(const QString& body, QDomDocument& doc, QString& error, int& line, int& column);
constexpr int kMaxXmlDepth = 64;
/** The service's XML replies are a few hundred characters; a slide puzzle carries its two
 *  pictures as Base64 text, well under this. */
constexpr int kMaxXmlChars = 1024 * 1024;
constexpr int kMaxXmlElements = 1024;
constexpr int kMaxXmlAttributes = 1024;
constexpr int kMaxXmlAttributesPerElement = 32;

/**
 * A token lifetime (seconds) from a reply as the records keep it: 0 or less is no lifetime
 * (false: every check would become a refresh round trip); one beyond kMaxTokenLifetime is
 * taken as that, so that it still comes due.
 */
bool usableTokenLifetime(qint64 seconds, qint64& kept);
constexpr qint64 kMaxTokenLifetime = 30 * 24 * 3600;

/**
 * True when a token or ID taken from a reply can be used as it stands: no control character
 * (C0, DEL, C1), no line or paragraph separator, no lone surrogate and no U+FFFD (bytes that
 * were not UTF-8). Such values go into request headers, XML bodies, file names and the store;
 * a reply carrying another is malformed. The empty text passes (its own checks apply).
 */
bool isCleanReplyValue(const QString& value);

/**
 * The port the status query asks the client for where its URL names none: 443 when "https"
 * appears anywhere in the URL, else 80. Exported for the suite.
 */
ACCOUNT_AUTOTEST_EXPORT int statusPort(const QString& url);

/**
 * A reply (or a value from one) for a log line, before the line is masked: cut after at most
 * kLogReplyChars characters, with its full length noted. The cut goes before the element or
 * member it would split, where one starts shortly before: the mask then sees no credential cut
 * off, which it would mask up to the end of the line, the note included.
 */
QString replyForLog(const QString& reply);
constexpr int kLogReplyChars = 4096;

} // namespace accountnet

/** AccountNet's reply parsers and state, reached without an exchange (fed a stored body). */
class AccountNetPrivate
{
public:
    static AccountLogin::LoginResult& result(AccountNet& n) { return n.m_loginResult; }
    static AccountLogin::AccountData& account(AccountNet& n) { return n.m_currentUser; }

    static bool parserReturn(AccountNet& n, QDomElement& root, const QString& loginTab)
    {
        return n.parserReturn(root, loginTab);
    }
    static bool parserGetToken(AccountNet& n, QDomElement& root, const QString& loginTab)
    {
        return n.parserGetToken(root, loginTab);
    }
    static QString masked(const AccountNet& n, const QString& text) { return n.masked(text); }
    static bool parserAuthorizeInfo(AccountNet& n) { return n.parserAuthorizeInfo(); }
    /** The last device-authorization reply carried a decision (granted or refused). */
    static bool authorizationDecided(const AccountNet& n) { return n.m_authorizationDecided; }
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
