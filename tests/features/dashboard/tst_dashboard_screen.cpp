// The dashboard at "/dashboard" on a signed-in shop: period chips and arrows, the custom range,
// the cards and the phone block, the low-stock warning, the chart, the best sellers, and the
// share text and PDF report.

#include "app_routes.h"
#include "core/services/demo_data_service.h"
#include "core/services/offline_storage_service.h"
#include "core/services/printer_storage.h"
#include "core/theme/app_theme.h"
#include "features/dashboard/models/bill_tally.h"
#include "features/dashboard/screens/dashboard_web_screen.h"
#include "features/dashboard/services/dashboard_report.h"
#include "features/dashboard/widgets/dashboard_widgets.h"
#include "features/dashboard/widgets/sales_bar_chart.h"
#include "features/products/providers/products_provider.h"
#include "l10n/app_localizations.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/os/folders.h"
#include "platform/os/share_dialog.h"
#include "platform/ui/chips.h"
#include "platform/ui/date_range_picker.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "support/fake_print_system.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"
#include "support/text_fit.h"
#include "platform/ui/elided_label.h"

#include "features/khata/khata_fixture.h"
#include "report_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

using namespace tolvex;
using namespace tolvex::test;

namespace {

// Wednesday 14 January 2026.
const Timestamp kNow = localAt(2026, 1, 14, 15, 0);

// A whole program started for one test: clock, shop, session gate, router and window, with the
// dashboard open. Tests write through the put and add methods, act through click(), and read back
// through the named widgets or the providers of scope(). A write returns once it is stored, not
// once the page shows it, so a wait has to stand between writing and checking.
struct Dashboard {
    // Declared before the shop because members are built in this order and destroyed in reverse:
    // the time stands still before the shop starts and until it is gone. "Today" is then 14
    // January 2026 whenever the test runs.
    ScopedFixedClock clock{kNow};
    KhataFixture shop;
    AppRouter *router = nullptr;

    // `heldCatalogue`: stored first, and only its first screenful given to the screens until the
    // test lets the rest go (ProductsProvider::holdWholeListForTests).
    explicit Dashboard(int width, bool demo = false, const std::vector<ProductModel> &heldCatalogue = {}) : shop(demo)
    {
        // The scope takes the gate and the router over by unique_ptr, so `router` is a plain
        // pointer that lasts as long as the shop.
        state::AppScope &scope = shop.scope();
        // Products are stored and the hold set before the router builds a screen, so that no
        // screen is given the whole list first.
        if (!heldCatalogue.empty()) {
            shop.fx.run(productsServiceProvider(scope).value().addProductsBatch(heldCatalogue));
            productsProvider(scope).holdWholeListForTests(true);
        }
        // The gate comes before the router, which is handed a reference to it.
        auto &gate = scope.install(appSessionGate(scope));
        router = &scope.install(std::make_unique<AppRouter>(appRouteTable(&scope), gate, [] { return nullptr; }));
        // Sized before it is shown, so that the page is first laid out at the width under test;
        // the width decides between the phone block and the cards.
        router->view()->resize(width, 900);
        router->view()->show();
        router->go(QStringLiteral("/dashboard"));
        // A QVERIFY here would only return from the constructor and let the test run on without a
        // page, so a page that never comes ends the whole run.
        if (!QTest::qWaitFor([&] { return screen() != nullptr; }, test::kWaitMs))
            qFatal("no dashboard");
    }
    state::AppScope &scope() { return shop.scope(); }
    // Looked up afresh at each call, and null while the router has built no dashboard; the
    // constructor's wait relies on that.
    DashboardWebScreen *screen() { return router->view()->findChild<DashboardWebScreen *>(); }
    // Some widgets exist only in certain states, such as "topProductsEmpty", so a caller may have
    // to wait for a non-null result. text() uses the result unchecked and needs a widget that is
    // already there.
    template<typename T = QWidget>
    T *find(const char *name) { return findNamed<T>(router->view(), name); }
    QString text(const char *name) { return find<QLabel>(name)->text(); }
    // Sends a press and a release to the widget as a user would, rather than calling its slot, so
    // whatever the button itself refuses stays refused.
    void click(const char *name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }

    // Puts all bills in one commit under the signed-in shop's path, which suits the handful a test
    // needs; it does not split long lists as the report fixture does. Follow it with
    // summaryShows() or another wait, since the providers hear of the bills later.
    void putBills(const std::vector<BillModel> &bills)
    {
        auto &db = *docdbOf();
        docdb::WriteBatch batch = db.batch();
        for (const BillModel &bill : bills)
            batch.set(db.doc(OfflineStorageService::basePath() + "/bills/" + bill.id()), bill.toFirestore());
        async::runSync(batch.commit());
    }
    void putExpenses(const std::vector<ExpenseModel> &expenses)
    {
        // Expenses go one at a time through the service's own save, each finished before the next
        // starts.
        for (const ExpenseModel &expense : expenses)
            async::runSync(OfflineStorageService::saveExpense(expense));
    }
    // The price is fixed because only stock and alert level matter to the warning. Passing
    // std::nullopt as `alert` makes a product without an alert.
    void addProduct(const QString &name, int stock, std::optional<int> alert)
    {
        const ProductModel product(ProductModel::Fields{.name = name, .price = 10_rs, .stock = stock, .lowStockAlert = alert});
        shop.fx.run(productsServiceProvider(scope()).value().addProduct(product));
    }
    // Only declared here: the body needs scopeDatabase(), whose header is included further down.
    docdb::DocumentDatabase *docdbOf();
    // Waits until the summary holds exactly this many bills for the chosen period and returns
    // false on timeout. hasData() is asked first because there is no value to read while loading,
    // so summaryShows(0) means an empty period that has loaded. Expenses, best sellers and chart
    // arrive separately and need waits of their own.
    bool summaryShows(int bills)
    {
        return QTest::qWaitFor([&] {
            const auto &v = salesSummaryProvider(scope()).value();
            return v.hasData() && v.value().billCount == bills;
        }, test::kWaitMs);
    }
    OverviewCard *card(const char *name) { return find<OverviewCard>(name); }
};

} // namespace

#include "core/services/service_scope.h"
docdb::DocumentDatabase *Dashboard::docdbOf() { return &scopeDatabase(); }

