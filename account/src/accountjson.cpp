#include "accountjson.h"

#include <algorithm>
#include <cstring>

namespace accountjson {

struct Object::Member
{
    enum class Kind { String, Integer, Object };

    QLatin1String key;
    Kind kind = Kind::String;
    QString text;
    qint64 number = 0;
    std::unique_ptr<Object> object;
};

Object::Object() = default;
Object::~Object() = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object&&) noexcept = default;

Object::Member& Object::slot(QLatin1String key)
{
    // Kept sorted on insertion: a request has a dozen members at most.
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key,
        [](const Member& m, QLatin1String k) { return m.key < k; });
    if (it != m_members.end() && it->key == key) {
        it->text.clear();
        it->object.reset();
        return *it;
    }
    it = m_members.insert(it, Member());
    it->key = key;
    return *it;
}

void Object::insert(QLatin1String key, const QString& value)
{
    Member& m = slot(key);
    m.kind = Member::Kind::String;
    m.text = value;
}

void Object::insert(QLatin1String key, qint64 value)
{
    Member& m = slot(key);
    m.kind = Member::Kind::Integer;
    m.number = value;
}

void Object::insert(QLatin1String key, Object value)
{
    Member& m = slot(key);
    m.kind = Member::Kind::Object;
    m.object = std::make_unique<Object>(std::move(value));
}

namespace {

inline char hexDigit(unsigned v)
{
    return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

// Writes `text` escaped at `dst`, which has room for six bytes per UTF-16 unit; returns the
// end. Through a pointer: QByteArray::append(char) is an out-of-line call per byte.
char* escapeTo(char* dst, const QString& text)
{
    const QChar* src = text.constData();
    const QChar* const end = src + text.size();
    auto escape = [&dst](unsigned u) {
        *dst++ = '\\';
        *dst++ = 'u';
        *dst++ = hexDigit(u >> 12 & 0xf);
        *dst++ = hexDigit(u >> 8 & 0xf);
        *dst++ = hexDigit(u >> 4 & 0xf);
        *dst++ = hexDigit(u & 0xf);
    };
    while (src != end) {
        const unsigned u = src->unicode();
        ++src;
        if (u < 0x80) {
            if (u >= 0x20 && u != '"' && u != '\\') {
                *dst++ = static_cast<char>(u);
                continue;
            }
            char escapeChar = 0;
            switch (u) {
            case '"':
                escapeChar = '"';
                break;
            case '\\':
                escapeChar = '\\';
                break;
            case '\b':
                escapeChar = 'b';
                break;
            case '\f':
                escapeChar = 'f';
                break;
            case '\n':
                escapeChar = 'n';
                break;
            case '\r':
                escapeChar = 'r';
                break;
            case '\t':
                escapeChar = 't';
                break;
            default:
                break;
            }
            if (escapeChar) {
                *dst++ = '\\';
                *dst++ = escapeChar;
            } else {
                escape(u);
            }
        } else if (u < 0x800) {
            *dst++ = static_cast<char>(0xc0 | u >> 6);
            *dst++ = static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0xd800 || u > 0xdfff) {
            *dst++ = static_cast<char>(0xe0 | u >> 12);
            *dst++ = static_cast<char>(0x80 | (u >> 6 & 0x3f));
            *dst++ = static_cast<char>(0x80 | (u & 0x3f));
        } else if (u < 0xdc00 && src != end && src->isLowSurrogate()) {
            const unsigned c = QChar::surrogateToUcs4(QChar(ushort(u)), *src);
            ++src;
            *dst++ = static_cast<char>(0xf0 | c >> 18);
            *dst++ = static_cast<char>(0x80 | (c >> 12 & 0x3f));
            *dst++ = static_cast<char>(0x80 | (c >> 6 & 0x3f));
            *dst++ = static_cast<char>(0x80 | (c & 0x3f));
        } else {
            // A lone surrogate has no UTF-8 form: Qt writes it as an escape.
            escape(u);
        }
    }
    return dst;
}

char* put(char* dst, const char* text, int n)
{
    std::memcpy(dst, text, static_cast<size_t>(n));
    return dst + n;
}

char* putIndent(char* dst, int indent)
{
    const int n = 4 * indent;
    std::memset(dst, ' ', static_cast<size_t>(n));
    return dst + n;
}

char* putKey(char* dst, QLatin1String key)
{
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
            return escapeTo(dst, QString(key));
        }
    }
    return put(dst, key.data(), key.size());
}

} // namespace

char* Object::write(char* dst, int indent) const
{
    dst = put(dst, "{\n", 2);
    for (size_t i = 0; i < m_members.size(); ++i) {
        const Member& m = m_members[i];
        dst = putIndent(dst, indent + 1);
        *dst++ = '"';
        dst = putKey(dst, m.key);
        dst = put(dst, "\": ", 3);
        switch (m.kind) {
        case Member::Kind::String:
            *dst++ = '"';
            dst = escapeTo(dst, m.text);
            *dst++ = '"';
            break;
        case Member::Kind::Integer: {
            const QByteArray digits = QByteArray::number(m.number);
            dst = put(dst, digits.constData(), digits.size());
            break;
        }
        case Member::Kind::Object:
            dst = m.object->write(dst, indent + 1);
            break;
        }
        dst = i + 1 < m_members.size() ? put(dst, ",\n", 2) : put(dst, "\n", 1);
    }
    dst = putIndent(dst, indent);
    *dst++ = '}';
    return dst;
}

int Object::sizeBound(int indent) const
{
    int n = 4 * indent + 4;
    for (const Member& m : m_members) {
        n += 4 * (indent + 1) + 6 * m.key.size() + 8;
        switch (m.kind) {
        case Member::Kind::String:
            n += 6 * m.text.size() + 2;
            break;
        case Member::Kind::Integer:
            n += 21;
            break;
        case Member::Kind::Object:
            n += m.object->sizeBound(indent + 1);
            break;
        }
    }
    return n;
}

QByteArray Object::toIndentedJson() const
{
    // Written into room for the worst case, then cut to size.
    QByteArray out(sizeBound(0) + 2, Qt::Uninitialized);
    char* end = write(out.data(), 0);
    *end++ = '\n';
    out.resize(static_cast<int>(end - out.constData()));
    return out;
}

} // namespace accountjson
