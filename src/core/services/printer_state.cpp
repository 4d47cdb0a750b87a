/*
 * Ties the printer, cut and language options to their stored names and screen texts, and makes
 * changed copies of the printer record. Each option wraps an enum value that indexes a constant
 * table, while fromString goes the other way by searching values(). The record is not changed in
 * place: copyWith copies the fields, lays the given changes over them and builds a new state.
 */
#include "core/services/printer_state.h"

#include "models/record_fields.h"

namespace tolvex {

namespace {
// The pointers refer to string literals, which live as long as the program, so the tables own
// nothing and can be constexpr.
struct PrinterOptionInfo {
    const char *name;
    const char *displayName;
    const char *description;
};

// Rows must stand in the order of PrinterTypeOption::Kind, since the enum value is the index:
// `usb` is 2 and picks the third row. The first column is the name kept in the preferences; if it
// is altered, values already stored no longer match and read as `system`.
constexpr PrinterOptionInfo kPrinterTypes[] = {
    {"system", "System Printer", "PDF print — select a printer for direct print"},
    {"bluetooth", "Bluetooth", "Direct ESC/POS via Bluetooth"},
    {"usb", "USB", "Direct ESC/POS via USB cable"},
    {"wifi", "WiFi", "Direct ESC/POS via network"},
    {"sunmi", "Sunmi Built-in", "Built-in printer on Sunmi POS devices"},
    {"webBluetooth", "Web Bluetooth", "Print via Chrome Web Bluetooth API"},
    {"webSerial", "Web Serial (USB)", "Print via Chrome Web Serial API — USB cable"},
};
// In Kind order, like the table above. The third column is empty because these two options offer
// no description.
constexpr PrinterOptionInfo kCutModes[] = {{"fullCut", "Full Cut", ""}, {"partialCut", "Partial Cut", ""}};
constexpr PrinterOptionInfo kReceiptLanguages[] = {{"english", "English", ""}, {"hindi", "हिन्दी", ""}};
} // namespace

const std::array<PrinterTypeOption, 7> &PrinterTypeOption::values()
{
    static const std::array<PrinterTypeOption, 7> all{system, bluetooth, usb, wifi, sunmi, webBluetooth, webSerial};
    return all;
}
// The default-constructed option passed last is `system`, the answer for an unknown name.
PrinterTypeOption PrinterTypeOption::fromString(const QString &name) { return enumByName(values(), name, PrinterTypeOption()); }
QString PrinterTypeOption::name() const { return QString::fromUtf8(kPrinterTypes[m_kind].name); }
QString PrinterTypeOption::displayName() const { return QString::fromUtf8(kPrinterTypes[m_kind].displayName); }
QString PrinterTypeOption::description() const { return QString::fromUtf8(kPrinterTypes[m_kind].description); }

const std::array<CutMode, 2> &CutMode::values()
{
    static const std::array<CutMode, 2> all{fullCut, partialCut};
    return all;
}
CutMode CutMode::fromString(const QString &name) { return enumByName(values(), name, CutMode()); }
QString CutMode::name() const { return QString::fromUtf8(kCutModes[m_kind].name); }
QString CutMode::displayName() const { return QString::fromUtf8(kCutModes[m_kind].displayName); }

const std::array<ReceiptLanguage, 2> &ReceiptLanguage::values()
{
    static const std::array<ReceiptLanguage, 2> all{english, hindi};
    return all;
}
ReceiptLanguage ReceiptLanguage::fromString(const QString &name) { return enumByName(values(), name, ReceiptLanguage()); }
QString ReceiptLanguage::name() const { return QString::fromUtf8(kReceiptLanguages[m_kind].name); }
QString ReceiptLanguage::displayName() const { return QString::fromUtf8(kReceiptLanguages[m_kind].displayName); }

PrinterState PrinterState::copyWith(const Changes &c) const
{
    // Starts from a full copy, so fields that Changes does not name, such as the footer or the cut
    // mode, carry over.
    Fields f = m;
    f.isConnected = c.isConnected.value_or(f.isConnected);
    f.isScanning = c.isScanning.value_or(f.isScanning);
    // value_or tests presence, not truth: a given 0 replaces a paper size of 1, and a given false
    // clears a flag.
    f.paperSizeIndex = c.paperSizeIndex.value_or(f.paperSizeIndex);
    f.printDensity = c.printDensity.value_or(f.printDensity);
    // These two fields are optional themselves, so an absent change leaves the old value or its
    // absence alone. A given empty text does replace it.
    if (c.printerAddress)
        f.printerAddress = c.printerAddress;
    if (c.printerName)
        f.printerName = c.printerName;
    f.printerType = c.printerType.value_or(f.printerType);
    return PrinterState(std::move(f));
}

} // namespace tolvex
