/*
 * Writes small request objects as indented JSON and reads simple replies in place, without
 * building a Qt document. On the writing side, members enter through one sorted slot; a buffer is
 * then sized for the worst case, filled through raw pointers and trimmed, so the size bound and
 * the writer must change together. On the reading side, one scan checks the text and records
 * offsets into the caller's memory, while strings and inner objects are built only when asked for.
 * A refused text leaves no members behind. Both sides rely on plainLength to find stretches that
 * need no escaping.
 */
#include "accountjson.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace accountjson {

// Only the field matching kind holds the value; text is empty and object null for the other kinds.
// The key is a view, so its characters must outlive the Object.
struct Object::Member
{
    enum class Kind { String, Integer, Object };

    QLatin1String key;
    Kind kind = Kind::String;
    QString text;
    qint64 number = 0;
    std::unique_ptr<Object> object;
};

Object::Object()
{
    // Room for a request's members at once rather than growing it member by member.
    m_members.reserve(16);
}
// Defaulted here, where Member is complete: destroying or moving the vector needs the full type,
// which the header only declares.
Object::~Object() = default;
Object::Object(Object&&) noexcept = default;
Object& Object::operator=(Object&&) noexcept = default;

// Finds the member for the key, or inserts an empty one at its sorted place. The caller must set
// kind and value next, and the reference lasts only until another insertion, which may shift the
// elements.
Object::Member& Object::slot(QLatin1String key)
{
    // Kept sorted on insertion: a request has a dozen members at most.
    auto it = std::lower_bound(m_members.begin(), m_members.end(), key,
        [](const Member& m, QLatin1String k) { return m.key < k; });
    if (it != m_members.end() && it->key == key) {
        // The new value may be of another kind, so an old string or subtree is released here. The
        // number needs no reset: it is read only for integers, whose insert overwrites it.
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

// The child is taken by value and moved to the heap, since Object cannot be copied; a caller with
// a named child must pass it with std::move.
void Object::insert(QLatin1String key, Object value)
{
    Member& m = slot(key);
    m.kind = Member::Kind::Object;
    m.object = std::make_unique<Object>(std::move(value));
}

namespace {

// Expects 0 to 15 and gives lower case: 11 becomes 'a' + 1, which is 'b'.
inline char hexDigit(unsigned v)
{
    return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10);
}

} // namespace

// The limit of 0x80 matters: above 0xff the packed path saturates while the tail loop truncates,
// so the two would give different bytes for the same unit.
void narrowTo(char* dst, const char16_t* src, int n)
{
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Packing v with itself leaves the eight wanted bytes in the low half; storing just that
        // half keeps the write within dst + n.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + i), _mm_packus_epi16(v, v));
    }
#endif
    for (; i < n; ++i) {
        dst[i] = static_cast<char>(src[i]);
    }
}

namespace {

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
        // Runs of plain ASCII, the bulk of a request, are copied as they are.
        const int run = plainLength(reinterpret_cast<const char16_t*>(src), int(end - src));
        narrowTo(dst, reinterpret_cast<const char16_t*>(src), run);
        dst += run;
        src += run;
        if (src == end) {
            break;
        }
        const unsigned u = src->unicode();
        ++src;
        if (u < 0x80) {
            // plainLength stopped at this unit, so the one character that can still pass this test
            // is 0x7f, which goes out unescaped.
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
            // A pair makes one code point and four bytes: d83d de00 is 0x1f600, written f0 9f 98
            // 80. Both units are consumed here, so the low one is not seen again as a lone
            // surrogate.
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

// A key of ordinary ASCII is copied in one go; the first character needing more sends the whole
// key through escapeTo. Nothing has been written by then, so no output is doubled.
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

// Needs room for sizeBound(indent) bytes at dst and returns the end of what it wrote. The opening
// brace gets no indent because it either starts the text or follows a key. An empty object becomes
// a brace, a line break and the indented closing brace.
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
            // The child is given the depth of its own key, so its closing brace lines up with that
            // key.
            dst = m.object->write(dst, indent + 1);
            break;
        }
        dst = i + 1 < m_members.size() ? put(dst, ",\n", 2) : put(dst, "\n", 1);
    }
    dst = putIndent(dst, indent);
    *dst++ = '}';
    return dst;
}

