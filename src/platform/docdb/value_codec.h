#pragma once

// Binary forms of document values: the stored form of a document (compact, exact types) and the
// order key of a single value, whose byte order (memcmp) equals Value::compare, so that SQLite
// indexes can answer ordered and ranged queries.

#include "platform/docdb/value.h"

#include <QByteArray>

namespace tolvex::docdb::codec {

// Stored form of a document's fields (sentinels included, for the outbound queue).
QByteArray encodeMap(const Map &map);
void appendMap(QByteArray &out, const Map &map);
// Throws DocDbError (internal) when the bytes are damaged.
Map decodeMap(const QByteArray &bytes);

// Sequential reader for composite records that embed maps and texts.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}
    std::uint8_t byte();
    std::uint64_t varint();
    std::int64_t fixed64();
    QString text();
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
    const QByteArray &m_bytes;
    qsizetype m_pos = 0;
    int m_depth = 0;
};

void appendByte(QByteArray &out, std::uint8_t b);
void appendVarint(QByteArray &out, std::uint64_t v);
void appendFixed64(QByteArray &out, std::int64_t v);
void appendText(QByteArray &out, const QString &text);
void appendBlob(QByteArray &out, const QByteArray &blob);
void appendValue(QByteArray &out, const Value &value);

// Order key of a value (sentinels have none).
QByteArray orderKey(const Value &value);
// The same, or an empty array as soon as it would grow past `maxBytes`.
QByteArray boundedOrderKey(const Value &value, qsizetype maxBytes);
void appendOrderKey(QByteArray &out, const Value &value);

} // namespace tolvex::docdb::codec
