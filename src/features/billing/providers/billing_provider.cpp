#include "features/billing/providers/billing_provider.h"

#include "core/services/demo_data_service.h"
#include "features/billing/services/sale_completion.h"
#include "features/khata/providers/live_provider.h"
#include "features/products/providers/products_provider.h"
#include "platform/async/async.h"
#include "platform/async/ordered_jobs.h"
#include "platform/os/memory.h"
#include "platform/state/app_scope.h"

#include <QCoroFuture>
#include <QPointer>
#include <QSet>

#include <algorithm>

namespace tolvex {

namespace billing_provider_impl {

// Who the lists belong to: the signed-in user's tree or the demo set (shared with the catalogue
// and the dashboard, which follow the same session).
using SessionKey = ProductsOwner;

SessionKey currentSession(state::AppScope &scope) { return scope.get<ProductsOwnerProvider>().value(); }

// Calls `onChange` whenever the session may have changed (sign-in, sign-out, demo switch).
void followSession(state::AppScope &scope, QObject *receiver, std::function<void()> onChange)
{
    QObject::connect(&scope.get<ProductsOwnerProvider>(), &state::ProviderBase::changed, receiver, std::move(onChange));
}

template<typename Record>
struct HistoryKind;

template<>
struct HistoryKind<BillModel> {
    static std::vector<BillModel> demo() { return DemoDataService::getBills(); }
    static LiveStream<std::vector<BillModel>> newest() { return OfflineStorageService::billsStream(); }
    static QCoro::Task<> readPages(std::function<void(std::vector<BillModel>)> onPage, std::shared_ptr<int> skipped)
    {
        return OfflineStorageService::readBillPages(std::move(onPage), std::move(skipped));
    }
    static QCoro::Task<std::int64_t> count() { return OfflineStorageService::countBills(); }
    // The lines are read again when a bill is opened; 100,000 bills with theirs would not fit well.
    static BillModel slim(const BillModel &bill)
    {
        if (bill.items().empty())
            return bill;
        BillModel::Fields fields = bill.fields();
        fields.items.clear();
        return BillModel(std::move(fields));
    }
    static QString searchKey(const BillModel &bill, LocalDays &days) { return billRecords::billSearchKey(bill, days); }
    static RecordList<BillModel> list(std::vector<BillModel> records) { return billRecords::billList(std::move(records)); }
    static RecordList<BillModel> list(std::vector<BillModel> records, std::vector<QString> searchKeys)
    {
        return billRecords::billList(std::move(records), std::move(searchKeys));
    }
};

template<>
struct HistoryKind<ExpenseModel> {
    static std::vector<ExpenseModel> demo() { return DemoDataService::getExpenses(); }
    static LiveStream<std::vector<ExpenseModel>> newest() { return OfflineStorageService::expensesStream(); }
    static QCoro::Task<> readPages(std::function<void(std::vector<ExpenseModel>)> onPage, std::shared_ptr<int> skipped)
    {
        return OfflineStorageService::readExpensePages(std::move(onPage), std::move(skipped));
    }
    static QCoro::Task<std::int64_t> count() { return OfflineStorageService::countExpenses(); }
    static ExpenseModel slim(const ExpenseModel &expense) { return expense; }
    static QString searchKey(const ExpenseModel &expense, LocalDays &) { return billRecords::expenseSearchKey(expense); }
    static RecordList<ExpenseModel> list(std::vector<ExpenseModel> records) { return billRecords::expenseList(std::move(records)); }
    static RecordList<ExpenseModel> list(std::vector<ExpenseModel> records, std::vector<QString> searchKeys)
    {
        return billRecords::expenseList(std::move(records), std::move(searchKeys));
    }
};

constexpr std::size_t kNewestLimit = 100; // the store's live list of the newest records

// The store's newest records as a list of the history (bills without their lines).
template<typename Record>
RecordList<Record> slimList(const std::vector<Record> &newest)
{
    using Kind = HistoryKind<Record>;
    std::vector<Record> slim;
    slim.reserve(newest.size());
    for (const Record &record : newest)
        slim.push_back(Kind::slim(record));
    return Kind::list(std::move(slim));
}

// The list with the store's newest records laid over it. The newest list is exact down to its
// oldest record: a kept record newer than that which it no longer holds was removed. When it
// holds fewer than its limit and left no unreadable document out, it is the whole collection.
template<typename Record>
RecordList<Record> withNewest(RecordList<Record> list, std::vector<Record> newest, bool leftOut)
{
    const bool whole = newest.size() < kNewestLimit && !leftOut;
    const Timestamp oldest = newest.empty() ? Timestamp() : std::min_element(newest.begin(), newest.end(), [](const Record &a, const Record &b) {
        return a.createdAt() < b.createdAt();
    })->createdAt();
    QSet<QString> newIds;
    for (const Record &record : newest)
        newIds.insert(record.id());

    RecordList<Record> fresh = slimList(newest);

    // A list that already starts with exactly these records, with nothing newer than their
    // oldest after them (as a read that ran while they arrived): nothing to lay over.
    const std::size_t n = fresh.records.size();
    if (n <= list.records.size() && (!whole || n == list.records.size())
        && (n == list.records.size() || list.records[n].createdAt() <= oldest)
        && std::equal(fresh.records.begin(), fresh.records.end(), list.records.begin())
        && std::equal(fresh.searchKeys.begin(), fresh.searchKeys.end(), list.searchKeys.begin()))
        return list;

    RecordList<Record> merged;
    merged.records.reserve(list.records.size() + fresh.records.size());
    merged.searchKeys.reserve(list.records.size() + fresh.records.size());
    std::size_t f = 0;
    auto before = [](const Record &a, const Record &b) {
        return a.createdAt() != b.createdAt() ? a.createdAt() > b.createdAt() : a.id() < b.id();
    };
    for (std::size_t i = 0; i < list.records.size(); ++i) {
        Record &kept = list.records[i];
        if (newIds.contains(kept.id()) || whole || kept.createdAt() > oldest)
            continue;
        while (f < fresh.records.size() && before(fresh.records[f], kept)) {
            merged.records.push_back(fresh.records[f]);
            merged.searchKeys.push_back(fresh.searchKeys[f]);
            ++f;
        }
        merged.records.push_back(std::move(kept));
        merged.searchKeys.push_back(std::move(list.searchKeys[i]));
    }
    for (; f < fresh.records.size(); ++f) {
        merged.records.push_back(fresh.records[f]);
        merged.searchKeys.push_back(fresh.searchKeys[f]);
    }
    return merged;
}

template<typename Record>
class HistorySyncProvider : public LiveProvider<PendingWrites> {
public:
    explicit HistorySyncProvider(state::AppScope &scope)
        : LiveProvider<PendingWrites>(sourceFor(currentSession(scope)), Kind::live), m_session(currentSession(scope))
    {
        followSession(scope, this, [this, &scope] {
            const SessionKey now = currentSession(scope);
            if (now == m_session)
                return;
            m_session = now;
            setSource(sourceFor(now), Kind::live);
        });
    }

private:
    static Source sourceFor(const SessionKey &session)
    {
        if (session.isDemo || session.basePath.isEmpty())
            return [] { return LiveStream<PendingWrites>::single({}); };
        if constexpr (std::is_same_v<Record, BillModel>)
            return [] { return OfflineStorageService::billsSyncStream(); };
        else
            return [] { return OfflineStorageService::expensesSyncStream(); };
    }

