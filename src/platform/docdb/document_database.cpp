/*
 * Turns what callers do with references, queries, batches and transactions into calls on the
 * database's engine, or on serverReads when sideFor() returns a server side for the wanted source.
 * References and queries are small values holding a database pointer, a path and the query's
 * clauses; they do no work until an operation is started on them. Writes become Write records
 * whose nesting and path are checked before they are moved on, together with the access check
 * current at the time of the call. Snapshots share their documents between copies and build lists
 * and changes only when asked. Batches and transactions collect writes first, and a transaction
 * also records what it read.
 */
#include "platform/docdb/document_database.h"

#include "platform/async/async.h"
#include "platform/docdb/engine.h"
#include "platform/docdb/mutation.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/query_plan.h"
#include "platform/docdb/result_docs.h"
#include "platform/docdb/server_reads.h"
#include "platform/docdb/upstream.h"

#include <QPointer>

#include <mutex>

namespace tolvex::docdb {

// ---------------------------------------------------------------------------- listener handles

ListenerRegistration::ListenerRegistration(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}

// Dropping the handle ends the listening, so a caller must keep it for as long as it wants to be
// called. A moved-from handle has nothing to cancel.
ListenerRegistration::~ListenerRegistration() { remove(); }

// exchange() empties the other handle for certain. A std::function that was merely moved from is
// left in an unspecified state, and its destructor could then cancel the listener that this handle
// now owns.
ListenerRegistration::ListenerRegistration(ListenerRegistration &&other) noexcept : m_cancel(std::exchange(other.m_cancel, {})) {}

ListenerRegistration &ListenerRegistration::operator=(ListenerRegistration &&other) noexcept
{
    // Without this test a self-move would cancel the very listener the handle is meant to keep.
    if (this != &other) {
        // The listener held so far is cancelled first; overwriting m_cancel alone would leave it
        // running with no handle to stop it.
        remove();
        m_cancel = std::exchange(other.m_cancel, {});
    }
    return *this;
}

void ListenerRegistration::remove()
{
    // The function is taken out before it is called, so a second remove(), or one made from within
    // cancel() itself, finds nothing left to run.
    if (auto cancel = std::exchange(m_cancel, {}))
        cancel();
}

// -------------------------------------------------------------------------------------- refs

DocumentRef::DocumentRef(DocumentDatabase *db, QString path) : m_db(db), m_path(std::move(path)) {}

// The recorded refusal has a single owner, so a copy gets its own text. A copy of a reference with
// a bad id is therefore refused by check() just like the first.
DocumentRef::DocumentRef(const DocumentRef &other)
    : m_db(other.m_db), m_path(other.m_path), m_invalid(other.m_invalid ? std::make_unique<const QString>(*other.m_invalid) : nullptr)
{
}

DocumentRef &DocumentRef::operator=(const DocumentRef &other)
{
    // The copy is complete before anything here is replaced, so if making it throws, this
    // reference keeps its old value.
    if (this != &other)
        *this = DocumentRef(other);
    return *this;
}

QString DocumentRef::id() const { return paths::lastSegment(m_path); }

// The view points into m_path and must not outlive this reference. For "users/u1" the slash is at
// 5, so the view starts at 6 and reads "u1"; with no slash lastIndexOf() gives -1 and the whole
// path is the id.
QStringView DocumentRef::idView() const { return QStringView(m_path).mid(m_path.lastIndexOf(QLatin1Char('/')) + 1); }

// Gives the same text as id() without allocating when the path owns its buffer. The price is that
// the id keeps the buffer of the whole path alive for as long as it exists.
QString DocumentRef::idSharingPath() const
{
    const qsizetype from = m_path.lastIndexOf(QLatin1Char('/')) + 1;
    QString::DataPointer tail = m_path.data_ptr(); // shares the path's buffer
    // Text the path does not own (a literal, raw data) is copied, as mid() would.
    if (!tail.isMutable() || from == 0)
        return m_path.mid(from);
    // The id ends the path, so it ends where the path's terminating null does.
    tail.setBegin(tail.data() + from);
    // Start and size have to change together: "users/u1" has size 8, and with the start moved on
    // by 6 a size of 2 is left. Unchanged, the size would reach 6 characters past the end of the
    // text.
    tail.size -= from;
    return QString(std::move(tail));
}

CollectionRef DocumentRef::parent() const { return CollectionRef(m_db, paths::parentOf(m_path)); }

CollectionRef DocumentRef::collection(const QString &relativePath) const
{
    return CollectionRef(m_db, m_path + QLatin1Char('/') + relativePath);
}

void DocumentRef::check() const
{
    // Comes first because a reference without a database can serve no operation, whatever its path
    // says.
    if (!m_db)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("Document reference without a database"));
    // A refusal recorded by CollectionRef::doc() is reported before the path is looked at, so the
    // caller reads what was wrong with the id and not a follow-up complaint about the path made
    // from it.
    if (m_invalid)
        throw DocDbError(DocDbError::Code::InvalidArgument, *m_invalid);
    paths::checkDocumentPath(m_path);
}