// Upper bound on what write() emits at the same indent; any byte added there must be counted here.
// A single member "id" with the value 7 at indent 0 gives 4 + 4 + 12 + 8 + 21 = 49, while 15 bytes
// are written.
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
            // The longest qint64, -9223372036854775808, takes 20 characters.
            n += 21;
            break;
        case Member::Kind::Object:
            n += m.object->sizeBound(indent + 1);
            break;
        }
    }
    return n;
}

// The line break after the last brace is added here, not in write(), because nested objects must
// not have one; the two extra bytes make room for it.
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

// --- reader

namespace accountjson {

namespace {

// Going through unsigned char keeps bytes from 0x80 up as 128 to 255; a signed char would turn
// them negative and then into huge values.
inline unsigned unit(char c)
{
    return static_cast<unsigned char>(c);
}

inline unsigned unit(char16_t c)
{
    return c;
}

inline bool isSpace(unsigned u)
{
    return u == ' ' || u == '\t' || u == '\n' || u == '\r';
}

// Printable ASCII without quote or backslash: a string of these means the same to every reader.
inline bool isPlain(unsigned u)
{
    return u >= 0x20 && u <= 0x7e && u != '"' && u != '\\';
}

// Returns size when only whitespace is left, so callers must check the index before reading there.
template<typename Ch>
int skipSpace(const Ch* text, int size, int at)
{
    while (at < size && isSpace(unit(text[at]))) {
        ++at;
    }
    return at;
}

// The plain string whose opening quote is at `at`: the index after its closing quote, or -1.
template<typename Ch>
int plainString(const Ch* text, int size, int at)
{
    // For "ab" with its quotes at 0 and 3, the plain length is 2, end is 3 and the result is 4. An
    // escape, a non-ASCII character or a missing closing quote gives -1.
    const int end = at + 1 + plainLength(text + at + 1, size - at - 1);
    return end < size && unit(text[end]) == '"' ? end + 1 : -1;
}

// Matches a prefix only: "trueX" passes here and is refused later, when readMembers finds neither
// a comma nor a closing brace after the word.
template<typename Ch>
bool isWord(const Ch* text, int size, int at, QLatin1String word)
{
    if (size - at < word.size()) {
        return false;
    }
    for (int i = 0; i < word.size(); ++i) {
        if (unit(text[at + i]) != static_cast<unsigned char>(word[i].toLatin1())) {
            return false;
        }
    }
    return true;
}

// The caller must have checked that the key in the text has the same length, as no bound is tested
// here.
template<typename Ch>
bool sameKey(const Ch* text, int at, QLatin1String key)
{
    for (int i = 0; i < key.size(); ++i) {
        if (unit(text[at + i]) != static_cast<unsigned char>(key[i].toLatin1())) {
            return false;
        }
    }
    return true;
}

} // namespace

int plainLength(const char16_t* text, int size)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi16(0x20);
    const __m128i above = _mm_set1_epi16(0x7e);
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    for (; i + 8 <= size; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // Signed compares: units from 0x8000 up are negative, hence "below" too.
        const __m128i odd
            = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi16(v, below), _mm_cmpgt_epi16(v, above)),
                _mm_or_si128(_mm_cmpeq_epi16(v, quote), _mm_cmpeq_epi16(v, backslash)));
        // The mask has two bits per unit, so the bit index is halved: a quote in unit 3 sets bits
        // 6 and 7, and 6 >> 1 is 3.
        const int mask = _mm_movemask_epi8(odd);
        if (mask != 0) {
            return i + (__builtin_ctz(static_cast<unsigned>(mask)) >> 1);
        }
    }
#endif
    // Covers the last seven units or fewer, or the whole text without SSE2, so isPlain and the
    // vector tests must accept the same characters.
    while (i < size && isPlain(text[i])) {
        ++i;
    }
    return i;
}

