// SPDX-License-Identifier: BSD-3-Clause
#include "cliresult.h"
#include "clitr.h"

#include "terminaltext.h"

#include <QJsonArray>
#include <QJsonDocument>

CliResult::CliResult(const QString& command)
    : m_command(command)
{
    set(QStringLiteral("command"), command);
}

void CliResult::set(const QString& key, const QJsonValue& value)
{
    for (auto& field : m_fields) {
        if (field.first == key) {
            field.second = value;
            return;
        }
    }
    m_fields.append(qMakePair(key, value));
}

QJsonValue CliResult::value(const QString& key) const
{
    for (const auto& field : m_fields) {
        if (field.first == key) {
            return field.second;
        }
    }
    return QJsonValue(QJsonValue::Undefined);
}

bool CliResult::contains(const QString& key) const
{
    return !value(key).isUndefined();
}

void CliResult::remove(const QString& key)
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields.at(i).first == key) {
            m_fields.remove(i);
            return;
        }
    }
}

QJsonObject CliResult::toJson() const
{
    QJsonObject object;
    for (const auto& field : m_fields) {
        object.insert(field.first, field.second);
    }
    return object;
}

QString CliResult::mask(const QString& secret)
{
    return secret.isEmpty() ? QString() : QStringLiteral("********");
}

namespace {

bool isBlank(const QJsonValue& value)
{
    return value.isUndefined() || value.isNull() || (value.isString() && value.toString().isEmpty())
        || (value.isObject() && value.toObject().isEmpty())
        || (value.isArray() && value.toArray().isEmpty());
}

QString scalarText(const QJsonValue& value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? Ctl::tr("yes") : Ctl::tr("no");
    case QJsonValue::Double: {
        const double d = value.toDouble();
        if (d == static_cast<double>(static_cast<qint64>(d))) {
            return QString::number(static_cast<qint64>(d));
        }
        return QString::number(d);
    }
    case QJsonValue::String:
        return TerminalText::escape(value.toString());
    default:
        return TerminalText::escape(QString::fromUtf8(
            QJsonDocument::fromVariant(value.toVariant()).toJson(QJsonDocument::Compact)));
    }
}

void appendLines(QString& out, const QString& indent, const QString& key, const QJsonValue& value)
{
    if (isBlank(value)) {
        return;
    }
    if (value.isObject()) {
        out += indent + key + QLatin1Char('\n');
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            appendLines(out, indent + QStringLiteral("  "), it.key(), it.value());
        }
        return;
    }
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (int i = 0; i < array.size(); ++i) {
            appendLines(out, indent, QStringLiteral("%1[%2]").arg(key).arg(i), array.at(i));
        }
        return;
    }
    out += indent + TerminalText::pad(key, 22) + QLatin1Char(' ') + scalarText(value)
        + QLatin1Char('\n');
}

// What a person does not need to see to go on: the record as the library holds it.
bool internal(const QString& key)
{
    return key == QLatin1String("account") || key == QLatin1String("deviceID")
        || key == QLatin1String("storedId") || key.endsWith(QLatin1String("InvalidTime"));
}

} // namespace

QString CliResult::toText(bool verbose) const
{
    QString out = m_command + QStringLiteral(": ");
    const QJsonValue code = value(QStringLiteral("code"));
    const QString message = value(QStringLiteral("message")).toString();
    if (ok()) {
        out += Ctl::tr("ok");
    } else {
        out += Ctl::tr("failed");
    }
    if (!code.isUndefined()) {
        out += Ctl::tr(" (code %1%2)")
                   .arg(scalarText(code),
                       message.isEmpty() ? QString()
                                         : QStringLiteral(": ") + TerminalText::escape(message));
    }
    if (code.isUndefined() && !message.isEmpty()) {
        out += QStringLiteral(" (") + TerminalText::escape(message) + QLatin1Char(')');
    }
    out += QLatin1Char('\n');
    for (const auto& field : m_fields) {
        // The headline has the message, in the user's language; messageCN is for machines.
        if (field.first == QLatin1String("command") || field.first == QLatin1String("ok")
            || field.first == QLatin1String("code") || field.first == QLatin1String("message")
            || field.first == QLatin1String("messageCN")
            || field.first == QLatin1String("interrupted")
            || (!verbose && (internal(field.first) || field.first == QLatin1String("nextStep")))) {
            continue;
        }
        appendLines(out, QStringLiteral("  "), field.first, field.second);
    }
    const QString next = value(QStringLiteral("nextStep")).toString();
    if (!verbose && !next.isEmpty()) {
        out += Ctl::tr("next: ") + TerminalText::escape(next) + QLatin1Char('\n');
    }
    return out;
}
