#pragma once

#include "features/settings/providers/holder_provider.h"

#include <QCoroTask>
#include <QList>
#include <QLocale>
#include <QString>

#include <array>
#include <optional>

namespace tolvex {

// The languages the program offers, in the order of the language list.
struct AppLanguage {
    QString code;
    QString displayName; // in its own script

    static const AppLanguage english;
    static const AppLanguage hindi;
    static const AppLanguage telugu;
    static QList<AppLanguage> values();
};

// The application-wide settings beside the shop profile. `locale` always follows `languageCode`.
class AppSettings {
public:
    AppSettings() = default;
    AppSettings(bool isDarkMode, QString languageCode, int retentionDays, bool autoCleanupEnabled);

    bool isDarkMode() const { return m_isDarkMode; }
    QLocale locale() const { return m_locale; }
    const QString &languageCode() const { return m_languageCode; }
    int retentionDays() const { return m_retentionDays; }
    bool autoCleanupEnabled() const { return m_autoCleanupEnabled; }

    // The two flags are always copied unchanged; a new language brings its locale.
    AppSettings copyWith(std::optional<QString> languageCode = {}, std::optional<QLocale> locale = {},
                         std::optional<int> retentionDays = {}) const;

private:
    bool m_isDarkMode = false;
    QLocale m_locale = QLocale(QLocale::English);
    QString m_languageCode = QStringLiteral("en");
    int m_retentionDays = 90;
    bool m_autoCleanupEnabled = true;
};

// Holds the AppSettings: read from the preferences at once, then merged with the user's cloud
// settings document; changes go through the settings mirror to both.
class SettingsNotifier : public state::StateProvider<AppSettings> {
public:
    // Reads the preferences.
    SettingsNotifier();
    // Merges the cloud settings document (not awaited).
    void start();

    void setLanguage(const QString &code);
    void setRetentionDays(int days);

private:
    friend struct SettingsCloudLoad;
    void loadLocal();
    // Fields the user changed while the cloud read was under way; the cloud does not undo them.
    bool m_languageChanged = false;
    bool m_retentionChanged = false;
};

class SettingsProvider : public HolderProvider<SettingsNotifier> {
public:
    using HolderProvider::HolderProvider;

protected:
    std::unique_ptr<SettingsNotifier> create(state::AppScope &scope) override;
};

SettingsProvider &settingsProvider(state::AppScope &scope);
// The provider of the current application scope.
SettingsProvider &settingsProvider();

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

// Holds the PrinterState for the whole run of the program: built from the stored printer keys
// on first use, changed only through its commands, which write the keys first. A failed write
// ends a command there and reaches its caller.
class PrinterNotifier : public state::StateProvider<PrinterState> {
public:
    // Loads the stored keys at once.
    PrinterNotifier();

    // Remembers the chosen printer; no device is contacted. Answers true.
    QCoro::Task<bool> connectPrinter(QString name, QString address);
    // Forgets the chosen printer: no raw printer name is left and receipts take the `system`
    // road again.
    QCoro::Task<> disconnectPrinter();
    QCoro::Task<> setPaperSize(int index);
    QCoro::Task<> setPrintDensity(int density);
    QCoro::Task<> setPrinterType(PrinterTypeOption type);

private:
    void loadSavedPrinter();
};

// The printer state of the scope, loaded on first use; it is never rebuilt while the program runs.
PrinterNotifier &printerProvider(state::AppScope &scope);
PrinterNotifier &printerProvider();

} // namespace tolvex
