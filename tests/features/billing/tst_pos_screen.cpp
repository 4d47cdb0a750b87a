// The desktop point of sale on "/billing", its products: the grid with its search and states
// following the catalogue, quick taps, the layouts a window's width gives, and what a tap repaints.

#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_lines.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/services/sale_completion.h"
#include "features/billing/services/bill_share_service.h"
#include "core/utils/formatters.h"
#include "platform/ui/text_label.h"
#include "platform/ui/elided_label.h"
#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"
#include "platform/ui/spinner.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/products/providers/products_provider.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "platform/ui/network_image.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"

#include "features/billing/billing_fixture.h"
#include "features/khata/khata_fixture.h"
#include "support/fake_print_system.h"
#include "support/test_env.h"
#include "support/paint_counter.h"
#include "support/text_fit.h"
#include "features/billing/pos_fixture.h"
#include "core/services/printer_storage.h"
#include "platform/os/share_dialog.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>
#include <QAbstractItemView>
#include <QCompleter>
#include <QHeaderView>
#include <QListView>
#include <QMouseEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QPointer>
#include <QRandomGenerator>
#include <QPixmapCache>
#include <QStandardItemModel>
#include <QScrollBar>
#include <QTableView>
#include <QtTest>


using namespace tolvex;
using namespace tolvex::test;

namespace {

// The ids the grid shows, in reading order.
QStringList shownIds(const PosProductGridModel &model)
{
    QStringList ids;
    for (int position = 0; position < model.matchCount(); ++position)
        ids << model.match(position).id();
    return ids;
}

ProductModel gridItem(int n, int stock = 10)
{
    return ProductModel({.id = QStringLiteral("p%1").arg(n), .name = QStringLiteral("Item %1").arg(n), .price = Money::fromRupees(10), .stock = stock});
}

} // namespace

