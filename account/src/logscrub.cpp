// SPDX-License-Identifier: BSD-3-Clause
#include "logscrub.h"

#include "accountcommon.h"

#include <QRegularExpression>
#include <QSet>
#include <QUrl>
#include <QVector>

#include <algorithm>

namespace logscrub {

namespace {

const QString kMask = QStringLiteral("******");

enum class Role {
    Plain,
    Credential,
    Account,
    FileName,
};

struct Names
{
    QSet<QString> credentials;
    QSet<QString> accounts;
    QSet<QString> files;

    Role of(const QString& name) const
    {
        if (credentials.contains(name)) {
            return Role::Credential;
        }
        if (accounts.contains(name)) {
            return Role::Account;
        }
        return files.contains(name) ? Role::FileName : Role::Plain;
    }
};

// Where the requests, the service's replies and our own pieces put a credential or the
// account name. A record, task or session ID is a proof too: polling with it yields the
// token once the phone has confirmed. "data" is the encrypted login reply.
const Names& jsonNames()
{
    static const Names names {
        {QStringLiteral("dycpwd"), QStringLiteral("secinfo"), QStringLiteral("token"),
            QStringLiteral("data"), QStringLiteral("verfycode"), QStringLiteral("puzzleVerfycode"),
            QStringLiteral("appKey"), QStringLiteral("logInAuthInfoRecordId"),
            QStringLiteral("authRecordID"), QStringLiteral("taskID")},
        {QStringLiteral("msisdn"), QStringLiteral("account")}, {}};
    return names;
}

const Names& xmlNames()
{
    static const Names names {
        {QStringLiteral("token"), QStringLiteral("secinfo"), QStringLiteral("verfycode"),
            QStringLiteral("puzzleVerfycode"), QStringLiteral("appKey"),
            QStringLiteral("authRecordID"), QStringLiteral("taskID")},
        {QStringLiteral("msisdn"), QStringLiteral("account")}, {}};
    return names;
}

// "name=value" in query strings and header values.
const Names& parameterNames()
{
    static const Names names {
        {QStringLiteral("sID"), QStringLiteral("userInfo"), QStringLiteral("token")},
        {QStringLiteral("routeCode")}, {}};
    return names;
}

// ", key = value" pieces of our own lines.
const Names& pieceNames()
{
    static const Names names {{QStringLiteral("token")},
        {QStringLiteral("account"), QStringLiteral("accName")}, {QStringLiteral("QRcodeSavePath")}};
    return names;
}

// "name1|name2|..." of every name with a role, for a regular expression.
QString alternation(const Names& names)
{
    QStringList all;
    for (const QSet<QString>* set : {&names.credentials, &names.accounts, &names.files}) {
        for (const QString& name : *set) {
            all << QRegularExpression::escape(name);
        }
    }
    all.sort();
    return all.join(QLatin1Char('|'));
}

QString jsonEscaped(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    text.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return text;
}

QString xmlEscaped(QString text)
{
    text.replace(QLatin1Char('&'), QLatin1String("&amp;"));
    text.replace(QLatin1Char('<'), QLatin1String("&lt;"));
    text.replace(QLatin1Char('>'), QLatin1String("&gt;"));
    return text;
}

class Scrub
{
public:
    Scrub(const QString& line, const Secrets& secrets)
        : m_line(line)
        , m_account(secrets.account)
        , m_maskedAccount(AccountCommon::AccountDesensitization(secrets.account))
    {
        for (const QString& value : secrets.values) {
            if (value.size() >= kMinValue) {
                m_forms << value << jsonEscaped(value) << xmlEscaped(value)
                        << QString::fromLatin1(QUrl::toPercentEncoding(value));
            }
        }
    }

    // The whole value at [start, end) in its role; `quoted` replaces a bare JSON scalar.
    void value(int start, int end, Role role, bool quoted = false)
    {
        const QString text = m_line.mid(start, end - start);
        const QString mask = quoted ? QLatin1Char('"') + kMask + QLatin1Char('"') : kMask;
        switch (role) {
        case Role::Credential:
            add(start, end, mask);
            return;
        case Role::Account:
            if (!text.isEmpty()) {
                add(start, end, maskedAccount(text));
            }
            return;
        case Role::FileName: {
            // A QR image is named after the proof it carries: the directory and type stay.
            const int slash = text.lastIndexOf(QLatin1Char('/'));
            int dot = text.lastIndexOf(QLatin1Char('.'));
            if (dot <= slash) {
                dot = text.size();
            }
            if (dot > slash + 1) {
                add(start + slash + 1, start + dot, kMask);
            }
            return;
        }
        case Role::Plain:
            if (m_forms.contains(text)) {
                add(start, end, mask);
            } else if (!m_account.isEmpty() && text == m_account) {
                add(start, end, m_maskedAccount);
            }
            return;
        }
    }

