// SPDX-License-Identifier: BSD-3-Clause
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QVector>

/**
 * One result of a subcommand: ordered fields that print either as one compact JSON object
 * (one line, for --json) or as aligned "label  value" lines for people.
 *
 * Secrets never go in here in clear: callers put masked values (see mask()).
 */
class CliResult
{
public:
    explicit CliResult(const QString& command);

    /** Adds or replaces a field; the first set of a key fixes its position. */
    void set(const QString& key, const QJsonValue& value);
    QJsonValue value(const QString& key) const;
    bool contains(const QString& key) const;
    void remove(const QString& key);

    /** True when the result is a success; "ok" in the JSON. */
    void setOk(bool ok) { set(QStringLiteral("ok"), ok); }
    bool ok() const { return value(QStringLiteral("ok")).toBool(); }

    QString command() const { return m_command; }
    QJsonObject toJson() const;
    /**
     * Text for people: a headline, the fields a next step needs and the next step; with
     * `verbose` one line per non-empty field (the account's internals among them).
     */
    QString toText(bool verbose = false) const;

    /** The fixed stand-in for a secret: reveals neither the value nor its length. */
    static QString mask(const QString& secret);

private:
    QString m_command;
    QVector<QPair<QString, QJsonValue>> m_fields;
};
