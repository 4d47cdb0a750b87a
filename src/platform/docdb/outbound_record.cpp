/*
 * Turns a queued batch into one byte string and back, by writing its parts through the codec in a
 * fixed order: format byte, author, local time, writes, reads, then the places of the created
 * documents. No tags mark these sections, so decode has to read them in exactly the order encode
 * writes them, and a change to one function needs its counterpart in the other. The reads and the
 * created places come last because later formats added them, which lets decode treat them as
 * absent in older records. Counts and codes out of range, and bytes left over, make decode throw.
 */
#include "platform/docdb/outbound_record.h"

#include "platform/docdb/docdb_error.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/value_codec.h"

namespace tolvex::docdb::outboundRecord {

namespace {

// 1: the writes. 2: also a transaction's reads. 3: also the documents it created.
constexpr std::uint8_t kFormat = 3;

} // namespace

// `encoded` must have an entry for every write, since it is indexed by the write's place; a null
// entry means the data is encoded here.
QByteArray encode(const OutboundBatch &batch, const std::vector<std::size_t> &created,
                          const std::vector<const QByteArray *> &encoded)
{
    // Sized once: a bulk batch's record runs to hundreds of kilobytes, and growing it step by
    // step copies it again each time into fresh pages.
    qsizetype size = 64 + batch.auth.uid.size() + batch.auth.email.size();
    // Only an estimate: a UTF-16 unit takes at most 3 bytes in UTF-8, hence 3 times the path
    // length, but data without a ready encoding and the reads are not counted, so the array may
    // still grow.
    for (std::size_t w = 0; w < batch.writes.size(); ++w)
        size += 16 + 3 * batch.writes[w].path.size() + (encoded[w] ? encoded[w]->size() : 0);
    QByteArray out;
    out.reserve(size);
    codec::appendByte(out, kFormat);
    codec::appendText(out, batch.auth.uid);
    codec::appendText(out, batch.auth.email);
    codec::appendByte(out, batch.auth.isAdmin ? 1 : 0);
    codec::appendFixed64(out, batch.localTime.micros());
    codec::appendVarint(out, batch.writes.size());
    for (std::size_t w = 0; w < batch.writes.size(); ++w) {
        const WriteBatch::Write &write = batch.writes[w];
        // The enumerator's number is what gets stored, so renumbering Kind would change the
        // meaning of records already queued.
        codec::appendByte(out, static_cast<std::uint8_t>(write.kind));
        codec::appendText(out, write.path);
        codec::appendByte(out, write.merge ? 1 : 0);
        if (encoded[w])
            codec::appendEncodedMap(out, *encoded[w]);
        else
            codec::appendMap(out, write.data);
    }
    codec::appendVarint(out, batch.reads.size());
    for (const auto &[path, data] : batch.reads) {
        codec::appendText(out, path);
        // The flag keeps a read that found no document apart from one that found an empty
        // document.
        codec::appendByte(out, data ? 1 : 0);
        if (data)
            codec::appendMap(out, *data);
    }
    codec::appendVarint(out, created.size());
    for (std::size_t place : created)
        codec::appendVarint(out, place);
    return out;
}

OutboundBatch decode(const QByteArray &bytes, std::vector<QString> &created)
{
    codec::Reader reader(bytes);
    const std::uint8_t format = reader.byte();
    if (format < 1 || format > kFormat)
        throw DocDbError(DocDbError::Code::Internal, QStringLiteral("Unknown outbound record format"));
    OutboundBatch batch;
    batch.auth.uid = reader.text();
    batch.auth.email = reader.text();
    batch.auth.isAdmin = reader.byte() != 0;
    batch.localTime = Timestamp::fromMicros(reader.fixed64());
    const std::uint64_t count = reader.varint();
    // An empty batch is refused too, so a record always yields at least one write.
    if (count == 0 || count > kMaxBatchWrites)
        throw DocDbError(DocDbError::Code::Internal, QStringLiteral("Damaged outbound record (%1 writes)").arg(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        WriteBatch::Write write;
        // Delete serves as the highest known kind: one added after it would be refused here until
        // this bound moves.
        const std::uint8_t kind = reader.byte();
        if (kind > static_cast<std::uint8_t>(WriteBatch::Write::Kind::Delete))
            throw DocDbError(DocDbError::Code::Internal, QStringLiteral("Damaged outbound record (write kind %1)").arg(kind));
        write.kind = static_cast<WriteBatch::Write::Kind>(kind);
        write.path = reader.text();
        paths::checkDocumentPath(write.path);
        write.merge = reader.byte() != 0;
        write.data = reader.map();
        batch.writes.push_back(std::move(write));
    }
    // Format 1 ends after the writes, so nothing may be read here for it; the count becomes 0 and
    // the loop is skipped.
    const std::uint64_t reads = format >= 2 ? reader.varint() : 0;
    if (reads > kMaxBatchWrites)
        throw DocDbError(DocDbError::Code::Internal, QStringLiteral("Damaged outbound record (%1 reads)").arg(reads));
    for (std::uint64_t i = 0; i < reads; ++i) {
        QString path = reader.text();
        paths::checkDocumentPath(path);
        std::optional<Map> data;
        if (reader.byte() != 0)
            data = reader.map();
        batch.reads.emplace_back(std::move(path), std::move(data));
    }
    const std::uint64_t creates = format >= 3 ? reader.varint() : 0;
    if (creates > count)
        throw DocDbError(DocDbError::Code::Internal, QStringLiteral("Damaged outbound record (%1 created)").arg(creates));
    for (std::uint64_t i = 0; i < creates; ++i) {
        const std::uint64_t place = reader.varint();
        if (place >= count)
            throw DocDbError(DocDbError::Code::Internal, QStringLiteral("Damaged outbound record (created write %1)").arg(place));
        // The record stores places and the caller gets paths: with writes to "a/1" and "a/2", a
        // stored place of 1 yields "a/2".
        created.push_back(batch.writes[place].path);
    }
    if (!reader.atEnd())
        throw DocDbError(DocDbError::Code::Internal, QStringLiteral("Damaged outbound record (trailing bytes)"));
    return batch;
}

} // namespace tolvex::docdb::outboundRecord
