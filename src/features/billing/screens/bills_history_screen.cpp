/*
 * Shows bills and expenses as one paged history, as table rows on wide windows and as cards on
 * narrow ones, with search, date, payment and type filters. The shared filter is the single source
 * of truth: a control writes a changed copy of it through writeFilter(), its change signal comes
 * back, and refreshFilterControls() and refresh() redraw from it. refresh() merges the two
 * filtered lists into a cached selection, cuts out the current page and hands those rows to one
 * model that both views read. Widgets are built once and applyLayout() shows or hides them as the
 * width crosses a breakpoint. Work that waits (opening a bill, the date picker) runs as coroutines
 * holding a guarded pointer, because the screen may go meanwhile.
 */
#include "features/billing/screens/bills_history_screen.h"

#include "core/design/app_colors.h"
#include "core/services/print_helper.h"
#include "core/theme/responsive_helper.h"
#include "core/utils/plain_failure.h"
#include "features/auth/providers/auth_provider.h"
#include "features/billing/providers/billing_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/billing/screens/bills_history_widgets.h"
#include "features/billing/services/bill_share_service.h"
#include "features/billing/widgets/bill_details_popup.h"
#include "features/billing/widgets/bill_share_popup.h"
#include "features/billing/widgets/bills_export_dialog.h"
#include "features/khata/providers/live_provider.h"
#include "features/settings/providers/settings_provider.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/date_range_picker.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvex {

namespace bills_history_screen_impl {

// Base hue for adding an expense. It is not drawn as it stands: the wide button passes it through
// readable(), the phone chip thins it to a 12% tint.
const QColor kHistoryOrange(0xFF, 0x98, 0x00);
// Background of the snack bar that openBill() shows when a bill cannot be opened.
const QColor kHistoryErrorRed(0xEF, 0x44, 0x44);

// Formats in US English whatever the system's language, so month names and AM/PM match the English
// labels around them. The caller converts to local time first, since the value is printed in the
// zone it carries.
QString historyEnglish(const QDateTime &at, const QString &pattern)
{
    // Built on the first call and kept, as the header and each filter change format through it.
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english.toString(at, pattern);
}

// Both ends are turned into local time before printing, and the year is left out: a range from 28
// December to 3 January reads "Dec 28 - Jan 03".
QString rangeText(const DateRange &range)
{
    return historyEnglish(range.start().toLocalDateTime(), QStringLiteral("MMM dd")) + QStringLiteral(" - ")
        + historyEnglish(range.end().toLocalDateTime(), QStringLiteral("MMM dd"));
}

// One wording for a method, shared by the drop-down's entries and the phone chip, so that both
// name the same choice alike.
QString methodEntry(PaymentMethod method) { return method.emoji() + QLatin1Char(' ') + method.displayName(); }

// The methods a user can filter by. Their order is a contract with showPaymentSheet(), where entry
// 0 means all payments and entry n stands for element n - 1 here; the drop-down stores the kind
// itself and does not depend on the order.
const std::array<PaymentMethod, 3> &offeredMethods()
{
    static const std::array<PaymentMethod, 3> methods{PaymentMethod::cash, PaymentMethod::upi, PaymentMethod::udhar};
    return methods;
}

// The text colour is a parameter because the date chip turns muted while no range is set, with
// border and background unchanged.
QString historyChipStyle(const QWidget *context, const QColor &text)
{
    return QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 18px; padding: 0 12px; background: %2; color: %3; }")
        .arg(themeColors::css(themeColors::divider(context)), themeColors::css(themeColors::card(context)), themeColors::css(text));
}

// Makes a solid button when filled is true and an outlined one otherwise. The hue is only a
// starting point: it is adjusted for contrast first, and text, border and hover tint are all
// derived from the adjusted colour.
QPushButton *historyButton(const QString &text, ui::Icon icon, const QString &name, const QColor &hue, bool filled, QWidget *parent)
{
    // A fill deep enough for its white words, an outline's words deep enough for the page.
    const QColor color = filled ? themeColors::fillForWhite(hue) : themeColors::readable(parent, hue);
    // The icon takes the same colour as the words: white on a fill, the adjusted hue on an
    // outline.
    auto *button = new QPushButton(ui::Icons::icon(icon, filled ? QColor(Qt::white) : color), text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(40);
    if (filled) {
        button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 0 16px;"
                                             " font-weight: 600; }")
                                  .arg(color.name()));
    } else {
        button->setStyleSheet(QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 8px;"
                                             " padding: 0 14px; font-weight: 600; } QPushButton:hover { background: %3; }")
                                  .arg(themeColors::css(color), themeColors::css(themeColors::withAlpha(color, 0.6)),
                                       themeColors::css(themeColors::withAlpha(color, 0.06))));
    }
    return button;
}

// The style rule is tied to the object name, so the border and rounded corners stay on this frame
// and do not repeat on the widgets inside it. Renaming the frame afterwards would lose its look.
QFrame *framed(const QString &name, QWidget *parent)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(name);
    frame->setAttribute(Qt::WA_StyledBackground);
    frame->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: 1px solid %3; border-radius: 12px; }")
                             .arg(name, themeColors::css(themeColors::card(parent)), themeColors::css(themeColors::divider(parent))));
    return frame;
}

// Wraps a finished row so that it scrolls sideways when too wide. The height is fixed from the
// row's size hint, so everything must be added to the row before this is called; a chip added
// later that is taller would be cut.
QScrollArea *sidewaysScroller(QWidget *content, QWidget *parent)
{
    auto *scroll = new QScrollArea(parent);
    // Hands the row to the scroll area, which owns it from here on.
    scroll->setWidget(content);
    // Lets the row grow to the full width when there is room; when there is not, it stops at its
    // minimum width and the scroll bar appears.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    // Only the row itself: a plain rule would reach the drop-downs inside it too.
    content->setObjectName(QStringLiteral("billsFilterRow"));
    content->setStyleSheet(QStringLiteral("#billsFilterRow { background: transparent; }"));
    // Applies the style to the scroll bar now, before its size hint is read below; an unpolished
    // bar could report a height other than the one it is later drawn with.
    scroll->horizontalScrollBar()->ensurePolished();
    // Room for the chips and, under them, the scroll bar that shows when they run past the edge.
    scroll->setFixedHeight(content->sizeHint().height() + std::max(10, scroll->horizontalScrollBar()->sizeHint().height()));
    return scroll;
}

