// The billing screen at phone and tablet widths: the layout chosen by the window's width, the
// search and the exact scan match, the cart bar, cart sheet and tablet panel, and the payment
// sheet over the real store: the credit preset and its checks in order, cash, UPI and credit
// sales, the sheet held open (and closed anyway) during the save, a failure after the save,
// a failed save, the WhatsApp payment link and the survey offer.

#include "core/services/barcode_service.h"
#include "core/theme/app_theme.h"
#include "core/utils/formatters.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_lines.h"
#include "features/billing/services/sale_completion.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/payment_modal.h"
#include "features/khata/widgets/add_customer_modal.h"
#include "features/products/providers/products_provider.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "shared/widgets/app_button.h"
#include "shared/widgets/nps_survey_dialog.h"

#include "features/billing/billing_fixture.h"
#include "features/khata/khata_fixture.h"
#include "platform/ui/text_label.h"
#include "support/hostile_text.h"
#include "support/text_fit.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTableView>
#include <QUrlQuery>
#include <QToolButton>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test;

namespace tst_billing_screen_impl {

// Every BillingShop pins its clock to this instant. It is built from a local date and time, so a
// bill's date reads 2026-03-05 in whatever time zone the tests run, and salesOverTheStore can
// compare createdAt with it exactly. The survey test counts its shop's age back from it.
const Timestamp kBillingTime = Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(11, 30));

// A drag of the sheet's panel from near its top by `dy` pixels (down positive), slowly: the events
// carry times of their own, 40 ms apart and a pause before the release, so the sheet sees the
// same slow drag however busy the machine is.
void billingDrag(QWidget *panel, int dy)
{
    // Screen positions from where the drag starts: the panel moves and resizes under the pointer.
    const QPointF from(60, 8);
    // Taken once, before the press. Each later position is this point plus an offset, so the
    // drag's length does not depend on how far the panel has already moved.
    const QPointF start = panel->mapToGlobal(from);
    static quint64 eventMs = 0; // only ever forward, from one drag to the next
    // The local position is worked out afresh for each event, because the panel may have moved
    // since the last one. Global and local positions then always name the same point. sendEvent
    // delivers at once, so the panel has handled an event before the next is made.
    const auto send = [panel](QEvent::Type type, QPointF global, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPointF local = panel->mapFromGlobal(global);
        QMouseEvent event(type, local, global, button, buttons, Qt::NoModifier);
        event.setTimestamp(eventMs);
        QApplication::sendEvent(panel, &event);
    };
    // A full second on the events' own clock separates this press from the release of the drag
    // before, so two drags in a row cannot run together as one gesture.
    eventMs += 1000;
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    // Four equal moves: a dy of -400 gives offsets of -100, -200, -300 and -400. A move has no
    // button of its own, so it carries NoButton, with the left button in the held set; that is
    // what marks it as part of a drag.
    for (int step = 1; step <= 4; ++step) {
        eventMs += 40;
        send(QEvent::MouseMove, start + QPointF(0, dy * step / 4.0), Qt::NoButton, Qt::LeftButton);
    }
    eventMs += 200;
    send(QEvent::MouseButtonRelease, start + QPointF(0, dy), Qt::LeftButton, Qt::NoButton);
}

// A shop with its store, its router and the window on show, built anew by each test so that no
// cart or bill carries over. The member order matters: the clock is fixed before the shop is
// built, and the router is opened last because it needs the finished shop. The router is a plain
// pointer that this struct never deletes. Lookups go through the widget tree on each call, so they
// follow sheets and dialogs as these come and go.
struct BillingShop {
    ScopedFixedClock clock{kBillingTime};
    KhataFixture shop;
    AppRouter *router = nullptr;

    // The height of 820 is what the cart sheet's expected heights are worked out from. The profile
    // is handed to the shop's constructor because it has to be in place before any screen reads
    // it.
    explicit BillingShop(int width, int height = 820, const docdb::Map &profile = khataShopProfile())
        : shop(false, profile), router(&openShopRouter(shop, width, height))
    {
    }
    // `heldCatalogue`: stored before anything is shown, and only its first screenful given to the
    // screens until the test lets the rest go (ProductsProvider::holdWholeListForTests).
    BillingShop(int width, const std::vector<ProductModel> &heldCatalogue)
        : router(&openShopRouter(holding(heldCatalogue), width, 820))
    {
    }
    // Runs inside the router's initialiser, when the shop is built but no screen is open yet. It
    // returns the shop so that it can stand as the argument to openShopRouter. Storing and holding
    // later than this would let a screen see the whole catalogue first.
    KhataFixture &holding(const std::vector<ProductModel> &products)
    {
        // run returns only when the batch has been written, so the whole catalogue is in the store
        // before the hold is switched on.
        shop.fx.run(productsServiceProvider(shop.scope()).value().addProductsBatch(products));
        productsProvider(shop.scope()).holdWholeListForTests(true);
        return shop;
    }
    QWidget *window() { return router->view()->window(); }
    // Writes through the products service, as the app does, and returns the new product's id once
    // the write is done. The grid hears of it later, which is why open() waits for a count of
    // products. A stock of 20 keeps the tests that do not care about stock away from the
    // out-of-stock case.
    QString addProduct(const QString &name, double price, std::optional<QString> barcode = std::nullopt, int stock = 20)
    {
        return shop.fx.run(productsServiceProvider(shop.scope()).value().addProduct(
            ProductModel({.name = name, .price = Money::fromRupees(price), .stock = stock, .barcode = barcode})));
    }
    // Goes to the billing route and waits until the screen shows. With `products` given it also
    // waits until the grid matches exactly that many; -1 skips this wait. A timeout ends the whole
    // run with qFatal, since a failed QVERIFY in a helper would only leave the helper and let the
    // test go on with a null screen.
    BillingScreen *open(int products = -1)
    {
        router->go(QStringLiteral("/billing"));
        if (!QTest::qWaitFor([&] { return screen() != nullptr && screen()->isVisible(); }, kWaitMs))
            qFatal("no billing screen");
        // The comparison is for equality, so a product too many times out just as one too few
        // does. With a held catalogue the number to give is that of the first part, 120, and not
        // the 130 stored.
        if (products >= 0 && !QTest::qWaitFor([&] { return screen()->gridModel()->matchCount() == products; }, kWaitMs))
            qFatal("products not shown");
        return screen();
    }
    // Null while the router shows no billing screen; open() relies on that while it polls.
    BillingScreen *screen() { return router->view()->findChild<BillingScreen *>(); }
    CartNotifier &cart() { return cartProvider(shop.scope()); }
    // Searches from the window and not from the router's view, so that sheets and dialogs laid
    // over the screen are found too. The result is null when no such widget exists, which the
    // tests use to see that a sheet has gone.
    template<typename T = QWidget>
    T *find(const char *name) { return findNamed<T>(window(), name); }
    QStringList shownNames() { return shownProductNames(*screen()->gridModel()); }
    // `position` counts in the order the grid shows, which is by name and not by when a product
    // was added, and it counts only what the current search lets through.
    void clickCard(int position) { clickProductCard(screen()->grid(), *screen()->gridModel(), position); }
    PaymentModal *payment() { return window()->findChild<PaymentModal *>(); }
    // Calls the screen directly, without a pay button, so the sheet can be opened over an empty
    // cart as well. It waits for the slide to end because clicks are aimed at where widgets are; a
    // button still moving could be missed.
    PaymentModal *openPayment()
    {
        screen()->showPaymentModal();
        if (!QTest::qWaitFor([&] { return payment() && payment()->isVisible(); }, kWaitMs))
            qFatal("no payment sheet");
        if (!waitForAnimations(payment())) // the sheet has slid up
            qFatal("the payment sheet never came to rest");
        return payment();
    }
    // The payment sheet can open before the customers have been read. Tests that pick a customer
    // wait here first, or the drop-down could still lack the entry they choose.
    void waitForCustomers()
    {
        if (!QTest::qWaitFor([&] { return shop.scope().get<CustomersProvider>().value().hasData(); }, kWaitMs))
            qFatal("no customers");
    }
    BillCompleteDialog *dialog() { return window()->findChild<BillCompleteDialog *>(); }
    // An empty string stands for no snack bar, so a test can compare or poll without checking for
    // null. Only the current bar is read; tests clear it between steps so that an old message is
    // not taken for a new one.
    QString snack()
    {
        auto *current = ui::SnackBarHost::of(window())->current();
        return current ? current->text() : QString();
    }
    // Reads the bills collection straight from the store, past every provider, so a count here
    // says what was really written and not what a screen believes.
    std::vector<docdb::DocumentSnapshot> bills()
    {
        return async::runSync(shop.fx.db().collection(QStringLiteral("users/") + shop.uid + QStringLiteral("/bills")).get()).docs();
    }
    // Types a code into the scanner's manual entry once the scanner shows.
    void scan(const QString &code)
    {
        // Started without waiting for it to end, because it needs the code that the lines below
        // type into the scanner it opens. For the same reason scan() returns before the result is
        // sure to be in, and callers poll for the cart or the snack bar.
        async::fireAndForget(BillingScreen::scanBarcode(screen()), QStringLiteral("test scan"));
        if (!QTest::qWaitFor([&] { return window()->findChild<BarcodeScannerModal *>(); }, test::kWaitMs))
            qFatal("no scanner");
        window()->findChild<BarcodeScannerModal *>()->showManualEntry();
        auto *field = window()->findChild<QLineEdit *>("manualBarcodeField");
        field->setText(code);
        window()->findChild<QPushButton *>("manualBarcodeSubmit")->click();
    }
};

} // namespace tst_billing_screen_impl

