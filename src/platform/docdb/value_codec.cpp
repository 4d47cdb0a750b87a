/*
 * Writes values in two byte forms and reads them back. The stored form is a version byte and a map
 * of tagged values, which Reader decodes from front to back, throwing DamagedDocumentError when
 * the bytes do not fit. While decoding, caches kept per thread let documents share short texts and
 * lists of names, and one list field may be stepped over when all of it passes a check. The order
 * key is a second form, led by ranks, whose plain byte order follows Value::compare(); it can be
 * cut to a length, measured, and read back as a number. Its readers report a failure by -1 or an
 * empty optional instead of throwing.
 */
#include "platform/docdb/value_codec.h"

#include "platform/docdb/docdb_error.h"

#include <QHash>
#include <QVarLengthArray>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

namespace tolvex::docdb::codec {

namespace {

// Tags of the stored form.
enum Tag : std::uint8_t {
    // These numbers are part of stored data: changing one makes existing documents read wrongly.
    // False and true have a tag each, so a flag takes a single byte.
    TagNull = 0,
    TagFalse = 1,
    TagTrue = 2,
    TagInteger = 3,
    TagDouble = 4,
    TagTimestamp = 5,
    TagString = 6,
    TagBytes = 7,
    TagArray = 8,
    TagMap = 9,
    TagSentinel = 10,
};

// First byte of what encodeMap() writes; decodeMap() refuses any other.
constexpr std::uint8_t kFormatVersion = 1;

// Ranks of the order key, spaced so that 0x00 can end arrays and maps.
enum Rank : std::uint8_t {
    // Must keep the order of typeRank() in value.cpp, with one rank for integers and doubles.
    // Placeholders have none, as no key is written for them.
    RankNull = 0x10,
    RankBool = 0x20,
    RankNumber = 0x30,
    RankTimestamp = 0x40,
    RankString = 0x50,
    RankBytes = 0x60,
    RankArray = 0x70,
    RankMap = 0x80,
};

// The most significant byte goes first, so comparing bytes from the left compares the unsigned
// numbers.
void appendBigEndian(QByteArray &out, std::uint64_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

// Escapes 0x00 as 0x00 0xFF and ends with 0x00 0x01, so shorter texts sort first.
void appendEscaped(QByteArray &out, const QByteArray &bytes)
{
    // The bytes 61 00 62 become 61 00 FF 62 00 01. The text 61 alone becomes 61 00 01 and sorts
    // first, because 01 is below FF.
    for (char c : bytes) {
        out.append(c);
        if (c == 0)
            out.append(static_cast<char>(0xff));
    }
    out.append('\0');
    out.append('\1');
}

void appendNumberKey(QByteArray &out, const Value &value)
{
    out.append(static_cast<char>(RankNumber));
    double d = value.toDouble();
    // The 0 after the rank is below the 1 that leads the other numbers, which puts NaN first, and
    // all NaNs share one key of two bytes.
    if (std::isnan(d)) {
        out.append('\0');
        return;
    }
    out.append('\1');
    if (d == 0)
        d = 0; // -0.0 equals 0.0
    auto bits = std::bit_cast<std::uint64_t>(d);
    // Makes the bits of a double sort as an unsigned number. Non-negative ones get the top bit
    // set: 1.0 goes from 3FF0... to BFF0.... Negative ones are inverted, so that a larger
    // magnitude sorts lower: -1.0 goes from BFF0... to 400FFF....
    bits = (bits & (1ULL << 63)) ? ~bits : (bits | (1ULL << 63));
    appendBigEndian(out, bits, 8);
    // Integers that share a double settle by their exact distance from it (at most 1024).
    std::int64_t residual = 0;
    if (value.isInteger()) {
        const std::int64_t i = value.toInt();
        // 2^63 does not fit a signed integer, so the distance is taken unsigned. The largest
        // integer, 2^63 - 1, rounds up to 2^63 and gets a residual of -1.
        if (d >= 9.2233720368547758e18)
            residual = -static_cast<std::int64_t>(static_cast<std::uint64_t>(1ULL << 63) - static_cast<std::uint64_t>(i));
        else
            residual = i - static_cast<std::int64_t>(d);
    }
    // The offset makes negative distances sort first: -1 is written 7FFF, 0 is 8000 and 1 is 8001.
    // A double writes 8000 too, so it has the same key as an integer of exactly its value.
    appendBigEndian(out, static_cast<std::uint64_t>(residual + 0x8000), 2);
}

} // namespace

void appendByte(QByteArray &out, std::uint8_t b) { out.append(static_cast<char>(b)); }

void appendVarint(QByteArray &out, std::uint64_t v)
{
    // Seven bits to a byte, lowest first; a set high bit says that more follow. 300 is written AC
    // 02.
    while (v >= 0x80) {
        out.append(static_cast<char>((v & 0x7f) | 0x80));
        v >>= 7;
    }
    out.append(static_cast<char>(v));
}

// Lowest byte first, as Reader::fixed64() expects. This form is for storage and does not sort.
void appendFixed64(QByteArray &out, std::int64_t v)
{
    const auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; ++i)
        out.append(static_cast<char>((u >> (8 * i)) & 0xff));
}

void appendBlob(QByteArray &out, const QByteArray &blob)
{
    // The length counts bytes, so for a text it is the UTF-8 length and not the number of QChars.
    appendVarint(out, static_cast<std::uint64_t>(blob.size()));
    out.append(blob);
}

void appendText(QByteArray &out, const QString &text) { appendBlob(out, text.toUtf8()); }

void appendValue(QByteArray &out, const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null: appendByte(out, TagNull); break;
    case Value::Type::Bool: appendByte(out, value.toBool() ? TagTrue : TagFalse); break;
    case Value::Type::Integer:
        appendByte(out, TagInteger);
        appendFixed64(out, value.toInt());
        break;
    case Value::Type::Double:
        appendByte(out, TagDouble);
        // The bits are stored unchanged, so -0.0 and the payload of a NaN come back as written.
        appendFixed64(out, std::bit_cast<std::int64_t>(value.toDouble()));
        break;
    case Value::Type::Timestamp:
        appendByte(out, TagTimestamp);
        appendFixed64(out, value.toTimestamp().micros());
        break;
    case Value::Type::String:
        appendByte(out, TagString);
        appendText(out, value.toString());
        break;
    case Value::Type::Bytes:
        appendByte(out, TagBytes);
        appendBlob(out, value.toBytes());
        break;
    case Value::Type::Array: {
        appendByte(out, TagArray);
        const Array &array = value.toArray();
        // The count stands in front because the stored form has no end mark.
        appendVarint(out, array.size());
        for (const Value &element : array)
            appendValue(out, element);
        break;
    }
    case Value::Type::Map:
        appendByte(out, TagMap);
        appendMap(out, value.toMap());
        break;
    case Value::Type::Sentinel: {
        const Sentinel &s = value.toSentinel();
        appendByte(out, TagSentinel);
        // The enumerator's number is stored, so the order of Sentinel::Kind is part of the format.
        appendByte(out, static_cast<std::uint8_t>(s.kind));
        // A number tag and eight bytes are written for each kind, even where the number means
        // nothing, so Reader can take all the fields before it looks at the kind.
        if (const auto *i = std::get_if<std::int64_t>(&s.by)) {
            appendByte(out, TagInteger);
            appendFixed64(out, *i);
        } else {
            appendByte(out, TagDouble);
            appendFixed64(out, std::bit_cast<std::int64_t>(std::get<double>(s.by)));
        }
        break;
    }
    }
}

