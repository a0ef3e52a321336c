#pragma once

// A writer for the small request objects the library posts as JSON. The peer checks the body
// against QJsonDocument::toJson(QJsonDocument::Indented) byte for byte; building a QJsonObject
// only to serialise it costs more than the rest of a warm login's own work, so the same bytes
// are written directly.

#include <QByteArray>
#include <QLatin1String>
#include <QString>

#include <memory>
#include <vector>

namespace accountjson {

/**
 * One JSON object. Members come out sorted by key, as QJsonObject keeps them; a key added
 * again replaces the earlier value, as QJsonObject::insert() does. Keys are Latin-1.
 */
class Object
{
public:
    Object();
    ~Object();
    Object(Object&&) noexcept;
    Object& operator=(Object&&) noexcept;

    void insert(QLatin1String key, const QString& value);
    void insert(QLatin1String key, qint64 value);
    void insert(QLatin1String key, Object value);

    /** The bytes of QJsonDocument(object).toJson(QJsonDocument::Indented). */
    QByteArray toIndentedJson() const;

private:
    struct Member;
    Member& slot(QLatin1String key);
    char* write(char* dst, int indent) const;
    int sizeBound(int indent) const;

    std::vector<Member> m_members;
};

} // namespace accountjson
