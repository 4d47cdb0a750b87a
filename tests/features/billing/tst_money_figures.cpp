// Every figure of a sale as exact money. The carts whose binary sums used to lose or gain a rupee
// are rung up and checked on each surface that shows them, from the phone's cart bar to the
// customer's khata; then random carts, whose every surface must show the saved bill's figure: to
// the paisa on the screens, the printed receipt, the dashboard and in what is shared, in whole
// rupees on the payment page's link, which carries no paise.

#include "core/services/csv_service.h"
#include "core/services/thermal_printer_service.h"
#include "core/theme/app_theme.h"
#include "core/utils/formatters.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/services/bill_share_service.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/bill_record_views.h"
#include "features/billing/widgets/billing_cart_views.h"
#include "features/billing/widgets/payment_modal.h"
#include "features/dashboard/models/bill_tally.h"
#include "features/dashboard/providers/report_providers.h"
#include "features/dashboard/screens/dashboard_web_screen.h"
#include "features/dashboard/services/dashboard_report.h"
#include "features/dashboard/widgets/dashboard_widgets.h"
#include "features/khata/screens/customer_detail_screen.h"
#include "features/products/providers/products_provider.h"
#include "l10n/app_localizations.h"
#include "models/theme_settings_model.h"
#include "platform/ui/bottom_sheet.h"

#include "features/billing/billing_fixture.h"
#include "features/khata/khata_fixture.h"
#include "support/painted_texts.h"
#include "support/test_env.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <random>

using namespace tolvex;
using namespace tolvex::test;

namespace {

const Timestamp kTillTime = Timestamp::fromLocalDate(QDate(2026, 3, 5), QTime(10, 15));

// A shop with its point of sale, its customer Asha and the program's routes.
struct Till {
    ScopedFixedClock clock{kTillTime};
    KhataFixture shop;
    AppRouter *router = nullptr;
    QString asha;

    explicit Till(int width) : router(&openShopRouter(shop, width, 860))
    {
        asha = shop.addCustomer(QStringLiteral("Asha"), 0, QStringLiteral("9876543210"));
    }
    CartNotifier &cart() { return cartProvider(shop.scope()); }
    template<typename T = QWidget>
    T *find(const char *name) { return findNamed<T>(router->view()->window(), name); }
    QString text(const char *name) { return find<QLabel>(name)->text(); }
    ProductModel stored(ProductModel product)
    {
        const QString id = shop.fx.run(productsServiceProvider(shop.scope()).value().addProduct(product));
        auto fields = product.fields();
        fields.id = id;
        return ProductModel(fields);
    }
    template<typename Screen>
    Screen *show(const QString &route, int width)
    {
        router->view()->resize(width, 860);
        router->go(route);
        if (!QTest::qWaitFor([&] { auto *s = router->view()->findChild<Screen *>(); return s && s->isVisible(); }, 5000))
            qFatal("screen not shown");
        return router->view()->findChild<Screen *>();
    }
    void waitForCustomers()
    {
        if (!QTest::qWaitFor([&] { return shop.scope().get<CustomersProvider>().value().hasData(); }, 3000))
            qFatal("no customers");
    }
    BillModel onlyBill()
    {
        const auto docs = async::runSync(shop.fx.db().collection(QStringLiteral("users/") + shop.uid + QStringLiteral("/bills")).get()).docs();
        if (docs.size() != 1)
            qFatal("not one bill");
        return BillModel::fromFirestore(docs.front());
    }
};

QString invoicePdfText(const QByteArray &pdf)
{
    QTemporaryDir dir;
    QFile file(dir.filePath(QStringLiteral("invoice.pdf")));
    file.open(QIODevice::WriteOnly);
    file.write(pdf);
    file.close();
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), file.fileName(), QStringLiteral("-")});
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The amount at the end of the receipt's TOTAL line.
QByteArray receiptTotal(const QByteArray &receipt)
{
    const qsizetype at = receipt.indexOf("TOTAL");
    const qsizetype end = receipt.indexOf('\n', at);
    return at < 0 ? QByteArray() : receipt.mid(at, end - at).split(' ').last();
}

// Digits grouped the Indian way, worked out here without the program's formatters.
QString indianDigits(qint64 number)
{
    QString digits = QString::number(number);
    QString grouped = digits.right(3);
    digits.chop(3);
    while (!digits.isEmpty()) {
        grouped.prepend(digits.right(2) + QLatin1Char(','));
        digits.chop(2);
    }
    return grouped;
}

