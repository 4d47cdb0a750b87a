// The add and edit sheet: the form's rules and its mapping to a product, saving, failures that
// keep the input, the scanner with manual entry, and deletion.

#include "core/theme/app_theme.h"
#include "features/products/screens/add_product_modal.h"
#include "models/theme_settings_model.h"
#include "platform/ui/text_label.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/chips.h"
#include "platform/ui/snack_bar.h"
#include "shared/widgets/app_text_field.h"
#include "support/test_database.h"

#include "products_fixture.h"
#include "support/test_env.h"
#include "support/waits.h"

#include "core/services/image_service.h"

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTcpSocket>
#include <QPushButton>

using namespace tolvex;
using test::ProductsFixture;

namespace {

// One signed-in shop, one window and the sheet opened in it. Members are destroyed in reverse
// order, so the window and its sheet go while the fixture that holds their scope is still alive.
// Keep `f` declared first.
struct SheetFixture {
    ProductsFixture f;
    QString uid;
    std::unique_ptr<QWidget> window;
    // A QPointer turns null by itself when the sheet is deleted, which lets sheetClosed() and
    // closingWhileTheSaveRuns ask about a sheet that may already be gone.
    QPointer<AddProductModal> sheet;

    SheetFixture() { uid = f.signInAs(QStringLiteral("asha@shop.in")); }