QCoro::Task<DocumentSnapshot> DocumentRef::get() const { return m_db->getDocument(*this); }
QCoro::Task<DocumentSnapshot> DocumentRef::get(Source source) const { return m_db->getDocument(*this, source); }
QCoro::Task<> DocumentRef::set(Map data, SetOptions options) const { return m_db->set(*this, std::move(data), options); }
QCoro::Task<> DocumentRef::set(Map data) const { return m_db->set(*this, std::move(data), SetOptions{}); }
QCoro::Task<> DocumentRef::update(Map fields) const { return m_db->update(*this, std::move(fields)); }
QCoro::Task<> DocumentRef::remove() const { return m_db->remove(*this); }

ListenerRegistration DocumentRef::listen(std::function<void(const DocumentSnapshot &)> onSnapshot,
                                         std::function<void(const DocDbError &)> onError, ListenOptions options) const
{
    return m_db->listenDocument(*this, std::move(onSnapshot), std::move(onError), options);
}

CollectionRef::CollectionRef(DocumentDatabase *db, QString path) : Query(db, std::move(path)) {}

QString CollectionRef::id() const { return paths::lastSegment(m_collectionPath); }

DocumentRef CollectionRef::doc(const QString &id) const
{
    // Only a missing id (a null text) asks for a new one; an empty text is a mistake, refused.
    const QString useId = id.isNull() ? paths::autoId() : id;
    // Made before the id is checked, so that there is a reference to carry the refusal if the
    // check fails.
    DocumentRef ref(m_db, m_collectionPath + QLatin1Char('/') + useId);
    try {
        paths::checkId(useId);
    } catch (const DocDbError &error) {
        // A bad id does not throw here. The text travels with the reference and its copies until
        // check() throws it, which lets a caller build references freely and handle the error
        // where the read or write is made.
        ref.m_invalid = std::make_unique<const QString>(QString::fromUtf8(error.what()));
    }
    return ref;
}

QCoro::Task<DocumentRef> CollectionRef::add(Map data) const
{
    // The reference stays in the coroutine, so the id that was generated is both the one written
    // and the one returned. If the write fails, the exception leaves and the caller gets no
    // reference.
    DocumentRef ref = doc();
    co_await m_db->set(ref, std::move(data), SetOptions{});
    co_return ref;
}

// --------------------------------------------------------------------------------- snapshots

DocumentSnapshot::DocumentSnapshot(DocumentRef ref, std::optional<Map> data, SnapshotMetadata metadata)
    : m_ref(std::move(ref)), m_data(data ? std::make_shared<const Map>(std::move(*data)) : nullptr), m_metadata(metadata)
{
}

// Takes data that is already shared, without copying the map. A null pointer means the same as an
// empty optional in the constructor above: a snapshot with no data.
DocumentSnapshot::DocumentSnapshot(DocumentRef ref, std::shared_ptr<const Map> data, SnapshotMetadata metadata)
    : m_ref(std::move(ref)), m_data(std::move(data)), m_metadata(metadata)
{
}

// Returns a reference in either case, so a snapshot without data hands out one static empty map
// that stays valid after the snapshot is gone. By this method alone a missing document looks the
// same as one without fields.
const Map &DocumentSnapshot::data() const
{
    static const Map empty;
    return m_data ? *m_data : empty;
}

// Does not report why there is nothing to return: no data, no such field and a field path that
// cannot be parsed all give a default Value. The result is a copy, so it may outlive the snapshot.
Value DocumentSnapshot::get(const QString &fieldPath) const
{
    if (!m_data)
        return Value();
    try {
        const Value *value = paths::lookup(*m_data, paths::parseFieldPath(fieldPath));
        return value ? *value : Value();
    } catch (const DocDbError &) {
        return Value();
    }
}

// The constructors hand on to one another, each putting one more argument behind a shared pointer,
// until the one that makes the Docs. Copying a snapshot afterwards copies pointers, not documents
// or changes.
QuerySnapshot::QuerySnapshot(std::vector<DocumentSnapshot> docs, std::vector<DocumentChange> changes, SnapshotMetadata metadata)
    : QuerySnapshot(std::make_shared<const std::vector<DocumentSnapshot>>(std::move(docs)), std::move(changes), metadata)
{
}

QuerySnapshot::QuerySnapshot(std::shared_ptr<const std::vector<DocumentSnapshot>> docs, std::vector<DocumentChange> changes,
                             SnapshotMetadata metadata)
    : QuerySnapshot(std::move(docs), std::make_shared<const std::vector<DocumentChange>>(std::move(changes)), metadata)
{
}