// Whole rupees of a positive amount in paise, as the payment page asks them: halves up.
QString expectedRupees(qint64 paise) { return QStringLiteral("₹") + indianDigits((paise + 50) / 100); }

// A positive amount in paise as the screens write it: whole rupees as they are, paise kept.
QString expectedExact(qint64 paise)
{
    if (paise % 100 == 0)
        return QStringLiteral("₹") + indianDigits(paise / 100);
    return QStringLiteral("₹") + indianDigits(paise / 100) + QLatin1Char('.') + QString::number(paise % 100).rightJustified(2, QLatin1Char('0'));
}

// A positive amount in paise as the receipt writes it: "Rs", no grouping, paise kept.
QByteArray expectedReceipt(qint64 paise)
{
    QByteArray text = "Rs" + QByteArray::number(paise / 100);
    if (paise % 100 != 0)
        text += '.' + QByteArray::number(paise % 100).rightJustified(2, '0');
    return text;
}

// The random runs start from a fixed seed; TOLVEX_MONEY_SEED tries another.
quint32 moneySeed()
{
    bool ok = false;
    const quint32 seed = qEnvironmentVariable("TOLVEX_MONEY_SEED").toUInt(&ok);
    return ok ? seed : 35u;
}

// What one saved bill shows wherever it goes: the receipt, the invoice, the text and share
// messages and the bills history row (painted for `view`, whose window gives its colours).
QStringList billSurfaces(const BillModel &bill, const QWidget *view)
{
    QStringList shown;
    shown << QString::fromLatin1(receiptTotal(EscPosBuilder::buildReceipt(bill, {})));
    const QStringList invoice = paintedTexts([&](QPainter &p) { BillShareService::paintInvoice(p, QRectF(0, 0, 420, 595), bill, QStringLiteral("Shop"), [] {}); });
    const qsizetype total = invoice.lastIndexOf(QStringLiteral("Total")); // the first heads the items
    shown << (total >= 0 && total + 1 < invoice.size() ? invoice[total + 1] : QStringLiteral("no invoice total"));
    const QString text = BillShareService::generateBillText(bill, QStringLiteral("Shop"));
    const qsizetype at = text.indexOf(QStringLiteral("*Total: "));
    shown << text.mid(at + 8, text.indexOf(QLatin1Char('*'), at + 8) - at - 8);
    shown << BillShareService::shareText(bill).section(QStringLiteral(" - "), -1);
    BillRecordsPageModel rows;
    rows.setRows({BillRecordRow{bill, std::nullopt, false}});
    BillRecordsTableDelegate delegate;
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 1100, 64);
    option.widget = view;
    const QStringList row = paintedTexts([&](QPainter &p) { delegate.paint(&p, option, rows.index(0)); }, QSize(1100, 64));
    const auto amount = std::find_if(row.begin(), row.end(), [](const QString &t) { return t.startsWith(QStringLiteral("+ ")); });
    shown << (amount == row.end() ? QStringLiteral("no history amount") : amount->mid(2));
    return shown;
}

} // namespace