namespace {

// A busy Wednesday: cash, UPI, credit and a bill of an unknown method; expenses above the sales
// for the negative profit.
std::vector<BillModel> someSales()
{
    // Today's four bills make 1200 + 800 + 450 + 50 = ₹2,500. The ₹50 of unknown method counts in
    // the total but under no method, so the shares stop at 48 + 32 + 18 = 98%. The bill of 12
    // January falls in this week but not today; the one of 9 January is outside the week yet
    // inside the chart's seven days.
    return {
        billAt("b1", localAt(2026, 1, 14, 9), 1200, PaymentMethod::cash,
               {line("tea", "Tata Tea Gold 500g", 300, 3), line("soap", "Lux Soap", 50, 6)}),
        billAt("b2", localAt(2026, 1, 14, 10), 800, PaymentMethod::upi, {line("rice", "Basmati Rice 5kg", 400, 2)}),
        billAt("b3", localAt(2026, 1, 14, 11), 450, PaymentMethod::udhar, {line("oil", "Fortune Oil 1L", 150, 3)}),
        billAt("b4", localAt(2026, 1, 14, 12), 50, PaymentMethod::unknown, {line("soap", "Lux Soap", 50, 1)}),
        billAt("b5", localAt(2026, 1, 12, 12), 900, PaymentMethod::cash, {line("tea", "Tata Tea Gold 500g", 300, 3)}),
        billAt("b6", localAt(2026, 1, 9, 12), 300, PaymentMethod::upi, {line("dal", "Toor Dal 1kg", 150, 2)}),
    };
}

// A day of sales with paise: cash 10.50, UPI 10.50 and credit 0.75 (21.75), 5.25 spent, each
// amount `times` over. Rounded to rupees the methods would read 11 + 11 + 1 beside a total of 22.
std::vector<BillModel> salesWithPaise(int times = 1)
{
    // A `times` ending in 1 keeps the paise in every amount while making it long: 10.50 × 10001 is
    // 1,05,010.50 and 0.75 × 10001 is 7,500.75. The credit amount belongs to one product alone,
    // which the best sellers check relies on.
    return {
        billAt("p1", localAt(2026, 1, 14, 9), 10.50 * times, PaymentMethod::cash, {line("biscuit", "Parle-G", 5.25 * times, 2)}),
        billAt("p2", localAt(2026, 1, 14, 10), 10.50 * times, PaymentMethod::upi, {line("tea", "Masala Chai", 10.50 * times, 1)}),
        billAt("p3", localAt(2026, 1, 14, 11), 0.75 * times, PaymentMethod::udhar, {line("toffee", "Eclairs", 0.75 * times, 1)}),
    };
}
const SalesSummary kPaiseSummary{21.75_rs, 3, 10.50_rs, 10.50_rs, 0.75_rs, 7.25_rs, 5.25_rs};

// An amount as the screens write it ("₹1,234.50", "-₹0.40") read back in paise, worked out here
// without the program's formatters; none for anything else.
std::optional<qint64> paiseShown(QString text)
{
    // The sign stands before the rupee sign and paise need exactly two digits, so "₹5.5" or a
    // shortened "₹1.2L" gives no match and the caller's check fails instead of reading a wrong
    // amount.
    static const QRegularExpression amount(QStringLiteral("^(-?)₹([0-9,]+)(?:\\.([0-9]{2}))?$"));
    const auto m = amount.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    // Without a decimal part the third group is empty and converts to 0. "₹1,234.50" becomes 1234
    // × 100 + 50 = 123450 paise. Whole paise let the sums be compared exactly, with no rounding.
    const qint64 paise = m.captured(2).remove(QLatin1Char(',')).toLongLong() * 100 + m.captured(3).toLongLong();
    return m.captured(1).isEmpty() ? paise : -paise;
}

// The text of the newest snack bar in the window, if any.
QString lastSnack(QWidget *window)
{
    // With no bar up this gives an empty string instead of failing, so a caller can poll it until
    // the awaited message appears.
    const auto bars = window->findChildren<ui::SnackBar *>();
    return bars.isEmpty() ? QString() : bars.last()->text();
}

} // namespace