void appendMap(QByteArray &out, const Map &map)
{
    // No tag and no version here: the caller writes them, which lets the same code serve a whole
    // document and a nested map.
    appendVarint(out, map.size());
    for (const auto &[key, value] : map) {
        appendText(out, key);
        appendValue(out, value);
    }
}

QByteArray encodeMap(const Map &map)
{
    QByteArray out;
    // A starting size that spares small documents repeated regrowth; larger ones still grow.
    out.reserve(256);
    appendByte(out, kFormatVersion);
    appendMap(out, map);
    return out;
}

// Drops the version byte, leaving what appendMap() would have written. `encoded` must be a result
// of encodeMap(), since slicing needs at least that byte.
void appendEncodedMap(QByteArray &out, const QByteArray &encoded) { out.append(QByteArrayView(encoded).sliced(1)); }

Map decodeMap(const QByteArray &bytes) { return decodeMap(bytes, nullptr); }

Map decodeMap(const QByteArray &bytes, const SkippableList *skip)
{
    Reader reader(bytes, skip);
    if (reader.byte() != kFormatVersion)
        throw DamagedDocumentError(QStringLiteral("Unknown document format"));
    Map map = reader.map();
    // Bytes left over after the map mean that some count or length was wrong, so the document is
    // refused even though the map itself was readable.
    if (!reader.atEnd())
        throw DamagedDocumentError(QStringLiteral("Damaged document data"));
    return map;
}

