// SPDX-License-Identifier: BSD-3-Clause
#pragma once

// The scrub of log lines that carry requests and replies; not part of the library's interface.

#include <QString>
#include <QStringList>

namespace logscrub {

/** What one exchange's lines must not show. */
struct Secrets
{
    /** Credentials of the exchange (password and its proofs, token, codes, session IDs). */
    QStringList values;
    /** The account name: shown as AccountCommon::AccountDesensitization gives it. */
    QString account;
};

/**
 * `line` with its credentials masked. A value is masked by where it stands: the members,
 * elements, parameters and "key = value" pieces that carry a credential (password proofs,
 * tokens, codes, session, record and task IDs, keys) give up their whole value for a fixed
 * mask, whatever it is; those that carry the account name show it masked. Any other whole
 * value (a JSON string or number, an XML text, a parameter, a header or piece value) that
 * equals one of `secrets.values` of at least kMinValue characters is masked too, and one that
 * equals the account shows it masked. Nothing else of the line changes: a credential that
 * also occurs in the line's own text (a word, a digit, a tag) leaves that text alone, so a
 * mask never tells what it hides, nor its length.
 */
QString scrub(const QString& line, const Secrets& secrets);

/** Shorter credentials are masked only where they stand (see scrub()). */
constexpr int kMinValue = 6;

} // namespace logscrub