// The entries of a phone sheet: a large leading glyph and a title, the current one highlighted.
QWidget *sheetEntries(const std::vector<std::pair<QString, QString>> &entries, int current, const QString &namePrefix,
                      QWidget *context)
{
    // Made without a parent, since both callers pass it straight on to BottomSheet::open().
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 16);
    column->setSpacing(2);
    // The position in the list is also the result of the sheet, so callers must keep the order of
    // their entries in step with how they read the answer.
    for (int i = 0; i < int(entries.size()); ++i) {
        auto *entry = new QPushButton(content);
        entry->setObjectName(namePrefix + QString::number(i));
        entry->setCursor(Qt::PointingHandCursor);
        entry->setMinimumHeight(52);
        const bool selected = i == current;
        entry->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 16px; border: none; border-radius: 8px;"
                                            " background: %1; color: %2; font-weight: %3; font-size: 15px; }")
                                 .arg(selected ? themeColors::css(themeColors::withAlpha(AppColors::primary, 0.1)) : QStringLiteral("transparent"),
                                      themeColors::css(selected ? themeColors::readableOnTint(context, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.1))
                                                                : themeColors::onSurface(context)),
                                      selected ? QStringLiteral("600") : QStringLiteral("400")));
        entry->setText(entries[std::size_t(i)].first + QStringLiteral("    ") + entries[std::size_t(i)].second);
        // The sheet does not exist yet while its entries are built, so it is looked up from the
        // content at the click. Dismissing with i delivers that number through the sheet's
        // finished signal; a sheet closed without a choice is told apart there by an invalid
        // result.
        QObject::connect(entry, &QPushButton::clicked, content, [content, i] {
            if (auto *sheet = ui::BottomSheet::of(content))
                sheet->dismiss(i);
        });
        column->addWidget(entry);
    }
    return content;
}

} // namespace bills_history_screen_impl

using namespace bills_history_screen_impl;

// Accepts a navigator and does not use it: what this screen opens are popups, sheets and dialogs,
// not other screens.
BillsHistoryScreen::BillsHistoryScreen(state::AppScope &scope, Navigator &, QWidget *parent) : BillsHistoryScreen(scope, parent) {}

// The order matters: the watches are taken first, the model is made before the views that show it,
// the widgets exist before the signals that touch them are connected, and only then are layout,
// controls and rows filled in.
BillsHistoryScreen::BillsHistoryScreen(state::AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_filter(billsFilterProvider(scope))
{
    setObjectName(QStringLiteral("billsHistoryScreen"));
    // The lists are asked for first: the database reads the newest records and counts the
    // stored ones while the window builds the screen.
    auto &bills = filteredBillsProvider(scope);
    auto &expenses = filteredExpensesProvider(scope);
    auto &billsSync = billsSyncStatusProvider(scope);
    auto &expensesSync = expensesSyncStatusProvider(scope);
    // The watches are members so that the lists stay in use for as long as the screen lives; the
    // destructor lets go of them by hand, ahead of the other members.
    m_billsWatch = bills.watch();
    m_expensesWatch = expenses.watch();
    m_billsSyncWatch = billsSync.watch();
    m_expensesSyncWatch = expensesSync.watch();

    // One model for both the table and the cards. buildRecordsArea() sets it on the views, so it
    // has to exist before that call.
    m_model = new BillRecordsPageModel(this);
    auto *column = new QVBoxLayout(this);
    column->setSpacing(16);
    // All three bars are built whatever the width is now. applyLayout() only switches their
    // visibility, which lets a resize change layouts without rebuilding or losing typed text.
    m_header = buildHeaderBar();
    m_wideFilters = buildWideFilters();
    m_phoneFilters = buildPhoneFilters();
    for (QWidget *bar : {m_header, m_wideFilters, m_phoneFilters}) {
        // With an ignored horizontal policy a bar puts no minimum width on the column, so the
        // window can still be narrowed to the next breakpoint instead of stopping at the bar's own
        // width.
        bar->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        column->addWidget(bar);
    }
    column->addWidget(buildRecordsArea(), 1);

    // A change of the lists always marks the cached selection as out of date, but redraws only
    // when the rows on show belong to the current filter. If the filter has moved on since the
    // last refresh(), its own change handler below does the redraw, and the stale mark makes that
    // one rebuild the selection.
    auto listsChanged = [this] {
        m_selectionStale = true;
        if (m_shownFilter == m_filter.value())
            refresh();
    };
    connect(&bills, &state::ProviderBase::changed, this, listsChanged);
    connect(&expenses, &state::ProviderBase::changed, this, listsChanged);
    // New sync marks alter only the pending flag of the rows, so the selection is not marked
    // stale: refresh() cuts the same page again from the cached one.
    connect(&billsSync, &state::ProviderBase::changed, this, [this] { refresh(); });
    connect(&expensesSync, &state::ProviderBase::changed, this, [this] { refresh(); });
    // No stale mark here on purpose. A move to another page leaves the lists as they were and
    // reuses the selection; a new record type is noticed by refresh() itself, and changed lists
    // report through listsChanged.
    connect(&m_filter, &state::ProviderBase::changed, this, [this] {
        refreshFilterControls();
        refresh();
    });
    applyLayout();
    // The filter may already hold values when the screen is built, so the chips and drop-downs are
    // set from it rather than left at their first entries.
    refreshFilterControls();
    refresh();
}


// Each limit belongs to the wider layout: 599 is phone, 600 to 899 narrow, 900 to 1023 tablet,
// 1024 and up desktop. Phone and narrow show cards, tablet and desktop the table.
BillsHistoryScreen::Layout BillsHistoryScreen::layoutFor(int windowWidth)
{
    if (windowWidth < 600)
        return Layout::phone;
    if (windowWidth < 900)
        return Layout::narrow;
    if (windowWidth < 1024)
        return Layout::tablet;
    return Layout::desktop;
}

// ---------------------------------------------------------------------------- building

QWidget *BillsHistoryScreen::buildHeaderBar()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("billsHeaderBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // The stretch comes first and pushes the date box and the buttons to the right edge.
    row->addStretch(1);
    auto *when = framed(QStringLiteral("billsHeaderDate"), bar);
    auto *whenRow = new QHBoxLayout(when);
    whenRow->setContentsMargins(12, 6, 12, 6);
    whenRow->setSpacing(8);
    auto *icon = new QLabel(when);
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::calendar, themeColors::onSurfaceVariant(this), 18, devicePixelRatioF()));
    // The clock is read once, while the bar is built, and both labels are made from that single
    // value, so date and time cannot fall on different sides of midnight.
    const QDateTime now = Clock::now().toLocalDateTime();
    auto *date = new QLabel(historyEnglish(now, QStringLiteral("MMM dd, yyyy")), when);
    date->setObjectName(QStringLiteral("billsHeaderDateText"));
    date->setStyleSheet(QStringLiteral("font-weight: 600;"));
    auto *time = new QLabel(historyEnglish(now, QStringLiteral("hh:mm AP")), when);
    time->setObjectName(QStringLiteral("billsHeaderTimeText"));
    time->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(this))));
    whenRow->addWidget(icon);
    whenRow->addWidget(date);
    whenRow->addWidget(time);
    row->addWidget(when);
    auto *exportCsv = historyButton(QStringLiteral("Export CSV"), ui::Icon::download, QStringLiteral("billsExportCsv"),
                                    themeColors::onSurface(this), false, bar);
    auto *printReport = historyButton(QStringLiteral("Print Report"), ui::Icon::print, QStringLiteral("billsPrintReport"),
                                      themeColors::onSurface(this), false, bar);
    connect(exportCsv, &QPushButton::clicked, this, &BillsHistoryScreen::showExportDialog);
    // What a printed report of the history would hold is not settled yet: the button is there
    // and does nothing.
    row->addWidget(exportCsv);
    row->addWidget(printReport);
    return bar;
}