Reader::Reader(const QByteArray &bytes, const SkippableList *skip) : m_bytes(bytes), m_skip(skip)
{
    // Converted once, so that map() can compare it with stored names as bytes, without decoding
    // them.
    if (skip)
        m_skipName = skip->field.toUtf8();
}

void Reader::damaged() const { throw DamagedDocumentError(QStringLiteral("Damaged document data")); }

const char *Reader::take(qsizetype n)
{
    // Compares with the bytes left instead of adding `n` to the position, so a huge length cannot
    // overflow. The position moves after the check.
    if (n < 0 || n > m_bytes.size() - m_pos)
        damaged();
    const char *p = m_bytes.constData() + m_pos;
    m_pos += n;
    return p;
}

std::uint8_t Reader::byte() { return static_cast<std::uint8_t>(*take(1)); }

std::uint64_t Reader::varint()
{
    std::uint64_t v = 0;
    // Ten bytes at most, as a 64-bit number needs no more. If the tenth still announces another,
    // the data is damaged.
    for (int shift = 0; shift < 64; shift += 7) {
        const std::uint8_t b = byte();
        v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
        if (!(b & 0x80))
            return v;
    }
    damaged();
}

std::int64_t Reader::fixed64()
{
    // Put together from the last byte down, which reverses appendFixed64() whatever the byte order
    // of the machine.
    const auto *p = reinterpret_cast<const unsigned char *>(take(8));
    std::uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
        u = (u << 8) | p[i];
    return static_cast<std::int64_t>(u);
}

QByteArray Reader::blob()
{
    const std::uint64_t n = varint();
    // Checked before the cast, since a length beyond the range of qsizetype would change its
    // value. take() then checks it against what is really left.
    if (n > static_cast<std::uint64_t>(m_bytes.size()))
        damaged();
    const char *p = take(static_cast<qsizetype>(n));
    return QByteArray(p, static_cast<qsizetype>(n));
}

QByteArrayView Reader::textBytes()
{
    const std::uint64_t n = varint();
    if (n > static_cast<std::uint64_t>(m_bytes.size()))
        damaged();
    const auto size = static_cast<qsizetype>(n);
    // The view leads into the document's bytes and holds no copy, so it must not outlive them.
    return QByteArrayView(take(size), size);
}

QString Reader::text() { return QString::fromUtf8(textBytes()); }

namespace {
// The short texts last decoded on this thread, by a hash of their bytes: a hit costs a compare
// and a reference instead of an allocation, a conversion and, later, a free.
class TextCache {
public:
    QString get(QByteArrayView view)
    {
        Slot &slot = m_slots[qHash(view) % kSlots];
        // The bytes themselves are compared, so two texts that meet in one slot cost a new
        // decoding but cannot be mixed up.
        if (slot.bytes != view) {
            // Copied because the view ends with the document while the slot stays for later ones.
            slot.bytes = view.toByteArray();
            slot.text = QString::fromUtf8(view);
        }
        return slot.text;
    }

private:
    static constexpr std::size_t kSlots = 512;
    struct Slot {
        QByteArray bytes;
        QString text;
    };
    std::array<Slot, kSlots> m_slots;
};

// Field names repeat in every document of a collection.
constexpr qsizetype kLongestSharedName = 40;
// Values such as a unit, a category or a payment method repeat across documents too; longer
// texts (names, barcodes, phone numbers) rarely do and would only churn the cache.
constexpr qsizetype kLongestSharedValue = 10;
} // namespace

