/*
 * Checks how PrinterStorage reads and writes the printer settings kept in the preferences of
 * OfflineStorageService. Its getters answer with defaults until a handle has been opened, either
 * by initialize or by the first writer. Several tests therefore go behind its back and put values
 * straight into the preferences, to see what the getters make of them. The last test makes sure
 * that the settings survive the two clearing calls meant for user and demo data.
 */
#include "core/services/offline_storage_service.h"
#include "core/services/printer_storage.h"
#include "platform/async/run_sync.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/test_database.h"
#include "support/test_env.h"

#include <QtTest>

using namespace tolvex;

class TestPrinterStorage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Builds the environment before the scope, and cleanup takes them down in the opposite order,
    // so the environment is there for as long as the scope exists.
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_scope = std::make_unique<state::AppScope>();
    }
    void cleanup()
    {
        m_scope.reset();
        m_env.reset();
    }

    void defaultsBeforeInitializeEvenWithStoredValues()
    {
        // Opens the preferences but not PrinterStorage, which is the state this test is about:
        // values are stored, yet the getters may not see them.
        async::runSync(OfflineStorageService::initialize());
        OfflineStorageService::prefs()->setString(QStringLiteral("printer_type"), QStringLiteral("usb"));
        OfflineStorageService::prefs()->setString(QStringLiteral("printer_name"), QStringLiteral("TM-T82"));
        OfflineStorageService::prefs()->setString(QStringLiteral("printer_address"), QStringLiteral("usb://1"));

        QVERIFY(!PrinterStorage::getSavedPrinter());
        // "usb" is already stored, so "system" can only be the default. The checks down to
        // getAutoPrint pin the remaining defaults, and changing one alters what a device without
        // settings does.
        QCOMPARE(PrinterStorage::getPrinterType(), QStringLiteral("system"));
        QCOMPARE(PrinterStorage::getSavedPaperSize(), 0);
        QCOMPARE(PrinterStorage::getPrintDensity(), 1);
        QCOMPARE(PrinterStorage::getUsbPrinterName(), QString());
        QCOMPARE(PrinterStorage::getSystemPrinterName(), QString());
        QCOMPARE(PrinterStorage::getSystemPrinterUrl(), QString());
        QCOMPARE(PrinterStorage::getSavedFontSize(), 1);
        QCOMPARE(PrinterStorage::getSavedCustomWidth(), 0);
        QCOMPARE(PrinterStorage::getCutMode(), QStringLiteral("fullCut"));
        QCOMPARE(PrinterStorage::getReceiptLanguage(), QStringLiteral("english"));
        QCOMPARE(PrinterStorage::getPrintCopies(), 1);
        QCOMPARE(PrinterStorage::getReceiptFooter(), QString());
        QVERIFY(!PrinterStorage::getShowHsnOnReceipt());
        QVERIFY(!PrinterStorage::getShowCopyLabel());
        QVERIFY(!PrinterStorage::getShowLogoOnThermal());
        QVERIFY(!PrinterStorage::getShowGstBreakdown());
        QVERIFY(!PrinterStorage::getShowQrOnReceipt());
        QVERIFY(!PrinterStorage::getOpenCashDrawer());
        QVERIFY(!PrinterStorage::getAutoPrint());

        // Nothing was written in between, so the stored values showing up now is due to initialize
        // alone.
        async::runSync(PrinterStorage::initialize());
        QCOMPARE(PrinterStorage::getPrinterType(), QStringLiteral("usb"));
        QCOMPARE(PrinterStorage::getSavedPrinter(), (SavedPrinter{QStringLiteral("TM-T82"), QStringLiteral("usb://1")}));
    }

    void writersRoundTrip()
    {
        // A writer opens the handle itself.
        async::runSync(PrinterStorage::savePrinterType(QStringLiteral("thermal")));
        async::runSync(PrinterStorage::savePaperSize(2));
        async::runSync(PrinterStorage::savePrintDensity(3));
        async::runSync(PrinterStorage::saveUsbPrinterName(QStringLiteral("XP-58")));
        async::runSync(PrinterStorage::saveSystemPrinter(QStringLiteral("Office"), QStringLiteral("ipp://office")));

        QCOMPARE(PrinterStorage::getPrinterType(), QStringLiteral("thermal"));
        QCOMPARE(PrinterStorage::getSavedPaperSize(), 2);
        QCOMPARE(PrinterStorage::getPrintDensity(), 3);
        QCOMPARE(PrinterStorage::getUsbPrinterName(), QStringLiteral("XP-58"));
        QCOMPARE(PrinterStorage::getSystemPrinterName(), QStringLiteral("Office"));
        QCOMPARE(PrinterStorage::getSystemPrinterUrl(), QStringLiteral("ipp://office"));

        // What is written reaches the file: a fresh store reads it back.
        Prefs reopened(OfflineStorageService::prefs()->filePath());
        // Read through a second Prefs object on the same path, so the value must come from the
        // file and not from the memory of the first. The optional also tells a missing key from a
        // stored 0.
        QCOMPARE(reopened.getInt(QStringLiteral("printer_paper_size")), std::optional<qint64>(2));
        QCOMPARE(reopened.getString(QStringLiteral("printer_system_url")), std::optional<QString>(QStringLiteral("ipp://office")));
    }

    void keysWithoutWritersReadStoredValues()
    {
        // Initialized first, so the getters look at the stored values; the writes below go
        // directly to the preferences and are picked up without another initialize.
        async::runSync(PrinterStorage::initialize());
        Prefs &prefs = *OfflineStorageService::prefs();
        prefs.setInt(QStringLiteral("printer_print_copies"), 2);
        prefs.setString(QStringLiteral("printer_cut_mode"), QStringLiteral("partialCut"));
        prefs.setBool(QStringLiteral("printer_show_qr"), true);
        prefs.setString(QStringLiteral("printer_font_size"), QStringLiteral("large")); // wrong type
        QCOMPARE(PrinterStorage::getPrintCopies(), 2);
        QCOMPARE(PrinterStorage::getCutMode(), QStringLiteral("partialCut"));
        QVERIFY(PrinterStorage::getShowQrOnReceipt());
        // The stored "large" is a string where a number is expected, so the getter falls back to
        // its default of 1 instead of failing.
        QCOMPARE(PrinterStorage::getSavedFontSize(), 1);
    }

    void savedPrinterNeedsBothKeys()
    {
        async::runSync(PrinterStorage::savePrinter(QStringLiteral("TM-T82"), QStringLiteral("usb://1")));
        Prefs &prefs = *OfflineStorageService::prefs();
        QCOMPARE(PrinterStorage::getSavedPrinter(), (SavedPrinter{QStringLiteral("TM-T82"), QStringLiteral("usb://1")}));
        // Saving a printer also marks it as connected, under a key of its own that getSavedPrinter
        // does not return.
        QCOMPARE(prefs.getBool(QStringLiteral("printer_is_connected")), std::optional<bool>(true));

        async::runSync(PrinterStorage::clearSavedPrinter());
        QVERIFY(!PrinterStorage::getSavedPrinter());
        QVERIFY(!prefs.containsKey(QStringLiteral("printer_name")));
        // Clearing removes the name but keeps the connected key and sets it to false, so it reads
        // as false and not as missing.
        QCOMPARE(prefs.getBool(QStringLiteral("printer_is_connected")), std::optional<bool>(false));

        // Only the name is put back, without an address. Half a printer counts as none, so the
        // getter stays empty.
        prefs.setString(QStringLiteral("printer_name"), QStringLiteral("TM-T82"));
        QVERIFY(!PrinterStorage::getSavedPrinter());
    }

    // The printer belongs to the device: neither a sign-out nor leaving demo mode forgets it.
    void survivesSignOutAndLeavingDemoMode()
    {
        test::installTestDatabase(*m_scope);
        async::runSync(PrinterStorage::savePrinter(QStringLiteral("TM-T82"), QStringLiteral("usb://1")));
        async::runSync(PrinterStorage::savePrintDensity(2));

        // Stands for the sign-out. Both a text setting and a number are checked afterwards, and
        // again after the demo data is cleared.
        async::runSync(OfflineStorageService::clearUserLocalSettings());
        QVERIFY(PrinterStorage::getSavedPrinter());
        QCOMPARE(PrinterStorage::getPrintDensity(), 2);

        async::runSync(OfflineStorageService::clearDemoData());
        QVERIFY(PrinterStorage::getSavedPrinter());
        QCOMPARE(PrinterStorage::getPrintDensity(), 2);
    }

private:
    // Declared before the scope, so it is also destroyed after it, in keeping with the order in
    // cleanup.
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<state::AppScope> m_scope;
};

QTEST_GUILESS_MAIN(TestPrinterStorage)
#include "tst_printer_storage.moc"
