// Customers and their ledger entries in the signed-in user's document tree.

#include "core/services/offline_storage_internal.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/id_generator.h"
#include "models/record_fields.h"
#include "platform/clock/clock.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

namespace tolvex {

namespace {
// A batch or transaction holds at most 500 writes: the customer and 499 entries.
constexpr int kLedgerEntriesPerCommit = 499;
// The live list of one customer's entries.
constexpr int kLedgerEntriesListLimit = 100;

docdb::CollectionRef ledgerCollectionOf(const QString &base, const char *name)
{
    return store::database().collection(base + QLatin1Char('/') + QLatin1String(name));
}

// One customer's entries by time come from a composite index of the entries.
docdb::CollectionRef transactionsByCustomer(const QString &base)
{
    // Both queries that use this match customerId and order by createdAt, so the index names the
    // fields in that order and is declared before either query is built.
    store::database().declareIndex(QStringLiteral("transactions"), {QStringLiteral("customerId"), QStringLiteral("createdAt")});
    return ledgerCollectionOf(base, "transactions");
}

// Throws std::invalid_argument through checkedId() before the database is asked for anything at
// this path. Base "users/u1" and id "c7" give "users/u1/customers/c7".
docdb::DocumentRef customerDocument(const QString &base, const QString &customerId)
{
    return store::database().doc(base + QStringLiteral("/customers/") + store::checkedId(customerId));
}

} // namespace

// The balance moves only by increments that the database applies, never by a computed total.
// Every ledger entry also stamps the customer's last activity with the entry's time.
docdb::Map store::balanceIncrement(Money delta, Timestamp entryAt)
{
    // Increments keep simultaneous changes from overwriting each other: with 500 owed, payments of
    // 100 and 50 from two tills end at 350 in either order. The sign is the caller's: positive for
    // a credit, negative for a payment.
    return docdb::Map{{QStringLiteral("balance"), docdb::Value::increment(delta.toRupees())},
                      {QStringLiteral("updatedAt"), docdb::Value::serverTimestamp()},
                      {QStringLiteral("lastTransactionAt"), entryAt}};
}

namespace {

// The id is made before any write, so the caller builds the document path from the same id that
// the record holds. createdAt comes from this machine's clock, and commitLedgerBatch() stamps the
// same time on the customer.
TransactionModel newEntry(const QString &customerId, TransactionType type, Money amount, std::optional<QString> billId,
                          std::optional<QString> note, std::optional<QString> paymentMode)
{
    return TransactionModel({
        .id = generateSafeId(QStringLiteral("txn")),
        .customerId = customerId,
        .type = type,
        .amount = amount,
        .billId = std::move(billId),
        .note = std::move(note),
        .paymentMode = std::move(paymentMode),
        .createdAt = Clock::now(),
    });
}

// One batch: the balance change and the ledger entry, all or nothing; counted as two writes.
QCoro::Task<> commitLedgerBatch(QString base, QString customerId, Money delta, TransactionModel entry, QString operation)
{
    docdb::DocumentDatabase &db = store::database();
    docdb::WriteBatch batch = db.batch();
    batch.update(customerDocument(base, customerId), store::balanceIncrement(delta, entry.createdAt()));
    batch.set(db.doc(base + QStringLiteral("/transactions/") + entry.id()), entry.toFirestore());
    std::function<QCoro::Task<>()> commit = [batch] { return store::commitBatch(batch); };
    co_await store::timed(std::move(operation), std::move(commit));
    store::countWrites(2);
}

// Sums today's payments and moves to the new day at local midnight.
class TodayPaymentTotal {
public:
    TodayPaymentTotal(QString base, LiveStream<Money>::DataListener onData, LiveStream<Money>::ErrorListener onError)
        : m_base(std::move(base)), m_onData(std::move(onData)), m_onError(std::move(onError))
    {
        m_timer.setSingleShot(true);
        // Connected without a context object, so the connection lasts as long as the timer. The
        // timer is a member and goes with the object, so the captured pointer is not used after
        // it.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { onTimer(); });
    }