// The documents of a snapshot: one list, or a listener's result made into one when first asked.
struct QuerySnapshot::Docs {
    // Each constructor fills either the list or the result and leaves the other null; the methods
    // below tell the two forms apart by testing `list`.
    explicit Docs(std::shared_ptr<const std::vector<DocumentSnapshot>> docs, bool everyAdded = false)
        : list(std::move(docs)), allAdded(everyAdded)
    {
    }
    explicit Docs(std::shared_ptr<const ResultDocs> docs, bool everyAdded = false) : result(std::move(docs)), allAdded(everyAdded) {}

    std::shared_ptr<const std::vector<DocumentSnapshot>> list;
    std::shared_ptr<const ResultDocs> result;
    // Copies of a snapshot share one const Docs, hence the mutable members. Each list made on
    // demand has its own flag, so one caller builds it while others wait, even when copies are
    // read on different threads.
    mutable std::once_flag flattened;
    mutable std::vector<DocumentSnapshot> flat;
    const bool allAdded = false; // the changes: every document added, listed when asked for
    mutable std::once_flag listed;
    mutable std::vector<DocumentChange> added;
    // A listener's result keeps its documents as if none were pending: the pending ones as
    // delivered, in order, made the first time the result is walked and kept with the snapshot
    // like the rest.
    mutable std::once_flag pendingMade;
    mutable std::vector<DocumentSnapshot> pending;

    // A list is returned as it is. A result is flattened on the first call and kept, so the
    // references handed out stay valid as long as this Docs does.
    const std::vector<DocumentSnapshot> &all() const
    {
        if (list)
            return *list;
        std::call_once(flattened, [this] { flat = result->flatten(); });
        return flat;
    }
    // The changes are derived from all(), which for a result means flattening it first. The last
    // two values of an entry are -1 and the document's place in the list: the third document gets
    // -1 and 2.
    const std::vector<DocumentChange> &addedChanges() const
    {
        std::call_once(listed, [this] {
            const std::vector<DocumentSnapshot> &docs = all();
            added.reserve(docs.size());
            for (std::size_t i = 0; i < docs.size(); ++i)
                added.push_back({DocumentChange::Type::Added, docs[i], -1, static_cast<int>(i)});
        });
        return added;
    }
    // Asked of the result directly, so that counting the documents does not flatten them.
    std::size_t size() const { return list ? list->size() : result->size(); }
    const std::vector<DocumentSnapshot> &pendingOnes() const
    {
        std::call_once(pendingMade, [this] {
            result->forEach([this](const DocumentSnapshot &doc) {
                // The order matters: forEachDoc() pairs these copies by position with the
                // documents that forEachStored() marks as pending, so both walks have to meet the
                // same ones in the same order.
                if (doc.metadata().hasPendingWrites)
                    pending.push_back(doc);
            });
        });
        return pending;
    }
};

QuerySnapshot::QuerySnapshot(std::shared_ptr<const std::vector<DocumentSnapshot>> docs,
                             std::shared_ptr<const std::vector<DocumentChange>> changes, SnapshotMetadata metadata)
    : m_docs(std::make_shared<const Docs>(std::move(docs))), m_changes(std::move(changes)),
      m_metadata(metadata)
{
}

QuerySnapshot::QuerySnapshot(std::shared_ptr<const ResultDocs> docs, std::shared_ptr<const std::vector<DocumentChange>> changes,
                             SnapshotMetadata metadata)
    : m_docs(std::make_shared<const Docs>(std::move(docs))), m_changes(std::move(changes)),
      m_metadata(metadata)
{
}

// No list of changes is built here and m_changes stays null. The flag passed to Docs makes
// docChanges() produce the list on demand, so a listener that never asks for it does not pay for
// it.
QuerySnapshot QuerySnapshot::allAdded(std::shared_ptr<const ResultDocs> docs, SnapshotMetadata metadata)
{
    QuerySnapshot snapshot;
    snapshot.m_docs = std::make_shared<const Docs>(std::move(docs), true);
    snapshot.m_metadata = metadata;
    return snapshot;
}

QuerySnapshot QuerySnapshot::allAdded(std::shared_ptr<const std::vector<DocumentSnapshot>> docs, SnapshotMetadata metadata)
{
    QuerySnapshot snapshot;
    snapshot.m_docs = std::make_shared<const Docs>(std::move(docs), true);
    snapshot.m_metadata = metadata;
    return snapshot;
}

// A default-made snapshot has no Docs, and one made from a null pointer has neither list nor
// result; both give the shared empty list. For a result the first call flattens every document,
// which forEachDoc() avoids.
const std::vector<DocumentSnapshot> &QuerySnapshot::docs() const
{
    static const std::vector<DocumentSnapshot> none;
    return m_docs && (m_docs->list || m_docs->result) ? m_docs->all() : none;
}

