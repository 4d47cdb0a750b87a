#pragma once

// Aggregations over the documents a query matches, as the hosted database offers them: a count,
// and the sum and average of a numeric field. They are computed in the database: a count walks
// the index, and a sum or average over a declared composite index that ends with the summed
// field (equality on its leading fields, a range on the next) reads the values from the index
// rows alone; other shapes read the matching documents. Only numbers take part in a sum or an
// average (other values, and documents without the field, are left out), and the sum is exact
// for whole numbers and compensated for fractions, so many amounts add up without drift. Beside
// a sum or an average, only the documents that hold every summed or averaged field (whatever its
// value) take part: a count asked with them counts those alone.

#include "platform/docdb/document_database.h"

#include <optional>
#include <vector>

namespace tolvex::docdb {

class AggregateField {
public:
    enum class Kind { Count, Sum, Average };

    static AggregateField count() { return AggregateField(Kind::Count, {}); }
    static AggregateField sum(const QString &field) { return AggregateField(Kind::Sum, field); }
    static AggregateField average(const QString &field) { return AggregateField(Kind::Average, field); }

    Kind kind() const { return m_kind; }
    // The dotted field path; empty for a count.
    const QString &field() const { return m_field; }
    bool operator==(const AggregateField &) const = default;

private:
    AggregateField(Kind kind, QString field) : m_kind(kind), m_field(std::move(field)) {}
    Kind m_kind;
    QString m_field;
};

// The numbers of one field over the matching documents.
struct NumericTotal {
    double sum = 0;
    std::int64_t values = 0; // how many numbers were added
    bool operator==(const NumericTotal &) const = default;
};

class AggregateQuerySnapshot {
public:
    AggregateQuerySnapshot() = default;
    AggregateQuerySnapshot(std::optional<std::int64_t> count, std::vector<std::pair<QString, NumericTotal>> totals);

    // The number of matching documents; 0 unless the count was asked for.
    std::int64_t count() const { return m_count.value_or(0); }
    // The sum of the field's numbers; 0 when there are none or it was not asked for.
    double sum(const QString &field) const;
    // Their average; none when there are no numbers or it was not asked for.
    std::optional<double> average(const QString &field) const;
    // The numbers of the field added up; none when they were not asked for.
    const NumericTotal *totalOf(const QString &field) const;
    bool hasCount() const { return m_count.has_value(); }
    const std::vector<std::pair<QString, NumericTotal>> &totals() const { return m_totals; }
    bool operator==(const AggregateQuerySnapshot &) const = default;

private:
    std::optional<std::int64_t> m_count;
    std::vector<std::pair<QString, NumericTotal>> m_totals;
};

using AggregateListener = std::function<void(const AggregateQuerySnapshot &)>;

class AggregateQuery {
public:
    AggregateQuery(Query query, std::vector<AggregateField> fields);

    const Query &query() const { return m_query; }
    const std::vector<AggregateField> &fields() const { return m_fields; }

    QCoro::Task<AggregateQuerySnapshot> get() const;
    // Delivers the figures now and again after every change that alters them, on the event loop
    // like query listeners (the database's own addition: the hosted one answers only get()).
    ListenerRegistration listen(AggregateListener onSnapshot, ErrorListener onError = {}) const;

private:
    Query m_query;
    std::vector<AggregateField> m_fields;
};

} // namespace tolvex::docdb