QString Reader::fieldName() { return nameOf(textBytes()); }

QString Reader::nameOf(QByteArrayView bytes)
{
    // Empty names stay out of the cache: they would match the empty bytes of a slot not used yet.
    // The limit is in UTF-8 bytes, not characters.
    if (bytes.isEmpty() || bytes.size() > kLongestSharedName)
        return QString::fromUtf8(bytes);
    // One cache for each thread needs no lock.
    thread_local TextCache names;
    return names.get(bytes);
}

QString Reader::shortValueText()
{
    const QByteArrayView bytes = textBytes();
    if (bytes.isEmpty() || bytes.size() > kLongestSharedValue)
        return QString::fromUtf8(bytes);
    // Kept apart from the cache of names, so that changing values do not push field names out.
    thread_local TextCache values;
    return values.get(bytes);
}

namespace {
// The lists of field names last decoded on this thread, by a hash of their bytes: the documents
// of a collection share one list instead of holding a copy each. A list is checked for
// repeated names once, when it enters.
class NamesCache {
public:
    static constexpr std::size_t kMostNames = 64;

    std::shared_ptr<const Map::Names> get(std::size_t hash, const QString *names, std::size_t count)
    {
        Slot &slot = m_slots[hash % kSlots];
        // Different lists can share a hash, so the names are compared too, in order. A hit returns
        // a list already known to hold no repeats.
        if (slot.names && slot.hash == hash && std::equal(names, names + count, slot.names->begin(), slot.names->end()))
            return slot.names;
        // A null answer means a repeated name, which map() reports as damage. Such a list does not
        // enter the cache.
        if (!Map::distinct(names, count))
            return nullptr;
        slot.hash = hash;
        // The slot's own reference keeps the use count above one, so Map::insert() does not append
        // to the cached list in place. When another list takes the slot, maps still holding the
        // old one keep it alive.
        slot.names = std::make_shared<Map::Names>(names, names + count);
        return slot.names;
    }

private:
    static constexpr std::size_t kSlots = 256;
    struct Slot {
        std::size_t hash = 0;
        std::shared_ptr<const Map::Names> names;
    };
    std::array<Slot, kSlots> m_slots;
};
} // namespace

namespace {
struct DepthGuard {
    int &depth;
    // Paired with the destructor, the count also steps back when damaged() throws through nested
    // calls.
    explicit DepthGuard(int &d) : depth(d) { ++depth; }
    ~DepthGuard() { --depth; }
};
} // namespace

Value Reader::value()
{
    const DepthGuard guard(m_depth);
    // Stops damaged or hostile nesting before the recursion uses up the stack. An array adds one
    // level and a nested map two, since value() and map() both count.
    if (m_depth > kMaxDecodeDepth)
        damaged();
    switch (byte()) {
    case TagNull: return Value();
    case TagFalse: return Value(false);
    case TagTrue: return Value(true);
    case TagInteger: return Value(static_cast<long long>(fixed64()));
    case TagDouble: return Value(std::bit_cast<double>(fixed64()));
    case TagTimestamp: return Value(Timestamp::fromMicros(fixed64()));
    case TagString: return Value(shortValueText());
    case TagBytes: return Value::bytes(blob());
    case TagArray: {
        const std::uint64_t n = varint();
        // An element takes at least one byte, so a count above the document's size cannot be true.
        // Refusing it here keeps reserve() from asking for memory on the word of damaged bytes.
        if (n > static_cast<std::uint64_t>(m_bytes.size()))
            damaged();
        Array array;
        array.reserve(n);
        for (std::uint64_t i = 0; i < n; ++i)
            array.push_back(value());
        return Value(std::move(array));
    }
    case TagMap: return Value(map());
    case TagSentinel: {
        const auto kind = static_cast<Sentinel::Kind>(byte());
        // All three parts are read for each kind, because the writer stores them for each kind.
        const std::uint8_t numberTag = byte();
        const std::int64_t raw = fixed64();
        switch (kind) {
        case Sentinel::Kind::ServerTimestamp: return Value::serverTimestamp();
        case Sentinel::Kind::DeleteField: return Value::deleteField();
        case Sentinel::Kind::Increment:
            // A tag other than TagDouble makes the number an integer.
            return numberTag == TagDouble ? Value::increment(std::bit_cast<double>(raw)) : Value::increment(raw);
        }
        // Reached when the kind byte matches no enumerator.
        damaged();
    }
    default: damaged();
    }
}

