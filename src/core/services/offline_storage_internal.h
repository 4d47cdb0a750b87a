#pragma once

// Shared ground of the store's source files: who is signed in, the database, the paths, the
// telemetry calls and the live-list plumbing. Not for use outside the store.

#include "core/services/live_query.h"
#include "core/services/live_stream.h"
#include "models/money.h"
#include "platform/docdb/document_database.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace tolvex::store {

// The signed-in user id, or empty: the identity client's current user.
QString currentUid();
// The scope's document database; throws when none is installed.
docdb::DocumentDatabase &database();
// "users/<uid>" or empty.
QString basePath();
// The base path of a write; throws NotSignedInError when nobody is signed in.
QString writeBasePath();
// An id that may stand in a path: not empty, no "/", at most 1500 characters.
QString checkedId(const QString &id);

// Telemetry of the store, in one place.
void countReads(int count);
void countWrites(int count);
void countDelete();
QCoro::Task<> timed(QString operation, std::function<QCoro::Task<>()> body);

// The customer fields of a balance change made together with a ledger entry at `entryAt`.
docdb::Map balanceIncrement(Money delta, Timestamp entryAt);

// Commits a batch that the caller no longer needs (the coroutine owns its copy).
QCoro::Task<> commitBatch(docdb::WriteBatch batch);

// True when bill numbers come from the counter of `base` in a transaction on this machine (the
// documents are not shared with other tills through a hosted database).
bool billCounterIsLocal(const QString &base);
// The bill counter of `base`.
docdb::DocumentRef billCounterOf(const QString &base);
// The bill counter's record is lost (not there, or holding no number) and the transaction that
// read it was given no floor to go on from.
struct BillCounterLost : std::runtime_error {
    BillCounterLost() : std::runtime_error("the bill counter's record is lost") {}
};
// This machine's own counter stands behind the block recorded as reserved (the file put back from
// an older copy): it is to be moved on to `target` (in whole blocks, as the access rules allow a
// counter to move) before the transaction runs again.
struct BillCounterBehind : std::runtime_error {
    explicit BillCounterBehind(int targetNumber) : std::runtime_error("the bill counter stands behind the numbers reserved"), target(targetNumber) {}
    int target;
};
// The record of the bill numbers this till reserved, beside the scope's document file (empty
// where the database keeps no file: then none is kept).
QString billNumberRecord();
// Inside the caller's transaction, on the database's thread: reads `counter`, moves it on by one
// (from `floor` where its record is lost) and answers the new number, within the block recorded
// for `uid` in `record` (see offline_storage_bill_numbers.cpp), recording the next block there
// first when the number is past it. Throws BillCounterLost when the record is lost and no floor
// is given, and BillNumberError when the counter cannot be read or moved on, or its block not
// recorded, with what went wrong in `problem` (for the debug log, written on the window's thread).
int bumpBillCounter(docdb::JobTransaction &transaction, const docdb::DocumentRef &counter, std::optional<int> floor,
                    const QString &record, const QString &uid, QString &problem);
// Runs `attempt` (a transaction over the bill counter of `base`) without a floor; where it finds
// the counter's record lost, once more going on from the highest bill number among the shop's
// saved bills, so that no number is handed out twice; where it finds the counter behind the
// block recorded as reserved (BillCounterBehind), moves the counter on past it first.
QCoro::Task<> withBillCounterFloor(QString base, std::function<QCoro::Task<>(std::optional<int>)> attempt);

// Message of a failed database call, for listeners and the debug log.
QString errorMessage(const std::exception &error);

// Opens a query listener as a Subscription.
Subscription listenQuery(const docdb::Query &query, docdb::ListenOptions options,
                         std::function<void(const docdb::QuerySnapshot &)> onSnapshot,
                         std::function<void(const QString &)> onError);

// Converts every document; a document that fails adds its message to `problems` and is left out.
template<typename Record>
std::vector<Record> convertAll(const docdb::QuerySnapshot &snapshot, Record (*convert)(const docdb::DocumentSnapshot &),
                               QStringList &problems)
{
    return decodeEach<Record>(snapshot.docs(), convert, problems);
}

// Reports a live list's snapshot to the sync status.
void reportSync(const QString &collection, const docdb::QuerySnapshot &snapshot);

// A live list of records: the records in query order whenever they change. A document that
// cannot be read is reported to the error listener, naming it, and the others are still
// delivered. With `syncCollection` set, every snapshot goes to the sync status, confirmations
// of pending writes included (they change no record, so the list is not delivered again).
template<typename Record>
LiveStream<std::vector<Record>> recordList(docdb::Query query, Record (*convert)(const docdb::DocumentSnapshot &),
                                           QString syncCollection = {})
{
    using Stream = LiveStream<std::vector<Record>>;
    return Stream([query, convert, syncCollection](typename Stream::DataListener onData, typename Stream::ErrorListener onError) {
        struct Delivered {
            bool any = false;
            std::shared_ptr<const std::vector<Record>> records;
            QStringList problems;
        };
        auto delivered = std::make_shared<Delivered>();
        const docdb::ListenOptions options{.includeMetadataChanges = !syncCollection.isEmpty()};
        return listenQuery(
            query, options,
            [convert, syncCollection, onData, onError, delivered](const docdb::QuerySnapshot &snapshot) {
                if (!syncCollection.isEmpty())
                    reportSync(syncCollection, snapshot);
                QStringList problems;
                auto records = convertAll(snapshot, convert, problems);
                if (delivered->any && records == *delivered->records && problems == delivered->problems)
                    return;
                // Kept to be compared with the next, and handed on from here: a list of thousands
                // is not copied for that.
                const auto shared = std::make_shared<const std::vector<Record>>(std::move(records));
                *delivered = Delivered{true, shared, problems};
                if (!problems.isEmpty())
                    onError(problems.join(QLatin1Char('\n')));
                onData(*shared);
            },
            onError);
    });
}

// The ids of the documents with unconfirmed writes, from each snapshot of `query`, confirmations
// included.
LiveStream<QMap<QString, bool>> pendingWritesOf(docdb::Query query);

} // namespace tolvex::store
