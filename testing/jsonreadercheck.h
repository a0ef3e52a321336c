#pragma once

// The library's in-place JSON reader checked against Qt's parser on one text: shared by the
// reader's suite and the login-reply fuzz target. An empty result means they agree.

#include "accountjson.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QVariant>

namespace jsonreadercheck {

// Whether the plain reading `flat` has exactly the members and values Qt's parser gives.
inline QString differences(const accountjson::FlatObject& flat, const QJsonObject& qt)
{
    using Kind = accountjson::FlatValue::Kind;
    if (flat.size() != qt.size()) {
        return QStringLiteral("%1 members instead of %2").arg(flat.size()).arg(qt.size());
    }
    for (auto it = qt.begin(); it != qt.end(); ++it) {
        const QByteArray key = it.key().toLatin1();
        const accountjson::FlatValue ours = flat.value(QLatin1String(key));
        const QJsonValue theirs = it.value();
        const QString where = QString::fromLatin1(key) + QStringLiteral(": ");
        if (ours.toString() != theirs.toString() || ours.toInt() != theirs.toInt()
            || ours.toBool() != theirs.toBool() || ours.isUndefined()) {
            return where + QStringLiteral("conversions differ");
        }
        bool sameType = false;
        switch (ours.kind()) {
        case Kind::String:
            sameType = theirs.isString();
            break;
        case Kind::Integer:
            sameType = theirs.isDouble() && theirs.toVariant().toLongLong() == theirs.toDouble();
            break;
        case Kind::True:
        case Kind::False:
            sameType = theirs.isBool();
            break;
        case Kind::Null:
            sameType = theirs.isNull();
            break;
        case Kind::EmptyArray:
            sameType = theirs.isArray() && theirs.toArray().isEmpty();
            break;
        case Kind::Object: {
            if (!theirs.isObject()) {
                break;
            }
            const QString inner = differences(ours.toObject(), theirs.toObject());
            if (!inner.isEmpty()) {
                return where + inner;
            }
            sameType = true;
            break;
        }
        case Kind::Undefined:
            break;
        }
        if (!sameType) {
            return where + QStringLiteral("another type");
        }
        if (!ours.toObject().value(QLatin1String(key)).isUndefined() && !theirs.isObject()) {
            return where + QStringLiteral("a scalar read as an object");
        }
    }
    if (!flat.value(QLatin1String("no such member")).isUndefined()) {
        return QStringLiteral("an absent member found");
    }
    return QString();
}

// Whatever the reader accepts, Qt must read the same object from.
inline QString checkAgainstQt(const accountjson::FlatObject& flat, const QByteArray& text)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        return QStringLiteral("read a text Qt refuses: ") + error.errorString();
    }
    return differences(flat, doc.object());
}

// Reads `text` as bytes and as the UTF-16 text the library holds a reply in (QString::fromUtf8
// drops a byte order mark and stops at a NUL). Each reading must match Qt's of the same text,
// and where the two texts are the same, both must accept it or neither.
inline QString check(const QByteArray& text, bool* readIt = nullptr)
{
    accountjson::FlatObject narrow;
    const bool narrowRead = narrow.read(text.constData(), text.size());
    const QString wideText = QString::fromUtf8(text);
    accountjson::FlatObject wide;
    const bool wideRead = wide.read(wideText);
    if (readIt) {
        *readIt = narrowRead;
    }
    if (wideText.toUtf8() == text && narrowRead != wideRead) {
        return QStringLiteral("bytes and UTF-16 read differently");
    }
    const QString bytes = narrowRead ? checkAgainstQt(narrow, text) : QString();
    if (!bytes.isEmpty()) {
        return bytes;
    }
    return wideRead ? checkAgainstQt(wide, wideText.toUtf8()) : QString();
}

} // namespace jsonreadercheck
