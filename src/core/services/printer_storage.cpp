/*
 * Reads and writes the printer settings of this machine through one preferences handle held in the
 * current application scope. Getters are synchronous and use the handle as it stands, falling back
 * to a default when there is no scope, no handle or no value. Writers first await the opening of
 * the handle, then check each store and throw when one reports failure. Until initialize() or a
 * writer has opened the handle, getters therefore answer defaults even for settings that are
 * already stored.
 */
#include "core/services/printer_storage.h"

#include "core/services/service_scope.h"
#include "platform/prefs/prefs.h"

#include <stdexcept>

namespace tolvex {

namespace {
// Keys used by more than one method or by a writer are named here; options that are only read
// spell their key in the getter. Changing a key leaves the old value behind, and its getter falls
// back to the default.
const QString kName = QStringLiteral("printer_name");
const QString kAddress = QStringLiteral("printer_address");
const QString kIsConnected = QStringLiteral("printer_is_connected");
const QString kType = QStringLiteral("printer_type");
const QString kPaperSize = QStringLiteral("printer_paper_size");
const QString kDensity = QStringLiteral("printer_density");
const QString kUsbName = QStringLiteral("printer_usb_name");
const QString kSystemName = QStringLiteral("printer_system_name");
const QString kSystemUrl = QStringLiteral("printer_system_url");

struct PrinterStorageState {
    Prefs *prefs = nullptr;
};

// Looked up on each call rather than cached, so it follows the current scope. Null means that
// there is no scope or that the handle is not open yet.
Prefs *handle()
{
    auto *scope = state::AppScope::current();
    return scope ? scope->get<PrinterStorageState>().prefs : nullptr;
}

// A missing key and an unopened handle give the same default, so callers cannot tell the two
// apart. The helpers for numbers and flags behave alike.
QString printerText(const QString &key, const QString &defaultValue)
{
    const Prefs *prefs = handle();
    return prefs ? prefs->getString(key).value_or(defaultValue) : defaultValue;
}

int whole(const QString &key, int defaultValue)
{
    const Prefs *prefs = handle();
    const auto value = prefs ? prefs->getInt(key) : std::nullopt;
    // The stored number can be wider than int, so its range is checked before the cast. A stored
    // 3000000000 exceeds INT_MAX (2147483647) and gives the default instead of a wrapped value.
    return value && *value >= INT_MIN && *value <= INT_MAX ? int(*value) : defaultValue;
}

bool flag(const QString &key, bool defaultValue)
{
    const Prefs *prefs = handle();
    return prefs ? prefs->getBool(key).value_or(defaultValue) : defaultValue;
}

QCoro::Task<Prefs *> printerEnsurePrefs() { return servicePrefs<PrinterStorageState>("PrinterStorage"); }

// Turns a store's false result into an exception, which also stops the writer before its remaining
// keys.
void printerCheck(bool stored)
{
    if (!stored)
        throw std::runtime_error("The printer settings could not be saved");
}
} // namespace

QCoro::Task<> PrinterStorage::initialize() { co_await printerEnsurePrefs(); }

std::optional<SavedPrinter> PrinterStorage::getSavedPrinter()
{
    const Prefs *prefs = handle();
    if (!prefs)
        return std::nullopt;
    // Only presence is tested: an empty name or address that was stored still counts as saved.
    const auto name = prefs->getString(kName);
    const auto address = prefs->getString(kAddress);
    if (!name || !address)
        return std::nullopt;
    return SavedPrinter{*name, *address};
}

// The text defaults for type, cut mode and language are the names of the enum defaults in the
// printer state, so the two must change together.
QString PrinterStorage::getPrinterType() { return printerText(kType, QStringLiteral("system")); }
int PrinterStorage::getSavedPaperSize() { return whole(kPaperSize, 0); }
int PrinterStorage::getPrintDensity() { return whole(kDensity, 1); }
// Printing treats an empty answer as no queue chosen, so the default must stay empty.
QString PrinterStorage::getUsbPrinterName() { return printerText(kUsbName, QString()); }
QString PrinterStorage::getSystemPrinterName() { return printerText(kSystemName, QString()); }
QString PrinterStorage::getSystemPrinterUrl() { return printerText(kSystemUrl, QString()); }
int PrinterStorage::getSavedFontSize() { return whole(QStringLiteral("printer_font_size"), 1); }
int PrinterStorage::getSavedCustomWidth() { return whole(QStringLiteral("printer_custom_width"), 0); }
QString PrinterStorage::getCutMode() { return printerText(QStringLiteral("printer_cut_mode"), QStringLiteral("fullCut")); }
QString PrinterStorage::getReceiptLanguage() { return printerText(QStringLiteral("printer_receipt_language"), QStringLiteral("english")); }
int PrinterStorage::getPrintCopies() { return whole(QStringLiteral("printer_print_copies"), 1); }
QString PrinterStorage::getReceiptFooter() { return printerText(QStringLiteral("printer_receipt_footer"), QString()); }
bool PrinterStorage::getShowHsnOnReceipt() { return flag(QStringLiteral("printer_show_hsn"), false); }
bool PrinterStorage::getShowCopyLabel() { return flag(QStringLiteral("printer_show_copy_label"), false); }
bool PrinterStorage::getShowLogoOnThermal() { return flag(QStringLiteral("printer_show_logo_thermal"), false); }
bool PrinterStorage::getShowGstBreakdown() { return flag(QStringLiteral("printer_show_gst_breakdown"), false); }
bool PrinterStorage::getShowQrOnReceipt() { return flag(QStringLiteral("printer_show_qr"), false); }
bool PrinterStorage::getOpenCashDrawer() { return flag(QStringLiteral("printer_open_cash_drawer"), false); }
bool PrinterStorage::getAutoPrint() { return flag(QStringLiteral("printer_auto_print"), false); }

QCoro::Task<> PrinterStorage::savePrinter(QString name, QString address)
{
    if (Prefs *prefs = co_await printerEnsurePrefs()) {
        printerCheck(prefs->setString(kName, name));
        printerCheck(prefs->setString(kAddress, address));
        // Set last, so the connected flag turns true only after both name and address were stored.
        printerCheck(prefs->setBool(kIsConnected, true));
    }
}

// Forgets only the name and address pair and its flag. The raw queue name, the system printer and
// the receipt options stay, and printing still uses them.
QCoro::Task<> PrinterStorage::clearSavedPrinter()
{
    if (Prefs *prefs = co_await printerEnsurePrefs()) {
        // With the name gone, getSavedPrinter() answers nothing, even if a later step here throws.
        printerCheck(prefs->remove(kName));
        printerCheck(prefs->remove(kAddress));
        printerCheck(prefs->setBool(kIsConnected, false));
    }
}

QCoro::Task<> PrinterStorage::savePrinterType(QString type)
{
    if (Prefs *prefs = co_await printerEnsurePrefs())
        printerCheck(prefs->setString(kType, type));
}

QCoro::Task<> PrinterStorage::savePaperSize(int size)
{
    if (Prefs *prefs = co_await printerEnsurePrefs())
        printerCheck(prefs->setInt(kPaperSize, size));
}

QCoro::Task<> PrinterStorage::savePrintDensity(int density)
{
    if (Prefs *prefs = co_await printerEnsurePrefs())
        printerCheck(prefs->setInt(kDensity, density));
}

QCoro::Task<> PrinterStorage::saveUsbPrinterName(QString name)
{
    if (Prefs *prefs = co_await printerEnsurePrefs())
        printerCheck(prefs->setString(kUsbName, name));
}

// The PDF print uses the pair only when both values are filled, so they are written together.
QCoro::Task<> PrinterStorage::saveSystemPrinter(QString name, QString url)
{
    if (Prefs *prefs = co_await printerEnsurePrefs()) {
        printerCheck(prefs->setString(kSystemName, name));
        printerCheck(prefs->setString(kSystemUrl, url));
    }
}

} // namespace tolvex
