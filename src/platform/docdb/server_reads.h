#pragma once

// Reads answered by the upstream that holds the documents, and writes committed there at once
// (Source::Server): the database's side of them, over the upstream's ServerSide. Snapshots are
// built here as the local path builds them (documents of this database, in the query's order,
// within its limit), so a caller cannot tell where an answer came from but by what it holds.
// Where the upstream holds no documents of its own, sideFor() answers none and the caller takes
// the local path unchanged.

#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"

#include <memory>

namespace tolvex::docdb {

class ServerSide;

namespace serverReads {

// The upstream's server side when `source` asks for it and the upstream holds documents of its
// own; none otherwise.
std::shared_ptr<ServerSide> sideFor(DocumentDatabase *db, Source source);

QCoro::Task<DocumentSnapshot> getDocument(std::shared_ptr<ServerSide> side, DocumentRef ref);
QCoro::Task<QuerySnapshot> get(std::shared_ptr<ServerSide> side, Query query);
QCoro::Task<std::int64_t> count(std::shared_ptr<ServerSide> side, Query query);
// Each matching document in order, shown to `visit` on this thread.
QCoro::Task<> forEach(std::shared_ptr<ServerSide> side, Query query, DocumentVisitor visit);
QCoro::Task<AggregateQuerySnapshot> aggregate(std::shared_ptr<ServerSide> side, Query query, std::vector<AggregateField> fields);
QCoro::Task<> commit(std::shared_ptr<ServerSide> side, std::vector<WriteBatch::Write> writes);

ListenerRegistration listenDocument(std::shared_ptr<ServerSide> side, const DocumentRef &ref, DocumentListener onSnapshot,
                                    ErrorListener onError);
ListenerRegistration listenQuery(std::shared_ptr<ServerSide> side, const Query &query, QueryListener onSnapshot,
                                 ErrorListener onError, const ListenOptions &options);
// The figures asked again of the server whenever the query's result there changes.
ListenerRegistration listenAggregate(std::shared_ptr<ServerSide> side, const Query &query, std::vector<AggregateField> fields,
                                     AggregateListener onSnapshot, ErrorListener onError);

} // namespace serverReads
} // namespace tolvex::docdb