    SessionKey m_session;
};

} // namespace billing_provider_impl

using namespace billing_provider_impl;

// ---------------------------------------------------------------------------- HistorySource

template<typename Record>
struct HistorySource<Record>::Impl {
    using Kind = HistoryKind<Record>;
    using List = RecordList<Record>;

    HistorySource &owner;
    state::AppScope &scope;
    SessionKey session;
    int watchers = 0;
    // Bumped by every new read and session; an older read's result is dropped.
    int generation = 0;
    bool reading = false;
    // The generation whose pages of every record were asked for. The first read asks once its
    // first part shows (or cannot): the first page waits for nothing it does not show.
    int pagesAskedFor = 0;
    bool counting = false;
    // A change arrived while a count ran: that count may have missed it.
    bool countAgain = false;
    std::shared_ptr<const List> list;
    int skipped = 0;
    // The newest records as last delivered, and how many deliveries there were: a read lays
    // over its result only what was delivered while it ran (an older delivery may predate
    // records that the read found).
    std::optional<std::vector<Record>> newest;
    int newestDeliveries = 0;
    // The newest list left an unreadable document out: fewer than its limit is not everything.
    bool newestLeftOut = false;
    bool newestProblem = false; // reported just before the delivery it belongs to
    // The first read's first part: the newest records with the count of every stored one (asked
    // for ahead of the read's pages), shown while the rest is read.
    std::optional<std::int64_t> storedCount;
    // Tests hold a finished read back to see the part: its end, run once let go.
    bool holdReads = false;
    std::function<void()> heldEnd;
    Subscription newestSubscription;
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    Impl(HistorySource &o, state::AppScope &s) : owner(o), scope(s), session(currentSession(s)) {}