// Walks a listener's result without flattening it: documents are passed as they are stored, and
// only pending ones are replaced by the copies kept in Docs.
void QuerySnapshot::forEachDoc(const std::function<void(const DocumentSnapshot &)> &visit) const
{
    if (m_docs && m_docs->result && !m_docs->list) {
        // The documents handed out live as long as the snapshot (callers may keep pointers).
        const std::vector<DocumentSnapshot> &pending = m_docs->pendingOnes();
        // Counts the pending documents met so far. With A, B, C, D stored and B and D pending, the
        // kept list holds B and D; the visits are A, entry 0, C, entry 1.
        std::size_t next = 0;
        m_docs->result->forEachStored([&](const DocumentSnapshot &doc, bool isPending) { visit(isPending ? pending[next++] : doc); });
        return;
    }
    for (const DocumentSnapshot &doc : docs())
        visit(doc);
}

std::size_t QuerySnapshot::size() const { return m_docs && (m_docs->list || m_docs->result) ? m_docs->size() : 0; }

const std::vector<DocumentChange> &QuerySnapshot::docChanges() const
{
    static const std::vector<DocumentChange> none;
    // Tested before m_changes, which is null in a snapshot made by allAdded() and would wrongly
    // read as no changes.
    if (m_docs && m_docs->allAdded)
        return m_docs->addedChanges();
    return m_changes ? *m_changes : none;
}

// ------------------------------------------------------------------------------------ queries

Query::Query(DocumentDatabase *db, QString collectionPath) : m_db(db), m_collectionPath(std::move(collectionPath)) {}

// Like the other builder methods it changes a copy and returns it, so a base query can be kept and
// extended in several ways. Filters add up over repeated calls, and the field name is not checked
// here.
Query Query::where(const QString &field, FilterOp op, Value value) const
{
    Query next = *this;
    next.m_filters.push_back({field, op, std::move(value)});
    return next;
}

// Orders are kept in the order of the calls; a further call adds one and does not replace those
// before it.
Query Query::orderBy(const QString &field, bool descending) const
{
    Query next = *this;
    next.m_orders.push_back({field, descending});
    return next;
}

Query Query::limit(int count) const
{
    Query next = *this;
    // A second limit() replaces the first, unlike where() and orderBy(), which add.
    next.m_limit = count;
    return next;
}

// The path is given only for a cursor made from a document whose order values do not already end
// with its id.
Query Query::withCursor(Cursor::Kind kind, Array values, std::optional<QString> documentPath) const
{
    Query next = *this;
    next.m_cursors.push_back({kind, std::move(values), std::move(documentPath)});
    return next;
}

// Builds a cursor from the document's own values, one for each order that cursorOrders() lists for
// this query, in the same sequence. The values are taken now; a later change of the document does
// not move the cursor.
Query Query::withDocumentCursor(Cursor::Kind kind, const DocumentSnapshot &doc) const
{
    Array values;
    bool endsWithId = false;
    for (const PlannedOrder &order : QueryPlan::cursorOrders(*this)) {
        bool present = false;
        values.push_back(QueryPlan::fieldValue(order.segments, doc.id(), doc.data(), &present));
        // Overwritten on each turn, so after the loop it speaks of the last order alone. With no
        // orders it stays false.
        endsWithId = order.byId();
    }
    // When the id is the last order, the values single out one document. Ordered by age alone, a
    // value of 30 could fit several, so the path goes along to tell which of them is meant.
    if (endsWithId)
        return withCursor(kind, std::move(values));
    return withCursor(kind, std::move(values), doc.reference().path());
}

Query Query::from(Source source) const
{
    Query next = *this;
    next.m_source = source;
    return next;
}

Query Query::startAt(Array values) const { return withCursor(Cursor::Kind::StartAt, std::move(values)); }
Query Query::startAfter(Array values) const { return withCursor(Cursor::Kind::StartAfter, std::move(values)); }
Query Query::endAt(Array values) const { return withCursor(Cursor::Kind::EndAt, std::move(values)); }
Query Query::endBefore(Array values) const { return withCursor(Cursor::Kind::EndBefore, std::move(values)); }
Query Query::startAtDocument(const DocumentSnapshot &doc) const { return withDocumentCursor(Cursor::Kind::StartAt, doc); }
Query Query::startAfterDocument(const DocumentSnapshot &doc) const { return withDocumentCursor(Cursor::Kind::StartAfter, doc); }
Query Query::endAtDocument(const DocumentSnapshot &doc) const { return withDocumentCursor(Cursor::Kind::EndAt, doc); }
Query Query::endBeforeDocument(const DocumentSnapshot &doc) const { return withDocumentCursor(Cursor::Kind::EndBefore, doc); }

QCoro::Task<QuerySnapshot> Query::get() const
{
    // The method is a coroutine, so this reaches the caller through the task and not as a throw
    // from the call itself.
    if (!m_db)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("Query without a database"));
    // A null side means the engine answers. Every read in this class makes the same choice first.
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(m_db, m_source))
        co_return co_await serverReads::get(std::move(side), *this);
    DocumentDatabase::Engine &engine = m_db->engine();
    // The coroutine works on its own copy, because in a chain such as
    // collection(path).where(...).get() the query is a temporary that can be gone before the
    // answer arrives.
    Query query = *this;
    // Taken before the first suspension, so the check belongs to the moment of the call and not to
    // the moment the engine gets round to it.
    AccessCheck check = engine.currentCheck();
    co_return co_await engine.query(std::move(query), std::move(check));
}