// Used for the wide and the phone layout alike. Both fields write to the same stored search, and
// applyLayout() brings them back in line when the layout switches.
QLineEdit *BillsHistoryScreen::buildSearchField(const QString &hint, const QString &name, QWidget *parent)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setPlaceholderText(hint);
    field->setClearButtonEnabled(true);
    field->setProperty("dense", true); // a toolbar's height: the theme's tall padding would cut its text
    field->setMinimumHeight(40);
    field->addAction(ui::Icons::icon(ui::Icon::search, themeColors::onSurfaceVariant(parent)), QLineEdit::LeadingPosition);
    // The stored search keeps narrowing the lists, so the field shows it.
    field->setText(m_filter.value().searchQuery());
    // Connected to textEdited, which typing raises and setText() does not, so filling the field
    // from the stored filter does not write it back. Each edit returns to page 1, because the old
    // page number has no meaning in a list with other matches.
    connect(field, &QLineEdit::textEdited, this, [this](const QString &text) { writeFilter(1, {.searchQuery = text}); });
    return field;
}

// The common shape of the filter chips. The minimum height of 36 is twice the style's corner
// radius of 18, which gives the rounded ends. Callers set the text, and two phone chips replace
// the style with a tinted one.
QPushButton *BillsHistoryScreen::chipButton(const QString &name, QWidget *parent)
{
    auto *chip = new QPushButton(parent);
    chip->setObjectName(name);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setMinimumHeight(36);
    chip->setStyleSheet(historyChipStyle(parent, themeColors::onSurface(parent)));
    return chip;
}