int plainLength(const char* text, int size)
{
    int i = 0;
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        // Signed compares: bytes from 0x80 up are negative, hence "below" too; 0x7f is the
        // only byte above '~'.
        const __m128i odd = _mm_or_si128(
            _mm_or_si128(_mm_cmplt_epi8(v, below), _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7f))),
            _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
        // One bit per byte here, so the bit index is the offset as it stands.
        const int mask = _mm_movemask_epi8(odd);
        if (mask != 0) {
            return i + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    while (i < size && isPlain(unit(text[i]))) {
        ++i;
    }
    return i;
}

// Copies the characters, so the result does not depend on the text staying alive. Latin-1 decoding
// is exact because the scan let only printable ASCII into strings.
QString FlatValue::toString() const
{
    if (m_kind != Kind::String) {
        return QString();
    }
    if (m_wide) {
        return QString(static_cast<const QChar*>(m_text) + m_at, m_size);
    }
    return QString::fromLatin1(static_cast<const char*>(m_text) + m_at, m_size);
}

// The round trip through int detects values out of range: 3000000000 comes back as -1294967296,
// differs, and gives 0.
int FlatValue::toInt() const
{
    if (m_kind != Kind::Integer || m_integer != static_cast<int>(m_integer)) {
        return 0;
    }
    return static_cast<int>(m_integer);
}

// Scans the inner object again from its brace, since the parent kept only its position and length.
// Offsets stay relative to the start of the whole text, hence the end bound m_at + m_size.
FlatObject FlatValue::toObject() const
{
    FlatObject object;
    if (m_kind != Kind::Object) {
        return object;
    }
    // Read once already, as part of its parent: this cannot fail.
    object.m_wide = m_wide;
    object.m_text = m_text;
    if (m_wide) {
        object.readMembers(static_cast<const char16_t*>(m_text), m_at + m_size, m_at, true);
    } else {
        object.readMembers(static_cast<const char*>(m_text), m_at + m_size, m_at, true);
    }
    return object;
}

bool FlatObject::read(const char* text, int size)
{
    m_wide = false;
    m_text = text;
    return readText(text, size);
}

bool FlatObject::read(QStringView text)
{
    m_wide = true;
    m_text = text.utf16();
    return readText(text.utf16(), int(text.size()));
}

// Anything but whitespace after the closing brace refuses the text. The count is reset on failure
// because readMembers may already have stored some members.
template<typename Ch>
bool FlatObject::readText(const Ch* text, int size)
{
    const int at = skipSpace(text, size, 0);
    int end = -1;
    if (at < size && unit(text[at]) == '{') {
        end = readMembers(text, size, at, false);
    }
    if (end < 0 || skipSpace(text, size, end) != size) {
        m_count = 0;
        return false;
    }
    return true;
}