QCoro::Task<> Query::forEach(DocumentVisitor visit, std::optional<SkippableList> skip) const
{
    if (!m_db)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("Query without a database"));
    // `skip` goes to the engine only; the server side walks the query without it.
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(m_db, m_source)) {
        co_await serverReads::forEach(std::move(side), *this, std::move(visit));
        co_return;
    }
    DocumentDatabase::Engine &engine = m_db->engine();
    Query query = *this;
    AccessCheck check = engine.currentCheck();
    co_await engine.visit(std::move(query), std::move(visit), std::move(skip), std::move(check));
}

// Has the engine or the server side count, so no snapshot is made here.
QCoro::Task<std::int64_t> Query::count() const
{
    if (!m_db)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("Query without a database"));
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(m_db, m_source))
        co_return co_await serverReads::count(std::move(side), *this);
    DocumentDatabase::Engine &engine = m_db->engine();
    Query query = *this;
    AccessCheck check = engine.currentCheck();
    co_return co_await engine.count(std::move(query), std::move(check));
}

ListenerRegistration Query::listen(QueryListener onSnapshot, ErrorListener onError, ListenOptions options) const
{
    // A query made with from(Source::Server) stays on the server whatever the options say. With
    // any other source of the query, options.source alone decides.
    const Source source = m_source == Source::Server ? Source::Server : options.source;
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(m_db, source))
        return serverReads::listenQuery(std::move(side), *this, std::move(onSnapshot), std::move(onError), options);
    return m_db->engine().listenQuery(*this, std::move(onSnapshot), std::move(onError), options);
}

// ------------------------------------------------------------------------ batches, transactions

WriteBatch::WriteBatch(DocumentDatabase *db) : m_db(db) {}

// Never lets a DocDbError out: the first refusal is remembered and thrown by commit(), which keeps
// set(), update() and remove() chainable.
void WriteBatch::add(const DocumentRef &ref, Write write)
{
    try {
        mutation::checkNesting(write.data, write.kind == Write::Kind::Update);
    } catch (const DocDbError &error) {
        // Refused at commit(); the data is not kept (nor copied along the way).
        if (m_error.isEmpty())
            m_error = QString::fromUtf8(error.what());
        write.data = Map();
    }
    // Skipped once an error is recorded, so that commit() reports the first mistake and not the
    // latest.
    if (m_error.isEmpty()) {
        try {
            ref.check();
        } catch (const DocDbError &error) {
            m_error = QString::fromUtf8(error.what());
        }
    }
    // The callers leave the path empty; it is filled in here for all three kinds of write.
    write.path = ref.path();
    // A refused write is queued too, with its data emptied if the nesting was at fault. It goes
    // nowhere, since commit() throws on m_error before it takes the list.
    m_writes.push_back(std::move(write));
}

WriteBatch &WriteBatch::set(const DocumentRef &ref, Map data, SetOptions options)
{
    add(ref, {Write::Kind::Set, QString(), std::move(data), options.merge});
    return *this;
}

WriteBatch &WriteBatch::update(const DocumentRef &ref, Map fields)
{
    add(ref, {Write::Kind::Update, QString(), std::move(fields), false});
    return *this;
}

WriteBatch &WriteBatch::remove(const DocumentRef &ref)
{
    add(ref, {Write::Kind::Delete, QString(), Map(), false});
    return *this;
}

QCoro::Task<> WriteBatch::commit(Source source)
{
    // Tested before a side is chosen, so a batch with a mistake is refused in the same way for
    // either source.
    if (!m_error.isEmpty())
        throw DocDbError(DocDbError::Code::InvalidArgument, m_error);
    std::shared_ptr<ServerSide> side = serverReads::sideFor(m_db, source);
    // Nothing may be marked as committed before this point: commit() tests and sets m_committed
    // itself and would refuse a batch already marked here.
    if (!side) {
        co_await commit();
        co_return;
    }
    if (m_committed)
        throw DocDbError(DocDbError::Code::FailedPrecondition, QStringLiteral("A write batch can no longer be used after commit()"));
    // Set before the first suspension, so a second commit() made while this one is still under way
    // is refused. It is not reset on failure either: a batch whose commit failed has to be built
    // anew.
    m_committed = true;
    std::vector<Write> writes = std::move(m_writes);
    m_writes.clear();
    co_await serverReads::commit(std::move(side), std::move(writes));
}