// The filter bar of every layout but the phone's. The controls only write the filter; what they
// display is set by refreshFilterControls().
QWidget *BillsHistoryScreen::buildWideFilters()
{
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("billsWideFilters"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    // The filters wrap onto a second line where the width runs out (a small desktop, a tablet),
    // so that each keeps its full size and none hides behind a scroll bar.
    auto *controls = new QWidget(bar);
    controls->setObjectName(QStringLiteral("billsFilterRow"));
    auto *line = new ui::FlowLayout(controls, 12, 12);
    m_wideSearch = buildSearchField(QStringLiteral("Search..."), QStringLiteral("billsSearch"), controls);
    m_wideSearch->setMinimumWidth(220);
    line->addWidget(m_wideSearch);

    m_dateChip = chipButton(QStringLiteral("billsDateChip"), controls);
    m_dateChip->setIcon(ui::Icons::icon(ui::Icon::calendar, themeColors::onSurfaceVariant(this)));
    // A layout on the button itself places the clear button inside the chip at its right end. The
    // small button takes its own clicks, so clearing the dates does not open the date picker as
    // well.
    auto *chipRow = new QHBoxLayout(m_dateChip);
    chipRow->setContentsMargins(0, 0, 6, 0);
    chipRow->addStretch(1);
    m_dateClear = new ui::IconButton(ui::Icon::close, themeColors::onSurfaceVariant(this), 14, m_dateChip);
    m_dateClear->setObjectName(QStringLiteral("billsDateClear"));
    m_dateClear->setPadding(4);
    m_dateClear->setToolTip(QStringLiteral("Clear dates"));
    chipRow->addWidget(m_dateClear);
    // The task runs on its own after the click returns; passing this builds the guarded pointer
    // the coroutine checks when the picker closes.
    connect(m_dateChip, &QPushButton::clicked, this, [this] { async::fireAndForget(pickDateRange(this), QStringLiteral("Bills date range")); });
    // Clearing is a flag of its own, since a change without a date range, such as a new search,
    // has to leave the stored one alone.
    connect(m_dateClear, &QAbstractButton::clicked, this, [this] { writeFilter(1, {.clearDateRange = true}); });
    line->addWidget(m_dateChip);

    m_paymentFilter = new QComboBox(controls);
    m_paymentFilter->setObjectName(QStringLiteral("billsPaymentFilter"));
    m_paymentFilter->setMinimumHeight(40);
    // The data -1 marks the entry that filters by no method. The handler tests for a negative
    // number before it turns the data into a method.
    m_paymentFilter->addItem(QStringLiteral("All Payments"), -1);
    for (const PaymentMethod method : offeredMethods())
        m_paymentFilter->addItem(methodEntry(method), int(method));
    // The activated signal comes from the user's choice only, not from setCurrentIndex(), so
    // refreshFilterControls() can move the selection without writing the filter again.
    connect(m_paymentFilter, &QComboBox::activated, this, [this](int index) {
        const int method = m_paymentFilter->itemData(index).toInt();
        if (method < 0)
            writeFilter(1, {.clearPaymentMethod = true});
        else
            writeFilter(1, {.paymentMethod = PaymentMethod(PaymentMethod::Kind(method))});
    });
    line->addWidget(m_paymentFilter);

    m_typeFilter = new QComboBox(controls);
    m_typeFilter->setObjectName(QStringLiteral("billsTypeFilter"));
    m_typeFilter->setMinimumHeight(40);
    // Each entry carries its record type as data, so the handler and refreshFilterControls() go by
    // that value and not by the entry's position.
    m_typeFilter->addItem(QStringLiteral("📋 All"), int(RecordType::all));
    m_typeFilter->addItem(QStringLiteral("🧾 Bills"), int(RecordType::bills));
    m_typeFilter->addItem(QStringLiteral("💸 Expenses"), int(RecordType::expenses));
    connect(m_typeFilter, &QComboBox::activated, this, [this](int index) {
        writeFilter(1, {.recordType = RecordType(m_typeFilter->itemData(index).toInt())});
    });
    line->addWidget(m_typeFilter);
    row->addWidget(controls, 1);

    auto *addExpense = historyButton(QStringLiteral("Add Expense"), ui::Icon::add, QStringLiteral("billsAddExpense"), kHistoryOrange, false, bar);
    auto *exportButton = historyButton(QStringLiteral("Export"), ui::Icon::download, QStringLiteral("billsExport"), AppColors::primary, true, bar);
    connect(addExpense, &QPushButton::clicked, this, &BillsHistoryScreen::showAddExpense);
    connect(exportButton, &QPushButton::clicked, this, &BillsHistoryScreen::showExportDialog);
    // Kept outside the wrapping filters and aligned to the top, the two buttons stay level with
    // the first line when the filters run onto a second one.
    row->addWidget(addExpense, 0, Qt::AlignTop);
    row->addWidget(exportButton, 0, Qt::AlignTop);
    return bar;
}

// The phone's version of the filter bar: the search field over a row of chips that scrolls
// sideways. Payment and type open bottom sheets here instead of drop-downs, and the date chip
// opens the same picker as on wide windows.
QWidget *BillsHistoryScreen::buildPhoneFilters()
{
    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("billsPhoneFilters"));
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    m_phoneSearch = buildSearchField(QStringLiteral("Search bills or expenses..."), QStringLiteral("billsPhoneSearch"), block);
    column->addWidget(m_phoneSearch);

    // Has no parent yet; sidewaysScroller() below gives it one by placing it in the scroll area.
    auto *chips = new QWidget;
    auto *row = new QHBoxLayout(chips);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    m_phoneDateChip = chipButton(QStringLiteral("billsPhoneDateChip"), chips);
    m_phoneDateChip->setIcon(ui::Icons::icon(ui::Icon::calendar, themeColors::onSurfaceVariant(this)));
    connect(m_phoneDateChip, &QPushButton::clicked, this, [this] { async::fireAndForget(pickDateRange(this), QStringLiteral("Bills date range")); });
    m_phonePaymentChip = chipButton(QStringLiteral("billsPhonePaymentChip"), chips);
    connect(m_phonePaymentChip, &QPushButton::clicked, this, &BillsHistoryScreen::showPaymentSheet);
    m_phoneTypeChip = chipButton(QStringLiteral("billsPhoneTypeChip"), chips);
    connect(m_phoneTypeChip, &QPushButton::clicked, this, &BillsHistoryScreen::showTypeSheet);
    auto *expense = chipButton(QStringLiteral("billsPhoneExpenseChip"), chips);
    expense->setText(QStringLiteral("Expense"));
    const QColor expenseTint = themeColors::withAlpha(kHistoryOrange, 0.12);
    // The words are adjusted against the tinted background and not the page, as that is what they
    // are read on. The icon uses the same colour.
    const QColor expenseText = themeColors::readableOnTint(this, QColor(0xEF, 0x6C, 0x00), expenseTint);
    expense->setIcon(ui::Icons::icon(ui::Icon::add, expenseText));
    expense->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 18px; padding: 0 12px; background: %1; color: %2; }")
                               .arg(themeColors::css(expenseTint), themeColors::css(expenseText)));
    connect(expense, &QPushButton::clicked, this, &BillsHistoryScreen::showAddExpense);
    auto *exportChip = chipButton(QStringLiteral("billsPhoneExportChip"), chips);
    exportChip->setText(QStringLiteral("Export"));
    const QColor exportTint = themeColors::withAlpha(AppColors::primary, 0.12);
    const QColor exportText = themeColors::readableOnTint(this, AppColors::primary, exportTint);
    exportChip->setIcon(ui::Icons::icon(ui::Icon::download, exportText));
    exportChip->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 18px; padding: 0 12px; background: %1; color: %2; }")
                                  .arg(themeColors::css(exportTint), themeColors::css(exportText)));
    connect(exportChip, &QPushButton::clicked, this, &BillsHistoryScreen::showExportDialog);
    for (QPushButton *chip : {m_phoneDateChip, m_phonePaymentChip, m_phoneTypeChip, expense, exportChip})
        row->addWidget(chip);
    row->addStretch(1);
    // Comes after the last chip is added, because the scroller fixes its height from the row as it
    // is at this moment.
    column->addWidget(sidewaysScroller(chips, block));
    return block;
}

