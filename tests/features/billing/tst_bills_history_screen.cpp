// The bills history on "/bills" at its widths: the table and its pages, the stored page held to
// the records, the filters writing page 1, the phone cards, chips and sheets, the empty states,
// the pending mark, a bill's details and share popup, the export dialog and the expense popup.

#include "app_routes.h"
#include "core/services/offline_storage_service.h"
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "features/billing/providers/billing_provider.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/screens/bills_history_widgets.h"
#include "features/billing/widgets/bill_details_popup.h"
#include "features/billing/widgets/bill_share_popup.h"
#include "features/billing/widgets/bills_export_dialog.h"
#include "platform/os/share_dialog.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/snack_bar.h"
#include "platform/async/async.h"
#include "router/app_router.h"
#include "router/route_table.h"
#include "router/session_gate.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/app_text_field.h"

#include "features/khata/khata_fixture.h"
#include "support/hostile_text.h"
#include "support/limited_fields.h"
#include "support/test_env.h"
#include "support/painted_texts.h"
#include "support/screen_walk.h"
#include "support/text_fit.h"
#include "support/waits.h"

#include <QCoroTimer>
#include <QComboBox>
#include <QHelpEvent>
#include <QToolTip>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace bills_screen_test {

// The moment every test in this file runs at, in local time. It falls at 18:30 so that records
// stamped earlier on the same day, such as daysAgo(0) at 11:00, already lie in the past.
const Timestamp kHistoryNow = Timestamp::fromLocalDate(QDate(2026, 3, 20), QTime(18, 30));

// Steps back by calendar days from the fixed clock's date and then sets the hour, so the date key
// of a record is easy to foresee: daysAgo(1) is 19 March 2026 at 11:00 and daysAgo(120) is 20
// November 2025. For day 0, an hour past 18 would lie after the clock's own time.
Timestamp daysAgo(int days, int hour = 11) { return Timestamp::fromLocalDate(QDate(2026, 3, 20).addDays(-days), QTime(hour, 0)); }

// One shop with a router window, built fresh by each test. The order of the members matters: the
// clock is declared first, so it is already fixed while the shop is built and is released after
// the shop is gone.
struct History {
    ScopedFixedClock clock{kHistoryNow};
    KhataFixture shop;
    // Borrowed: the scope takes the router over in the constructor, so the pointer holds as long
    // as the shop does.
    AppRouter *router = nullptr;

    // The width picks the layout under test: 1440 gives the desktop table, 960 the tablet one, and
    // tabletAndPhone() resizes on to 720 for the cards and 400 for the phone. Opening the page is
    // left to open(), so a test can store records and a filter first.
    explicit History(int width = 1440, int height = 900, bool demo = false) : shop(demo)
    {
        // The session gate is installed before the router, because the route table's router is
        // built with a reference to it.
        state::AppScope &scope = shop.scope();
        auto &gate = scope.install(appSessionGate(scope));
        router = &scope.install(std::make_unique<AppRouter>(appRouteTable(&scope), gate, [] { return nullptr; }));
        // Sized before it is shown, so the first layout already has the width the test asked for.
        router->view()->resize(width, height);
        router->view()->show();
    }
    // Stores a bill with the same two lines whatever its number: 2 x 30 for sugar and 1 x 15 for
    // salt, which is the total of 75. Tests rely on both the two lines and the 75, so change the
    // items and the total together.
    void addBill(int number, Timestamp when, std::optional<QString> customer = std::nullopt, PaymentMethod method = PaymentMethod::cash,
                 std::optional<QString> customerId = std::nullopt)
    {
        // A customer id passed in wins; otherwise one is made from the name, so "Meena" gives
        // "c_Meena", and a bill without a name has no id. The date key is taken from the same
        // moment as createdAt, so the two cannot disagree.
        async::runSync(OfflineStorageService::saveBill(BillModel({
            .id = QStringLiteral("bill_%1").arg(number),
            .billNumber = number,
            .items = {CartItem({.productId = QStringLiteral("p1"), .name = QStringLiteral("Sugar"), .price = 30_rs, .quantity = 2}),
                      CartItem({.productId = QStringLiteral("p2"), .name = QStringLiteral("Salt"), .price = 15_rs, .quantity = 1})},
            .total = 75_rs,
            .paymentMethod = method,
            .customerId = customerId ? customerId : (customer ? std::optional<QString>(QStringLiteral("c_") + *customer) : std::nullopt),
            .customerName = customer,
            .createdAt = when,
            .date = when.localDateKey(),
        })));
    }
    // The amount is fixed at 250 and the payment is cash. The cash matters to
    // desktopTableAndPages() and tabletAndPhone(), where a UPI filter has to leave no expense at
    // all.
    void addExpense(const QString &id, Timestamp when, ExpenseCategory category = ExpenseCategory::rent)
    {
        async::runSync(OfflineStorageService::saveExpense(ExpenseModel({.id = id, .amount = 250_rs, .category = category,
                                                                        .paymentMethod = PaymentMethod::cash, .createdAt = when,
                                                                        .date = when.localDateKey()})));
    }
    // 18 bills and 5 expenses over the last days.
    void addTwentyThree()
    {
        // Bill 1018 is made today and bill 1001 seventeen days ago. The six numbers whose n
        // divides by 3 belong to Ravi Kumar, which is what the search for "ravi" counts, and the
        // even numbers are paid by UPI.
        for (int n = 1; n <= 18; ++n)
            addBill(1000 + n, daysAgo(18 - n), n % 3 == 0 ? std::optional<QString>(QStringLiteral("Ravi Kumar")) : std::nullopt,
                    n % 2 ? PaymentMethod::cash : PaymentMethod::upi);
        // The expenses fall 3, 6, 9, 12 and 15 days back at 9:00, two hours before the bill of the
        // same day, so no two records share a moment. The first page is therefore 1018, 1017,
        // 1016, 1015, exp_1, 1014, 1013, 1012, exp_2 and 1011.
        for (int n = 1; n <= 5; ++n)
            addExpense(QStringLiteral("exp_%1").arg(n), daysAgo(n * 3, 9), n % 2 ? ExpenseCategory::rent : ExpenseCategory::supplies);
    }
    BillsHistoryScreen *open()
    {
        // Goes to the page, waits until it is visible and then until its records area has left the
        // loading page. A page that does not come up ends the whole run through qFatal, as the
        // callers use the returned pointer at once.
        router->go(QStringLiteral("/bills"));
        if (!QTest::qWaitFor([&] { return screen() != nullptr && screen()->isVisible(); }, test::kWaitMs))
            qFatal("no bills history");
        // The result is not looked at here: a test that cares which state the area reached
        // compares shownArea() itself.
        waitForContent();
        return screen();
    }
    bool waitForContent()
    {
        // Leaving "billsLoading" is what counts, so the empty page and the error page end the wait
        // just as the records do. The area is looked up again on each try, since the page may be
        // replaced while this waits.
        return QTest::qWaitFor([&] {
            auto *area = find<QStackedWidget>("billsRecordsArea");
            return area && area->currentWidget() && area->currentWidget()->objectName() != QStringLiteral("billsLoading");
        }, test::kWaitMs);
    }
    // The page on show (a page that a new shell replaced may linger until it is deleted).
    BillsHistoryScreen *screen()
    {
        // A visible page wins over a lingering hidden one. With none visible the first found is
        // returned, so a caller can go on waiting for it to show, and with no page at all the
        // answer is null.
        const auto screens = router->view()->findChildren<BillsHistoryScreen *>();
        for (BillsHistoryScreen *candidate : screens) {
            if (candidate->isVisible())
                return candidate;
        }
        return screens.isEmpty() ? nullptr : screens.first();
    }
    // The filter belongs to the app's scope and not to the page, so a test can set it before
    // open() and it outlives a page that is left.
    BillsFilterProvider &filter() { return billsFilterProvider(shop.scope()); }
    // Searches the page on show before the whole window, so that a widget of the same name in a
    // lingering page is not taken instead. Popups and other things outside the page are reached by
    // the second search.
    template<typename T = QWidget>
    T *find(const char *name)
    {
        T *inScreen = screen() ? findNamed<T>(screen(), name) : nullptr;
        return inScreen ? inScreen : findNamed<T>(router->view()->window(), name);
    }
    // The label must exist under that name, as the pointer is used unchecked.
    QString text(const char *name) { return find<QLabel>(name)->text(); }
    // The object name of the stacked page on show serves as the state: the tests meet
    // "billsContent", "billsLoading", "billsEmpty" and "billsError".
    QString shownArea() { return find<QStackedWidget>("billsRecordsArea")->currentWidget()->objectName(); }
    QStringList shownIds()
    {
        // Ids of the page on show, from top to bottom. A row holds either a bill or an expense,
        // and the prefixes "bill_" and "exp_" given by the tests keep the two apart in the merged
        // list.
        QStringList ids;
        for (const BillRecordRow &row : screen()->pageModel()->rows())
            ids << (row.bill ? row.bill->id() : row.expense->id());
        return ids;
    }
    // The action buttons are areas the table's delegate works out and not widgets, so there is
    // nothing to look up by name. The delegate is asked where they lie in the row's rectangle, and
    // the click goes to the viewport at the centre of the wanted one. The row counts within the
    // page on show, and an action the row does not offer clicks nothing.
    void clickRowAction(int row, BillRecordAction action)
    {
        QListView *table = screen()->tableList();
        const QRect rect = table->visualRect(screen()->pageModel()->index(row));
        for (const auto &[kind, button] : screen()->tableDelegate()->actionButtons(rect, screen()->pageModel()->row(row).bill.has_value())) {
            if (kind == action)
                QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, button.center());
        }
    }
    // Finds the first such dialog under the window, or null. One that was closed but not yet
    // deleted is still found, which is why tests wait for null before they open another of the
    // same kind.
    template<typename T>
    T *dialog() { return router->view()->window()->findChild<T *>(); }
    // An empty string stands for no message on show, so a test can compare against QString() to
    // prove that nothing was said.
    QString snack()
    {
        auto *bar = ui::SnackBarHost::of(router->view())->current();
        return bar ? bar->text() : QString();
    }
};

