#pragma once

// The record of one queued batch in the outbound table: who wrote it, its writes, a
// transaction's reads and which of its writes create their documents. The format is versioned,
// and a record written by an earlier version still reads.

#include "platform/docdb/upstream.h"

#include <QByteArray>

#include <cstddef>
#include <vector>

namespace tolvex::docdb {

// A batch (and so a queued record) holds at most this many writes.
constexpr std::size_t kMaxBatchWrites = 500;

namespace outboundRecord {

// `created`: the places of the writes that create their documents, which had no acknowledged copy
// before. `encoded`: for each write, its data as codec::encodeMap encoded it already, or null.
QByteArray encode(const OutboundBatch &batch, const std::vector<std::size_t> &created,
                  const std::vector<const QByteArray *> &encoded);
// Throws DocDbError (internal) for a record that is damaged or of an unknown format. `created`
// gets the paths of the documents the batch created (format 3 on).
OutboundBatch decode(const QByteArray &bytes, std::vector<QString> &created);

} // namespace outboundRecord

} // namespace tolvex::docdb