// Builds a stack of four pages, loading, error, empty and content, of which refresh() shows
// exactly one. The pagers sit inside the content page and so disappear together with the rows.
QWidget *BillsHistoryScreen::buildRecordsArea()
{
    m_area = new QStackedWidget(this);
    m_area->setObjectName(QStringLiteral("billsRecordsArea"));
    m_area->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    m_loading = new LoadingIndicator(m_area);
    m_loading->setObjectName(QStringLiteral("billsLoading"));
    m_area->addWidget(m_loading);

    m_error = ui::textLabel(m_area);
    m_error->setObjectName(QStringLiteral("billsError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_area->addWidget(m_error);

    m_empty = new QWidget(m_area);
    m_empty->setObjectName(QStringLiteral("billsEmpty"));
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    m_emptyIcon = new QLabel(m_empty);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText = new QLabel(m_empty);
    m_emptyText->setObjectName(QStringLiteral("billsEmptyText"));
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setStyleSheet(QStringLiteral("font-size: 18px; color: %1;").arg(themeColors::css(themeColors::muted(this))));
    emptyColumn->addWidget(m_emptyIcon);
    emptyColumn->addSpacing(12);
    emptyColumn->addWidget(m_emptyText);
    emptyColumn->addStretch(1);
    m_area->addWidget(m_empty);

    m_content = new QWidget(m_area);
    m_content->setObjectName(QStringLiteral("billsContent"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // The table and the cards are two views of the same page of records; applyLayout() picks one,
    // and nothing needs copying when it does.
    m_views = new QStackedWidget(m_content);

    m_tableCard = framed(QStringLiteral("billsTableCard"), m_views);
    auto *cardColumn = new QVBoxLayout(m_tableCard);
    cardColumn->setContentsMargins(1, 1, 1, 1);
    cardColumn->setSpacing(0);
    m_tableHeader = new BillRecordsTableHeader(m_tableCard);
    cardColumn->addWidget(m_tableHeader);
    m_table = new QListView(m_tableCard);
    m_table->setObjectName(QStringLiteral("billsTable"));
    m_tableDelegate = new BillRecordsTableDelegate(m_table);
    m_cards = new QListView(m_views);
    m_cards->setObjectName(QStringLiteral("billsCards"));
    m_cardDelegate = new BillRecordsCardDelegate(m_cards);
    for (QListView *view : {m_table, m_cards}) {
        view->setModel(m_model);
        // The view measures one item and uses that size for the others, so a delegate must give
        // every row the same height.
        view->setUniformItemSizes(true);
        view->setSelectionMode(QAbstractItemView::NoSelection);
        view->setEditTriggers(QAbstractItemView::NoEditTriggers);
        view->setFrameShape(QFrame::NoFrame);
        // Without tracking, mouse moves would reach the view only while a button is held down, and
        // hovering could not be followed.
        view->setMouseTracking(true);
        view->setFocusPolicy(Qt::NoFocus);
        view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view->viewport()->setAttribute(Qt::WA_Hover);
        view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    }
    m_table->setItemDelegate(m_tableDelegate);
    m_cards->setItemDelegate(m_cardDelegate);
    // Both delegates report to the same slot. The row they send counts within the page on show,
    // not within the whole history.
    connect(m_tableDelegate, &BillRecordsTableDelegate::actionTriggered, this, &BillsHistoryScreen::runAction);
    connect(m_cardDelegate, &BillRecordsCardDelegate::actionTriggered, this, &BillsHistoryScreen::runAction);
    cardColumn->addWidget(m_table, 1);
    m_views->addWidget(m_tableCard);
    m_views->addWidget(m_cards);
    column->addWidget(m_views, 1);

    m_pager = new QStackedWidget(m_content);
    m_fullPager = buildFullPager();
    m_compactPager = buildCompactPager();
    m_pager->addWidget(m_fullPager);
    m_pager->addWidget(m_compactPager);
    m_pager->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    column->addWidget(m_pager);
    m_area->addWidget(m_content);
    return m_area;
}

// Builds the wide pager with a fixed set of hidden slots for page numbers. refreshPageNumbers()
// fills and shows those it needs, so turning pages creates no widgets.
QWidget *BillsHistoryScreen::buildFullPager()
{
    auto *pager = new QWidget(this);
    pager->setObjectName(QStringLiteral("billsPager"));
    auto *row = new QHBoxLayout(pager);
    row->setContentsMargins(4, 4, 4, 4);
    row->setSpacing(6);
    m_showing = new QLabel(pager);
    m_showing->setObjectName(QStringLiteral("billsShowing"));
    m_showing->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::muted(this))));
    row->addWidget(m_showing);
    row->addStretch(1);
    m_previous = new QPushButton(QStringLiteral("Previous"), pager);
    m_previous->setObjectName(QStringLiteral("billsPrevious"));
    m_next = new QPushButton(QStringLiteral("Next"), pager);
    m_next->setObjectName(QStringLiteral("billsNext"));
    for (QPushButton *button : {m_previous, m_next}) {
        button->setProperty("variant", QStringLiteral("text"));
        button->setCursor(Qt::PointingHandCursor);
    }
    row->addWidget(m_previous);
    for (int slot = 0; slot < 9; ++slot) {
        // Slots 1 and 7 are labels for the gaps, the others number buttons. The row is thus: one
        // button, a gap, five buttons, a gap, one button, enough for the first page, a group
        // around the current one and the last page.
        if (slot == 1 || slot == 7) {
            auto *gap = new QLabel(QStringLiteral(" … "), pager);
            gap->setObjectName(QStringLiteral("billsPageGap"));
            m_pageSlots.push_back(gap);
        } else {
            auto *box = new QPushButton(pager);
            box->setFixedSize(32, 32);
            // The button is reused for different pages, so its number is read from the property at
            // the click rather than captured here. A click on the current page does nothing.
            connect(box, &QPushButton::clicked, this, [this, box] {
                if (!box->property("current").toBool())
                    goToPage(box->property("page").toInt());
            });
            m_pageSlots.push_back(box);
        }
        m_pageSlots.back()->hide();
        row->addWidget(m_pageSlots.back());
    }
    row->addWidget(m_next);
    // The target is not checked against the page count, because refresh() disables Previous on
    // page 1 and Next on the last page.
    connect(m_previous, &QPushButton::clicked, this, [this] { goToPage(m_window.page - 1); });
    connect(m_next, &QPushButton::clicked, this, [this] { goToPage(m_window.page + 1); });
    return pager;
}

// The phone's pager: two arrows around a "page/count" label in place of numbered buttons. The
// arrows rely on refresh() to disable them at the ends, as in the wide pager.
QWidget *BillsHistoryScreen::buildCompactPager()
{
    auto *pager = new QWidget(this);
    pager->setObjectName(QStringLiteral("billsCompactPager"));
    auto *row = new QHBoxLayout(pager);
    row->setContentsMargins(16, 2, 16, 2);
    m_compactShowing = new QLabel(pager);
    m_compactShowing->setObjectName(QStringLiteral("billsCompactShowing"));
    m_compactShowing->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(themeColors::css(themeColors::muted(this))));
    row->addWidget(m_compactShowing);
    row->addStretch(1);
    m_compactPrevious = new ui::IconButton(ui::Icon::chevronLeft, themeColors::onSurface(this), 20, pager);
    m_compactPrevious->setObjectName(QStringLiteral("billsCompactPrevious"));
    m_compactPage = new QLabel(pager);
    m_compactPage->setObjectName(QStringLiteral("billsCompactPage"));
    m_compactNext = new ui::IconButton(ui::Icon::chevronRight, themeColors::onSurface(this), 20, pager);
    m_compactNext->setObjectName(QStringLiteral("billsCompactNext"));
    row->addWidget(m_compactPrevious);
    row->addWidget(m_compactPage);
    row->addWidget(m_compactNext);
    connect(m_compactPrevious, &QAbstractButton::clicked, this, [this] { goToPage(m_window.page - 1); });
    connect(m_compactNext, &QAbstractButton::clicked, this, [this] { goToPage(m_window.page + 1); });
    return pager;
}

