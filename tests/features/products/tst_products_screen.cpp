// The catalogue screen: paging, search, the three views and their stock marks, the layout at
// the width breaks, the placeholders, and the CSV import and export flows.

#include "core/services/csv_service.h"
#include "core/theme/app_theme.h"
#include "features/products/screens/add_product_modal.h"
#include "features/products/screens/products_web_screen.h"
#include "features/products/widgets/product_page_model.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icon_button.h"
#include "shared/widgets/loading_states.h"
#include "core/services/offline_storage_service.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "support/full_disk.h"
#include "support/test_database.h"

#include "products_fixture.h"
#include "support/painted_texts.h"
#include "support/test_env.h"
#include "support/text_fit.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QVBoxLayout>

using namespace tolvex;
using test::ProductsFixture;

namespace {

// The price is fixed at ₹45, which the table test relies on. A barcode left out is absent, while
// an empty QString() is a barcode that is present but blank; the SKU column tells the two apart.
ProductModel stocked(const QString &name, int stock, std::optional<int> level, std::optional<QString> barcode = {},
                     std::optional<QString> category = {})
{
    return ProductModel(ProductModel::Fields{.name = name, .price = 45_rs, .stock = stock, .lowStockAlert = level,
                                             .barcode = barcode, .category = category});
}

// A signed-in shop with the screen open in a window of the given width.
struct ScreenFixture {
    ProductsFixture f;
    // No route is followed in these tests: the route table is empty and the screen is put straight
    // into a window, so a default session is enough.
    SessionGate gate{[] { return SessionView{}; }};
    std::unique_ptr<AppRouter> router;
    // Declared after the shop's fixture and the router, so the window and the screen in it are
    // destroyed before the things the screen was built with.
    std::unique_ptr<QWidget> window;
    // Owned by the window as its child. A test that deletes the screen itself has to clear this
    // pointer.
    ProductsWebScreen *screen = nullptr;

