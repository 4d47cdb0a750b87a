// Where a receipt goes and what the printer keeps: the dispatch decision table, a failure's message
// and its retry, the shop's texts on every receipt, a closed window; the printer state stored,
// loaded and kept across a restart.

#include "core/services/offline_storage_service.h"
#include "core/services/print_helper.h"
#include "core/services/printer_storage.h"
#include "core/services/receipt_service.h"
#include "core/services/thermal_printer_service.h"
#include "features/settings/providers/settings_provider.h"
#include "models/bill_model.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/http/http_client.h"
#include "platform/storage/storage_client.h"
#include "platform/ui/snack_bar.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/fake_print_system.h"
#include "support/hostile_text.h"
#include "support/receipt_golden.h"
#include "support/test_env.h"
#include "core/printing_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tolvex;
using namespace tolvex::test::printing;

// The tests look at a print from two ends: the jobs the fake print server accepted, and the
// message left in the window's snack bar host. The later ones read printer settings through the
// provider, which loads them from prefs, so values are stored before the provider is first asked.
class TestPrintingDispatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- Print dispatch ----

    // Installed printers are written "Name", "Name*" (the default) or "Name!" (refuses jobs).
    void dispatchDecisionTable_data()
    {
        // The first four columns set the scene, the other four are what must come of it. An empty
        // message means success, jobs lists only what the server accepted, and rememberedAfter is
        // the system printer stored once the print is over.
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("rawPrinter");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("retry");
        QTest::addColumn<QStringList>("jobs");
        QTest::addColumn<QString>("rememberedAfter");

        const QString select = QStringLiteral("Print failed. Select your printer in Settings → Hardware.");
        const QString none = QStringLiteral("Print failed: No printer selected. Go to Settings → Hardware.");
        const QString reconnect = QStringLiteral("Print failed. Reconnect your printer in Settings → Hardware.");
        const QString chrome = QStringLiteral("USB printing requires Chrome on Windows. Use Settings → Hardware to connect.");
        using L = QStringList;
        // The default wins over the printer listed first. It is not remembered, so a later change
        // of the default takes effect.
        QTest::newRow("fresh: PDF on the default") << "system" << "" << "" << L{"Home", "Office*"} << "" << false << L{"pdf:Office"} << "";
        QTest::newRow("fresh: PDF on the first") << "system" << "" << "" << L{"Home", "Office"} << "" << false << L{"pdf:Home"} << "";
        QTest::newRow("fresh: nothing installed") << "system" << "" << "" << L{} << select << true << L{} << "";
        // With a raw printer chosen, the system type tries the raw road first; once that works
        // there is no PDF job and nothing is remembered.
        QTest::newRow("system: raw printer takes it") << "system" << "TM" << "" << L{"TM", "Office*"} << "" << false << L{"raw:TM"} << "";
        // The raw road needs the exact name and fails here. The PDF road ignores case, finds the
        // queue, and stores its name as the server spells it.
        QTest::newRow("system: raw name in another case, PDF by that name")
            << "system" << "tm-t82" << "" << L{"Office*", "TM-T82"} << "" << false << L{"pdf:TM-T82"} << "TM-T82";
        // After the raw refusal the PDF goes to the same TM, not to the default Office, and is
        // refused too. TM stays remembered although nothing was printed.
        QTest::newRow("system: raw and PDF refused") << "system" << "TM" << "" << L{"TM!", "Office*"} << select << true << L{} << "TM";
        QTest::newRow("system: remembered PDF printer") << "system" << "" << "Office" << L{"Home*", "Office"} << "" << false
                                                        << L{"pdf:Office"} << "Office";
        // A remembered printer that is gone is not replaced by the default: the receipt must not
        // come out of a device nobody chose.
        QTest::newRow("system: remembered printer removed") << "system" << "" << "Gone" << L{"Home*"} << select << true << L{} << "Gone";
        QTest::newRow("usb without a name") << "usb" << "" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("usb prints") << "usb" << "TM" << "" << L{"TM", "Office*"} << "" << false << L{"raw:TM"} << "";
        // The usb type has no second road: Office would accept a PDF but is never asked, and the
        // message speaks of reconnecting, not of selecting.
        QTest::newRow("usb refused: no PDF attempt") << "usb" << "TM" << "" << L{"TM!", "Office*"} << reconnect << true << L{} << "";
        QTest::newRow("usb printer removed") << "usb" << "TM" << "" << L{"Office*"} << reconnect << true << L{} << "";
        // A stored raw name does not help the types in this and the next three rows; they end like
        // usb without a name even though TM is installed.
        QTest::newRow("bluetooth") << "bluetooth" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("wifi") << "wifi" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("webBluetooth") << "webBluetooth" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        QTest::newRow("sunmi is never available") << "sunmi" << "TM" << "" << L{"TM"} << none << true << L{} << "";
        // The one failure without Retry, since printing again could not change the outcome.
        QTest::newRow("webSerial") << "webSerial" << "TM" << "" << L{"TM"} << chrome << false << L{} << "";
    }
    void dispatchDecisionTable()
    {
        QFETCH(QString, type);
        QFETCH(QString, rawPrinter);
        QFETCH(QString, remembered);
        QFETCH(QStringList, installed);
        QFETCH(QString, message);
        QFETCH(bool, retry);
        QFETCH(QStringList, jobs);
        QFETCH(QString, rememberedAfter);

        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        // Taken by value because the mark is chopped off the name below, while the fetched list
        // stays as it was.
        for (QString name : installed) {
            // Read before anything is chopped, as the star is part of the name until then.
            const bool isDefault = name.endsWith(QLatin1Char('*'));
            if (name.endsWith(QLatin1Char('!'))) {
                name.chop(1);
                // Comes after the chop: outcomes are looked up by the bare queue name.
                fake.outcomes[name] = Outcome::refuse;
            }
            if (isDefault)
                name.chop(1);
            fake.addPrinter(name, isDefault);
        }
        // Stored even when empty, which reads back as no raw printer.
        async::runSync(PrinterStorage::saveUsbPrinterName(rawPrinter));
        if (!remembered.isEmpty())
            async::runSync(PrinterStorage::saveSystemPrinter(remembered, QStringLiteral("ipp://localhost/printers/") + remembered));

        QWidget window;
        window.resize(480, 320);
        window.show();
        // Messages go to the host of this window, so the window must live until the bar has been
        // checked.
        ui::SnackBarHost *host = ui::SnackBarHost::of(&window);
        const PrinterState state(PrinterState::Fields{.printerType = PrinterTypeOption::fromString(type)});
        int retries = 0;
        // Runs the print to its end before going on, so the snack bar and the accepted jobs are
        // final when they are read.
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), state, host, std::nullopt, [&retries] { ++retries; }));

        ui::SnackBar *bar = host->current();
        // On success no bar may appear at all; if one does, its text is shown as the reason of the
        // failure.
        if (message.isEmpty()) {
            QVERIFY2(!bar, bar ? qPrintable(bar->text()) : "");
        } else {
            QVERIFY(bar);
            QCOMPARE(bar->text(), message);
            QCOMPARE(bar->duration(), std::chrono::milliseconds(4000));
            // The callback is passed in every row, so a missing button is the dispatcher's
            // decision and not a lack of something to call.
            QCOMPARE(bar->actionButton() != nullptr, retry);
            if (retry) {
                QCOMPARE(bar->actionButton()->text(), QStringLiteral("Retry"));
                // Retry only calls the callback; printing again is left to whoever supplied it.
                bar->actionButton()->click();
                QCOMPARE(retries, 1);
            }
        }
        // Writes each accepted job as road and printer, so one comparison covers format, target,
        // number and order. Refused attempts do not appear.
        QStringList made;
        for (const printing::PrintJob &job : fake.accepted)
            made << (job.format == printing::DocumentFormat::raw ? QStringLiteral("raw:") : QStringLiteral("pdf:")) + job.printer;
        QCOMPARE(made, jobs);
        QCOMPARE(PrinterStorage::getSystemPrinterName(), rememberedAfter);
    }

    void withoutRetryTheMessageHasNoAction()
    {
        test::PrintingFixture f;
        test::FakePrintSystem::installIn(f.scope);
        QWidget window;
        window.show();
        // No printer name is stored, so the print fails and has to show a message.
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), usb, ui::SnackBarHost::of(&window)));
        QVERIFY(ui::SnackBarHost::of(&window)->current());
        // Without a callback the same kind of failure shows its text alone, with no button that
        // would do nothing.
        QVERIFY(!ui::SnackBarHost::of(&window)->current()->actionButton());
    }

    // The payment sheet's Retry prints once more, without offering Retry again.
    void retryPrintsOnceMore()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM"));
        // The refusal stays in force, so the retry fails as well and its message can be examined.
        fake.outcomes[QStringLiteral("TM")] = Outcome::refuse;
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM")));
        QWidget window;
        window.show();
        ui::SnackBarHost *host = ui::SnackBarHost::of(&window);
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        const BillModel bill = test::goldenCashBill();
        // Captures copies because it runs later, from a click. It passes no callback of its own,
        // which is what ends the chain after one retry, and it starts the print without waiting,
        // as a click handler must not block.
        auto again = [bill, usb, host] { async::fireAndForget(PrintHelper::printReceipt(bill, usb, host)); };
        async::runSync(PrintHelper::printReceipt(bill, usb, host, std::nullopt, again));
        QVERIFY(host->current() && host->current()->actionButton());
        // Counted instead of assumed, so the check below is about the one extra attempt, however
        // many the first print needed.
        const int attempts = fake.events.count(QStringLiteral("start TM"));
        host->current()->actionButton()->click();
        QTRY_COMPARE(fake.events.count(QStringLiteral("start TM")), attempts + 1);
        // The old bar has a button, so the condition can be met only by the message of the second
        // failure.
        QTRY_VERIFY(host->current() && !host->current()->actionButton());
        QCOMPARE(host->current()->text(), QStringLiteral("Print failed. Reconnect your printer in Settings → Hardware."));
    }

    void receiptsCarryTheShopAndItsFooter()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM"));
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM")));
        UserModel::Fields shop;
        shop.shopName = QStringLiteral("Sharma Kirana");
        shop.phone = QStringLiteral("9876543210");
        // The profile's footer sits in the user's settings, while shop name and phone are fields
        // of the profile itself.
        shop.settings = UserSettings().copyWith({.receiptFooter = QStringLiteral("Visit again")});
        const std::optional<UserModel> profile = UserModel(shop);
        // Never shown: both prints succeed and have no message to display.
        QWidget window;
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), usb, ui::SnackBarHost::of(&window), profile));
        // Also guards the index in the lines below.
        QCOMPARE(fake.accepted.size(), 1);
        QVERIFY(fake.accepted[0].document.contains("Sharma Kirana\n"));
        QVERIFY(fake.accepted[0].document.contains("Ph: 9876543210\n"));
        QVERIFY(fake.accepted[0].document.contains("Visit again\n"));

        // The printer's own footer comes first.
        const PrinterState withFooter(PrinterState::Fields{.printerType = PrinterTypeOption::usb,
                                                           .receiptFooter = QStringLiteral("Printer footer")});
        async::runSync(PrintHelper::printReceipt(test::goldenCashBill(), withFooter, ui::SnackBarHost::of(&window), profile));
        QVERIFY(fake.accepted[1].document.contains("Printer footer\n"));
        // The printer's footer replaces the shop's; the two are not printed together.
        QVERIFY(!fake.accepted[1].document.contains("Visit again"));
    }

    // A dialog that started the print may be gone before the print ends.
    void aClosedWindowOnlyLosesTheMessage()
    {
        test::PrintingFixture f;
        auto &fake = test::FakePrintSystem::installIn(f.scope);
        fake.addPrinter(QStringLiteral("TM"));
        // Keeps the job open at the server, so the window can be destroyed in the middle of the
        // print.
        fake.outcomes[QStringLiteral("TM")] = Outcome::hold;
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM")));
        // On the heap, so that the test can end its life before the print does.
        auto window = std::make_unique<QWidget>();
        const PrinterState usb(PrinterState::Fields{.printerType = PrinterTypeOption::usb});
        // Shared with the coroutine, which may still write to it if the test fails and returns
        // early.
        auto done = std::make_shared<bool>(false);
        // Everything comes in as a parameter and is copied into the coroutine's frame; captures
        // would stay in the lambda object and depend on its lifetime.
        auto print = [](PrinterState state, ui::SnackBarHost *host, std::shared_ptr<bool> done) -> QCoro::Task<> {
            co_await PrintHelper::printReceipt(test::goldenCashBill(), state, host);
            *done = true;
        };
        async::fireAndForget(print(usb, ui::SnackBarHost::of(window.get()), done));
        // Waits until the job has reached the server. Closing the window sooner would test a print
        // that had not yet begun.
        QTRY_COMPARE(fake.events.count(QStringLiteral("start TM")), 1);
        // Takes the snack bar host away with the window, while the print still has the pointer it
        // was given.
        window.reset();
        // Set before the release, because a failed print is the one that wants to show a message,
        // and there is no window left for it.
        fake.outcomes[QStringLiteral("TM")] = Outcome::refuse;
        fake.release();
        // Coming this far is the result: the print finished without a host to report to.
        QTRY_VERIFY(*done);
    }

    // ---- Printer state ----

    void printerStateLoadsDefaultsWithNothingStored()
    {
        test::PrintingFixture f;
        // The state is read from the prefs, which are empty here, so these values are the
        // fallbacks of loading.
        const PrinterState &s = printerProvider(f.scope).value();
        QVERIFY(!s.isConnected());
        QVERIFY(!s.printerName());
        QVERIFY(!s.printerAddress());
        QCOMPARE(s.paperSizeIndex(), 0);
        // Index 1 is the normal font, with 0 for small and 2 for large.
        QCOMPARE(s.fontSizeIndex(), 1);
        // 0 means that no custom width is set and the paper decides.
        QCOMPARE(s.customWidth(), 0);
        QCOMPARE(s.printerType(), PrinterTypeOption::system);
        QCOMPARE(s.receiptFooter(), QString());
        QCOMPARE(s.printCopies(), 1);
        QCOMPARE(s.receiptLanguage(), ReceiptLanguage::english);
        QCOMPARE(s.cutMode(), CutMode::fullCut);
        QCOMPARE(s.printDensity(), 1);
        QVERIFY(!s.isScanning() && !s.autoPrint() && !s.openCashDrawer() && !s.showQrOnReceipt()
                && !s.showGstBreakdown() && !s.showLogoOnThermal() && !s.showCopyLabel() && !s.showHsnOnReceipt());
        // The record before loading starts at 80 mm; the provider never shows it.
        QCOMPARE(PrinterState().paperSizeIndex(), 1);
    }

    void printerStateLoadsStoredKeys()
    {
        test::PrintingFixture f;
        // The keys are written straight to the prefs before the provider is first asked below, as
        // if an earlier run had left them.
        Prefs &p = f.prefs();
        p.setString(QStringLiteral("printer_name"), QStringLiteral("USB: TM-T82"));
        p.setString(QStringLiteral("printer_type"), QStringLiteral("usb"));
        p.setInt(QStringLiteral("printer_paper_size"), 1);
        p.setString(QStringLiteral("printer_receipt_footer"), QStringLiteral("Visit again"));
        // Choices are stored by name, not by number, so reordering them would not change what a
        // stored value means.
        p.setString(QStringLiteral("printer_cut_mode"), QStringLiteral("partialCut"));
        p.setString(QStringLiteral("printer_receipt_language"), QStringLiteral("hindi"));
        p.setBool(QStringLiteral("printer_show_hsn"), true);
        p.setInt(QStringLiteral("printer_density"), 2);

        const PrinterState &s = printerProvider(f.scope).value();
        // A name without an address is no printer.
        QVERIFY(!s.isConnected());
        QVERIFY(!s.printerName());
        QCOMPARE(s.printerType(), PrinterTypeOption::usb);
        QCOMPARE(s.paperSizeIndex(), 1);
        QCOMPARE(s.receiptFooter(), QStringLiteral("Visit again"));
        QCOMPARE(s.cutMode(), CutMode::partialCut);
        QCOMPARE(s.receiptLanguage(), ReceiptLanguage::hindi);
        QVERIFY(s.showHsnOnReceipt());
        QCOMPARE(s.printDensity(), 2);
    }

    void optionNamesReadExactly_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("type");
        QTest::newRow("usb") << "usb" << int(PrinterTypeOption::usb);
        QTest::newRow("webSerial") << "webSerial" << int(PrinterTypeOption::webSerial);
        // The spelling must match to the letter; anything else, an empty string included, falls
        // back to system and raises no error.
        QTest::newRow("wrong case") << "USB" << int(PrinterTypeOption::system);
        QTest::newRow("unknown") << "network" << int(PrinterTypeOption::system);
        QTest::newRow("empty") << "" << int(PrinterTypeOption::system);
    }
    void optionNamesReadExactly()
    {
        QFETCH(QString, stored);
        QFETCH(int, type);
        QCOMPARE(int(PrinterTypeOption::fromString(stored)), type);
        // The other two choices follow the same rule, each with its own fallback: full cut and
        // English.
        QCOMPARE(CutMode::fromString(QStringLiteral("PartialCut")), CutMode::fullCut);
        QCOMPARE(ReceiptLanguage::fromString(QStringLiteral("Hindi")), ReceiptLanguage::english);
        QCOMPARE(ReceiptLanguage(ReceiptLanguage::hindi).displayName(), QStringLiteral("हिन्दी"));
        QCOMPARE(PrinterTypeOption(PrinterTypeOption::sunmi).displayName(), QStringLiteral("Sunmi Built-in"));
    }

    void connectAndDisconnect()
    {
        test::PrintingFixture f;
        // A raw name and the usb type are stored first, so that disconnecting has something to
        // clear.
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("TM-T82")));
        async::runSync(PrinterStorage::savePrinterType(QStringLiteral("usb")));
        // Switched on so that the check after disconnecting can tell a reset from a default; it
        // must be stored before the provider loads.
        f.prefs().setBool(QStringLiteral("printer_show_copy_label"), true);
        PrinterNotifier &printer = printerProvider(f.scope);
        // Set up before connecting, so that both changes are counted.
        QSignalSpy changes(&printer, &state::ProviderBase::changed);

        QVERIFY(async::runSync(printer.connectPrinter(QStringLiteral("USB: TM-T82"), QStringLiteral("TM-T82"))));
        QVERIFY(printer.value().isConnected());
        QVERIFY(!printer.value().isScanning());
        QCOMPARE(printer.value().printerName(), std::optional<QString>(QStringLiteral("USB: TM-T82")));
        QCOMPARE(printer.value().printerAddress(), std::optional<QString>(QStringLiteral("TM-T82")));
        QCOMPARE(changes.count(), 2); // scanning, then connected
        // The connection is written to the prefs as well, not only held in the provider.
        QCOMPARE(f.prefs().getString(QStringLiteral("printer_name")), std::optional<QString>(QStringLiteral("USB: TM-T82")));
        QCOMPARE(f.prefs().getBool(QStringLiteral("printer_is_connected")), std::optional<bool>(true));

        // Paper and density are moved off their defaults of 0 and 1, so that their survival of the
        // disconnect can be seen.
        async::runSync(printer.setPaperSize(1));
        async::runSync(printer.setPrintDensity(2));
        async::runSync(printer.disconnectPrinter());
        const PrinterState &s = printer.value();
        QVERIFY(!s.isConnected());
        QVERIFY(!s.printerName() && !s.printerAddress());
        QCOMPARE(s.paperSizeIndex(), 1);
        QCOMPARE(s.printDensity(), 2);
        // Was stored as true above, so disconnecting does reset this option, while paper size and
        // density stay.
        QVERIFY(!s.showCopyLabel());
        // "None" means none: no raw printer is left and receipts take the system road.
        QCOMPARE(s.printerType(), PrinterTypeOption::system);
        QCOMPARE(PrinterStorage::getUsbPrinterName(), QString());
        QCOMPARE(PrinterStorage::getPrinterType(), QStringLiteral("system"));
        // With the name and address gone there is no saved printer at all, rather than one with
        // empty fields.
        QVERIFY(!PrinterStorage::getSavedPrinter());
    }

    void settersSurviveARestart()
    {
        test::PrintingFixture f;
        async::runSync(printerProvider(f.scope).setPaperSize(1));
        async::runSync(printerProvider(f.scope).setPrinterType(PrinterTypeOption::usb));
        QCOMPARE(printerProvider(f.scope).value().paperSizeIndex(), 1);

        // A second scope has no provider yet and must build one from what was stored, which stands
        // in for a new start of the app. Values held only in memory by the first scope would be
        // missing here.
        state::AppScope restarted;
        // Runs before the new scope's provider is read, in the order of a start: storage first,
        // then the state built on it.
        async::runSync(PrinterStorage::initialize());
        QCOMPARE(printerProvider(restarted).value().paperSizeIndex(), 1);
        QCOMPARE(printerProvider(restarted).value().printerType(), PrinterTypeOption::usb);
    }

    void copyWithKeepsWhatItIsNotGiven()
    {
        const PrinterState start(PrinterState::Fields{.printerName = QStringLiteral("A"), .receiptFooter = QStringLiteral("F")});
        // A density of 0 is a given value and must replace the old one; it must not be taken for
        // "not given".
        const PrinterState changed = start.copyWith({.isScanning = true, .printDensity = 0});
        QVERIFY(changed.isScanning());
        QCOMPARE(changed.printDensity(), 0);
        QCOMPARE(changed.printerName(), std::optional<QString>(QStringLiteral("A")));
        QCOMPARE(changed.receiptFooter(), QStringLiteral("F"));
        // With nothing given the copy equals its source in whatever the comparison covers.
        QCOMPARE(start.copyWith({}), start);
    }
};

// The tests here create widgets, so they need the application object this macro sets up before any
// slot runs.
QTEST_MAIN(TestPrintingDispatch)
#include "tst_printing_dispatch.moc"