    // Runs at the first listen and again from onTimer() when the date has changed. m_day is set
    // first, because the query's lower bound and armTimer() are both worked out from it.
    void start()
    {
        m_day = Clock::now().localDate();
        const docdb::Query query = ledgerCollectionOf(m_base, "transactions")
                                       .where(QStringLiteral("createdAt"), docdb::FilterOp::GreaterOrEqual,
                                              Timestamp::fromLocalDate(m_day))
                                       .orderBy(QStringLiteral("createdAt"), true);
        // The callback holds copies of the two listeners and does not touch this object. With
        // metadata changes included, a confirmed write brings a snapshot too, and the sum is
        // delivered again even when it is the same.
        m_subscription = store::listenQuery(
            query, docdb::ListenOptions{.includeMetadataChanges = true},
            [onData = m_onData, onError = m_onError](const docdb::QuerySnapshot &snapshot) {
                // Each snapshot counts with its full size, credits included, not just the
                // documents that changed.
                store::countReads(int(snapshot.size()));
                Money sum;
                QStringList problems;
                for (const auto &document : snapshot.docs()) {
                    const docdb::Value &type = document.data().value(QStringLiteral("type"));
                    if (!type.isString() || type.toString() != QLatin1String("payment"))
                        continue;
                    try {
                        // An amount that cannot be read costs just its own entry: with 200, an
                        // unreadable one and 300, the listener gets one problem and then the sum
                        // 500.
                        const RecordReader read(document.data(), QStringLiteral("transaction ") + document.id());
                        sum += read.money(QStringLiteral("amount"));
                    } catch (const std::exception &error) {
                        problems << store::errorMessage(error);
                    }
                }
                if (!problems.isEmpty())
                    onError(problems.join(QLatin1Char('\n')));
                onData(sum);
            },
            m_onError);
        armTimer();
    }

private:
    void armTimer()
    {
        using namespace std::chrono;
        // At 23:59:59.5 there are 500000 microseconds left, which gives 501 ms; the added
        // millisecond makes up for the division rounding down. At 14:00 the ten hours are cut to
        // one, and a midnight already past gives 1 ms. Using the start of the next local date, not
        // 24 hours, keeps days of 23 or 25 hours right.
        const std::int64_t untilMidnight = Timestamp::fromLocalDate(m_day.addDays(1)).micros() - Clock::now().micros();
        // Look again at least hourly, in case the clock jumps.
        const auto wait = std::clamp(milliseconds(untilMidnight / 1000 + 1), milliseconds(1), milliseconds(hours(1)));
        m_timer.start(wait);
    }

    // An hourly wake-up, or a coarse timer firing slightly early, finds the same day and just arms
    // the timer again. The test is for a different day, not a later one, so a clock set back also
    // restarts the query.
    void onTimer()
    {
        if (Clock::now().localDate() != m_day)
            start();
        else
            armTimer();
    }

    QString m_base;
    LiveStream<Money>::DataListener m_onData;
    LiveStream<Money>::ErrorListener m_onError;
    QDate m_day;
    QTimer m_timer;
    // Declared last, so it is destroyed first, while the timer and the listeners still exist.
    Subscription m_subscription;
};
} // namespace

LiveStream<std::vector<CustomerModel>> OfflineStorageService::customersStream()
{
    // The user is read when the stream is asked for, not when it is listened to, so after another
    // sign-in the caller needs a new stream. Signed out, it gives an empty list and no error.
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<std::vector<CustomerModel>>::single({});
    return store::recordList(docdb::Query(ledgerCollectionOf(base, "customers")), &CustomerModel::fromFirestore,
                             QStringLiteral("customers"));
}

LiveStream<std::optional<CustomerModel>> OfflineStorageService::customerStream(QString customerId)
{
    using Stream = LiveStream<std::optional<CustomerModel>>;
    const QString base = store::basePath();
    if (base.isEmpty())
        return Stream::single(std::nullopt);
    const docdb::DocumentRef document = customerDocument(base, customerId);
    return Stream([document](Stream::DataListener onData, Stream::ErrorListener onError) {
        auto registration = std::make_shared<docdb::ListenerRegistration>(document.listen(
            [onData, onError](const docdb::DocumentSnapshot &snapshot) {
                // A customer that is missing, or deleted while being watched, is a null value and
                // not an error; the listener stays in place.
                if (!snapshot.exists()) {
                    onData(std::nullopt);
                    return;
                }
                try {
                    onData(CustomerModel::fromFirestore(snapshot));
                } catch (const std::exception &error) {
                    onError(store::errorMessage(error));
                }
            },
            [onError](const docdb::DocDbError &error) { onError(store::errorMessage(error)); }));
        return Subscription([registration] { registration->remove(); });
    });
}

LiveStream<std::vector<TransactionModel>> OfflineStorageService::customerTransactionsStream(QString customerId)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<std::vector<TransactionModel>>::single({});
    // Newest first, then cut to 100: of 130 entries the latest 100 are shown, and a new one pushes
    // out the oldest of them. The id is compared as a value and enters no path, so checkedId() is
    // not called.
    const docdb::Query query = transactionsByCustomer(base)
                                   .where(QStringLiteral("customerId"), docdb::FilterOp::Equal, customerId)
                                   .orderBy(QStringLiteral("createdAt"), true)
                                   .limit(kLedgerEntriesListLimit);
    return store::recordList(query, &TransactionModel::fromFirestore, QStringLiteral("transactions"));
}