    void publish(List next)
    {
        list = std::make_shared<const List>(std::move(next));
        owner.set(state::AsyncValue<std::shared_ptr<const List>>::data(list));
    }

    void start()
    {
        if (session.isDemo || session.basePath.isEmpty()) {
            publish(Kind::list(session.isDemo ? Kind::demo() : std::vector<Record>()));
            return;
        }
        openNewest();
        if (!list)
            read();
        else
            checkCount();
    }

    // Nobody watches: the list (every record of the shop, with its search texts) goes with the
    // live list, and a read or count under way is let go; the next watch reads it again.
    void stop()
    {
        forget();
        owner.set(state::AsyncValue<std::shared_ptr<const List>>::loading());
    }

    void forget()
    {
        ++generation;
        reading = false;
        counting = false;
        countAgain = false;
        list.reset();
        newest.reset();
        newestLeftOut = false;
        newestProblem = false;
        storedCount.reset();
        heldEnd = {};
        skipped = 0;
        newestSubscription.remove();
    }

    void openNewest()
    {
        if (newestSubscription.isActive())
            return;
        std::weak_ptr<bool> weak = alive;
        newestSubscription = Kind::newest().listen(
            [this, weak](const std::vector<Record> &records) {
                if (weak.expired())
                    return;
                newest = records;
                newestLeftOut = std::exchange(newestProblem, false);
                ++newestDeliveries;
                if (list && !reading) {
                    publish(withNewest(*list, records, newestLeftOut));
                    checkCount();
                } else if (reading && !list) {
                    const bool shown = owner.value().hasData();
                    showPart();
                    if (shown)
                        countForPart(); // a record came or went since: the part's count follows
                }
            },
            [this, weak](const QString &error) {
                if (weak.expired())
                    return;
                newestProblem = true;
                owner.set(state::AsyncValue<std::shared_ptr<const List>>::error(error));
                readPages(); // no part to show: the whole read says what it finds
            });
    }

    void read()
    {
        ++generation;
        reading = true;
        if (list) {
            readPages();
            return;
        }
        owner.set(state::AsyncValue<std::shared_ptr<const List>>::loading());
        // The first part (the newest records, already asked for, and this count) comes first;
        // the pages of every record are asked for once it shows.
        countForPart();
    }

    // The read of every record, now, unless this read's pages were asked for already.
    void readPages()
    {
        if (!reading || pagesAskedFor == generation)
            return;
        pagesAskedFor = generation;
        async::fireAndForget(readAll(generation, alive), QStringLiteral("Bills history"));
    }

    void countForPart() { async::fireAndForget(countPart(generation, alive), QStringLiteral("Bills history")); }

    QCoro::Task<> countPart(int mine, std::shared_ptr<bool> keep)
    {
        std::weak_ptr<bool> weak = keep;
        keep.reset();
        std::int64_t stored = 0;
        bool counted = true;
        try {
            stored = co_await Kind::count();
        } catch (const std::exception &) {
            counted = false;
        }
        if (weak.expired() || mine != generation || !reading || list)
            co_return;
        if (!counted) {
            readPages(); // no part then: the whole read reports what fails
            co_return;
        }
        storedCount = stored;
        showPart();
    }

    // The newest records as the list's first part, while the first read of the rest goes on.
    void showPart()
    {
        if (!reading || list || !storedCount || !newest)
            return;
        List part = slimList(*newest);
        part.partOf = std::max(*storedCount, std::int64_t(part.records.size()));
        owner.set(state::AsyncValue<std::shared_ptr<const List>>::data(std::make_shared<const List>(std::move(part))));
        readPages();
    }

