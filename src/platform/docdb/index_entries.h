#pragma once

// The index rows of one document: for every field path (nested maps included) the order key of
// its value, and for arrays the keys of their elements under "path[]" (for array-contains).
// A value whose key would be long (a big text, a large array or map) is indexed by the first
// bytes of its key and marked as cut: the index still narrows a query on that field, in order,
// and the documents it offers with a cut key are checked against the query itself.

#include "platform/docdb/value.h"

#include <QByteArray>
#include <QString>

#include <unordered_set>
#include <vector>

namespace tolvex::docdb {

struct IndexEntry {
    QString field;
    QByteArray key;
    bool truncated = false; // the key is the first bytes of the value's key
    bool operator==(const IndexEntry &) const = default;
};

// Longest key kept in the index for a text or bytes value, and for an array or a map.
constexpr qsizetype kMaxScalarKeyBytes = 256;
constexpr qsizetype kMaxCompositeKeyBytes = 64;

// The key the index keeps for `value` (see above).
QByteArray indexKey(const Value &value, bool *truncated);

// Fields in `exempt` (canonical paths) are left out with everything under them.
std::vector<IndexEntry> indexEntries(const Map &document, const std::unordered_set<QString> *exempt = nullptr);

// The index field name of array elements of `field`.
QString elementsField(const QString &field);

} // namespace tolvex::docdb