// An export held until released; `answered` turns true as it hands back its result.
struct ExportHold {
    // Set by the test to let the export go on.
    bool released = false;
    // Set just before the result is handed back, so a test can tell that the export has ended even
    // when its dialog is gone.
    bool answered = false;
};

// An export that answers `result` once released (its state lives in the coroutine, not in a
// lambda that the dialog may delete first).
QCoro::Task<ExportResult> heldExport(std::shared_ptr<ExportHold> hold, ExportResult result)
{
    // Looks at the flag every 5 ms and gives the event loop back in between, so the dialog can be
    // checked, dismissed or deleted while the export is held.
    while (!hold->released)
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    hold->answered = true;
    co_return result;
}

} // namespace bills_screen_test

using namespace bills_screen_test;

// Qt Test calls the private slots as tests in the order they are declared, with initTestCase()
// once before them and the slot ending in _data supplying the rows of its namesake. Each test
// builds its own History, so records, filter and clock do not pass from one to the next.
class TestBillsHistoryScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The program's own style sheet, whose button padding the page numbers must not inherit.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // Works on 23 records at 10 a page, which makes three pages with 3 records on the last. It
    // looks at the first page, moves to the last, then changes the search, the type and the
    // payment in turn.
    void desktopTableAndPages()
    {
        History h;
        h.addTwentyThree();
        BillsHistoryScreen *screen = h.open();
        QCOMPARE(h.shownArea(), QStringLiteral("billsContent"));
        QCOMPARE(screen->layout(), BillsHistoryScreen::Layout::desktop);
        QVERIFY(h.find("billsHeaderBar")->isVisible());
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 1 to 10 of 23 results"));
        QCOMPARE(h.find<BillRecordsTableHeader>("billsTableHeader")->titles(),
                 (QStringList{"TYPE", "REFERENCE", "DATE & TIME", "DETAILS", "AMOUNT", "PAYMENT", "ACTION"}));
        // Newest first, bills and expenses merged: today's bill, then yesterday's...
        QCOMPARE(h.shownIds().first(), QStringLiteral("bill_1018"));
        QVERIFY(h.shownIds().contains(QStringLiteral("exp_1")));
        QVERIFY(!h.find<QPushButton>("billsPrevious")->isEnabled());
        QVERIFY(h.find("billsPage3")->isVisible());
        // The numbers fit their boxes, the current page's and the others' alike.
        for (const char *page : {"billsPage1", "billsPage2"}) {
            // The size hint counts the style's padding along with the digits, so a hint wider than
            // the box would mean a cut number. The message gives both widths when it fails.
            auto *box = h.find<QPushButton>(page);
            QVERIFY2(box->sizeHint().width() <= box->width(), qPrintable(QStringLiteral("%1: %2 > %3").arg(page).arg(box->sizeHint().width()).arg(box->width())));
        }
        // With three pages no number is left out, so the gap labels exist but must stay hidden.
        for (QLabel *gap : h.screen()->findChildren<QLabel *>(QStringLiteral("billsPageGap")))
            QVERIFY(!gap->isVisible());
        test::saveScreenshot(screen, QStringLiteral("bills_history_desktop"));

        // Page 3 starts after 2 x 10 records and holds numbers 21 to 23. Being the last page, it
        // turns Next off and Previous on.
        QTest::mouseClick(h.find<QPushButton>("billsPage3"), Qt::LeftButton);
        QCOMPARE(h.filter().value().page(), 3);
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 21 to 23 of 23 results"));
        QCOMPARE(screen->pageModel()->rowCount(), 3);
        QVERIFY(!h.find<QPushButton>("billsNext")->isEnabled());
        QVERIFY(h.find<QPushButton>("billsPrevious")->isEnabled());

        // Every filter change starts again at page 1.
        QTest::keyClicks(h.find<QLineEdit>("billsSearch"), QStringLiteral("ravi"));
        // The page stood at 3 before the typing, so the 1 comes from the search and not from the
        // start of the test.
        QCOMPARE(h.filter().value().page(), 1);
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 1 to 6 of 6 results"));
        h.find<QLineEdit>("billsSearch")->clear();
        // QLineEdit emits textEdited for a user's typing and not for clear(), so the signal is
        // sent by hand to make the page see the emptied search.
        Q_EMIT h.find<QLineEdit>("billsSearch")->textEdited(QString());
        // Moves off page 1 again. Without this the check after the type filter would pass even if
        // the filter left the page alone.
        h.filter().set(h.filter().value().copyWith(3));
        auto *type = h.find<QComboBox>("billsTypeFilter");
        type->setCurrentIndex(2);
        // Setting a combo box's index from code does not emit activated, which stands for a user's
        // choice, so it is emitted here with the same index.
        Q_EMIT type->activated(2);
        QCOMPARE(h.filter().value().recordType(), RecordType::expenses);
        QCOMPARE(h.filter().value().page(), 1);
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 1 to 5 of 5 results"));
        // Page 2 is stored for the same reason as page 3 above: the payment filter has to be seen
        // putting it back to 1.
        h.filter().set(h.filter().value().copyWith(2));
        auto *payment = h.find<QComboBox>("billsPaymentFilter");
        payment->setCurrentIndex(2);
        Q_EMIT payment->activated(2);
        QCOMPARE(h.filter().value().paymentMethod(), std::optional<PaymentMethod>(PaymentMethod::upi));
        QCOMPARE(h.filter().value().page(), 1);
        // The type is still expenses, and those are all paid in cash, so adding UPI leaves
        // nothing. The text names the kind of record that was asked for.
        QCOMPARE(h.text("billsEmptyText"), QStringLiteral("No expenses found"));
        QCOMPARE(h.shownArea(), QStringLiteral("billsEmpty"));
        // The first entry stands for no payment filter, stored as an empty optional.
        Q_EMIT payment->activated(0);
        QVERIFY(!h.filter().value().paymentMethod());
    }

    // A long history shows its newest records first, with the count of every stored one, while
    // the rest is read: the first pages, the whole count and its page numbers at once; a page
    // past the newest records, and a search, show as loading until the whole lists are in, which
    // then show the same first page.
    void aLongHistoryShowsItsNewestPagesFirst()
    {
        History h;
        const QString base = QStringLiteral("users/") + h.shop.uid;
        // The 350 records go straight into the database in one batch instead of through a save for
        // each. They are written with toFirestore() under the user's own path, so the history
        // reads them like saved ones.
        docdb::WriteBatch batch = h.shop.fx.db().batch();
        // Bills every 10 minutes back from now, expenses every 20 (5 minutes apart from them).
        for (int n = 1; n <= 230; ++n) {
            // Bill n lies 10n minutes back. Only bill 200 has a customer, and it is older than the
            // newest 100 bills, so a search for Meena cannot be answered from the first part.
            const Timestamp when = kHistoryNow.addSecs(-600LL * n);
            const BillModel made({.id = QStringLiteral("bill_%1").arg(n), .billNumber = n, .total = 75_rs,
                                  .paymentMethod = PaymentMethod::cash, .customerName = n == 200 ? std::optional<QString>(QStringLiteral("Meena")) : std::nullopt,
                                  .createdAt = when, .date = when.localDateKey()});
            batch.set(h.shop.fx.db().doc(base + QStringLiteral("/bills/") + made.id()), made.toFirestore());
        }
        for (int n = 1; n <= 120; ++n) {
            // Expense n lies 20n + 5 minutes back, so none shares a moment with a bill and the
            // order is fixed: bills 1 and 2 at 10 and 20 minutes, exp_1 at 25, bills 3 and 4 at 30
            // and 40, exp_2 at 45.
            const Timestamp when = kHistoryNow.addSecs(-1200LL * n - 300);
            const ExpenseModel spent({.id = QStringLiteral("exp_%1").arg(n), .amount = 250_rs, .category = ExpenseCategory::rent,
                                      .paymentMethod = PaymentMethod::cash, .createdAt = when, .date = when.localDateKey()});
            batch.set(h.shop.fx.db().doc(base + QStringLiteral("/expenses/") + spent.id()), spent.toFirestore());
        }
        async::runSync(batch.commit());
        state::AppScope &scope = h.shop.scope();
        // Held before the page opens, so that the state with only the newest records in lasts as
        // long as the checks need it.
        scope.get<BillsHistorySource>().holdReadsForTests(true);
        scope.get<ExpensesHistorySource>().holdReadsForTests(true);

        h.open();
        QCOMPARE(h.shownArea(), QStringLiteral("billsContent"));
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 1 to 10 of 350 results"));
        QCOMPARE(h.shownIds(), (QStringList{"bill_1", "bill_2", "exp_1", "bill_3", "bill_4", "exp_2", "bill_5", "bill_6", "exp_3", "bill_7"}));
        // 350 records at 10 a page make 35 pages, known from the count although most of the
        // records are not read yet.
        QVERIFY(h.find("billsPage35")->isVisible());
        QVERIFY(filteredBillsProvider(scope).value().value().isPart());
        // The newest 100 of each are in: every record newer than the oldest of both parts (bill
        // 100, 1,000 minutes back) is, the 99 bills and 49 expenses before it.
        h.filter().set(h.filter().value().copyWith(14));
        QCOMPARE(h.shownArea(), QStringLiteral("billsContent"));
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 131 to 140 of 350 results"));
        // The merged list repeats in threes, two bills and an expense, so record 140 is the second
        // of the 47th three: bill 2 x 47 = 94. It still lies within the 99 + 49 = 148 records that
        // are sure to be in place.
        QCOMPARE(h.shownIds().last(), QStringLiteral("bill_94"));
        // Page 15 needs records 141 to 150, and the order is only settled up to 148, so the page
        // shows as loading instead of showing eight rows.
        h.filter().set(h.filter().value().copyWith(15));
        QCOMPARE(h.shownArea(), QStringLiteral("billsLoading"));
        h.filter().set(h.filter().value().copyWith(1, {.searchQuery = QStringLiteral("meena")}));
        QCOMPARE(h.shownArea(), QStringLiteral("billsLoading"));
        QVERIFY(filteredBillsProvider(scope).value().isLoading()); // never a part's matches as the whole's
        // Dropping the search brings the first page back at once, while the full reads are still
        // held.
        h.filter().set(h.filter().value().copyWith(1, {.searchQuery = QString()}));
        QCOMPARE(h.shownArea(), QStringLiteral("billsContent"));

        scope.get<BillsHistorySource>().holdReadsForTests(false);
        scope.get<ExpensesHistorySource>().holdReadsForTests(false);
        // Bills and expenses are read apart from each other, so both have to be whole before the
        // checks that follow.
        QTRY_VERIFY(!filteredBillsProvider(scope).value().value().isPart() && !filteredExpensesProvider(scope).value().value().isPart());
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 1 to 10 of 350 results"));
        QCOMPARE(h.shownIds().first(), QStringLiteral("bill_1"));
        h.filter().set(h.filter().value().copyWith(15));
        QCOMPARE(h.shownArea(), QStringLiteral("billsContent"));
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 141 to 150 of 350 results"));
        h.filter().set(h.filter().value().copyWith(1, {.searchQuery = QStringLiteral("meena")}));
        // Bill 200, out of reach while only the newest were in, is found now.
        QCOMPARE(h.shownIds(), QStringList{"bill_200"});
    }

    // At 1280 and 1366 a long customer name keeps the row's two lines: broken between its words
    // (never inside one: it read "Ramachandr / an" at 1280), the second line cut only when two
    // cannot hold it, and then whole on hover. (It once fell back to one cut line,
    // "Ramachandr…", where a shorter name got two.)
    void longCustomerNamesKeepTwoLines_data()
    {
        // The test runs once for each width, both of them wide enough for the table that
        // tableList() shows.
        QTest::addColumn<int>("width");
        QTest::newRow("1280") << 1280;
        QTest::newRow("1366") << 1366;
    }
    void longCustomerNamesKeepTwoLines()
    {
        QFETCH(int, width);
        History h(width, 768);
        const QString twoLines = QStringLiteral("Ramachandran Murthy Iyer");
        const QString longer = QStringLiteral("Ramachandran Murthy Iyer Krishna Rao Subrahmanya Sastry Venkatesh");
        // The longer name is an hour newer and so takes row 0, with the shorter one in row 1. The
        // checks below count on this order.
        h.addBill(2001, daysAgo(0, 10), longer);
        h.addBill(2002, daysAgo(0, 9), twoLines);
        BillsHistoryScreen *screen = h.open();
        QTRY_COMPARE(screen->pageModel()->rowCount(), 2);
        QListView *table = screen->tableList();
        QTRY_VERIFY(table->isVisible());
        // The list lays its rows out a moment after it shows (a render before that paints no row).
        std::vector<test::PaintedText> texts;
        const auto paintRows = [&] {
            // The viewport is rendered into a painter that records each text with its box. The
            // names are painted and not held in labels, so this is how their lines can be read.
            texts = test::paintedTextBoxes([&](QPainter &painter) { table->viewport()->render(&painter); }, table->viewport()->size());
            return !texts.empty();
        };
        QTRY_VERIFY(paintRows());
        // The row's painted texts that are a part of the name (the last perhaps cut).
        const auto linesOf = [&](int row, const QString &name) {
            // A text belongs to the row if the centre of its box lies in it. A closing ellipsis is
            // taken off before it is looked for in the name. Pieces of three characters or fewer
            // are passed over, as they could match by chance, and an empty one is contained in any
            // string.
            const QRect rect = table->visualRect(screen->pageModel()->index(row));
            std::vector<const test::PaintedText *> lines;
            for (const test::PaintedText &text : texts) {
                const QString part = (text.text.endsWith(QChar(0x2026)) ? text.text.chopped(1) : text.text).trimmed();
                if (rect.contains(text.box.center().toPoint()) && part.size() > 3 && name.contains(part))
                    lines.push_back(&text);
            }
            // Sorted from top to bottom, so that the first entry is the upper line whatever order
            // they were painted in. The pointers lead into texts and hold until paintRows() fills
            // it again.
            std::sort(lines.begin(), lines.end(), [](const test::PaintedText *a, const test::PaintedText *b) { return a->box.top() < b->box.top(); });
            return lines;
        };
        const auto shorter = linesOf(1, twoLines);
        QCOMPARE(shorter.size(), std::size_t(2));
        // Joined by one space the two lines give the whole name, which proves both that it broke
        // between words and that nothing was lost.
        QCOMPARE(shorter[0]->text + QLatin1Char(' ') + shorter[1]->text, twoLines);
        const auto cut = linesOf(0, longer);
        QCOMPARE(cut.size(), std::size_t(2));
        // The space after the first line must be in the name at that very spot, so a break inside
        // a word fails here.
        QVERIFY2(longer.startsWith(cut[0]->text + QLatin1Char(' ')), qPrintable(cut[0]->text));
        QVERIFY2(cut[1]->text.endsWith(QChar(0x2026)), qPrintable(cut[1]->text));
        // The whole name on hover over it.
        const QPoint over = cut[0]->box.center().toPoint();
        // The tooltip event is sent straight to the viewport, so the test does not depend on where
        // the pointer is or on the hover delay. It carries the position twice, in the viewport for
        // finding the row and on the screen for placing the tip.
        QHelpEvent help(QEvent::ToolTip, over, table->viewport()->mapToGlobal(over));
        QCoreApplication::sendEvent(table->viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        QVERIFY2(QToolTip::text().contains(longer), qPrintable(QToolTip::text()));
        // Hidden again so that the tip cannot still be on show when the next width is tested.
        QToolTip::hideText();
    }

    // A page stored by an earlier visit that lies beyond the records shows the last page.
    void storedPageHeldToTheRecords()
    {
        History h;
        // Eleven bills make two pages. Each is a day older than the one before, so bill_11 is
        // alone on the second.
        for (int n = 1; n <= 11; ++n)
            h.addBill(n, daysAgo(n));
        // Stored before the page opens, as an earlier visit would have left it.
        h.filter().set(BillsFilter().copyWith(9));
        BillsHistoryScreen *screen = h.open();
        QCOMPARE(screen->window().page, 2);
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 11 to 11 of 11 results"));
        QCOMPARE(h.shownIds(), QStringList{"bill_11"});
        // Previous counts from page 2, the one on show. Counted from the stored 9 it would lead to
        // 8, and the filter would not read 1.
        QTest::mouseClick(h.find<QPushButton>("billsPrevious"), Qt::LeftButton);
        QCOMPARE(h.filter().value().page(), 1);
    }

    // With 12 pages the pager shows the first, the last and up to two numbers on either side of
    // the current one, and a gap where numbers are left out. Page 6 gives 4 to 8 between two gaps,
    // while pages 12 and 1 have a gap on one side.
    void pageNumbersWithGaps()
    {
        History h;
        for (int n = 1; n <= 120; ++n)
            h.addBill(n, daysAgo(0).addSecs(-60 * n));
        h.filter().set(BillsFilter().copyWith(6));
        h.open();
        auto shown = [&] {
            QList<QWidget *> parts;
            // The prefix takes in the numbers and the gaps but neither billsPrevious nor
            // billsNext. The pager's own name starts with it too, but findChildren() does not
            // return the widget it is called on.
            for (QWidget *part : h.find("billsPager")->findChildren<QWidget *>()) {
                if (part->isVisible() && (part->objectName().startsWith(QStringLiteral("billsPage"))))
                    parts << part;
            }
            // Children come in the order they were created, which need not be the order on screen,
            // so they are sorted by position.
            std::sort(parts.begin(), parts.end(), [](QWidget *a, QWidget *b) { return a->x() < b->x(); });
            QStringList texts;
            // A part that is not a button is a gap and is written as an ellipsis.
            for (QWidget *part : parts)
                texts << (qobject_cast<QPushButton *>(part) ? static_cast<QPushButton *>(part)->text() : QStringLiteral("…"));
            return texts.join(QLatin1Char(' '));
        };
        QCOMPARE(shown(), QStringLiteral("1 … 4 5 6 7 8 … 12"));
        // Past the newest records: shown once every record is read.
        QTest::mouseClick(h.find<QPushButton>("billsPage12"), Qt::LeftButton);
        QTRY_COMPARE(shown(), QStringLiteral("1 … 10 11 12"));
        QTest::mouseClick(h.find<QPushButton>("billsPage1"), Qt::LeftButton);
        QCOMPARE(shown(), QStringLiteral("1 2 3 … 12"));
        QCOMPARE(h.text("billsShowing"), QStringLiteral("Showing 1 to 10 of 120 results"));
    }

    // Narrows one window step by step through the tablet, narrow and phone layouts. A resize may
    // replace the page, so the screen pointer is fetched again inside each wait and the old one is
    // not used after it.
    void tabletAndPhone()
    {
        History h(960, 800);
        h.addTwentyThree();
        BillsHistoryScreen *screen = h.open();
        QCOMPARE(screen->layout(), BillsHistoryScreen::Layout::tablet);
        QVERIFY(!h.find("billsHeaderBar")->isVisible());
        // The tablet table leaves out the TYPE and DETAILS columns of the desktop one.
        QCOMPARE(h.find<BillRecordsTableHeader>("billsTableHeader")->titles(),
                 (QStringList{"REFERENCE", "DATE & TIME", "AMOUNT", "PAYMENT", "ACTION"}));
        test::saveScreenshot(screen, QStringLiteral("bills_history_tablet"));
        // Compared with an empty list instead of a flag, so that a failure names the fields that
        // are clipped.
        QCOMPARE(test::clippedTextFields(screen), QStringList());

        // From 600 to 899: the wide filter bar over cards.
        h.router->view()->resize(720, 820);
        QVERIFY(QTest::qWaitFor([&] {
            screen = h.screen();
            return screen && screen->isVisible() && screen->layout() == BillsHistoryScreen::Layout::narrow;
        }, test::kWaitMs));
        QVERIFY(h.waitForContent());
        QVERIFY(screen->cardList()->isVisible() && h.find("billsWideFilters")->isVisible());
        QCOMPARE(h.find<QLineEdit>("billsSearch")->width(), 200);
        test::saveScreenshot(screen, QStringLiteral("bills_history_narrow"));
        QCOMPARE(test::clippedTextFields(screen), QStringList());

        // The phone shell builds the page anew.
        h.router->view()->resize(400, 820);
        QVERIFY(QTest::qWaitFor([&] {
            screen = h.screen();
            return screen && screen->isVisible() && screen->layout() == BillsHistoryScreen::Layout::phone;
        }, test::kWaitMs));
        QVERIFY(h.waitForContent());
        QVERIFY(screen->cardList()->isVisible());
        QVERIFY(h.find("billsPhoneFilters")->isVisible() && !h.find("billsWideFilters")->isVisible());
        // The phone has a short form of the same window: 23 records, the first ten on show, page 1
        // of 3.
        QCOMPARE(h.text("billsCompactShowing"), QStringLiteral("1-10 of 23"));
        QCOMPARE(h.text("billsCompactPage"), QStringLiteral("1/3"));
        // With no filter set the payment and date chips show their own names. Once one is chosen
        // the payment chip shows that choice, as checked for UPI below.
        QCOMPARE(h.find<QPushButton>("billsPhonePaymentChip")->text(), QStringLiteral("💳 Payment"));
        QCOMPARE(h.find<QPushButton>("billsPhoneDateChip")->text(), QStringLiteral("Date"));
        QCOMPARE(h.find<QPushButton>("billsPhoneTypeChip")->text(), QStringLiteral("All"));
        test::saveScreenshot(screen, QStringLiteral("bills_history_phone"));

        // Goes to page 2 first, so that the payment filter below can be seen returning to page 1.
        QTest::mouseClick(h.find<QWidget>("billsCompactNext"), Qt::LeftButton);
        QCOMPARE(h.text("billsCompactShowing"), QStringLiteral("11-20 of 23"));
        screen->showPaymentSheet();
        auto *sheet = h.dialog<ui::BottomSheet>();
        QVERIFY(sheet);
        QTest::mouseClick(findNamed<QPushButton>(sheet, "billsPaymentEntry2"), Qt::LeftButton);
        // The choice reaches the filter after the sheet has answered, not within the click, so it
        // is waited for.
        QVERIFY(QTest::qWaitFor([&] { return h.filter().value().paymentMethod().has_value(); }, test::kWaitMs));
        QCOMPARE(*h.filter().value().paymentMethod(), PaymentMethod(PaymentMethod::upi));
        QCOMPARE(h.filter().value().page(), 1);
        QCOMPARE(h.find<QPushButton>("billsPhonePaymentChip")->text(), QStringLiteral("📱 UPI"));

        // A tap on a bill card opens its details.
        const QRect card = screen->cardList()->visualRect(screen->pageModel()->index(0));
        // The UPI filter is still on and the expenses are all cash, so row 0 is sure to be a bill.
        // The click goes to the viewport because the cards, like the table rows, are items of a
        // list view.
        QTest::mouseClick(screen->cardList()->viewport(), Qt::LeftButton, {}, card.center() + QPoint(0, 20));
        QVERIFY(QTest::qWaitFor([&] { return h.dialog<BillDetailsPopup>() != nullptr; }, test::kWaitMs));
        test::saveScreenshot(h.dialog<BillDetailsPopup>(), QStringLiteral("bill_details_phone"));
        h.dialog<BillDetailsPopup>()->reject();
        // The popup has to be gone before the next one opens over the page, and dialog() finds it
        // until it is deleted.
        QVERIFY(QTest::qWaitFor([&] { return !h.dialog<BillDetailsPopup>(); }, test::kWaitMs));
        screen->showAddExpense();
        QVERIFY(h.dialog<AddExpensePopup>());
        test::saveScreenshot(h.dialog<AddExpensePopup>(), QStringLiteral("add_expense_phone"));
    }

    void emptyAndLoading()
    {
        History h;
        h.addBill(1, daysAgo(1));
        // The shop has one bill and no expense, so the type filter alone empties the list, and the
        // text speaks of expenses.
        h.filter().set(BillsFilter().copyWith(1, {.recordType = RecordType::expenses}));
        h.open();
        QCOMPARE(h.shownArea(), QStringLiteral("billsEmpty"));
        QCOMPARE(h.text("billsEmptyText"), QStringLiteral("No expenses found"));
        // Built from a fresh BillsFilter, so the expenses filter is dropped and the text speaks of
        // records in general.
        h.filter().set(BillsFilter().copyWith(1, {.searchQuery = QStringLiteral("nothing like it")}));
        QCOMPARE(h.text("billsEmptyText"), QStringLiteral("No records found"));
        // The stored search shows in the field it narrows the lists with.
        QPointer<BillsHistoryScreen> before = h.screen();
        h.router->go(QStringLiteral("/khata"));
        // Waits until the old page is deleted. Otherwise screen() could return it, and its field
        // would still hold the text without having read it from the filter.
        QVERIFY(QTest::qWaitFor([&] { return !before; }, test::kWaitMs));
        h.router->go(QStringLiteral("/bills"));
        QVERIFY(QTest::qWaitFor([&] { return h.screen() != nullptr; }, test::kWaitMs));
        QCOMPARE(findNamed<QLineEdit>(h.screen(), "billsSearch")->text(), QStringLiteral("nothing like it"));
    }

    void pendingMarkAndDetails()
    {
        History h;
        h.addBill(7, daysAgo(1), QStringLiteral("Asha Rao"));
        // Bill 7 is let through before the network goes off, so that bill 8 alone is left waiting
        // and the two rows differ.
        async::runSync(h.shop.fx.db().waitForPendingWrites());
        async::runSync(h.shop.fx.db().disableNetwork());
        h.addBill(8, daysAgo(0));
        BillsHistoryScreen *screen = h.open();
        // Bill 8 is newer and takes row 0. The row count is checked first, because row(0) needs a
        // row to be there.
        QVERIFY(QTest::qWaitFor([&] { return screen->pageModel()->rowCount() == 2 && screen->pageModel()->row(0).pending; }, test::kWaitMs));
        QVERIFY(!screen->pageModel()->row(1).pending);
        // With the network back the write goes through, and the mark has to leave the open page
        // without a new visit.
        async::runSync(h.shop.fx.db().enableNetwork());
        QVERIFY(QTest::qWaitFor([&] { return !screen->pageModel()->row(0).pending; }, test::kWaitMs));

        h.clickRowAction(1, BillRecordAction::view);
        QVERIFY(QTest::qWaitFor([&] { return h.dialog<BillDetailsPopup>() != nullptr; }, test::kWaitMs));
        auto *details = h.dialog<BillDetailsPopup>();
        QCOMPARE(findNamed<QLabel>(details, "billDetailsTitle")->text(), QStringLiteral("Bill #7"));
        QCOMPARE(findNamed<QLabel>(details, "billDetailsCustomerValue")->text(), QStringLiteral("Asha Rao"));
        QCOMPARE(findNamed<QLabel>(details, "billDetailsDateValue")->text(), QStringLiteral("19 Mar 2026, 11:00"));
        // The two lines that addBill() gives to each bill, with the total of 75 checked below.
        QCOMPARE(details->findChildren<QLabel *>(QStringLiteral("billDetailsItemAmount")).size(), 2);
        QCOMPARE(findNamed<QLabel>(details, "billDetailsTotalValue")->text(), QStringLiteral("₹75"));
        test::saveScreenshot(details, QStringLiteral("bill_details"));
        QTest::mouseClick(findNamed<QPushButton>(details, "billDetailsClose"), Qt::LeftButton);
    }

    // A customer's name shows in the bill's details as the text it is, never as markup.
    void detailsShowNamesAsText()
    {
        History h;
        // Drawn as markup this would show a bold Ravi and lose its tags. The ampersand is there as
        // the other character that markup treats specially.
        const QString name = QStringLiteral("<b>Ravi</b> & Sons");
        h.addBill(7, daysAgo(1), name);
        BillsHistoryScreen *screen = h.open();
        QVERIFY(QTest::qWaitFor([&] { return screen->pageModel()->rowCount() == 1; }, test::kWaitMs));
        h.clickRowAction(0, BillRecordAction::view);
        QVERIFY(QTest::qWaitFor([&] { return h.dialog<BillDetailsPopup>() != nullptr; }, test::kWaitMs));
        auto *details = h.dialog<BillDetailsPopup>();
        QCOMPARE(findNamed<QLabel>(details, "billDetailsCustomerValue")->text(), name);
        // The label's text() returns the same string whether it is drawn as markup or not, so the
        // way the labels draw is checked apart from it.
        QCOMPARE(test::hostile::labelsDrawingMarkup(details, QStringLiteral("<b>")), QStringList());
        QTest::mouseClick(findNamed<QPushButton>(details, "billDetailsClose"), Qt::LeftButton);
    }

    // A bill's lines show their products' names whole where the dialog has the room (a name was
    // cut at a fixed width, far short of it), and cut, whole on hover, only where it has not.
    void detailsShowProductNamesInTheirRoom()
    {
        History h(1280, 768);
        const QString fits = QStringLiteral("Aashirvaad Shudh Chakki Atta Whole Wheat 10 kg");
        const QString tooLong = QStringLiteral("Aashirvaad Shudh Chakki Atta Whole Wheat Family Pack With Free Multigrain Sample 10 kg");
        // Saved directly because addBill() has fixed product names. The total agrees with the
        // lines: 2 x 450 + 999 = 1899.
        async::runSync(OfflineStorageService::saveBill(BillModel({
            .id = QStringLiteral("bill_9"), .billNumber = 9,
            .items = {CartItem({.productId = QStringLiteral("p1"), .name = fits, .price = 450_rs, .quantity = 2}),
                      CartItem({.productId = QStringLiteral("p2"), .name = tooLong, .price = 999_rs, .quantity = 1})},
            .total = 1899_rs, .paymentMethod = PaymentMethod::cash, .createdAt = daysAgo(1), .date = daysAgo(1).localDateKey()})));
        BillsHistoryScreen *screen = h.open();
        QTRY_COMPARE(screen->pageModel()->rowCount(), 1);
        h.clickRowAction(0, BillRecordAction::view);
        QTRY_VERIFY(h.dialog<BillDetailsPopup>());
        auto *details = h.dialog<BillDetailsPopup>();
        // A label decides whether to cut from its width, so the checks wait until the opening
        // animation has ended and the widths are final.
        QVERIFY(test::waitForAnimations(details));
        const auto names = details->findChildren<ui::ElidedLabel *>(QStringLiteral("billDetailsItemName"));
        QCOMPARE(names.size(), 2);
        QCOMPARE(names[0]->text(), QStringLiteral("2x ") + ui::isolated(fits));
        QVERIFY(!names[0]->isElided());
        QVERIFY(names[1]->isElided());
        // The tip carries the whole line with its quantity, so what is cut on screen can still be
        // read.
        QCOMPARE(names[1]->toolTip(), ui::plainToolTip(QStringLiteral("1x ") + ui::isolated(tooLong)));
        // Each line's amount stays whole beside it.
        for (auto *amount : details->findChildren<QLabel *>(QStringLiteral("billDetailsItemAmount")))
            QVERIFY2(amount->width() >= amount->sizeHint().width(), qPrintable(amount->text()));
    }

    // Uses three kinds of bill: one without a customer, one whose customer is stored with a phone
    // number, and one whose customer id leads to no record. WhatsApp and SMS are offered for the
    // second alone; the PDF and the other ways are offered for all three.
    void sharePopupOffers()
    {
        History h;
        const QString withPhone = h.shop.addCustomer(QStringLiteral("Meena"), 0, QStringLiteral("9876501234"));
        h.addBill(1, daysAgo(2));
        h.addBill(2, daysAgo(1), QStringLiteral("Meena"), PaymentMethod::cash, withPhone);
        h.addBill(3, daysAgo(0), QStringLiteral("Gone"), PaymentMethod::cash, QStringLiteral("c_deleted"));
        h.open();
        // Gathers the object names of the options in their order, so both the choice and the
        // sequence are compared.
        auto titles = [&] {
            QStringList names;
            for (QPushButton *option : h.dialog<BillSharePopup>()->options())
                names << option->objectName();
            return names;
        };
        // The options depend on the customer, who is looked up after the popup opens, so they are
        // read once it has stopped loading.
        auto shareRow = [&](int row) {
            h.clickRowAction(row, BillRecordAction::share);
            QVERIFY(QTest::qWaitFor([&] { return h.dialog<BillSharePopup>() && !h.dialog<BillSharePopup>()->isLoading(); }, test::kWaitMs));
        };
        // Newest first, row 1 is bill 2, the one with the phone number; row 0 is bill 3 and row 2
        // is bill 1.
        shareRow(1);
        QCOMPARE(titles(), (QStringList{"billShareWhatsApp", "billShareSms", "billSharePdf", "billShareMore"}));
        // The bill named as the row it was opened from names it.
        QCOMPARE(h.dialog<BillSharePopup>()->findChild<QLabel *>(QStringLiteral("billShareTitle"))->text(),
                 QStringLiteral("Share Bill #INV-2026-0002"));
        test::saveScreenshot(h.dialog<BillSharePopup>(), QStringLiteral("bill_share_popup"));
        // Without an SMS handler the text bill goes to the share dialog, naming the shop.
        QTest::mouseClick(h.dialog<BillSharePopup>()->options().at(1), Qt::LeftButton);
        os::ShareDialog *share = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (share = h.dialog<os::ShareDialog>()) != nullptr; }, test::kWaitMs));
        QVERIFY2(share->request().text.startsWith(QStringLiteral("🧾 *Asha General Stores*\n")), qPrintable(share->request().text));
        // The popup closes once the bill is handed on; the share dialog stays for the user.
        const QPointer<os::ShareDialog> stays(share);
        QVERIFY(QTest::qWaitFor([&] { return !h.dialog<BillSharePopup>(); }, test::kWaitMs));
        // Runs the events still waiting, so that a close of the share dialog queued along with the
        // popup's would have happened before the next check.
        QCoreApplication::processEvents();
        QVERIFY(stays && stays->isOpen());
        share->reject();
        QVERIFY(QTest::qWaitFor([&] { return !h.dialog<os::ShareDialog>() && !h.dialog<BillSharePopup>(); }, test::kWaitMs));
        for (int row : {0, 2}) {
            shareRow(row);
            QCOMPARE(titles(), (QStringList{"billSharePdf", "billShareMore"}));
            h.dialog<BillSharePopup>()->reject();
            // The old popup must be deleted first, or the next shareRow() would find it, already
            // loaded, and read its options.
            QVERIFY(QTest::qWaitFor([&] { return !h.dialog<BillSharePopup>(); }, test::kWaitMs));
        }
    }

    void exportDialog()
    {
        History h;
        // Far outside the 30 days the dialog starts with but within all time, so the same bill
        // serves for the empty export and the full one.
        h.addBill(1, daysAgo(120));
        h.open();
        QTest::mouseClick(h.find<QPushButton>("billsExport"), Qt::LeftButton);
        auto *dialog = h.dialog<BillsExportDialog>();
        QVERIFY(dialog);
        QCOMPARE(dialog->range(), ExportRange(ExportRange::last30Days));
        QVERIFY(findNamed<QPushButton>(dialog, "billsExportRange2")->isChecked());
        QVERIFY(findNamed<QPushButton>(dialog, "billsExportFormatCSV")->isChecked());
        QCOMPARE(findNamed<QLabel>(dialog, "billsExportDescription")->text(), QStringLiteral("Spreadsheet format for Excel/Sheets"));
        auto *json = findNamed<QPushButton>(dialog, "billsExportFormatJSON");
        QTest::mouseClick(json, Qt::LeftButton);
        // A second click on the chosen format must not switch it off: one format stays chosen, as
        // with radio buttons.
        QTest::mouseClick(json, Qt::LeftButton);
        QVERIFY(json->isChecked());
        QCOMPARE(dialog->format(), ExportFormat(ExportFormat::json));
        QCOMPARE(findNamed<QLabel>(dialog, "billsExportDescription")->text(), QStringLiteral("Raw data backup"));
        test::saveScreenshot(dialog, QStringLiteral("bills_export_dialog"));

        // The bill is four months old: the last 30 days hold none.
        QTest::mouseClick(findNamed<QPushButton>(dialog, "billsExportButton"), Qt::LeftButton);
        // The dialog closes even when there was nothing to export, and the reason is told in the
        // snack bar.
        QVERIFY(QTest::qWaitFor([&] { return !h.dialog<BillsExportDialog>(); }, test::kWaitMs));
        QCOMPARE(h.snack(), QStringLiteral("❌ No bills found in the selected date range"));

        // All time: one bill, written where the service says.
        h.screen()->showExportDialog();
        dialog = h.dialog<BillsExportDialog>();
        QVERIFY(findNamed<QPushButton>(dialog, "billsExportFormatCSV")->isChecked()); // a new opening starts over
        QTest::mouseClick(findNamed<QPushButton>(dialog, "billsExportRange6"), Qt::LeftButton);
        QTest::mouseClick(findNamed<QPushButton>(dialog, "billsExportButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return h.snack().startsWith(QStringLiteral("✅ Exported 1 bills to ")); }, test::kWaitMs));
        // What follows the fixed words in the message is the path, so the file is looked for
        // exactly where the user is told it is.
        QVERIFY(QFileInfo::exists(h.snack().mid(QStringLiteral("✅ Exported 1 bills to ").size())));
    }

    void exportDialogWhileExporting()
    {
        History h;
        h.open();
        auto hold = std::make_shared<ExportHold>();
        ExportResult done;
        done.success = true;
        done.filePath = QStringLiteral("/x/bills.csv");
        done.recordCount = 3;
        // The dialog takes the export as a function, so a held one stands in here and the time
        // between start and end can be looked at.
        auto *dialog = BillsExportDialog::open(h.screen(), [hold, done](ExportRange, ExportFormat) { return heldExport(hold, done); });
        QTest::mouseClick(findNamed<QPushButton>(dialog, "billsExportButton"), Qt::LeftButton);
        QVERIFY(dialog->isExporting());
        // Both buttons are off while it runs, so a second export cannot be started and Cancel
        // cannot be pressed. The dialog can still be dismissed another way, as the second half
        // does.
        QVERIFY(!findNamed<QPushButton>(dialog, "billsExportButton")->isEnabled());
        QVERIFY(!findNamed<QPushButton>(dialog, "billsExportCancel")->isEnabled());
        QCOMPARE(findNamed<QPushButton>(dialog, "billsExportButton")->text(), QStringLiteral("Exporting..."));
        // The dialog deletes itself when the export ends, so from here on it is followed through a
        // guarded pointer.
        QPointer<BillsExportDialog> guard(dialog);
        hold->released = true;
        QVERIFY(QTest::qWaitFor([&] { return !guard; }, kWaitMs));
        QCOMPARE(h.snack(), QStringLiteral("✅ Exported 3 bills to /x/bills.csv"));

        // Dismissed while it runs: finishes unseen.
        hold = std::make_shared<ExportHold>();
        // The success message of the first half is cleared, or the last check would read it
        // instead of an empty snack bar.
        ui::SnackBarHost::of(h.screen())->clear();
        ExportResult failed;
        failed.errorMessage = QStringLiteral("late");
        dialog = BillsExportDialog::open(h.screen(), [hold, failed](ExportRange, ExportFormat) { return heldExport(hold, failed); });
        QTest::mouseClick(findNamed<QPushButton>(dialog, "billsExportButton"), Qt::LeftButton);
        dialog->reject();
        hold->released = true;
        // Waits for the export itself, as the dismissed dialog can no longer tell when it ended.
        // Only then does the silence checked next mean something.
        QTRY_VERIFY(hold->answered);
        QCOMPARE(h.snack(), QString());
    }

    // A history the access rules refuse says so in a plain sentence, and so does an export that
    // fails on a full disk; the database's words go to the log.
    void failuresSayWhyPlainly()
    {
        History h;
        h.addBill(1, daysAgo(1));
        // The bill was stored under the shop's own account. From here the database treats the
        // caller as another one, and the rules refuse it that shop's records.
        test::signInForRules(h.shop.fx.db(), QStringLiteral("intruder"));
        // Announced before the page opens, because the message is logged during the read. Qt Test
        // also fails the test if an announced message does not come, so this proves that the
        // database's words reach the log.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Bills history read failed: \\[permission-denied\\]")));
        h.open();
        QCOMPARE(h.shownArea(), QStringLiteral("billsError"));
        QCOMPARE(h.text("billsError"), QStringLiteral("Error: The signed-in account is not allowed to do this."));
        // With both lists failed for different reasons, the bill list's is said.
        using docdb::DocDbError;
        // Gives the error in the text form of what(), which is how the list providers hold it, so
        // the page has to find the reason from that text.
        const auto failed = [](DocDbError::Code code) { return QString::fromUtf8(DocDbError(code, QStringLiteral("no answer")).what()); };
        filteredExpensesProvider(h.shop.scope()).set(state::AsyncValue<FilteredRecords<ExpenseModel>>::error(failed(DocDbError::Code::NotFound)));
        filteredBillsProvider(h.shop.scope()).set(state::AsyncValue<FilteredRecords<BillModel>>::error(failed(DocDbError::Code::Unavailable)));
        // The expenses were set to fail first and with another reason, so the page is given time
        // to settle on the one from the bills.
        QTRY_COMPARE(h.text("billsError"),
                     QStringLiteral("Error: The online service could not be reached. Check the internet connection and try again."));

        const auto fullDisk = [](ExportRange, ExportFormat) -> QCoro::Task<ExportResult> {
            throw docdb::DocDbError(docdb::DocDbError::Code::Unavailable,
                                    QStringLiteral("The database file /home/ravi/documents.sqlite cannot be used: database or disk is full"));
            // Not reached, but it makes the lambda a coroutine. The exception is then kept in the
            // returned task and comes out where the dialog awaits it, not at the call.
            co_return ExportResult();
        };
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Bills export failed: .*/home/ravi/documents.sqlite")));
        QTest::mouseClick(findNamed<QPushButton>(BillsExportDialog::open(h.screen(), fullDisk), "billsExportButton"), Qt::LeftButton);
        // The code is Unavailable, the same as for the unreachable service above, yet the sentence
        // is about the disk, so it is the error's message that decides here. The file's path stays
        // out of what the user sees.
        QTRY_COMPARE(h.snack(), QStringLiteral("❌ There is no space left on the disk. Free some space on it and try again."));
    }

    void addExpense()
    {
        History h;
        h.addBill(1, daysAgo(1));
        BillsHistoryScreen *screen = h.open();
        QTest::mouseClick(h.find<QPushButton>("billsAddExpense"), Qt::LeftButton);
        auto *popup = h.dialog<AddExpensePopup>();
        QVERIFY(popup);
        QCOMPARE(findNamed<QComboBox>(popup, "addExpenseCategory")->currentText(), QStringLiteral("📋 Other"));
        QCOMPARE(findNamed<QComboBox>(popup, "addExpensePayment")->count(), 2);
        // Today by the fixed clock, which is the day an expense gets unless another is picked.
        QCOMPARE(findNamed<QPushButton>(popup, "addExpenseDate")->text(), QStringLiteral("Mar 20, 2026"));
        auto *amount = findNamed<AppTextField>(popup, "addExpenseAmount");
        // An empty description shows no scroll bar; a longer one scrolls.
        QVERIFY(test::waitForAnimations(popup));
        auto *description = findNamed<QPlainTextEdit>(popup, "addExpenseDescription");
        QCOMPARE(description->verticalScrollBar()->maximum(), 0);
        // The refusal's message comes under the amount without moving the button just pressed.
        const QStringList moved = test::walk::controlsMoved(popup, [&] { QTest::mouseClick(findNamed<QPushButton>(popup, "addExpenseSave"), Qt::LeftButton); });
        // The list names each control that shifted, and the message shows them if there are any.
        QVERIFY2(moved.isEmpty(), qPrintable(moved.join(QStringLiteral("; "))));
        QCOMPARE(amount->errorText(), QStringLiteral("Please enter amount"));
        // Zero is refused with its own message, apart from the one for an empty field, and the
        // popup stays open with what was typed.
        amount->setText(QStringLiteral("0"));
        QTest::mouseClick(findNamed<QPushButton>(popup, "addExpenseSave"), Qt::LeftButton);
        QCOMPARE(amount->errorText(), QStringLiteral("Amount must be greater than 0"));
        QVERIFY(h.dialog<AddExpensePopup>());
        test::saveScreenshot(popup, QStringLiteral("add_expense_popup"));

        amount->setText(QStringLiteral("250"));
        // Two lines show whole; a third scrolls.
        description->setPlainText(QStringLiteral("Shop rent\nfor March"));
        // The size of the field follows its text, so the layout has to settle before the scroll
        // bar is read.
        test::settleLayout();
        QCOMPARE(description->verticalScrollBar()->maximum(), 0);
        description->setPlainText(QStringLiteral("Shop rent\nfor March\nand the\nwater bill"));
        QTRY_VERIFY(description->verticalScrollBar()->maximum() > 0);
        test::checkDropOntoScrolledField(description); // Qt's own drop there crashed
        description->setPlainText(QStringLiteral("Shop rent"));
        popup->pickDay(QDate(2026, 3, 2)); // back-dated: stamped at that day's midnight
        QTest::mouseClick(findNamed<QPushButton>(popup, "addExpenseSave"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return !h.dialog<AddExpensePopup>(); }, test::kWaitMs));
        QCOMPARE(h.snack(), QStringLiteral("Expense of ₹250 added!"));
        // The expense reaches the list through the page's own listeners after the save, so the row
        // is waited for. Dated 2 March, it sorts below the bill of 19 March and takes row 1.
        QVERIFY(QTest::qWaitFor([&] { return screen->pageModel()->rowCount() == 2; }, test::kWaitMs));
        const BillRecordRow &row = screen->pageModel()->row(1);
        QVERIFY(row.expense);
        QCOMPARE(row.expense->description(), std::optional<QString>(QStringLiteral("Shop rent")));
        QCOMPARE(row.expense->createdAt(), Timestamp::fromLocalDate(QDate(2026, 3, 2)));
        QCOMPARE(row.expense->date(), QStringLiteral("2026-03-02"));
    }

    // A description larger than a stored record may be (this field has no length limit) is
    // refused by the database for its size, and the popup says so and keeps what was typed.
    void anExpenseTooLargeToSaveSaysSo()
    {
        History h;
        h.open();
        QTest::mouseClick(h.find<QPushButton>("billsAddExpense"), Qt::LeftButton);
        auto *popup = h.dialog<AddExpensePopup>();
        QVERIFY(popup);
        findNamed<AppTextField>(popup, "addExpenseAmount")->setText(QStringLiteral("250"));
        // The line is 35 bytes with its newline, so 32,000 of them make 1,120,000 bytes, above the
        // limit of 1 MiB, which is 1,048,576.
        const QString description = QStringLiteral("Shop rent for March, paid in cash.\n").repeated(32000); // 1.1 MB
        findNamed<QPlainTextEdit>(popup, "addExpenseDescription")->setPlainText(description);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Expense save failed: .*larger than 1 MiB")));
        QTest::mouseClick(findNamed<QPushButton>(popup, "addExpenseSave"), Qt::LeftButton);
        QTRY_COMPARE(h.snack(), QStringLiteral("Error: It is too large to be saved. Shorten the longest text in it and try again."));
        // The very same popup is still open, not a new one with empty fields.
        QCOMPARE(h.dialog<AddExpensePopup>(), popup);
        QCOMPARE(findNamed<QPlainTextEdit>(popup, "addExpenseDescription")->toPlainText(), description);
    }

    // The expense popup closed while the expense is written, and the page left while a bill
    // opens: the writes end, nothing reaches what is gone, the user stays where they went.
    void leavingWhileBusy()
    {
        History h;
        h.addBill(1, daysAgo(1));
        QPointer<BillsHistoryScreen> page = h.open();
        QTest::mouseClick(h.find<QPushButton>("billsAddExpense"), Qt::LeftButton);
        QPointer<AddExpensePopup> popup = h.dialog<AddExpensePopup>();
        findNamed<AppTextField>(popup, "addExpenseAmount")->setText(QStringLiteral("250"));
        QTest::mouseClick(findNamed<QPushButton>(popup, "addExpenseSave"), Qt::LeftButton);
        // Deleted right after the click, without going back to the event loop, so the save it
        // started is still to finish.
        delete popup.data();
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Save expense")), 0);
        // The expense was saved although its popup is gone: the page now lists it beside the bill.
        QTRY_COMPARE(page->pageModel()->rowCount(), 2);

        h.clickRowAction(0, BillRecordAction::view);
        h.router->go(QStringLiteral("/dashboard"));
        // The page left behind is deleted later by the event loop; this makes that happen now, so
        // the checks below run with it gone.
        test::flushDeletions();
        QVERIFY(!page);
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Open bill")), 0);
        // A late popup over the dashboard, or a jump back to the bills, would both show here and
        // in the location below.
        QVERIFY(!h.dialog<BillDetailsPopup>());
        QCOMPARE(h.router->location(), QStringLiteral("/dashboard"));
    }

    // Left for another section, the history lets go of its lists (every record with its search
    // texts) and of their listeners; the next visit reads them again, with what was sold since.
    void leavingLetsGoOfTheLists()
    {
        History h;
        h.addTwentyThree();
        docdb::DocumentDatabase &db = h.shop.fx.db();
        state::AppScope &scope = h.shop.scope();
        h.router->go(QStringLiteral("/khata"));
        // The count is taken on the same page the test returns to later, so the two numbers can be
        // compared exactly whatever other listeners the app keeps.
        const std::size_t listenersAway = db.activeListenerCount();
        QPointer<BillsHistoryScreen> page = h.open();
        QCOMPARE(page->pageModel()->rowCount(), 10);
        QVERIFY(db.activeListenerCount() > listenersAway);

        h.router->go(QStringLiteral("/khata"));
        test::flushDeletions();
        QVERIFY(!page);
        QCOMPARE(db.activeListenerCount(), listenersAway);
        // A source that still had its records would hold a value here. Back at loading, it has let
        // them go, and so have the filtered lists built on it.
        QVERIFY(scope.get<BillsHistorySource>().value().isLoading());
        QVERIFY(scope.get<ExpensesHistorySource>().value().isLoading());
        QVERIFY(filteredBillsProvider(scope).value().isLoading() && filteredExpensesProvider(scope).value().isLoading());

        // Sold while the history is away, at 15:00 and so newer than bill 1018 of 11:00. It can
        // reach the next visit only by a new read.
        h.addBill(1019, daysAgo(0, 15));
        page = h.open();
        // 18 bills and the new one. The size is waited for along with the data, since the first
        // answer need not be the whole list.
        QTRY_VERIFY(filteredBillsProvider(scope).value().hasData() && filteredBillsProvider(scope).value().value().size() == 19);
        QCOMPARE(filteredExpensesProvider(scope).value().value().size(), std::size_t(5));
        QTRY_VERIFY(page->pageModel()->rowCount() > 0 && page->pageModel()->row(0).bill && page->pageModel()->row(0).bill->billNumber() == 1019);
    }

    void demoModeShowsNoMarks()
    {
        // The third argument puts the shop in demo mode, which brings records of its own, as none
        // are added here.
        History h(1440, 900, true);
        BillsHistoryScreen *screen = h.open();
        // Without at least one row the loop below would check nothing and pass.
        QVERIFY(screen->pageModel()->rowCount() > 0);
        for (const BillRecordRow &row : screen->pageModel()->rows())
            QVERIFY(!row.pending);
    }
};

// Supplies main() with a QApplication, which the widgets need. The class with Q_OBJECT is declared
// in this source file and not in a header, so its generated moc code is included below it.
QTEST_MAIN(TestBillsHistoryScreen)
#include "tst_bills_history_screen.moc"
