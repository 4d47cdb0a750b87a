#pragma once

// The printer and receipt options of this machine as one record, read from the printer keys of
// PrinterStorage. The settings' printer state holds it for the screens, and the print helper
// takes it from its callers.

#include <QString>

#include <array>
#include <optional>

namespace tolvex {

// The road a receipt takes; stored by name in "printer_type". Only `system` and `usb` can print
// on this platform.
class PrinterTypeOption {
public:
    enum Kind { system, bluetooth, usb, wifi, sunmi, webBluetooth, webSerial };

    constexpr PrinterTypeOption(Kind kind = system) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<PrinterTypeOption, 7> &values();
    // Exact, case-sensitive match on the name; `system` otherwise.
    static PrinterTypeOption fromString(const QString &name);

    QString name() const;
    QString displayName() const;
    QString description() const;

private:
    Kind m_kind;
};

// Stored by name in "printer_cut_mode".
class CutMode {
public:
    enum Kind { fullCut, partialCut };

    constexpr CutMode(Kind kind = fullCut) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<CutMode, 2> &values();
    // Exact, case-sensitive match on the name; `fullCut` otherwise.
    static CutMode fromString(const QString &name);

    QString name() const;
    QString displayName() const;

private:
    Kind m_kind;
};

// Stored by name in "printer_receipt_language".
class ReceiptLanguage {
public:
    enum Kind { english, hindi };

    constexpr ReceiptLanguage(Kind kind = english) : m_kind(kind) {}
    constexpr operator Kind() const { return m_kind; }

    static const std::array<ReceiptLanguage, 2> &values();
    // Exact, case-sensitive match on the name; `english` otherwise.
    static ReceiptLanguage fromString(const QString &name);

    QString name() const;
    QString displayName() const;

private:
    Kind m_kind;
};

// The printer and receipt options of this machine, as the screens see them. The encoders do not
// read this record: they take the paper size, font size and custom width from PrinterStorage
// when they build a receipt.
class PrinterState {
public:
    struct Fields {
        bool isConnected = false;
        // "USB: " and the queue name once a printer is chosen; the address is the queue name.
        std::optional<QString> printerName{};
        std::optional<QString> printerAddress{};
        // 0 is 58 mm paper, 1 is 80 mm.
        int paperSizeIndex = 1;
        int fontSizeIndex = 1;
        int customWidth = 0;
        bool isScanning = false;
        PrinterTypeOption printerType{};
        bool autoPrint = false;
        QString receiptFooter{};
        bool openCashDrawer = false;
        int printCopies = 1;
        bool showQrOnReceipt = false;
        bool showGstBreakdown = false;
        ReceiptLanguage receiptLanguage{};
        bool showLogoOnThermal = false;
        CutMode cutMode{};
        bool showCopyLabel = false;
        bool showHsnOnReceipt = false;
        // 0 Light, 1 Normal, 2 Dark.
        int printDensity = 1;
        bool operator==(const Fields &) const = default;
    };

    // What copyWith may change; a given value replaces its field. A name or address cannot be
    // set back to absent through it.
    struct Changes {
        std::optional<bool> isConnected{};
        std::optional<bool> isScanning{};
        std::optional<int> paperSizeIndex{};
        std::optional<int> printDensity{};
        std::optional<QString> printerAddress{};
        std::optional<QString> printerName{};
        std::optional<PrinterTypeOption> printerType{};
    };

    // The starting values (before the stored keys are loaded).
    PrinterState() = default;
    explicit PrinterState(Fields fields) : m(std::move(fields)) {}

    bool isConnected() const { return m.isConnected; }
    const std::optional<QString> &printerName() const { return m.printerName; }
    const std::optional<QString> &printerAddress() const { return m.printerAddress; }
    int paperSizeIndex() const { return m.paperSizeIndex; }
    int fontSizeIndex() const { return m.fontSizeIndex; }
    int customWidth() const { return m.customWidth; }
    bool isScanning() const { return m.isScanning; }
    PrinterTypeOption printerType() const { return m.printerType; }
    bool autoPrint() const { return m.autoPrint; }
    const QString &receiptFooter() const { return m.receiptFooter; }
    bool openCashDrawer() const { return m.openCashDrawer; }
    int printCopies() const { return m.printCopies; }
    bool showQrOnReceipt() const { return m.showQrOnReceipt; }
    bool showGstBreakdown() const { return m.showGstBreakdown; }
    ReceiptLanguage receiptLanguage() const { return m.receiptLanguage; }
    bool showLogoOnThermal() const { return m.showLogoOnThermal; }
    CutMode cutMode() const { return m.cutMode; }
    bool showCopyLabel() const { return m.showCopyLabel; }
    bool showHsnOnReceipt() const { return m.showHsnOnReceipt; }
    int printDensity() const { return m.printDensity; }
    const Fields &fields() const { return m; }

    PrinterState copyWith(const Changes &changes) const;

    bool operator==(const PrinterState &) const = default;

private:
    Fields m;
};

} // namespace tolvex
