#pragma once

// Binary forms of document values: the stored form of a document (compact, exact types) and the
// order key of a single value, whose byte order (memcmp) equals Value::compare, so that SQLite
// indexes can answer ordered and ranged queries.

#include "platform/docdb/value.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

namespace tolvex::docdb::codec {

// Stored form of a document's fields (sentinels included, for the outbound queue).
QByteArray encodeMap(const Map &map);
void appendMap(QByteArray &out, const Map &map);
// Appends what appendMap appends for the map that `encoded` (encodeMap's) holds, without encoding
// it again.
void appendEncodedMap(QByteArray &out, const QByteArray &encoded);
// Throws DocDbError (internal) when the bytes are damaged.
Map decodeMap(const QByteArray &bytes);
// The same, leaving `skip`'s field out of the document when its list passes the check (see
// SkippableList); a document it leaves nothing out of decodes exactly as above.
Map decodeMap(const QByteArray &bytes, const SkippableList *skip);

// Sequential reader for composite records that embed maps and texts.
class Reader {
public:
    explicit Reader(const QByteArray &bytes, const SkippableList *skip = nullptr);
    std::uint8_t byte();
    std::uint64_t varint();
    std::int64_t fixed64();
    QString text();
    // A map's field name: as text(), but a short name is shared with the last one decoded on
    // this thread from the same bytes, since every document of a collection repeats them.
    QString fieldName();
    QByteArray blob();
    Value value();
    Map map();
    bool atEnd() const { return m_pos == m_bytes.size(); }

    // Deepest nesting a stored value may have; deeper data is reported as damaged rather than
    // decoded (documents are written at most 20 deep; older files may hold a little more).
    static constexpr int kMaxDecodeDepth = 64;

private:
    [[noreturn]] void damaged() const;
    const char *take(qsizetype n);
    // A length-prefixed run of bytes (a text's UTF-8), valid while the reader's bytes are.
    QByteArrayView textBytes();
    // A field name from its bytes, shared with the last one of the same bytes on this thread.
    static QString nameOf(QByteArrayView bytes);
    // A text value; a short one is shared in the same way.
    QString shortValueText();
    // Steps over the list that `m_skip` names when it passes the check; false (and nowhere)
    // when it does not.
    bool skipList();
    const QByteArray &m_bytes;
    qsizetype m_pos = 0;
    int m_depth = 0;
    const SkippableList *m_skip = nullptr;
    QByteArray m_skipName; // UTF-8
};

void appendByte(QByteArray &out, std::uint8_t b);
void appendVarint(QByteArray &out, std::uint64_t v);
void appendFixed64(QByteArray &out, std::int64_t v);
void appendText(QByteArray &out, const QString &text);
void appendBlob(QByteArray &out, const QByteArray &blob);
void appendValue(QByteArray &out, const Value &value);

// Order key of a value (sentinels have none).
QByteArray orderKey(const Value &value);
// The first `maxBytes` of the order key; `truncated` tells whether bytes were cut off. Cutting
// keeps the order (a key's prefix never sorts after a smaller key), and keys are prefix-free,
// so a whole key of at most `maxBytes` compares with a cut one exactly as with the whole.
QByteArray orderKeyPrefix(const Value &value, qsizetype maxBytes, bool *truncated);
// Where the order key that starts at `from` ends; -1 when the bytes are not a whole key.
qsizetype orderKeyEnd(QByteArrayView key, qsizetype from);
// The number whose order key starts at `from` (integers exactly, as a double otherwise); none
// when the key there is not a number's (NaN included).
std::optional<double> numberFromOrderKey(QByteArrayView key, qsizetype from, std::optional<std::int64_t> *integer);
void appendOrderKey(QByteArray &out, const Value &value);

} // namespace tolvex::docdb::codec
