#pragma once

// The bills history of "/bills": every bill and expense of the shop, searched, narrowed by a date
// range, a payment method and a record type, ten to a page, with the marks of records that have
// not reached the server yet; a bill is viewed, shared or printed from its row or card, and the
// screen adds expenses and exports bills. The filter lives for the whole run
// (billsFilterProvider); every control writes a new filter and the lists follow it.
//
// Widths: below 600 the phone filters, cards and the compact page control; 600 to 899 the wide
// filter bar (search box 200 wide) and cards; 900 to 1023 the table without TYPE and DETAILS;
// from 1024 the full table under a header bar.

#include "features/billing/models/bill_records.h"
#include "features/billing/widgets/bill_record_views.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QHBoxLayout;

namespace tolvex {

class BillsFilterProvider;
class Navigator;
namespace state {
class AppScope;
}
namespace ui {
class IconButton;
}

class BillsHistoryScreen : public QWidget {
    Q_OBJECT
public:
    enum class Layout { phone, narrow, tablet, desktop };

    // The router's form; the screen itself navigates nowhere.
    BillsHistoryScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    explicit BillsHistoryScreen(state::AppScope &scope, QWidget *parent = nullptr);
    ~BillsHistoryScreen() override;

    static Layout layoutFor(int windowWidth);
    Layout layout() const { return m_layout.value_or(Layout::desktop); }

    // What is shown now (for tests): the page of records and its window.
    BillRecordsPageModel *pageModel() const { return m_model; }
    const PageWindow &window() const { return m_window; }
    QListView *tableList() const { return m_table; }
    QListView *cardList() const { return m_cards; }
    BillRecordsTableDelegate *tableDelegate() const { return m_tableDelegate; }

    // The row's or card's action on the shown page's record.
    void runAction(int row, BillRecordAction action);
    void showExportDialog();
    void showAddExpense();
    void showPaymentSheet();
    void showTypeSheet();
    static QCoro::Task<> pickDateRange(QPointer<BillsHistoryScreen> self);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildHeaderBar();
    QWidget *buildWideFilters();
    QWidget *buildPhoneFilters();
    QWidget *buildRecordsArea();
    QWidget *buildFullPager();
    QWidget *buildCompactPager();
    QLineEdit *buildSearchField(const QString &hint, const QString &name, QWidget *parent);
    QPushButton *chipButton(const QString &name, QWidget *parent);
    void applyLayout();
    void writeFilter(int page, const BillsFilter::Changes &changes);
    void goToPage(int page);
    void refresh();
    void refreshFilterControls();
    void refreshPageNumbers();
    void showMessage(QWidget *page);
    static QCoro::Task<> openBill(QPointer<BillsHistoryScreen> self, BillModel bill, BillRecordAction action);

    state::AppScope &m_scope;
    BillsFilterProvider &m_filter;
    std::shared_ptr<void> m_billsWatch;
    std::shared_ptr<void> m_expensesWatch;
    std::shared_ptr<void> m_billsSyncWatch;
    std::shared_ptr<void> m_expensesSyncWatch;

    std::optional<Layout> m_layout;
    // The merged records, made again only when a list or the record type changes (not per page).
    bool m_selectionStale = true;
    std::optional<RecordType> m_selectionType;
    HistorySelection m_selection;
    PageWindow m_window;
    // The filter of the last refresh: a list that changed because the filter did waits for the
    // filter's own notice, so that one change refreshes once.
    std::optional<BillsFilter> m_shownFilter;

    QWidget *m_header = nullptr;
    QWidget *m_wideFilters = nullptr;
    QWidget *m_phoneFilters = nullptr;
    QLineEdit *m_wideSearch = nullptr;
    QLineEdit *m_phoneSearch = nullptr;
    QPushButton *m_dateChip = nullptr;
    ui::IconButton *m_dateClear = nullptr;
    QComboBox *m_paymentFilter = nullptr;
    QComboBox *m_typeFilter = nullptr;
    QPushButton *m_phoneDateChip = nullptr;
    QPushButton *m_phonePaymentChip = nullptr;
    QPushButton *m_phoneTypeChip = nullptr;

    QStackedWidget *m_area = nullptr;
    QWidget *m_loading = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyIcon = nullptr;
    QLabel *m_emptyText = nullptr;
    QWidget *m_content = nullptr;
    QStackedWidget *m_views = nullptr;
    QWidget *m_tableCard = nullptr;
    BillRecordsTableHeader *m_tableHeader = nullptr;
    QListView *m_table = nullptr;
    QListView *m_cards = nullptr;
    BillRecordsPageModel *m_model = nullptr;
    BillRecordsTableDelegate *m_tableDelegate = nullptr;
    BillRecordsCardDelegate *m_cardDelegate = nullptr;

    QStackedWidget *m_pager = nullptr;
    QWidget *m_fullPager = nullptr;
    QLabel *m_showing = nullptr;
    QPushButton *m_previous = nullptr;
    QPushButton *m_next = nullptr;
    // The page-number boxes and the two " … " marks, made once and filled per page:
    // 1, …, five around the current page, …, the last.
    std::vector<QWidget *> m_pageSlots;
    std::optional<bool> m_dateChipHasRange;
    QWidget *m_compactPager = nullptr;
    QLabel *m_compactShowing = nullptr;
    ui::IconButton *m_compactPrevious = nullptr;
    ui::IconButton *m_compactNext = nullptr;
    QLabel *m_compactPage = nullptr;
};

} // namespace tolvex