Map Reader::map()
{
    const std::uint64_t n = varint();
    // Tested before the count sizes the arrays below, as for arrays in value().
    if (n > static_cast<std::uint64_t>(m_bytes.size()))
        damaged();
    const DepthGuard guard(m_depth);
    if (m_depth > kMaxDecodeDepth)
        damaged();
    if (n == 0)
        return Map();
    const auto count = static_cast<std::size_t>(n);
    // Stored maps have distinct keys: no look-up per key, so that a map of many keys decodes in
    // linear time; a repeated key marks the data as damaged.
    QVarLengthArray<QString, NamesCache::kMostNames> names;
    names.reserve(qsizetype(count));
    // One slot for each stored entry, which is enough even if a field is left out and fewer are
    // used.
    auto values = std::make_unique<Value[]>(count);
    // Starts from the stored count, a skipped field included. It just picks a slot, as the names
    // are compared as well.
    std::size_t hash = count;
    // Only a document's own fields are left out; a name the skipped field repeats is damage, as
    // it is when the field is read.
    const bool skipping = m_skip && m_depth == 1;
    bool skipNameSeen = false;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const QByteArrayView bytes = textBytes();
        if (skipping && bytes == QByteArrayView(m_skipName)) {
            if (std::exchange(skipNameSeen, true))
                damaged();
            // When the list cannot be skipped the position has not moved, so the entry is read
            // below like any other.
            if (skipList())
                continue;
        }
        // Chained from name to name, so the same names in another order usually give another hash,
        // as they need another list.
        hash = qHashMulti(hash, bytes);
        names.push_back(nameOf(bytes));
        // `kept` moves with `names`, not with `i`: for entries a, skipped, b the values land in
        // slots 0 and 1 and kept ends at 2 while count is 3.
        values[kept++] = value();
    }
    // The skipped field was the only one, so the result is the plain empty map.
    if (kept == 0)
        return Map();
    std::shared_ptr<const Map::Names> shared;
    // Longer lists are not cached; they get a list of their own after the same check for repeats.
    if (count <= NamesCache::kMostNames) {
        thread_local NamesCache cache;
        shared = cache.get(hash, names.data(), kept);
    } else if (Map::distinct(names.data(), kept)) {
        shared = std::make_shared<Map::Names>(names.begin(), names.end());
    }
    // Both branches leave this null for one reason: a name stood twice.
    if (!shared)
        damaged();
    return Map::fromNamesAndValues(std::move(shared), std::move(values));
}

