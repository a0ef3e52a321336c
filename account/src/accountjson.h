#pragma once

// A writer for the small request objects the library posts as JSON, and a reader for the plain
// replies the service sends. The peer checks a request body against
// QJsonDocument::toJson(QJsonDocument::Indented) byte for byte; building a QJsonObject only to
// serialise it, or parsing a reply into one only to read a dozen members, costs more than the
// rest of a warm login's own work.

#include <QByteArray>
#include <QJsonArray>
#include <QLatin1String>
#include <QString>
#include <QStringView>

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

/**
 * How many units at the start of `text` are plain string characters: printable ASCII without
 * quote or backslash, which mean the same inside a JSON string to every reader.
 */
int plainLength(const char16_t* text, int size);
int plainLength(const char* text, int size);

/** Copies `n` units below 0x80 (plain text, say) to `n` bytes at `dst`. */
void narrowTo(char* dst, const char16_t* src, int n);

class FlatObject;

/**
 * A member value of a FlatObject, converted as QJsonValue converts it: toString() of a
 * non-string, toInt() of anything but an integer in int's range, toBool() of anything but
 * true give the default.
 */
class FlatValue
{
public:
    enum class Kind : quint8 { Undefined, String, Integer, True, False, Null, EmptyArray, Object };

    Kind kind() const { return m_kind; }
    bool isUndefined() const { return m_kind == Kind::Undefined; }
    QString toString() const;
    int toInt() const;
    bool toBool() const { return m_kind == Kind::True; }
    /** Only [] is read: any other array sends the text to Qt's parser. */
    QJsonArray toArray() const { return QJsonArray(); }
    /** The object, or an empty one for any other value. */
    FlatObject toObject() const;

private:
    friend class FlatObject;
    Kind m_kind = Kind::Undefined;
    bool m_wide = false;
    const void* m_text = nullptr;
    int m_at = 0;
    int m_size = 0;
    qint64 m_integer = 0;
};

/**
 * A JSON object in the plain form the service writes, read in place: members whose values are
 * strings of printable ASCII without escapes, integers of up to 15 digits, true, false, null,
 * [] or such an object one level down, with distinct keys. read() accepts exactly that form
 * and refuses every other text (which may still be valid JSON: the caller then asks
 * QJsonDocument), so both give the same members and values. The text must outlive the object
 * and its values.
 */
class FlatObject
{
public:
    bool read(const char* text, int size);
    bool read(QStringView text);
    int size() const { return m_count; }
    /** Undefined when there is no such member. */
    FlatValue value(QLatin1String key) const;

private:
    friend class FlatValue;
    static constexpr int kMaxMembers = 32;
    struct Member
    {
        int keyAt;
        int keySize;
        FlatValue::Kind kind;
        int at;
        int size;
        qint64 integer;
    };
    template<typename Ch>
    bool readText(const Ch* text, int size);
    template<typename Ch>
    int readMembers(const Ch* text, int size, int at, bool nested);

    bool m_wide = false;
    const void* m_text = nullptr;
    int m_count = 0;
    // Where the next look-up starts: callers mostly ask in the order of the text.
    mutable int m_next = 0;
    Member m_members[kMaxMembers];
};

} // namespace accountjson
