#pragma once

// The state behind the sales dashboard. The period state (kind, offset, custom range) lives as
// long as the program; the figures follow it. Every figure covers every bill and expense of the
// range, not a first page of them: the providers listen to the whole range and keep running
// totals that each document change adjusts, so a sale shows up with the next delivery of the
// database without reading the period again. In demo mode they read the demo data set once.

#include "features/dashboard/models/bill_tally.h"
#include "models/sales_summary_model.h"
#include "core/services/live_stream.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

namespace tolvex {

namespace state {
class AppScope;
}
namespace docdb {
class DocumentDatabase;
}
class ProductsOwnerProvider;

class SelectedPeriodProvider : public state::StateProvider<ReportPeriod> {
public:
    using StateProvider::StateProvider;
};

// How many periods back from the current one; the dashboard never makes it positive.
class PeriodOffsetProvider : public state::StateProvider<int> {
public:
    using StateProvider::StateProvider;
};

class CustomDateRangeProvider : public state::StateProvider<std::optional<DateRange>> {
public:
    using StateProvider::StateProvider;
};

// The custom range while the period is custom and one is set; otherwise the period's range.
DateRange getEffectiveDateRange(ReportPeriod period, int offset, const std::optional<DateRange> &custom);
// The same for the scope's current period state.
DateRange effectiveDateRange(state::AppScope &scope);

// A watched value: the first watch() opens its sources, and the last handle's end closes them
// and lets go of the value (a year of bills followed, their tallies): a screen that is left
// keeps nothing running or held, and the next watch reads the period again. While watched, the
// sources reopen when an input changes, and at the next watch when they no longer answer for
// the present (a new day).
template<typename T>
class WatchedProvider : public state::AsyncProvider<T> {
public:
    using state::AsyncProvider<T>::AsyncProvider;

    std::shared_ptr<void> watch()
    {
        ++m_watchers;
        if (m_open && isStale())
            invalidate();
        if (!m_open) {
            m_open = true;
            open();
        }
        QPointer<WatchedProvider> self(this);
        return std::shared_ptr<void>(nullptr, [self](void *) {
            if (self && --self->m_watchers == 0)
                self->stop();
        });
    }
    int watcherCount() const { return m_watchers; }
    // True while the sources are open (somebody watches).
    bool isOpen() const { return m_open; }

    // Opens the sources again for the inputs of now (while somebody watches).
    void invalidate()
    {
        if (!m_open)
            return;
        close();
        open();
    }

    // After a saved sale or expense: a source read once reads again; a live one has the write.
    void refresh()
    {
        if (!m_followsWrites)
            invalidate();
    }

protected:
    bool isWatched() const { return m_open; }
    // True when open() made a source that follows every write by itself.
    void setFollowsWrites(bool follows) { m_followsWrites = follows; }
    // True when the open sources no longer answer for the present inputs.
    virtual bool isStale() const { return false; }
    virtual void open() = 0;
    virtual void close() = 0;

private:
    void stop()
    {
        if (!m_open)
            return;
        m_open = false;
        close();
        this->set(state::AsyncValue<T>::loading());
    }

    int m_watchers = 0;
    bool m_open = false;
    bool m_followsWrites = false;
};

// A running tally; the object behind the pointer is the provider's own and changes in place,
// so read it when changed() fires. `revision` tells successive deliveries apart.
template<typename Tally>
struct TallyView {
    std::shared_ptr<const Tally> tally;
    quint64 revision = 0;
    bool operator==(const TallyView &) const = default;
};

// The bills of a range of time, live.
class BillTallyProvider : public WatchedProvider<TallyView<BillTally>> {
public:
    explicit BillTallyProvider(state::AppScope &scope);
    ~BillTallyProvider() override;

protected:
    // The range to listen to; no end: every bill from the start on.
    virtual std::pair<Timestamp, std::optional<Timestamp>> window() const = 0;
    state::AppScope &scope() const { return m_scope; }
    void open() override;
    void close() override;
    bool isStale() const override { return window() != m_opened; }

private:
    void deliver();