    QCoro::Task<> readAll(int mine, std::shared_ptr<bool> keep)
    {
        std::weak_ptr<bool> weak = keep;
        keep.reset();
        const int deliveriesBefore = newestDeliveries;
        // Each page gets its search texts and joins the list on a worker while the store reads
        // the next one: the pages join in turn, one after the other, so that when the read ends
        // only its last page is left to join, and the window's thread moves no records.
        auto joined = std::make_shared<List>();
        auto joining = std::make_shared<async::OrderedJobs>();
        auto unreadable = std::make_shared<int>(0);
        // Room for every record the count (or the list read before) found, and a few sales more:
        // a list grown page by page moved every record it held each time it outgrew its room.
        const std::size_t expected = std::size_t(storedCount.value_or(list ? std::int64_t(list->records.size()) : 0)) + 64;
        std::function<void(std::vector<Record>)> onPage = [joined, joining, expected](std::vector<Record> page) {
            joining->add([joined, expected, records = std::make_shared<std::vector<Record>>(std::move(page))] {
                if (joined->records.capacity() < expected) {
                    joined->records.reserve(expected);
                    joined->searchKeys.reserve(expected);
                }
                LocalDays days;
                for (const Record &record : *records)
                    joined->searchKeys.push_back(Kind::searchKey(record, days));
                joined->records.insert(joined->records.end(), std::make_move_iterator(records->begin()),
                                       std::make_move_iterator(records->end()));
                records->clear();
            });
        };
        QString failure;
        try {
            co_await Kind::readPages(std::move(onPage), unreadable);
        } catch (const std::exception &error) {
            failure = async::errorText(error);
        }
        co_await joining->allDone();
        auto records = std::make_shared<std::vector<Record>>(std::move(joined->records));
        auto searchKeys = std::make_shared<std::vector<QString>>(std::move(joined->searchKeys));
        joined.reset();
        if (weak.expired() || mine != generation) {
            // Nobody wants it any more (the screen went while it read): what it read goes back.
            records.reset();
            searchKeys.reset();
            os::giveBackFreedMemorySoon();
            co_return;
        }
        auto end = [this, mine, records, searchKeys, failure, skippedHere = *unreadable, deliveriesBefore] {
            if (mine != generation)
                return;
            reading = false;
            storedCount.reset();
            if (!failure.isEmpty()) {
                owner.set(state::AsyncValue<std::shared_ptr<const List>>::error(failure));
                return;
            }
            skipped = skippedHere;
            List fresh = Kind::list(std::move(*records), std::move(*searchKeys));
            publish(newest && newestDeliveries != deliveriesBefore ? withNewest(std::move(fresh), *newest, newestLeftOut)
                                                                   : std::move(fresh));
        };
        if (holdReads)
            heldEnd = std::move(end);
        else
            end();
    }

    void checkCount()
    {
        if (reading || session.isDemo || session.basePath.isEmpty())
            return;
        if (counting) {
            countAgain = true;
            return;
        }
        counting = true;
        countAgain = false;
        async::fireAndForget(countAndCompare(generation, alive), QStringLiteral("Bills history"));
    }

    QCoro::Task<> countAndCompare(int mine, std::shared_ptr<bool> keep)
    {
        std::weak_ptr<bool> weak = keep;
        keep.reset();
        std::int64_t stored = -1;
        try {
            stored = co_await Kind::count();
        } catch (const std::exception &) {
            // A count that fails leaves the list as it is; the next change counts again.
        }
        if (weak.expired())
            co_return;
        counting = false;
        if (mine != generation || reading || !list)
            co_return;
        if (stored >= 0 && stored != std::int64_t(list->records.size()) + skipped)
            read();
        else if (countAgain)
            checkCount();
    }