class TestMoneyFigures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // The carts, rung up as a cashier would, each figure read where the screens show it.
    void cartsOnEverySurface_data()
    {
        QTest::addColumn<QStringList>("lines");  // "price x quantity"
        QTest::addColumn<qint64>("paise");       // the exact total
        QTest::addColumn<QString>("shown");      // every screen's display of it, to the paisa
        QTest::addColumn<QString>("preset");     // the credit preset: the total cut to rupees
        QTest::addColumn<QString>("split");      // the credit information line, or none
        QTest::newRow("62.60 + 3 x 50.80") << QStringList{"62.60x1", "50.80x3"} << qint64(21500) << "₹215" << "215" << "";
        QTest::newRow("2 x 17.90 + 29.90 + 59.30") << QStringList{"17.90x2", "29.90x1", "59.30x1"} << qint64(12500) << "₹125" << "125" << "";
        QTest::newRow("3 x 47.55 + 13.85") << QStringList{"47.55x3", "13.85x1"} << qint64(15650) << "₹156.50" << "156"
                                           << "₹0.50 paid now, ₹156 on credit";
        QTest::newRow("30.10 + 2 x 89.85 + 7.70") << QStringList{"30.10x1", "89.85x2", "7.70x1"} << qint64(21750) << "₹217.50"
                                                  << "217" << "₹0.50 paid now, ₹217 on credit";
        // A price imported with three decimals is read to the paisa, 170.50, once.
        QTest::newRow("imported 170.499") << QStringList{"170.499x1"} << qint64(17050) << "₹170.50" << "170"
                                          << "₹0.50 paid now, ₹170 on credit";
    }
    void cartsOnEverySurface()
    {
        QFETCH(QStringList, lines);
        QFETCH(qint64, paise);
        QFETCH(QString, shown);
        QFETCH(QString, preset);
        QFETCH(QString, split);
        const Money total = Money::fromPaise(paise);
        const Money credit = Money::fromWholeRupees(preset.toLongLong());

        Till till(390);
        // The products come through the CSV import, as a shop's price list does.
        QString csv = QStringLiteral("name,price\n");
        for (int i = 0; i < lines.size(); ++i)
            csv += QStringLiteral("Item %1,%2\n").arg(QString::number(i), lines[i].section(QLatin1Char('x'), 0, 0));
        const CsvImportResult imported = ProductCsvService::parseCsv(csv, kTillTime);
        QCOMPARE(imported.products.size(), std::size_t(lines.size()));
        for (int i = 0; i < lines.size(); ++i) {
            const ProductModel product = till.stored(imported.products[std::size_t(i)]);
            till.cart().addProduct(product);
            till.cart().updateQuantity(product.id(), lines[i].section(QLatin1Char('x'), 1).toInt());
        }
        QCOMPARE(till.cart().state().total(), total);

        // Phone: the cart bar, the cart sheet, the payment sheet and its credit preset.
        BillingScreen *phone = till.show<BillingScreen>(QStringLiteral("/billing"), 390);
        QTRY_COMPARE(till.text("mobileCartTotal"), shown);
        phone->showCartSheet();
        QTRY_VERIFY(till.find("cartSheetTotal"));
        QCOMPARE(till.text("cartSheetTotal"), shown);
        ui::BottomSheet::of(till.find("cartSheet"))->dismiss();
        QTRY_VERIFY(!till.find("cartSheet"));
        phone->showPaymentModal();
        QTRY_VERIFY(till.find<PaymentModal>("paymentModal"));
        auto *sheet = till.find<PaymentModal>("paymentModal");
        QCOMPARE(till.text("paymentTotal"), QStringLiteral("Total: ") + shown);
        till.waitForCustomers();
        sheet->selectCustomer(*till.shop.read(till.asha));
        sheet->selectPaymentMethod(PaymentMethod::udhar);
        QCOMPARE(sheet->findChild<QLineEdit *>("udharField")->text(), preset);
        QCOMPARE(sheet->findChild<QWidget *>("creditInfo")->isVisibleTo(sheet), !split.isEmpty());
        if (!split.isEmpty())
            QCOMPARE(sheet->findChild<QLabel *>("creditInfo")->text(), split);
        sheet->findChild<QPushButton *>("udharFullButton")->click();
        QCOMPARE(sheet->findChild<QLineEdit *>("udharField")->text(), preset);
        ui::BottomSheet::of(sheet)->dismiss();
        QTRY_VERIFY(!till.find("paymentModal"));

        // Tablet: the cart panel.
        till.show<BillingScreen>(QStringLiteral("/billing"), 900);
        QTRY_COMPARE(till.text("tabletCartTotal"), shown);

        // Desktop: the panel's figures, the credit preset and CHECKOUT.
        PosWebScreen *desk = till.show<PosWebScreen>(QStringLiteral("/billing"), 1440);
        WebCartSection *panel = desk->cartSection();
        QTRY_COMPARE(till.text("totalAmount"), shown);
        QCOMPARE(till.find<SummaryRow>("taxRow")->valueText(), expectedExact(total.gstContained(5).paise()));
        QCOMPARE(till.find<SummaryRow>("subtotalRow")->valueText(), expectedExact((total - total.gstContained(5)).paise()));
        panel->selectCustomer(*till.shop.read(till.asha));
        QTest::mouseClick(till.find("paymentTile_udhar"), Qt::LeftButton);
        QCOMPARE(till.find<QLineEdit>("udharField")->text(), preset);
        QCOMPARE(till.find("creditInfo")->isVisibleTo(panel), !split.isEmpty());
        if (!split.isEmpty())
            QCOMPARE(till.text("creditInfo"), split);
        QTest::mouseClick(till.find("udharFullButton"), Qt::LeftButton);
        QCOMPARE(till.find<QLineEdit>("udharField")->text(), preset);
        QTest::mouseClick(till.find("checkoutButton"), Qt::LeftButton);
        QTRY_VERIFY(till.find<BillCompleteDialog>("billCompleteDialog"));
        QCOMPARE(till.text("billCompleteTotal"), shown);

        // The saved bill: the exact total, the credit on the khata, the rest received.
        const BillModel bill = till.onlyBill();
        QCOMPARE(bill.total(), total);
        QCOMPARE(bill.receivedAmount(), std::optional<Money>(total - credit));
        QTRY_COMPARE(till.shop.read(till.asha)->balance(), credit);
        const auto entries = till.shop.entriesOf(till.asha);
        QCOMPARE(entries.size(), std::size_t(1));
        QCOMPARE(TransactionModel::fromFirestore(entries.front()).amount(), credit);

        // What leaves the shop: receipt, invoice, share text, payment link. The payment page asks
        // whole rupees.
        const QString whole = expectedRupees(paise);
        QCOMPARE(receiptTotal(EscPosBuilder::buildReceipt(bill, {})), expectedReceipt(paise));
        const QString invoice = invoicePdfText(async::runSync(BillShareService::generateBillPdf(bill, QStringLiteral("Shop"))));
        QVERIFY2(invoice.contains(QRegularExpression(QStringLiteral("Total\\s+") + shown)), qPrintable(invoice));
        QVERIFY(BillShareService::generateBillText(bill, QStringLiteral("Shop")).contains(QStringLiteral("*Total: ") + shown + QLatin1Char('*')));
        QVERIFY(BillShareService::shareText(bill).endsWith(shown));
        QVERIFY(posPaymentLinkMessage(QStringLiteral("Asha"), bill.total(), QStringLiteral("L"), QStringLiteral("S"))
                    .contains(QStringLiteral("*Rs ") + whole.mid(1) + QLatin1Char('*')));
        QVERIFY(PaymentLinkService::generatePaymentPageUrl(QStringLiteral("S"), QStringLiteral("a@b"), bill.total())
                    .contains(QStringLiteral("am=") + whole.mid(1)));

        // The records: the bills history, the dashboard, the customer page.
        BillsHistoryScreen *history = till.show<BillsHistoryScreen>(QStringLiteral("/bills"), 1440);
        QTRY_COMPARE(history->pageModel()->rowCount(), 1);
        // (The list lays its row out a moment after it shows.)
        QStringList row;
        QTRY_VERIFY2((row = paintedTexts([&](QPainter &p) { history->tableList()->viewport()->render(&p); })).contains(QStringLiteral("+ ") + shown),
                     qPrintable(row.join(QLatin1Char('|'))));
        till.show<DashboardWebScreen>(QStringLiteral("/dashboard"), 1440);
        QTRY_COMPARE(till.find<OverviewCard>("cardTotalSales")->valueText(), shown);
        QCOMPARE(till.find<OverviewCard>("cardCredit")->valueText(), shown);
        till.show<CustomerDetailScreen>(QStringLiteral("/customer/") + till.asha, 1440);
        QTRY_VERIFY(till.router->view()->findChild<QLabel *>(QStringLiteral("detailDue")));
        QTRY_COMPARE(till.text("detailDue"), expectedExact(credit.paise()));
    }

    // Random carts of 1 to 20 lines with two-decimal prices: the panels, the bar, the sheets, the
    // saved bill and everything made from it show one figure, the exact sum's; a credit sale puts
    // exactly the preset on the khata; the dashboard adds the bills to the paisa.
    void randomCartsAgreeEverywhere()
    {
        const quint32 seed = moneySeed();
        QRandomGenerator random(seed);
        int cartNumber = 0;
        const auto report = qScopeGuard([&] {
            if (QTest::currentTestFailed())
                qWarning("random carts: seed %u (TOLVEX_MONEY_SEED), cart %d", seed, cartNumber);
        });
        constexpr int kCarts = 600;

        Till till(390);
        BillingScreen *phone = till.show<BillingScreen>(QStringLiteral("/billing"), 390);
        Q_UNUSED(phone);
        state::AppScope &scope = till.shop.scope();
        WebCartSection desk(scope);
        TabletCartPanel tablet(scope, [] {});
        CartSheet cartSheet(scope, [] {});
        PaymentModal payment(scope);
        std::optional<BillModel> saved;
        connect(&desk, &WebCartSection::billCompleted, this, [&saved](const BillModel &bill) { saved = bill; });
        till.waitForCustomers();
        const CustomerModel asha = *till.shop.read(till.asha);

        std::vector<std::pair<ProductModel, qint64>> catalogue; // each product with its price in paise
        for (int i = 0; i < 80; ++i) {
            const qint64 paise = 1 + qint64(random.bounded(99999));
            const QString typed = QString::number(paise / 100) + QLatin1Char('.') + QString::number(paise % 100).rightJustified(2, QLatin1Char('0'));
            catalogue.emplace_back(ProductModel({.id = QStringLiteral("p%1").arg(i), .name = QStringLiteral("Item %1").arg(i),
                                                 .price = *Money::parse(typed), .stock = 1000}),
                                   paise);
        }
        qint64 sales = 0, credits = 0;
        for (cartNumber = 1; cartNumber <= kCarts; ++cartNumber) {
            // A second between sales, as at a real till: bill ids carry the clock's time.
            Clock::setFixed(kTillTime.addSecs(cartNumber));
            std::shuffle(catalogue.begin(), catalogue.end(), std::mt19937(random.generate()));
            const int lineCount = 1 + int(random.bounded(20));
            qint64 paise = 0;
            for (int i = 0; i < lineCount; ++i) {
                const int quantity = 1 + int(random.bounded(12));
                till.cart().addProduct(catalogue[std::size_t(i)].first);
                till.cart().updateQuantity(catalogue[std::size_t(i)].first.id(), quantity);
                paise += catalogue[std::size_t(i)].second * quantity;
            }
            const QString shown = expectedExact(paise);
            const QStringList screens{findNamed<QLabel>(&desk, "totalAmount")->text(), findNamed<QLabel>(&tablet, "tabletCartTotal")->text(),
                                      till.text("mobileCartTotal"), findNamed<QLabel>(&cartSheet, "cartSheetTotal")->text(),
                                      findNamed<QLabel>(&payment, "paymentTotal")->text().mid(7)};
            QCOMPARE(screens, QStringList(5, shown));

            const bool onCredit = random.bounded(3) == 0;
            desk.selectCustomer(asha);
            desk.selectPaymentMethod(onCredit ? PaymentMethod::udhar : PaymentMethod::Kind(random.bounded(2)));
            const qint64 credit = onCredit ? paise / 100 * 100 : 0;
            if (onCredit) {
                QCOMPARE(findNamed<QLineEdit>(&desk, "udharField")->text(), QString::number(paise / 100));
                // The split adds up to the total, and names what the bill records as received.
                if (paise % 100 != 0 && paise > 100)
                    QCOMPARE(findNamed<QLabel>(&desk, "creditInfo")->text(),
                             expectedExact(paise % 100) + QStringLiteral(" paid now, ") + expectedExact(credit) + QStringLiteral(" on credit"));
            }
            saved.reset();
            till.shop.fx.run(WebCartSection::completeBill(&desk));
            QVERIFY(saved);
            auto *dialog = desk.findChild<BillCompleteDialog *>();
            QVERIFY(dialog);
            QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("billCompleteTotal"))->text(), shown);
            delete dialog;

            const docdb::DocumentSnapshot stored = async::runSync(
                till.shop.fx.db().doc(QStringLiteral("users/") + till.shop.uid + QStringLiteral("/bills/") + saved->id()).get());
            const BillModel bill = BillModel::fromFirestore(stored);
            QCOMPARE(bill.total().paise(), paise);
            QCOMPARE(bill.receivedAmount()->paise(), paise - credit);
            const QStringList madeFromTheBill{QString::fromLatin1(expectedReceipt(paise)), shown, shown, shown, shown};
            QCOMPARE(billSurfaces(bill, &desk), madeFromTheBill);
            sales += paise;
            credits += credit;
        }

        // The khata holds exactly the credits, the dashboard exactly the sales.
        QTRY_COMPARE(till.shop.read(till.asha)->balance().paise(), credits);
        auto &summary = salesSummaryProvider(scope);
        const auto watch = summary.watch();
        QTRY_VERIFY(summary.value().hasData());
        QTRY_COMPARE(summary.value().value().billCount, kCarts);
        QCOMPARE(summary.value().value().totalSales.paise(), sales);
        QCOMPARE(summary.value().value().averageBill, Money::fromPaise(sales).dividedBy(kCarts));
    }
};

QTEST_MAIN(TestMoneyFigures)
#include "tst_money_figures.moc"