    // `holdTheRest`: a long list's first screenful is all the screen gets until the test lets
    // the rest go (ProductsProvider::holdWholeListForTests).
    explicit ScreenFixture(const std::vector<ProductModel> &products = {}, int width = 1280, bool holdTheRest = false)
    {
        f.signInAs(QStringLiteral("asha@shop.in"));
        // The products are stored before the screen exists, so it opens on a filled list. An empty
        // list skips the write and gives the empty catalogue.
        if (!products.empty())
            f.run(f.service().addProductsBatch(products));
        router = std::make_unique<AppRouter>(RouteTable(), gate, [] { return nullptr; });
        // Set before the window opens, so that the screen's first read of the list already meets
        // the hold.
        productsProvider(f.scope()).holdWholeListForTests(holdTheRest);
        if (holdTheRest) {
            openWindow(width);
            // The whole list does not arrive while it is held, so waiting for it as open() does
            // would time out. Any data at all is enough here.
            QVERIFY(QTest::qWaitFor([&] { return productsProvider(f.scope()).value().hasData(); }, test::kWaitMs));
            return;
        }
        open(width);
    }
    // Opens the window and waits for the complete catalogue, not just its first part. An empty
    // catalogue also counts as complete. The last turn of the event loop lets the screen take in
    // what has arrived before a test reads it.
    void open(int width)
    {
        openWindow(width);
        QVERIFY(QTest::qWaitFor([&] { return productsProvider(f.scope()).wholeOrNull() != nullptr; }, test::kWaitMs));
        QCoreApplication::processEvents();
    }
    void openWindow(int width)
    {
        window = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(window.get());
        // Without margins the screen is exactly as wide as the window, which the tests at 599 and
        // 600 pixels depend on.
        layout->setContentsMargins(0, 0, 0, 0);
        screen = new ProductsWebScreen(f.scope(), *router, window.get());
        layout->addWidget(screen);
        window->resize(width, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    // Its rows are those of the page shown, so row 0 on the second page is the catalogue's 21st
    // product.
    ProductPageModel *model() { return screen->pageModel(); }
    QStringList shownNames()
    {
        QStringList names;
        for (int row = 0; row < model()->rowCount(); ++row)
            names << model()->product(row).name();
        return names;
    }
    // Reads the label whether or not it is visible; a test that cares about that checks it
    // separately.
    QString footer() { return screen->findChild<QLabel *>("productsFooterText")->text(); }
    // Hidden buttons of the same name are passed over, because the narrow and the wide layout can
    // each have their own. Gives null when none is visible, and callers use the result unchecked,
    // so a button that is not shown has to be looked for in another way.
    QPushButton *visibleButton(const char *name)
    {
        for (auto *button : screen->findChildren<QPushButton *>(QLatin1String(name))) {
            if (button->isVisible())
                return button;
        }
        return nullptr;
    }
    // Picks the visible search field in the same way, so that typed keys reach the layout in use.
    QLineEdit *search()
    {
        for (auto *field : screen->findChildren<QLineEdit *>("productsSearch")) {
            if (field->isVisible())
                return field;
        }
        return nullptr;
    }
};

} // namespace

// Products go through the service into the shop's database, come back through productsProvider,
// and reach the screen's page model, from which the table, cards and grid draw. A change to the
// stored list therefore arrives later and has to be waited for, while typing in the search and
// turning pages take effect at once and are compared directly. Tests for import and export replace
// the file pickers and start the flow without waiting, then watch for its dialog or snack bar.
class TestProductsScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light));
        // The injected full disk goes under SQLite before the shop's own file system is laid
        // over it (at the first file opened), so that it reaches the shop's file in every test.
        test::FullDisk underEverything;
    }

    void pagesOfTwenty()
    {
        // 45 products make pages of 20, 20 and 5.
        ScreenFixture s(test::numberedProducts(45));
        QCOMPARE(s.model()->rowCount(), 20);
        QCOMPARE(s.footer(), QStringLiteral("Showing 1 to 20 of 45 results"));
        QPushButton *prev = s.visibleButton("productsPrev");
        QPushButton *next = s.visibleButton("productsNext");
        // At either end of the list the button that would leave it is disabled.
        QVERIFY(!prev->isEnabled() && next->isEnabled());
        next->click();
        next->click();
        // Pages count from zero, so two clicks lead to page 2, the third one, with products 41 to
        // 45.
        QCOMPARE(s.screen->currentPage(), 2);
        QCOMPARE(s.model()->rowCount(), 5);
        QCOMPARE(s.footer(), QStringLiteral("Showing 41 to 45 of 45 results"));
        QVERIFY(prev->isEnabled() && !next->isEnabled());

        // The list shrinking pulls the page back into range.
        const ProductCatalogue list = productsProvider(s.f.scope()).value().value();
        // Removes the last 15 products and leaves 30, so the third page no longer exists and the
        // second, 21 to 30, becomes the last. The ids come from the catalogue taken before the
        // loop, so positions do not shift as products go.
        for (int i = 30; i < 45; ++i)
            s.f.run(s.f.service().deleteProduct(list.at(std::size_t(i)).id()));
        // The page number and the footer are each waited for, since the deletions reach the screen
        // through the database.
        QVERIFY(QTest::qWaitFor([&] { return s.screen->currentPage() == 1; }, test::kWaitMs));
        QTRY_COMPARE(s.footer(), QStringLiteral("Showing 21 to 30 of 30 results"));

        // Typing on a later page goes back to the first.
        QTest::keyClicks(s.search(), QStringLiteral("ITEM 00001"));
        // Staying on the second page would show nothing, because the ten matches fit on the first.
        QCOMPARE(s.screen->currentPage(), 0);
        QCOMPARE(s.model()->rowCount(), 10);
    }

    // Emptying the search shows every product again, in list order, and follows the list as it
    // changes (no positions are listed without a search).
    void anEmptiedSearchShowsEveryProductAgain()
    {
        ScreenFixture s(test::numberedProducts(45));
        // Kept as the order to return to once the search is empty.
        const QStringList firstPage = s.shownNames();
        QTest::keyClicks(s.search(), QStringLiteral("ITEM 00001"));
        QCOMPARE(s.model()->rowCount(), 10);
        // Selecting everything and deleting it empties the field in one edit, through the same key
        // events a user would cause.
        QTest::keyClick(s.search(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(s.search(), Qt::Key_Backspace);
        QTRY_COMPARE(s.footer(), QStringLiteral("Showing 1 to 20 of 45 results"));
        QCOMPARE(s.shownNames(), firstPage);
        // The name sorts ahead of the others, so it takes the first row and pushes one product off
        // the page: the new name and the first 19 of the old page make up the 20 rows.
        s.f.run(s.f.service().addProduct(stocked("Aa first of all", 4, 2)));
        QTRY_COMPARE(s.footer(), QStringLiteral("Showing 1 to 20 of 46 results"));
        QCOMPARE(s.shownNames().value(0), QStringLiteral("Aa first of all"));
        QCOMPARE(s.shownNames().mid(1), firstPage.mid(0, 19));
    }

    // A product added, marked and confirmed beyond the page shown changes the count, not the
    // page: its rows are not laid out and painted again (an import's commits land all over a
    // large list); one added on the page shows there.
    void aChangeBeyondThePageLeavesItsRowsAlone()
    {
        ScreenFixture s(test::numberedProducts(45));
        // Watching begins after the list has loaded, so the resets made while opening are not
        // counted.
        QSignalSpy resets(s.model(), &QAbstractItemModel::modelReset);
        // Offline, the added product is listed but stays unconfirmed, so the test sees both steps
        // apart: the count rising to 46 now and the mark clearing once the network is back.
        s.f.run(s.f.db().disableNetwork());
        s.f.run(s.f.service().addProduct(stocked("Zz beyond the page", 4, 2)));
        QTRY_COMPARE(s.footer(), QStringLiteral("Showing 1 to 20 of 46 results"));
        s.f.run(s.f.db().enableNetwork());
        s.f.run(s.f.db().waitForPendingWrites());
        // An empty set of unconfirmed products means that the confirmation has reached the app.
        // Checking the resets any earlier could miss one that the confirmation causes.
        QTRY_VERIFY(productsSyncStatusProvider(s.f.scope()).value().hasData()
                    && productsSyncStatusProvider(s.f.scope()).value().value().isEmpty());
        // Gives a reset still queued the chance to happen before the count is taken.
        QCoreApplication::processEvents();
        QCOMPARE(resets.count(), 0);
        // The counterpart: a product that lands on the page must reset the model, which also shows
        // that the spy would have noticed a reset above.
        s.f.run(s.f.service().addProduct(stocked("Aa on the page", 4, 2)));
        QTRY_COMPARE(s.shownNames().value(0), QStringLiteral("Aa on the page"));
        QVERIFY(resets.count() > 0);
        // The page still holds 20 rows, as the last product moved on to the next page.
        QCOMPARE(s.model()->rowCount(), 20);
    }

    void exactlyTwentyAndTwentyOne()
    {
        ScreenFixture s(test::numberedProducts(21));
        QCOMPARE(s.footer(), QStringLiteral("Showing 1 to 20 of 21 results"));
        s.visibleButton("productsNext")->click();
        QCOMPARE(s.model()->rowCount(), 1);
        // The second page holds just the 21st product, so deleting its row 0 takes the whole page
        // away.
        s.f.run(s.f.service().deleteProduct(s.model()->product(0).id()));
        QVERIFY(QTest::qWaitFor([&] { return s.footer() == QStringLiteral("Showing 1 to 20 of 20 results"); }, test::kWaitMs));
        // With exactly 20 products there is one page, not a second empty one, so neither button
        // leads anywhere.
        QVERIFY(!s.visibleButton("productsPrev")->isEnabled() && !s.visibleButton("productsNext")->isEnabled());
    }

    void searchMatchesNameBarcodeAndCategory()
    {
        // Each product leaves something out, a barcode, a category or a stock level, so the search
        // also has to get past fields that are absent.
        ScreenFixture s({stocked("Basmati rice", 5, 2, QStringLiteral("8901234"), QStringLiteral("Grains")),
                         stocked("Tea", 5, 2, QStringLiteral("5550001")), stocked("Soap", 5, std::nullopt, {}, QStringLiteral("Bath"))});
        // Keys typed into the field are added to what it holds, so it is cleared before each
        // search.
        auto searchFor = [&](const QString &text) {
            s.search()->clear();
            QTest::keyClicks(s.search(), text);
            return s.shownNames();
        };
        // The name is stored as "Basmati rice", so this needs a match that ignores case.
        QCOMPARE(searchFor("RICE"), QStringList{"Basmati rice"});
        QCOMPARE(searchFor("5550"), QStringList{"Tea"});
        QCOMPARE(searchFor("bath"), QStringList{"Soap"});
        // A match may begin inside a word, not just at its start.
        QCOMPARE(searchFor("oap"), QStringList{"Soap"});
        QCOMPARE(searchFor("zzz"), QStringList{});
        auto *empty = s.screen->findChild<EmptyState *>("productsEmpty");
        QVERIFY(empty && empty->isVisible());
        // A search without results has its own message and no button for adding a product, unlike
        // a catalogue that is empty.
        QCOMPARE(empty->message(), QStringLiteral("No data available"));
        QVERIFY(!empty->actionButton());
    }

    void stockMarksAndCells()
    {
        // The list is in name order, so the leading letters A to E fix which row each product has.
        ScreenFixture s({stocked("A five at five", 5, 5), stocked("B six at five", 6, 5), stocked("C none", 0, 5),
                         stocked("D negative", -3, std::nullopt), stocked("E no level", 1, std::nullopt, QString())});
        auto cell = [&](int row, int column) { return s.model()->index(row, column).data().toString(); };
        // The level itself counts as low: 5 at a level of 5 is marked, and 6 in the next row is
        // not.
        QCOMPARE(cell(0, ProductPageModel::StockColumn), QStringLiteral("5 (Low)"));
        QCOMPARE(cell(1, ProductPageModel::StockColumn), QStringLiteral("6 in stock"));
        QCOMPARE(cell(2, ProductPageModel::StockColumn), QStringLiteral("Out of stock"));
        // A negative stock reads as out of stock, with or without a level, and the number is not
        // shown.
        QCOMPARE(cell(3, ProductPageModel::StockColumn), QStringLiteral("Out of stock"));
        // Without a level nothing is low until it runs out, so a single unit is simply in stock.
        QCOMPARE(cell(4, ProductPageModel::StockColumn), QStringLiteral("1 in stock"));
        QCOMPARE(cell(0, ProductPageModel::SkuColumn), QStringLiteral("N/A"));
        QCOMPARE(cell(4, ProductPageModel::SkuColumn), QString()); // an empty barcode is not a missing one
        // A missing category shows a dash, where a missing barcode shows "N/A".
        QCOMPARE(cell(0, ProductPageModel::CategoryColumn), QStringLiteral("\u2014"));
        QCOMPARE(cell(0, ProductPageModel::PriceColumn), QStringLiteral("₹45"));
        QCOMPARE(s.model()->headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("Product Name"));
        test::saveScreenshot(s.screen, QStringLiteral("products_table_desktop"));
    }

    // Prices with paise show to the paisa in each view of the list, as the till sells them and
    // the product stores them; whole prices stay whole.
    void pricesShowToThePaisa_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("grid");
        QTest::addColumn<QString>("view");
        QTest::newRow("table") << 1280 << false << "productsTable";
        QTest::newRow("grid") << 1280 << true << "productsGrid";
        // 480 is below the 600 pixel break, so the list appears as cards instead of the table.
        QTest::newRow("phone cards") << 480 << false << "productsCards";
        QTest::newRow("phone grid") << 480 << true << "productsGrid";
    }
    void pricesShowToThePaisa()
    {
        QFETCH(int, width);
        QFETCH(bool, grid);
        QFETCH(QString, view);
        const auto priced = [](const QString &name, Money price) { return ProductModel(ProductModel::Fields{.name = name, .price = price, .stock = 5}); };
        ScreenFixture s({priced(QStringLiteral("Toor Dal 1kg"), 44.50_rs), priced(QStringLiteral("Cow Ghee 15kg Tin"), 8999.05_rs),
                         priced(QStringLiteral("Lux Soap"), 45_rs)},
                        width);
        if (grid) {
            // A toggle of the other layout may exist while hidden, so only the visible one is
            // clicked.
            for (auto *toggle : s.screen->findChildren<ui::IconButton *>("productsGridToggle")) {
                if (toggle->isVisible())
                    toggle->click();
            }
        }
        auto *shown = s.screen->findChild<QAbstractItemView *>(view);
        QTRY_VERIFY(shown->isVisible());
        // Filled again on each try below, so the later checks and the failure messages use the
        // texts of the last painting.
        QStringList painted;
        // (A list lays its items out a moment after it shows.)
        QTRY_VERIFY2((painted = test::paintedTexts([&](QPainter &p) { shown->viewport()->render(&p); }, shown->viewport()->size()))
                         .contains(QStringLiteral("Lux Soap")),
                     qPrintable(painted.join(QLatin1Char('|'))));
        // Looks at the text actually painted, so a view that formats the price itself is tested as
        // well as the model.
        QVERIFY2(painted.contains(QStringLiteral("₹44.50")) && painted.contains(QStringLiteral("₹8,999.05")),
                 qPrintable(painted.join(QLatin1Char('|'))));
        // Exactly one, for the soap: a price of 44.50 rounded to whole rupees would paint a second
        // "₹45".
        QCOMPARE(painted.count(QStringLiteral("₹45")), 1);
        QVERIFY(test::cutItemTexts(s.screen).isEmpty());
    }

    // Long names of one brand stay told apart: the table keeps their ends, and the whole name
    // shows on hover.
    void longNamesKeepTheirDistinguishingEnd()
    {
        // The two names differ in nothing but their last four characters, "400g" and "800g".
        const QString stem = QStringLiteral("Britannia Bread Whole Wheat Family Pack Fresh Baked Daily Soft Sandwich Slices Value Saver Combo Offer With Extra Fibre And Multigrain Goodness ");
        ScreenFixture s({stocked(stem + QStringLiteral("400g"), 5, 1), stocked(stem + QStringLiteral("800g"), 5, 1)}, 1024);
        QTRY_COMPARE(s.model()->rowCount(), 2);
        auto *table = s.screen->findChild<QTableView *>(QStringLiteral("productsTable"));
        QTRY_VERIFY(table->isVisible());
        const QModelIndex first = s.model()->index(0, ProductPageModel::NameColumn);
        const QModelIndex second = s.model()->index(1, ProductPageModel::NameColumn);
        // Makes sure of the premise: if the column were wide enough for the names, they would
        // differ without any shortening and the test would prove nothing.
        QVERIFY2(table->fontMetrics().horizontalAdvance(stem) > table->visualRect(first).width(), "the names are shortened");
        // Both cells are cut from one picture. Had the ends been dropped, the two cells would show
        // the same shortened text.
        const QImage shot = table->viewport()->grab().toImage();
        const QImage a = shot.copy(table->visualRect(first));
        const QImage b = shot.copy(table->visualRect(second));
        QVERIFY2(a != b, "the two names are painted alike");
        QCOMPARE(first.data(Qt::ToolTipRole).toString(), stem + QStringLiteral("400g"));
    }

    void pendingMarkShowsUntilConfirmed()
    {
        ScreenFixture s({stocked("Tea", 4, 2)});
        s.f.run(s.f.db().disableNetwork());
        s.f.run(s.f.service().addProduct(stocked("Coffee", 4, 2)));
        // Coffee sorts before Tea, so the new product is row 0 and the one already confirmed is
        // row 1, which must stay unmarked.
        QVERIFY(QTest::qWaitFor([&] { return s.model()->rowCount() == 2 && s.model()->isPending(0); }, test::kWaitMs));
        // The note is added on a second line, so the tooltip still begins with the whole name.
        QCOMPARE(s.model()->index(0, 0).data(Qt::ToolTipRole).toString(), QStringLiteral("Coffee\nNot synced to cloud"));
        QVERIFY(!s.model()->isPending(1));
        s.f.run(s.f.db().enableNetwork());
        QVERIFY(QTest::qWaitFor([&] { return !s.model()->isPending(0); }, test::kWaitMs));
    }

    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("narrow");
        QTest::addColumn<int>("columns");
        // Widths on either side of each break: 599 is the last narrow one and 600 the first wide
        // one, and the fifth grid column comes at 1440, not at 1439.
        QTest::newRow("599") << 599 << true << 2;
        QTest::newRow("600") << 600 << false << 3;
        QTest::newRow("1439") << 1439 << false << 4;
        QTest::newRow("1440") << 1440 << false << 5;
    }
    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, narrow);
        QFETCH(int, columns);
        ScreenFixture s(test::numberedProducts(25), width);
        // Computed from the width alone, so it needs no view to be showing.
        QCOMPARE(ProductsWebScreen::gridColumns(width), columns);
        QCOMPARE(s.screen->findChild<QWidget *>("productsNarrowHeader")->isVisible(), narrow);
        // The narrow layout has its own wording, "products" for "results" and "Prev" for
        // "Previous".
        QCOMPARE(s.footer(), narrow ? QStringLiteral("Showing 1 to 20 of 25 products") : QStringLiteral("Showing 1 to 20 of 25 results"));
        QCOMPARE(s.visibleButton("productsPrev")->text(), narrow ? QStringLiteral("Prev") : QStringLiteral("Previous"));
        QCOMPARE(s.screen->findChild<QTableView *>("productsTable")->isVisible(), !narrow);
        QCOMPARE(s.screen->findChild<QListView *>("productsCards")->isVisible(), narrow);
        // Until now the table or the cards were showing, depending on the width; from here on the
        // grid is, at any of the four widths.
        for (auto *toggle : s.screen->findChildren<ui::IconButton *>("productsGridToggle")) {
            if (toggle->isVisible())
                toggle->click();
        }
        auto *grid = s.screen->findChild<QListView *>("productsGrid");
        QVERIFY(grid->isVisible());
        QVERIFY(s.screen->isGridView());
        QCOMPARE(s.screen->currentPage(), 0);
        // The narrowest and the widest row are enough for the pictures and for the check that no
        // text field is clipped.
        if (width == 599 || width == 1440) {
            test::saveScreenshot(s.screen, QStringLiteral("products_grid_%1").arg(width));
            QCOMPARE(test::clippedTextFields(s.screen), QStringList());
            // Back to the list view, because the cards are pictured at the narrow width.
            for (auto *toggle : s.screen->findChildren<ui::IconButton *>("productsListToggle")) {
                if (toggle->isVisible())
                    toggle->click();
            }
            if (narrow)
                test::saveScreenshot(s.screen, QStringLiteral("products_cards_phone"));
        }
    }

    void emptyCatalogueOffersTheAddButton()
    {
        // No products are given, so the catalogue arrives complete but empty, which is not the
        // same as still loading.
        ScreenFixture s;
        auto *empty = s.screen->findChild<EmptyState *>("productsEmpty");
        QVERIFY(empty && empty->isVisible());
        QCOMPARE(empty->title(), QStringLiteral("No products yet"));
        QCOMPARE(empty->message(), QStringLiteral("Add your first product to get started"));
        QCOMPARE(empty->actionButton()->text(), QStringLiteral("Add Product"));
        empty->actionButton()->click();
        // Searched for from the window, so the form is found whether it opens inside the screen or
        // over it.
        QVERIFY(QTest::qWaitFor([&] { return s.window->findChild<AddProductModal *>(); }, test::kWaitMs));
        test::saveScreenshot(s.screen, QStringLiteral("products_add_sheet_desktop"));
    }

    void failedListShowsRetry()
    {
        ScreenFixture s({stocked("Tea", 4, 2)});
        test::signOutForRules(s.f.db()); // the database now refuses the shop's own list
        // Makes the provider read the list again; what it already holds was read while access was
        // still allowed.
        productsProvider(s.f.scope()).invalidate();
        QVERIFY(QTest::qWaitFor([&] { return s.screen->findChild<ErrorState *>("productsError"); }, test::kWaitMs));
        auto *error = s.screen->findChild<ErrorState *>("productsError");
        QCOMPARE(error->message(), QStringLiteral("Something went wrong"));
        // Drops the six characters of "users/" in front of the shop's id, since the rules are
        // signed in with the id alone. This has to come before the retry, which would otherwise be
        // refused again.
        test::signInForRules(s.f.db(), OfflineStorageService::basePath().mid(6));
        error->retryButton()->click();
        QVERIFY(QTest::qWaitFor([&] { return s.model()->rowCount() == 1; }, test::kWaitMs));
    }

    void importShowsProgressAndResult()
    {
        ScreenFixture s;
        const QString path = s.f.accounts().env().path(QStringLiteral("in.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray csv = "name,price,barcode\n";
        // Barcodes get two leading zeros, so item 7 carries "007". Were they read as numbers, the
        // zeros would be lost and the lookup at the end would fail.
        for (int i = 0; i < 1000; ++i)
            csv += "Item " + QByteArray::number(i) + ",10,00" + QByteArray::number(i) + "\n";
        // Two rows that cannot be imported: row 1001 has no name and row 1002 has a price that is
        // not a number. Rows are counted from 1 after the header.
        csv += ",5,\nBad,abc,\n";
        file.write(csv);
        // Closing writes out what is buffered, so the import reads the complete file.
        file.close();
        // Answers at once with the path, so no file dialog opens and waits for a user.
        ProductCsvService::setOpenPicker([&] { return std::optional<QString>(path); });
        QStringList progress;
        QTimer poll;
        // The progress text is replaced as the upload goes on, so it is sampled every millisecond,
        // and a text is kept when it differs from the last one. The timer is a local, so sampling
        // ends before the list and the fixture it uses are destroyed.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (auto *label = s.window->findChild<QLabel *>("importProgressText"); label && label->isVisible()
                && (progress.isEmpty() || progress.last() != label->text()))
                progress << label->text();
        });
        poll.start(1);
        async::fireAndForget(ProductsWebScreen::handleImportCsv(s.screen));
        QVERIFY(QTest::qWaitFor([&] { return s.window->findChild<QWidget *>("importResultDialog"); }, test::kWaitMs));
        auto *result = s.window->findChild<QWidget *>("importResultDialog");
        // Rows that fail do not stop the import: the 1000 good ones are added, and the title turns
        // to a warning.
        QCOMPARE(result->findChild<QLabel *>("importResultTitle")->text(), QStringLiteral("Import Completed with Warnings"));
        QCOMPARE(result->findChild<QLabel *>("importResultAdded")->text(), QStringLiteral("1000 products added"));
        QCOMPARE(result->findChild<QLabel *>("importResultSkipped")->text(), QStringLiteral("2 rows skipped"));
        QCOMPARE(result->findChild<QLabel *>("importResultError")->text(), QStringLiteral("• Row 1002: Invalid price \"abc\""));
        // A count short of the total shows that progress is reported during the upload, not just
        // at its end.
        QVERIFY(progress.contains(QStringLiteral("980 / 1000 products uploaded")));
        test::saveScreenshot(result, QStringLiteral("products_import_result"));
        // The list is checked after the dialog is closed, and again with a wait, as the new
        // products come in through the provider.
        result->findChild<QPushButton *>("importResultOk")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.footer() == QStringLiteral("Showing 1 to 20 of 1000 results"); }, test::kWaitMs));
        QVERIFY(productsProvider(s.f.scope()).value().value().findByBarcode(QStringLiteral("007")));
    }

    // An import whose commit fails on a full disk says why in a plain sentence; the database's
    // words and the file's path go to the log.
    void anImportThatFailsSaysWhyPlainly()
    {
        // Declared before the fixture, so it is in place when the shop's database opens and
        // outlasts it.
        test::FullDisk disk;
        ScreenFixture s;
        const QString path = s.f.accounts().env().path(QStringLiteral("in.csv"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("name,price\nTea,10\nRice,20\n");
        file.close();
        ProductCsvService::setOpenPicker([&] { return std::optional<QString>(path); });
        // Filled after the sign-in and the opening of the screen, so that the import's own write
        // is what fails.
        disk.fill();
        // Has to be set up before the import starts. It is also a check: the test fails if this
        // message, with the path and the database's own words, never reaches the log.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Products upload failed: .*/.*disk is full")));
        async::fireAndForget(ProductsWebScreen::handleImportCsv(s.screen));
        QVERIFY(QTest::qWaitFor([&] { return s.window->findChild<QWidget *>("importResultDialog"); }, test::kWaitMs));
        // Room is made again as soon as the failure is reported, so closing the dialog and tearing
        // down the shop run on a working disk.
        disk.makeRoom();
        auto *result = s.window->findChild<QWidget *>("importResultDialog");
        auto *said = result->findChild<QLabel *>("importResultError");
        // Checked first, because the comparison that follows would dereference a null label.
        QVERIFY2(said, "the import says no error");
        QCOMPARE(said->text(), QStringLiteral("• Upload failed: There is no space left on the disk. Free some space on it and try again."));
        result->findChild<QPushButton *>("importResultOk")->click();
    }

    void exportWritesEveryProduct()
    {
        ScreenFixture empty;
        // No picker is set and nothing is waited for: the message has to appear before the export
        // first gives way to the event loop.
        async::fireAndForget(ProductsWebScreen::handleExportCsv(empty.screen));
        QCOMPARE(ui::SnackBarHost::of(empty.screen)->current()->text(), QStringLiteral("No products to export"));

        ScreenFixture s(test::numberedProducts(130));
        const QString path = s.f.accounts().env().path(QStringLiteral("out.csv"));
        // The picker ignores the argument it is given and answers with a path in the test's own
        // directory.
        ProductCsvService::setSavePicker([&](const QString &) { return std::optional<QString>(path); });
        async::fireAndForget(ProductsWebScreen::handleExportCsv(s.screen));
        QVERIFY(QTest::qWaitFor([&] { return ui::SnackBarHost::of(s.screen)->current(); }, test::kWaitMs));
        QCOMPARE(ui::SnackBarHost::of(s.screen)->current()->text(), QStringLiteral("✅ Exported 130 products to CSV"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Lines end in a carriage return and a line feed, so the pairs are counted, not single
        // line feeds.
        QCOMPARE(file.readAll().count("\r\n"), 130);
    }

    // A long list's first screenful is not the catalogue: while the rest is read the screen
    // shows as loading (no count, no pages taken from the part), and an export waits for it.
    void aLongListShowsAsLoadingUntilItIsWhole()
    {
        // 130 products are more than the first part holds, so the provider has data here that is
        // not yet complete.
        ScreenFixture s(test::numberedProducts(130), 1280, /*holdTheRest=*/true);
        // A reference to the provider itself, so each value() below reads its current state.
        auto &list = productsProvider(s.f.scope());
        QVERIFY(!list.value().value().isComplete());
        QVERIFY(s.screen->findChild<QWidget *>("productsLoading")->isVisible());
        QVERIFY(!s.screen->findChild<QLabel *>("productsFooterText")->isVisible());

        const QString path = s.f.accounts().env().path(QStringLiteral("out.csv"));
        ProductCsvService::setSavePicker([&](const QString &) { return std::optional<QString>(path); });
        async::fireAndForget(ProductsWebScreen::handleExportCsv(s.screen));
        // One turn of the event loop lets the export go as far as it can. No snack bar then means
        // that it neither finished with the part nor took the list for empty.
        QCoreApplication::processEvents();
        QVERIFY(!ui::SnackBarHost::of(s.screen)->current());

        // Lets the rest through, which releases both the screen and the export waiting on it.
        list.holdWholeListForTests(false);
        QTRY_COMPARE(s.footer(), QStringLiteral("Showing 1 to 20 of 130 results"));
        QVERIFY(s.screen->findChild<QLabel *>("productsFooterText")->isVisible());
        QTRY_VERIFY(ui::SnackBarHost::of(s.screen)->current());
        // The full number shows that the export began with the complete list and not with the part
        // held at the time.
        QCOMPARE(ui::SnackBarHost::of(s.screen)->current()->text(), QStringLiteral("✅ Exported 130 products to CSV"));
    }

    // The page closed while its export writes: the file is written, nothing reaches the page.
    void leavingWhileAnExportRuns()
    {
        ScreenFixture s(test::numberedProducts(30));
        const QString path = s.f.accounts().env().path(QStringLiteral("left.csv"));
        ProductCsvService::setSavePicker([&](const QString &) { return std::optional<QString>(path); });
        // Turns null by itself when the screen is deleted, which the check after the deletion
        // relies on.
        QPointer<ProductsWebScreen> screen = s.screen;
        // The task gets a name, so that its end can be observed once there is no page left to show
        // a message.
        async::fireAndForget(ProductsWebScreen::handleExportCsv(s.screen), QStringLiteral("Left export"));
        // Clears the fixture's pointer as it deletes the screen. Qt takes a deleted child off its
        // parent, so the window does not delete it a second time.
        delete std::exchange(s.screen, nullptr);
        QVERIFY(!screen);
        // The export has to run to its end without the page; the file is looked for after that,
        // when it should have been written.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Left export")), 0);
        QVERIFY(QFile::exists(path));
    }
};

QTEST_MAIN(TestProductsScreen)
#include "tst_products_screen.moc"