LiveStream<Money> OfflineStorageService::todayPaymentTotalStream()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<Money>::single(Money());
    return LiveStream<Money>([base](LiveStream<Money>::DataListener onData, LiveStream<Money>::ErrorListener onError) {
        // Each listen builds its own total with its own query and timer. The cancel function holds
        // the reference to it, and the lambda is mutable because reset() changes that capture.
        auto total = std::make_shared<TodayPaymentTotal>(base, std::move(onData), std::move(onError));
        total->start();
        return Subscription([total]() mutable { total.reset(); });
    });
}

LiveStream<PendingWrites> OfflineStorageService::customersSyncStream()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<PendingWrites>::single({});
    return store::pendingWritesOf(docdb::Query(ledgerCollectionOf(base, "customers")));
}

QCoro::Task<std::optional<CustomerModel>> OfflineStorageService::getCachedCustomerAsync(QString customerId)
{
    // Every failure ends as null: nobody signed in, a bad id, a failed read, no such customer and
    // a record that cannot be converted all look the same to the caller.
    try {
        const QString base = store::basePath();
        if (base.isEmpty())
            co_return std::nullopt;
        const docdb::DocumentRef document = customerDocument(base, customerId);
        const docdb::DocumentSnapshot snapshot = co_await document.get();
        store::countReads(1);
        if (!snapshot.exists())
            co_return std::nullopt;
        co_return CustomerModel::fromFirestore(snapshot);
    } catch (...) {
    }
    co_return std::nullopt;
}

QCoro::Task<> OfflineStorageService::saveCustomer(CustomerModel customer)
{
    const QString base = store::writeBasePath();
    const docdb::DocumentRef document = customerDocument(base, customer.id());
    docdb::Map data = customer.toFirestore();
    co_await document.set(std::move(data));
    store::countWrites(1);
}

QCoro::Task<> OfflineStorageService::deleteCustomer(QString customerId)
{
    const QString base = store::writeBasePath();
    const docdb::DocumentRef document = customerDocument(base, customerId);
    // Removes the customer's document alone and leaves its ledger entries;
    // deleteCustomerWithEntries() takes both.
    co_await document.remove();
    store::countDelete();
}

QCoro::Task<> OfflineStorageService::updateCustomerDetails(QString customerId, QString name, QString phone,
                                                           std::optional<QString> address, Money balanceChange)
{
    const QString base = store::writeBasePath();
    const docdb::DocumentRef document = customerDocument(base, customerId);
    // A missing address is written as null, which clears the stored one; leaving the field out
    // would keep it.
    docdb::Map fields{{QStringLiteral("name"), name},
                      {QStringLiteral("phone"), phone},
                      {QStringLiteral("address"), address ? docdb::Value(*address) : docdb::Value()},
                      {QStringLiteral("updatedAt"), Clock::now()}};
    // With no change the balance stays out of the update. A correction from 500 to 450 arrives as
    // -50 and is applied as an increment, so a payment landing in between is kept.
    if (!balanceChange.isZero())
        fields.insert(QStringLiteral("balance"), docdb::Value::increment(balanceChange.toRupees()));
    std::function<QCoro::Task<>(docdb::Transaction &)> body = [document, fields](docdb::Transaction &transaction) -> QCoro::Task<> {
        const docdb::DocumentSnapshot current = co_await transaction.get(document);
        if (!current.exists())
            throw docdb::DocDbError(docdb::DocDbError::Code::NotFound, QStringLiteral("The customer no longer exists"));
        transaction.update(document, fields);
    };
    co_await store::database().runTransaction(std::move(body));
    store::countWrites(1);
}