// ---------------------------------------------------------------------------- layout and state

BillsHistoryScreen::~BillsHistoryScreen()
{
    // Letting go of the lists empties them, which the screen hears: here, while all of it is
    // still there, not after its members have gone.
    m_billsWatch.reset();
    m_expensesWatch.reset();
    m_billsSyncWatch.reset();
    m_expensesSyncWatch.reset();
}

// Runs for each step of a resize, which is cheap, as applyLayout() returns at once while the
// breakpoint stays the same.
void BillsHistoryScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyLayout();
}

// Switches between the prebuilt widgets when the width enters another layout. The margins, too,
// are read only at that moment, not at each new width.
void BillsHistoryScreen::applyLayout()
{
    const int width = ResponsiveHelper::screenWidth(this);
    const Layout next = layoutFor(width);
    if (m_layout == next)
        return;
    m_layout = next;
    const int margin = ResponsiveHelper::pagePadding(width);
    this->QWidget::layout()->setContentsMargins(margin, margin, margin, margin);
    m_header->setVisible(next == Layout::desktop);
    m_wideFilters->setVisible(next != Layout::phone);
    m_phoneFilters->setVisible(next == Layout::phone);
    // A fixed width sets both minimum and maximum, so it replaces the minimum of 220 given when
    // the field was built; that is how the narrow layout gets down to 200.
    m_wideSearch->setFixedWidth(next == Layout::narrow ? 200 : 300);
    // Rows and header must switch together, or the columns would no longer stand under their
    // titles.
    m_tableDelegate->setCompact(next == Layout::tablet);
    m_tableHeader->setCompact(next == Layout::tablet);
    // The cast gives both branches of the conditional one common type, as the card frame and the
    // list view are different classes.
    m_views->setCurrentWidget(next == Layout::tablet || next == Layout::desktop ? m_tableCard : static_cast<QWidget *>(m_cards));
    m_pager->setCurrentWidget(next == Layout::phone ? m_compactPager : m_fullPager);
    m_pager->setFixedHeight(next == Layout::phone ? 40 : 48);
    // The layout that is shown now reads the stored search again.
    const QString stored = m_filter.value().searchQuery();
    // Typing updates only the field in use, so the other may hold an older text when its layout
    // comes up. Equal text is left alone, since setText() would move the cursor to the end.
    for (QLineEdit *field : {m_wideSearch, m_phoneSearch}) {
        if (field->text() != stored)
            field->setText(stored);
    }
    // The view keeps the sizes it has measured; after a change of the delegate's compact mode it
    // has to lay out its rows again.
    m_table->doItemsLayout();
    refresh();
}

// The one way by which this screen changes the filter: it copies the current one with the given
// page and changes and stores the copy. Nothing is redrawn here, as that follows from the filter's
// change signal. Callers that change what is listed pass page 1; goToPage() passes a page and no
// changes.
void BillsHistoryScreen::writeFilter(int page, const BillsFilter::Changes &changes)
{
    m_filter.set(m_filter.value().copyWith(page, changes));
}

void BillsHistoryScreen::goToPage(int page)
{
    writeFilter(page, {});
    // Both lists go back to the top, including the hidden one, so that a later switch of layout
    // does not open in the middle of the page.
    m_table->scrollToTop();
    m_cards->scrollToTop();
}

// Carries the stored filter over to the controls of both layouts, hidden ones included. The calls
// used here do not raise the signals that write the filter, so there is no loop.
void BillsHistoryScreen::refreshFilterControls()
{
    const BillsFilter &filter = m_filter.value();
    const bool hasRange = filter.dateRange().has_value();
    const QColor muted = themeColors::muted(this);
    // The trailing spaces widen the chip and keep the dates clear of the small clear button that
    // lies over its right end.
    m_dateChip->setText(hasRange ? rangeText(*filter.dateRange()) + QStringLiteral("      ") : QStringLiteral("Date Range"));
    // The style sheet is set again only when a range appears or goes, not on each filter change,
    // since parsing and applying one is far dearer than setting a text.
    if (m_dateChipHasRange != hasRange) {
        m_dateChipHasRange = hasRange;
        m_dateChip->setStyleSheet(historyChipStyle(this, hasRange ? themeColors::onSurface(this) : muted));
    }
    m_dateClear->setVisible(hasRange);
    m_phoneDateChip->setText(hasRange ? rangeText(*filter.dateRange()) : QStringLiteral("Date"));

    // Entry 0 stands for no method. findData() gives -1 for a method that is not in the list, and
    // the limit below turns that into entry 0 instead of an empty box.
    const int methodIndex = filter.paymentMethod() ? m_paymentFilter->findData(int(*filter.paymentMethod())) : 0;
    m_paymentFilter->setCurrentIndex(std::max(0, methodIndex));
    m_phonePaymentChip->setText(filter.paymentMethod() ? methodEntry(*filter.paymentMethod()) : QStringLiteral("💳 Payment"));

    m_typeFilter->setCurrentIndex(m_typeFilter->findData(int(filter.recordType())));
    // Indexed by the number of the record type, so the order must stay all, bills, expenses. The
    // arrays for the empty page and the entries of showTypeSheet() rely on the same order.
    static const char *const typeNames[] = {"All", "Bills", "Expenses"};
    m_phoneTypeChip->setText(QString::fromLatin1(typeNames[int(filter.recordType())]));
}

// Empties the model along with switching the page, so no rows of an earlier filter remain behind
// the message, and runAction() finds no row to act on.
void BillsHistoryScreen::showMessage(QWidget *page)
{
    m_model->setRows({});
    m_area->setCurrentWidget(page);
}

