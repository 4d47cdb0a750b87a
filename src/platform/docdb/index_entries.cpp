/*
 * Walks a document depth first and gives each field that is not exempt a row for its whole value,
 * then goes into maps and lists the elements of arrays. {"a": {"b": 1}, "t": [2, 2]} gives rows
 * for "a", "a.b" and "t", and a single one for "t[]".
 */
#include "platform/docdb/index_entries.h"

#include "platform/docdb/paths.h"
#include "platform/docdb/value_codec.h"

#include <algorithm>
#include <tuple>

namespace tolvex::docdb {

namespace {

void add(std::vector<IndexEntry> &out, const QString &field, const Value &value)
{
    IndexEntry entry{field, {}, false};
    entry.key = indexKey(value, &entry.truncated);
    out.push_back(std::move(entry));
}

void collect(std::vector<IndexEntry> &out, const Map &map, const QStringList &prefix, const std::unordered_set<QString> *exempt)
{
    for (const auto &[name, value] : map) {
        QStringList segments = prefix;
        segments << name;
        const QString field = paths::joinFieldPath(segments);
        // Skipped before the descent, which is what leaves out everything below an exempt field as
        // well.
        if (exempt && exempt->count(field))
            continue;
        add(out, field, value);
        if (value.isMap()) {
            collect(out, value.toMap(), segments, exempt);
        } else if (value.isArray()) {
            const QString elements = elementsField(field);
            // Only the rows from here on are sorted and thinned out. They share one field name, so
            // key and cut mark are enough to order them, and std::unique needs equal rows side by
            // side. Long elements with the same first bytes become one cut row.
            const std::size_t first = out.size();
            for (const Value &element : value.toArray())
                add(out, elements, element);
            // One row per distinct element.
            std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
                      [](const IndexEntry &a, const IndexEntry &b) { return std::tie(a.key, a.truncated) < std::tie(b.key, b.truncated); });
            out.erase(std::unique(out.begin() + static_cast<std::ptrdiff_t>(first), out.end()), out.end());
        }
    }
}

} // namespace

QByteArray indexKey(const Value &value, bool *truncated)
{
    const bool composite = value.isArray() || value.isMap();
    return codec::orderKeyPrefix(value, composite ? kMaxCompositeKeyBytes : kMaxScalarKeyBytes, truncated);
}

QString elementsField(const QString &field) { return field + QStringLiteral("[]"); }

std::vector<IndexEntry> indexEntries(const Map &document, const std::unordered_set<QString> *exempt)
{
    std::vector<IndexEntry> out;
    collect(out, document, {}, exempt);
    return out;
}

} // namespace tolvex::docdb
