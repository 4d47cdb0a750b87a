#pragma once

// What the point-of-sale screen tests share: the program's routes over a signed-in shop, the
// product grid read and clicked as the cashier sees it, and a save held until the test lets it go.

#include "app_routes.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/services/sale_completion.h"
#include "router/app_router.h"
#include "router/route_table.h"
#include "router/session_gate.h"

#include "features/khata/khata_fixture.h"

#include <QCoroTimer>
#include <QTableView>
#include <QtTest>

#include <memory>

namespace tolvex::test {

// The program's routes in the shop's scope, in a view of `width` by `height` that is shown.
inline AppRouter &openShopRouter(KhataFixture &shop, int width, int height)
{
    state::AppScope &scope = shop.scope();
    auto &gate = scope.install(appSessionGate(scope));
    auto &router = scope.install(std::make_unique<AppRouter>(appRouteTable(&scope), gate, [] { return nullptr; }));
    router.view()->resize(width, height);
    router.view()->show();
    return router;
}

// The names of the products the grid shows, in their order.
inline QStringList shownProductNames(const PosProductGridModel &model)
{
    QStringList names;
    for (int i = 0; i < model.matchCount(); ++i)
        names << model.match(i).name();
    return names;
}

// A click on the card at `position` of the shown products, scrolled into view first.
inline void clickProductCard(QTableView *grid, const PosProductGridModel &model, int position)
{
    const QModelIndex index = model.index(position / model.columns(), position % model.columns());
    grid->scrollTo(index);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
}

// Two quick taps at `point` of the widget, as the window system delivers them: the second press
// arrives as a double-click.
inline void doubleTap(QWidget *widget, QPoint point)
{
    QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {}, widget->mapTo(widget->window(), point));
}

// A save held until `released` turns true, so that clicks and closing screens happen during it.
inline SaleCompletion::BillWriter heldSaleWriter(std::shared_ptr<bool> released)
{
    return [released](BillModel bill, std::optional<QString> customerId, Money credit) -> QCoro::Task<BillModel> {
        while (!*released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        co_return co_await SaleCompletion::writeToStore(std::move(bill), std::move(customerId), credit);
    };
}

} // namespace tolvex::test