    // Without a product the sheet opens as an empty add form; with one it opens as an edit of that
    // product. A second call would replace the window and delete the earlier one together with its
    // sheet.
    void open(std::optional<ProductModel> product = std::nullopt, int width = 1280)
    {
        window = std::make_unique<QWidget>();
        window->resize(width, 800);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        AddProductModal::open(window.get(), f.scope(), std::move(product));
        sheet = window->findChild<AddProductModal *>();
        QVERIFY(sheet);
    }
    // Replaces the field's text. The characters go in as key presses rather than through setText,
    // so the field's own input limits apply: typing "-5" into the cost field leaves "5". An empty
    // text just empties the field.
    void type(const char *field, const QString &text)
    {
        auto *input = sheet->findChild<AppTextField *>(QLatin1String(field))->lineEdit();
        input->clear();
        QTest::keyClicks(input, text);
    }
    QString errorOf(const char *field) { return sheet->findChild<AppTextField *>(QLatin1String(field))->errorText(); }
    // Answers an empty string while no bar is showing, so a wait can compare the text on every
    // turn without checking for a bar first.
    QString snack()
    {
        auto *bar = ui::SnackBarHost::of(window.get())->current();
        return bar ? bar->text() : QString();
    }
    // A sheet counts as closed when it is deleted, when it no longer sits in a bottom sheet, or as
    // soon as its dismissal has begun. The tests therefore need not wait for the sheet to be gone
    // altogether.
    bool sheetClosed() { return !sheet || !ui::BottomSheet::of(sheet) || ui::BottomSheet::of(sheet)->isDismissing(); }
};

// Answers every look-up with one body.
class OneAnswerServer : public QObject {
public:
    explicit OneAnswerServer(QByteArray body) : m_body(std::move(body))
    {
        // Port 0 lets the system choose a free port, so test runs side by side do not collide.
        // address() asks the server for the number it got.
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // Several connections can be pending by the time the signal is handled, so the loop
            // takes them until none is left.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    socket->readAll();
                    // The body is read when the answer is written, not when the server starts.
                    // Content-Length is counted in bytes, which is what QByteArray::size() gives.
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                                  + QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
                    // The socket closes after the bytes still waiting have been written, so the
                    // answer is not cut short.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    QString address() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()); }
    // Public so that a test can change the answer between two look-ups while the server keeps its
    // port.
    QByteArray m_body;

private:
    QTcpServer m_server;
};

// Types a code into the scanner's manual entry once the scanner shows.
void typeIntoScanner(QWidget *window, const QString &code)
{
    // The scanner is opened by a task that runs on its own, so it may not exist yet when the
    // caller gets here.
    QVERIFY(QTest::qWaitFor([&] { return window->findChild<BarcodeScannerModal *>(); }, test::kWaitMs));
    window->findChild<BarcodeScannerModal *>()->showManualEntry();
    QTest::keyClicks(window->findChild<QLineEdit *>("manualBarcodeField"), code);
    window->findChild<QPushButton *>("manualBarcodeSubmit")->click();
}

// A product as it would come back from storage, with a fixed id and creation time that an edit
// must carry over. Nothing is stored under "p1" by this call: tests that need a real document add
// the product first and put the answered id into its fields.
ProductModel storedProduct(std::optional<int> lowStock)
{
    return ProductModel(ProductModel::Fields{.id = QStringLiteral("p1"), .name = QStringLiteral("Tea"), .price = 20_rs,
                                             .stock = 4, .unit = ProductUnit::kg, .lowStockAlert = lowStock, .barcode = QStringLiteral("0089"),
                                             .category = QStringLiteral("Drinks"),
                                             .createdAt = Timestamp::fromMillis(1700000000000)});
}

} // namespace

// The tests that need a sheet each build their own SheetFixture. The deployment config and the
// file picker are set through static calls and outlive a fixture, which is why the look-up tests
// put the earlier config back at the end.
class TestAddProductModal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first test, so the widgets are built with a known theme: default
    // settings and light brightness.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void formMapsToAProduct_data()
    {
        QTest::addColumn<QString>("price");
        QTest::addColumn<QString>("cost");
        QTest::addColumn<QString>("stock");
        QTest::addColumn<QString>("lowStock");
        QTest::addColumn<Money>("expectedPrice");
        QTest::addColumn<std::optional<Money>>("expectedCost");
        QTest::addColumn<int>("expectedStock");
        QTest::addColumn<std::optional<int>>("expectedLow");
        // Leading zeros do not change a count: "007" is read as 7, not as octal or as an error.
        QTest::newRow("plain") << "45.50" << "40" << "007" << "3" << 45.5_rs << std::optional<Money>(40_rs) << 7 << std::optional<int>(3);
        // On a new product an empty low-stock field gives the default level 5, while an empty
        // price is zero and an empty cost is no cost at all.
        QTest::newRow("empty price and cost") << "" << "" << "1" << "" << Money() << std::optional<Money>() << 1 << std::optional<int>(5);
        // A lone point holds no number and is treated like an empty field. A typed low-stock level
        // of 0 is kept as 0 and does not fall back to the default 5.
        QTest::newRow("only a point") << "." << "." << "0" << "0" << Money() << std::optional<Money>() << 0 << std::optional<int>(0);
    }
    void formMapsToAProduct()
    {
        QFETCH(QString, price);
        QFETCH(QString, cost);
        QFETCH(QString, stock);
        QFETCH(QString, lowStock);
        SheetFixture s;
        // With the clock held still, the creation time taken in productFromForm() equals the
        // Clock::now() of the last check exactly.
        ScopedFixedClock clock(Clock::now());
        s.open();
        s.type("productNameField", QStringLiteral("  Basmati rice  "));
        s.type("productPriceField", price);
        s.type("productCostField", cost);
        s.type("productStockField", stock);
        s.type("productLowStockField", lowStock);
        // Text fields are trimmed, and one with nothing left becomes no value: three blanks give
        // no barcode, while " Grains " below gives "Grains".
        s.type("productBarcodeField", QStringLiteral("   "));
        s.type("productCategoryField", QStringLiteral(" Grains "));
        // Reads the form directly without pressing submit, so the save rules are not involved and
        // nothing is written.
        const ProductModel p = s.sheet->productFromForm();
        QCOMPARE(p.name(), QStringLiteral("Basmati rice"));
        // QTEST compares with the named column of the current data row, so these four checks
        // differ from row to row.
        QTEST(p.price(), "expectedPrice");
        QTEST(p.purchasePrice(), "expectedCost");
        QTEST(p.stock(), "expectedStock");
        QTEST(p.lowStockAlert(), "expectedLow");
        QCOMPARE(p.barcode(), std::nullopt);
        QCOMPARE(p.category(), std::optional<QString>("Grains"));
        // The fields left untouched show the defaults of a new product: no HSN code, the unit
        // piece, and no update time, since that belongs to edits.
        QCOMPARE(p.hsnCode(), std::nullopt);
        QCOMPARE(p.unit(), ProductUnit::piece);
        QCOMPARE(p.updatedAt(), std::nullopt);
        QCOMPARE(p.createdAt(), Clock::now());
    }