namespace {
// Reads the stored form without throwing: every step answers whether the bytes held it.
class Steps {
public:
    // Starts at the reader's position but moves a pointer of its own, so giving up halfway leaves
    // the reader where it was.
    Steps(const QByteArray &bytes, qsizetype at) : m_at(bytes.constData() + at), m_end(bytes.constData() + bytes.size()) {}
    qsizetype offset(const QByteArray &bytes) const { return m_at - bytes.constData(); }
    bool byte(std::uint8_t &out)
    {
        if (m_at == m_end)
            return false;
        out = static_cast<std::uint8_t>(*m_at++);
        return true;
    }
    bool varint(std::uint64_t &out)
    {
        out = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            std::uint8_t b = 0;
            if (!byte(b))
                return false;
            out |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return true;
        }
        // Ten bytes without an end, which Reader::varint() would report by throwing.
        return false;
    }
    bool fixed64(std::int64_t &out)
    {
        if (m_end - m_at < 8)
            return false;
        std::uint64_t u = 0;
        for (int i = 7; i >= 0; --i)
            u = (u << 8) | static_cast<unsigned char>(m_at[i]);
        m_at += 8;
        out = static_cast<std::int64_t>(u);
        return true;
    }
    bool run(QByteArrayView &out)
    {
        std::uint64_t n = 0;
        // Compared with the bytes left, not the whole document, so m_at cannot pass m_end.
        if (!varint(n) || n > static_cast<std::uint64_t>(m_end - m_at))
            return false;
        out = QByteArrayView(m_at, static_cast<qsizetype>(n));
        m_at += n;
        return true;
    }
    // A scalar's value as SkippableList shows it; false for anything else.
    bool scalar(Value &out)
    {
        std::uint8_t tag = 0;
        if (!byte(tag))
            return false;
        std::int64_t raw = 0;
        QByteArrayView content;
        switch (tag) {
        case TagNull: out = Value(); return true;
        case TagFalse: out = Value(false); return true;
        case TagTrue: out = Value(true); return true;
        case TagInteger:
        case TagDouble:
        case TagTimestamp:
            if (!fixed64(raw))
                return false;
            if (tag == TagInteger)
                out = Value(static_cast<long long>(raw));
            else if (tag == TagDouble)
                out = Value(std::bit_cast<double>(raw));
            else
                out = Value(Timestamp::fromMicros(raw));
            return true;
        case TagString:
            out = Value(QString());
            // Steps over the content unread; the answer is whether all of it was there.
            return run(content);
        case TagBytes:
            out = Value::bytes(QByteArray());
            return run(content);
        // Arrays, maps, placeholders and unknown tags end here, and skipList() then leaves the
        // list to the full reader.
        default: return false;
        }
    }

private:
    const char *m_at;
    const char *m_end;
};

bool plainAscii(QByteArrayView name)
{
    // The cast matters where char is signed: there a byte such as 0xC3 is negative and would pass
    // as below 0x80. With plain ASCII, different bytes are different names, so comparing bytes
    // finds every repeat; damaged UTF-8 could turn two byte strings into one text.
    return std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}
} // namespace

bool Reader::skipList()
{
    // Few names to an element: checked pairwise for a repeat.
    constexpr std::uint64_t kMostEntries = 16;
    Steps steps(m_bytes, m_pos);
    std::uint8_t tag = 0;
    std::uint64_t elements = 0;
    // A value that is no array is no error here: false sends it to the full reader.
    if (!steps.byte(tag) || tag != TagArray || !steps.varint(elements) || elements > static_cast<std::uint64_t>(m_bytes.size()))
        return false;
    QVarLengthArray<QByteArrayView, kMostEntries> names;
    Value value;
    // An empty list has nothing to object to and is skipped.
    for (std::uint64_t e = 0; e < elements; ++e) {
        std::uint64_t entries = 0;
        if (!steps.byte(tag) || tag != TagMap || !steps.varint(entries) || entries > kMostEntries)
            return false;
        // Names may repeat from one element to the next, but not within one.
        names.clear();
        for (std::uint64_t i = 0; i < entries; ++i) {
            QByteArrayView name;
            if (!steps.run(name) || !plainAscii(name) || std::find(names.begin(), names.end(), name) != names.end())
                return false;
            names.push_back(name);
            // `accepts` may have seen many entries before a later one fails, so being called does
            // not mean that the list is left out.
            if (!steps.scalar(value) || !m_skip->accepts(name, value))
                return false;
        }
    }
    // The one place where the reader moves, after the last element has passed. The next read
    // starts right behind the list.
    m_pos = steps.offset(m_bytes);
    return true;
}