QCoro::Task<> WriteBatch::commit()
{
    // Comes before the test for a repeated commit, so a batch with a mistake gives the same
    // message each time and none of its writes is handed over, not even the valid ones.
    if (!m_error.isEmpty())
        throw DocDbError(DocDbError::Code::InvalidArgument, m_error);
    if (m_committed)
        throw DocDbError(DocDbError::Code::FailedPrecondition, QStringLiteral("A write batch can no longer be used after commit()"));
    m_committed = true;
    DocumentDatabase::Engine &engine = m_db->engine();
    // Moved, not copied: a big batch is handed over without a second copy built and freed here.
    std::vector<Write> writes = std::move(m_writes);
    // A vector that was moved from has no promised content, so it is emptied explicitly. From here
    // on the coroutine uses only its locals and the engine, not the batch.
    m_writes.clear();
    AccessCheck check = engine.currentCheck();
    co_await engine.write(std::move(writes), std::move(check));
}

Transaction::Transaction(DocumentDatabase *db) : m_db(db), m_batch(db) {}

QCoro::Task<DocumentSnapshot> Transaction::get(const DocumentRef &ref)
{
    // Reads go past the queued writes, so a read after a write would show the document as it was
    // before. It is refused instead. The batch's size is the only sign needed, as every write goes
    // through it.
    if (m_batch.size() > 0)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("A transaction reads before it writes"));
    ref.check();
    // With a remote transaction attached, the read goes there and is recorded with the data it
    // returned; otherwise the engine reads and a version is recorded.
    if (m_remote) {
        std::optional<Map> data = co_await m_remote->get(ref.path());
        // Has to precede the next line, which moves the data into the snapshot; the other way
        // round the record would be made from moved-from data.
        m_remoteReads.emplace_back(ref.path(), data);
        co_return DocumentSnapshot(ref, std::move(data), SnapshotMetadata{});
    }
    DocumentDatabase::Engine &engine = m_db->engine();
    DocumentRef target = ref;
    AccessCheck check = engine.currentCheck();
    auto [snapshot, version] = co_await engine.readVersioned(std::move(target), std::move(check));
    // Recorded once the read has succeeded, so a failed read leaves no entry. Reading the same
    // document twice adds two entries, each with the version seen at that time.
    m_reads.emplace_back(ref.path(), version);
    co_return snapshot;
}

JobTransaction::JobTransaction(DocumentDatabase *db, Reader read) : m_read(std::move(read)), m_batch(db) {}

// The plain-call counterpart of Transaction::get(): m_read answers before this returns, nothing is
// awaited, and only the path is recorded, without a version. The rule of reading before writing is
// the same.
DocumentSnapshot JobTransaction::get(const DocumentRef &ref)
{
    if (m_batch.size() > 0)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("A transaction reads before it writes"));
    ref.check();
    DocumentSnapshot snapshot = m_read(ref);
    m_readPaths.push_back(ref.path());
    return snapshot;
}

// Only queues the write. Bad data or a bad reference does not throw here, because the batch keeps
// the refusal for later; the same holds for update() and remove().
JobTransaction &JobTransaction::set(const DocumentRef &ref, Map data, SetOptions options)
{
    m_batch.set(ref, std::move(data), options);
    return *this;
}

JobTransaction &JobTransaction::update(const DocumentRef &ref, Map fields)
{
    m_batch.update(ref, std::move(fields));
    return *this;
}

JobTransaction &JobTransaction::remove(const DocumentRef &ref)
{
    m_batch.remove(ref);
    return *this;
}

// After the first write queued here, or by update() or remove(), get() refuses further reads in
// this transaction.
Transaction &Transaction::set(const DocumentRef &ref, Map data, SetOptions options)
{
    m_batch.set(ref, std::move(data), options);
    return *this;
}

Transaction &Transaction::update(const DocumentRef &ref, Map fields)
{
    m_batch.update(ref, std::move(fields));
    return *this;
}

Transaction &Transaction::remove(const DocumentRef &ref)
{
    m_batch.remove(ref);
    return *this;
}

// ---------------------------------------------------------------------------------- database

DocumentDatabase::DocumentDatabase(const QString &filePath, std::shared_ptr<Upstream> upstream, QObject *parent)
    : QObject(parent), m_engine(std::make_unique<Engine>(this, filePath, std::move(upstream)))
{
}

// Defined here, where Engine is a complete type: destroying the unique_ptr that holds it needs the
// full definition.
DocumentDatabase::~DocumentDatabase() = default;

void DocumentDatabase::shutDown() { m_engine->shutDown(); }

DocumentDatabase::Engine &DocumentDatabase::engine() { return *m_engine; }

CollectionRef DocumentDatabase::collection(const QString &path) { return CollectionRef(this, path); }

DocumentRef DocumentDatabase::doc(const QString &path) { return DocumentRef(this, path); }

QCoro::Task<DocumentSnapshot> DocumentDatabase::getDocument(const DocumentRef &ref, Source source)
{
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(this, source))
        co_return co_await serverReads::getDocument(std::move(side), ref);
    // Without a server side the overload below answers from the engine.
    co_return co_await getDocument(ref);
}