    QString result()
    {
        std::sort(m_spans.begin(), m_spans.end(), [](const Span& a, const Span& b) {
            return a.start != b.start ? a.start < b.start : a.end > b.end;
        });
        // A span inside one already taken is covered by it; two that overlap become one mask,
        // so that no part of either shows.
        QVector<Span> taken;
        for (const Span& span : qAsConst(m_spans)) {
            if (!taken.isEmpty() && span.start < taken.constLast().end) {
                Span& last = taken.last();
                if (span.end > last.end) {
                    last.end = span.end;
                    last.text = kMask;
                }
                continue;
            }
            taken.append(span);
        }
        QString out;
        out.reserve(m_line.size());
        int at = 0;
        for (const Span& span : qAsConst(taken)) {
            out += QStringView(m_line).mid(at, span.start - at);
            out += span.text;
            at = span.end;
        }
        out += QStringView(m_line).mid(at);
        return out;
    }

private:
    struct Span
    {
        int start;
        int end;
        QString text;
    };

    void add(int start, int end, const QString& text)
    {
        if (QStringView(m_line).mid(start, end - start) != text) {
            m_spans.append({start, end, text});
        }
    }

    QString maskedAccount(const QString& text) const
    {
        if (!m_account.isEmpty() && text.contains(m_account)) {
            QString shown = text;
            return shown.replace(m_account, m_maskedAccount);
        }
        return AccountCommon::AccountDesensitization(text);
    }

    const QString& m_line;
    QString m_account;
    QString m_maskedAccount;
    QSet<QString> m_forms;
    QVector<Span> m_spans;
};

} // namespace

QString scrub(const QString& line, const Secrets& secrets)
{
    Scrub scrub(line, secrets);

    // JSON members that carry a credential or the account, found by their keys: a search for
    // any member would pair the quotes of the text around a body wrongly and could miss one.
    // A string cut off with the reply runs to the end.
    static const QRegularExpression member(QStringLiteral(
        R"re("(%1)"\s*:\s*(?:"((?:[^"\\]|\\.)*+)(?:"|$)|(-?[0-9][0-9.eE+-]*|true|false|null)))re")
                                               .arg(alternation(jsonNames())));
    for (auto it = member.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        const Role role = jsonNames().of(m.captured(1));
        if (m.capturedStart(2) >= 0) {
            scrub.value(m.capturedStart(2), m.capturedEnd(2), role);
        } else {
            scrub.value(m.capturedStart(3), m.capturedEnd(3), role, true);
        }
    }
    // Any other JSON string that is no key, and any number or literal after a colon: compared
    // whole.
    static const QRegularExpression string(QStringLiteral(R"re("((?:[^"\\]|\\.)*+)"(?!\s*:))re"));
    for (auto it = string.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        scrub.value(m.capturedStart(1), m.capturedEnd(1), Role::Plain);
    }
    static const QRegularExpression scalar(
        QStringLiteral(R"re((?<=:)\s*(-?[0-9][0-9.eE+-]*|true|false|null))re"));
    for (auto it = scalar.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        scrub.value(m.capturedStart(1), m.capturedEnd(1), Role::Plain, true);
    }
    // XML element text; an element cut off with the reply runs to the next tag or the end.
    static const QRegularExpression element(
        QStringLiteral(R"re(<([A-Za-z_][\w.:-]*)(?:\s[^<>]*)?>([^<]*))re"));
    for (auto it = element.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        scrub.value(m.capturedStart(2), m.capturedEnd(2), xmlNames().of(m.captured(1)));
    }
    static const QRegularExpression parameter(
        QStringLiteral(R"re((?:^|(?<=[?&,;\s]))([A-Za-z_][A-Za-z0-9_.-]*)=([^&#\s,;"'<>]*))re"));
    for (auto it = parameter.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        scrub.value(m.capturedStart(2), m.capturedEnd(2), parameterNames().of(m.captured(1)));
    }
    static const QRegularExpression piece(
        QStringLiteral(R"re((?:^|(?<=[,\s]))([A-Za-z][A-Za-z0-9_]*) = ([^,]*))re"));
    for (auto it = piece.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        scrub.value(m.capturedStart(2), m.capturedEnd(2), pieceNames().of(m.captured(1)));
    }
    // Header values, request ("name: value" joined by ",") and reply (one per line).
    static const QRegularExpression header(
        QStringLiteral(R"re((?:^|(?<=[,\n]))[ \t]*[A-Za-z0-9-]+: ([^\r\n,]*))re"));
    for (auto it = header.globalMatch(line); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        scrub.value(m.capturedStart(1), m.capturedEnd(1), Role::Plain);
    }
    return scrub.result();
}

} // namespace logscrub