// Redraws the records area from the providers. It goes through loading, error and empty in turn,
// each of which ends it with a message page, and fills rows and pager only when the whole page can
// be shown.
void BillsHistoryScreen::refresh()
{
    // Noted before the early returns, so that a filter still waiting for its lists counts as
    // shown. When the lists then arrive, listsChanged sees equal filters and redraws.
    m_shownFilter = m_filter.value();
    const auto &bills = filteredBillsProvider(m_scope).value();
    const auto &expenses = filteredExpensesProvider(m_scope).value();
    if (bills.isLoading() || expenses.isLoading())
        return showMessage(m_loading);
    if (bills.hasError() || expenses.hasError()) {
        // If both lists failed, only the failure of the bills is shown.
        const QString failure = bills.hasError() ? bills.errorText() : expenses.errorText();
        m_error->setText(QStringLiteral("Error: ") + plainFailureText(failure, QStringLiteral("Bills history read")));
        return showMessage(m_error);
    }
    const BillsFilter &filter = m_filter.value();
    // Merging the two lists is the costly step, so its result is kept and made again only after
    // the lists changed or another record type was chosen. Moving between pages skips it.
    if (m_selectionStale || m_selectionType != filter.recordType()) {
        m_selection = billRecords::selectHistory(bills.value(), expenses.value(), filter.recordType());
        m_selectionType = filter.recordType();
        m_selectionStale = false;
    }
    // Kept as a member because the pager's buttons work from it. The window is cut from the total,
    // which can be larger than the number of records already known; the check further down deals
    // with that.
    m_window = billRecords::pageWindow(m_selection.total, filter.page());
    if (m_selection.total == 0) {
        static const char *const texts[] = {"No records found", "No bills found", "No expenses found"};
        static const ui::Icon icons[] = {ui::Icon::inbox, ui::Icon::receipt, ui::Icon::moneyOff};
        const int type = int(filter.recordType());
        m_emptyIcon->setPixmap(ui::Icons::pixmap(icons[type], themeColors::divider(this).darker(130), 64, devicePixelRatioF()));
        m_emptyText->setText(QString::fromLatin1(texts[type]));
        return showMessage(m_empty);
    }
    // Only the lists' newest records are in yet: a page past them waits for the rest.
    if (m_window.end > m_selection.known)
        return showMessage(m_loading);

    const auto &billMarks = billsSyncStatusProvider(m_scope).value();
    const auto &expenseMarks = expensesSyncStatusProvider(m_scope).value();
    // Stands in while the sync marks have no data: the rows then show as not pending, rather than
    // the list waiting for the marks. It has to outlive the two references below, which may refer
    // to it.
    const PendingWrites noMarks;
    const PendingWrites &billPending = billMarks.hasData() ? billMarks.value() : noMarks;
    const PendingWrites &expensePending = expenseMarks.hasData() ? expenseMarks.value() : noMarks;
    std::vector<BillRecordRow> rows;
    rows.reserve(std::size_t(m_window.end - m_window.first));
    // The end is exclusive and rows count from 0 within the page: a window from 20 to 35 gives 15
    // rows, the model's row 0 being record 20.
    for (int i = m_window.first; i < m_window.end; ++i) {
        const HistoryRecord &record = m_selection.records[std::size_t(i)];
        BillRecordRow row;
        // A record without a bill is taken to hold an expense, which is read without a further
        // check, so a record must carry one of the two.
        if (record.bill) {
            row.bill = *record.bill;
            row.pending = billPending.value(record.bill->id(), false);
        } else {
            row.expense = *record.expense;
            row.pending = expensePending.value(record.expense->id(), false);
        }
        rows.push_back(std::move(row));
    }
    m_model->setRows(std::move(rows));

    m_showing->setText(billRecords::showingText(m_window, false));
    m_compactShowing->setText(billRecords::showingText(m_window, true));
    // Pages count from 1. With a single page both conditions fail and the pager is shown with its
    // arrows disabled.
    m_previous->setEnabled(m_window.page >= 2);
    m_next->setEnabled(m_window.page < m_window.pageCount);
    m_compactPrevious->setEnabled(m_window.page >= 2);
    m_compactNext->setEnabled(m_window.page < m_window.pageCount);
    m_compactPage->setText(QStringLiteral("%1/%2").arg(m_window.page).arg(m_window.pageCount));
    refreshPageNumbers();
    // The content page comes to the front last, once rows, texts and page numbers all belong to
    // the same window.
    m_area->setCurrentWidget(m_content);
}

void BillsHistoryScreen::refreshPageNumbers()
{
    // No padding: the theme's button padding leaves no room for a number in a 32-pixel box.
    const QString currentStyle =
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 6px; font-weight: 600; padding: 0; }").arg(themeColors::fillForWhite(AppColors::primary).name());
    const QString otherStyle = QStringLiteral("QPushButton { background: transparent; color: %1; border: 1px solid %2; border-radius: 6px; padding: 0; }")
                                   .arg(themeColors::css(themeColors::onSurface(this)), themeColors::css(themeColors::divider(this)));
    // Slots are used from left to right and never revisited. For the numbers 1, 0, 4, 5, 6, 0, 10,
    // where 0 is a gap, slot 0 shows 1, slot 1 the gap, slots 2 to 4 show 4 to 6, slots 5 and 6
    // are hidden, slot 7 is the second gap and slot 8 shows 10.
    std::size_t slot = 0;
    auto isGap = [this](std::size_t i) { return qobject_cast<QPushButton *>(m_pageSlots[i]) == nullptr; };
    for (const int number : billRecords::pageNumbers(m_window.page, m_window.pageCount)) {
        // The next slot of the kind needed; the ones passed over stay hidden.
        while (slot < m_pageSlots.size() && isGap(slot) != (number == 0))
            m_pageSlots[slot++]->hide();
        // Numbers that find no slot left are dropped, so a longer sequence cannot run past the end
        // of the list.
        if (slot == m_pageSlots.size())
            break;
        QWidget *widget = m_pageSlots[slot++];
        widget->show();
        if (number == 0)
            continue;
        auto *box = static_cast<QPushButton *>(widget);
        const bool current = number == m_window.page;
        box->setText(QString::number(number));
        // The object name moves with the number, so "billsPage3" is whichever button shows page 3
        // at the moment.
        box->setObjectName(QStringLiteral("billsPage%1").arg(number));
        box->setProperty("page", number);
        // A new button has no such property yet, and its null value would read as false. Testing
        // for null as well gives a button its first style even when it is not the current page.
        if (box->property("current").isNull() || box->property("current").toBool() != current) {
            box->setProperty("current", current);
            box->setStyleSheet(current ? currentStyle : otherStyle);
            box->setCursor(current ? Qt::ArrowCursor : Qt::PointingHandCursor);
        }
    }
    // Hides the slots left over from an earlier, longer sequence.
    for (; slot < m_pageSlots.size(); ++slot)
        m_pageSlots[slot]->hide();
}

// ---------------------------------------------------------------------------- actions

void BillsHistoryScreen::runAction(int row, BillRecordAction action)
{
    // The row comes from a view and may no longer exist if the model was refilled in between, so
    // it is checked before use.
    if (row < 0 || row >= m_model->rowCount())
        return;
    const BillRecordRow &record = m_model->row(row);
    // Editing and deleting an expense are not defined yet: the buttons are there and inert.
    if (!record.bill)
        return;
    // The bill is copied into the coroutine, as its parameter is taken by value. A refresh that
    // replaces the model's rows while the task waits therefore does no harm.
    async::fireAndForget(openBill(this, *record.bill, action), QStringLiteral("Open bill"));
}

