#pragma once

// What one write does to one document: replace, merge map by map, update by dotted field paths,
// or delete, with the field sentinels (server time, increment, delete field) resolved.

#include "platform/docdb/document_database.h"

#include <optional>

namespace tolvex::docdb::mutation {

// Largest stored document, in bytes of its stored form.
constexpr qsizetype kMaxDocumentBytes = 1024 * 1024;
// Deepest nesting of maps and arrays: a top-level field is at depth 1, so a map or array may sit
// at depth 20 and the plain values in it at 21.
constexpr int kMaxDepth = 20;
// The times a document can hold: 0001-01-01T00:00:00Z to 9999-12-31T23:59:59.999999Z.
constexpr std::int64_t kEarliestTimeMicros = -62'135'596'800'000'000;
constexpr std::int64_t kLatestTimeMicros = 253'402'300'799'999'999;

// Throws DocDbError (invalid argument) when the write can never be applied: a bad path, an empty,
// reserved ("__name__") or overlong field name or path, nesting deeper than kMaxDepth, text that
// is not valid UTF-16, update paths that overlap, a sentinel inside an array or where it is not
// allowed, an array directly inside an array, a time before the year 1 or after the year 9999.
void validate(const WriteBatch::Write &write);

// Throws DocDbError (invalid argument) when a value of `data` sits deeper than kMaxDepth (a field
// of an update at the depth of its dotted path). Walks without recursion and stops at the limit,
// so it answers before anything copies, compares or encodes the data, however deep it goes.
void checkNesting(const Map &data, bool dottedPaths);

// The document after `write`, given the document before it (none: it does not exist). `now` is
// the value of server-time sentinels. Throws DocDbError (not found) for an update of a missing
// document.
std::optional<Map> apply(const std::optional<Map> &before, const WriteBatch::Write &write, Timestamp now);

// Whether the write replaces the document with its data as it stands (a set without merge or
// sentinels): the document after it is `write.data`, whatever was there.
bool isPlainSet(const WriteBatch::Write &write);

// Whether the write holds a server-time sentinel anywhere.
bool usesServerTime(const WriteBatch::Write &write);

} // namespace tolvex::docdb::mutation