// Tests of the dashboard from its plain functions up to the running page. A test that needs the
// page builds its own Dashboard, so data, period and window size do not carry over to the next.
// Slots ending in _data fill the table whose rows the slot of the same name then runs through one
// by one.
class TestDashboardScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the first test, so every page is built with the light theme already
    // applied.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void rangeLabels_data()
    {
        QTest::addColumn<QDate>("first");
        QTest::addColumn<QDate>("last");
        QTest::addColumn<QString>("label");
        // One day shows its full date, a range inside one year leaves the year out, and a range
        // over New Year gives the year on both sides, since "29 Dec - 04 Jan" alone would be
        // unclear.
        QTest::newRow("one day") << QDate(2026, 1, 14) << QDate(2026, 1, 14) << "14 Jan 2026";
        QTest::newRow("one year") << QDate(2026, 1, 12) << QDate(2026, 1, 18) << "12 Jan - 18 Jan";
        QTest::newRow("across years") << QDate(2025, 12, 29) << QDate(2026, 1, 4) << "29 Dec 2025 - 04 Jan 2026";
    }
    void rangeLabels()
    {
        QFETCH(QDate, first);
        QFETCH(QDate, last);
        QFETCH(QString, label);
        // The last day given is part of the range: it appears in the label as it stands, not as
        // the day after.
        QCOMPARE(DashboardReport::rangeLabel(DateRange::days(first, last)), label);
    }

    void lowStockTextAndShares()
    {
        QCOMPARE(lowStockText(1), QStringLiteral("1 product below threshold"));
        QCOMPARE(lowStockText(2), QStringLiteral("2 products below threshold"));
        // Shares are rounded, not cut: 1/3 is 33.3 and gives 33, 2/3 is 66.7 and gives 67. A total
        // of zero or less gives 0, so an empty period never divides by zero.
        QCOMPARE(salesShare(1_rs, 3_rs), 33);
        QCOMPARE(salesShare(2_rs, 3_rs), 67);
        QCOMPARE(salesShare(5_rs, Money()), 0);
        QCOMPARE(salesShare(5_rs, -10_rs), 0);
    }

    void chartBucketsAndScale()
    {
        // The seven days end on the day asked for, here 8 to 14 January. Bills at 9:00 and at
        // 23:59:59 on the 14th share one bar of ₹150, midnight on the 8th is just inside, and one
        // second earlier is left out, whose ₹999 would stand out in any bar.
        BillTally bills;
        bills.apply("a", billAt("a", localAt(2026, 1, 14, 9), 100));
        bills.apply("b", billAt("b", localAt(2026, 1, 14, 23, 59, 59), 50));
        bills.apply("c", billAt("c", localAt(2026, 1, 8, 0, 0), 30));
        bills.apply("old", billAt("old", localAt(2026, 1, 7, 23, 59, 59), 999)); // before the window
        const ChartDays days = chartDays(bills, QDate(2026, 1, 14));
        QCOMPARE(days.front(), (ChartDay{QDate(2026, 1, 8), 30_rs}));
        QCOMPARE(days.back(), (ChartDay{QDate(2026, 1, 14), 150_rs}));
        // Index 3 is 11 January, without a bill: such a day keeps its place with a zero sum, so
        // the bars stay one per day.
        QCOMPARE(days[3].sum, Money());
        // The top of the scale leaves a fifth of room over the best day: 150 × 1.2 = 180. Without
        // sales it is 100, so bar heights are never divided by zero.
        QCOMPARE(chartScaleTop(days), 180.0);
        QCOMPARE(chartScaleTop(chartDays(BillTally(), QDate(2026, 1, 14))), 100.0);
        // 150 / 180 × 240 = 200. A day of zero is given the stub height instead, whatever the
        // scale.
        QCOMPARE(chartBarHeight(150, 180, 240), 200.0);
        QCOMPARE(chartBarHeight(0, 180, 240), SalesBarChart::kStubHeight);
        QCOMPARE(chartBarHeight(0, 100, 240), SalesBarChart::kStubHeight);
    }

    void arrowsMoveThePeriodAndNextStopsAtNow()
    {
        Dashboard d(1280);
        // Offset 0 is the current period and earlier ones are negative; pressing next at 0 must
        // leave it there, since no later period can be shown.
        d.click("nextPeriod");
        QCOMPARE(periodOffsetProvider(d.scope()).value(), 0);
        d.click("chipWeek");
        QCOMPARE(d.text("rangeLabel"), QStringLiteral("12 Jan - 18 Jan"));
        QCOMPARE(d.find<QToolButton>("previousPeriod")->toolTip(), QStringLiteral("Previous This Week"));
        QCOMPARE(d.find<QToolButton>("nextPeriod")->toolTip(), QStringLiteral("Next This Week"));
        // Three weeks back from 12 January: 5 January, 29 December, 22 December. One step forward
        // then gives offset -2.
        for (int i = 0; i < 3; ++i)
            d.click("previousPeriod");
        QCOMPARE(d.text("rangeLabel"), QStringLiteral("22 Dec - 28 Dec"));
        d.click("nextPeriod");
        QCOMPARE(periodOffsetProvider(d.scope()).value(), -2);
        d.click("chipWeek"); // the selected chip again: back to this week
        QCOMPARE(periodOffsetProvider(d.scope()).value(), 0);
        QVERIFY(d.find<ui::ChoiceChip>("chipWeek")->isChecked());
        d.click("chipToday");
        QCOMPARE(d.text("rangeLabel"), QStringLiteral("14 Jan 2026"));
    }

    void customRangeThroughThePicker()
    {
        Dashboard d(1280);
        d.click("chipCustom");
        auto *picker = d.router->view()->window()->findChild<ui::DateRangePicker *>();
        // The lambda assigns `picker` at each try and tests what it assigned, so the pointer is
        // set once the wait succeeds.
        QVERIFY(QTest::qWaitFor([&] { return (picker = d.router->view()->window()->findChild<ui::DateRangePicker *>()); }, test::kWaitMs));
        // With nothing chosen yet the picker proposes the days from a week ago up to today.
        QCOMPARE(picker->selection(), (ui::DateRangeSelection{QDate(2026, 1, 7), QDate(2026, 1, 14)}));
        QTest::mouseClick(picker->cancelButton(), Qt::LeftButton);
        // The closed picker has to be gone before the chip is clicked again, or the next search
        // could find the old one.
        QVERIFY(QTest::qWaitFor([&] { return !d.router->view()->window()->findChild<ui::DateRangePicker *>(); }, test::kWaitMs));
        // Cancelled on the first visit: still custom, showing today; no arrows.
        QVERIFY(d.find<ui::ChoiceChip>("chipCustom")->isChecked());
        QCOMPARE(d.text("rangeLabel"), QStringLiteral("14 Jan 2026"));
        QVERIFY(!d.find("previousPeriod")->isVisible());
        QVERIFY(!d.find("nextPeriod")->isVisible());

        d.click("chipCustom");
        QVERIFY(QTest::qWaitFor([&] { return (picker = d.router->view()->window()->findChild<ui::DateRangePicker *>()); }, test::kWaitMs));
        // Confirmed without touching the calendar, which accepts the proposed 7 to 14 January.
        QTest::mouseClick(picker->confirmButton(), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return customDateRangeProvider(d.scope()).value().has_value(); }, test::kWaitMs));
        QCOMPARE(d.text("rangeLabel"), QStringLiteral("07 Jan - 14 Jan"));
        d.click("chipMonth");
        // Choosing another period leaves the custom range in its provider; only the chosen period
        // changes.
        QVERIFY(customDateRangeProvider(d.scope()).value().has_value()); // kept for the next visit
    }

    void desktopCardsWithFigures()
    {
        Dashboard d(1280);
        d.putBills(someSales());
        d.putExpenses({expenseAt("e1", localAt(2026, 1, 14, 8), 3000)});
        // Four and not six: the bills of 12 and 9 January are outside today.
        QVERIFY(d.summaryShows(4));
        // Expenses come from a source of their own and may arrive after the bills. The profit
        // needs both, so it is read only after this wait.
        QVERIFY(QTest::qWaitFor([&] { return d.card("cardExpenses")->valueText() == QStringLiteral("₹3,000"); }, test::kWaitMs));
        QCOMPARE(d.card("cardTotalSales")->valueText(), QStringLiteral("₹2,500"));
        QCOMPARE(d.card("cardBilling")->valueText(), QStringLiteral("4"));
        // Shares of ₹2,500: 1200 is 48%, 800 is 32% and 450 is 18%. The missing 2% is the ₹50 bill
        // of unknown method.
        QCOMPARE(d.card("cardCash")->secondLineText(), QStringLiteral("48%"));
        QCOMPARE(d.card("cardUpi")->secondLineText(), QStringLiteral("32%"));
        QCOMPARE(d.card("cardCredit")->secondLineText(), QStringLiteral("18%"));
        // 2500 - 3000 = -500: the minus stands before the rupee sign, and a loss turns the card
        // red.
        QCOMPARE(d.card("cardProfit")->valueText(), QStringLiteral("-₹500"));
        QCOMPARE(d.card("cardProfit")->accent(), QColor(0xEF, 0x44, 0x44));
        // The best sellers of today, by units.
        auto *top = d.find<TopProductsList>("topProductsList");
        // Tea, soap, rice and oil were sold today; dal was sold only on the 9th and must not be
        // listed.
        QVERIFY(QTest::qWaitFor([&] { return top->rowTexts().size() == 4; }, test::kWaitMs));
        // Units decide the order, not revenue: soap leads with 6 + 1 = 7 units for ₹350, though
        // tea brought ₹900. Lines of one product on different bills are added up.
        QCOMPARE(top->rowTexts().first(), QStringLiteral("#1 Lux Soap|7 units sold|₹350"));
        // The chart follows the last seven days whatever the period.
        auto *chart = d.find<SalesBarChart>("salesBarChart");
        QVERIFY(QTest::qWaitFor([&] { return chart->days().back().sum == 2500_rs; }, test::kWaitMs));
        // The window starts on Thursday 8 January, so index 1 is the 9th with its one bill of
        // ₹300, although the chosen period is today only.
        QCOMPARE(chart->days()[1].sum, 300_rs);
        QCOMPARE(chart->dayLabels().first(), QStringLiteral("Thu"));
        // 2500 × 1.2 = 3000.
        QCOMPARE(chart->scaleTop(), 3000.0);
        saveScreenshot(d.router->view(), QStringLiteral("dashboard_desktop"));

        // A sale while the dashboard is open reaches the cards, the list and the chart.
        d.putBills({billAt("b7", localAt(2026, 1, 14, 15, 0, 1), 500, PaymentMethod::cash, {line("soap", "Lux Soap", 50, 10)})});
        // The new bill is dated one second after the fixed clock and still counts, as today's
        // period covers more than the time up to now.
        QVERIFY(d.summaryShows(5));
        // 2500 + 500 - 3000 = 0. A profit of exactly zero is not a loss: it has no minus and the
        // card is green.
        QVERIFY(QTest::qWaitFor([&] { return d.card("cardProfit")->valueText() == QStringLiteral("₹0"); }, test::kWaitMs));
        QCOMPARE(d.card("cardProfit")->accent(), QColor(0x22, 0xC5, 0x5E));
        QVERIFY(QTest::qWaitFor([&] { return chart->days().back().sum == 3000_rs; }, test::kWaitMs));
        // The best sellers are worked out on their own: wait for them too.
        QTRY_COMPARE(top->rowTexts().first(), QStringLiteral("#1 Lux Soap|17 units sold|₹850"));
    }

    // Sales with paise show to the paisa on the cards, the phone's block and the best sellers, so
    // that the methods add up to the total shown and the total less the expenses is the profit;
    // amounts in lakhs with paise still show whole.
    void figuresWithPaiseAddUp_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("times");
        QTest::addColumn<QStringList>("figures"); // total, cash, UPI, credit, profit, expenses
        QTest::addColumn<QString>("best");
        // The figures are read by position further down, so each list has to keep this order. Here
        // 10.50 + 10.50 + 0.75 = 21.75, and 21.75 - 5.25 = 16.50.
        const QStringList small{"₹21.75", "₹10.50", "₹10.50", "₹0.75", "₹16.50", "₹5.25"};
        // The small figures × 10001, grouped the Indian way, with two digits between commas above
        // the thousands: 21.75 × 10001 = 2,17,521.75.
        const QStringList lakhs{"₹2,17,521.75", "₹1,05,010.50", "₹1,05,010.50", "₹7,500.75", "₹1,65,016.50", "₹52,505.25"};
        QTest::newRow("desktop") << 1280 << 1 << small << "#1 Parle-G|2 units sold|₹10.50";
        QTest::newRow("phone") << 390 << 1 << small << "#1 Parle-G|2 units sold|₹10.50";
        QTest::newRow("desktop lakhs") << 1280 << 10001 << lakhs << "#1 Parle-G|2 units sold|₹1,05,010.50";
        QTest::newRow("phone tens of lakhs") << 390 << 100001
                                             << QStringList{"₹21,75,021.75", "₹10,50,010.50", "₹10,50,010.50", "₹75,000.75",
                                                            "₹16,50,016.50", "₹5,25,005.25"}
                                             << "#1 Parle-G|2 units sold|₹10,50,010.50";
        // 800 is wide enough for the cards but gives them far less room than 1280.
        QTest::newRow("tablet") << 800 << 1 << small << "#1 Parle-G|2 units sold|₹10.50";
        QTest::newRow("tablet lakhs") << 800 << 10001 << lakhs << "#1 Parle-G|2 units sold|₹1,05,010.50";
    }
    void figuresWithPaiseAddUp()
    {
        QFETCH(int, width);
        QFETCH(int, times);
        QFETCH(QStringList, figures);
        QFETCH(QString, best);
        Dashboard d(width);
        d.putBills(salesWithPaise(times));
        d.putExpenses({expenseAt("e1", localAt(2026, 1, 14, 8), 5.25 * times)});
        QVERIFY(d.summaryShows(3));
        // The phone block and the cards show the same figures in different widgets; the page
        // itself says which of them to read, so this test need not repeat the width at which they
        // change over.
        const bool phone = d.screen()->isPhone();
        // On the phone a method is an item holding a label named "amount"; the other phone figures
        // are labels with names of their own, which shown() reads directly.
        const auto methodShown = [&](const char *card, const char *item) {
            return phone ? findNamed<QLabel>(d.find(item), "amount")->text() : d.card(card)->valueText();
        };
        const auto shown = [&](const char *card, const char *label) { return phone ? d.text(label) : d.card(card)->valueText(); };
        // The expenses are waited for last, after the bill count, since the profit read below
        // depends on both.
        QTRY_COMPARE(shown("cardExpenses", "mobileExpenses"), figures.last());
        const QStringList onScreen{shown("cardTotalSales", "mobileTotal"), methodShown("cardCash", "mobileCash"),
                                   methodShown("cardUpi", "mobileUpi"), methodShown("cardCredit", "mobileCredit"),
                                   shown("cardProfit", "mobileProfit"), shown("cardExpenses", "mobileExpenses")};
        QCOMPARE(onScreen, figures);
        std::vector<qint64> paise;
        for (const QString &figure : onScreen) {
            const auto read = paiseShown(figure);
            QVERIFY2(read, qPrintable(figure));
            paise.push_back(*read);
        }
        // Positions 1 to 3 are the methods, 0 is the total, 4 the profit and 5 the expenses. In
        // paise for the small set: 1050 + 1050 + 75 = 2175 and 2175 - 525 = 1650. The sums use
        // what the page displays, so a figure rounded on its own would break them.
        QCOMPARE(paise[1] + paise[2] + paise[3], paise[0]);
        QCOMPARE(paise[0] - paise[5], paise[4]);
        // The best sellers' revenue is the sum of their lines.
        auto *top = d.find<TopProductsList>("topProductsList");
        QTRY_COMPARE(top->rowTexts().size(), 3);
        QCOMPARE(top->rowTexts().first(), best);
        // The toffee is the only product on credit, so its revenue equals the credit figure and
        // must appear in exactly one row. The cash figure would not do: biscuit and tea earn the
        // same amount.
        QVERIFY2(top->rowTexts().filter(QLatin1Char('|') + figures[3]).size() == 1, qPrintable(top->rowTexts().join(QLatin1Char(' '))));
        // Every figure shows whole.
        saveScreenshot(d.router->view(), QStringLiteral("dashboard_paise_%1_%2").arg(width).arg(times));
        // The texts on the page are checked twice, for being cut off and for being shortened; the
        // offending ones are printed on failure.
        QVERIFY2(test::cutTexts(d.screen()).isEmpty(), qPrintable(test::cutTexts(d.screen()).join(QLatin1Char('\n'))));
        QVERIFY2(test::shortenedTexts(d.screen()).isEmpty(), qPrintable(test::shortenedTexts(d.screen()).join(QLatin1Char('\n'))));
        // An amount made smaller to fit is drawn whole in its room.
        for (const FittedAmount *amount : d.screen()->findChildren<FittedAmount *>()) {
            // Only amounts on show are measured. The width is taken with the font the amount has
            // now, so one that was made smaller passes if it fits at that size.
            if (amount->isVisible())
                QVERIFY2(amount->fontMetrics().horizontalAdvance(amount->text()) <= amount->contentsRect().width(), qPrintable(amount->text()));
        }
    }

    // A best seller's revenue made smaller in a narrow window comes back to its full size when the
    // window widens.
    void fittedAmountsGrowBackWithTheWindow()
    {
        // 600 is the narrowest window that still has the desktop layout, and amounts in tens of
        // lakhs are too long for their room there.
        Dashboard d(600);
        d.putBills(salesWithPaise(100001));
        QVERIFY(d.summaryShows(3));
        auto *top = d.find<TopProductsList>("topProductsList");
        QTRY_COMPARE(top->rowTexts().size(), 3);
        // Reads the sizes anew at each call, since fitting changes the label's font while the test
        // waits.
        const auto revenueSizes = [&] {
            QList<int> sizes;
            for (const FittedAmount *revenue : top->findChildren<FittedAmount *>(QStringLiteral("revenue")))
                sizes << revenue->font().pixelSize();
            return sizes;
        };
        // One amount below the full 13 pixels is enough: the shorter ones may fit as they are.
        // Without this step the test would pass even if nothing had ever been made smaller.
        QTRY_VERIFY2(std::ranges::any_of(revenueSizes(), [](int size) { return size < 13; }),
                     qPrintable(QString::number(revenueSizes().value(0))));
        d.router->view()->resize(1440, 900);
        // Comparing the whole list asks for all three rows back at full size, not only the one
        // that had shrunk.
        QTRY_COMPARE(revenueSizes(), QList<int>({13, 13, 13}));
    }

    // Demo mode reads the demo data set: this week's demo bills, every one of them.
    void demoModeShowsTheDemoSales()
    {
        Dashboard d(1280, true);
        d.click("chipWeek");
        // The expected count and total are worked out from the demo bills themselves, over the
        // same week the page uses under the fixed clock, so the test does not depend on fixed demo
        // figures.
        const DateRange week = ReportPeriod(ReportPeriod::week).getDateRange(0);
        Money total;
        int count = 0;
        for (const BillModel &bill : DemoDataService::getBills()) {
            if (week.contains(bill.createdAt())) {
                total += bill.total();
                ++count;
            }
        }
        // With no demo bill in the week the checks below would pass on an empty page, so the data
        // must have at least one.
        QVERIFY(count > 0);
        QVERIFY(d.summaryShows(count));
        QCOMPARE(salesSummaryProvider(d.scope()).value().value().totalSales, total);
        QVERIFY(QTest::qWaitFor([&] { return d.find<TopProductsList>("topProductsList")->rowTexts().size() > 0; }, test::kWaitMs));
    }

    void emptyPeriodShowsZeros()
    {
        Dashboard d(1280);
        // Waits for a loaded summary of zero bills, so the zeros below are figures and not the
        // look of a page still loading.
        QVERIFY(d.summaryShows(0));
        QCOMPARE(d.card("cardTotalSales")->valueText(), QStringLiteral("₹0"));
        QCOMPARE(d.card("cardBilling")->valueText(), QStringLiteral("0"));
        QCOMPARE(d.card("cardCash")->secondLineText(), QStringLiteral("0%"));
        QCOMPARE(d.card("cardProfit")->accent(), QColor(0x22, 0xC5, 0x5E));
        // The label is created only once the best sellers have loaded as empty; until then find()
        // gives null.
        QVERIFY(QTest::qWaitFor([&] { return d.find<QLabel>("topProductsEmpty") != nullptr; }, test::kWaitMs));
        QCOMPARE(d.text("topProductsEmpty"), QStringLiteral("No sales data available"));
        auto *chart = d.find<SalesBarChart>("salesBarChart");
        QCOMPARE(chart->scaleTop(), 100.0);
        for (qreal value : chart->drawnValues())
            QVERIFY(value > 0); // every empty day keeps its stub
        QVERIFY(!d.find("lowStockWarning")->isVisible());
        saveScreenshot(d.router->view(), QStringLiteral("dashboard_desktop_empty"));
    }

    void topListShowsFiveOfEight()
    {
        Dashboard d(1280);
        std::vector<CartItem> lines;
        // Quantities fall from 8 to 1, so each place in the list is certain. All 36 units at ₹10
        // make the bill's ₹360, and fifth is Product 4 with 8 - 4 = 4 units for ₹40.
        for (int i = 0; i < 8; ++i)
            lines.push_back(line(QStringLiteral("p%1").arg(i), QStringLiteral("Product %1").arg(i), 10, 8 - i));
        d.putBills({billAt("many", localAt(2026, 1, 14, 9), 360, PaymentMethod::cash, lines)});
        auto *top = d.find<TopProductsList>("topProductsList");
        QVERIFY(QTest::qWaitFor([&] { return top->rowTexts().size() == 5; }, test::kWaitMs));
        QCOMPARE(top->rowTexts().last(), QStringLiteral("#5 Product 4|4 units sold|₹40"));
    }

    // The best sellers of a shop whose products differ in a word or their size read apart at
    // every width: each name whole, over two lines where one does not hold it; one unit in the
    // singular.
    void lookAlikeBestSellersReadApart_data()
    {
        QTest::addColumn<int>("width");
        // One row for each width, from the wide desktop down to 400, which has the phone layout.
        for (int width : {1366, 1280, 800, 400})
            QTest::addRow("%d", width) << width;
    }
    void lookAlikeBestSellersReadApart()
    {
        QFETCH(int, width);
        Dashboard d(width);
        // The dals differ in one word in the middle and the attas only in the pack size near the
        // end, so shortening a name at either place could make two rows look alike.
        const QStringList names{QStringLiteral("Tata Sampann Unpolished Moong Dal 1kg pk"), QStringLiteral("Aashirvaad Shudh Chakki Atta Whole Wheat 5 kg"),
                                QStringLiteral("Aashirvaad Shudh Chakki Atta Whole Wheat 10 kg"), QStringLiteral("Tata Sampann Unpolished Toor Dal 1kg pk")};
        std::vector<CartItem> lines;
        // Quantities 4, 3, 2, 1 fix the order, and the last product sells a single unit for the
        // singular text.
        for (int i = 0; i < names.size(); ++i)
            lines.push_back(line(QStringLiteral("p%1").arg(i), names[i], 100, 4 - i));
        d.putBills({billAt("alike", localAt(2026, 1, 14, 9), 1000, PaymentMethod::cash, lines)});
        auto *top = d.find<TopProductsList>("topProductsList");
        QTRY_COMPARE(top->rowTexts().size(), 4);
        QCOMPARE(top->rowTexts().last(), QStringLiteral("#4 Tata Sampann Unpolished Toor Dal 1kg pk|1 unit sold|₹100"));
        // Whether a name is shortened depends on the width its label was given, so the layout has
        // to come to rest before the labels are read.
        test::settleLayout();
        QStringList shown;
        saveScreenshot(d.router->view(), QStringLiteral("dashboard_look_alike_%1").arg(width));
        for (auto *name : top->findChildren<ui::ElidedLabel *>(QStringLiteral("name"))) {
            QVERIFY2(name->isVisible() && !name->isElided(), qPrintable(name->fullText() + QStringLiteral(" shows as ") + name->text()));
            shown << name->text();
        }
        // removeDuplicates() returns how many entries it dropped; 0 means that no two names read
        // the same on screen.
        QCOMPARE(shown.removeDuplicates(), 0);
        // Every row whole in its card.
        QVERIFY2(test::cutTexts(top).isEmpty(), qPrintable(test::cutTexts(top).join(QStringLiteral("; "))));
        QWidget *card = d.find("topProductsCard");
        // The row's corner is translated into the card's coordinates first, because a row's own
        // geometry is relative to its direct parent.
        for (QWidget *row : top->findChildren<QWidget *>(QStringLiteral("topProductRow")))
            QVERIFY(card->rect().contains(QRect(row->mapTo(card, QPoint(0, 0)), row->size())));
        saveScreenshot(d.router->view(), QStringLiteral("dashboard_look_alike_%1").arg(width));
    }

    void lowStockWarningCountsAlerts()
    {
        Dashboard d(1280);
        // Stock 2 is under the alert level of 5, so this one product brings the warning up.
        d.addProduct("Milk", 2, 5);
        d.addProduct("Bread", 10, std::nullopt); // no alert: never counted
        QVERIFY(QTest::qWaitFor([&] { return d.find("lowStockWarning")->isVisible(); }, test::kWaitMs));
        QCOMPARE(d.find<LowStockWarning>("lowStockWarning")->text(), QStringLiteral("1 product below threshold"));
        d.addProduct("Eggs", 5, 5); // at the alert level counts
        QVERIFY(QTest::qWaitFor([&] { return d.text("lowStockBadge") == QStringLiteral("2"); }, test::kWaitMs));
        QCOMPARE(d.find<LowStockWarning>("lowStockWarning")->text(), QStringLiteral("2 products below threshold"));
    }

    // Counted over the whole catalogue only: while a long one's first screenful alone is in, the
    // warning stays hidden as while it loads (the part would count one of six).
    void lowStockWarningWaitsForTheWholeCatalogue()
    {
        std::vector<ProductModel> products;
        // Items 0 and 125 to 129 have stock 10 under an alert of 20, six in all; the others have
        // an alert of 5 and do not count. Numbers padded to three digits make the order by name
        // the order by number, so the first 120 hold only item 0.
        for (int i = 0; i < 130; ++i)
            products.push_back(ProductModel(ProductModel::Fields{.name = QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0')),
                                                                 .price = 10_rs, .stock = 10,
                                                                 .lowStockAlert = i == 0 || i >= 125 ? 20 : 5}));
        Dashboard d(1280, false, products);
        auto &list = productsProvider(d.scope());
        QVERIFY(QTest::qWaitFor([&] { return list.value().hasData(); }, test::kWaitMs));
        QCOMPARE(list.value().value().size(), std::size_t(120));
        // Lets pending updates reach the page before the check, so a warning wrongly raised by the
        // partial list would have had its chance to appear.
        QCoreApplication::processEvents();
        QVERIFY(!d.find("lowStockWarning")->isVisible());
        // With the rest let go, the count goes straight to all six.
        list.holdWholeListForTests(false);
        QVERIFY(QTest::qWaitFor([&] { return d.find("lowStockWarning")->isVisible(); }, test::kWaitMs));
        QCOMPARE(d.text("lowStockBadge"), QStringLiteral("6"));
    }

    void phoneLayoutBelow600()
    {
        {
            // 600 is the first width with cards and 599 the last with the phone block. The inner
            // braces end this program before the next is built, so that two clocks, shops and
            // windows never exist together.
            Dashboard d(600);
            QVERIFY(!d.screen()->isPhone());
            QVERIFY(!d.find<QToolButton>("previousPeriod")->toolTip().isEmpty());
        }
        Dashboard d(599);
        QVERIFY(d.screen()->isPhone());
        d.putBills(someSales());
        d.putExpenses({expenseAt("e1", localAt(2026, 1, 14, 8), 3000)});
        QVERIFY(d.summaryShows(4));
        QVERIFY(QTest::qWaitFor([&] { return d.text("mobileExpenses") == QStringLiteral("₹3,000"); }, test::kWaitMs));
        QVERIFY(d.find("mobileStats")->isVisible());
        QCOMPARE(d.text("mobileTotal"), QStringLiteral("₹2,500"));
        QCOMPARE(d.text("mobileBillCount"), QStringLiteral("4"));
        QCOMPARE(d.text("mobileProfit"), QStringLiteral("-₹500"));
        // The direction of the icon is read from a property, as the picture itself cannot be
        // compared by text.
        QVERIFY(d.find("mobileProfitIcon")->property("trendingDown").toBool());
        QCOMPARE(d.find("dashboardTitle")->isVisible(), true);
        d.addProduct("Milk", 2, 5);
        QVERIFY(QTest::qWaitFor([&] { return d.find("lowStockWarning")->isVisible(); }, test::kWaitMs));
        saveScreenshot(d.router->view(), QStringLiteral("dashboard_phone"));
        // Widening the window changes the layout of the same page, and the cards must show the
        // figures already loaded, with no new bill to prompt them.
        d.router->view()->resize(1280, 900);
        QVERIFY(QTest::qWaitFor([&] { return !d.screen()->isPhone(); }, test::kWaitMs));
        QCOMPARE(d.card("cardTotalSales")->valueText(), QStringLiteral("₹2,500"));
    }

    void phoneEmpty()
    {
        Dashboard d(390);
        QVERIFY(d.summaryShows(0));
        QVERIFY(QTest::qWaitFor([&] { return d.text("mobileTotal") == QStringLiteral("₹0"); }, test::kWaitMs));
        saveScreenshot(d.router->view(), QStringLiteral("dashboard_phone_empty"));
    }

    void shareText()
    {
        const AppLocalizations en{QLocale(QLocale::English)};
        // In field order: total, bills, cash, UPI, credit, average, expenses. The average is 2500
        // / 4 = 625; the expenses have no line in the shared text.
        const SalesSummary s{2500_rs, 4, 1200_rs, 800_rs, 450_rs, 625_rs, 3000_rs};
        QCOMPARE(DashboardReport::shareText(s, en.thisWeek(), en, QStringLiteral("Asha General Stores")),
                 QStringLiteral("📊 *This Week Reports*\n\n💰 *Total Sales:* ₹2,500\n📝 *Billing:* 4\n📈 *Avg:* ₹625\n\n"
                                "💵 Cash: ₹1,200 (48%)\n📱 UPI: ₹800 (32%)\n📕 Credit: ₹450 (18%)\n\n"
                                "_Generated by Asha General Stores_"));
        // With paise, each amount to the paisa: the methods add up to the total.
        QCOMPARE(DashboardReport::shareText(kPaiseSummary, en.today(), en, QStringLiteral("Asha General Stores")),
                 QStringLiteral("📊 *Today Reports*\n\n💰 *Total Sales:* ₹21.75\n📝 *Billing:* 3\n📈 *Avg:* ₹7.25\n\n"
                                "💵 Cash: ₹10.50 (48%)\n📱 UPI: ₹10.50 (48%)\n📕 Credit: ₹0.75 (3%)\n\n"
                                "_Generated by Asha General Stores_"));
        // A summary without sales gives 0% for each method instead of dividing by a zero total.
        const QString empty = DashboardReport::shareText(SalesSummary{}, QStringLiteral("Custom"), en, QString());
        QVERIFY(empty.contains(QStringLiteral("💵 Cash: ₹0 (0%)\n📱 UPI: ₹0 (0%)\n📕 Credit: ₹0 (0%)")));
        QVERIFY(empty.endsWith(QStringLiteral("\n_Generated by _")));
    }

    void shareButtonOpensTheDialogWithTheShopName()
    {
        Dashboard d(1280);
        d.click("chipWeek");
        // Two weeks back is 29 December to 4 January, where none of the bills fall. The text is
        // still headed "This Week", as the heading follows the kind of period and not the offset;
        // the figures are therefore not checked here.
        d.click("previousPeriod");
        d.click("previousPeriod");
        d.putBills(someSales());
        // Any loaded summary will do, even an empty one; sharing is tried only after the loading
        // is over.
        QVERIFY(QTest::qWaitFor([&] {
            const auto &v = salesSummaryProvider(d.scope()).value();
            return v.hasData();
        }, test::kWaitMs));
        d.click("shareButton");
        os::ShareDialog *dialog = nullptr;
        QVERIFY(QTest::qWaitFor([&] { return (dialog = d.router->view()->window()->findChild<os::ShareDialog *>()); }, test::kWaitMs));
        QVERIFY(dialog->request().text.startsWith(QStringLiteral("📊 *This Week Reports*")));
        QVERIFY(dialog->request().text.endsWith(QStringLiteral("_Generated by Asha General Stores_")));
    }

    void exportWhileLoadingSaysSo()
    {
        Dashboard d(1280);
        // Before the figures have arrived: the summary is still loading.
        selectedPeriodProvider(d.scope()).set(ReportPeriod::month);
        // Checked right after the period is set, with no wait between, to prove that the click
        // below really meets a loading summary. Waiting for figures first would defeat the test.
        QVERIFY(salesSummaryProvider(d.scope()).value().isLoading());
        d.click("exportPdfButton");
        QVERIFY(QTest::qWaitFor([&] {
            const auto bars = d.router->view()->window()->findChildren<ui::SnackBar *>();
            return !bars.isEmpty() && bars.last()->text() == QStringLiteral("Report data is still loading...");
        }, test::kWaitMs));
    }

    // "Export PDF" saves the report in the documents folder, saying where, or prints it as a PDF
    // job; the receipt printer's raw queue is never offered for it.
    void exportPdfIsSavedOrPrintedNeverOnTheReceiptQueue()
    {
        Dashboard d(1280);
        // The fake printers go into the scope before the export first asks for a printer, so no
        // real print system takes part.
        test::FakePrintSystem &printers = test::FakePrintSystem::installIn(d.scope());
        printers.addPrinter(QStringLiteral("Counter"), true);
        printers.addPrinter(QStringLiteral("Office"));
        // Makes "Counter" the receipt printer. It has to be missing from the list below, leaving
        // only "Office" beside the documents folder.
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("Counter")));
        d.click("chipWeek");
        d.putBills(someSales());
        QVERIFY(QTest::qWaitFor([&] { return salesSummaryProvider(d.scope()).value().hasData(); }, test::kWaitMs));
        QWidget *window = d.router->view()->window();
        const auto snack = [&] {
            const auto bars = window->findChildren<ui::SnackBar *>();
            return bars.isEmpty() ? QString() : bars.last()->text();
        };

        d.click("exportPdfButton");
        QTRY_COMPARE_WITH_TIMEOUT(test::pdfDestinations(window),
                                  (QStringList{"Save as PDF in Documents", "Print on Office"}), test::kWaitMs);
        test::choosePdfDestination(window, QStringLiteral("Save as PDF in Documents"));
        // The file is named after the period's label, space included.
        const QString saved = QDir(os::Folders::documentsDir()).filePath(QStringLiteral("Sales_Report_This Week.pdf"));
        QTRY_COMPARE(snack(), QStringLiteral("Saved to ") + saved);
        QVERIFY(QFileInfo(saved).size() > 0);

        d.click("exportPdfButton");
        QTRY_VERIFY_WITH_TIMEOUT(!test::pdfDestinations(window).isEmpty(), test::kWaitMs);
        test::choosePdfDestination(window, QStringLiteral("Print on Office"));
        QTRY_COMPARE(snack(), QStringLiteral("Sent to Office"));
        // One job in all: saving to the folder before this sent nothing to a printer.
        QCOMPARE(printers.accepted.size(), 1);
        QCOMPARE(printers.accepted[0].printer, QStringLiteral("Office"));
        // The job is marked as PDF and its bytes are one, so it is not sent as raw printer data.
        QCOMPARE(printers.accepted[0].format, printing::DocumentFormat::pdf);
        QVERIFY(printers.accepted[0].document.startsWith("%PDF"));
    }

    // A PDF report that cannot be written where it goes says why in a plain sentence; the
    // failure's own words (and the file's path) go to the log.
    void aReportThatCannotBeSavedSaysWhyPlainly()
    {
        Dashboard d(1280);
        d.click("chipWeek");
        d.putBills(someSales());
        QVERIFY(QTest::qWaitFor([&] { return salesSummaryProvider(d.scope()).value().hasData(); }, test::kWaitMs));
        // The documents folder would lie under a file.
        QTemporaryDir blocked;
        // "notes" is made as an ordinary file, so a folder "notes/Documents" cannot be created
        // beneath it and the write must fail.
        QFile file(blocked.filePath(QStringLiteral("notes")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray documents = qgetenv("TOLVEX_DOCUMENTS_DIR");
        // Puts the variable back however the test ends, as a failed QVERIFY returns early;
        // otherwise later tests would go on saving into the blocked place.
        const auto restore = qScopeGuard([&] { qputenv("TOLVEX_DOCUMENTS_DIR", documents); });
        qputenv("TOLVEX_DOCUMENTS_DIR", blocked.filePath(QStringLiteral("notes/Documents")).toUtf8());
        // This also demands the message: Qt Test fails the test if it never comes. The path is
        // thus proved to be in the log while the snack bar shows only the plain sentence.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Sales report failed: Cannot write /.*/notes/Documents/Sales_Report_This Week.pdf")));
        d.click("exportPdfButton");
        QWidget *window = d.router->view()->window();
        QTRY_VERIFY_WITH_TIMEOUT(!test::pdfDestinations(window).isEmpty(), test::kWaitMs);
        test::choosePdfDestination(window, QStringLiteral("Save as PDF in Documents"));
        QTRY_COMPARE(lastSnack(window), QStringLiteral("Failed to generate report: Something went wrong. The details are in Tolvex's log."));
    }

    // Figures the access rules refuse: the report says so in a plain sentence.
    void aRefusedReportSaysWhyPlainly()
    {
        Dashboard d(1280);
        d.click("chipWeek");
        // The first figures are read while the shop still has access, so the error awaited below
        // can only come from the change of account.
        QVERIFY(QTest::qWaitFor([&] { return salesSummaryProvider(d.scope()).value().hasData(); }, test::kWaitMs));
        // The rules now see another user, while the page keeps asking for the shop's own
        // documents.
        test::signInForRules(d.shop.fx.db(), QStringLiteral("intruder"));
        d.click("chipMonth"); // read afresh, as the rules now stand
        QVERIFY(QTest::qWaitFor([&] { return salesSummaryProvider(d.scope()).value().hasError(); }, test::kWaitMs));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Sales report failed: \\[permission-denied\\]")));
        d.click("exportPdfButton");
        QWidget *window = d.router->view()->window();
        // The refusal is told at once in the snack bar, with no destination chosen by the test.
        QTRY_COMPARE(lastSnack(window),
                     QStringLiteral("Failed to generate report: The signed-in account is not allowed to do this."));
    }

    // Kept while another section shows, the page lets go of its figures: their sources close
    // and nothing they held stays, and their changes are not followed; the next visit shows the
    // same page with the figures of then, and leaving again leaves no more listeners behind.
    void returnVisitShowsTheFiguresOfThen()
    {
        Dashboard d(1280);
        docdb::DocumentDatabase &db = d.shop.fx.db();
        d.putBills(someSales());
        QVERIFY(d.summaryShows(4));
        QTRY_COMPARE(d.card("cardTotalSales")->valueText(), QStringLiteral("₹2,500"));
        // A QPointer turns null if the page is deleted, so the checks below can tell a hidden page
        // from a destroyed one.
        QPointer<DashboardWebScreen> page = d.screen();
        d.router->go(QStringLiteral("/billing"));
        QTRY_VERIFY(page && !page->isVisible());
        QCOMPARE(salesSummaryProvider(d.scope()).watcherCount(), 0);
        // Closing also drops the values: the providers are back to loading, so no old figure can
        // be taken for a current one at the next visit.
        QVERIFY(!salesSummaryProvider(d.scope()).isOpen() && !topProductsProvider(d.scope()).isOpen()
                && !dashboardBillsProvider(d.scope()).isOpen());
        QVERIFY(salesSummaryProvider(d.scope()).value().isLoading() && topProductsProvider(d.scope()).value().isLoading()
                && dashboardBillsProvider(d.scope()).value().isLoading());
        // Taken while the page is away, as the number to return to after the second visit. A
        // listener left open then would make the later count higher.
        const std::size_t listenersLeft = db.activeListenerCount();

        d.putBills({billAt("b7", localAt(2026, 1, 14, 15), 500, PaymentMethod::cash, {line("soap", "Lux Soap", 50, 10)})});
        QCOMPARE(d.card("cardTotalSales")->valueText(), QStringLiteral("₹2,500")); // hidden: not followed

        d.router->go(QStringLiteral("/dashboard"));
        // The same object as before, not a new page that merely looks alike.
        QCOMPARE(d.screen(), page.data());
        QVERIFY(page->isVisible());
        // 2500 + 500: the bill added while the page was hidden is picked up on return.
        QTRY_COMPARE(d.card("cardTotalSales")->valueText(), QStringLiteral("₹3,000"));
        QCOMPARE(d.card("cardBilling")->valueText(), QStringLiteral("5"));
        // value(0) gives an empty text while the list has no rows yet, where first() would need
        // one.
        QTRY_COMPARE(d.find<TopProductsList>("topProductsList")->rowTexts().value(0), QStringLiteral("#1 Lux Soap|17 units sold|₹850"));
        QVERIFY(salesSummaryProvider(d.scope()).watcherCount() > 0);
        // And it follows the figures again while it shows.
        d.putBills({billAt("b8", localAt(2026, 1, 14, 16), 100, PaymentMethod::upi, {line("dal", "Toor Dal 1kg", 100, 1)})});
        QTRY_COMPARE(d.card("cardTotalSales")->valueText(), QStringLiteral("₹3,100"));
        d.router->go(QStringLiteral("/billing"));
        QTRY_VERIFY(!page->isVisible());
        QCOMPARE(db.activeListenerCount(), listenersLeft);
    }

    // The page left while "Export PDF" lists the printers: nothing is asked over the section
    // that took its place.
    void leavingWhileTheExportStarts()
    {
        Dashboard d(1280);
        test::FakePrintSystem::installIn(d.scope()).addPrinter(QStringLiteral("Office"));
        d.click("chipWeek");
        d.putBills(someSales());
        QVERIFY(QTest::qWaitFor([&] { return salesSummaryProvider(d.scope()).value().hasData(); }, test::kWaitMs));
        QPointer<DashboardWebScreen> page = d.screen();
        d.click("exportPdfButton");
        // Leaves straight after the click, with no wait between, so the export is still under way
        // when the page goes.
        d.router->go(QStringLiteral("/khata"));
        test::flushDeletions();
        // Either outcome is accepted: the page may be gone or only hidden.
        QVERIFY(!page || !page->isVisible());
        // The export has to run to its end before looking for the question; checked earlier, its
        // absence would prove nothing.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Dashboard PDF report")), 0);
        QVERIFY(test::pdfDestinations(d.router->view()).isEmpty());
        QCOMPARE(d.router->location(), QStringLiteral("/khata"));
    }

    // The report's amounts: whole rupees as they are, paise kept, so the methods add up to the total.
    void pdfReportReadsBack_data()
    {
        QTest::addColumn<bool>("paise");
        QTest::addColumn<QStringList>("figures");
        QTest::newRow("whole") << false
                               << QStringList{"Total Sales ₹2,500", "Total Bills 4", "Average Bill ₹625", "Payment Breakdown",
                                              "Cash ₹1,200 (48%)", "UPI ₹800 (32%)", "Udhar ₹450 (18%)"};
        // The PDF calls credit sales "Udhar", where the cards and the shared text say "Credit".
        // The shares are rounded one by one, so 48 + 48 + 3 makes 99.
        QTest::newRow("paise") << true
                               << QStringList{"Total Sales ₹21.75", "Total Bills 3", "Average Bill ₹7.25", "Payment Breakdown",
                                              "Cash ₹10.50 (48%)", "UPI ₹10.50 (48%)", "Udhar ₹0.75 (3%)"};
    }
    void pdfReportReadsBack()
    {
        QFETCH(bool, paise);
        QFETCH(QStringList, figures);
        const SalesSummary s = paise ? kPaiseSummary : SalesSummary{2500_rs, 4, 1200_rs, 800_rs, 450_rs, 625_rs, 3000_rs};
        // The label and the dates are handed over as finished texts, so the report prints them as
        // given and works out neither.
        const QByteArray pdf = DashboardReport::pdfBytes(s, QStringLiteral("This Week"), QStringLiteral("29 Dec 2025 - 04 Jan 2026"),
                                                         QStringLiteral("Asha General Stores"));
        QVERIFY(pdf.startsWith("%PDF"));
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("report.pdf"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pdf);
        // Closing writes out what is still buffered, so the tools below read a complete file.
        file.close();
        QProcess info;
        // Needs pdfinfo and, further down, pdftotext on the machine; where either cannot be
        // started the wait returns false and the test fails.
        info.start(QStringLiteral("pdfinfo"), {path});
        QVERIFY(info.waitForFinished(10000));
        const QString meta = QString::fromUtf8(info.readAllStandardOutput());
        // The line break after the 1 keeps 10 or more pages from passing as one.
        QVERIFY2(meta.contains(QRegularExpression(QStringLiteral("Pages: +1\n"))), qPrintable(meta));
        QVERIFY2(meta.contains(QStringLiteral("(A4)")), qPrintable(meta));
        QProcess text;
        // "-layout" keeps a label and its amount on one line, and the final "-" sends the text to
        // standard output instead of a file.
        text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(10000));
        QStringList lines;
        for (const QString &l : QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            // simplified() turns the runs of spaces between columns into one, so the comparison
            // does not depend on how far apart they are printed.
            const QString simplified = l.simplified();
            if (!simplified.isEmpty())
                lines << simplified;
        }
        // The whole text is compared in order, so an extra or misplaced line fails as much as a
        // missing one.
        QCOMPARE(lines, QStringList({"Sales Report - This Week", "29 Dec 2025 - 04 Jan 2026", "Summary"}) + figures
                            + QStringList{"Generated by Asha General Stores"});
    }
};

// Provides main() with an application object and runs every slot of the class. The .moc include
// after it is needed because a class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestDashboardScreen)
#include "tst_dashboard_screen.moc"
