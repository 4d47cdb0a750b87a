#pragma once

// The index rows of one document: for every field path (nested maps included) the order key of
// its value, and for arrays the keys of their elements under "path[]" (for array-contains).
// Values whose key would be long (big texts, large arrays or maps) are not indexed by value;
// they are listed as overflow, and queries on such a field evaluate those documents directly.

#include "platform/docdb/value.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tolvex::docdb {

struct IndexEntry {
    QString field;
    QByteArray key; // empty: overflow (the value is not in the index)
    bool operator==(const IndexEntry &) const = default;
};

// Longest key kept in the index for a text or bytes value, and for an array or a map.
constexpr qsizetype kMaxScalarKeyBytes = 256;
constexpr qsizetype kMaxCompositeKeyBytes = 64;

std::vector<IndexEntry> indexEntries(const Map &document);

// The index field name of array elements of `field`.
QString elementsField(const QString &field);

} // namespace tolvex::docdb