QCoro::Task<DocumentSnapshot> DocumentDatabase::getDocument(const DocumentRef &ref)
{
    // Copied before anything is awaited, since the caller's reference may be a temporary that does
    // not last until the coroutine resumes.
    DocumentRef target = ref;
    AccessCheck check = m_engine->currentCheck();
    co_return co_await m_engine->read(std::move(target), std::move(check));
}

namespace {
// Wraps one write into the list the engine takes. Unlike WriteBatch::add() it throws at once, so a
// mistake in a single write is reported before the engine is called.
std::vector<WriteBatch::Write> single(const DocumentRef &ref, WriteBatch::Write write)
{
    ref.check();
    mutation::checkNesting(write.data, write.kind == WriteBatch::Write::Kind::Update);
    write.path = ref.path();
    return {std::move(write)};
}
} // namespace

QCoro::Task<> DocumentDatabase::set(const DocumentRef &ref, Map data, SetOptions options)
{
    // `ref` is used only here, ahead of the first co_await, so the task does not depend on the
    // caller's reference while it is suspended. The same goes for update() and remove() below.
    std::vector<WriteBatch::Write> writes = single(ref, {WriteBatch::Write::Kind::Set, QString(), std::move(data), options.merge});
    AccessCheck check = m_engine->currentCheck();
    co_await m_engine->write(std::move(writes), std::move(check));
}

QCoro::Task<> DocumentDatabase::update(const DocumentRef &ref, Map fields)
{
    std::vector<WriteBatch::Write> writes = single(ref, {WriteBatch::Write::Kind::Update, QString(), std::move(fields), false});
    AccessCheck check = m_engine->currentCheck();
    co_await m_engine->write(std::move(writes), std::move(check));
}

QCoro::Task<> DocumentDatabase::remove(const DocumentRef &ref)
{
    std::vector<WriteBatch::Write> writes = single(ref, {WriteBatch::Write::Kind::Delete, QString(), Map(), false});
    AccessCheck check = m_engine->currentCheck();
    co_await m_engine->write(std::move(writes), std::move(check));
}

ListenerRegistration DocumentDatabase::listenDocument(const DocumentRef &ref, DocumentListener onSnapshot,
                                                      ErrorListener onError, ListenOptions options)
{
    // The options as a whole are passed to the engine only; on the server side just their source
    // counts, in choosing it.
    if (std::shared_ptr<ServerSide> side = serverReads::sideFor(this, options.source))
        return serverReads::listenDocument(std::move(side), ref, std::move(onSnapshot), std::move(onError));
    return m_engine->listenDocument(ref, std::move(onSnapshot), std::move(onError), options);
}

QCoro::Task<> DocumentDatabase::runTransaction(std::function<QCoro::Task<>(Transaction &)> body)
{
    // The two kinds of transaction share one path through the engine and differ in this flag
    // alone.
    return m_engine->runTransaction(std::move(body), /*upstreamOnly=*/false);
}

QCoro::Task<> DocumentDatabase::runUpstreamTransaction(std::function<QCoro::Task<>(Transaction &)> body)
{
    return m_engine->runTransaction(std::move(body), /*upstreamOnly=*/true);
}

// The body is an ordinary function, not a coroutine, so it cannot await anything between its reads
// and writes.
QCoro::Task<> DocumentDatabase::runTransactionInOneJob(std::function<void(JobTransaction &)> body)
{
    return m_engine->runTransactionInOneJob(std::move(body));
}

bool DocumentDatabase::sharedUpstream() const { return m_engine->m_upstream->holdsDocuments(); }

QCoro::Task<std::vector<HeldDocuments>> DocumentDatabase::heldUnder(QString documentPath)
{
    return m_engine->heldUnder(std::move(documentPath));
}

QCoro::Task<> DocumentDatabase::disableNetwork() { return m_engine->setNetworkEnabled(false); }

QCoro::Task<> DocumentDatabase::enableNetwork() { return m_engine->setNetworkEnabled(true); }

QCoro::Task<> DocumentDatabase::waitForPendingWrites() { return m_engine->waitForPendingWrites(); }

QCoro::Task<> DocumentDatabase::whenIdle() { return m_engine->whenIdle(); }

void DocumentDatabase::setReadObserverForTesting(std::function<void(const QString &path)> observer)
{
    m_engine->m_readObserver = std::move(observer);
}

void DocumentDatabase::setFileCheckObserverForTesting(std::function<void()> observer)
{
    // Set on the SqliteStore class and not on this database's engine, so the observer is not tied
    // to this one object.
    SqliteStore::setCheckObserverForTesting(std::move(observer));
}

void DocumentDatabase::setPauseObserverForTesting(std::function<void()> observer)
{
    m_engine->m_pauseObserver = std::move(observer);
}

bool DocumentDatabase::isNetworkEnabled() const { return m_engine->isNetworkEnabled(); }

