/*
 * Turns stored or demo bills and expenses within a date window into live figures: bill tallies, an
 * expense total, a sales summary and a list of best sellers. Opening a provider starts its
 * listeners, closing it removes them, and a change of an input such as the owner or the selected
 * period invalidates what depends on it. For an owner with a stored path, the summary and the best
 * sellers run their own database queries; for demo data or no owner they watch the tally providers
 * and recompute from those. Their database callbacks hold weak pointers to the state of one
 * opening, so answers that arrive after it has closed are dropped.
 */
#include "features/dashboard/providers/report_providers.h"

#include "core/services/demo_data_service.h"
#include "core/services/service_scope.h"
#include "features/products/providers/products_provider.h"
#include "models/expense_model.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/aggregate_query.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QElapsedTimer>
#include <QTimer>

#include <array>

namespace tolvex {

namespace reportproviders {

const QString kLog = QStringLiteral("reportProviders");

// Listens to one collection's documents created within the window, handing each document
// change to `apply` and calling `settled` once per delivery.
docdb::Query createdWithin(const QString &collectionPath, Timestamp start, std::optional<Timestamp> end)
{
    // The start is inclusive, as is the end below: a window from 10 to 20 takes documents created
    // at 10 and at 20.
    docdb::Query query = scopeDatabase()
                             .collection(collectionPath)
                             .where(QStringLiteral("createdAt"), docdb::FilterOp::GreaterOrEqual, start);
    // Without an end the query stays open upwards, so documents created later still fall into it.
    if (end)
        query = query.where(QStringLiteral("createdAt"), docdb::FilterOp::LessOrEqual, *end);
    return query;
}

// The listener's registration lives in a shared pointer captured by the returned subscription,
// which removes it. The callbacks are kept by the listener, so whatever they capture must outlast
// the subscription or be checked when they run.
Subscription listenWindow(const QString &collectionPath, Timestamp start, std::optional<Timestamp> end,
                          std::function<void(const docdb::DocumentChange &)> apply, std::function<void()> settled,
                          std::function<void(const QString &)> failed)
{
    const docdb::Query query = createdWithin(collectionPath, start, end).orderBy(QStringLiteral("createdAt"), true);
    auto registration = std::make_shared<docdb::ListenerRegistration>(query.listen(
        [apply, settled](const docdb::QuerySnapshot &snapshot) {
            // The whole snapshot is applied before `settled` runs, so a reader gets no
            // half-applied figures: three changes in one delivery mean three calls of `apply` and
            // one of `settled`.
            for (const docdb::DocumentChange &change : snapshot.docChanges())
                apply(change);
            settled();
        },
        [failed](const docdb::DocDbError &error) { failed(QString::fromUtf8(error.what())); }));
    return Subscription([registration] { registration->remove(); });
}

// Keeps an aggregation's figures coming to `deliver` until the subscription is removed.
Subscription listenFigures(const docdb::AggregateQuery &query, std::function<void(const docdb::AggregateQuerySnapshot &)> deliver,
                           std::function<void(const QString &)> failed)
{
    // Errors reach `failed` as text, the same way as in listenWindow, so providers put both into
    // an error state alike.
    auto registration = std::make_shared<docdb::ListenerRegistration>(query.listen(
        std::move(deliver), [failed](const docdb::DocDbError &error) { failed(QString::fromUtf8(error.what())); }));
    return Subscription([registration] { registration->remove(); });
}

// These names are shared by the filters, the sums and the declared indexes. A sum is read back
// from a snapshot under the field name it was asked for, so both ends must use the same constant.
const QString kBillTotal = QStringLiteral("total");
const QString kExpenseAmount = QStringLiteral("amount");
const QString kCreatedAt = QStringLiteral("createdAt");
const QString kPaymentMethod = QStringLiteral("paymentMethod");

// The best sellers as found, with a warning in the debug log when finding them, since
// `stopwatch` started, took long.
std::vector<ProductSale> bestSellersOf(std::vector<ProductSale> top, std::int64_t bills, const QElapsedTimer &stopwatch)
{
    // Read first, so the cost of writing the log line is not part of the measured time. A run of
    // exactly 100 ms stays silent; 101 ms is logged.
    const qint64 took = stopwatch.elapsed();
    if (took > 100) {
        debugLog::line(QStringLiteral("⚠️"), kLog,
                       QStringLiteral("topProductsProvider: aggregation took %1ms for %2 bills — consider server-side pre-aggregation")
                           .arg(took)
                           .arg(bills));
    }
    return top;
}

// The groups and their ranking are worked out as arguments, before the other overload reads the
// stopwatch. The time therefore includes rebuilding stale groups, when the tally has to do that.
std::vector<ProductSale> bestSellersOf(const BillTally &tally)
{
    QElapsedTimer stopwatch;
    stopwatch.start();
    return bestSellersOf(tally.groups().top(10), tally.billCount(), stopwatch);
}

// Bills grouped by product where they are stored.
struct GroupedBills {
    // Filled by the visitor while the bills are read, and moved into the live state after that
    // read has ended, so the two threads do not use it at the same time.
    ProductGroups groups;
    std::int64_t bills = 0;
};

// Both ends are inclusive and a missing end means no upper limit, matching createdWithin, so demo
// bills are picked by the same rule as stored ones.
bool inWindow(Timestamp at, Timestamp start, std::optional<Timestamp> end) { return at >= start && (!end || at <= *end); }

// Runs `deliver` on the event loop soon, unless the subscription has been removed by then: demo
// data arrives like a database's first snapshot would.
Subscription later(std::function<void()> deliver)
{
    // Removing the subscription does not cancel the timer; it clears this shared flag, which the
    // timer checks when it fires. The callers' `deliver` captures a provider by raw pointer, so it
    // must not run after removal.
    auto alive = std::make_shared<bool>(true);
    QTimer::singleShot(0, [alive, deliver = std::move(deliver)] {
        if (*alive)
            deliver();
    });
    return Subscription([alive] { *alive = false; });
}

} // namespace reportproviders

using namespace reportproviders;

// A custom range ignores the offset. When the custom period is selected but no range is set yet,
// the choice falls through to the period's own range.
DateRange getEffectiveDateRange(ReportPeriod period, int offset, const std::optional<DateRange> &custom)
{
    if (period == ReportPeriod::custom && custom)
        return *custom;
    return period.getDateRange(offset);
}

// Works the range out again on each call from the current selection. Providers call it on opening
// and again in isStale() to see whether the range has moved since.
DateRange effectiveDateRange(state::AppScope &scope)
{
    return getEffectiveDateRange(selectedPeriodProvider(scope).value(), periodOffsetProvider(scope).value(),
                                 customDateRangeProvider(scope).value());
}

// ---- Bills ----

BillTallyProvider::BillTallyProvider(state::AppScope &scope)
    : WatchedProvider(state::AsyncValue<TallyView<BillTally>>::loading()), m_scope(scope),
      m_owner(scope.get<ProductsOwnerProvider>())
{
    // The owner decides which collection is read, so another owner makes the present listener and
    // tally useless.
    QObject::connect(&m_owner, &state::ProviderBase::changed, this, [this] { invalidate(); });
}

// The listener's callbacks capture `this`, so the listener has to go before the object does.
BillTallyProvider::~BillTallyProvider() { m_subscription.remove(); }

// Within one opening each delivery carries the same tally pointer, changed in place. The rising
// revision is what tells one delivery from the next.
void BillTallyProvider::deliver()
{
    set(state::AsyncValue<TallyView<BillTally>>::data({m_tally, ++m_revision}));
}

void BillTallyProvider::open()
{
    // A fresh tally: a consumer still holding the old one keeps reading consistent figures.
    m_tally = std::make_shared<BillTally>();
    set(state::AsyncValue<TallyView<BillTally>>::loading());
    // The window is worked out once and remembered, so the listener, the demo filter and later
    // checks against it speak of the same dates.
    m_opened = window();
    const auto [start, end] = m_opened;
    const ProductsOwner owner = m_owner.value();
    setFollowsWrites(!owner.isDemo && !owner.basePath.isEmpty());
    // The callbacks hold this opening's own tally, not the member, so changes from this listener
    // cannot land in a tally made by a later open().
    auto tally = m_tally;
    if (owner.isDemo || owner.basePath.isEmpty()) {
        // Nobody signed in: one empty delivery, as the store answers then.
        m_subscription = later([this, tally, owner, start, end] {
            // Without demo data the tally stays empty, and deliver() still runs below, so watchers
            // move from loading to a result of zero bills.
            if (owner.isDemo) {
                for (const BillModel &bill : DemoDataService::getBills()) {
                    if (inWindow(bill.createdAt(), start, end))
                        tally->apply(bill.id(), bill);
                }
            }
            deliver();
        });
        return;
    }
    try {
        m_subscription = listenWindow(
            owner.basePath + QStringLiteral("/bills"), start, end,
            [tally](const docdb::DocumentChange &change) {
                // A removed document is handed on as null, which takes the bill out by its id. An
                // added or changed one goes in by id, so an edit replaces the earlier figures
                // instead of adding to them.
                const bool removed = change.type == docdb::DocumentChange::Type::Removed;
                tally->applyStored(change.document.id(), removed ? nullptr : &change.document.data());
            },
            [this] { deliver(); },
            [this](const QString &error) { set(state::AsyncValue<TallyView<BillTally>>::error(error)); });
    } catch (const std::exception &error) {
        set(state::AsyncValue<TallyView<BillTally>>::error(QString::fromUtf8(error.what())));
    }
}

void BillTallyProvider::close() { m_subscription.remove(); }

PeriodBillsProvider::PeriodBillsProvider(state::AppScope &scope) : BillTallyProvider(scope)
{
    // These three selections together decide window(), so a change of one of them means the bills
    // must be read for other dates.
    for (state::ProviderBase *input : std::initializer_list<state::ProviderBase *>{
             &selectedPeriodProvider(scope), &periodOffsetProvider(scope), &customDateRangeProvider(scope)})
        QObject::connect(input, &state::ProviderBase::changed, this, [this] { invalidate(); });
}

std::pair<Timestamp, std::optional<Timestamp>> PeriodBillsProvider::window() const
{
    const DateRange range = effectiveDateRange(scope());
    return {range.start(), range.end()};
}

DashboardBillsProvider::DashboardBillsProvider(state::AppScope &scope) : BillTallyProvider(scope) {}

std::pair<Timestamp, std::optional<Timestamp>> DashboardBillsProvider::window() const
{
    // Six days back plus today makes seven local days: on the 10th the window starts with the 4th.
    // The end stays open, so sales made after opening still arrive.
    const QDate firstDay = Clock::now().localDate().addDays(-6);
    return {Timestamp::fromLocalDate(firstDay), std::nullopt};
}

// ---- Expenses ----

PeriodExpensesProvider::PeriodExpensesProvider(state::AppScope &scope)
    : WatchedProvider(state::AsyncValue<Money>::loading()), m_scope(scope),
      m_owner(scope.get<ProductsOwnerProvider>())
{
    // The owner sets the collection and the three selections set the dates; each of them changes
    // which expenses belong to the total.
    for (state::ProviderBase *input : std::initializer_list<state::ProviderBase *>{
             &m_owner, &selectedPeriodProvider(scope), &periodOffsetProvider(scope), &customDateRangeProvider(scope)})
        QObject::connect(input, &state::ProviderBase::changed, this, [this] { invalidate(); });
}

PeriodExpensesProvider::~PeriodExpensesProvider() { m_subscription.remove(); }

void PeriodExpensesProvider::open()
{
    // The tally can be cleared and reused, unlike that of the bills, because consumers are given
    // the total as a value and not the tally itself.
    m_tally.clear();
    set(state::AsyncValue<Money>::loading());
    const DateRange range = effectiveDateRange(m_scope);
    // Kept for isStale(), which compares it with the range the selection gives at that moment.
    m_opened = range;
    const ProductsOwner owner = m_owner.value();
    setFollowsWrites(!owner.isDemo && !owner.basePath.isEmpty());
    if (owner.isDemo || owner.basePath.isEmpty()) {
        m_subscription = later([this, owner, range] {
            if (owner.isDemo) {
                for (const ExpenseModel &expense : DemoDataService::getExpenses()) {
                    if (range.contains(expense.createdAt()))
                        m_tally.apply(expense.id(), expense.amount());
                }
            }
            set(state::AsyncValue<Money>::data(m_tally.total()));
        });
        return;
    }
    try {
        m_subscription = listenWindow(
            owner.basePath + QStringLiteral("/expenses"), range.start(), range.end(),
            [this](const docdb::DocumentChange &change) {
                // An expense that cannot be read counts as none (and is reported); the others
                // still add up.
                std::optional<Money> amount;
                // The amount stays empty for a removed expense as for an unreadable one, so both
                // reach the tally by the same call. An expense that becomes unreadable after an
                // edit thus stops counting with its old amount.
                if (change.type != docdb::DocumentChange::Type::Removed) {
                    try {
                        amount = ExpenseModel::fromFirestore(change.document).amount();
                    } catch (const std::exception &error) {
                        debugLog::warning(kLog, QStringLiteral("Unreadable expense left out: ") + async::errorText(error));
                    }
                }
                m_tally.apply(change.document.id(), amount);
            },
            [this] { set(state::AsyncValue<Money>::data(m_tally.total())); },
            [this](const QString &error) { set(state::AsyncValue<Money>::error(error)); });
    } catch (const std::exception &error) {
        set(state::AsyncValue<Money>::error(QString::fromUtf8(error.what())));
    }
}

void PeriodExpensesProvider::close() { m_subscription.remove(); }

// A period's range can differ between two moments with the same selection, so the ranges are
// compared, not the selections.
bool PeriodExpensesProvider::isStale() const { return effectiveDateRange(m_scope) != m_opened; }

// ---- Summary and top products ----

struct SalesSummaryProvider::Figures {
    // The period's bills (count and sum), cash, UPI and credit sales, the expenses.
    static constexpr std::size_t kSales = 0, kExpenses = 4, kCount = 5;
    // Slot 0 holds the overall sales, slots 1 to 3 one payment method each, slot 4 the expenses. A
    // slot is empty until its query has answered for the first time.
    std::array<std::optional<docdb::AggregateQuerySnapshot>, kCount> parts;
};

SalesSummaryProvider::SalesSummaryProvider(state::AppScope &scope)
    : WatchedProvider(state::AsyncValue<SalesSummary>::loading()), m_scope(scope), m_owner(scope.get<ProductsOwnerProvider>()),
      m_bills(periodBillsProvider(scope)), m_expenses(scope.get<PeriodExpensesProvider>())
{
    // The tallies can change while this provider is closed or uses its own figures; recompute()
    // ignores the signal in both cases.
    QObject::connect(&m_bills, &state::ProviderBase::changed, this, [this] { recompute(); });
    QObject::connect(&m_expenses, &state::ProviderBase::changed, this, [this] { recompute(); });
    for (state::ProviderBase *input : std::initializer_list<state::ProviderBase *>{
             &m_owner, &selectedPeriodProvider(scope), &periodOffsetProvider(scope), &customDateRangeProvider(scope)})
        QObject::connect(input, &state::ProviderBase::changed, this, [this] { invalidate(); });
}

SalesSummaryProvider::~SalesSummaryProvider() { close(); }

void SalesSummaryProvider::open()
{
    m_opened = effectiveDateRange(m_scope);
    const ProductsOwner owner = m_owner.value();
    if (!owner.isDemo && !owner.basePath.isEmpty()) {
        openFigures(owner.basePath);
        return;
    }
    // The handles keep both tally providers open while this one is watched. The direct recompute()
    // is needed because a tally that already has data may send no further change.
    m_billsHandle = m_bills.watch();
    m_expensesHandle = m_expenses.watch();
    recompute();
}

bool SalesSummaryProvider::isStale() const { return effectiveDateRange(m_scope) != m_opened; }

void SalesSummaryProvider::close()
{
    m_billsHandle.reset();
    m_expensesHandle.reset();
    for (Subscription &subscription : m_subscriptions)
        subscription.remove();
    m_subscriptions.clear();
    // Dropping the figures makes the weak pointers in late callbacks fail to lock, and lets
    // recompute() work again if the next opening uses the tallies.
    m_figures.reset();
}

void SalesSummaryProvider::openFigures(const QString &basePath)
{
    m_figures = std::make_shared<Figures>();
    set(state::AsyncValue<SalesSummary>::loading());
    const DateRange range = effectiveDateRange(m_scope);
    const QString bills = basePath + QStringLiteral("/bills");
    // Held weakly so that the callbacks do not keep an opening alive: m_figures is the lasting
    // owner, and a lock succeeds while this opening is still the current one.
    const std::weak_ptr<Figures> figures = m_figures;
    // Makes the callback for one slot: it stores the newest snapshot there and then tries to
    // combine all slots.
    auto into = [this, figures](std::size_t part) {
        return [this, figures, part](const docdb::AggregateQuerySnapshot &snapshot) {
            if (const auto alive = figures.lock()) {
                alive->parts[part] = snapshot;
                combineFigures();
            }
        };
    };
    auto failed = [this, figures](const QString &error) {
        if (figures.lock())
            set(state::AsyncValue<SalesSummary>::error(error));
    };
    // Building a query or starting a listener can throw as well; such an error ends in the same
    // error state as one reported later by a listener.
    try {
        declareReportIndexes(scopeDatabase());
        const docdb::Query sales = createdWithin(bills, range.start(), range.end());
        m_subscriptions.push_back(listenFigures(
            sales.aggregate({docdb::AggregateField::count(), docdb::AggregateField::sum(kBillTotal)}), into(Figures::kSales), failed));
        const PaymentMethod::Kind methods[] = {PaymentMethod::cash, PaymentMethod::upi, PaymentMethod::udhar};
        // The order of `methods` fixes the slots: index 0, cash, goes to slot 1 and index 2,
        // credit, to slot 3. combineFigures() reads them back by the same offsets, so both must
        // change together.
        for (std::size_t i = 0; i < std::size(methods); ++i) {
            const docdb::Query paidSo = sales.where(kPaymentMethod, docdb::FilterOp::Equal, PaymentMethod(methods[i]).name());
            m_subscriptions.push_back(
                listenFigures(paidSo.aggregate({docdb::AggregateField::sum(kBillTotal)}), into(Figures::kSales + 1 + i), failed));
        }
        const docdb::Query expenses = createdWithin(basePath + QStringLiteral("/expenses"), range.start(), range.end());
        m_subscriptions.push_back(
            listenFigures(expenses.aggregate({docdb::AggregateField::sum(kExpenseAmount)}), into(Figures::kExpenses), failed));
    } catch (const std::exception &error) {
        set(state::AsyncValue<SalesSummary>::error(QString::fromUtf8(error.what())));
    }
}

// Publishes nothing until all five slots are filled, so a summary does not show zero for a figure
// still on its way. After that, each new answer publishes again with the latest snapshots of the
// other four.
void SalesSummaryProvider::combineFigures()
{
    for (const auto &part : m_figures->parts) {
        if (!part)
            return;
    }
    const auto &parts = m_figures->parts;
    const std::int64_t count = parts[Figures::kSales]->count();
    // The database adds the stored rupees; the sum is read to the nearest paisa like any amount.
    const Money total = Money::fromRupees(parts[Figures::kSales]->sum(kBillTotal));
    // Index 0 reads slot 1, and so on. A bill paid by some other method is part of the overall
    // total but of none of these three sums, so they may add up to less.
    auto methodSum = [&](std::size_t i) { return Money::fromRupees(parts[Figures::kSales + 1 + i]->sum(kBillTotal)); };
    set(state::AsyncValue<SalesSummary>::data(SalesSummary{
        .totalSales = total,
        .billCount = static_cast<int>(count),
        .cashSales = methodSum(0),
        .upiSales = methodSum(1),
        .udharSales = methodSum(2),
        .averageBill = total.dividedBy(count),
        .totalExpenses = Money::fromRupees(parts[Figures::kExpenses]->sum(kExpenseAmount)),
    }));
}

void SalesSummaryProvider::recompute()
{
    // Once m_figures exists, the database's own sums are the source, and a change of the tallies
    // must not overwrite them.
    if (!isWatched() || m_figures)
        return;
    const auto &bills = m_bills.value();
    const auto &expenses = m_expenses.value();
    // An error in either input wins over data in the other, the bills' error first. Data is shown
    // when both have it; until then the state is loading.
    if (bills.hasError())
        set(state::AsyncValue<SalesSummary>::error(bills.errorText()));
    else if (expenses.hasError())
        set(state::AsyncValue<SalesSummary>::error(expenses.errorText()));
    else if (bills.hasData() && expenses.hasData())
        set(state::AsyncValue<SalesSummary>::data(bills.value().tally->summary(expenses.value())));
    else
        set(state::AsyncValue<SalesSummary>::loading());
}

// The bills created before the split, grouped by product, and the figures they were read at.
struct TopProductsProvider::Earlier {
    // The path and the range decide whether the kept groups fit the next opening at all; the
    // figures then tell whether the earlier bills have changed since.
    QString basePath;
    DateRange range;
    Timestamp split;
    docdb::AggregateQuerySnapshot figures;
    ProductGroups groups;
    std::int64_t bills = 0;
};

// The state of one opening over stored bills. m_live owns it and callbacks hold it weakly, so
// resetting m_live cuts off listeners' late calls and unfinished reads. A result needs both
// halves: `earlierRead` and `laterHeard`.
struct TopProductsProvider::Live {
    BillTally tally;      // bills created from the split on, followed one by one
    docdb::Query earlier; // bills created before the split, grouped where they are stored
    QString basePath;
    Timestamp split;
    ProductGroups earlierGroups;
    std::int64_t earlierBills = 0;
    // Empty until the first answer on a new opening, so that answer differs from it and starts the
    // first read.
    std::optional<docdb::AggregateQuerySnapshot> earlierFigures;
    quint64 reads = 0; // the latest read of the earlier bills asked for
    bool earlierRead = false;
    bool laterHeard = false;
    std::vector<Subscription> subscriptions;
};

TopProductsProvider::TopProductsProvider(state::AppScope &scope)
    : WatchedProvider(state::AsyncValue<std::vector<ProductSale>>::loading()), m_scope(scope),
      m_owner(scope.get<ProductsOwnerProvider>()), m_bills(periodBillsProvider(scope))
{
    QObject::connect(&m_bills, &state::ProviderBase::changed, this, [this] { recompute(); });
    for (state::ProviderBase *input : std::initializer_list<state::ProviderBase *>{
             &selectedPeriodProvider(scope), &periodOffsetProvider(scope), &customDateRangeProvider(scope)})
        QObject::connect(input, &state::ProviderBase::changed, this, [this] { invalidate(); });
    // Another shop, or none: nothing of the previous one's sales stays.
    QObject::connect(&m_owner, &state::ProviderBase::changed, this, [this] {
        // close() stores m_kept, so the reset has to come after invalidate(); the other way round,
        // a close started by it could leave the previous shop's groups behind.
        invalidate();
        m_kept.reset();
    });
}

TopProductsProvider::~TopProductsProvider() { close(); }

void TopProductsProvider::open()
{
    m_opened = effectiveDateRange(m_scope);
    const ProductsOwner owner = m_owner.value();
    if (!owner.isDemo && !owner.basePath.isEmpty()) {
        openLive(owner.basePath);
        return;
    }
    m_billsHandle = m_bills.watch();
    recompute();
}

bool TopProductsProvider::isStale() const { return effectiveDateRange(m_scope) != m_opened; }

void TopProductsProvider::close()
{
    m_billsHandle.reset();
    if (m_live) {
        for (Subscription &subscription : m_live->subscriptions)
            subscription.remove();
        // Groups are kept for the next visit when a read has finished or they were taken over and
        // not dropped. m_opened serves as their range, so it must still be this opening's when
        // close() runs.
        if (m_live->earlierRead && m_live->earlierFigures)
            m_kept.reset(new Earlier{m_live->basePath, m_opened, m_live->split, *m_live->earlierFigures,
                                     std::move(m_live->earlierGroups), m_live->earlierBills});
        m_live.reset();
    }
}

void TopProductsProvider::openLive(const QString &basePath)
{
    m_live = std::make_shared<Live>();
    set(state::AsyncValue<std::vector<ProductSale>>::loading());
    const DateRange range = effectiveDateRange(m_scope);
    const QString bills = basePath + QStringLiteral("/bills");
    // Bills created from now on are followed; those before are read, unless the same period's
    // were kept: then its bills are split where they were, and the kept groups stand while the
    // earlier bills' figures are still those they were read at.
    const std::unique_ptr<Earlier> kept = std::move(m_kept);
    // Groups of another shop or other dates are of no use. They are freed with `kept` at the end
    // of this method, as the move has already emptied m_kept.
    const bool reuse = kept && kept->basePath == basePath && kept->range == range;
    // For a running period the split is now. For a past one it is one microsecond after the
    // inclusive end: with an end of 999 the split is 1000, so "before the split" still takes a
    // bill at 999 and nothing is left to follow.
    const Timestamp split = reuse ? kept->split : std::min(Clock::now(), range.end().addMicros(1));
    m_live->basePath = basePath;
    m_live->split = split;
    if (reuse) {
        m_live->earlierFigures = kept->figures;
        m_live->earlierGroups = std::move(kept->groups);
        m_live->earlierBills = kept->bills;
        // Lets the kept list appear as soon as the later bills have answered, without waiting for
        // the figures to be checked.
        m_live->earlierRead = true;
    }
    const std::weak_ptr<Live> weak = m_live;
    auto failed = [this, weak](const QString &error) {
        if (weak.lock())
            set(state::AsyncValue<std::vector<ProductSale>>::error(error));
    };
    try {
        // Strictly before the split, while the later window starts at the split inclusive. A bill
        // created exactly then is counted once, among the later ones.
        m_live->earlier = createdWithin(bills, range.start(), std::nullopt)
                              .where(kCreatedAt, docdb::FilterOp::Less, split);
        const docdb::AggregateQuery earlierFigures =
            m_live->earlier.aggregate({docdb::AggregateField::count(), docdb::AggregateField::sum(kBillTotal)});
        m_live->subscriptions.push_back(listenFigures(
            earlierFigures,
            [this, weak](const docdb::AggregateQuerySnapshot &figures) {
                const auto live = weak.lock();
                // Equal figures need no new read. This is what spares a return to the same period
                // from reading its earlier bills again.
                if (!live || live->earlierFigures == figures)
                    return;
                // Groups kept from an earlier visit that no longer add up are not shown.
                if (live->reads == 0)
                    live->earlierRead = false;
                // Stored before the read starts, so a repeat of the same figures does not ask for
                // another one. Groups already read in this opening stay on show until the new ones
                // replace them.
                live->earlierFigures = figures;
                readEarlier(live);
            },
            failed));
        m_live->subscriptions.push_back(listenWindow(
            bills, split, range.end(),
            [weak](const docdb::DocumentChange &change) {
                const auto live = weak.lock();
                if (!live)
                    return;
                const bool removed = change.type == docdb::DocumentChange::Type::Removed;
                live->tally.applyStored(change.document.id(), removed ? nullptr : &change.document.data());
            },
            [this, weak] {
                if (const auto live = weak.lock()) {
                    // Set by a delivery even if it brings no bills, so a period without later
                    // sales can still show its earlier ones.
                    live->laterHeard = true;
                    deliverLive(*live);
                }
            },
            failed));
    } catch (const std::exception &error) {
        set(state::AsyncValue<std::vector<ProductSale>>::error(QString::fromUtf8(error.what())));
    }
}

void TopProductsProvider::readEarlier(const std::shared_ptr<Live> &live)
{
    // On a later turn: the figures delivered with the same change reach the window first.
    const quint64 read = ++live->reads;
    QTimer::singleShot(0, this, [this, weak = std::weak_ptr<Live>(live), read] {
        async::fireAndForget(readEarlierBills(weak, read), kLog);
    });
}

QCoro::Task<> TopProductsProvider::readEarlierBills(std::weak_ptr<Live> weak, quint64 read)
{
    // The checks are made here and again after the read, because the provider may close, or a
    // newer read be asked for, at either point.
    std::shared_ptr<Live> live = weak.lock();
    if (!live || live->reads != read)
        co_return;
    const docdb::Query earlier = live->earlier;
    // Released before the wait: a strong pointer held across it would keep a closed opening alive,
    // and the check after the read would no longer notice the closing.
    live.reset();
    ++m_earlierReads;
    try {
        // Grouped on the database's thread as each bill is read: a year of bills is never
        // held, handed over or grouped on the window's thread.
        // The visitor is a named object: GCC 12 destroys a capturing lambda passed as a
        // temporary inside a co_await expression twice, corrupting the heap.
        auto grouped = std::make_shared<GroupedBills>();
        // The bills are grouped into an object of their own, so the groups on show stay whole
        // while the read runs, and an abandoned read leaves no trace in them.
        docdb::DocumentVisitor group = [grouped](const QString &id, const docdb::Map &data) {
            BillTally::addStoredLines(grouped->groups, id, data);
            ++grouped->bills;
        };
        co_await earlier.forEach(std::move(group));
        // Locking comes before any use of `this`: the destructor closes the provider and drops
        // m_live, so a failed lock also covers a provider that is gone.
        live = weak.lock();
        if (!live || live->reads != read)
            co_return;
        live->earlierGroups = std::move(grouped->groups);
        live->earlierBills = grouped->bills;
        live->earlierRead = true;
        deliverLive(*live);
    } catch (const std::exception &error) {
        // An error of an opening that has closed is dropped, so it cannot replace the state of
        // what is shown now.
        if (weak.lock())
            set(state::AsyncValue<std::vector<ProductSale>>::error(QString::fromUtf8(error.what())));
    }
}

void TopProductsProvider::deliverLive(const Live &live)
{
    // With one half missing the list would rank on part of the sales, so nothing is published
    // until the earlier bills are grouped and the later ones have been heard of.
    if (!live.earlierRead || !live.laterHeard)
        return;
    QElapsedTimer stopwatch;
    stopwatch.start();
    // The earlier bills' groups stay as read: each sale combines only the products since.
    std::vector<ProductSale> top = live.earlierGroups.topWith(live.tally.groups(), 10);
    set(state::AsyncValue<std::vector<ProductSale>>::data(bestSellersOf(std::move(top), live.earlierBills + live.tally.billCount(), stopwatch)));
}

void TopProductsProvider::recompute()
{
    // While m_live exists the list comes from its own queries, and changes of the watched period's
    // tally must not replace it.
    if (!isWatched() || m_live)
        return;
    const auto &bills = m_bills.value();
    if (bills.isLoading()) {
        set(state::AsyncValue<std::vector<ProductSale>>::loading());
        return;
    }
    if (bills.hasError()) {
        set(state::AsyncValue<std::vector<ProductSale>>::error(bills.errorText()));
        return;
    }
    set(state::AsyncValue<std::vector<ProductSale>>::data(bestSellersOf(*bills.value().tally)));
}

// ---- Access ----

SelectedPeriodProvider &selectedPeriodProvider(state::AppScope &scope) { return scope.get<SelectedPeriodProvider>(); }
PeriodOffsetProvider &periodOffsetProvider(state::AppScope &scope) { return scope.get<PeriodOffsetProvider>(); }
CustomDateRangeProvider &customDateRangeProvider(state::AppScope &scope) { return scope.get<CustomDateRangeProvider>(); }
PeriodBillsProvider &periodBillsProvider(state::AppScope &scope) { return scope.get<PeriodBillsProvider>(); }
SalesSummaryProvider &salesSummaryProvider(state::AppScope &scope) { return scope.get<SalesSummaryProvider>(); }
TopProductsProvider &topProductsProvider(state::AppScope &scope) { return scope.get<TopProductsProvider>(); }
DashboardBillsProvider &dashboardBillsProvider(state::AppScope &scope) { return scope.get<DashboardBillsProvider>(); }

// The fields follow the queries in openFigures(): the field tested for equality first, then the
// creation time used as a range, and the summed amount last. A new filter or sum there needs a
// matching entry here.
void declareReportIndexes(docdb::DocumentDatabase &database)
{
    database.declareIndex(QStringLiteral("bills"), {kCreatedAt, kBillTotal});
    database.declareIndex(QStringLiteral("bills"), {kPaymentMethod, kCreatedAt, kBillTotal});
    database.declareIndex(QStringLiteral("expenses"), {kCreatedAt, kExpenseAmount});
}

// The summary and the best sellers need no refresh of their own: over demo data they recompute
// when these tallies change, and over stored bills they have their own listeners.
void invalidateReportProviders(state::AppScope &scope)
{
    periodBillsProvider(scope).refresh();
    scope.get<PeriodExpensesProvider>().refresh();
    dashboardBillsProvider(scope).refresh();
}

} // namespace tolvex
