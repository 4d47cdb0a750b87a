#pragma once

// Document and collection paths ("users/u1/bills/b7") and dotted field paths
// ("settings.language"; a key holding dots is written between backticks).

#include "platform/docdb/value.h"

#include <QString>
#include <QStringList>

namespace tolvex::docdb::paths {

// Longest id the database takes, in UTF-8 bytes.
constexpr int kMaxIdBytes = 1500;
// Longest field name, and longest dotted field path, in UTF-8 bytes.
constexpr int kMaxFieldPathBytes = 1500;

// Throw DocDbError (invalid argument) unless `path` names a document / a collection.
void checkDocumentPath(const QString &path);
void checkCollectionPath(const QString &path);
// Throws unless `id` is a usable document id (no "/", not empty, at most 1,500 bytes, valid
// UTF-16, not of the reserved form "__name__").
void checkId(const QString &id);
// Throws unless `name` can name a field (not empty, valid UTF-16, bounded, not reserved);
// `where` says where it was found, for the message.
void checkFieldName(const QString &name, const QString &where);
// Whether checkFieldName lets `name` pass, without building a message.
bool isValidFieldName(const QString &name);
// The length of `text` in UTF-8 bytes, without converting it.
qsizetype utf8Length(QStringView text);

// "users/u1/bills/b7" -> "users/u1/bills" and "b7".
QString parentOf(const QString &path);
QString lastSegment(const QString &path);

// A new id of 20 letters and digits from the system's secure random source.
QString autoId();

// Splits a dotted field path; throws on an empty segment.
QStringList parseFieldPath(const QString &dotted);
// The canonical text of a split path (segments with dots or backticks are quoted).
QString joinFieldPath(const QStringList &segments);

const Value *lookup(const Map &map, const QStringList &segments);
// Sets the value at the path, turning missing or non-map steps into maps.
void setAt(Map &map, const QStringList &segments, Value value);
void removeAt(Map &map, const QStringList &segments);

} // namespace tolvex::docdb::paths
