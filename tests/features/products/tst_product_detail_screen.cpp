// The product page: its states, its tiles and banners, the stock adjustment and deletion.

#include "core/theme/app_theme.h"
#include "features/products/screens/product_detail_screen.h"
#include "models/theme_settings_model.h"
#include "platform/ui/text_label.h"
#include "platform/async/async.h"
#include "platform/ui/chips.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/loading_states.h"

#include "products_fixture.h"
#include "support/test_env.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace tolvex;
using test::ProductsFixture;

namespace {

// A product named Toor Dal sold by the kilogram, so expected stock texts end in "Kilogram". The
// price is ₹50 unless given, and the profit figures in the tests are worked out from that. A level
// or cost left out stays absent in the model, which the page shows differently from zero.
ProductModel product(int stock, std::optional<int> level, std::optional<double> cost = std::nullopt,
                     std::optional<QString> barcode = std::nullopt, double price = 50)
{
    // The cost is tested for presence, not for value: 0.0 is stored as a purchase price of ₹0,
    // while nullopt stores no purchase price at all.
    return ProductModel(ProductModel::Fields{.name = QStringLiteral("Toor Dal"), .price = Money::fromRupees(price),
                                             .purchasePrice = cost ? std::optional<Money>(Money::fromRupees(*cost)) : std::nullopt,
                                             .stock = stock, .unit = ProductUnit::kg, .lowStockAlert = level, .barcode = barcode});
}

// A signed-in shop with the page pushed over a plain list page.
struct DetailFixture {
    // Members are destroyed in reverse order, so the router goes first and this, whose scope the
    // page was built with, goes last.
    ProductsFixture f;
    QString uid;
    QString id;
    // The session is fixed as logged in and set up. It does not follow the sign-in made in the
    // constructor.
    SessionGate gate{[] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true}; }};
    std::unique_ptr<AppRouter> router;

    // The product is stored before any route opens, because the page is reached by the id that
    // storing returns. Without a product the id is "missing", which was never added, and the page
    // ends in its error state. A failed check in a constructor returns from the constructor alone,
    // so the test body still runs after it.
    explicit DetailFixture(std::optional<ProductModel> stored, int width = 1280)
    {
        uid = f.signInAs(QStringLiteral("asha@shop.in"));
        id = stored ? f.run(f.service().addProduct(*stored)) : QStringLiteral("missing");
        RouteTable table;
        // The build function runs long after this constructor's locals are gone, so it captures a
        // copy of this pointer, which points into the fixture's own member.
        state::AppScope *scope = &f.scope();
        RouteDef list;
        list.pattern = QStringLiteral("/products");
        list.build = [](const RouteContext &) { return new QWidget; };
        table.add(list);
        RouteDef page;
        page.pattern = QStringLiteral("/product/:id");
        page.build = [scope](const RouteContext &c) { return new ProductDetailScreen(*scope, *c.router, c.param(QStringLiteral("id"))); };
        table.add(page);
        // The table is moved into the router, so both routes have to be in it by now.
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        // The size is set before the first navigation, so the page is laid out at the tested width
        // from the start.
        router->view()->resize(width, 900);
        router->view()->show();
        // The list goes underneath first, so that a deleted product's page has somewhere to return
        // to.
        router->go(QStringLiteral("/products"));
        router->push(QStringLiteral("/product/") + id);
        // Waits for the outcome of the load, whichever it is: the error state of a missing product
        // also has no loading indicator.
        QVERIFY(QTest::qWaitFor([&] { return screen() && !screen()->findChild<LoadingIndicator *>(); }, test::kWaitMs));
        test::settleLayout(); // a page put into a shown layout shows on the next turn
    }
    // Looked up afresh on each call, since the page may be replaced or deleted. It gives null once
    // the page is gone, so the helpers that search inside the page need it still open.
    ProductDetailScreen *screen() { return router->view()->findChild<ProductDetailScreen *>(); }
    // The shown widget of that name (a replaced page may linger until it is deleted).
    template<typename T = QWidget>
    T *shown(const char *name)
    {
        for (T *w : screen()->findChildren<T *>(QLatin1String(name))) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    QString text(const char *name)
    {
        // A label that is absent or hidden gives an empty string, so a comparison with the
        // expected text fails instead of crashing.
        auto *label = shown<QLabel>(name);
        return label ? label->text() : QString();
    }
    QColor tileColor(const char *name)
    {
        // An absent tile gives an invalid colour, which equals neither kGreen nor kRed.
        auto *tile = shown(name);
        return tile ? tile->property("tileColor").value<QColor>() : QColor();
    }
    bool has(const char *name) { return shown(name) != nullptr; }
    QString snack()
    {
        // The bar is sought from the router's view, not from the page, so its text can still be
        // read after the page has closed.
        auto *bar = ui::SnackBarHost::of(router->view())->current();
        return bar ? bar->text() : QString();
    }
    // Reads the stored document, not the page. The result is dereferenced, so the product must
    // still exist; the deletion test checks the read itself instead.
    int storedStock() { return f.serverRead(QStringLiteral("users/%1/products/%2").arg(uid, id))->value("stock").toInt(); }
};

