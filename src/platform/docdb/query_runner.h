#pragma once

// Runs a planned query against the SQLite store. A declared composite index answers equality on
// its leading fields ordered by its last one, reading only the documents of the result. When
// the first order (or, for queries in document-id order, an equality filter) can drive a walk
// over the field index, only the documents that the index offers are read, and the walk stops
// at the limit; other filters that the index can answer exactly are pushed into the walk.
// Everything is checked again on the decoded document, so the index only ever narrows. Long
// values are in the index by the first bytes of their keys: a walk over such a field stays in
// order, sorts rows of one key by the documents' values, and checks what those rows offer.

#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/sqlite_store.h"

namespace tolvex::docdb {

struct FoundDocument {
    QString id;
    Map data;
};

class QueryRunner {
public:
    QueryRunner(SqliteStore &store, const QueryPlan &plan);

    // Called between rows, every so many documents read: a long read lets other reads run there.
    void setPause(std::function<void()> pause) { m_pause = std::move(pause); }

    // The matching documents in query order, limited.
    std::vector<FoundDocument> run();
    // The same documents shown one at a time, each let go after its visit; a walk that yields
    // them in query order does not hold them all at once. `skip` (see SkippableList) applies
    // unless the query filters or orders on its field.
    void forEach(const std::function<void(const QString &, const Map &)> &visit, const SkippableList *skip = nullptr);
    std::int64_t count();
    // The count, sums and averages asked for.
    AggregateQuerySnapshot aggregate(const std::vector<AggregateField> &fields);

private:
    struct CompositeWalk {
        const SqliteStore::CompositeIndex *index = nullptr;
        SqliteStore::KeyRange range;
        bool exact = false;
    };
    bool planComposite();
    bool planSelectiveFilter();
    void planScan();
    // Throws DocDbError (failed precondition) when a filter or order is on a field the
    // collection leaves out of its field index.
    void refuseExemptFields() const;
    std::vector<FoundDocument> runComposite(std::optional<std::size_t> limit);
    std::vector<FoundDocument> runScan(std::optional<std::size_t> limit);
    std::vector<FoundDocument> runFullScan(std::optional<std::size_t> limit);
    bool load(const QString &id, std::vector<FoundDocument> &into);
    // The stored document `bytes` of `id`, when it matches.
    bool accept(const QString &id, const QByteArray &bytes, std::vector<FoundDocument> &into);
    // The document, or none when its bytes do not decode (noted with the store, and passed over).
    std::optional<Map> decode(const QString &id, const QByteArray &bytes, const SkippableList *skip);
    void countRow();
    // The numbers of `field` over the matching documents; `holding` gets how many of those
    // hold the field at all (whatever its value).
    NumericTotal total(const QString &field, std::int64_t *holding);
    // From a composite index that ends with `field` and answers the filters exactly; none when
    // no declared index does.
    std::optional<NumericTotal> totalFromIndex(const QString &field, std::int64_t *holding);

    SqliteStore &m_store;
    const QueryPlan &m_plan;
    std::optional<CompositeWalk> m_composite;
    std::optional<SqliteStore::IndexScan> m_scan;
    bool m_exact = false;       // the scan's rows are exactly the matching documents
    bool m_streams = false;     // rows come in query order, one document each
    bool m_groupsByKey = false; // rows come in order of the first order; ties need sorting
    std::function<void()> m_pause;
    const SkippableList *m_skip = nullptr; // what load() may leave out of the documents
    int m_rowsSincePause = 0;
    int m_rowsRead = 0;
    // From the first many rows on, the rest of the walk reads the file through a mapping.
    std::optional<SqliteStore::MappedReads> m_mapped;
};

} // namespace tolvex::docdb
