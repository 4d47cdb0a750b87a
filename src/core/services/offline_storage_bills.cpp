// Bills, the bill counter and expenses in the signed-in user's document tree.

#include "core/services/offline_storage_internal.h"
#include "core/services/offline_storage_service.h"
#include "core/utils/id_generator.h"
#include "platform/clock/clock.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"

#include <memory>

namespace tolvex {

void declareBillIndexing(docdb::DocumentDatabase &db)
{
    // Searched: createdAt (every list, range and report) and paymentMethod (the report's split
    // by method). The totals are summed from the reports' composite indexes or the bills.
    static const QString kUnsearched[] = {QStringLiteral("items"),        QStringLiteral("billNumber"),
                                          QStringLiteral("total"),        QStringLiteral("customerId"),
                                          QStringLiteral("customerName"), QStringLiteral("receivedAmount"),
                                          QStringLiteral("date")};
    for (const QString &field : kUnsearched)
        db.exemptFromIndex(QStringLiteral("bills"), field);
}

namespace {
constexpr int kLiveListLimit = 100;
constexpr int kPageSize = 500;

docdb::CollectionRef expensesOf(const QString &base)
{
    return store::database().collection(base + QStringLiteral("/expenses"));
}

// Declared wherever bills are first touched, as the ledger declares its index.
docdb::DocumentDatabase &billsDatabase()
{
    docdb::DocumentDatabase &db = store::database();
    declareBillIndexing(db);
    return db;
}

docdb::CollectionRef billsOf(const QString &base)
{
    return billsDatabase().collection(base + QStringLiteral("/bills"));
}

docdb::DocumentRef billDocument(const QString &base, const QString &billId)
{
    return billsDatabase().doc(base + QStringLiteral("/bills/") + store::checkedId(billId));
}

// Records created from `start` to `end`, both included, newest first.
docdb::Query createdBetween(const docdb::CollectionRef &collection, Timestamp start, Timestamp end)
{
    return collection.where(QStringLiteral("createdAt"), docdb::FilterOp::GreaterOrEqual, start)
        .where(QStringLiteral("createdAt"), docdb::FilterOp::LessOrEqual, end)
        .orderBy(QStringLiteral("createdAt"), true);
}

// A range of days counts from its start to the last microsecond of its last day, whether its
// end is that day's midnight (the history filter) or its last instant (the report periods).
docdb::Query inDays(const docdb::CollectionRef &collection, const std::optional<DateRange> &range)
{
    if (!range)
        return collection.orderBy(QStringLiteral("createdAt"), true);
    const DateRange days = DateRange::days(range->start().localDate(), range->end().localDate());
    return createdBetween(collection, range->start(), days.end());
}

QCoro::Task<std::vector<BillModel>> readAllPages(docdb::Query query)
{
    std::vector<BillModel> bills;
    docdb::Query page = query.limit(kPageSize);
    for (;;) {
        const docdb::QuerySnapshot snapshot = co_await page.get();
        // An export leaves nothing out unsaid: a bill that cannot be read fails it, naming why.
        for (const auto &document : snapshot.docs())
            bills.push_back(BillModel::fromFirestore(document));
        if (snapshot.size() < std::size_t(kPageSize))
            break;
        page = query.startAfterDocument(snapshot.docs().back()).limit(kPageSize);
    }
    co_return bills;
}

// Walks `query` (newest first) in pages, each read in one walk on the database's thread that
// converts every document as it goes and lets it go at once: no snapshot of the page is built,
// handed over and freed. Pages are long enough that starting one costs little against reading
// it and short enough that a write queued behind one waits only a few milliseconds. The event
// loop has a turn between pages. `skip` names a list that `convert` only checks: the walk checks
// it in place instead of building it (see SkippableList).
template<typename Record>
QCoro::Task<> billsFileReadPages(docdb::Query query, Record (*convert)(const QString &, const docdb::Map &),
                                 std::function<void(std::vector<Record>)> onPage, std::shared_ptr<int> skipped,
                                 std::optional<docdb::SkippableList> skip = std::nullopt)
{
    constexpr int kWalkPage = 2000;
    struct Page {
        std::vector<Record> records;
        QStringList problems;
        int read = 0;
        QString lastId;
        docdb::Value lastCreatedAt;
    };
    docdb::Query next = query.limit(kWalkPage);
    for (;;) {
        auto page = std::make_shared<Page>();
        page->records.reserve(kWalkPage);
        // Runs on the database's thread and touches only the page it owns.
        docdb::DocumentVisitor visit = [page, convert](const QString &id, const docdb::Map &data) {
            ++page->read;
            page->lastId = id;
            page->lastCreatedAt = data.value(QStringLiteral("createdAt"));
            try {
                page->records.push_back(convert(id, data));
            } catch (const std::exception &error) {
                page->problems << async::errorText(error);
            }
        };
        co_await next.forEach(std::move(visit), skip);
        if (!page->problems.isEmpty()) {
            *skipped += int(page->problems.size());
            debugLog::warning(QString(), QStringLiteral("Unreadable records left out: ") + page->problems.join(QStringLiteral("; ")));
        }
        store::countReads(page->read);
        const bool last = page->read < kWalkPage;
        if (!last) {
            // The walk goes on after the page's last document, by its stored time and its id.
            const docdb::DocumentSnapshot after(query.database()->doc(query.collectionPath() + QLatin1Char('/') + page->lastId),
                                                docdb::Map{{QStringLiteral("createdAt"), page->lastCreatedAt}}, {});
            next = query.startAfterDocument(after).limit(kWalkPage);
        }
        onPage(std::move(page->records));
        if (last)
            break;
    }
}

} // namespace

QCoro::Task<> OfflineStorageService::saveBillLocally(BillModel bill) { co_await saveBill(std::move(bill)); }

QCoro::Task<> OfflineStorageService::saveBill(BillModel bill)
{
    const QString base = store::writeBasePath();
    const docdb::DocumentRef document = billDocument(base, bill.id());
    std::function<QCoro::Task<>()> write = [document, data = bill.toFirestore()] { return document.set(data); };
    QString operation = QStringLiteral("saveBill");
    co_await store::timed(std::move(operation), std::move(write));
    store::countWrites(1);
}

namespace {

// The ledger entry of a credit sale: `amount` of bill `billId` bought on credit, made now.
TransactionModel purchaseEntry(const QString &customerId, Money amount, const QString &billId)
{
    return TransactionModel({
        .id = generateSafeId(QStringLiteral("txn")),
        .customerId = customerId,
        .type = TransactionType::purchase,
        .amount = amount,
        .billId = billId,
        .createdAt = Clock::now(),
    });
}

// The customer's balance moved on by the entry's amount, and the entry itself, made here and
// added to whichever writes the sale gathers (on the database's thread too).
struct CreditWrites {
    docdb::DocumentRef customer;
    docdb::Map balance;
    docdb::DocumentRef entry;
    docdb::Map entryData;