class TestPosScreen : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // The catalogue changes with every sale (its stock) and every edit: a search being typed
    // then searches the new one.
    void searchFollowsANewCatalogue()
    {
        Pos pos;
        pos.addProduct("Bath Soap", 45);
        pos.addProduct("Tea Leaf", 120);
        pos.open();
        QVERIFY(pos.waitForGrid(2));
        QTest::keyClicks(pos.find<QLineEdit>("posSearchField"), "soap");
        QCOMPARE(pos.shownNames(), QStringList{"Bath Soap"});
        pos.addProduct("Soap Nut", 30);
        QTRY_COMPARE(pos.shownNames(), (QStringList{"Bath Soap", "Soap Nut"}));
        pos.find<QLineEdit>("posSearchField")->clear();
        QCOMPARE(pos.shownNames(), (QStringList{"Bath Soap", "Soap Nut", "Tea Leaf"}));
    }

    // A sale or an edit changes a few products of a big catalogue: the grid shows them changed
    // (and its search follows) without starting over, so the cashier's place in it stays.
    void changedProductsShowWithoutAReset()
    {
        Pos pos;
        const QString soapId = pos.addProduct("Bath Soap", 45);
        const QString nutId = pos.addProduct("Soap Nut", 30);
        const QString teaId = pos.addProduct("Tea Leaf", 120);
        pos.addProduct("Rice", 60, 20, QStringLiteral("8901"));
        pos.open();
        QVERIFY(pos.waitForGrid(4));
        QTest::keyClicks(pos.find<QLineEdit>("posSearchField"), "soap");
        QCOMPARE(pos.shownNames(), (QStringList{"Bath Soap", "Soap Nut"}));
        PosProductGridModel *model = pos.screen()->gridModel();
        QSignalSpy resets(model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
        const ProductsService service = productsServiceProvider(pos.shop.scope()).value();
        auto &products = productsProvider(pos.shop.scope());
        const auto edited = [&](const QString &id, auto change) {
            ProductModel::Fields fields = products.value().value().findById(id)->fields();
            change(fields);
            pos.shop.fx.run(service.updateProduct(ProductModel(fields)));
        };

        edited(soapId, [](ProductModel::Fields &f) { f.stock = 0; });
        QTRY_COMPARE(model->match(0).stock(), 0);
        QVERIFY(model->data(model->index(0, 0), Qt::AccessibleTextRole).toString().endsWith(QStringLiteral(", out of stock")));
        QVERIFY(!changed.isEmpty());

        edited(nutId, [](ProductModel::Fields &f) { f.name = QStringLiteral("Nut Oil"); });
        QTRY_COMPARE(pos.shownNames(), QStringList{"Bath Soap"}); // it left the search
        pos.shop.fx.run(service.deleteProduct(teaId));
        QTRY_COMPARE(products.value().value().size(), std::size_t(3));
        QCOMPARE(resets.count(), 0);

        pos.find<QLineEdit>("posSearchField")->clear();
        QCOMPARE(pos.shownNames(), (QStringList{"Bath Soap", "Nut Oil", "Rice"}));
        QTest::keyClicks(pos.find<QLineEdit>("posSearchField"), "tea");
        QVERIFY(pos.shownNames().isEmpty());
        QVERIFY(!products.value().value().findById(teaId));
        QCOMPARE(products.value().value().findByBarcode(QStringLiteral("8901"))->name(), QStringLiteral("Rice"));
    }

    // The grid takes each new catalogue snapshot by what changed (an import's commits, sales,
    // edits, removals), with and without a search: after each it shows what a grid made anew
    // from the same catalogue shows, never starts over, and tells the view of every card that
    // now shows another product or changed (or of the rows it added).
    void gridFollowsEachSnapshotAsANewGrid_data()
    {
        QTest::addColumn<QString>("query");
        QTest::newRow("every product") << QString();
        QTest::newRow("a search") << QStringLiteral("item 1");
    }
    void gridFollowsEachSnapshotAsANewGrid()
    {
        QFETCH(QString, query);
        std::vector<ProductModel> list;
        for (int n = 0; n < 400; ++n)
            list.push_back(gridItem(2 * n));
        PosProductGridModel model;
        model.setColumns(4);
        model.setQuery(query);
        ProductCatalogue current(list);
        model.setCatalogue(current);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QRandomGenerator random(17);
        int next = 1;
        for (int round = 0; round < 8; ++round) {
            const QStringList before = shownIds(model);
            std::vector<QString> beforeNames;
            for (int position = 0; position < model.matchCount(); ++position)
                beforeNames.push_back(model.match(position).name() + QString::number(model.match(position).stock()));
            QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
            QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
            ProductCatalogue::Editor editor(current);
            const int kind = round % 4; // an import's commit, sales in place, removals, all three
            for (int op = 0; op < 30; ++op) {
                const int what = kind == 3 ? int(random.bounded(3)) : kind;
                if (what == 0) {
                    const std::size_t at = random.bounded(quint32(list.size() + 1));
                    list.insert(list.begin() + std::ptrdiff_t(at), gridItem(next += 2));
                    editor.insert(at, list[at]);
                } else if (what == 1) {
                    const std::size_t at = random.bounded(quint32(list.size()));
                    ProductModel::Fields fields = list[at].fields();
                    fields.stock = int(random.bounded(5));
                    list[at] = ProductModel(fields);
                    editor.erase(at);
                    editor.insert(at, list[at]);
                } else {
                    const std::size_t at = random.bounded(quint32(list.size()));
                    list.erase(list.begin() + std::ptrdiff_t(at));
                    editor.erase(at);
                }
            }
            current = editor.finish();
            const int oldRows = model.rowCount();
            model.setCatalogue(current);

            PosProductGridModel fresh;
            fresh.setColumns(4);
            fresh.setQuery(query);
            fresh.setCatalogue(ProductCatalogue(list));
            const QStringList after = shownIds(model);
            QCOMPARE(after, shownIds(fresh));
            QCOMPARE(model.rowCount(), fresh.rowCount());
            const auto told = [&](int position) {
                const int row = position / model.columns(), column = position % model.columns();
                if (row >= oldRows && !inserted.isEmpty())
                    return true;
                return std::any_of(changed.begin(), changed.end(), [&](const QList<QVariant> &signal) {
                    const auto from = signal[0].value<QModelIndex>(), to = signal[1].value<QModelIndex>();
                    return row >= from.row() && row <= to.row() && column >= from.column() && column <= to.column();
                });
            };
            for (int position = 0; position < after.size(); ++position) {
                const bool same = position < before.size() && before[position] == after[position]
                                  && beforeNames[std::size_t(position)]
                                         == model.match(position).name() + QString::number(model.match(position).stock());
                QVERIFY2(same || told(position), qPrintable(QStringLiteral("round %1, card %2").arg(QString::number(round), QString::number(position))));
            }
        }
        QCOMPARE(resets.count(), 0);
    }

    void gridSearchAndStates()
    {
        Pos pos;
        pos.addProduct("Bath Soap", 45);
        pos.addProduct("Rice", 60, 0, QStringLiteral("XSOAP1"));
        pos.addProduct("Tea Leaf", 120);
        pos.open();
        QVERIFY(pos.waitForGrid(3));
        QCOMPARE(pos.shownNames(), (QStringList{"Bath Soap", "Rice", "Tea Leaf"}));

        auto *search = pos.find<QLineEdit>("posSearchField");
        QTest::keyClicks(search, "SoAP");
        QCOMPARE(pos.screen()->searchQuery(), QStringLiteral("soap"));
        QCOMPARE(pos.shownNames(), (QStringList{"Bath Soap", "Rice"})); // Rice by its barcode
        search->setText(" ");
        QCOMPARE(pos.shownNames(), (QStringList{"Bath Soap", "Tea Leaf"}));
        search->setText("zzz");
        auto *message = pos.find<QLabel>("posGridMessage");
        QVERIFY(message->isVisible());
        QCOMPARE(message->text(), QStringLiteral("No products found"));
        search->clear();
        QCOMPARE(pos.shownNames().size(), 3);
        QVERIFY(pos.screen()->grid()->isVisible());

        // Three clicks on one card: one line of three; a product without stock adds all the same.
        pos.clickCard(0);
        pos.clickCard(0);
        pos.clickCard(0);
        pos.clickCard(1);
        QCOMPARE(pos.cart().state().items().size(), std::size_t(2));
        QCOMPARE(pos.cart().state().items()[0].quantity(), 3);
        QCOMPARE(pos.find<QLabel>("cartCountChip")->text(), QStringLiteral("4 Items"));
        QTRY_VERIFY(pos.find("posOnboardingChecklist")->isVisibleTo(pos.router->view()));

        // Swiping a line to the left removes it; a short drag does not.
        auto *lines = pos.find<QListView>("cartLines");
        const QRect second = lines->visualRect(lines->model()->index(1, 0));
        const auto drag = [&](int distance) {
            const QPoint from(second.right() - 20, second.top() + 20);
            QTest::mousePress(lines->viewport(), Qt::LeftButton, {}, from);
            QMouseEvent move(QEvent::MouseMove, QPointF(from - QPoint(distance, 0)), lines->viewport()->mapToGlobal(QPointF(from - QPoint(distance, 0))),
                             Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(lines->viewport(), &move);
            QTest::mouseRelease(lines->viewport(), Qt::LeftButton, {}, from - QPoint(distance, 0));
        };
        drag(20);
        QCOMPARE(pos.cart().state().items().size(), std::size_t(2));
        drag(second.width() / 2);
        QCOMPARE(pos.cart().state().items().size(), std::size_t(1));
        pos.clickCard(1);

        // A scanner types the barcode and Enter.
        search->setText("XSOAP1");
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(pos.cart().state().items()[1].quantity(), 2);
        QVERIFY(search->text().isEmpty());
    }

    // A long catalogue's first screenful shows and sells while the rest is read. Nothing taken
    // from that part passes for the whole: a search shows as loading (not "No products found"), a
    // code past the part is added once the rest is in, a sale's low-stock notices are worked out
    // from the whole list, and what another till changed meanwhile is in the whole list.
    void aLongCatalogueSellsFromItsFirstScreenful()
    {
        std::vector<ProductModel> products;
        for (int i = 0; i < 130; ++i)
            products.push_back(ProductModel({.name = QStringLiteral("Item %1").arg(i, 3, 10, QLatin1Char('0')),
                                             .price = 10_rs, .stock = 10, .lowStockAlert = 5,
                                             .barcode = QStringLiteral("890%1").arg(i, 5, 10, QLatin1Char('0'))}));
        Pos pos(products);
        ProductsProvider &list = productsProvider(pos.shop.scope());
        pos.open();
        QVERIFY(pos.waitForGrid(120));
        QVERIFY(pos.screen()->grid()->isVisible());
        const ProductCatalogue part = list.value().value();
        QVERIFY(!part.isComplete());
        const ProductModel first = part.at(0); // "Item 000"

        // Another till sets the first product's stock to its alert level; a product is added.
        ProductModel::Fields restocked = first.fields();
        restocked.stock = 6;
        pos.shop.fx.run(productsServiceProvider(pos.shop.scope()).value().updateProduct(ProductModel(restocked)));
        pos.addProduct("Zucchini", 30);

        auto *search = pos.find<QLineEdit>("posSearchField");
        QTest::keyClicks(search, "item 12");
        QVERIFY(!pos.screen()->grid()->isVisible());
        QVERIFY(!pos.find<QLabel>("posGridMessage")->isVisible()); // the loading indicator instead
        search->clear();
        QTRY_VERIFY(pos.screen()->grid()->isVisible());

        // A code past the part: nothing yet, its product once the rest is in.
        search->setText(QStringLiteral("89000125"));
        QTest::keyClick(search, Qt::Key_Return);
        QVERIFY(pos.cart().state().isEmpty());
        // Sold meanwhile: "Item 000" down to 5 of an alert at 5 as the store has it (by the part,
        // read before the other till's change, 9).
        pos.cart().addProduct(first);
        QTest::mouseClick(pos.find("checkoutButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return pos.dialog() != nullptr; }, test::kWaitMs));
        const auto notices = [&] {
            return async::runSync(pos.shop.fx.db().collection(NotificationFirestoreService::inboxPath(pos.shop.uid)).get()).docs();
        };
        QTRY_COMPARE(notices().size(), std::size_t(1));
        QCOMPARE(notices().front().get("body").toString(), QStringLiteral("Only 5 left in stock (threshold: 5)"));
        QVERIFY(pos.cart().state().isEmpty());

        list.holdWholeListForTests(false);
        QTRY_VERIFY(list.wholeOrNull());
        QTRY_COMPARE(pos.cart().state().items().size(), std::size_t(1));
        QCOMPARE(pos.cart().state().items()[0].name(), QStringLiteral("Item 125"));
        QVERIFY(search->text().isEmpty());
        QCOMPARE(notices().size(), std::size_t(1));
        QCOMPARE(list.wholeOrNull()->size(), std::size_t(131));
        QCOMPARE(list.wholeOrNull()->findById(first.id())->stock(), 6);
        QTest::keyClicks(search, "item 12");
        QCOMPARE(pos.shownNames().size(), 10); // Item 120 to 129
        QVERIFY(pos.screen()->grid()->isVisible());
    }

    // Quick taps at the till all count: a double tap on a card adds two, and two double taps on a
    // line's "+" add four.
    void everyQuickTapCounts()
    {
        Pos pos;
        pos.addProduct("Tea", 10);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        QTableView *grid = pos.screen()->grid();
        doubleTap(grid->viewport(), grid->visualRect(pos.screen()->gridModel()->index(0, 0)).center());
        QTRY_COMPARE(pos.cart().state().items().size(), std::size_t(1));
        QCOMPARE(pos.cart().state().items()[0].quantity(), 2);

        auto *lines = pos.find<QListView>("cartLines");
        QTRY_COMPARE(lines->model()->rowCount(), 1);
        const QRect line = lines->visualRect(lines->model()->index(0, 0));
        const QPoint plus = CartLineDelegate::controlRect(line, CartLineDelegate::Hit::plus).center();
        QCOMPARE(CartLineDelegate::hitAt(line, plus), CartLineDelegate::Hit::plus);
        doubleTap(lines->viewport(), plus);
        doubleTap(lines->viewport(), plus);
        QTRY_COMPARE(pos.cart().state().items()[0].quantity(), 6);
    }

    // A cart change tells the lines only what changed: a tapped product adds its row or changes
    // its own, a removed line takes its row; the other lines are not laid out and painted anew.
    void aCartChangeTellsTheLinesOnlyWhatChanged()
    {
        Pos pos;
        pos.addProduct("Tea", 10);
        pos.addProduct("Rice", 60);
        pos.addProduct("Soap", 45);
        pos.open();
        QVERIFY(pos.waitForGrid(3));
        const QStringList cards = pos.shownNames();
        pos.clickCard(0);
        pos.clickCard(1);
        QAbstractItemModel *lines = pos.find<QListView>("cartLines")->model();
        QCOMPARE(lines->rowCount(), 2);
        QSignalSpy resets(lines, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(lines, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(lines, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(lines, &QAbstractItemModel::dataChanged);
        const auto names = [&] {
            QStringList shown;
            for (int row = 0; row < lines->rowCount(); ++row)
                shown << lines->index(row, 0).data().toString();
            return shown;
        };

        pos.clickCard(2);
        QCOMPARE(names(), cards);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted[0][1].toInt(), 2);
        QCOMPARE(changed.size(), 0);

        pos.clickCard(0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed[0][0].toModelIndex().row(), 0);
        QCOMPARE(changed[0][1].toModelIndex().row(), 0);
        QCOMPARE(lines->index(0, 0).data(Qt::AccessibleTextRole).toString(), cards[0] + QStringLiteral(", Quantity: 2"));

        pos.cart().removeItem(pos.cart().state().items()[1].productId());
        QCOMPARE(names(), (QStringList{cards[0], cards[2]}));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(removed[0][1].toInt(), 1);
        QCOMPARE(resets.size(), 0);

        // Emptied, as after a sale: no lines left.
        pos.cart().clearCart();
        QCOMPARE(lines->rowCount(), 0);
    }

    void narrowWindowGetsThePhoneLayout()
    {
        // Below desktop widths "/billing" is the phone or tablet billing screen, and the desktop
        // point of sale is not even built.
        Pos pos(420, 860);
        pos.addProduct("Bath Soap", 45);
        pos.router->go(QStringLiteral("/billing"));
        QTRY_VERIFY(pos.router->view()->findChild<BillingScreen *>() != nullptr);
        auto *billing = pos.router->view()->findChild<BillingScreen *>();
        QTRY_COMPARE(int(billing->currentLayout()), int(BillingScreen::Layout::phone));
        QVERIFY(pos.screen() == nullptr);
        // Widened, the same page becomes the desktop point of sale.
        pos.router->view()->resize(1280, 860);
        QTRY_VERIFY(pos.screen() != nullptr && pos.screen()->isVisible());
        QVERIFY(pos.waitForGrid(1));
    }

    void tileWidthFollowsTheWindow()
    {
        QCOMPARE(PosWebScreen::maxTileWidth(1919), 220);
        QCOMPARE(PosWebScreen::maxTileWidth(1920), 240);
        Pos pos(1440);
        pos.addProduct("A", 1);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        QTableView *grid = pos.screen()->grid();
        const int cell = grid->horizontalHeader()->defaultSectionSize();
        QVERIFY2(cell - 16 <= 220 && cell - 16 > 110, qPrintable(QString::number(cell)));
        QCOMPARE(pos.screen()->gridModel()->columns() * cell <= grid->viewport()->width() + 16, true);
    }

    void gridFillsTheRowsWhateverItsProductsCameFrom()
    {
        // The grid page has not been shown yet when its products arrive, either because the shop
        // had none (an empty catalogue shows its message first) or because the catalogue is
        // already loaded when the page is built: either way its products go across the product
        // area's width, not down one column.
        QFETCH(bool, loadedBefore);
        Pos pos(1440);
        std::shared_ptr<void> held;
        if (loadedBefore) {
            for (const char *name : {"A", "B", "C", "D", "E"})
                pos.addProduct(QString::fromLatin1(name), 1);
            held = productsProvider(pos.shop.scope()).watch();
            QTRY_VERIFY(productsProvider(pos.shop.scope()).value().valueOrNull() != nullptr);
            pos.open();
        } else {
            pos.open();
            QTRY_VERIFY(pos.find<QLabel>("posGridMessage")->isVisible());
            for (const char *name : {"A", "B", "C", "D", "E"})
                pos.addProduct(QString::fromLatin1(name), 1);
        }
        QVERIFY(pos.waitForGrid(5));
        QTableView *grid = pos.screen()->grid();
        QTRY_VERIFY(grid->isVisible());
        QTRY_VERIFY2(pos.screen()->gridModel()->columns() >= 3, qPrintable(QString::number(pos.screen()->gridModel()->columns())));
        const int cell = grid->horizontalHeader()->defaultSectionSize();
        QVERIFY2(cell - 16 <= 220, qPrintable(QString::number(cell)));
        QVERIFY2(pos.screen()->gridModel()->columns() * cell <= grid->viewport()->width() + 16, qPrintable(QStringLiteral("%1 x %2 in %3").arg(pos.screen()->gridModel()->columns()).arg(cell).arg(grid->viewport()->width())));
    }
    void gridFillsTheRowsWhateverItsProductsCameFrom_data()
    {
        QTest::addColumn<bool>("loadedBefore");
        QTest::newRow("first products of an empty shop") << false;
        QTest::newRow("catalogue loaded before the page") << true;
    }

    // A product tapped into the cart repaints the cart's lines and figures, not the rest of the
    // cart card: the card's shadow is painted beside it, not by rendering the card again.
    void aTapRepaintsOnlyWhatItChanges()
    {
        Pos pos;
        pos.addProduct(QStringLiteral("Toor Dal"), 120);
        pos.addProduct(QStringLiteral("Sugar 1kg"), 45);
        pos.open();
        QVERIFY(pos.waitForGrid(2));
        pos.clickCard(0);
        auto *lines = pos.find<QListView>("cartLines");
        QTRY_VERIFY(lines->isVisible());
        QLabel *caption = nullptr;
        for (QLabel *label : pos.panel()->findChildren<QLabel *>()) {
            if (label->text() == QStringLiteral("CUSTOMER DETAILS"))
                caption = label;
        }
        QVERIFY(caption && caption->isVisible());
        pos.router->view()->window()->repaint(); // what the first tap left to paint is done
        test::PaintCounter captionPaints(caption), linePaints(lines->viewport());
        pos.clickCard(1);
        QTRY_VERIFY(linePaints.count() > 0);
        QCOMPARE(pos.cart().state().items().size(), std::size_t(2));
        QCOMPARE(captionPaints.count(), 0);
    }

    // The grid's cards are painted once and then copied; a card still shows each change of
    // what it shows exactly as a fresh painting does.
    void keptCardPicturesFollowWhatTheyShow_data()
    {
        QTest::addColumn<QString>("change");
        for (const char *change : {"stock", "price", "name", "unit", "image", "mouse over", "theme colour", "palette"})
            QTest::newRow(change) << QString::fromLatin1(change);
    }
    void keptCardPicturesFollowWhatTheyShow()
    {
        QFETCH(QString, change);
        QWidget view;
        QStandardItemModel model(1, 1);
        const QModelIndex cell = model.index(0, 0);
        ProductModel::Fields fields{.id = QStringLiteral("p1"), .name = QStringLiteral("Toor Dal 1kg"), .price = Money::fromRupees(120), .stock = 20};
        const auto show = [&] { model.setData(cell, QVariant::fromValue(ProductModel(fields)), WebProductCardDelegate::ProductRole); };
        WebProductCardDelegate delegate;
        bool hovered = false;
        const auto paint = [&] {
            QImage out(240, 260, QImage::Format_ARGB32_Premultiplied);
            out.fill(Qt::white);
            QPainter painter(&out);
            QStyleOptionViewItem option;
            option.initFrom(&view);
            option.rect = out.rect();
            option.widget = &view;
            if (hovered)
                option.state |= QStyle::State_MouseOver;
            delegate.paint(&painter, option, cell);
            return out;
        };
        show();
        const QImage before = paint();
        QCOMPARE(paint(), before);

        if (change == QLatin1String("stock"))
            fields.stock = 19;
        else if (change == QLatin1String("price"))
            fields.price = Money::fromRupees(125);
        else if (change == QLatin1String("name"))
            fields.name = QStringLiteral("Toor Dal 2kg");
        else if (change == QLatin1String("unit"))
            fields.unit = ProductUnit::kg;
        else if (change == QLatin1String("image")) {
            QImage photo(64, 64, QImage::Format_RGB32);
            photo.fill(Qt::darkGreen);
            model.setData(cell, photo, WebProductCardDelegate::ImageRole);
        } else if (change == QLatin1String("mouse over"))
            hovered = true;
        else if (change == QLatin1String("theme colour"))
            AppColors::updatePrimary(QColor(0x3B, 0x82, 0xF6));
        else if (change == QLatin1String("palette")) {
            QPalette palette = view.palette();
            palette.setColor(QPalette::WindowText, Qt::darkRed);
            view.setPalette(palette);
        }
        show();
        const QImage after = paint();
        AppColors::resetToDefaults();
        QVERIFY(after != before);
        QPixmapCache::clear();
        if (change == QLatin1String("theme colour"))
            AppColors::updatePrimary(QColor(0x3B, 0x82, 0xF6));
        QCOMPARE(after, paint()); // what a card painted afresh shows
        AppColors::resetToDefaults();
    }

    // A cart line shows its product's photo, and follows the product when its photo changes
    // or goes.
    void cartLinesShowTheirProductsPhoto()
    {
        Pos pos;
        const QString teaId = pos.addProduct(QStringLiteral("Tea"), 10);
        const auto cachedPhoto = [](const QString &address, const QColor &colour) {
            QImage photo(8, 8, QImage::Format_RGB32);
            photo.fill(colour);
            const QByteArray digest = QCryptographicHash::hash(QUrl(address).toString(QUrl::FullyEncoded).toUtf8(), QCryptographicHash::Sha256);
            QDir().mkpath(ui::NetworkImageCache::cacheDir());
            QVERIFY(photo.save(ui::NetworkImageCache::cacheDir() + QLatin1Char('/') + QString::fromLatin1(digest.toHex()), "PNG"));
        };
        cachedPhoto(QStringLiteral("https://images.example/tea-1.png"), Qt::darkGreen);
        cachedPhoto(QStringLiteral("https://images.example/tea-2.png"), Qt::darkRed);
        const ProductsService service = productsServiceProvider(pos.shop.scope()).value();
        auto &products = productsProvider(pos.shop.scope());
        const auto photoTo = [&](std::optional<QString> address) {
            ProductModel::Fields fields = products.value().value().findById(teaId)->fields();
            fields.imageUrl = std::move(address);
            pos.shop.fx.run(service.updateProduct(ProductModel(fields)));
        };
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        photoTo(QStringLiteral("https://images.example/tea-1.png"));
        pos.clickCard(0);
        auto *lines = pos.find<QListView>("cartLines");
        const auto lineColour = [&] {
            const QImage image = lines->model()->index(0, 0).data(CartLinesModel::ImageRole).value<QImage>();
            return image.isNull() ? QColor() : image.pixelColor(4, 4);
        };
        QTRY_COMPARE(lineColour(), QColor(Qt::darkGreen));
        photoTo(QStringLiteral("https://images.example/tea-2.png"));
        QTRY_COMPARE(lineColour(), QColor(Qt::darkRed));
        photoTo(std::nullopt);
        QTRY_COMPARE(lineColour(), QColor());
        ui::NetworkImageCache::clearMemory();
    }

    // A full grid of products whose names differ only at their end, at the widths of a desktop:
    // every tile shows its name whole, the "Getting Started" card lies over none of them, and a
    // tap on the tile that the scroll bar half hides does not move the grid sideways.
    void longNamesAndTheGettingStartedCard_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("1366") << 1366;
        QTest::newRow("1024") << 1024;
    }
    void longNamesAndTheGettingStartedCard()
    {
        QFETCH(int, width);
        Pos pos(width, 768);
        const QStringList names{"Haldiram Aloo Bhujia Namkeen Green 100g", "Haldiram Aloo Bhujia Namkeen Green 200g",
                                "Aashirvaad Select Sharbati Atta 5kg",     "Aashirvaad Select Sharbati Atta 10kg",
                                "Amul Butter Pasteurised Salted 100g",     "Amul Butter Pasteurised Salted 500g",
                                "Fortune Sunlite Refined Oil Pouch 1L",    "Britannia Good Day Cashew Cookies 600g",
                                "Tata Sampann Unpolished Toor Dal 1kg",    "Tata Sampann Unpolished Toor Dal 2kg"};
        for (int i = 0; i < names.size(); ++i)
            pos.addProduct(names[i], 40 + i);
        pos.open();
        QVERIFY(pos.waitForGrid(int(names.size())));
        QTRY_VERIFY(pos.find("posOnboardingChecklist")->isVisibleTo(pos.router->view()));
        QWidget *window = pos.router->view()->window();
        QTRY_COMPARE(test::coveredTexts(window), QStringList());
        const QStringList cut = test::namesNotWhole(window, {QStringLiteral("posProductGrid")});
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QLatin1Char('\n'))));
        test::saveScreenshot(window, QStringLiteral("pos-long-names-%1").arg(width));
        // The last column's tile, which the scroll bar's room may leave short: the grid stays.
        QTableView *grid = pos.screen()->grid();
        const int last = pos.screen()->gridModel()->columnCount() - 1;
        const QRect tile = grid->visualRect(grid->model()->index(0, last));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, QPoint(tile.right() - 2, tile.center().y()));
        QCOMPARE(grid->horizontalScrollBar()->value(), 0);
        grid->scrollTo(grid->model()->index(0, last));
        QCOMPARE(grid->horizontalScrollBar()->value(), 0);

        // Closed for good, the card gives the tiles their room back.
        QTest::mouseClick(pos.find("posOnboardingChecklist")->findChild<QWidget *>(QStringLiteral("onboardingDismiss")), Qt::LeftButton);
        QTRY_VERIFY(!pos.find("posOnboardingChecklist")->isVisibleTo(pos.router->view()));
        QTRY_COMPARE(grid->mapTo(window, QPoint(0, 0)).y(), pos.find("posSearchField")->mapTo(window, QPoint(0, 0)).y()
                                                                + pos.find("posSearchField")->height() + 24);
    }

    // A customer with a 60-character name chosen at the desktop's widths: the panel keeps its
    // width, the "Getting Started" card and the panel lie apart (neither covers the other's
    // words or the card's close button), and the chosen customer's line cuts the name while the
    // phone and what the customer owes show whole.
    void aLongCustomerNameLeavesThePanelAndTheCardApart_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("panelWidth");
        QTest::newRow("1280") << 1280 << 340;
        QTest::newRow("1366") << 1366 << 380;
        QTest::newRow("1920") << 1920 << 420;
    }
    void aLongCustomerNameLeavesThePanelAndTheCardApart()
    {
        QFETCH(int, width);
        QFETCH(int, panelWidth);
        QCOMPARE(PosWebScreen::cartPanelWidth(width), panelWidth);
        Pos pos(width, 768);
        const QString name = QStringLiteral("Venkata Subrahmanya Ramachandra Murthy Gopalakrishnan Sastry");
        QCOMPARE(name.size(), 60);
        const QString customer = pos.shop.addCustomer(name, 175, QStringLiteral("9000000002"));
        const QString settled = pos.shop.addCustomer(QStringLiteral("Ravi"), 0, QStringLiteral("9000000003"));
        pos.addProduct(QStringLiteral("Toor Dal Loose"), 44.50);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        QWidget *window = pos.router->view()->window();
        QWidget *card = pos.find("posOnboardingChecklist");
        QTRY_VERIFY(card->isVisibleTo(pos.router->view()));
        // A shop with a product and a customer has done those steps.
        QTRY_COMPARE(card->findChild<QLabel *>(QStringLiteral("onboardingProgress"))->text(), QStringLiteral("2/3"));
        for (const char *done : {"onboardingItem_product", "onboardingItem_customer"})
            QVERIFY2(card->findChild<QWidget *>(QLatin1String(done))->property("done").toBool(), done);
        QWidget *panel = pos.find("posCartCard");
        const auto onWindow = [window](const QWidget *widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
        test::settleLayout();
        QCOMPARE(panel->width(), panelWidth);

        QTRY_VERIFY(pos.shop.scope().get<CustomersProvider>().value().hasData());
        pos.panel()->selectCustomer(*pos.shop.read(customer));
        QTest::mouseClick(pos.find("paymentTile_udhar"), Qt::LeftButton);
        test::settleLayout();
        QCOMPARE(panel->width(), panelWidth);
        QTRY_VERIFY2(!onWindow(card).intersects(onWindow(panel)),
                     qPrintable(QStringLiteral("the card at %1,%2 %3 wide; the panel from %4")
                                    .arg(onWindow(card).x()).arg(onWindow(card).y()).arg(card->width()).arg(onWindow(panel).x())));
        QCOMPARE(test::coveredTexts(window), QStringList());
        auto *close = card->findChild<QWidget *>(QStringLiteral("onboardingDismiss"));
        QCOMPARE(window->childAt(close->mapTo(window, close->rect().center())), close);

        // The name is cut; the phone and the due are whole, inside the box.
        QWidget *box = pos.find("selectedCustomerBox");
        QVERIFY(pos.find<ui::ElidedLabel>("selectedCustomerName")->isElided());
        for (const char *whole : {"selectedCustomerPhone", "selectedCustomerDue"}) {
            auto *label = pos.find<QLabel>(whole);
            QVERIFY2(label->isVisible() && label->width() >= label->sizeHint().width(), whole);
            QVERIFY2(box->rect().contains(QRect(label->mapTo(box, QPoint(0, 0)), label->size())), whole);
        }
        QCOMPARE(pos.find<QLabel>("selectedCustomerPhone")->text(), QStringLiteral(" • ") + ui::isolated(QStringLiteral("9000000002")));
        QCOMPARE(pos.find<QLabel>("selectedCustomerDue")->text(), QStringLiteral("  Due: ₹175"));
        // So is the credit label's: its words around the name stay; nothing else of the panel is cut.
        QVERIFY(pos.find<ui::ElidedLabel>("creditName")->isElided());
        QStringList cut = test::cutTexts(pos.panel());
        cut.removeIf([](const QString &fault) { return fault.startsWith(QLatin1String("selectedCustomerName ")) || fault.startsWith(QLatin1String("creditName ")); });
        QCOMPARE(cut, QStringList());
        test::saveScreenshot(window, QStringLiteral("pos-long-customer-%1").arg(width));
        // A customer who owes nothing is shown without a due.
        pos.panel()->selectCustomer(*pos.shop.read(settled));
        QTRY_COMPARE(pos.find<ui::ElidedLabel>("selectedCustomerName")->fullText(), QStringLiteral("Ravi"));
        QVERIFY(!pos.find<QLabel>("selectedCustomerDue")->isVisible());

        // The sidebar folded away widens the grid without a change of the window: the card
        // follows the grid's top right corner.
        auto *fold = window->findChild<QAbstractButton *>(QStringLiteral("sidebarToggle"));
        QVERIFY(fold);
        QWidget *grid = pos.find("posProductGrid");
        // (Edges as the first pixel past each.)
        const auto endOf = [&](const QWidget *widget) { return onWindow(widget).x() + widget->width(); };
        const int cardEndBefore = endOf(card);
        QTest::mouseClick(fold, Qt::LeftButton);
        QTRY_VERIFY(endOf(card) != cardEndBefore);
        QTRY_VERIFY(std::abs(endOf(grid->parentWidget()) - 16 - endOf(card)) <= 1);
        QVERIFY(!onWindow(card).intersects(onWindow(panel)));
    }
};

QTEST_MAIN(TestPosScreen)
#include "tst_pos_screen.moc"