    // The nine unit chips wrap: each line holds as many as fit, 8 apart, none past the edge,
    // on a wide window and on a phone-sized one.
    void unitChipsWrapEightApart_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("phone") << 420;
    }
    void unitChipsWrapEightApart()
    {
        QFETCH(int, width);
        SheetFixture s;
        s.open(std::nullopt, width);
        QWidget *box = s.sheet->findChild<QWidget *>(QStringLiteral("productUnitChips"));
        QVERIFY(box);
        // The box gets its size when the layout runs, which can come after open() returns, so the
        // check is repeated while events are handled.
        QTRY_VERIFY(box->isVisible() && box->width() > 0);
        std::vector<QRect> chips;
        for (const ProductUnit &unit : ProductUnit::values()) {
            auto *chip = box->findChild<ui::ChoiceChip *>(QStringLiteral("unitChip_") + unit.name());
            QVERIFY(chip && chip->isVisible());
            chips.push_back(chip->geometry());
        }
        int lines = 1;
        // Each chip is compared with the one before it, so the loop starts at the second. The same
        // top means the same line; a different top means a wrap.
        for (std::size_t i = 1; i < chips.size(); ++i) {
            QVERIFY2(chips[i].right() < box->width(), qPrintable(ProductUnit::values()[i].name()));
            if (chips[i].top() == chips[i - 1].top()) {
                // QRect::right() is the last pixel inside the rectangle, hence the extra 1. A chip
                // at 0 that is 60 wide has right() 59; with the next at 68 the gap is 68 - 59 - 1
                // = 8.
                QCOMPARE(chips[i].left() - chips[i - 1].right() - 1, 8);
            } else {
                ++lines;
                QCOMPARE(chips[i].left(), 0);
                // bottom() is also the last pixel inside: a chip at top 0 that is 32 high ends at
                // 31, so the next line starts at 31 + 1 + 8 = 40.
                QCOMPARE(chips[i].top(), chips[i - 1].bottom() + 1 + 8);
                // It went to a new line because it did not fit on the last one.
                QVERIFY(chips[i - 1].right() + 8 + chips[i].width() >= box->width());
            }
        }
        QVERIFY(lines >= 2); // nine chips never fit one line of the sheet
    }

    // Opens a product without a low-stock level, changes just the unit, and checks that the rest
    // of what the form hands back is carried over from the original.
    void editKeepsIdAndCreationAndStampsTheChange()
    {
        SheetFixture s;
        s.open(storedProduct(std::nullopt), 420);
        test::saveScreenshot(s.window.get(), QStringLiteral("products_edit_sheet_phone"));
        auto *price = s.sheet->findChild<AppTextField *>("productPriceField");
        QCOMPARE(price->text(), QStringLiteral("20.0"));
        // The missing level is shown as an empty field, not as the 5 that a new product would get.
        QCOMPARE(s.sheet->findChild<AppTextField *>("productLowStockField")->text(), QString());
        QVERIFY(s.sheet->findChild<ui::ChoiceChip *>("unitChip_kg")->isSelected());
        s.sheet->findChild<ui::ChoiceChip *>("unitChip_pack")->click();
        // The clock can be fixed this late because the update time is taken when productFromForm()
        // builds the product, not when the sheet opens.
        ScopedFixedClock clock(Clock::now());
        const ProductModel p = s.sheet->productFromForm();
        QCOMPARE(p.id(), QStringLiteral("p1"));
        QCOMPARE(p.createdAt(), Timestamp::fromMillis(1700000000000));
        QCOMPARE(p.updatedAt(), std::optional<Timestamp>(Clock::now())); // an edit carries its time
        QCOMPARE(p.lowStockAlert(), std::nullopt); // an edit never invents a level
        QCOMPARE(p.unit(), ProductUnit::pack);
        QCOMPARE(p.barcode(), std::optional<QString>("0089"));
    }

    // The length is judged after trimming: " a " is one character and too short, while three
    // blanks count as no name and get the other message. Both fields report their errors from the
    // same press.
    void rulesStopTheSave()
    {
        SheetFixture s;
        s.open();
        s.type("productNameField", QStringLiteral(" a "));
        // The stock must be emptied on purpose: a new form already holds a stock that passes, as
        // savesAndCloses shows by saving without typing one.
        s.type("productStockField", QString());
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QCOMPARE(s.errorOf("productNameField"), QStringLiteral("Product name must be at least 2 characters"));
        QCOMPARE(s.errorOf("productStockField"), QStringLiteral("Stock is required"));
        s.type("productNameField", QStringLiteral("   "));
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QCOMPARE(s.errorOf("productNameField"), QStringLiteral("Product name is required"));
        // A write started by mistake would need time to arrive, so the count of 0 means something
        // only once the database is idle.
        test::waitForIdle(s.f.db());
        QCOMPARE(f_count(s), std::int64_t(0));
    }

    // A count that the stored number cannot hold used to be saved as 0 without a word: the form
    // names the bound instead, for the stock and the low-stock level alike.
    void countsBeyondTheBoundStopTheSave()
    {
        SheetFixture s;
        s.open();
        s.type("productNameField", QStringLiteral("Tea"));
        s.type("productPriceField", QStringLiteral("45"));
        // 3000000000 is past 2147483647, the largest 32-bit int, so the text cannot simply be
        // converted and compared afterwards.
        s.type("productStockField", QStringLiteral("3000000000"));
        s.type("productLowStockField", QStringLiteral("3000000000"));
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QCOMPARE(s.errorOf("productStockField"), QStringLiteral("Stock cannot be more than 1000000000"));
        QCOMPARE(s.errorOf("productLowStockField"), QStringLiteral("Low stock alert cannot be more than 1000000000"));
        QVERIFY(!s.sheetClosed());
        // The bound itself is allowed, and correcting the fields in the same sheet is enough to
        // save. The emptied low-stock field passes as well.
        s.type("productStockField", QStringLiteral("1000000000"));
        s.type("productLowStockField", QString());
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.snack() == QStringLiteral("Product added"); }, test::kWaitMs));
        QCOMPARE(f_count(s), std::int64_t(1));
    }

    // The price fields take digits only, so no price typed there is negative; a price past the
    // largest amount used to be cut to it without a word: the sheet names the bound instead.
    void priceBeyondTheLargestAmountStopsTheSave()
    {
        SheetFixture s;
        s.open();
        s.type("productNameField", QStringLiteral("Tea"));
        s.type("productPriceField", QStringLiteral("99999999999999"));
        s.type("productCostField", QStringLiteral("-5"));
        // The minus sign is dropped at the key press and the digit stays, so the field holds 5 and
        // not -5.
        QCOMPARE(s.sheet->findChild<AppTextField *>("productCostField")->text(), QStringLiteral("5"));
        s.type("productCostField", QStringLiteral("10000000000000"));
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QCOMPARE(s.errorOf("productPriceField"), QStringLiteral("Price cannot be more than 1000000000000"));
        QCOMPARE(s.errorOf("productCostField"), QStringLiteral("Cost price cannot be more than 1000000000000"));
        QVERIFY(!s.sheetClosed());
        // The largest amount itself is accepted; the two refused values above are about a hundred
        // times and ten times as large.
        s.type("productPriceField", QStringLiteral("1000000000000"));
        s.type("productCostField", QStringLiteral("45"));
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.snack() == QStringLiteral("Product added"); }, test::kWaitMs));
    }

    void savesAndCloses()
    {
        SheetFixture s;
        s.open();
        s.type("productNameField", QStringLiteral("Tea"));
        s.type("productPriceField", QStringLiteral("45"));
        // A name and a price are all that has to be typed; stock and unit come from the form's
        // defaults.
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.snack() == QStringLiteral("Product added"); }, test::kWaitMs));
        QVERIFY(s.sheetClosed());
        QCOMPARE(f_count(s), std::int64_t(1));
    }

    // The sheet taken away while the product is written: the product is saved, nothing reaches
    // the sheet that is gone.
    void closingWhileTheSaveRuns()
    {
        SheetFixture s;
        s.open();
        s.type("productNameField", QStringLiteral("Tea"));
        s.type("productPriceField", QStringLiteral("45"));
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        // Deleted straight after the click, with no event handling in between, so the save has had
        // no chance to finish through the event loop. The modal sits inside the bottom sheet and
        // goes with it, as the null pointer below confirms.
        delete ui::BottomSheet::of(s.sheet);
        QVERIFY(!s.sheet);
        // With the sheet gone there is no message to wait for, so the stored count is polled
        // instead.
        QTRY_COMPARE(f_count(s), std::int64_t(1));
        // The save task must also come to its end, not stay suspended waiting for a sheet that is
        // gone, and it must do so before the fixture is taken down.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Save product")), 0);
    }

    void failedSaveKeepsTheInput()
    {
        SheetFixture s;
        s.open(storedProduct(5)); // a product whose document does not exist
        s.type("productNameField", QStringLiteral("Green tea"));
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        // Only the start of the message is compared, because the rest is the error's own text.
        QVERIFY(QTest::qWaitFor([&] { return s.snack().startsWith(QStringLiteral("Failed: ")); }, test::kWaitMs));
        QVERIFY(!s.sheetClosed());
        QCOMPARE(s.sheet->findChild<AppTextField *>("productNameField")->text(), QStringLiteral("Green tea"));
        // The saving state has to be cleared after a failure too, or the sheet would go on showing
        // a save that has ended.
        QVERIFY(!s.sheet->isSaving());
    }

    void editWritesTheUpdateTime()
    {
        SheetFixture s;
        const QString id = s.f.run(s.f.service().addProduct(storedProduct(5)));
        ProductModel::Fields fields = storedProduct(5).fields();
        // The sheet must edit the document that was really stored, so the id answered by the
        // service replaces the "p1" of the sample.
        fields.id = id;
        s.open(ProductModel(fields));
        s.type("productLowStockField", QString());
        s.sheet->findChild<QPushButton *>("productSubmit")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.snack() == QStringLiteral("Product updated"); }, test::kWaitMs));
        // Reads the stored document rather than the sheet, so the check covers what was written:
        // an update time is there, and the emptied level is null instead of the earlier 5.
        const auto stored = s.f.serverRead(QStringLiteral("users/%1/products/%2").arg(s.uid, id));
        QVERIFY(!stored->value(QStringLiteral("updatedAt")).isNull());
        QVERIFY(stored->value(QStringLiteral("lowStockAlert")).isNull());
    }

    // A look-up that cannot reach its service: the scanned code must still land in the barcode
    // field, and the user gets the same message as for an unknown product.
    void scanHandsTheTypedCodeAndLooksItUp()
    {
        SheetFixture s;
        DeploymentConfig saved = DeploymentConfig::current();
        DeploymentConfig offline = saved;
        offline.productLookupUrl = QStringLiteral("http://127.0.0.1:9"); // nothing answers there
        DeploymentConfig::setCurrent(offline);
        s.open();
        // The task ends only after the scanner has handed on a code, and the test itself has to
        // type that code, so waiting for the task here would block for good.
        async::fireAndForget(AddProductModal::scanAndLookupBarcode(s.sheet));
        QVERIFY(QTest::qWaitFor([&] { return s.window->findChild<BarcodeScannerModal *>(); }, test::kWaitMs));
        auto *scanner = s.window->findChild<BarcodeScannerModal *>();
        scanner->showManualEntry();
        auto *field = s.window->findChild<QLineEdit *>("manualBarcodeField");
        s.window->findChild<QPushButton *>("manualBarcodeSubmit")->click(); // empty: nothing happens
        // An empty entry is not handed on: the scanner stays open with its field, ready for the
        // code typed next.
        QVERIFY(s.window->findChild<QLineEdit *>("manualBarcodeField"));
        QTest::keyClicks(field, QStringLiteral(" 0089 12 "));
        s.window->findChild<QPushButton *>("manualBarcodeSubmit")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.snack() == QStringLiteral("Product not found in database"); }, test::kWaitMs));
        // The typed code arrives unchanged, blanks included. Trimming belongs to
        // productFromForm(), not to the field.
        QCOMPARE(s.sheet->findChild<AppTextField *>("productBarcodeField")->text(), QStringLiteral(" 0089 12 "));
        QVERIFY(!s.sheet->isLookingUp());
        QCOMPARE(s.sheet->lookupResult(), std::nullopt);
        // Puts the earlier config back so that later tests do not look up products at the dead
        // address.
        DeploymentConfig::setCurrent(saved);
    }

    void lookupFillsAnEmptyNameOnly()
    {
        SheetFixture s;
        // The answer gives name and brand apart; the sheet joins them with the brand first for the
        // name field and the message.
        OneAnswerServer server(R"({"status":1,"product":{"product_name":"Biscuits","brands":"Parle"}})");
        const DeploymentConfig saved = DeploymentConfig::current();
        DeploymentConfig local = saved;
        local.productLookupUrl = server.address();
        DeploymentConfig::setCurrent(local);
        s.open();
        async::fireAndForget(AddProductModal::scanAndLookupBarcode(s.sheet));
        typeIntoScanner(s.window.get(), QStringLiteral("8901063"));
        QVERIFY(QTest::qWaitFor([&] { return s.snack() == QStringLiteral("Found: ") + ui::isolated(QStringLiteral("Parle Biscuits")); }, test::kWaitMs));
        QCOMPARE(s.sheet->findChild<AppTextField *>("productNameField")->text(), QStringLiteral("Parle Biscuits"));
        QCOMPARE(s.sheet->findChild<QLabel *>("productLookupName")->text(), QStringLiteral("Found: ") + ui::isolated(QStringLiteral("Parle Biscuits")));
        QCOMPARE(s.sheet->findChild<QLabel *>("productLookupBrand")->text(), QStringLiteral("Brand: Parle"));
        QVERIFY(s.sheet->findChild<QWidget *>("productLookupBox")->isVisible());

        // A name already typed stays; a later miss keeps the earlier result box.
        s.type("productNameField", QStringLiteral("My biscuits"));
        // The same server now reports a miss. The sheet still shows the earlier find, so this
        // look-up tests both what a miss leaves alone and that a typed name is not overwritten.
        server.m_body = R"({"status":0})";
        async::fireAndForget(AddProductModal::scanAndLookupBarcode(s.sheet));
        typeIntoScanner(s.window.get(), QStringLiteral("111"));
        // Waiting for the miss message matters as well as for the end of the look-up: before the
        // task gets going, isLookingUp() alone could already be false.
        QVERIFY(QTest::qWaitFor([&] { return !s.sheet->isLookingUp() && s.snack() == QStringLiteral("Product not found in database"); }, test::kWaitMs));
        QCOMPARE(s.sheet->findChild<AppTextField *>("productNameField")->text(), QStringLiteral("My biscuits"));
        QVERIFY(s.sheet->findChild<QWidget *>("productLookupBox")->isVisible());
        DeploymentConfig::setCurrent(saved);
    }

    void imageUploadSetsTheAddress()
    {
        SheetFixture s;
        s.open();
        // A picker that answers nothing stands for a user who closed the file dialog; the upload
        // ends without an address.
        ImageService::setFilePicker([] { return std::optional<QByteArray>(); }); // cancelled
        async::fireAndForget(AddProductModal::uploadImage(s.sheet));
        QVERIFY(QTest::qWaitFor([&] { return !s.sheet->isUploading(); }, test::kWaitMs));
        QCOMPARE(s.sheet->imageUrl(), std::nullopt);
        // Stands in for the file dialog: a small picture is drawn and encoded as PNG in memory, so
        // no file on disk is needed. The buffer writes straight into `png`.
        ImageService::setFilePicker([] {
            QImage image(400, 300, QImage::Format_RGB32);
            image.fill(Qt::darkGreen);
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            return std::optional<QByteArray>(png);
        });
        async::fireAndForget(AddProductModal::uploadImage(s.sheet));
        QVERIFY(QTest::qWaitFor([&] { return s.snack() == QStringLiteral("✅ Image uploaded"); }, test::kWaitMs));
        QVERIFY(s.sheet->imageUrl() && !s.sheet->imageUrl()->isEmpty());
        // The uploaded address reaches the product through the form, and clearing the picture
        // takes it out again, so the product then has no image at all.
        QCOMPARE(s.sheet->productFromForm().imageUrl(), s.sheet->imageUrl());
        s.sheet->findChild<QAbstractButton *>("productImageClear")->click();
        QCOMPARE(s.sheet->productFromForm().imageUrl(), std::nullopt);
    }

    void closingTheScannerChangesNothing()
    {
        SheetFixture s;
        s.open();
        async::fireAndForget(AddProductModal::scanAndLookupBarcode(s.sheet));
        QVERIFY(QTest::qWaitFor([&] { return s.window->findChild<BarcodeScannerModal *>(); }, test::kWaitMs));
        auto *scanner = s.window->findChild<BarcodeScannerModal *>();
        test::saveScreenshot(s.window.get(), QStringLiteral("products_scanner_sheet"));
        // Detection hands over a batch in which an entry may lack a value. Such a batch must not
        // count as the scan's result, or the scanner would close without a code.
        scanner->onDetect({std::nullopt}); // a batch without a value changes nothing
        QVERIFY(!scanner->hasHandedOn());
        scanner->findChild<QAbstractButton *>("scannerClose")->click();
        // Closing hands no code to the waiting task. Once the scanner is gone the barcode field
        // must still be empty and no look-up may have begun.
        QVERIFY(QTest::qWaitFor([&] { return !s.window->findChild<BarcodeScannerModal *>(); }, test::kWaitMs));
        QCOMPARE(s.sheet->findChild<AppTextField *>("productBarcodeField")->text(), QString());
        QVERIFY(!s.sheet->isLookingUp());
    }

    // Goes through the dialog twice: cancelling must leave the product stored, confirming must
    // remove it and close the sheet.
    void deleteAsksThenRemoves()
    {
        SheetFixture s;
        const QString id = s.f.run(s.f.service().addProduct(storedProduct(5)));
        ProductModel::Fields fields = storedProduct(5).fields();
        fields.id = id;
        s.open(ProductModel(fields));
        s.sheet->findChild<QAbstractButton *>("addProductDelete")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.window->findChild<QWidget *>("deleteProductDialog"); }, test::kWaitMs));
        s.window->findChild<QPushButton *>("deleteProductCancel")->click();
        // The first dialog has to be gone before delete is pressed again, or the later search
        // could find its confirm button instead of the new one.
        QVERIFY(QTest::qWaitFor([&] { return !s.window->findChild<QWidget *>("deleteProductDialog"); }, test::kWaitMs));
        // Gives a deletion started by mistake the time to show up before the product is counted.
        test::waitForIdle(s.f.db());
        QCOMPARE(f_count(s), std::int64_t(1));
        s.sheet->findChild<QAbstractButton *>("addProductDelete")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.window->findChild<QPushButton *>("deleteProductConfirm"); }, test::kWaitMs));
        s.window->findChild<QPushButton *>("deleteProductConfirm")->click();
        QVERIFY(QTest::qWaitFor([&] { return s.sheetClosed(); }, test::kWaitMs));
        QCOMPARE(f_count(s), std::int64_t(0));
    }

private:
    // Counts the products stored under the signed-in user's uid, asking the database rather than
    // the sheet or the list provider. run() drives the count to its end, so the tests can compare
    // the number directly.
    static std::int64_t f_count(SheetFixture &s)
    {
        return s.f.run(s.f.db().collection(QStringLiteral("users/%1/products").arg(s.uid)).count());
    }
};

// The test class is declared in this source file, so its generated moc code has to be included
// here, after the class definition, for the slots to be found.
QTEST_MAIN(TestAddProductModal)
#include "tst_add_product_modal.moc"
