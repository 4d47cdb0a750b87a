#pragma once

#include "core/services/printer_state.h"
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
