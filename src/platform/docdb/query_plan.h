#pragma once

// A query in the form the engine runs it: filters with their parsed field paths, the full
// ordering (explicit orders, the implicit order on an inequality field, then the document id),
// and the start and end bounds from the cursors. Evaluating a document against it is exact; the
// SQLite indexes only narrow down which documents get evaluated.

#include "platform/docdb/document_database.h"

#include <QStringList>

namespace tolvex::docdb {

struct PlannedFilter {
    QStringList segments; // empty: the document id
    QString field;        // canonical dotted text
    FilterOp op = FilterOp::Equal;
    Value value;
};

struct PlannedOrder {
    QStringList segments; // empty: the document id
    QString field;
    bool descending = false;
    bool byId() const { return segments.isEmpty(); }
};

struct PlannedBound {
    Array values;
    bool inclusive = true;
};

class QueryPlan {
public:
    // Throws DocDbError (invalid argument) for a malformed query.
    explicit QueryPlan(const Query &query);

    const QString &collection() const { return m_collection; }
    const std::vector<PlannedFilter> &filters() const { return m_filters; }
    const std::vector<PlannedOrder> &orders() const { return m_orders; }
    std::optional<int> limit() const { return m_limit; }
    const std::optional<PlannedBound> &start() const { return m_start; }
    const std::optional<PlannedBound> &end() const { return m_end; }

    // Filters, presence of every ordered field, and the cursors.
    bool matches(const QString &id, const Map &data) const;
    bool matchesFilters(const QString &id, const Map &data) const;
    bool withinBounds(const QString &id, const Map &data) const;
    // Result order: negative when (idA, a) comes first.
    int compare(QStringView idA, const Map &a, QStringView idB, const Map &b) const;
    // The same for a document of a result, whose id is only looked at when the orders reach it.
    int compare(const DocumentSnapshot &a, QStringView idB, const Map &b) const;
    // For the many compares of a sort: a document's value of the first ordered field, looked up
    // once (none when absent or when the first order is the id), and compare() that starts
    // from the two documents' first values and looks further only when they tie.
    const Value *firstValue(const Map &data) const;
    int compare(const Value *firstA, QStringView idA, const Map &a, const Value *firstB, QStringView idB, const Map &b) const;
    // Document ids in the stored order (their UTF-8 bytes), without converting them.
    static int compareIds(QStringView a, QStringView b);

    // One document's place among a result's documents, for the many compares of a search: its
    // ordered values are looked up once, and each ordered field's place among a result
    // document's names once per list of names (the documents of one shape share one), so a
    // compare reads little more than the two values. For one search (the plan, the document
    // and the result must outlive it).
    class Probe {
    public:
        Probe(const QueryPlan &plan, QStringView id, const Map &data);
        // As compare(doc, id, data): negative when `doc` comes first.
        int compare(const DocumentSnapshot &doc) const;
        // The first order alone, for a result document whose value of the first ordered field
        // is `value` (null when absent): negative when that document comes first, zero when
        // the first order leaves them equal (or orders by id), so that compare() must decide.
        int compareFirst(const Value &value) const;

    private:
        const Value *valueIn(const Map &data, std::size_t order) const;

        const QueryPlan &m_plan;
        QStringView m_id;
        std::vector<const Value *> m_values; // of each order (none for the id)
        // Per order: the names list last seen and the field's place in it (-1: absent).
        mutable std::vector<std::pair<const Map::Names *, std::ptrdiff_t>> m_places;
    };

    static bool filterMatches(const PlannedFilter &filter, const QString &id, const Map &data);
    // The orders a document cursor captures, without the final document id.
    static std::vector<PlannedOrder> cursorOrders(const Query &query);
    static Value fieldValue(const QStringList &segments, const QString &id, const Map &data, bool *present);

private:
    int compareToBound(const QString &id, const Map &data, const PlannedBound &bound) const;

    QString m_collection;
    std::vector<PlannedFilter> m_filters;
    std::vector<PlannedOrder> m_orders;
    std::optional<int> m_limit;
    std::optional<PlannedBound> m_start;
    std::optional<PlannedBound> m_end;
};

} // namespace tolvex::docdb