// Fetches the bill behind a row and then carries out the action on it. The row's bill serves only
// to ask for it; popups and printing work on the one that comes back.
QCoro::Task<> BillsHistoryScreen::openBill(QPointer<BillsHistoryScreen> self, BillModel bill, BillRecordAction action)
{
    // Host and scope are fetched before the first wait, while the screen is certain to exist. The
    // host is held by a guarded pointer, as it may go on its own.
    QPointer<ui::SnackBarHost> host = ui::SnackBarHost::of(self);
    state::AppScope &scope = self->m_scope;
    std::optional<BillModel> whole;
    QString failure;
    try {
        // There are two ways to end without a bill: an empty result, which means it is gone, and
        // an exception, whose text is kept in failure. The message below tells them apart by
        // whether that text is empty.
        whole = co_await historyBill(scope, bill);
    } catch (const std::exception &error) {
        failure = plainFailureText(error, QStringLiteral("Opening a bill"));
    }
    // The screen may have been closed during the wait. Then neither a popup nor a message is
    // shown.
    if (!self)
        co_return;
    if (!whole) {
        if (host) {
            ui::SnackBarOptions options;
            options.backgroundColor = kHistoryErrorRed;
            host->show(failure.isEmpty() ? QStringLiteral("This bill no longer exists") : QStringLiteral("Error: ") + failure, options);
        }
        co_return;
    }
    switch (action) {
    case BillRecordAction::view: BillDetailsPopup::open(*whole, self); break;
    case BillRecordAction::share:
        BillSharePopup::open(*whole, BillShareService::shopNameOf(scope.get<CurrentUserProvider>().value()),
                             BillSharePopup::storePhoneLoader(scope.get<ProductsOwnerProvider>().value().isDemo), self);
        break;
    case BillRecordAction::print: {
        // Printer and profile are copied, because printing waits and the providers may take new
        // values in the meantime. After that wait nothing here touches the screen again.
        const PrinterState printer = printerProvider(scope).value();
        const std::optional<UserModel> profile = scope.get<CurrentUserProvider>().value();
        co_await PrintHelper::printReceipt(*whole, printer, host.data(), profile);
        break;
    }
    case BillRecordAction::edit:
    case BillRecordAction::remove: break;
    }
}

void BillsHistoryScreen::showExportDialog() { BillsExportDialog::open(this); }

void BillsHistoryScreen::showAddExpense() { AddExpensePopup::open(m_scope, this); }

// Asks for a date range and stores it in the filter. Days from 1 January 2020 up to today in local
// time can be chosen, and the picker opens on the stored range if there is one.
QCoro::Task<> BillsHistoryScreen::pickDateRange(QPointer<BillsHistoryScreen> self)
{
    ui::DateRangePickerOptions options;
    options.firstDate = QDate(2020, 1, 1);
    options.lastDate = Clock::now().localDate();
    options.accent = AppColors::primary;
    if (const auto &range = self->m_filter.value().dateRange())
        options.initialRange = ui::DateRangeSelection{range->start().localDate(), range->end().localDate()};
    const std::optional<ui::DateRangeSelection> chosen = co_await ui::showDateRangePicker(self, std::move(options));
    // A closed picker without a choice leaves the filter untouched, including any range it already
    // had.
    if (!self || !chosen)
        co_return;
    // The filter is copied only now, after the wait, so a change made to it while the picker was
    // open is kept.
    self->writeFilter(1, {.dateRange = DateRange(Timestamp::fromLocalDate(chosen->start), Timestamp::fromLocalDate(chosen->end))});
}

void BillsHistoryScreen::showPaymentSheet()
{
    std::vector<std::pair<QString, QString>> entries{{QStringLiteral("💳"), QStringLiteral("All Payments")}};
    for (const PaymentMethod method : offeredMethods())
        entries.push_back({method.emoji(), method.displayName()});
    const auto &current = m_filter.value().paymentMethod();
    // Stays 0, the entry for all payments, when no method is set or the stored one is not among
    // those offered.
    int selected = 0;
    for (int i = 0; i < int(offeredMethods().size()); ++i) {
        if (current && offeredMethods()[std::size_t(i)] == *current)
            selected = i + 1;
    }
    auto *sheet = ui::BottomSheet::open(this, sheetEntries(entries, selected, QStringLiteral("billsPaymentEntry"), this));
    sheet->setObjectName(QStringLiteral("billsPaymentSheet"));
    QPointer<BillsHistoryScreen> self(this);
    // An invalid result means the sheet was closed without picking an entry, and the filter stays
    // as it is. This has to be tested before toInt(), which would turn it into 0 and clear the
    // method.
    connect(sheet, &ui::BottomSheet::finished, this, [self](const QVariant &result) {
        if (!self || !result.isValid())
            return;
        const int choice = result.toInt();
        // Undoes the shift by one: choice 0 clears the method, choice 2 takes offeredMethods()[1],
        // which is UPI.
        if (choice == 0)
            self->writeFilter(1, {.clearPaymentMethod = true});
        else
            self->writeFilter(1, {.paymentMethod = offeredMethods()[std::size_t(choice - 1)]});
    });
}

void BillsHistoryScreen::showTypeSheet()
{
    // The entries stand in the order of the record types' numbers, so the stored type can serve
    // directly as the highlighted index and the result can be cast straight back, with no shift as
    // in the payment sheet.
    const std::vector<std::pair<QString, QString>> entries{{QStringLiteral("📋"), QStringLiteral("All Records")},
                                                           {QStringLiteral("🧾"), QStringLiteral("Bills Only")},
                                                           {QStringLiteral("💸"), QStringLiteral("Expenses Only")}};
    auto *sheet = ui::BottomSheet::open(this, sheetEntries(entries, int(m_filter.value().recordType()), QStringLiteral("billsTypeEntry"), this));
    sheet->setObjectName(QStringLiteral("billsTypeSheet"));
    QPointer<BillsHistoryScreen> self(this);
    connect(sheet, &ui::BottomSheet::finished, this, [self](const QVariant &result) {
        if (self && result.isValid())
            self->writeFilter(1, {.recordType = RecordType(result.toInt())});
    });
}

} // namespace tolvex