    CreditWrites(const QString &base, const TransactionModel &made)
        : customer(store::database().doc(base + QStringLiteral("/customers/") + store::checkedId(made.customerId()))),
          balance(store::balanceIncrement(made.amount(), made.createdAt())),
          entry(store::database().doc(base + QStringLiteral("/transactions/") + made.id())), entryData(made.toFirestore())
    {
    }
    template<typename Writes>
    void addTo(Writes &writes) const
    {
        writes.update(customer, balance);
        writes.set(entry, entryData);
    }
};

} // namespace

QCoro::Task<> OfflineStorageService::saveBillWithUdharAtomic(BillModel bill, QString customerId, Money amount)
{
    const QString base = store::writeBasePath();
    docdb::WriteBatch batch = store::database().batch();
    batch.set(billDocument(base, bill.id()), bill.toFirestore());
    CreditWrites(base, purchaseEntry(customerId, amount, bill.id())).addTo(batch);
    co_await store::commitBatch(std::move(batch));
}

QCoro::Task<BillModel> OfflineStorageService::saveNewBill(BillModel draft, std::optional<QString> creditCustomerId, Money credit)
{
    const QString base = store::basePath();
    if (!store::billCounterIsLocal(base)) {
        // Numbers reserved from a hosted counter (or none signed in): handed out here, then saved.
        BillModel::Fields fields = draft.fields();
        fields.billNumber = co_await getNextBillNumber();
        const BillModel bill(std::move(fields));
        BillModel toSave = bill;
        if (creditCustomerId) {
            QString customerId = *creditCustomerId;
            co_await saveBillWithUdharAtomic(std::move(toSave), std::move(customerId), credit);
        } else {
            co_await saveBill(std::move(toSave));
        }
        co_return bill;
    }
    // The counter read and moved on, the numbered bill and a credit sale's balance and ledger
    // entry, committed in one job of the database's thread: the window hands the sale over once
    // and hears back once.
    const docdb::DocumentRef counter = store::billCounterOf(base);
    const docdb::DocumentRef billRef = billDocument(base, draft.id());
    std::optional<CreditWrites> credited;
    if (creditCustomerId)
        credited.emplace(base, purchaseEntry(*creditCustomerId, credit, draft.id()));
    auto saved = std::make_shared<BillModel>();
    auto counterProblem = std::make_shared<QString>();
    const QString record = store::billNumberRecord();
    const QString uid = base.section(QLatin1Char('/'), 1, 1);
    std::function<QCoro::Task<>(std::optional<int>)> attempt = [counter, billRef, draft, credited, saved, counterProblem, record,
                                                                 uid](std::optional<int> floor) {
        std::function<void(docdb::JobTransaction &)> body = [counter, billRef, draft, credited, saved, counterProblem, floor, record,
                                                             uid](docdb::JobTransaction &transaction) {
            BillModel::Fields fields = draft.fields();
            fields.billNumber = store::bumpBillCounter(transaction, counter, floor, record, uid, *counterProblem);
            *saved = BillModel(std::move(fields));
            transaction.set(billRef, saved->toFirestore());
            if (credited)
                credited->addTo(transaction);
        };
        return store::database().runTransactionInOneJob(std::move(body));
    };
    std::function<QCoro::Task<>()> write = [base, attempt] { return store::withBillCounterFloor(base, attempt); };
    QString operation = QStringLiteral("saveBill");
    try {
        co_await store::timed(std::move(operation), std::move(write));
    } catch (const BillNumberError &) {
        debugLog::warning(QString(), QStringLiteral("Bill counter failed: ") + *counterProblem);
        throw;
    }
    store::countReads(1);  // the counter
    store::countWrites(2); // the counter and the bill
    co_return *saved;
}

LiveStream<std::vector<BillModel>> OfflineStorageService::billsStream(std::optional<DateRange> range)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<std::vector<BillModel>>::single({});
    const docdb::Query query = inDays(billsOf(base), range).limit(kLiveListLimit);
    return store::recordList(query, &BillModel::fromFirestore, QStringLiteral("bills"));
}