using namespace tst_billing_screen_impl;

// Qt Test runs these slots one after another; a slot whose name ends in _data supplies the rows
// for the test it is named after. Polling checks (QTRY_) stand where a result comes through the
// store or an animation, and plain ones where it must hold as soon as the call returns.
class TestBillingScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before the tests. The theme belongs to the application and not to a shop, so all
    // of them share this light default.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // The rows sit on both sides of each limit: 767 is the last phone width and 768 the first for
    // tablets, 1023 the last tablet width and 1024 the first desktop one.
    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("layout");
        QTest::newRow("599") << 599 << int(BillingScreen::Layout::phone);
        QTest::newRow("767") << 767 << int(BillingScreen::Layout::phone);
        QTest::newRow("768") << 768 << int(BillingScreen::Layout::tablet);
        QTest::newRow("1023") << 1023 << int(BillingScreen::Layout::tablet);
        QTest::newRow("1024") << 1024 << int(BillingScreen::Layout::desktop);
    }
    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(int, layout);
        // The rule alone is checked first, then the screen that applies it, so a failure tells a
        // wrong limit from a screen that did not follow it.
        QCOMPARE(int(BillingScreen::layoutFor(width)), layout);
        BillingShop b(width);
        b.addProduct("Tea", 10);
        BillingScreen *screen = b.open();
        QCOMPARE(int(screen->currentLayout()), layout);
        const bool desktop = layout == int(BillingScreen::Layout::desktop);
        // On narrow widths the desktop screen may be missing or merely hidden, and both count as
        // not shown. The null check comes first for that reason.
        QCOMPARE(screen->desktopScreen() != nullptr && screen->desktopScreen()->isVisible(), desktop);
        QCOMPARE(b.find("tabletCartPanel")->isVisible(), layout == int(BillingScreen::Layout::tablet));
        // The cart outlives a switch of layouts.
        b.cart().addProduct(ProductModel({.id = "p", .name = "P", .price = 5_rs}));
        // The new width always falls in another layout: phone and tablet rows go to 1280, a
        // desktop, and the 1024 row goes to 390, a phone. The cart belongs to the shop's scope and
        // not to a layout, so its one item has to be there afterwards.
        b.router->view()->resize(width < 1024 ? 1280 : 390, 820);
        QTRY_VERIFY(int(screen->currentLayout()) != layout);
        QCOMPARE(b.cart().state().itemCount(), 1);
    }

    // While a long catalogue's first screenful alone is in, a search shows as loading rather than
    // an empty grid, and a code past the part is added once the rest is in.
    void searchAndScanBeforeTheWholeCatalogue()
    {
        // The numbers are padded with zeros so that order by name equals order by index. Product
        // 125 is "Item 125" with the barcode 890 followed by 00125, that is 89000125, and it lies
        // beyond the first 120.
        std::vector<ProductModel> products;
        for (int i = 0; i < 130; ++i)
            products.push_back(ProductModel({.name = QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0')), .price = 10_rs,
                                             .barcode = QStringLiteral("890%1").arg(i, 5, 10, QLatin1Char('0'))}));
        BillingShop b(390, products);
        BillingScreen *screen = b.open(120);
        auto &list = productsProvider(b.shop.scope());
        QVERIFY(!list.value().value().isComplete());
        auto *search = b.find<QLineEdit>("billingSearchField");
        // Matches only Item 120 to Item 129, all ten in the part held back. The part already in
        // has no match, so an empty grid here would wrongly say that there are none.
        QTest::keyClicks(search, "item 12");
        QVERIFY(!screen->grid()->isVisible());
        b.scan(QStringLiteral("89000125"));
        // Gives a scan that answers too early the chance to do so. Without this turn of the event
        // loop the cart would be empty simply because nothing had run yet.
        QCoreApplication::processEvents();
        QVERIFY(b.cart().state().isEmpty());

        // Letting the list go has to finish both waiting pieces of work: the pending scan adds its
        // product, and the search shows its ten matches.
        list.holdWholeListForTests(false);
        QTRY_COMPARE(b.cart().state().itemCount(), 1);
        QCOMPARE(b.cart().state().items()[0].name(), QStringLiteral("Item 125"));
        QTRY_VERIFY(screen->grid()->isVisible());
        QCOMPARE(b.shownNames().size(), 10);
    }

    void searchAndExactScan()
    {
        BillingShop b(390);
        b.addProduct("Brown Sugar", 48, QStringLiteral("abc890x"));
        b.addProduct("Tea", 120);
        BillingScreen *screen = b.open(2);
        auto *search = b.find<QLineEdit>("billingSearchField");
        // The scan button holds still as the first character brings the clear button.
        QToolButton *scanButton = nullptr;
        // QLineEdit makes its own tool button for an action added to it, and that button has no
        // name to look up. It is recognised by the name of its default action instead.
        for (auto *button : search->findChildren<QToolButton *>()) {
            if (button->defaultAction() && button->defaultAction()->objectName() == QLatin1String("billingScanButton"))
                scanButton = button;
        }
        QVERIFY(scanButton);
        const QPoint scanAt = scanButton->pos();
        QTest::keyClicks(search, "SUG");
        QVERIFY(search->findChild<QAction *>("billingSearchClear")->isVisible());
        // Compared before the layout has settled, the position could still be the old one and the
        // check would pass whatever happens next.
        test::settleLayout();
        QCOMPARE(scanButton->pos(), scanAt);
        QCOMPARE(screen->searchQuery(), QStringLiteral("sug"));
        QCOMPARE(b.shownNames(), QStringList{"Brown Sugar"});
        // Part of a barcode is enough for the search, since "890" sits inside "abc890x". The scan
        // further down asks for the whole code.
        search->setText("890");
        QCOMPARE(b.shownNames(), QStringList{"Brown Sugar"}); // by its barcode
        search->setText(" brown"); // not trimmed: a leading space matches no name that begins so
        QCOMPARE(b.shownNames(), QStringList{});
        QVERIFY(screen->grid()->isVisible()); // an empty grid, no message
        search->setText("ABC890X"); // the search ignores case
        QCOMPARE(b.shownNames(), QStringList{"Brown Sugar"});
        auto *clear = search->findChild<QAction *>("billingSearchClear");
        QVERIFY(clear->isVisible());
        clear->trigger();
        QVERIFY(search->text().isEmpty());
        QVERIFY(!clear->isVisible());
        QCOMPARE(b.shownNames().size(), 2);

        // The scan matches exactly: the same code in capitals is unknown.
        b.scan(QStringLiteral("ABC890X"));
        QTRY_COMPARE(b.snack(), QStringLiteral("Barcode \"ABC890X\" No data available"));
        QVERIFY(b.cart().state().isEmpty());
        ui::SnackBar *bar = ui::SnackBarHost::of(b.window())->current();
        QCOMPARE(bar->actionButton()->text(), QStringLiteral("ADD"));
        // Taken away so that the next check reads the bar of the second scan and not the one still
        // up for the unknown code.
        ui::SnackBarHost::of(b.window())->clear();
        b.scan(QStringLiteral("abc890x"));
        QTRY_COMPARE(b.snack(), QStringLiteral("Add ") + ui::isolated(QStringLiteral("Brown Sugar")));
        QCOMPARE(b.cart().state().itemCount(), 1);
        QVERIFY(b.find("mobileCartBar")->isVisible());

        // "ADD" opens the products screen with the code; no character of it escapes its parameter.
        const QString odd = QStringLiteral("12&x=1#f %2B");
        // Each odd character would do its own harm if left bare: & would start a second parameter,
        // # would begin the fragment, and %2B would be read back as a plus sign. One query item
        // that decodes to the same string shows that all of them were encoded.
        const ParsedLocation parsed = parseLocation(BillingScreen::productsLocationFor(odd));
        QCOMPARE(parsed.path, QStringLiteral("/products"));
        QCOMPARE(parsed.query.queryItems(QUrl::FullyDecoded).size(), 1);
        QCOMPARE(parsed.query.queryItemValue(QStringLiteral("barcode"), QUrl::FullyDecoded), odd);
    }

    void accessibleCardLabels()
    {
        // Stock counts as low when it is at or below the alert: 5 with an alert of 5 is low, 6 is
        // not, and 0 is both out of stock and low. Paise appear only when there are some, so 4450
        // paise reads ₹44.50 and 60 rupees reads ₹60.
        const ProductModel both({.name = "Soap", .price = 45_rs, .stock = 0, .lowStockAlert = 5});
        QCOMPARE(productCardLabel(both), QStringLiteral("Soap, ₹45, out of stock, low stock"));
        QCOMPARE(productCardLabel(ProductModel({.name = "Rice", .price = 60_rs, .stock = 6, .lowStockAlert = 5})), QStringLiteral("Rice, ₹60"));
        QCOMPARE(productCardLabel(ProductModel({.name = "Dal", .price = 60_rs, .stock = 5, .lowStockAlert = 5})), QStringLiteral("Dal, ₹60, low stock"));
        QCOMPARE(productCardLabel(ProductModel({.name = "Toor Dal", .price = Money::fromPaise(4450), .stock = 6})), QStringLiteral("Toor Dal, ₹44.50"));
        BillingShop b(390);
        b.addProduct("Soap", 45, std::nullopt, 0);
        BillingScreen *screen = b.open(1);
        // Stored without an alert level, the same soap is only out of stock. The label is read
        // through the model here, which is where a screen reader gets it.
        QCOMPARE(screen->gridModel()->index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Soap, ₹45, out of stock"));
        b.clickCard(0); // no stock: added all the same
        QCOMPARE(b.cart().state().itemCount(), 1);
    }

    void phoneCartBarAndSheet()
    {
        BillingShop b(390);
        // The price is 40 plus the length of the name, which keeps the total from being a round
        // figure: Basmati Rice 5kg costs 56, Toor Dal 48, and the other two 49 each.
        for (const char *name : {"Bath Soap", "Basmati Rice 5kg", "Toor Dal", "Sugar 1kg"})
            b.addProduct(name, 40 + qstrlen(name));
        b.open(4);
        QVERIFY(!b.find("mobileCartBar")->isVisible());
        saveScreenshot(b.window(), QStringLiteral("billing_phone_grid_empty"));
        // In order of name the cards are Basmati Rice, Bath Soap, Sugar and Toor Dal. These clicks
        // give three of the first and one each of the second and fourth: 5 items on 3 lines, for
        // 265 rupees.
        for (int i : {0, 0, 0, 1, 3})
            b.clickCard(i);
        QVERIFY(b.find("mobileCartBar")->isVisible());
        QCOMPARE(b.find<QLabel>("mobileCartCount")->text(), QStringLiteral("CART (5 items)"));
        QCOMPARE(b.find<QLabel>("mobileCartTotal")->text(), Formatters::currency(b.cart().state().total()));
        saveScreenshot(b.window(), QStringLiteral("billing_phone_grid"));

        QTest::mouseClick(b.find("mobileCartSummary"), Qt::LeftButton);
        QTRY_VERIFY(b.find("cartSheet") && b.find("cartSheet")->isVisible());
        QVERIFY(waitForAnimations(b.window()));
        QCOMPARE(b.find<QLabel>("cartSheetTitle")->text(), QStringLiteral("Cart (5 items)"));
        saveScreenshot(b.window(), QStringLiteral("billing_phone_cart_sheet"));
        // Opened at 0.6 of the window, dragged up it grows to 0.9 at most, and stays so.
        ui::BottomSheet *holder = ui::BottomSheet::of(b.find("cartSheet"));
        // With a window 820 high the sheet opens at 492 pixels. Dragged up by 400 it would reach
        // 892, so it stops at its limit of 738; dragged back down by 300 it rests at 438 and is
        // still open.
        QCOMPARE(holder->panel()->height(), int(820 * 0.6));
        billingDrag(holder->panel(), -400);
        QVERIFY(waitForAnimations(holder));
        QCOMPARE(holder->panel()->height(), int(820 * 0.9));
        // The bottom edge stays on the window's, so the sheet grows upwards and does not lift off.
        QCOMPARE(holder->panel()->y() + holder->panel()->height(), holder->height());
        billingDrag(holder->panel(), 300);
        QVERIFY(waitForAnimations(holder));
        QCOMPARE(holder->panel()->height(), int(820 * 0.9) - 300);
        QVERIFY(!holder->isDismissing());
        // The sheet follows the cart; the last line gone, it says so and stays open.
        auto *lines = b.find<QListView>("billingCartLines");
        QCOMPARE(lines->model()->rowCount(), 3);
        b.cart().removeItem(b.cart().state().items()[1].productId());
        QCOMPARE(lines->model()->rowCount(), 2);
        QCOMPARE(b.find<QLabel>("cartSheetTitle")->text(), QStringLiteral("Cart (4 items)"));
        // Index 0 is used twice because the lines close up after each removal. The first call
        // takes away all three packs of rice, the second the Toor Dal that has moved into their
        // place.
        b.cart().removeItem(b.cart().state().items()[0].productId());
        b.cart().removeItem(b.cart().state().items()[0].productId());
        QTRY_VERIFY(b.find("cartSheetEmpty")->isVisible());
        QCOMPARE(b.find<QLabel>("cartSheetEmpty")->text(), QStringLiteral("Cart is empty"));
        QVERIFY(b.find("cartSheet") != nullptr);
        QVERIFY(!b.find("mobileCartBar")->isVisible());
        // Dragged down past its smallest height, it closes.
        billingDrag(holder->panel(), 700);
        QTRY_VERIFY(b.find("cartSheet") == nullptr);

        // Clear empties the cart and closes the sheet; PAY closes it and opens the payment sheet.
        b.clickCard(2);
        // Opened by a direct call, since the tap on the summary bar was tried above. The cart has
        // to hold a line first for Clear and PAY to have something to act on.
        b.screen()->showCartSheet();
        QTRY_VERIFY(b.find("cartSheetClear") && b.find("cartSheetClear")->isVisible());
        QTest::mouseClick(b.find("cartSheetClear"), Qt::LeftButton);
        // The cart is emptied within the click itself, while the sheet still has to slide away;
        // hence a plain check here and a polling one for the sheet.
        QVERIFY(b.cart().state().isEmpty());
        QTRY_VERIFY(b.find("cartSheet") == nullptr);
        b.clickCard(2);
        b.screen()->showCartSheet();
        QTRY_VERIFY(b.find("cartSheetPay") && b.find("cartSheetPay")->isVisible());
        QTest::mouseClick(b.find("cartSheetPay"), Qt::LeftButton);
        QTRY_VERIFY(b.payment() != nullptr);
        QVERIFY(b.find("cartSheet") == nullptr);
    }

    void tabletPanel()
    {
        BillingShop b(800, 700);
        for (const char *name : {"Bath Soap", "Basmati Rice 5kg", "Toor Dal", "Sugar 1kg", "Amul Butter", "Parle-G"})
            b.addProduct(name, 40 + qstrlen(name));
        b.open(6);
        QVERIFY(b.find("tabletCartPanel")->isVisible());
        QVERIFY(!b.find("tabletPayButton")->isVisible());
        QCOMPARE(b.find<QLabel>("tabletCartEmpty")->text(), QStringLiteral("Cart is empty"));
        // The cards in order of name are Amul Butter, Basmati Rice, Bath Soap, Parle-G, Sugar and
        // Toor Dal. The clicks make two Amul Butter, one Bath Soap and one Toor Dal: the title
        // counts the 4 items, not the 3 lines.
        for (int i : {0, 0, 2, 5})
            b.clickCard(i);
        QVERIFY(!b.find("mobileCartBar")->isVisible());
        QCOMPARE(b.find<QLabel>("tabletCartTitle")->text(), QStringLiteral("Cart (4)"));
        QCOMPARE(b.find<QLabel>("tabletCartTotal")->text(), Formatters::currency(b.cart().state().total()));
        QCOMPARE(b.find<QPushButton>("tabletPayButton")->accessibleName(),
                 QStringLiteral("Pay ") + Formatters::currency(b.cart().state().total()));
        saveScreenshot(b.window(), QStringLiteral("billing_tablet"));

        // Minus on a line of 1 removes it; the panel has no remove button.
        auto *lines = b.find<QListView>("billingCartLines");
        // The buttons on a line are parts of its row and not widgets of their own. The delegate
        // works out their place from the row's rectangle, and the click goes to the list's
        // viewport at that point. Row 2 is the single Toor Dal.
        const QRect last = lines->visualRect(lines->model()->index(2, 0));
        const QRect minus = CartLineDelegate::controlRect(last, CartLineDelegate::Hit::minus, false);
        // hitAt is the reverse of controlRect: from a point to the control under it. Eight pixels
        // in from the right edge and 28 down lies on the plus.
        QCOMPARE(CartLineDelegate::hitAt(last, last.topRight() + QPoint(-8, 28), false), CartLineDelegate::Hit::plus);
        QTest::mouseClick(lines->viewport(), Qt::LeftButton, {}, minus.center());
        QCOMPARE(b.cart().state().items().size(), std::size_t(2));
        // What the line's controls are called for tooltips and screen readers.
        const CartItem &first = b.cart().state().items().front();
        QCOMPARE(CartLineDelegate::controlLabel(CartLineDelegate::Hit::minus, first), QStringLiteral("Decrease quantity of Amul Butter"));
        QCOMPARE(CartLineDelegate::controlLabel(CartLineDelegate::Hit::plus, first), QStringLiteral("Increase quantity of Amul Butter"));
        QCOMPARE(CartLineDelegate::controlLabel(CartLineDelegate::Hit::none, first), QStringLiteral("Quantity: 2"));
        QCOMPARE(lines->model()->index(0, 0).data(Qt::AccessibleTextRole).toString(), QStringLiteral("Amul Butter, Quantity: 2"));

        QTest::mouseClick(b.find("tabletPayButton"), Qt::LeftButton);
        QTRY_VERIFY(b.payment() != nullptr);
        saveScreenshot(b.window(), QStringLiteral("billing_tablet_payment"));
        // The sheet has to be gone before the panel's Clear is clicked. Dismissing it saves
        // nothing and leaves the cart filled.
        ui::BottomSheet::of(b.payment())->dismiss();
        QTRY_VERIFY(b.payment() == nullptr);
        QTest::mouseClick(b.find("tabletCartClear"), Qt::LeftButton); // no question asked
        QVERIFY(b.cart().state().isEmpty());
    }

    // A new shop's "Getting Started" card floats over the grid's top right on a tablet as it does
    // on a desktop, once the profile has been read; closed, it stays away. A phone has none.
    void gettingStartedCardOnATablet_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("tablet") << 800;
        QTest::newRow("phone") << 767;
    }
    void gettingStartedCardOnATablet()
    {
        QFETCH(int, width);
        BillingShop b(width, 700);
        // Several of these names differ only in their last word, 100g against 200g or 5kg against
        // 10kg. A tile that cut them short would show two products alike.
        const QStringList names{"Tea", "Haldiram Aloo Bhujia Namkeen Green 100g", "Haldiram Aloo Bhujia Namkeen Green 200g",
                                "Aashirvaad Select Sharbati Atta 5kg", "Aashirvaad Select Sharbati Atta 10kg", "Amul Butter Pasteurised Salted 100g"};
        for (const QString &name : names)
            b.addProduct(name, 10);
        b.open(int(names.size()));
        auto *card = b.find("billingOnboardingChecklist");
        // Being visible is not enough, since a parent's edge may clip the card. The region really
        // shown must span the card's whole rectangle, at least 280 wide and inside the window. The
        // lambda looks afresh at each call, so it can be polled.
        const auto whollyShown = [&] {
            const QRect onScreen(card->mapTo(b.window(), QPoint(0, 0)), card->size());
            return card->isVisibleTo(b.window()) && card->width() >= 280 && card->visibleRegion().boundingRect() == card->rect()
                   && b.window()->rect().contains(onScreen);
        };
        if (width < 768) {
            // The listener answers all the same: give it the time to, then look.
            QTRY_VERIFY(b.window()->findChild<QWidget *>(QStringLiteral("onboardingCard")) != nullptr);
            // Looked at only after the card's widget exists. Asked straight away, the check would
            // pass just because the profile had not been read yet.
            QVERIFY(!whollyShown());
            return;
        }
        QTRY_VERIFY(whollyShown());
        // The shop has its products: that step is done.
        QTRY_COMPARE(b.find<QLabel>("onboardingProgress")->text(), QStringLiteral("1/3"));
        // Over the grid, clear of the cart panel beside it.
        auto *grid = b.screen()->grid();
        // The grid, the card and the cart panel may have different parents, so all are mapped to
        // the window before their rectangles are compared.
        const QRect gridOnScreen(grid->mapTo(b.window(), QPoint(0, 0)), grid->size());
        const QRect cardOnScreen(card->mapTo(b.window(), QPoint(0, 0)), card->size());
        // Its own band above the tiles, at the grid's right.
        QVERIFY(cardOnScreen.bottom() < gridOnScreen.top());
        QVERIFY(cardOnScreen.right() <= gridOnScreen.right() && cardOnScreen.left() >= gridOnScreen.left());
        QVERIFY(!cardOnScreen.intersects(QRect(b.find("tabletCartPanel")->mapTo(b.window(), QPoint(0, 0)), b.find("tabletCartPanel")->size())));
        // It lies over no tile, and beside the cart the tiles keep room for whole names.
        QTRY_COMPARE(test::coveredTexts(b.window()), QStringList());
        QCOMPARE(test::namesNotWhole(b.window(), {QStringLiteral("billingProductGrid")}), QStringList());
        saveScreenshot(b.window(), QStringLiteral("billing_tablet_getting_started"));
        QTest::mouseClick(b.find("onboardingDismiss"), Qt::LeftButton);
        QTRY_VERIFY(!card->isVisibleTo(b.window()));
    }

    // The customer's name is the shop's own typing: "<b>Ravi</b> & Sons" shows as those
    // characters in the credit label and everywhere else on the sheet, never in bold.
    void customerNamesShowAsText()
    {
        BillingShop b(390);
        const QString name = QStringLiteral("<b>Ravi</b> & Sons");
        b.shop.addCustomer(name, 40, "9876543210");
        b.addProduct("Ghee", 250.75);
        b.open(1);
        b.openPayment();
        b.waitForCustomers();
        b.clickCard(0);
        QTest::mouseClick(b.find("paymentMethod_udhar"), Qt::LeftButton);
        auto *box = b.find<QComboBox>("paymentCustomerBox");
        // Setting the index in code does not emit activated(), which QComboBox sends only for a
        // choice by the user, so the test emits it itself. Entry 0 is not a customer; the first
        // one stands at 1.
        box->setCurrentIndex(1);
        Q_EMIT box->activated(1);
        QCOMPARE(b.find<ui::ElidedLabel>("creditName")->fullText(), name);
        // Makes sure that some label shows the raw tag at all. Without it the next check, that no
        // label draws it as markup, would pass on a sheet showing no name.
        QTRY_VERIFY(!test::hostile::labelsShowing(b.window(), QStringLiteral("<b>")).isEmpty());
        QCOMPARE(test::hostile::labelsDrawingMarkup(b.window(), QStringLiteral("<b>")), QStringList());
    }

    void creditPresetAndChecksInOrder()
    {
        BillingShop b(390);
        const QString customerId = b.shop.addCustomer("Asha", 40, "9876543210");
        b.addProduct("Ghee", 250.75);
        b.open(1);
        PaymentModal *sheet = b.openPayment();
        b.waitForCustomers();
        // Nothing in the cart: the first check, before anything else.
        b.shop.fx.run(PaymentModal::completeBill(sheet));
        QCOMPARE(b.snack(), QStringLiteral("Cart is empty"));
        QVERIFY(!sheet->isBusy());
        ui::SnackBarHost::of(b.window())->clear();
        b.clickCard(0);
        QCOMPARE(b.find<QLabel>("paymentTotal")->text(), QStringLiteral("Total: ₹250.75"));

        QTest::mouseClick(b.find("paymentMethod_udhar"), Qt::LeftButton);
        QVERIFY(b.find("creditWarning")->isVisible());
        QVERIFY(!b.find("completeBillButton")->isEnabled());
        saveScreenshot(b.window(), QStringLiteral("billing_payment_credit_no_customer"));
        auto *box = b.find<QComboBox>("paymentCustomerBox");
        // One customer in the shop, and one entry before it that stands for no choice.
        QCOMPARE(box->count(), 2);
        QCOMPARE(box->itemText(1), ui::isolated(QStringLiteral("Asha")) + QStringLiteral(" • ") + ui::isolated(QStringLiteral("9876543210")));
        box->setCurrentIndex(1);
        Q_EMIT box->activated(1);
        QCOMPARE(sheet->selectedCustomer()->id(), customerId);
        auto *field = b.find<QLineEdit>("udharField");
        // 250 goes on credit and the remaining 0.75 is taken as paid now, which is what the line
        // under the field spells out.
        QCOMPARE(field->text(), QStringLiteral("250")); // the total cut to whole rupees
        QVERIFY(b.find("completeBillButton")->isEnabled());
        QCOMPARE(b.find<QLabel>("creditInfo")->text(), QStringLiteral("₹0.75 paid now, ₹250 on credit"));
        QCOMPARE(b.find<ui::ElidedLabel>("creditName")->fullText(), QStringLiteral("Asha"));
        saveScreenshot(b.window(), QStringLiteral("billing_payment_credit"));

        // Runs one attempt to its end and returns the message it left. The bar is cleared each
        // time, so a refusal that showed nothing would come back as an empty string and not as the
        // previous message.
        const auto refusal = [&](const QString &text) {
            field->setText(text);
            b.shop.fx.run(PaymentModal::completeBill(sheet));
            const QString shown = b.snack();
            ui::SnackBarHost::of(b.window())->clear();
            return shown;
        };
        QCOMPARE(refusal(QString()), QStringLiteral("Enter an amount to add to khata"));
        QCOMPARE(refusal(QStringLiteral("abc")), QStringLiteral("Enter an amount to add to khata"));
        QCOMPARE(refusal(QStringLiteral("0")), QStringLiteral("Enter an amount to add to khata"));
        QCOMPARE(refusal(QStringLiteral("-5")), QStringLiteral("Enter an amount to add to khata"));
        // One paisa above the total of 250.75 is already too much. The full 250.75 is accepted
        // below, so the limit itself is allowed.
        QCOMPARE(refusal(QStringLiteral("250.76")), QStringLiteral("Khata amount cannot exceed bill total"));
        QVERIFY(!sheet->isBusy());
        QVERIFY(b.bills().empty());
        QCOMPARE(field->text(), QStringLiteral("250.76")); // what was typed stays
        // Switching tiles presets the amount again; the whole total is accepted.
        QTest::mouseClick(b.find("paymentMethod_cash"), Qt::LeftButton);
        QTest::mouseClick(b.find("paymentMethod_udhar"), Qt::LeftButton);
        QCOMPARE(field->text(), QStringLiteral("250"));
        QTest::mouseClick(b.find("udharFullButton"), Qt::LeftButton);
        // The spaces around the amount are ignored. With the whole total on credit nothing is paid
        // now, and the line about the split disappears.
        field->setText(QStringLiteral(" 250.75 "));
        QVERIFY(!b.find("creditInfo")->isVisible());
        QTest::mouseClick(b.find("completeBillButton"), Qt::LeftButton);
        QTRY_VERIFY(b.dialog() != nullptr);
        const BillModel bill = BillModel::fromFirestore(b.bills().front());
        QCOMPARE(bill.total(), 250.75_rs);
        // Nothing received is stored as an amount of 0 and not as a missing value.
        QCOMPARE(bill.receivedAmount(), std::optional<Money>(0.0_rs));
        // The 40 owed before plus 250.75. Polled, because the dialog's appearance does not promise
        // that the balance can already be read.
        QTRY_COMPARE(b.shop.read(customerId)->balance(), 290.75_rs);
    }

    // Each sale is two soaps at 25 and one rice at 100, so 150 in all, and the customer starts out
    // owing 40. Cash and UPI receive the full 150 and leave the 40 alone. Credit puts 100 on the
    // khata: 50 is received and the balance becomes 140.
    void salesOverTheStore_data()
    {
        QTest::addColumn<int>("method");
        QTest::addColumn<bool>("withCustomer");
        QTest::addColumn<double>("received");
        QTest::addColumn<double>("balance");
        QTest::newRow("cash walk-in") << int(PaymentMethod::cash) << false << 150.0 << 40.0;
        QTest::newRow("upi with customer") << int(PaymentMethod::upi) << true << 150.0 << 40.0;
        QTest::newRow("credit in part") << int(PaymentMethod::udhar) << true << 50.0 << 140.0;
    }
    void salesOverTheStore()
    {
        QFETCH(int, method);
        QFETCH(bool, withCustomer);
        QFETCH(double, received);
        QFETCH(double, balance);
        BillingShop b(390);
        const QString customerId = b.shop.addCustomer("Asha", 40, "09876543210");
        b.addProduct("Soap", 25);
        b.addProduct("Rice", 100);
        b.open(2); // Rice, Soap
        b.clickCard(1);
        b.clickCard(1);
        b.clickCard(0);
        PaymentModal *sheet = b.openPayment();
        b.waitForCustomers();
        // In the cash row the customer exists in the shop but is not chosen, so the unchanged
        // balance and the empty name on the bill mean something.
        if (withCustomer)
            sheet->selectCustomer(*b.shop.read(customerId));
        sheet->selectPaymentMethod(PaymentMethod::Kind(method));
        // Has to follow the choice of the method, since choosing credit presets the field to the
        // total, 150 here, and would overwrite the 100.
        if (method == int(PaymentMethod::udhar))
            b.find<QLineEdit>("udharField")->setText(QStringLiteral("100"));
        saveScreenshot(b.window(), QStringLiteral("billing_payment_") + PaymentMethod(PaymentMethod::Kind(method)).name());

        QTest::mouseClick(b.find("completeBillButton"), Qt::LeftButton);
        // The dialog comes up and the sheet slides away, each in its own time, so both are waited
        // for before the picture is taken.
        QTRY_VERIFY(b.dialog() != nullptr);
        QTRY_VERIFY(b.payment() == nullptr); // the sheet closed itself
        saveScreenshot(b.window(), QStringLiteral("billing_complete_") + PaymentMethod(PaymentMethod::Kind(method)).name());
        QCOMPARE(b.find<QLabel>("billCompleteNumber")->text(), QStringLiteral("Bill No: #1001"));
        QCOMPARE(b.find<QLabel>("billCompleteTotal")->text(), QStringLiteral("₹150"));
        QCOMPARE(b.bills().size(), std::size_t(1));
        const BillModel bill = BillModel::fromFirestore(b.bills().front());
        QCOMPARE(bill.total(), 150.0_rs);
        QCOMPARE(bill.paymentMethod(), PaymentMethod(PaymentMethod::Kind(method)));
        QCOMPARE(bill.receivedAmount(), std::optional<Money>(Money::fromRupees(received)));
        QCOMPARE(bill.customerName(), withCustomer ? std::optional<QString>("Asha") : std::nullopt);
        QCOMPARE(bill.date(), QStringLiteral("2026-03-05"));
        QCOMPARE(bill.createdAt(), kBillingTime);
        QVERIFY(b.cart().state().isEmpty());
        QTRY_COMPARE(b.shop.read(customerId)->balance(), Money::fromRupees(balance));
        // Only a sale on credit writes a khata entry. A UPI sale to the same customer leaves none.
        QCOMPARE(b.shop.entriesOf(customerId).size(), std::size_t(method == int(PaymentMethod::udhar) ? 1 : 0));
        QVERIFY(!b.find("mobileCartBar")->isVisible());
        // The dialog's phone is the sheet's customer's: WhatsApp without one says so.
        QTest::mouseClick(b.find("billCompleteWhatsApp"), Qt::LeftButton);
        if (!withCustomer)
            QTRY_COMPARE(b.snack(), QStringLiteral("No customer phone available"));
    }

    void sheetStaysDuringTheSaveAndTheSaleStandsIfItGoes()
    {
        BillingShop b(390);
        b.addProduct("Tea", 10);
        b.open(1);
        b.clickCard(0);
        // The flag is shared with the writer, which holds the save back until it turns true. That
        // freezes the sale in the middle of its save, so the checks below do not race against it.
        auto released = std::make_shared<bool>(false);
        saleCompletion(b.shop.scope()).setBillWriter(heldSaleWriter(released));
        PaymentModal *sheet = b.openPayment();
        ui::BottomSheet *holder = ui::BottomSheet::of(sheet);
        QTest::mouseClick(b.find("completeBillButton"), Qt::LeftButton);
        // Busy as soon as the click returns, with no wait in between. A gap here would leave time
        // for a second click to start the sale again.
        QVERIFY(sheet->isBusy());
        QVERIFY(b.find<AppButton>("completeBillButton")->isLoading());

        // Close button, a click outside, Escape and a drag all leave it in place.
        QVERIFY(!b.find("sheetCloseButton")->isEnabled());
        // The point (10, 10) of the holder lies above the panel, on the area around it, where a
        // click would otherwise close the sheet.
        QTest::mouseClick(holder, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::keyClick(holder, Qt::Key_Escape);
        QWidget *panel = holder->panel();
        QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(50, 10));
        // The move is built by hand so that it carries the left button as held, and the sheet sees
        // a drag of 590 pixels, from 10 to 600, and not a pointer passing over it.
        QMouseEvent move(QEvent::MouseMove, QPointF(50, 600), panel->mapToGlobal(QPointF(50, 600)), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel, &move);
        QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(50, 600));
        QVERIFY(waitForAnimations(holder)); // back in place, not sliding away
        QVERIFY(b.payment() == sheet);
        QVERIFY(!holder->isDismissing());

        // Gone all the same (the program takes it away): the sale is saved and completed.
        holder->dismiss();
        QTRY_VERIFY(b.payment() == nullptr);
        *released = true;
        QTRY_VERIFY(!saleCompletion(b.shop.scope()).isRunning());
        QCOMPARE(b.bills().size(), std::size_t(1));
        QVERIFY(b.cart().state().isEmpty());
        // With the sheet gone the outcome is told in a snack bar, and no dialog opens.
        QTRY_COMPARE(b.snack(), QStringLiteral("Bill #1001 saved"));
        QVERIFY(b.dialog() == nullptr);
    }

    // On the tablet the cart stays beside the sheet: a card clicked and a quantity raised while
    // the bill is written stay in the cart; the dialog shows the bill as it was rung up.
    void linesRungUpDuringTheSaveStay()
    {
        BillingShop b(800, 700);
        b.addProduct("Rice", 60);
        b.addProduct("Tea", 10);
        b.open(2);
        b.clickCard(1);
        b.clickCard(1);
        // The cart holds two Tea at 10 when the save begins. While the writer is held, the plus
        // makes it three and the Rice card adds a new line, so the cart counts 4.
        auto released = std::make_shared<bool>(false);
        saleCompletion(b.shop.scope()).setBillWriter(heldSaleWriter(released));
        b.openPayment();
        QTest::mouseClick(b.find("completeBillButton"), Qt::LeftButton);
        QVERIFY(saleCompletion(b.shop.scope()).isRunning());
        auto *lines = b.find<QListView>("billingCartLines");
        // Tea is the only line in the cart at this moment, hence row 0.
        const QRect tea = lines->visualRect(lines->model()->index(0, 0));
        QTest::mouseClick(lines->viewport(), Qt::LeftButton, {},
                          CartLineDelegate::controlRect(tea, CartLineDelegate::Hit::plus, false).center());
        b.clickCard(0); // Rice, new
        QCOMPARE(b.cart().state().itemCount(), 4);
        *released = true;
        QTRY_VERIFY(b.dialog() != nullptr);
        // The bill is for the two Tea rung up before the button was pressed, 20 rupees, whatever
        // the cart held by the end of the save.
        QCOMPARE(b.find<QLabel>("billCompleteTotal")->text(), QStringLiteral("₹20"));
        QCOMPARE(b.bills().size(), std::size_t(1));
        // Finishing takes off what was billed and does not empty the cart: 3 Tea less the 2 sold
        // leaves 1, and the Rice stays untouched.
        const std::vector<CartItem> &left = b.cart().state().items();
        QCOMPARE(left.size(), std::size_t(2));
        QCOMPARE(left[0].name(), QStringLiteral("Tea"));
        QCOMPARE(left[0].quantity(), 1);
        QCOMPARE(left[1].name(), QStringLiteral("Rice"));
        QCOMPARE(left[1].quantity(), 1);
        QCOMPARE(b.find<QLabel>("tabletCartTitle")->text(), QStringLiteral("Cart (2)"));
    }

    void failureAfterTheSaveIsReportedAsSaved()
    {
        BillingShop b(390);
        b.addProduct("Tea", 10);
        b.open(1);
        b.clickCard(0);
        // The probe runs once the bill is stored, so its exception stands for any later step going
        // wrong. The sale must still count as made: the dialog opens, the cart is emptied, and the
        // exception's text is added to the message. Reported as a failed sale, it would invite the
        // same bill being rung up twice.
        saleCompletion(b.shop.scope()).setAfterSaveProbe([](const BillModel &) { throw std::runtime_error("printer queue down"); });
        b.openPayment();
        QTest::mouseClick(b.find("completeBillButton"), Qt::LeftButton);
        QTRY_VERIFY(b.dialog() != nullptr);
        QCOMPARE(b.snack(), QStringLiteral("Bill #1001 saved. Not done: Check: printer queue down"));
        QCOMPARE(b.bills().size(), std::size_t(1));
        QVERIFY(b.cart().state().isEmpty());
    }

    void failedSaveKeepsSheetAndCart()
    {
        BillingShop b(390);
        const QString customerId = b.shop.addCustomer("Gone", 0, "9876543210");
        // A second customer keeps the list from becoming empty when the first is deleted.
        b.shop.addCustomer("Ravi", 0, "9123456780");
        b.addProduct("Tea", 10);
        b.open(1);
        b.clickCard(0);
        PaymentModal *sheet = b.openPayment();
        b.waitForCustomers();
        sheet->selectCustomer(*b.shop.read(customerId));
        sheet->selectPaymentMethod(PaymentMethod::udhar);
        // Deleted after being chosen, so the sheet still holds a customer that the store no longer
        // has. A credit sale needs that record for its balance, and the save fails as a whole: no
        // bill is written and the cart keeps its line.
        b.shop.fx.run(b.shop.service().deleteCustomer(customerId));
        // run returns only when the attempt is over, so the message and the sheet's state can be
        // checked without polling.
        b.shop.fx.run(PaymentModal::completeBill(sheet));
        QVERIFY2(b.snack().startsWith(QStringLiteral("Failed to create bill: ")), qPrintable(b.snack()));
        QCOMPARE(b.cart().state().itemCount(), 1);
        QVERIFY(b.bills().empty());
        QVERIFY(b.payment() == sheet);
        // After a failure the sheet is unlocked again, with both its buttons enabled, so the user
        // can choose another way to pay or close it.
        QVERIFY(!sheet->isBusy());
        QVERIFY(b.find("completeBillButton")->isEnabled());
        QVERIFY(b.find("sheetCloseButton")->isEnabled());
        // The selection stays although the customer left the list; the drop-down shows its hint.
        QTRY_COMPARE(b.find<QComboBox>("paymentCustomerBox")->currentIndex(), -1);
        QVERIFY(sheet->selectedCustomer().has_value());
    }

    void paymentLinkMessage()
    {
        BillingShop b(390);
        const QString customerId = b.shop.addCustomer("Asha & Sons", 0, "+91 98765-43210");
        b.addProduct("Ghee", 250.75);
        b.open(1);
        b.clickCard(0);
        PaymentModal *sheet = b.openPayment();
        // The button belongs to UPI alone and stays hidden under the method the sheet opens with.
        QVERIFY(!b.find("sendPaymentLinkButton")->isVisible());
        QTest::mouseClick(b.find("paymentMethod_upi"), Qt::LeftButton);
        QVERIFY(b.find("sendPaymentLinkButton")->isVisible());
        saveScreenshot(b.window(), QStringLiteral("billing_payment_upi_link"));
        QTest::mouseClick(b.find("sendPaymentLinkButton"), Qt::LeftButton);
        QCOMPARE(b.snack(), QStringLiteral("Please select a customer first"));
        ui::SnackBarHost::of(b.window())->clear();
        sheet->selectCustomer(*b.shop.read(customerId));
        // An id with nothing after the @ counts as not set. The request stops there and no link is
        // opened.
        MerchantUpi::set(QStringLiteral("asha@"));
        QTest::mouseClick(b.find("sendPaymentLinkButton"), Qt::LeftButton);
        QCOMPARE(b.snack(), QStringLiteral("Please set your UPI ID in Settings first"));
        QVERIFY(b.shop.opened.isEmpty());

        MerchantUpi::set(QStringLiteral("asha@okaxis"));
        QTest::mouseClick(b.find("sendPaymentLinkButton"), Qt::LeftButton);
        // The links that the app asks to open are collected in the shop's `opened` list, where the
        // test can take them apart.
        QCOMPARE(b.shop.opened.size(), 1);
        const QUrl url = b.shop.opened.front();
        QCOMPARE(url.host(), QStringLiteral("wa.me"));
        QCOMPARE(url.path(), QStringLiteral("/919876543210")); // digits only
        // The customer's name contains an &. A single query item shows that it was encoded and did
        // not cut the message in two.
        QCOMPARE(QUrlQuery(url).queryItems().size(), 1);
        const QString text = QUrlQuery(url).queryItemValue("text", QUrl::FullyDecoded);
        const QStringList lines = text.split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 10);
        QCOMPARE(lines[0], QStringLiteral("Hi Asha & Sons,"));
        // The request rounds 250.75 to the nearest rupee, 251, and the link's "am" below must ask
        // for the same sum. The khata preset differs: it cuts the paise off and gives 250.
        QCOMPARE(lines[2], QStringLiteral("Your bill amount is *Rs 251*."));
        QCOMPARE(lines[4], QStringLiteral("Pay via UPI:"));
        QCOMPARE(lines[5], QStringLiteral("Click here to pay:"));
        // The embedded backend has no payment page: the request carries the UPI link itself.
        const QUrl link(lines[6]);
        QCOMPARE(link.scheme(), QStringLiteral("upi"));
        QCOMPARE(QUrlQuery(link).queryItemValue("pa", QUrl::FullyDecoded), QStringLiteral("asha@okaxis"));
        QCOMPARE(QUrlQuery(link).queryItemValue("am"), QStringLiteral("251.00"));
        QCOMPARE(QUrlQuery(link).queryItemValue("tn", QUrl::FullyDecoded), QStringLiteral("Payment to Asha General Stores"));
        QCOMPARE(lines[8], QStringLiteral("Thank you"));
        QCOMPARE(lines[9], QStringLiteral("\u2014 Asha General Stores"));
        QVERIFY(b.payment() == sheet); // nothing saved, the sheet stays
        QVERIFY(b.bills().empty());

        // "Add Customer" opens the customer form over the sheet; the sheet stays beneath it.
        QTest::mouseClick(b.find("paymentAddCustomer"), Qt::LeftButton);
        QTRY_VERIFY(b.window()->findChild<AddCustomerModal *>() != nullptr);
        QVERIFY(b.payment() == sheet);
    }

    void surveyIsOfferedWhenTheScreenOpens()
    {
        docdb::Map profile = khataShopProfile();
        // Makes the shop 30 days old, 2,592,000 seconds before the fixed clock, so its age is the
        // same on whatever day the test runs.
        profile.insert(QStringLiteral("createdAt"), docdb::Value(kBillingTime.addSecs(-30 * 86400)));
        BillingShop b(390, 820, profile);
        // No count is given because this shop has no products to wait for. Opening the screen is
        // all it takes for the survey to be offered.
        b.open();
        QTRY_VERIFY(b.window()->findChild<NpsSurveyDialog *>() != nullptr);
    }
};

// Supplies main() with a QApplication, which the widgets need, and runs the slots of the class.
// The .moc file is included below because a class with Q_OBJECT is defined in this .cpp and not in
// a header.
QTEST_MAIN(TestBillingScreen)
#include "tst_billing_screen.moc"