    state::AppScope &m_scope;
    ProductsOwnerProvider &m_owner;
    std::pair<Timestamp, std::optional<Timestamp>> m_opened;
    std::shared_ptr<BillTally> m_tally;
    quint64 m_revision = 0;
    Subscription m_subscription;
};

// Every bill of the period's effective range (`periodBillsProvider`).
class PeriodBillsProvider : public BillTallyProvider {
public:
    explicit PeriodBillsProvider(state::AppScope &scope);

protected:
    std::pair<Timestamp, std::optional<Timestamp>> window() const override;
};

// The bills of the seven calendar days that end today, for the chart (`dashboardBillsProvider`).
// The window has no end, so a sale made while the dashboard is open is counted at once.
class DashboardBillsProvider : public BillTallyProvider {
public:
    explicit DashboardBillsProvider(state::AppScope &scope);

protected:
    std::pair<Timestamp, std::optional<Timestamp>> window() const override;
};

// Every expense of the period's effective range, ends included.
class PeriodExpensesProvider : public WatchedProvider<Money> {
public:
    explicit PeriodExpensesProvider(state::AppScope &scope);
    ~PeriodExpensesProvider() override;

protected:
    void open() override;
    void close() override;
    bool isStale() const override;

private:
    state::AppScope &m_scope;
    ProductsOwnerProvider &m_owner;
    DateRange m_opened;
    ExpenseTally m_tally;
    Subscription m_subscription;
};

// The period's figures (`salesSummaryProvider`); loading until bills and expenses have arrived.
// For a signed-in shop the database adds them up over the period's index range (the sales with
// their count, the sales of each payment method, the expenses) and says when they change, so
// neither opening a period nor a sale reads the period's bills. In demo mode they come from the
// demo data set's tallies.
class SalesSummaryProvider : public WatchedProvider<SalesSummary> {
public:
    explicit SalesSummaryProvider(state::AppScope &scope);
    ~SalesSummaryProvider() override;

protected:
    void open() override;
    void close() override;
    bool isStale() const override;

private:
    void recompute();
    void openFigures(const QString &basePath);
    void combineFigures();

    state::AppScope &m_scope;
    DateRange m_opened;
    ProductsOwnerProvider &m_owner;
    PeriodBillsProvider &m_bills;
    PeriodExpensesProvider &m_expenses;
    std::shared_ptr<void> m_billsHandle;
    std::shared_ptr<void> m_expensesHandle;
    // The database's figures: the period's sales, each payment method's, the expenses; none
    // until each has arrived.
    struct Figures;
    std::shared_ptr<Figures> m_figures;
    std::vector<Subscription> m_subscriptions;
};

// The ten best-selling products of the period (`topProductsProvider`). For a signed-in shop the
// bills created before the list opened are read once, a turn after the summary has its figures,
// and read again only when their count or sum changes (one removed or written late); bills from
// then on come one change at a time. A sale thus costs its own lines, not a read of the period.
// When the list closes, the earlier bills' groups (one row per product sold) are kept for the
// same period alone: the next visit to it reads them again only if their figures have changed
// meanwhile. In demo mode the list comes from the demo data set's tally.
class TopProductsProvider : public WatchedProvider<std::vector<ProductSale>> {
public:
    explicit TopProductsProvider(state::AppScope &scope);
    ~TopProductsProvider() override;

    // How many times the bills before the split were read (what a return visit can spare).
    quint64 earlierReads() const { return m_earlierReads; }

protected:
    void open() override;
    void close() override;
    bool isStale() const override;

private:
    struct Live;
    struct Earlier;
    void recompute();
    void openLive(const QString &basePath);
    void readEarlier(const std::shared_ptr<Live> &live);
    QCoro::Task<> readEarlierBills(std::weak_ptr<Live> weak, quint64 read);
    void deliverLive(const Live &live);

    state::AppScope &m_scope;
    DateRange m_opened;
    ProductsOwnerProvider &m_owner;
    PeriodBillsProvider &m_bills;
    std::shared_ptr<void> m_billsHandle;
    std::shared_ptr<Live> m_live;
    // The earlier bills' groups of the last list closed, for its shop and period only.
    std::unique_ptr<Earlier> m_kept;
    quint64 m_earlierReads = 0;
};

// The composite indexes that let the database add up a period's bills and expenses (each
// payment method's too) from their index rows. Declared once per run; the first declaration on
// an existing shop indexes the documents it already holds.
void declareReportIndexes(docdb::DocumentDatabase &database);

SelectedPeriodProvider &selectedPeriodProvider(state::AppScope &scope);
PeriodOffsetProvider &periodOffsetProvider(state::AppScope &scope);
CustomDateRangeProvider &customDateRangeProvider(state::AppScope &scope);
PeriodBillsProvider &periodBillsProvider(state::AppScope &scope);
SalesSummaryProvider &salesSummaryProvider(state::AppScope &scope);
TopProductsProvider &topProductsProvider(state::AppScope &scope);
DashboardBillsProvider &dashboardBillsProvider(state::AppScope &scope);

// The refresh after a saved sale or expense: figures read once (the demo set) read again; the
// live ones have the write already.
void invalidateReportProviders(state::AppScope &scope);

} // namespace tolvex
