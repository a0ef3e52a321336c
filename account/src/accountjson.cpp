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

void appendIndent(QByteArray& out, int indent)
{
    for (int i = 0; i < indent; ++i) {
        out.append("    ", 4);
    }
}

void appendKey(QByteArray& out, QLatin1String key)
{
    for (const char c : key) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x80 || c == '"' || c == '\\') {
            appendEscaped(out, QString(key));
            return;
        }
    }
    out.append(key.data(), key.size());
}

} // namespace

void appendEscaped(QByteArray& out, const QString& text)
{
    // Written through a pointer into room for the worst case (six bytes per unit), then cut:
    // QByteArray::append(char) is an out-of-line call per byte.
    const int start = out.size();
    out.resize(start + 6 * text.size());
    char* dst = out.data() + start;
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
    out.resize(static_cast<int>(dst - out.constData()));
}

void Object::write(QByteArray& out, int indent) const
{
    out.append("{\n", 2);
    for (size_t i = 0; i < m_members.size(); ++i) {
        const Member& m = m_members[i];
        appendIndent(out, indent + 1);
        out.append('"');
        appendKey(out, m.key);
        out.append("\": ", 3);
        switch (m.kind) {
        case Member::Kind::String:
            out.append('"');
            appendEscaped(out, m.text);
            out.append('"');
            break;
        case Member::Kind::Integer:
            out.append(QByteArray::number(m.number));
            break;
        case Member::Kind::Object:
            m.object->write(out, indent + 1);
            break;
        }
        out.append(i + 1 < m_members.size() ? ",\n" : "\n");
    }
    appendIndent(out, indent);
    out.append('}');
}

QByteArray Object::toIndentedJson() const
{
    QByteArray out;
    out.reserve(512);
    write(out, 0);
    out.append('\n');
    return out;
}

} // namespace accountjson