std::int64_t DocumentDatabase::pendingWriteCount() const { return m_engine->pendingWriteCount(); }

void DocumentDatabase::declareIndex(const QString &collectionId, const QStringList &fields)
{
    paths::checkId(collectionId);
    if (fields.size() < 2)
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("A composite index needs at least two fields"));
    // Each path is parsed and joined again, so different spellings of one path end up as the same
    // text. A path that cannot be parsed throws inside the loop, before anything has been
    // declared.
    QStringList canonical;
    for (const QString &field : fields)
        canonical << paths::joinFieldPath(paths::parseFieldPath(field));
    m_engine->declareIndex(collectionId, canonical);
}

void DocumentDatabase::exemptFromIndex(const QString &collectionId, const QString &field)
{
    paths::checkId(collectionId);
    // Brought to the same form as the fields in declareIndex(), so that the two can be compared as
    // text.
    m_engine->exemptFromIndex(collectionId, paths::joinFieldPath(paths::parseFieldPath(field)));
}

void DocumentDatabase::setAuthContext(AuthContext auth) { m_engine->setAuth(std::move(auth)); }

const AuthContext &DocumentDatabase::authContext() const { return m_engine->auth(); }

void DocumentDatabase::followCollectionGroup(const QString &collectionId)
{
    paths::checkId(collectionId);
    m_engine->followCollectionGroup(collectionId);
}

void DocumentDatabase::followOwnedCollection(const QString &collectionPath, const QString &ownerField, const QStringList &subcollections)
{
    // Held to the rules for a single id. This and the checks below all run before the engine is
    // called, so one bad name leaves nothing followed.
    paths::checkId(collectionPath);
    for (const QString &sub : subcollections)
        paths::checkId(sub);
    if (ownerField.isEmpty())
        throw DocDbError(DocDbError::Code::InvalidArgument, QStringLiteral("A followed collection needs the field that names its owner"));
    m_engine->followOwnedCollection(collectionPath, ownerField, subcollections);
}

bool DocumentDatabase::followedGroupsCurrent() const { return m_engine->followedGroupsCurrent(); }

bool DocumentDatabase::upstreamReachable() const { return m_engine->upstreamReachable(); }

std::uint64_t DocumentDatabase::upstreamHeard() const { return m_engine->upstreamHeard(); }

void DocumentDatabase::retryUpstreamNow() { m_engine->retryUpstreamNow(); }

// Asks the worker whether the profile is followed and, while it is not, waits for a state change
// and asks again. The generation is read before asking: if it was 4 and is 5 when the answer "no"
// arrives, the wait is skipped and the question repeated at once; if it is still 4, the signal is
// awaited.
QCoro::Task<> DocumentDatabase::whenProfileFollowed()
{
    // Without hosted documents the local copy is the shop: no turn through the worker, so that
    // the profile is read as soon as it always was.
    if (!sharedUpstream())
        co_return;
    // Becomes null when the database is destroyed, which can happen during any co_await below.
    const QPointer<DocumentDatabase> self(this);
    // Read once, so the wait stays with the user signed in at the call even if the auth context
    // changes meanwhile.
    const QString uid = authContext().uid;
    Engine *engine = m_engine.get();
    while (self) {
        // A change heard between the worker's answer and the wait below is not missed.
        const std::uint64_t heard = engine->followingGeneration();
        // A named job: g++ 12 destroys a temporary of a co_await expression twice.
        std::function<bool()> job = [engine, uid] { return engine->profileFollowedFor(uid); };
        const bool followed = co_await engine->call<bool>(std::move(job));
        // Has to come before the next use of `engine`, a bare pointer to an object that is
        // destroyed together with the database.
        if (!self)
            break;
        if (followed)
            co_return;
        // The database closing (or the program ending) ends the wait: whoever waited to read the
        // profile must not read from it then.
        if (engine->followingGeneration() == heard && !co_await async::nextUnlessDestroyed(this, &DocumentDatabase::upstreamStateChanged))
            break;
    }
    // Reached only when the database went away during a wait; success returns from inside the
    // loop. No member may be touched here, as the object may no longer exist.
    throw DatabaseClosedError();
}

void DocumentDatabase::setIdTokenSource(std::function<QCoro::Task<QString>(bool forceRefresh)> source)
{
    m_engine->setIdTokenSource(std::move(source));
}

QString DocumentDatabase::filePath() const { return m_engine->filePath(); }

QString DocumentDatabase::damage() const { return m_engine->damage(); }

std::vector<std::pair<QString, QString>> DocumentDatabase::unreadableDocuments() const { return m_engine->m_store.unreadableDocuments(); }

// A listener is registered either with the engine or through serverReads, and the two are counted
// separately, so both counts are needed for the total.
std::size_t DocumentDatabase::activeListenerCount() const { return m_engine->activeListenerCount() + *m_engine->m_serverListeners; }

} // namespace tolvex::docdb
