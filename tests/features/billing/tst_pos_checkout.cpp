// The desktop point of sale on "/billing", its sale: the cart panel's figures, payment tiles and
// credit amount, the customer field, CHECKOUT through to the bill-complete dialog, a second click
// and a screen closed while the bill is being saved.

#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_lines.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/screens/pos_web_widgets.h"
#include "features/billing/services/sale_completion.h"
#include "features/billing/services/bill_share_service.h"
#include "platform/ui/text_label.h"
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
#include "support/painted_texts.h"
#include "support/screen_walk.h"
#include "features/billing/pos_fixture.h"
#include "core/services/printer_storage.h"
#include "platform/os/share_dialog.h"
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QUrlQuery>
#include <QAbstractItemView>
#include <QPainter>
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

class TestPosCheckout : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void figures_data()
    {
        QTest::addColumn<double>("total");
        QTest::addColumn<bool>("gst");
        QTest::addColumn<double>("rate");
        QTest::addColumn<double>("tax");
        QTest::addColumn<double>("subtotal");
        QTest::newRow("5%") << 105.0 << true << 5.0 << 5.0 << 100.0;
        QTest::newRow("12.5%") << 112.5 << true << 12.5 << 12.5 << 100.0;
        QTest::newRow("off") << 99.99 << false << 18.0 << 0.0 << 99.99;
    }
    void figures()
    {
        QFETCH(double, total);
        QFETCH(bool, gst);
        QFETCH(double, rate);
        QFETCH(double, tax);
        QFETCH(double, subtotal);
        const UserModel profile({.id = "u", .settings = UserSettings({.gstEnabled = gst, .taxRate = rate})});
        const auto f = WebCartSection::figuresFor(Money::fromRupees(total), profile);
        QCOMPARE(f.payable, Money::fromRupees(total));
        QCOMPARE(f.taxShown, gst);
        QCOMPARE(f.tax, Money::fromRupees(tax));
        QCOMPARE(f.subtotal, Money::fromRupees(subtotal));
        const auto none = WebCartSection::figuresFor(105_rs, std::nullopt);
        QVERIFY(none.taxShown);
        QCOMPARE(none.rate, 5.0);
    }

    void creditTextsStayInsideThePanel()
    {
        // The credit warning and the long credit label wrap: the figures, the tiles and CHECKOUT
        // keep inside the panel instead of being pushed out of its right edge.
        Pos pos(1280, 800);
        const QString customerId = pos.shop.addCustomer("Venkata Subrahmanya Lakshminarayana Chowdary", 0, "9876543210");
        pos.addProduct("Ghee", 120);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        auto *summary = pos.find<QScrollArea>("cartSummaryScroll");
        const auto insideSummary = [&](const char *name) {
            QWidget *widget = pos.find(name);
            const QRect shown(widget->mapTo(summary->viewport(), QPoint(0, 0)), widget->size());
            return shown.left() >= 0 && shown.right() < summary->viewport()->width();
        };
        QTest::mouseClick(pos.find("paymentTile_udhar"), Qt::LeftButton);
        QTRY_VERIFY(pos.find("creditWarning")->isVisible());
        QTRY_VERIFY(insideSummary("totalAmount"));
        QVERIFY(insideSummary("creditWarning"));
        QVERIFY(insideSummary("paymentTile_udhar"));
        // CHECKOUT stands below the summary, inside the panel.
        QWidget *checkout = pos.find("checkoutButton");
        QVERIFY(pos.panel()->rect().contains(QRect(checkout->mapTo(pos.panel(), QPoint(0, 0)), checkout->size())));

        QVERIFY(QTest::qWaitFor([&] { return pos.shop.fx.scope().get<CustomersProvider>().value().hasData(); }, test::kWaitMs));
        pos.panel()->selectCustomer(*pos.shop.read(customerId));
        QTRY_VERIFY(pos.find("creditLabel")->isVisible());
        QTRY_VERIFY(insideSummary("creditLabel"));
        QVERIFY(insideSummary("totalAmount"));
        QVERIFY(insideSummary("udharFullButton"));
    }

    // Nothing the cashier reaches for moves while the payment is chosen: what a method adds
    // below the tiles (UPI's link, credit's warning or amount) has its room already, so has the
    // split line under the amount, and so has the chosen customer's line under the field. A
    // click where "Credit" stood once hit "Send Payment Link"; typing the amount moved its field.
    void thePanelHoldsStillWhileThePaymentIsChosen()
    {
        Pos pos(1440, 900);
        pos.shop.addCustomer("Asha Rao", 1250, "9876543210");
        pos.addProduct("Ghee", 250.75);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        QTRY_VERIFY(pos.shop.fx.scope().get<CustomersProvider>().value().hasData());
        WebCartSection *panel = pos.panel();
        const auto click = [&pos](const char *name) { return [&pos, name] { QTest::mouseClick(pos.find(name), Qt::LeftButton); }; };
        const auto typeAmount = [&pos](const QString &text) {
            return [&pos, text] {
                auto *field = pos.find<QLineEdit>("udharField");
                field->setFocus();
                field->selectAll();
                if (text.isEmpty())
                    QTest::keyClick(field, Qt::Key_Backspace);
                else
                    QTest::keyClicks(field, text);
            };
        };
        const std::pair<const char *, std::function<void()>> acts[] = {
            {"UPI picked", click("paymentTile_upi")},
            {"credit picked without a customer", click("paymentTile_udhar")},
            {"a customer chosen from the options", [&] {
                 QVERIFY(test::walk::chooseFirstOption(pos.find<QLineEdit>("customerField"), QStringLiteral("asha")));
                 QTRY_VERIFY(panel->selectedCustomer().has_value());
             }},
            {"part of the total typed", typeAmount(QStringLiteral("100"))},
            {"the amount cleared", typeAmount(QString())},
            {"the whole total typed", typeAmount(QStringLiteral("250.75"))},
            {"Full pressed", click("udharFullButton")},
            {"UPI picked with a customer", click("paymentTile_upi")},
            {"cash picked", click("paymentTile_cash")},
            {"the customer cleared", [panel] { panel->clearSelectedCustomer(); }},
        };
        test::settleLayout();
        for (const auto &[what, act] : acts) {
            const QStringList moved = test::walk::controlsMoved(panel, act);
            QVERIFY2(moved.isEmpty(), qPrintable(QLatin1String(what) + QStringLiteral(": ") + moved.join(QStringLiteral("; "))));
        }
        // The split line was seen, and went: the acts did what they say.
        QCOMPARE(panel->selectedPaymentMethod(), PaymentMethod(PaymentMethod::cash));
        QVERIFY(!panel->selectedCustomer());
    }

    // Amounts with paise are shown to the paisa wherever rounding would make a line disagree
    // with its total or with what the bill records: ₹44.50 × 2 is ₹89 (it read "₹45 × 2 = ₹89"),
    // and one unit on credit leaves ₹0.50 to pay now (it read "₹1 paid now, ₹44 on credit").
    void amountsWithPaiseAddUp_data()
    {
        QTest::addColumn<int>("quantity");
        QTest::addColumn<bool>("onCredit");
        QTest::addColumn<QStringList>("line");    // the cart line's unit price and total
        QTest::addColumn<QString>("total");
        QTest::addColumn<QStringList>("taxAndRest"); // the 5 % GST the total holds, and the rest
        QTest::addColumn<QString>("typed");       // the credit amount typed over the preset, if any
        QTest::addColumn<QString>("split");       // the credit line, or none
        QTest::addColumn<qint64>("receivedPaise"); // what the bill records as received
        QTest::newRow("44.50 x 2 in cash") << 2 << false << QStringList{"₹44.50 x 2", "₹89"} << "₹89"
                                            << QStringList{"₹4.24", "₹84.76"} << "" << "" << qint64(8900);
        QTest::newRow("one unit on credit") << 1 << true << QStringList{"₹44.50 x 1", "₹44.50"} << "₹44.50"
                                            << QStringList{"₹2.12", "₹42.38"} << ""
                                            << "₹0.50 paid now, ₹44 on credit" << qint64(50);
        // An amount typed with paise: the credit is shown, and recorded, to the paisa too.
        QTest::newRow("20.25 of one unit on credit") << 1 << true << QStringList{"₹44.50 x 1", "₹44.50"} << "₹44.50"
                                                     << QStringList{"₹2.12", "₹42.38"} << "20.25"
                                                     << "₹24.25 paid now, ₹20.25 on credit" << qint64(2425);
    }
    void amountsWithPaiseAddUp()
    {
        QFETCH(int, quantity);
        QFETCH(bool, onCredit);
        QFETCH(QStringList, line);
        QFETCH(QString, total);
        QFETCH(QStringList, taxAndRest);
        QFETCH(QString, typed);
        QFETCH(QString, split);
        QFETCH(qint64, receivedPaise);
        Pos pos;
        const QString customer = pos.shop.addCustomer("Asha", 0, "9876543210");
        pos.addProduct("Toor Dal Loose", 44.50);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        for (int unit = 0; unit < quantity; ++unit)
            pos.clickCard(0);
        auto *lines = pos.find<QListView>("cartLines");
        QStringList painted;
        QTRY_VERIFY2([&] {
            painted = test::paintedTexts([&](QPainter &p) { lines->viewport()->render(&p); }, lines->viewport()->size());
            return painted.contains(line[0]) && painted.contains(line[1]);
        }(), qPrintable(painted.join(QLatin1Char('|'))));
        QCOMPARE(pos.find<QLabel>("totalAmount")->text(), total);
        // The tax the total holds and the rest add up to it, each to the paisa.
        QCOMPARE(pos.find<SummaryRow>("taxRow")->valueText(), taxAndRest[0]);
        QCOMPARE(pos.find<SummaryRow>("subtotalRow")->valueText(), taxAndRest[1]);
        if (onCredit) {
            QTRY_VERIFY(pos.shop.fx.scope().get<CustomersProvider>().value().hasData());
            pos.panel()->selectCustomer(*pos.shop.read(customer));
            QTest::mouseClick(pos.find("paymentTile_udhar"), Qt::LeftButton);
            if (!typed.isEmpty())
                pos.find<QLineEdit>("udharField")->setText(typed);
            QCOMPARE(pos.find<QLabel>("creditInfo")->text(), split);
        }
        QTest::mouseClick(pos.find("checkoutButton"), Qt::LeftButton);
        QTRY_VERIFY(pos.dialog());
        QCOMPARE(pos.find<QLabel>("billCompleteTotal")->text(), total);
        const BillModel bill = BillModel::fromFirestore(pos.bills().front());
        QCOMPARE(bill.receivedAmount()->paise(), receivedPaise);
        QCOMPARE(bill.total(), Money::fromPaise(4450 * quantity));
    }

    // The customer options take the room they are given, 280 pixels (the field is narrower): a
    // name and its due show whole where they fit in it.
    void customerOptionsTakeTheirRoom()
    {
        Pos pos(1280, 768);
        pos.shop.addCustomer("Lakshminarayana Chowdary", 75, "9876543212");
        pos.shop.addCustomer("Venkata Subrahmanya Ramachandra Murthy", 1250.50, "9876543210");
        pos.open();
        QTRY_VERIFY(pos.shop.fx.scope().get<CustomersProvider>().value().hasData());
        auto *field = pos.find<QLineEdit>("customerField");
        QAbstractItemView *options = test::walk::typedForOptions(field, QStringLiteral("98765"));
        QVERIFY(options);
        QVERIFY(field->width() < 280);
        QCOMPARE(options->width(), 280);
        QStringList painted;
        QTRY_VERIFY2([&] {
            painted = test::paintedTexts([&](QPainter &p) { options->viewport()->render(&p); }, options->viewport()->size());
            return painted.contains(QStringLiteral("Lakshminarayana Chowdary")) && painted.contains(QStringLiteral("₹75"))
                && painted.contains(QStringLiteral("₹1,250.50"));
        }(), qPrintable(painted.join(QLatin1Char('|'))));
    }

    void creditAmountPresetAndCheckout()
    {
        Pos pos;
        const QString customerId = pos.shop.addCustomer("Asha", 40, "9876543210");
        pos.addProduct("Ghee", 99.99);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        WebCartSection *panel = pos.panel();
        auto *checkout = pos.find<QPushButton>("checkoutButton");
        QVERIFY(checkout->isEnabled());
        QTest::mouseClick(pos.find("paymentTile_udhar"), Qt::LeftButton);
        QVERIFY(pos.find("creditWarning")->isVisible());
        QVERIFY(!checkout->isEnabled());

        QVERIFY(QTest::qWaitFor([&] { return pos.shop.fx.scope().get<CustomersProvider>().value().hasData(); }, test::kWaitMs));
        panel->selectCustomer(*pos.shop.read(customerId));
        QVERIFY(!pos.find("creditWarning")->isVisible());
        QCOMPARE(pos.find<QLineEdit>("udharField")->text(), QStringLiteral("99"));
        // To the paisa: the line adds up to the total, and names what the bill records as received.
        QCOMPARE(pos.find<QLabel>("creditInfo")->text(), QStringLiteral("₹0.99 paid now, ₹99 on credit"));
        QVERIFY(checkout->isEnabled());
        QCOMPARE(pos.cart().state().customerId(), std::optional<QString>(customerId));
        // The amount is not preset again when the cart grows; "Full" takes the whole rupees.
        pos.clickCard(0);
        QCOMPARE(pos.find<QLineEdit>("udharField")->text(), QStringLiteral("99"));
        QTest::mouseClick(pos.find("udharFullButton"), Qt::LeftButton);
        QCOMPARE(pos.find<QLineEdit>("udharField")->text(), QStringLiteral("199"));
        QCOMPARE(pos.find<QLabel>("creditInfo")->text(), QStringLiteral("₹0.98 paid now, ₹199 on credit"));
        pos.cart().decrementQuantity(pos.cart().state().items().front().productId());
        pos.find<QLineEdit>("udharField")->setText(QStringLiteral("99"));
        saveScreenshot(pos.router->view(), QStringLiteral("pos_credit"));
        QCOMPARE(test::clippedTextFields(pos.router->view()), QStringList()); // the customer and amount fields

        QTest::mouseClick(checkout, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return pos.dialog() != nullptr; }, test::kWaitMs));
        QCOMPARE(pos.find<QLabel>("billCompleteTotal")->text(), QStringLiteral("₹99.99"));
        QCOMPARE(pos.bills().size(), std::size_t(1));
        const BillModel bill = BillModel::fromFirestore(pos.bills().front());
        QCOMPARE(bill.total(), 99.99_rs);
        QCOMPARE(bill.receivedAmount(), std::optional<Money>(0.99_rs));
        QTRY_COMPARE(pos.shop.read(customerId)->balance(), 139.0_rs);
        QVERIFY(pos.cart().state().isEmpty());
        QVERIFY(!checkout->isEnabled());
        // The panel keeps its customer and method for the next sale.
        QCOMPARE(panel->selectedPaymentMethod(), PaymentMethod(PaymentMethod::udhar));
        QVERIFY(panel->selectedCustomer().has_value());
    }

    void cashSaleToDialogAndNextBill()
    {
        Pos pos;
        for (const char *name : {"Bath Soap", "Basmati Rice 5kg", "Toor Dal", "Sugar 1kg", "Amul Butter"})
            pos.addProduct(name, 40 + qstrlen(name));
        pos.open();
        QVERIFY(pos.waitForGrid(5));
        for (int i : {0, 0, 1, 2, 3, 4, 4, 4})
            pos.clickCard(i);
        saveScreenshot(pos.router->view(), QStringLiteral("pos_cart"));
        // By name: 2 × Amul Butter ₹51, Basmati Rice ₹56, Bath Soap ₹49, Sugar ₹49, 3 × Toor Dal ₹48.
        QCOMPARE(pos.find<QLabel>("totalAmount")->text(), QStringLiteral("₹400"));
        // The discount (none can be given) in whole rupees, as the figures beside it.
        QCOMPARE(pos.find<SummaryRow>("discountRow")->valueText(), QStringLiteral("-₹0"));

        QTest::mouseClick(pos.find("checkoutButton"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return pos.dialog() != nullptr; }, test::kWaitMs));
        saveScreenshot(pos.router->view(), QStringLiteral("pos_complete"));
        QCOMPARE(pos.find<QLabel>("billCompleteNumber")->text(), QStringLiteral("Bill No: #1001"));
        QCOMPARE(pos.find<QLabel>("billCompleteTotal")->text(), QStringLiteral("₹400"));

        // WhatsApp without a customer phone: the dialog closes with the amber message.
        QTest::mouseClick(pos.find("billCompleteWhatsApp"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return pos.dialog() == nullptr; }, test::kWaitMs));
        auto *snack = ui::SnackBarHost::of(pos.router->view())->current();
        QVERIFY(snack);
        QCOMPARE(snack->text(), QStringLiteral("No customer phone available"));
        QVERIFY(pos.cart().state().isEmpty());
        QCOMPARE(pos.find<QLabel>("cartCountChip")->text(), QStringLiteral("0 Items"));
        QVERIFY(!pos.find("clearCartButton")->isVisible());
        pos.clickCard(0);
        QVERIFY(pos.find("clearCartButton")->isVisible());
        QTest::mouseClick(pos.find("clearCartButton"), Qt::LeftButton);
        QVERIFY(pos.cart().state().isEmpty());
        QVERIFY(pos.find("cartEmpty")->isVisible());
    }

    void doubleClickBooksOneSale()
    {
        Pos pos;
        pos.addProduct("Tea", 10);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        auto released = std::make_shared<bool>(false);
        saleCompletion(pos.shop.scope()).setBillWriter(heldSaleWriter(released));
        auto *checkout = pos.find<QPushButton>("checkoutButton");
        QTest::mouseClick(checkout, Qt::LeftButton);
        QVERIFY(pos.panel()->isProcessing());
        QVERIFY(pos.find<ui::Spinner>("checkoutSpinner")->isVisible());
        QTest::mouseClick(checkout, Qt::LeftButton); // hidden behind the spinner: nothing
        pos.shop.fx.run(WebCartSection::completeBill(pos.panel())); // nor a second completion of the panel
        *released = true;
        QVERIFY(QTest::qWaitFor([&] { return pos.dialog() != nullptr; }, test::kWaitMs));
        QCOMPARE(pos.bills().size(), std::size_t(1));
    }

    // A card clicked and a barcode scanned while the bill is written stay in the cart for the
    // next sale; the bill and its dialog hold what was rung up at checkout.
    void linesRungUpDuringTheSaveStay()
    {
        Pos pos;
        pos.addProduct("Rice", 60, 20, QStringLiteral("RICE1"));
        pos.addProduct("Tea", 10);
        pos.open();
        QVERIFY(pos.waitForGrid(2));
        pos.clickCard(1);
        pos.clickCard(1);
        auto released = std::make_shared<bool>(false);
        saleCompletion(pos.shop.scope()).setBillWriter(heldSaleWriter(released));
        QTest::mouseClick(pos.find("checkoutButton"), Qt::LeftButton);
        QVERIFY(pos.panel()->isProcessing());
        pos.clickCard(1); // Tea: 3 now, 2 on the bill
        auto *search = pos.find<QLineEdit>("posSearchField");
        search->setText("RICE1");
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(pos.cart().state().itemCount(), 4);
        *released = true;
        QVERIFY(QTest::qWaitFor([&] { return pos.dialog() != nullptr; }, test::kWaitMs));
        QCOMPARE(pos.find<QLabel>("billCompleteTotal")->text(), QStringLiteral("₹20"));
        QCOMPARE(pos.bills().size(), std::size_t(1));
        QCOMPARE(BillModel::fromFirestore(pos.bills().front()).items().size(), std::size_t(1));
        const std::vector<CartItem> &left = pos.cart().state().items();
        QCOMPARE(left.size(), std::size_t(2));
        QCOMPARE(left[0].name(), QStringLiteral("Tea"));
        QCOMPARE(left[0].quantity(), 1);
        QCOMPARE(left[1].name(), QStringLiteral("Rice"));
        QCOMPARE(left[1].quantity(), 1);
        QCOMPARE(pos.find<QLabel>("cartCountChip")->text(), QStringLiteral("2 Items"));
    }

    // Left for another section while the bill is written: the sale is done, its dialog is not
    // shown over the other section, and the point of sale is ready for the next sale on return.
    void pointOfSaleLeftDuringTheSave()
    {
        Pos pos;
        pos.addProduct("Tea", 10);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        auto released = std::make_shared<bool>(false);
        saleCompletion(pos.shop.scope()).setBillWriter(heldSaleWriter(released));
        QTest::mouseClick(pos.find("checkoutButton"), Qt::LeftButton);
        QVERIFY(pos.panel()->isProcessing());
        // The cashier leaves the point of sale while the bill is being written.
        pos.router->go(QStringLiteral("/khata"));
        QVERIFY(QTest::qWaitFor([&] { return pos.screen() == nullptr || !pos.screen()->isVisible(); }, test::kWaitMs));
        *released = true;
        QVERIFY(QTest::qWaitFor([&] { return !saleCompletion(pos.shop.scope()).isRunning(); }, test::kWaitMs));
        QCOMPARE(pos.bills().size(), std::size_t(1));
        QVERIFY(pos.cart().state().isEmpty()); // a return to the screen cannot book it again
        QVERIFY(pos.dialog() == nullptr);
        pos.open();
        QTRY_VERIFY(!pos.panel()->isProcessing());
        QVERIFY(pos.dialog() == nullptr);
    }

    // The point of sale is kept while another section shows: a return finds the same screen
    // started over as a new one starts (empty search, no customer, cash, no credit amount), with
    // the products added meanwhile, which it did not follow while hidden. The cart stays.
    void returnVisitStartsOverWithTheProductsOfThen()
    {
        Pos pos;
        const QString customerId = pos.shop.addCustomer("Asha", 40, "9876543210");
        pos.addProduct("Tea Leaf", 120);
        QPointer<PosWebScreen> first = pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        QTest::keyClicks(pos.find<QLineEdit>("posSearchField"), "tea");
        QTest::mouseClick(pos.find("paymentTile_udhar"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return pos.shop.fx.scope().get<CustomersProvider>().value().hasData(); }, test::kWaitMs));
        pos.panel()->selectCustomer(*pos.shop.read(customerId));
        QCOMPARE(pos.find<QLineEdit>("udharField")->text(), QStringLiteral("120"));

        pos.router->go(QStringLiteral("/khata"));
        QTRY_VERIFY(first && !first->isVisible());
        pos.addProduct("Green Tea", 80);
        QTRY_COMPARE(productsProvider(pos.shop.scope()).value().value().size(), std::size_t(2));
        QCOMPARE(first->gridModel()->matchCount(), 1); // hidden: the new product waits

        QCOMPARE(pos.open(), first.data());
        QCOMPARE(pos.find<QLineEdit>("posSearchField")->text(), QString());
        QCOMPARE(pos.shownNames(), (QStringList{"Green Tea", "Tea Leaf"}));
        QCOMPARE(pos.find<QLineEdit>("customerField")->text(), QString());
        QVERIFY(!pos.panel()->selectedCustomer());
        QCOMPARE(pos.panel()->selectedPaymentMethod(), PaymentMethod(PaymentMethod::cash));
        QCOMPARE(pos.find<QLineEdit>("udharField")->text(), QString());
        QCOMPARE(pos.cart().state().itemCount(), 1);
    }

    void customerFieldFindsByNameOrPhone()
    {
        Pos pos;
        pos.shop.addCustomer("Asha Rao", 1250.4, "9876543210");
        pos.shop.addCustomer("Ravi", 0, "9123456780");
        pos.open();
        // Both customers in the list (they may come in one answer at a time).
        QVERIFY(QTest::qWaitFor([&] {
            const auto &customers = pos.shop.fx.scope().get<CustomersProvider>().value();
            return customers.hasData() && customers.value().size() == 2;
        }, test::kWaitMs));
        auto *field = pos.find<QLineEdit>("customerField");
        QCompleter *completer = field->completer();
        completer->setCompletionPrefix(QStringLiteral("5"));
        // The panel takes the customers in on a turn of its own after the list has them.
        QTRY_COMPARE(completer->completionCount(), 2);
        completer->setCompletionPrefix(QStringLiteral("ASHA"));
        QCOMPARE(completer->completionCount(), 1);
        completer->setCompletionPrefix(QStringLiteral("345678"));
        QCOMPARE(completer->completionCount(), 1);
        // The phone as the khata shows it, with its space, and with the country code.
        for (const char *shown : {"98765 43210", "+91 98765 43210"}) {
            completer->setCompletionPrefix(QLatin1String(shown));
            QCOMPARE(completer->completionCount(), 1);
        }

        field->setFocus();
        QTest::keyClicks(field, "asha");
        QTRY_VERIFY(completer->popup()->isVisible());
        saveScreenshot(pos.router->view(), QStringLiteral("pos_customer_options"));
        QTest::keyClick(completer->popup(), Qt::Key_Down);
        QTest::keyClick(completer->popup(), Qt::Key_Return);
        QTRY_VERIFY(pos.panel()->selectedCustomer().has_value());
        QCOMPARE(pos.panel()->selectedCustomer()->name(), QStringLiteral("Asha Rao"));
        // The name and phone each set apart, so that neither turns the other around.
        QTRY_COMPARE(field->text(), ui::isolated(QStringLiteral("Asha Rao")) + QStringLiteral(" (") + ui::isolated(QStringLiteral("9876543210")) + QLatin1Char(')'));
        QCOMPARE(pos.find<QLabel>("selectedCustomerDue")->text(), QStringLiteral("  Due: ₹1,250.40"));
        // Typing after a choice keeps the choice; the clear button drops it.
        QTest::keyClicks(field, "x");
        QVERIFY(pos.panel()->selectedCustomer().has_value());
        pos.panel()->clearSelectedCustomer();
        QVERIFY(!pos.cart().state().customerId());
        QVERIFY(field->text().isEmpty());
    }

    // The customer options follow the list: a customer added shows among them, a list
    // delivered again unchanged leaves them as they are, and a balance that moved (a credit sale)
    // shows on its own option, the others kept (a shop's thousands of options are not made anew
    // for each delivery).
    void customerOptionsFollowTheList()
    {
        Pos pos;
        const QString asha = pos.shop.addCustomer("Asha Rao", 1250.4, "9876543210");
        pos.open();
        auto *options = qobject_cast<QStandardItemModel *>(pos.find<QLineEdit>("customerField")->completer()->model());
        QVERIFY(options);
        QTRY_COMPARE(options->rowCount(), 1);
        QSignalSpy resets(options, &QAbstractItemModel::modelReset);
        Q_EMIT pos.shop.fx.scope().get<CustomersProvider>().changed();
        QCOMPARE(resets.size(), 0);
        QCOMPARE(options->item(0)->text(), QStringLiteral("Asha Rao"));

        pos.shop.addCustomer("Ravi", 0, "9123456780");
        QTRY_COMPARE(options->rowCount(), 2);

        const auto rowOf = [&](const QString &name) { return options->findItems(name).value(0); };
        QStandardItem *ravi = rowOf(QStringLiteral("Ravi"));
        QVERIFY(ravi);
        resets.clear();
        const auto balanceOf = [&](const QString &name) {
            return rowOf(name)->data(CustomerOptionDelegate::BalanceRole).value<Money>();
        };
        pos.shop.fx.run(pos.shop.fx.db()
                            .doc(QStringLiteral("users/") + pos.shop.uid + QStringLiteral("/customers/") + asha)
                            .update(docdb::Map{{QStringLiteral("balance"), 1500.0}}));
        QTRY_COMPARE(balanceOf(QStringLiteral("Asha Rao")), Money::fromRupees(1500));
        QCOMPARE(resets.size(), 0);
        QCOMPARE(rowOf(QStringLiteral("Ravi")), ravi);
        QCOMPARE(balanceOf(QStringLiteral("Ravi")), Money());
        QCOMPARE(options->rowCount(), 2);
    }

    // A shop's thousands of customers: their options are made a thousand on each turn of the
    // window, so entering the point of sale does not wait for them all; every one comes, and the
    // last is found by its phone.
    void manyCustomersOptionsComeOverTurns()
    {
        Pos pos;
        const QString customers = QStringLiteral("users/") + pos.shop.uid + QStringLiteral("/customers/");
        for (int from = 0; from < 2500; from += 500) {
            docdb::WriteBatch batch = pos.shop.fx.db().batch();
            for (int i = from; i < from + 500; ++i) {
                const CustomerModel customer({.name = QStringLiteral("Customer %1").arg(i, 4, 10, QLatin1Char('0')),
                                              .phone = QStringLiteral("98%1").arg(i, 8, 10, QLatin1Char('0'))});
                batch.set(pos.shop.fx.db().doc(customers + QStringLiteral("c%1").arg(i, 4, 10, QLatin1Char('0'))),
                          customer.toFirestore());
            }
            pos.shop.fx.run(batch.commit());
        }
        pos.open();
        auto *options = qobject_cast<QStandardItemModel *>(pos.find<QLineEdit>("customerField")->completer()->model());
        QTRY_COMPARE(options->rowCount(), 2500);

        std::vector<int> madeAtOnce;
        QObject::connect(options, &QAbstractItemModel::rowsInserted, options,
                         [&](const QModelIndex &, int first, int last) { madeAtOnce.push_back(last - first + 1); });
        pos.shop.addCustomer("Zoya", 0, "9111111111");
        QTRY_COMPARE(options->rowCount(), 2501);
        QCOMPARE(madeAtOnce, (std::vector<int>{1000, 1000, 501}));
        QCompleter *completer = pos.find<QLineEdit>("customerField")->completer();
        completer->setCompletionPrefix(QStringLiteral("98 0000 2499").remove(QLatin1Char(' ')));
        QCOMPARE(completer->completionCount(), 1);
        completer->setCompletionPrefix(QStringLiteral("Zoya"));
        QCOMPARE(completer->completionCount(), 1);
    }

    void paymentLinkGoesToWhatsApp()
    {
        Pos pos;
        const QString customerId = pos.shop.addCustomer("Asha & Sons", 0, "+91 98765 43210");
        pos.addProduct("Ghee", 250.75);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        QTest::mouseClick(pos.find("paymentTile_upi"), Qt::LeftButton);
        auto *send = pos.find<QPushButton>("sendPaymentLinkButton");
        QVERIFY(send->isVisible());
        ui::SnackBarHost *host = ui::SnackBarHost::of(pos.router->view());

        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_VERIFY(host->current());
        QCOMPARE(host->current()->text(), QStringLiteral("Please select a customer first"));
        host->clear();
        pos.panel()->selectCustomer(*pos.shop.read(customerId));
        MerchantUpi::set(QStringLiteral("not a upi id"));
        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_VERIFY(host->current());
        QCOMPARE(host->current()->text(), QStringLiteral("Please set your UPI ID in Settings first"));
        QVERIFY(pos.shop.opened.isEmpty());

        MerchantUpi::set(QStringLiteral("asha@okaxis"));
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(pos.shop.opened.size(), 1);
        const QUrl url = pos.shop.opened.front();
        QCOMPARE(url.host(), QStringLiteral("wa.me"));
        QCOMPARE(url.path(), QStringLiteral("/919876543210"));
        const QString text = QUrlQuery(url).queryItemValue("text", QUrl::FullyDecoded);
        QVERIFY2(text.startsWith(QStringLiteral("Hi Asha & Sons,\n\nYour bill amount is *Rs 251*.")), qPrintable(text));
        QVERIFY(text.contains(QStringLiteral("am=251"))); // the payable 250.75 in whole rupees
        QVERIFY(text.endsWith(QStringLiteral("\u2014 Asha General Stores")));
    }

    void completeDialogActions()
    {
        Pos pos;
        auto &printers = FakePrintSystem::installIn(pos.shop.scope());
        printers.addPrinter(QStringLiteral("TM"));
        printers.outcomes[QStringLiteral("TM")] = FakePrintSystem::Outcome::refuse;
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM")));
        QWidget *window = pos.router->view()->window();
        const BillModel bill({.id = "bill_x", .billNumber = 1007, .items = {CartItem({.productId = "p", .name = "Tea", .price = 50_rs, .quantity = 2})},
                              .total = 100_rs, .receivedAmount = 100.0_rs, .createdAt = kPosTime, .date = kPosTime.localDateKey()});
        const auto open = [&](std::optional<QString> phone) {
            return BillCompleteDialog::open({bill, PrinterState(PrinterState::Fields{.printerType = PrinterTypeOption::usb}),
                                             UserModel({.shopName = QStringLiteral("Asha General Stores")}), phone},
                                            pos.router->view());
        };
        ui::SnackBarHost *host = ui::SnackBarHost::of(window);

        // Print fails on the refusing printer: every failure offers Retry, the retried ones too.
        QTest::mouseClick(findNamed<QPushButton>(open(std::nullopt), "billCompletePrint"), Qt::LeftButton);
        for (int attempt = 1; attempt <= 3; ++attempt) {
            QTRY_COMPARE(printers.events.count(QStringLiteral("end TM")), attempt);
            QTRY_VERIFY(host->current() && host->current()->text().startsWith(QStringLiteral("Print failed")));
            QVERIFY(host->current()->actionButton());
            QCOMPARE(host->current()->actionButton()->text(), QStringLiteral("Retry"));
            if (attempt < 3)
                host->current()->actionButton()->click();
        }
        host->clear();

        // SMS without an SMS handler: the text bill goes to the share dialog. Also when the
        // desktop cannot even be asked (xdg-utils not installed): at once, not after a time-out.
        for (bool xdgUtils : {true, false}) {
            std::optional<test::ProgramsMissing> missing;
            if (!xdgUtils) {
                os::Desktop::setSchemeHandlerQuery({});
                missing.emplace();
            }
            QTest::mouseClick(findNamed<QPushButton>(open(QStringLiteral("09876543210")), "billCompleteSms"), Qt::LeftButton);
            QTRY_VERIFY(window->findChild<os::ShareDialog *>());
            auto *share = window->findChild<os::ShareDialog *>();
            QCOMPARE(share->request().text, BillShareService::generateBillText(bill, QStringLiteral("Asha General Stores")));
            QVERIFY(share->request().text.startsWith(QStringLiteral("🧾 *Asha General Stores*\n")));
            share->reject();
            QTRY_VERIFY(!window->findChild<os::ShareDialog *>());
        }
        os::Desktop::setSchemeHandlerQuery([&](QString scheme) -> QCoro::Task<bool> { co_return pos.shop.handledSchemes.contains(scheme); });
        // With one, the sms: address opens, to the number in digits.
        pos.shop.handledSchemes << QStringLiteral("sms");
        QTest::mouseClick(findNamed<QPushButton>(open(QStringLiteral("09876543210")), "billCompleteSms"), Qt::LeftButton);
        QTRY_COMPARE(pos.shop.opened.size(), 1);
        QCOMPARE(pos.shop.opened.front().path(), QStringLiteral("+919876543210"));

        // WhatsApp hands the invoice file to the share dialog.
        QTest::mouseClick(findNamed<QPushButton>(open(QStringLiteral("9876543210")), "billCompleteWhatsApp"), Qt::LeftButton);
        QTRY_VERIFY(window->findChild<os::ShareDialog *>());
        auto *share = window->findChild<os::ShareDialog *>();
        QCOMPARE(QFileInfo(share->request().filePath).fileName(), QStringLiteral("Invoice_1007.pdf"));
        QVERIFY(QFileInfo(share->request().filePath).size() > 1000);
        QCOMPARE(share->request().text, QStringLiteral("Invoice #INV-1007 - ₹100"));
        // Its WhatsApp button opens the customer's own chat.
        pos.shop.opened.clear();
        share->sendWhatsApp();
        QCOMPARE(pos.shop.opened.size(), 1);
        QCOMPARE(pos.shop.opened.front().toString(QUrl::RemoveQuery), QStringLiteral("https://wa.me/919876543210"));
        share->reject();

        // NEW BILL only closes.
        auto *dialog = open(std::nullopt);
        QTest::mouseClick(findNamed<QPushButton>(dialog, "billCompleteNewBill"), Qt::LeftButton);
        QTRY_VERIFY(pos.dialog() == nullptr);
    }

    void failedSaveKeepsTheCart()
    {
        Pos pos;
        const QString customerId = pos.shop.addCustomer("Gone", 0, "9876543210");
        pos.addProduct("Tea", 10);
        pos.open();
        QVERIFY(pos.waitForGrid(1));
        pos.clickCard(0);
        const CustomerModel chosen = *pos.shop.read(customerId);
        pos.panel()->selectPaymentMethod(PaymentMethod::udhar);
        pos.panel()->selectCustomer(chosen);
        pos.shop.fx.run(pos.shop.service().deleteCustomer(customerId));
        pos.shop.fx.run(WebCartSection::completeBill(pos.panel()));
        auto *snack = ui::SnackBarHost::of(pos.router->view())->current();
        QVERIFY(snack);
        QVERIFY(snack->text().startsWith(QStringLiteral("Failed to complete bill: ")));
        QCOMPARE(pos.cart().state().itemCount(), 1);
        QVERIFY(pos.bills().empty());
        QVERIFY(pos.dialog() == nullptr);
    }
};

QTEST_MAIN(TestPosCheckout)
#include "tst_pos_checkout.moc"