LiveStream<std::vector<BillModel>> OfflineStorageService::billsInRangeStream(Timestamp start, Timestamp end)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<std::vector<BillModel>>::single({});
    const docdb::Query query = createdBetween(billsOf(base), start, end).limit(kLiveListLimit);
    return store::recordList(query, &BillModel::fromFirestore);
}

QCoro::Task<std::vector<BillModel>> OfflineStorageService::readBillsInRange(Timestamp start, Timestamp end)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return std::vector<BillModel>();
    docdb::Query query = createdBetween(billsOf(base), start, end);
    std::vector<BillModel> bills = co_await readAllPages(std::move(query));
    store::countReads(int(bills.size()));
    co_return bills;
}

QCoro::Task<std::vector<BillModel>> OfflineStorageService::getCachedBillsInRange(Timestamp start, Timestamp end)
{
    try {
        co_return co_await readBillsInRange(start, end);
    } catch (const std::exception &error) {
        debugLog::failure(QString(), QStringLiteral("Error getting bills in range: ") + store::errorMessage(error));
    }
    co_return std::vector<BillModel>();
}

LiveStream<PendingWrites> OfflineStorageService::billsSyncStream()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<PendingWrites>::single({});
    return store::pendingWritesOf(inDays(billsOf(base), std::nullopt).limit(kLiveListLimit));
}

QCoro::Task<> OfflineStorageService::readBillPages(std::function<void(std::vector<BillModel>)> onPage, std::shared_ptr<int> skipped)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return;
    docdb::Query query = inDays(billsOf(base), std::nullopt);
    co_await billsFileReadPages(std::move(query), &BillModel::withoutLinesFromData, std::move(onPage), std::move(skipped),
                                BillModel::readableLines());
}

QCoro::Task<std::int64_t> OfflineStorageService::countBills()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return 0;
    const docdb::Query query = inDays(billsOf(base), std::nullopt);
    const std::int64_t count = co_await query.count();
    co_return count;
}

QCoro::Task<std::optional<BillModel>> OfflineStorageService::getBill(QString billId)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return std::nullopt;
    const docdb::DocumentRef document = billDocument(base, billId);
    const docdb::DocumentSnapshot snapshot = co_await document.get();
    store::countReads(1);
    if (!snapshot.exists())
        co_return std::nullopt;
    co_return BillModel::fromFirestore(snapshot);
}

QCoro::Task<> OfflineStorageService::saveExpense(ExpenseModel expense)
{
    const QString base = store::writeBasePath();
    const docdb::DocumentRef document = store::database().doc(base + QStringLiteral("/expenses/") + store::checkedId(expense.id()));
    docdb::Map data = expense.toFirestore();
    co_await document.set(std::move(data));
    store::countWrites(1);
}

LiveStream<std::vector<ExpenseModel>> OfflineStorageService::expensesStream(std::optional<DateRange> dateRange)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<std::vector<ExpenseModel>>::single({});
    const docdb::Query query = inDays(expensesOf(base), dateRange).limit(kLiveListLimit);
    return store::recordList(query, &ExpenseModel::fromFirestore, QStringLiteral("expenses"));
}

QCoro::Task<> OfflineStorageService::readExpensePages(std::function<void(std::vector<ExpenseModel>)> onPage,
                                                     std::shared_ptr<int> skipped)
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return;
    docdb::Query query = inDays(expensesOf(base), std::nullopt);
    co_await billsFileReadPages(std::move(query), &ExpenseModel::fromData, std::move(onPage), std::move(skipped));
}

QCoro::Task<std::int64_t> OfflineStorageService::countExpenses()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        co_return 0;
    const docdb::Query query = inDays(expensesOf(base), std::nullopt);
    const std::int64_t count = co_await query.count();
    co_return count;
}

LiveStream<PendingWrites> OfflineStorageService::expensesSyncStream()
{
    const QString base = store::basePath();
    if (base.isEmpty())
        return LiveStream<PendingWrites>::single({});
    return store::pendingWritesOf(inDays(expensesOf(base), std::nullopt).limit(kLiveListLimit));
}

} // namespace tolvex