const QColor kGreen(0x22, 0xC5, 0x5E);
const QColor kRed(0xEF, 0x44, 0x44);

} // namespace

// Apart from the stock arithmetic, each test opens a page of its own through DetailFixture and
// reads it by the object names of its widgets. Renaming a widget in the screen therefore breaks
// tests here. Changes are checked twice, in the stored document and on the page, and with a wait
// where the page answers later.
class TestProductDetailScreen : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // Removing keeps the result between 0 and 999999, so 4 - 10 gives 0 and 2000000 - 1 gives
    // 999999. Adding is not held to that ceiling: 999999 + 5 gives 1000004.
    void stockArithmetic_data()
    {
        QTest::addColumn<int>("stock");
        QTest::addColumn<int>("quantity");
        QTest::addColumn<bool>("add");
        QTest::addColumn<int>("expected");
        QTest::newRow("remove below zero") << 4 << 10 << false << 0;
        QTest::newRow("remove") << 10 << 3 << false << 7;
        QTest::newRow("remove above the ceiling") << 2000000 << 1 << false << 999999;
        QTest::newRow("add past the ceiling") << 999999 << 5 << true << 1000004;
        // The plain sum would be INT_MAX + 4, which overflows an int, so the limit has to be
        // applied without first forming that sum in an int.
        QTest::newRow("add at the largest number") << INT_MAX - 1 << 5 << true << INT_MAX;
    }
    void stockArithmetic()
    {
        QFETCH(int, stock);
        QFETCH(int, quantity);
        QFETCH(bool, add);
        QTEST(ProductDetailScreen::adjustedStock(stock, quantity, add), "expected");
    }

    // Each case has its own block, so one shop and its page are torn down before the next are
    // built.
    void tilesAndBanners()
    {
        {
            // A cost of zero leaves nothing to divide by, so the percentage is a dash, while the
            // profit per unit is still 50 - 0 = ₹50.
            DetailFixture d(product(0, 5, 0.0, QStringLiteral("0089")));
            QCOMPARE(d.text("lowStockBannerText"), QStringLiteral("Out of stock!"));
            QCOMPARE(d.tileColor("currentStockTile"), kRed);
            QCOMPARE(d.text("profitPercentTileValue"), QStringLiteral("-"));
            // With no percentage to show the tile is red, even though the unit makes a profit.
            QCOMPARE(d.tileColor("profitPercentTile"), kRed);
            QCOMPARE(d.text("profitPerUnitTileValue"), QStringLiteral("₹50"));
            QCOMPARE(d.text("productDetailBarcode"), QStringLiteral("0089"));
            QCOMPARE(d.text("currentStockTileValue"), QStringLiteral("0 Kilogram"));
            test::saveScreenshot(d.screen(), QStringLiteral("product_detail_desktop"));
        }
        {
            // Stock 3 is above zero but within the level of 5, so the banner says low and not out
            // of stock.
            DetailFixture d(product(3, 5, 60.0));
            QCOMPARE(d.text("lowStockBannerText"), QStringLiteral("Low stock - Reorder soon"));
            QCOMPARE(d.tileColor("profitPerUnitTile"), kRed); // price below cost
            // The percentage is taken on the cost, not on the price: (50 - 60) / 60 is -16.7%,
            // where the price as base would give -20%.
            QCOMPARE(d.text("profitPercentTileValue"), QStringLiteral("-16.7%"));
            QVERIFY(!d.has("productBarcodeCard"));
        }
        {
            // Stock 6 is one above the level, the first count that brings no banner. The profit is
            // (50 - 40) / 40 = 25.0%.
            DetailFixture d(product(6, 5, 40.0), 420);
            QVERIFY(!d.has("lowStockBanner"));
            QCOMPARE(d.tileColor("currentStockTile"), kGreen);
            QCOMPARE(d.text("profitPercentTileValue"), QStringLiteral("25.0%"));
            test::saveScreenshot(d.screen(), QStringLiteral("product_detail_phone"));
        }
        {
            // Without a level even a single unit left counts as enough. Without a cost the cost
            // tile and the profit card are left out, not shown empty.
            DetailFixture d(product(1, std::nullopt));
            QVERIFY(!d.has("lowStockBanner"));
            QCOMPARE(d.tileColor("currentStockTile"), kGreen);
            QCOMPARE(d.text("lowStockTileValue"), QStringLiteral("-"));
            QVERIFY(!d.has("costPriceTile"));
            QVERIFY(!d.has("productProfitCard"));
        }
    }

    // Prices with paise show to the paisa, so that the selling price less the cost is the profit
    // shown; a profit under a rupee is neither "₹0" nor a rounded rupee.
    void moneyTilesToThePaisa_data()
    {
        QTest::addColumn<double>("price");
        QTest::addColumn<double>("cost");
        QTest::addColumn<QStringList>("shown"); // selling, cost, profit per unit
        QTest::addColumn<bool>("gain");
        QTest::newRow("paise") << 44.50 << 40.25 << QStringList{"₹44.50", "₹40.25", "₹4.25"} << true;
        QTest::newRow("gain under a rupee") << 40.50 << 40.10 << QStringList{"₹40.50", "₹40.10", "₹0.40"} << true;
        // The minus sign stands before the rupee sign.
        QTest::newRow("loss under a rupee") << 40.10 << 40.50 << QStringList{"₹40.10", "₹40.50", "-₹0.40"} << false;
        QTest::newRow("whole") << 1250.0 << 1000.0 << QStringList{"₹1,250", "₹1,000", "₹250"} << true;
    }
    void moneyTilesToThePaisa()
    {
        QFETCH(double, price);
        QFETCH(double, cost);
        QFETCH(QStringList, shown);
        QFETCH(bool, gain);
        DetailFixture d(product(6, 5, cost, std::nullopt, price));
        QCOMPARE(QStringList({d.text("sellingPriceTileValue"), d.text("costPriceTileValue"), d.text("profitPerUnitTileValue")}), shown);
        // The colour follows the exact profit: a loss of ₹0.40 is red, though it would round to
        // zero rupees.
        QCOMPARE(d.tileColor("profitPerUnitTile"), gain ? kGreen : kRed);
    }

    void missingProduct()
    {
        DetailFixture d(std::nullopt);
        auto *error = d.screen()->findChild<ErrorState *>("productDetailError");
        QVERIFY(error);
        QCOMPARE(error->message(), QStringLiteral("Product not found"));
        // A product that is not there is a final answer, so the error offers no retry.
        QVERIFY(!error->retryButton());
    }

    void adjustingStock()
    {
        DetailFixture d(product(4, 5));
        // The adjustment stays unfinished while its dialog is open, so it is started without
        // waiting and the test works the dialog itself. The field is looked up straight
        // afterwards, so the dialog has to open before the call first gives way to the event loop.
        async::fireAndForget(ProductDetailScreen::showStockAdjustment(d.screen()));
        auto *field = d.router->view()->findChild<QLineEdit *>("stockQuantityField");
        QVERIFY(field);
        auto *confirm = d.router->view()->findChild<QPushButton *>("stockConfirm");
        // Not a number, zero, a negative and a fraction: each must leave the dialog open and write
        // nothing.
        for (const QString &entry : {QStringLiteral("abc"), QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("2.5")}) {
            field->setText(entry);
            confirm->click();
            test::waitForIdle(d.f.db()); // an accepted entry would have been written by now
            QVERIFY(d.router->view()->findChild<ui::ModalDialog *>(QStringLiteral("stockAdjustmentDialog"))->isOpen());
        }
        QCOMPARE(d.storedStock(), 4);
        // Removing 10 from a stock of 4 stores 0, but the message repeats the quantity typed, not
        // the 4 units that were there.
        d.router->view()->findChild<ui::ChoiceChip *>("stockRemoveChip")->click();
        field->setText(QStringLiteral("10"));
        confirm->click();
        QVERIFY(QTest::qWaitFor([&] { return d.snack() == QStringLiteral("Removed 10 Kilogram"); }, test::kWaitMs));
        QCOMPARE(d.storedStock(), 0);
        // The page follows the document.
        QVERIFY(QTest::qWaitFor([&] { return d.text("currentStockTileValue") == QStringLiteral("0 Kilogram"); }, test::kWaitMs));
        QVERIFY(!d.f.serverRead(QStringLiteral("users/%1/products/%2").arg(d.uid, d.id))->value("updatedAt").isNull());
    }

    void deletingLeavesThePage()
    {
        DetailFixture d(product(4, 5));
        async::fireAndForget(ProductDetailScreen::deleteProduct(d.screen()));
        QVERIFY(QTest::qWaitFor([&] { return d.router->view()->findChild<QLabel *>("deleteProductText"); }, test::kWaitMs));
        // The wording is compared in full. The name goes through ui::isolated here too, because
        // the dialog's text has to contain it in that form.
        QCOMPARE(d.router->view()->findChild<QLabel *>("deleteProductText")->text(),
                 QStringLiteral("Are you sure you want to delete \"") + ui::isolated(QStringLiteral("Toor Dal")) + QStringLiteral("\"?\n\nThis product may appear in existing bills. Deleting it "
                                "won't remove it from past bills, but it will no longer be available for new sales.\n\nThis action "
                                "cannot be undone."));
        d.router->view()->findChild<QPushButton *>("deleteProductConfirm")->click();
        QVERIFY(QTest::qWaitFor([&] { return d.snack() == QStringLiteral("Product deleted"); }, test::kWaitMs));
        QVERIFY(!d.f.serverRead(QStringLiteral("users/%1/products/%2").arg(d.uid, d.id)));
        // The page may be deleted or merely hidden by now; either counts as having left it.
        QVERIFY(QTest::qWaitFor([&] { return !d.screen() || !d.screen()->isVisible(); }, test::kWaitMs));
    }
};

QTEST_MAIN(TestProductDetailScreen)
#include "tst_product_detail_screen.moc"