QCoro::Task<> OfflineStorageService::deleteCustomerWithEntries(QString customerId)
{
    const QString base = store::writeBasePath();
    const docdb::DocumentRef customer = customerDocument(base, customerId);
    // One commit's worth of the oldest entries at a time, and one more to know whether others
    // remain: every entry is read about once, however long the history.
    const docdb::Query oldestPage = transactionsByCustomer(base)
                                        .where(QStringLiteral("customerId"), docdb::FilterOp::Equal, customerId)
                                        .orderBy(QStringLiteral("createdAt"))
                                        .limit(kLedgerEntriesPerCommit + 1);
    // Each pass is a transaction that removes the oldest entries; the one that finds the rest
    // fits in a commit removes them with the customer. So an interrupted deletion leaves the
    // customer with its newest history (what its page shows), never entries without their
    // customer. Reading the customer makes a pass start again when a credit or payment (which
    // always changes the customer) lands meanwhile, so its new entry is found too.
    for (bool finished = false; !finished;) {
        // The pass assigns these through references and does not add to them, because a
        // transaction may run its body again: the last run's numbers are the ones counted.
        std::size_t read = 0;
        std::size_t removed = 0;
        std::function<QCoro::Task<>(docdb::Transaction &)> pass = [&](docdb::Transaction &transaction) -> QCoro::Task<> {
            // This read has to come before the page: an entry landing after it has changed the
            // customer, so the pass runs again, while an earlier one is already in the page.
            // Whether the customer exists is not tested.
            co_await transaction.get(customer);
            const docdb::QuerySnapshot page = co_await oldestPage.get();
            read = page.size() + 1;
            // With 1200 entries the first two passes read 500 and remove 499 each; the third finds
            // 202 and removes them with the customer, 203 deletes. Exactly 499 entries take one
            // pass of 500 writes, the most a commit holds.
            finished = page.size() <= std::size_t(kLedgerEntriesPerCommit);
            removed = std::min(page.size(), std::size_t(kLedgerEntriesPerCommit));
            for (std::size_t i = 0; i < removed; ++i)
                transaction.remove(page.docs()[i].reference());
            if (finished) {
                transaction.remove(customer);
                ++removed;
            }
        };
        co_await store::database().runTransaction(std::move(pass));
        store::countReads(int(read));
        for (std::size_t i = 0; i < removed; ++i)
            store::countDelete();
    }
}

QCoro::Task<> OfflineStorageService::saveTransaction(QString customerId, QString billId, Money amount)
{
    const QString base = store::writeBasePath();
    // The customer's id goes into a field here and not into a path, so it is checked explicitly.
    // The balance is not changed; updateCustomerBalance() does that in a separate write.
    const TransactionModel entry = newEntry(store::checkedId(customerId), TransactionType::purchase, amount,
                                            std::move(billId), std::nullopt, std::nullopt);
    const docdb::DocumentRef document = store::database().doc(base + QStringLiteral("/transactions/") + entry.id());
    docdb::Map data = entry.toFirestore();
    co_await document.set(std::move(data));
    store::countWrites(1);
}

QCoro::Task<> OfflineStorageService::updateCustomerBalance(QString customerId, Money delta)
{
    const QString base = store::writeBasePath();
    const docdb::DocumentRef document = customerDocument(base, customerId);
    // lastTransactionAt gets the present time, although no entry is written here; the two atomic
    // methods below use their entry's own time.
    docdb::Map fields = store::balanceIncrement(delta, Clock::now());
    co_await document.update(std::move(fields));
    store::countWrites(1);
}

QCoro::Task<> OfflineStorageService::recordPaymentAtomic(QString customerId, std::optional<QString> note,
                                                         QString paymentMode, Money amount)
{
    const QString base = store::writeBasePath();
    // Without a note the payment mode stands in for it, so mode "cash" fills both fields; a note
    // that is present but empty is kept.
    TransactionModel entry = newEntry(customerId, TransactionType::payment, amount, std::nullopt,
                                      note.value_or(paymentMode), paymentMode);
    QString operation = QStringLiteral("recordPayment");
    // The caller passes a payment as a positive amount and the sign is turned here: 200 paid on
    // 500 owed leaves 300.
    co_await commitLedgerBatch(base, std::move(customerId), -amount, std::move(entry), std::move(operation));
}

QCoro::Task<> OfflineStorageService::addCreditAtomic(QString customerId, std::optional<QString> note, Money amount)
{
    const QString base = store::writeBasePath();
    // A credit is a purchase entry without a bill id, where saveTransaction() records one that
    // carries it. It stays out of today's payment total.
    TransactionModel entry = newEntry(customerId, TransactionType::purchase, amount, std::nullopt,
                                      note.value_or(QStringLiteral("Credit given")), std::nullopt);
    QString operation = QStringLiteral("addCredit");
    co_await commitLedgerBatch(base, std::move(customerId), amount, std::move(entry), std::move(operation));
}

} // namespace tolvex