    void sessionChanged()
    {
        const SessionKey now = currentSession(scope);
        if (now == session)
            return;
        session = now;
        forget();
        owner.set(state::AsyncValue<std::shared_ptr<const List>>::loading());
        if (watchers > 0)
            start();
    }
};

template<typename Record>
HistorySource<Record>::HistorySource(state::AppScope &scope) : d(std::make_unique<Impl>(*this, scope))
{
    followSession(scope, this, [this] { d->sessionChanged(); });
}

template<typename Record>
HistorySource<Record>::~HistorySource()
{
    d->newestSubscription.remove();
    d->alive.reset();
}

template<typename Record>
std::shared_ptr<void> HistorySource<Record>::watch()
{
    if (++d->watchers == 1)
        d->start();
    QPointer<HistorySource> self(this);
    return std::shared_ptr<void>(nullptr, [self](void *) {
        if (self && --self->d->watchers == 0)
            self->d->stop();
    });
}

template<typename Record>
int HistorySource<Record>::watcherCount() const
{
    return d->watchers;
}

template<typename Record>
void HistorySource<Record>::invalidate()
{
    if (d->watchers == 0)
        return;
    if (d->session.isDemo)
        d->start();
    else
        d->checkCount();
}

template<typename Record>
bool HistorySource<Record>::isReading() const
{
    return d->reading;
}

template<typename Record>
void HistorySource<Record>::holdReadsForTests(bool hold)
{
    d->holdReads = hold;
    if (!hold && d->heldEnd)
        std::exchange(d->heldEnd, {})();
}

template class HistorySource<BillModel>;
template class HistorySource<ExpenseModel>;

// ---------------------------------------------------------------------------- filtered lists

template<typename Record>
FilteredHistoryProvider<Record>::FilteredHistoryProvider(state::AppScope &scope)
    : m_source(scope.get<HistorySource<Record>>()), m_filter(billsFilterProvider(scope))
{
    QObject::connect(&m_source, &state::ProviderBase::changed, this, [this] { recompute(); });
    QObject::connect(&m_filter, &state::ProviderBase::changed, this, [this] { recompute(); });
    recompute();
}

template<typename Record>
void FilteredHistoryProvider<Record>::recompute()
{
    using Value = state::AsyncValue<FilteredRecords<Record>>;
    const auto &source = m_source.value();
    if (source.isLoading()) {
        m_appliedList.reset();
        this->set(Value::loading());
        return;
    }
    if (source.hasError()) {
        m_appliedList.reset();
        this->set(Value::error(source.errorText()));
        return;
    }
    const BillsFilter &filter = m_filter.value();
    const auto &list = source.value();
    // Only the newest records are in: what a search, a range or a method keeps may be anywhere.
    if (!list->isComplete() && filter.narrows()) {
        m_appliedList.reset();
        this->set(Value::loading());
        return;
    }
    if (m_appliedList == list && m_appliedFilter && m_appliedFilter->sameSelection(filter))
        return; // only the page moved
    m_appliedList = list;
    m_appliedFilter = filter;
    FilteredRecords<Record> filtered;
    filtered.list = list;
    if constexpr (std::is_same_v<Record, BillModel>)
        filtered.rows = billRecords::selectBills(*list, filter);
    else
        filtered.rows = billRecords::selectExpenses(*list, filter);
    this->set(Value::data(std::move(filtered)));
}

template class FilteredHistoryProvider<BillModel>;
template class FilteredHistoryProvider<ExpenseModel>;

// A saved sale reaches the bills at once through the newest list; the demo set is read again.
class HistorySaleFollower {
public:
    explicit HistorySaleFollower(state::AppScope &scope)
    {
        auto &source = scope.get<BillsHistorySource>();
        QObject::connect(&billsChangedProvider(scope), &state::ProviderBase::changed, &source,
                         [&source] { source.invalidate(); });
    }
};

BillsFilterProvider::BillsFilterProvider(state::AppScope &scope)
{
    billing_provider_impl::followSession(scope, this, [this] { set(BillsFilter()); });
}

BillsFilterProvider &billsFilterProvider(state::AppScope &scope) { return scope.get<BillsFilterProvider>(); }

FilteredBillsProvider &filteredBillsProvider(state::AppScope &scope)
{
    scope.get<HistorySaleFollower>();
    return scope.get<FilteredBillsProvider>();
}

FilteredExpensesProvider &filteredExpensesProvider(state::AppScope &scope) { return scope.get<FilteredExpensesProvider>(); }

LiveProvider<PendingWrites> &billsSyncStatusProvider(state::AppScope &scope)
{
    return scope.get<HistorySyncProvider<BillModel>>();
}

LiveProvider<PendingWrites> &expensesSyncStatusProvider(state::AppScope &scope)
{
    return scope.get<HistorySyncProvider<ExpenseModel>>();
}

QCoro::Task<std::optional<BillModel>> historyBill(state::AppScope &scope, BillModel bill)
{
    if (currentSession(scope).isDemo) {
        for (const BillModel &demo : DemoDataService::getBills()) {
            if (demo.id() == bill.id())
                co_return demo;
        }
        co_return bill;
    }
    const QString id = bill.id();
    std::optional<BillModel> stored = co_await OfflineStorageService::getBill(id);
    co_return stored;
}

} // namespace tolvex