// The object whose opening brace is at `at`: its members, and the index after its closing
// brace, or -1 for anything outside the plain form.
template<typename Ch>
int FlatObject::readMembers(const Ch* text, int size, int at, bool nested)
{
    m_count = 0;
    int i = skipSpace(text, size, at + 1);
    if (i < size && unit(text[i]) == '}') {
        return i + 1;
    }
    for (;;) {
        // The count is tested before a slot is used, so a 33rd member refuses the text. A trailing
        // comma ends here too, as a brace then stands where a key's quote is required.
        if (i >= size || unit(text[i]) != '"' || m_count == kMaxMembers) {
            return -1;
        }
        const int keyEnd = plainString(text, size, i);
        if (keyEnd < 0) {
            return -1;
        }
        Member& m = m_members[m_count];
        m.keyAt = i + 1;
        // keyEnd is past the closing quote, so both quotes are taken off: a key spanning 5 to 9
        // has two characters.
        m.keySize = keyEnd - i - 2;
        m.integer = 0;
        m.size = 0;
        i = skipSpace(text, size, keyEnd);
        if (i >= size || unit(text[i]) != ':') {
            return -1;
        }
        i = skipSpace(text, size, i + 1);
        if (i >= size) {
            return -1;
        }
        const unsigned c = unit(text[i]);
        m.at = i;
        if (c == '"') {
            const int end = plainString(text, size, i);
            if (end < 0) {
                return -1;
            }
            m.kind = FlatValue::Kind::String;
            m.at = i + 1;
            m.size = end - i - 2;
            i = end;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            // Integers only, short enough to be exact as a double too; "-0", fractions,
            // exponents and leading zeros are left to Qt.
            const bool negative = c == '-';
            int j = negative ? i + 1 : i;
            const int first = j;
            qint64 v = 0;
            // A leading zero ends the number at once, so "01" fails at the check for a comma or
            // brace below; "1.5" and "1e3" stop there in the same way.
            if (j < size && unit(text[j]) == '0') {
                if (negative) {
                    return -1;
                }
                ++j;
            } else {
                while (j < size && unit(text[j]) >= '0' && unit(text[j]) <= '9') {
                    // A sixteenth digit is refused: 999999999999999 is still below 2^53, and v
                    // cannot overflow.
                    if (j - first == 15) {
                        return -1;
                    }
                    v = v * 10 + (unit(text[j]) - '0');
                    ++j;
                }
            }
            // Reached with a minus sign that has no digit after it.
            if (j == first) {
                return -1;
            }
            m.kind = FlatValue::Kind::Integer;
            m.integer = negative ? -v : v;
            i = j;
        } else if (isWord(text, size, i, QLatin1String("true"))) {
            m.kind = FlatValue::Kind::True;
            i += 4;
        } else if (isWord(text, size, i, QLatin1String("false"))) {
            m.kind = FlatValue::Kind::False;
            i += 5;
        } else if (isWord(text, size, i, QLatin1String("null"))) {
            m.kind = FlatValue::Kind::Null;
            i += 4;
        } else if (c == '[') {
            const int j = skipSpace(text, size, i + 1);
            if (j >= size || unit(text[j]) != ']') {
                return -1;
            }
            m.kind = FlatValue::Kind::EmptyArray;
            i = j + 1;
        } else if (c == '{' && !nested) {
            // This pass only validates the inner object and finds its end; its members are dropped
            // and read again by toObject(). Passing nested as true refuses a third level and
            // bounds the recursion.
            FlatObject inner;
            const int end = inner.readMembers(text, size, i, true);
            if (end < 0) {
                return -1;
            }
            m.kind = FlatValue::Kind::Object;
            // Counts both braces, so at + size is the index just past the closing one, as
            // toObject() expects.
            m.size = end - i;
            i = end;
        } else {
            return -1;
        }
        // Qt keeps the last of equal keys; such a text is rare enough to leave to it.
        for (int k = 0; k < m_count; ++k) {
            const Member& other = m_members[k];
            if (other.keySize == m.keySize) {
                int n = 0;
                while (n < m.keySize && text[other.keyAt + n] == text[m.keyAt + n]) {
                    ++n;
                }
                if (n == m.keySize) {
                    return -1;
                }
            }
        }
        ++m_count;
        i = skipSpace(text, size, i);
        if (i >= size) {
            return -1;
        }
        const unsigned next = unit(text[i]);
        if (next == '}') {
            return i + 1;
        }
        if (next != ',') {
            return -1;
        }
        i = skipSpace(text, size, i + 1);
    }
}

// Searches circularly from the member after the last one found, so look-ups in text order match at
// the first try. Even this const call writes m_next, so threads must not query one object at the
// same time.
FlatValue FlatObject::value(QLatin1String key) const
{
    FlatValue v;
    for (int n = 0; n < m_count; ++n) {
        // With three members and m_next at 2, the order tried is 2, 0, 1.
        int k = m_next + n;
        if (k >= m_count) {
            k -= m_count;
        }
        const Member& m = m_members[k];
        if (m.keySize != key.size()) {
            continue;
        }
        const bool same = m_wide ? sameKey(static_cast<const char16_t*>(m_text), m.keyAt, key)
                                 : sameKey(static_cast<const char*>(m_text), m.keyAt, key);
        if (same) {
            v.m_kind = m.kind;
            v.m_wide = m_wide;
            v.m_text = m_text;
            v.m_at = m.at;
            v.m_size = m.size;
            v.m_integer = m.integer;
            // May equal m_count after the last member; the wrap above then starts again at 0. A
            // failed look-up leaves it unchanged.
            m_next = k + 1;
            break;
        }
    }
    return v;
}

} // namespace accountjson
