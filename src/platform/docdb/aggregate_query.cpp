/*
 * Runs a count, sum or average over a query and holds the figures that come back. get() and
 * listen() choose the same way: when serverReads::sideFor() yields a server side for the query's
 * database and source, the work goes there, otherwise to the database's own engine. The snapshot
 * keeps a sum and a number of values per field, and works out an average only when asked.
 */
#include "platform/docdb/aggregate_query.h"

#include "platform/docdb/engine.h"
#include "platform/docdb/server_reads.h"
#include "platform/docdb/upstream.h"

namespace tolvex::docdb {

AggregateQuerySnapshot::AggregateQuerySnapshot(std::optional<std::int64_t> count,
                                               std::vector<std::pair<QString, NumericTotal>> totals)
    : m_count(count), m_totals(std::move(totals))
{
}

// The pointer refers into this snapshot's own totals, so it must not outlive the snapshot. Null
// means the field has no total here, which sum() turns into 0 and average() into none.
const NumericTotal *AggregateQuerySnapshot::totalOf(const QString &field) const
{
    for (const auto &[name, total] : m_totals) {
        if (name == field)
            return &total;
    }
    return nullptr;
}

double AggregateQuerySnapshot::sum(const QString &field) const
{
    const NumericTotal *total = totalOf(field);
    return total ? total->sum : 0.0;
}

std::optional<double> AggregateQuerySnapshot::average(const QString &field) const
{
    const NumericTotal *total = totalOf(field);
    // A field without numbers has no average, and this also avoids dividing by zero. A sum of 30
    // over 4 values gives 7.5.
    if (!total || total->values == 0)
        return std::nullopt;
    return total->sum / static_cast<double>(total->values);
}

AggregateQuery::AggregateQuery(Query query, std::vector<AggregateField> fields)
    : m_query(std::move(query)), m_fields(std::move(fields))
{
}

// As this is a coroutine, the error for a query without a database reaches the caller when the
// task is awaited; listen() throws the same error directly from the call.
QCoro::Task<AggregateQuerySnapshot> AggregateQuery::get() const
{
    if (!m_query.database())
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("Query without a database"));
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(m_query.database(), m_query.source()))
        co_return co_await serverReads::aggregate(std::move(side), m_query, m_fields);
    DocumentDatabase::Engine &engine = m_query.database()->engine();
    // Copied because the engine is handed both by move, while this const object must stay usable
    // for further calls.
    Query query = m_query;
    std::vector<AggregateField> fields = m_fields;
    AccessCheck check = engine.currentCheck();
    co_return co_await engine.aggregate(std::move(query), std::move(fields), std::move(check));
}

ListenerRegistration AggregateQuery::listen(AggregateListener onSnapshot, ErrorListener onError) const
{
    if (!m_query.database())
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("Query without a database"));
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(m_query.database(), m_query.source()))
        return serverReads::listenAggregate(std::move(side), m_query, m_fields, std::move(onSnapshot), std::move(onError));
    return m_query.database()->engine().listenAggregate(m_query, m_fields, std::move(onSnapshot), std::move(onError));
}

AggregateQuery Query::aggregate(std::vector<AggregateField> fields) const { return AggregateQuery(*this, std::move(fields)); }

} // namespace tolvex::docdb