namespace {
// Appends the key; answers false once `out` is longer than `limit` (the rest is left out).
bool appendBounded(QByteArray &out, const Value &value, qsizetype limit)
{
    // The limit is tested after a piece has been added, so `out` can end up longer than `limit`;
    // orderKeyPrefix() cuts the excess.
    if (value.isArray()) {
        out.append(static_cast<char>(RankArray));
        for (const Value &element : value.toArray()) {
            if (!appendBounded(out, element, limit))
                return false;
        }
        // 0x00 is below every rank, so an array that ends sorts before one that goes on: [1]
        // before [1, null].
        out.append('\0');
        return out.size() <= limit;
    }
    if (value.isMap()) {
        out.append(static_cast<char>(RankMap));
        std::vector<std::pair<QByteArray, const Value *>> entries;
        for (const auto &[key, v] : value.toMap())
            entries.emplace_back(key.toUtf8(), &v);
        // Sorted by UTF-8 name as in Value::compare(), so that the order of insertion does not
        // show in the key.
        std::sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
        for (const auto &[key, v] : entries) {
            // Marks another entry and is above the closing 0x00, so a map that ends sorts first.
            // {b: 2, a: 1} gives 80, then 01 61 00 01 and the key of 1, then 01 62 00 01 and the
            // key of 2, then 00.
            out.append('\1');
            appendEscaped(out, key);
            if (out.size() > limit || !appendBounded(out, *v, limit))
                return false;
        }
        out.append('\0');
        return out.size() <= limit;
    }
    // Scalars go to appendOrderKey(), which sends arrays and maps back here.
    appendOrderKey(out, value);
    return out.size() <= limit;
}
} // namespace

QByteArray orderKeyPrefix(const Value &value, qsizetype maxBytes, bool *truncated)
{
    QByteArray out;
    // Arrays and maps stop growing once past the limit; scalars are cut afterwards.
    *truncated = !appendBounded(out, value, maxBytes) || out.size() > maxBytes;
    // The cut may fall in the middle of a value. Two equal prefixes, when truncated, leave the
    // order of their values open.
    if (*truncated)
        out.truncate(maxBytes);
    return out;
}

namespace {
// The end of an escaped text or bytes key body (after its 0x00 0x01); -1 when it never ends.
qsizetype escapedEnd(QByteArrayView key, qsizetype at)
{
    // Looks at two bytes at a time, as a zero means nothing without its follower. In 61 00 FF 62
    // 00 01 it goes from 0 to 1, over the escaped zero to 3, to 4, and answers 6.
    while (at + 1 < key.size()) {
        if (key[at] == '\0') {
            if (key[at + 1] == '\1')
                return at + 2;
            at += 2; // 0x00 0xFF: an escaped zero
            continue;
        }
        ++at;
    }
    return -1;
}
} // namespace

qsizetype orderKeyEnd(QByteArrayView key, qsizetype from)
{
    // Answers the position just after the one key that starts at `from`, or -1 when the bytes stop
    // too early, as in a truncated prefix.
    if (from >= key.size())
        return -1;
    // For keys of a known length, which may reach past the end of what is there.
    const auto fits = [&](qsizetype end) { return end <= key.size() ? end : qsizetype(-1); };
    switch (static_cast<std::uint8_t>(key[from])) {
    case RankNull: return from + 1;
    case RankBool: return fits(from + 2);
    case RankNumber:
        if (from + 1 >= key.size())
            return -1;
        // NaN is rank and marker; other numbers are rank, marker, eight bytes of the double and
        // two of the residual, 12 in all.
        return fits(key[from + 1] == '\0' ? from + 2 : from + 12);
    // The rank and eight bytes of time.
    case RankTimestamp: return fits(from + 9);
    case RankString:
    case RankBytes: return escapedEnd(key, from + 1);
    case RankArray: {
        qsizetype at = from + 1;
        // An element starts with its rank, which is not zero, so a zero at this point closes the
        // array. If the key runs out first, fits() answers -1.
        while (at < key.size() && key[at] != '\0') {
            at = orderKeyEnd(key, at);
            if (at < 0)
                return -1;
        }
        return fits(at + 1);
    }
    case RankMap: {
        qsizetype at = from + 1;
        while (at < key.size() && key[at] == '\1') {
            // An entry is its mark, the escaped name and the key of its value, so two ends are
            // looked for in turn.
            at = escapedEnd(key, at + 1);
            if (at < 0)
                return -1;
            at = orderKeyEnd(key, at);
            if (at < 0)
                return -1;
        }
        return at < key.size() && key[at] == '\0' ? at + 1 : -1;
    }
    default: return -1;
    }
}

