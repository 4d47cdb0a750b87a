#pragma once

// The desktop point of sale on "/billing" over a signed-in shop at a fixed time, as its tests
// drive it: products added, the screen opened, its grid and cart panel read and clicked.

#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/products/providers/products_provider.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "router/app_router.h"

#include "features/billing/billing_fixture.h"
#include "features/khata/khata_fixture.h"
#include "support/waits.h"

#include <QtTest>

#include <optional>
#include <vector>

namespace tolvex::test {

inline const Timestamp kPosTime = Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(10, 15));

struct Pos {
    ScopedFixedClock clock{kPosTime};
    KhataFixture shop;
    AppRouter *router = nullptr;

    explicit Pos(int width = 1440, int height = 900) : router(&openShopRouter(shop, width, height)) {}
    // `heldCatalogue`: stored before anything is shown, and only its first screenful given to the
    // screens until the test lets the rest go (ProductsProvider::holdWholeListForTests).
    explicit Pos(const std::vector<ProductModel> &heldCatalogue) : router(&openShopRouter(holding(heldCatalogue), 1440, 900)) {}
    KhataFixture &holding(const std::vector<ProductModel> &products)
    {
        shop.fx.run(productsServiceProvider(shop.scope()).value().addProductsBatch(products));
        productsProvider(shop.scope()).holdWholeListForTests(true);
        return shop;
    }
    QString addProduct(const QString &name, double price, int stock = 20, std::optional<QString> barcode = std::nullopt,
                       std::optional<int> threshold = std::nullopt)
    {
        return shop.fx.run(productsServiceProvider(shop.scope()).value().addProduct(
            ProductModel({.name = name, .price = Money::fromRupees(price), .stock = stock, .lowStockAlert = threshold, .barcode = barcode})));
    }
    PosWebScreen *open()
    {
        router->go(QStringLiteral("/billing"));
        // The guard may settle on "/billing" by itself first: wait until one page stays, after
        // what the guard queued has run.
        const auto shown = [&] { return screen() != nullptr && screen()->isVisible(); };
        if (!QTest::qWaitFor(shown, test::kWaitMs))
            qFatal("no point of sale");
        test::settleLayout();
        if (!QTest::qWaitFor(shown, test::kWaitMs))
            qFatal("no point of sale");
        return screen();
    }
    PosWebScreen *screen() { return router->view()->findChild<PosWebScreen *>(); }
    WebCartSection *panel() { return screen()->cartSection(); }
    CartNotifier &cart() { return cartProvider(shop.scope()); }
    template<typename T = QWidget>
    T *find(const char *name) { return findNamed<T>(router->view(), name); }
    bool waitForGrid(int matches)
    {
        return QTest::qWaitFor([&] { return screen()->gridModel()->matchCount() == matches; }, test::kWaitMs);
    }
    QStringList shownNames() { return shownProductNames(*screen()->gridModel()); }
    void clickCard(int position) { clickProductCard(screen()->grid(), *screen()->gridModel(), position); }
    std::vector<docdb::DocumentSnapshot> bills()
    {
        return async::runSync(shop.fx.db().collection(QStringLiteral("users/") + shop.uid + QStringLiteral("/bills")).get()).docs();
    }
    BillCompleteDialog *dialog() { return router->view()->window()->findChild<BillCompleteDialog *>(); }
};

} // namespace tolvex::test
