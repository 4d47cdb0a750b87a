#pragma once

// A query in the hosted database's wire form: the collection's parent and a structured query
// with its filters, orders, cursors and limit, as the client libraries send it. Included by the
// files of this folder only: it brings the generated message headers.

#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/hosted/wire_format.h"

#include "google/firestore/v1/query.pb.h"

#include <string>

namespace tolvex::docdb::hosted {

// The parent resource ("projects/P/databases/D/documents" or a document's name) that a query
// of `query`'s collection is asked under, and the query itself. Throws DocDbError (invalid
// argument) for a query that cannot be sent.
std::string queryParent(const Query &query, const ResourceNames &names);
void queryToWire(const Query &query, const ResourceNames &names, wire::StructuredQuery *out);

// An aggregation's alias for the field at `index` of what was asked.
std::string aggregateAlias(const char *kind, std::size_t index);

} // namespace tolvex::docdb::hosted
