#pragma once

// The chosen printer and the receipt options, kept in the local preferences under keys that all
// begin with "printer_". They belong to this machine, not to a user: they are not mirrored to the
// database and stay at sign-out; only clearing the whole preferences store removes them.

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvex {

struct SavedPrinter {
    QString name;
    QString address;
    bool operator==(const SavedPrinter &) const = default;
};

// Static operations over one handle of the preferences store, empty until initialize() or the
// first writer opens it. Getters answer the defaults while it is empty.
class PrinterStorage {
public:
    // Opens the handle.
    static QCoro::Task<> initialize();

    // The saved printer when both its name and its address are stored.
    static std::optional<SavedPrinter> getSavedPrinter();
    static QString getPrinterType();        // "system"
    static int getSavedPaperSize();         // 0
    static int getPrintDensity();           // 1
    static QString getUsbPrinterName();     // ""
    static QString getSystemPrinterName();  // ""
    static QString getSystemPrinterUrl();   // ""
    static int getSavedFontSize();          // 1
    static int getSavedCustomWidth();       // 0
    static QString getCutMode();            // "fullCut"
    static QString getReceiptLanguage();    // "english"
    static int getPrintCopies();            // 1
    static QString getReceiptFooter();      // ""
    static bool getShowHsnOnReceipt();      // false
    static bool getShowCopyLabel();         // false
    static bool getShowLogoOnThermal();     // false
    static bool getShowGstBreakdown();      // false
    static bool getShowQrOnReceipt();       // false
    static bool getOpenCashDrawer();        // false
    static bool getAutoPrint();             // false

    // Each writer opens the handle when needed; without one it writes nothing. A value that
    // does not reach the disk fails the writer.
    static QCoro::Task<> savePrinter(QString name, QString address);
    static QCoro::Task<> clearSavedPrinter();
    static QCoro::Task<> savePrinterType(QString type);
    static QCoro::Task<> savePaperSize(int size);
    static QCoro::Task<> savePrintDensity(int density);
    static QCoro::Task<> saveUsbPrinterName(QString name);
    static QCoro::Task<> saveSystemPrinter(QString name, QString url);
};

} // namespace tolvex
