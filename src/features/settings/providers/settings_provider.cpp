/*
 * Keeps the application settings and the printer settings in observable state holders. The
 * application settings are read from local storage in the constructor, and start then launches a
 * merge with the cloud document that respects what the user changed meanwhile; their setters
 * change the state first and save in the background. Printer commands go the other way round and
 * await their writes before the state takes the new values. Coroutines that touch a holder after a
 * wait test a QPointer to it, since the holder can be deleted in between.
 */
#include "features/settings/providers/settings_provider.h"

#include "core/services/offline_storage_service.h"
#include "core/services/printer_storage.h"
#include "platform/async/async.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QPointer>

namespace tolvex {

namespace {
const QString kSettingsComponent = QStringLiteral("Settings");
// The same key names a setting in the local preferences and in the cloud document, so renaming one
// loses the stored value in both.
const QString kDarkMode = QStringLiteral("is_dark_mode");
const QString kLanguage = QStringLiteral("language");
const QString kRetention = QStringLiteral("retention_days");
const QString kAutoCleanup = QStringLiteral("auto_cleanup_enabled");
} // namespace

const AppLanguage AppLanguage::english{QStringLiteral("en"), QStringLiteral("English")};
const AppLanguage AppLanguage::hindi{QStringLiteral("hi"), QStringLiteral("हिंदी")};
const AppLanguage AppLanguage::telugu{QStringLiteral("te"), QStringLiteral("తెలుగు")};

QList<AppLanguage> AppLanguage::values() { return {english, hindi, telugu}; }

// The members are initialised in the order of their declaration, so m_locale reads languageCode
// before it is moved into m_languageCode. Declaring the two the other way round would build the
// locale from a moved-from string.
AppSettings::AppSettings(bool isDarkMode, QString languageCode, int retentionDays, bool autoCleanupEnabled)
    : m_isDarkMode(isDarkMode),
      m_locale(QLocale(languageCode)),
      m_languageCode(std::move(languageCode)),
      m_retentionDays(retentionDays),
      m_autoCleanupEnabled(autoCleanupEnabled)
{
}

// An absent argument keeps the current value. The locale is not derived from the code here, so a
// caller that changes the language passes both, as setLanguage does.
AppSettings AppSettings::copyWith(std::optional<QString> languageCode, std::optional<QLocale> locale,
                                  std::optional<int> retentionDays) const
{
    AppSettings copy = *this;
    if (languageCode)
        copy.m_languageCode = *languageCode;
    if (locale)
        copy.m_locale = *locale;
    if (retentionDays)
        copy.m_retentionDays = *retentionDays;
    return copy;
}

// The merge with the cloud settings document; it ends quietly when the holder is gone.
struct SettingsCloudLoad {
    // A static function instead of a member, so that nothing after a wait goes through an implicit
    // this. The QPointer lives in the coroutine and turns null when the holder is deleted.
    static QCoro::Task<> run(QPointer<SettingsNotifier> holder)
    {
        try {
            // A remembered session reaches the shop's settings only once it is confirmed.
            auto *scope = state::AppScope::current();
            // Without a current scope or an identity client there is nothing to wait for, and the
            // load goes ahead at once.
            if (auto *identity = scope ? scope->find<identity::IdentityClient>() : nullptr) {
                co_await identity->whenSettled();
                if (!holder)
                    co_return;
            }
            auto loading = OfflineStorageService::loadAllSettingsFromCloud();
            const docdb::Map cloud = co_await std::move(loading);
            if (!holder || cloud.isEmpty())
                co_return;
            // A missing key and a stored null both count as absent, and the current value is then
            // kept.
            auto present = [&cloud](const QString &key) -> const docdb::Value * {
                const docdb::Value *value = cloud.find(key);
                return value && !value->isNull() ? value : nullptr;
            };
            // A value of the wrong kind throws here and fails the whole merge.
            std::optional<bool> dark;
            std::optional<QString> language;
            std::optional<int> retention;
            std::optional<bool> cleanup;
            if (const auto *v = present(kDarkMode))
                dark = v->toBool();
            if (const auto *v = present(kLanguage))
                language = v->toString();
            if (const auto *v = present(kRetention))
                retention = int(v->toInt());
            if (const auto *v = present(kAutoCleanup))
                cleanup = v->toBool();
            // The cleanup flag alone does not bring about a merge; it is taken over only along
            // with at least one of the other three.
            if (!dark && !language && !retention)
                co_return;

            // Read after the last wait: from here to set the coroutine does not suspend, so the
            // reference and the changed marks stay current.
            const AppSettings &current = holder->value();
            // If the user picks "te" while the read is under way and the cloud holds "hi", the
            // language stays "te" and the other cloud values still apply.
            if (holder->m_languageChanged)
                language = current.languageCode();
            if (holder->m_retentionChanged)
                retention = current.retentionDays();
            // Each field falls back by itself: a document with only a retention of 30 changes the
            // days and leaves the rest. The constructor derives the locale from the merged code.
            const AppSettings merged(dark.value_or(current.isDarkMode()), language.value_or(current.languageCode()),
                                     retention.value_or(current.retentionDays()),
                                     cleanup.value_or(current.autoCleanupEnabled()));
            // An equal result is dropped, so watchers are not woken for nothing. The locale needs
            // no comparison, as it follows the code.
            if (merged.isDarkMode() == current.isDarkMode() && merged.languageCode() == current.languageCode()
                && merged.retentionDays() == current.retentionDays()
                && merged.autoCleanupEnabled() == current.autoCleanupEnabled())
                co_return;
            holder->set(merged);
            debugLog::success(kSettingsComponent, QStringLiteral("Settings updated from cloud"));
        } catch (const std::exception &error) {
            // All values are converted before the state is set, so a failed read or conversion
            // leaves the local settings in place.
            debugLog::failure(kSettingsComponent, QStringLiteral("Cloud settings load failed: ") + async::errorText(error));
        }
    }
};

SettingsNotifier::SettingsNotifier() { loadLocal(); }

void SettingsNotifier::start()
{
    async::fireAndForget(SettingsCloudLoad::run(QPointer<SettingsNotifier>(this)), QStringLiteral("Settings cloud load"));
}

// The fallbacks for absent keys equal the defaults of AppSettings. All four reads are arguments of
// one set, so if one throws, none of the values is taken.
void SettingsNotifier::loadLocal()
{
    try {
        set(AppSettings(OfflineStorageService::getSetting<bool>(kDarkMode, false),
                        OfflineStorageService::getSetting<QString>(kLanguage, QStringLiteral("en")),
                        OfflineStorageService::getSetting<int>(kRetention, 90),
                        OfflineStorageService::getSetting<bool>(kAutoCleanup, true)));
        debugLog::success(kSettingsComponent, QStringLiteral("Settings loaded instantly from local cache"));
    } catch (const std::exception &error) {
        debugLog::failure(kSettingsComponent, QStringLiteral("Error loading settings from local cache: ") + async::errorText(error));
    }
}

void SettingsNotifier::setLanguage(const QString &code)
{
    // Marked for the rest of the holder's life, which is enough because HolderProvider starts one
    // merge per holder.
    m_languageChanged = true;
    set(value().copyWith(code, QLocale(code)));
    async::fireAndForget(OfflineStorageService::saveSetting(kLanguage, docdb::Value(code)), QStringLiteral("Save language"));
}

void SettingsNotifier::setRetentionDays(int days)
{
    // Without this mark, a cloud value that arrives later would replace the days just chosen.
    m_retentionChanged = true;
    set(value().copyWith({}, {}, days));
    async::fireAndForget(OfflineStorageService::saveSetting(kRetention, docdb::Value(days)),
                         QStringLiteral("Save retention"));
}

std::unique_ptr<SettingsNotifier> SettingsProvider::create(state::AppScope &) { return std::make_unique<SettingsNotifier>(); }

SettingsProvider &settingsProvider(state::AppScope &scope) { return scope.get<SettingsProvider>(); }

// The current scope is dereferenced unchecked, so one must exist before this is called.
SettingsProvider &settingsProvider() { return settingsProvider(*state::AppScope::current()); }

PrinterNotifier::PrinterNotifier() { loadSavedPrinter(); }

void PrinterNotifier::loadSavedPrinter()
{
    // A remembered printer counts as connected without being contacted. Its name and address are
    // filled together or left empty together.
    const auto saved = PrinterStorage::getSavedPrinter();
    set(PrinterState({
        .isConnected = saved.has_value(),
        .printerName = saved ? std::optional(saved->name) : std::nullopt,
        .printerAddress = saved ? std::optional(saved->address) : std::nullopt,
        .paperSizeIndex = PrinterStorage::getSavedPaperSize(),
        .fontSizeIndex = PrinterStorage::getSavedFontSize(),
        .customWidth = PrinterStorage::getSavedCustomWidth(),
        .isScanning = false,
        .printerType = PrinterTypeOption::fromString(PrinterStorage::getPrinterType()),
        .autoPrint = PrinterStorage::getAutoPrint(),
        .receiptFooter = PrinterStorage::getReceiptFooter(),
        .openCashDrawer = PrinterStorage::getOpenCashDrawer(),
        .printCopies = PrinterStorage::getPrintCopies(),
        .showQrOnReceipt = PrinterStorage::getShowQrOnReceipt(),
        .showGstBreakdown = PrinterStorage::getShowGstBreakdown(),
        .receiptLanguage = ReceiptLanguage::fromString(PrinterStorage::getReceiptLanguage()),
        .showLogoOnThermal = PrinterStorage::getShowLogoOnThermal(),
        .cutMode = CutMode::fromString(PrinterStorage::getCutMode()),
        .showCopyLabel = PrinterStorage::getShowCopyLabel(),
        .showHsnOnReceipt = PrinterStorage::getShowHsnOnReceipt(),
        .printDensity = PrinterStorage::getPrintDensity(),
    }));
}

QCoro::Task<bool> PrinterNotifier::connectPrinter(QString name, QString address)
{
    // Taken before the first wait, while this object still exists; after a wait, members may be
    // touched only once it has been tested.
    QPointer<PrinterNotifier> self(this);
    set(value().copyWith({.isScanning = true}));
    co_await PrinterStorage::savePrinter(name, address);
    // If the holder is gone, the printer is still saved and the answer is still true; only the
    // state update is dropped.
    if (self)
        set(value().copyWith({.isConnected = true, .isScanning = false, .printerAddress = address, .printerName = name}));
    co_return true;
}

QCoro::Task<> PrinterNotifier::disconnectPrinter()
{
    QPointer<PrinterNotifier> self(this);
    // The three writes run one after the other and the state changes after the last. If one
    // throws, the state stays as it was, while the writes already done stand.
    co_await PrinterStorage::clearSavedPrinter();
    // "None" leaves no raw printer behind: receipts would otherwise keep going to the printer
    // that the shop just unselected.
    const QString noPrinter;
    co_await PrinterStorage::saveUsbPrinterName(noPrinter);
    const PrinterTypeOption type = PrinterTypeOption::system;
    const QString typeName = type.name();
    co_await PrinterStorage::savePrinterType(typeName);
    if (!self)
        co_return;
    // Works on a full copy of the fields so that name and address can be emptied; those not named
    // here, such as the paper size, carry over.
    PrinterState::Fields f = value().fields();
    f.isConnected = false;
    f.printerName.reset();
    f.printerAddress.reset();
    f.isScanning = false;
    f.showCopyLabel = false;
    f.showHsnOnReceipt = false;
    f.printerType = type;
    set(PrinterState(std::move(f)));
}

// The pattern of the commands for a single value: write, test the holder, change one field. If the
// holder goes during the write, the value is stored all the same and the next holder reads it in
// loadSavedPrinter.
QCoro::Task<> PrinterNotifier::setPaperSize(int index)
{
    QPointer<PrinterNotifier> self(this);
    co_await PrinterStorage::savePaperSize(index);
    if (self)
        set(value().copyWith({.paperSizeIndex = index}));
}

QCoro::Task<> PrinterNotifier::setPrintDensity(int density)
{
    QPointer<PrinterNotifier> self(this);
    co_await PrinterStorage::savePrintDensity(density);
    if (self)
        set(value().copyWith({.printDensity = density}));
}

QCoro::Task<> PrinterNotifier::setPrinterType(PrinterTypeOption type)
{
    QPointer<PrinterNotifier> self(this);
    // The type is stored by its name, which loadSavedPrinter turns back with fromString, so the
    // two must agree.
    const QString typeName = type.name();
    co_await PrinterStorage::savePrinterType(typeName);
    if (self)
        set(value().copyWith({.printerType = type}));
}

// The notifier comes straight from the scope, without a HolderProvider around it, so it has no
// invalidate.
PrinterNotifier &printerProvider(state::AppScope &scope) { return scope.get<PrinterNotifier>(); }

PrinterNotifier &printerProvider() { return printerProvider(*state::AppScope::current()); }

} // namespace tolvex