std::optional<double> numberFromOrderKey(QByteArrayView key, qsizetype from, std::optional<std::int64_t> *integer)
{
    // Cleared first, so a refusal below leaves no earlier number behind.
    integer->reset();
    // A NaN has marker 0 and is refused here, along with other ranks and keys cut short.
    if (from + 12 > key.size() || static_cast<std::uint8_t>(key[from]) != RankNumber || key[from + 1] != '\1')
        return std::nullopt;
    std::uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits = (bits << 8) | static_cast<std::uint8_t>(key[from + 2 + i]);
    // Undoes appendNumberKey(): a set top bit means a non-negative number and is cleared, anything
    // else is inverted back. BFF0... becomes 3FF0..., which is 1.0.
    bits = (bits & (1ULL << 63)) ? (bits & ~(1ULL << 63)) : ~bits;
    const double d = std::bit_cast<double>(bits);
    // Takes the offset off again: 7FFF gives -1. For the largest integer the double is 2^63, and
    // adding -1 in unsigned arithmetic gives 2^63 - 1. With a residual of 0 it is the double 2^63,
    // which no signed integer holds.
    const int residual = ((static_cast<std::uint8_t>(key[from + 10]) << 8) | static_cast<std::uint8_t>(key[from + 11])) - 0x8000;
    // A whole number that fits in 64 bits is given exactly (an integer's key carries its
    // distance from the nearest double).
    if (std::trunc(d) == d && d >= -9.2233720368547758e18 && d < 9.2233720368547758e18)
        *integer = static_cast<std::int64_t>(d) + residual;
    else if (d >= 9.2233720368547758e18 && residual != 0)
        *integer = static_cast<std::int64_t>(static_cast<std::uint64_t>(1ULL << 63) + static_cast<std::uint64_t>(residual));
    // The nearest double even when `integer` is exact. Integer 5 and double 5.0 share a key, so
    // both come back with `integer` set to 5.
    return d;
}

void appendOrderKey(QByteArray &out, const Value &value)
{
    switch (value.type()) {
    case Value::Type::Null: out.append(static_cast<char>(RankNull)); break;
    case Value::Type::Bool:
        out.append(static_cast<char>(RankBool));
        out.append(value.toBool() ? '\1' : '\0');
        break;
    case Value::Type::Integer:
    case Value::Type::Double: appendNumberKey(out, value); break;
    case Value::Type::Timestamp:
        out.append(static_cast<char>(RankTimestamp));
        // Flipping the sign bit puts times before the epoch first: -1 becomes 7FFF...FF and 0
        // becomes 8000...00.
        appendBigEndian(out, static_cast<std::uint64_t>(value.toTimestamp().micros()) ^ (1ULL << 63), 8);
        break;
    case Value::Type::String:
        out.append(static_cast<char>(RankString));
        appendEscaped(out, value.toString().toUtf8());
        break;
    case Value::Type::Bytes:
        out.append(static_cast<char>(RankBytes));
        appendEscaped(out, value.toBytes());
        break;
    case Value::Type::Array:
    // With the largest possible limit the key is written whole, so the answer needs no check.
    case Value::Type::Map: appendBounded(out, value, std::numeric_limits<qsizetype>::max()); break;
    // Adds no bytes, so orderKey() of a placeholder is empty.
    case Value::Type::Sentinel: break;
    }
}

QByteArray orderKey(const Value &value)
{
    QByteArray out;
    appendOrderKey(out, value);
    return out;
}

} // namespace tolvex::docdb::codec
