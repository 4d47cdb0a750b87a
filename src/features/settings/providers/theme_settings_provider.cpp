/*
 * Holds the look settings and derives from them the theme mode, a light theme and a dark theme.
 * Changes to the settings pass through replace, which updates the shared colour if asked, sets the
 * state and then starts a save if asked. The mode and theme providers compute their value when
 * built and again whenever the settings provider reports a change, and currentTheme picks one of
 * the two themes by the mode. Saving and the cloud read run as detached coroutines that test the
 * holder after their waits.
 */
#include "features/settings/providers/theme_settings_provider.h"

#include "core/design/app_colors.h"
#include "core/services/offline_storage_service.h"
#include "platform/async/async.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tolvex {

namespace {
const QString kThemeSettingsComponent = QStringLiteral("Theme");
const QString kThemeSettings = QStringLiteral("theme_settings");
const QString kThemeIsDark = QStringLiteral("theme_is_dark");
const QString kThemeUseSystem = QStringLiteral("theme_use_system");

// Writes the state of the moment in three steps, each only while the holder is alive.
QCoro::Task<> saveSettings(QPointer<ThemeSettingsNotifier> holder)
{
    try {
        if (!holder)
            co_return;
        // Each of the three steps reads the holder afresh, so a change made during one wait
        // already goes into the keys written after it.
        docdb::Value settings(holder->value().toJson());
        auto first = OfflineStorageService::saveSetting(kThemeSettings, std::move(settings));
        co_await std::move(first);
        if (!holder)
            co_return;
        docdb::Value dark(holder->value().useDarkMode());
        auto second = OfflineStorageService::saveSetting(kThemeIsDark, std::move(dark));
        co_await std::move(second);
        if (!holder)
            co_return;
        docdb::Value system(holder->value().useSystemTheme());
        auto third = OfflineStorageService::saveSetting(kThemeUseSystem, std::move(system));
        co_await std::move(third);
    } catch (const std::exception &error) {
        // A failed write ends the sequence: the keys before it are saved, those after it are not
        // written by this run.
        debugLog::failure(kThemeSettingsComponent, QStringLiteral("Error saving theme settings: ") + async::errorText(error));
    }
}
} // namespace

struct ThemeCloudLoad {
    static QCoro::Task<> run(QPointer<ThemeSettingsNotifier> holder)
    {
        try {
            auto reading = OfflineStorageService::getSettingFromCloud(kThemeSettings, docdb::Value::Type::Map);
            const docdb::Value cloud = co_await std::move(reading);
            // With no cloud copy, the look loaded from the preferences stays and nothing is saved.
            if (cloud.isNull() || !holder)
                co_return;
            // Taken as it comes, also when it equals what is shown, and saved back.
            holder->replace(ThemeSettingsModel::fromJson(cloud.toMap()), true, true);
        } catch (const std::exception &error) {
            debugLog::failure(kThemeSettingsComponent, QStringLiteral("Error loading theme from cloud: ") + async::errorText(error));
        }
    }
};

ThemeSettingsNotifier::ThemeSettingsNotifier(std::chrono::milliseconds cloudLoadDelay) : m_cloudLoadDelay(cloudLoadDelay)
{
    loadLocal();
}

void ThemeSettingsNotifier::start()
{
    // The wait is the holder's own timer, not a suspended task: a holder that goes first takes
    // it along, and nothing is left waiting.
    QTimer::singleShot(m_cloudLoadDelay, this, [this] {
        async::fireAndForget(ThemeCloudLoad::run(QPointer<ThemeSettingsNotifier>(this)), QStringLiteral("Theme cloud load"));
    });
}

void ThemeSettingsNotifier::loadLocal()
{
    // Starts as the default look and stays so when nothing is stored or when reading fails,
    // because it is assigned only after fromJson has succeeded.
    ThemeSettingsModel loaded;
    try {
        const docdb::Map stored = OfflineStorageService::getSetting<docdb::Map>(kThemeSettings, docdb::Map());
        if (!stored.isEmpty())
            loaded = ThemeSettingsModel::fromJson(stored);
    } catch (const std::exception &error) {
        debugLog::failure(kThemeSettingsComponent, QStringLiteral("Error loading theme from local cache: ") + async::errorText(error));
    }
    // The shared colours always match the state a new holder starts with, also after a sign-out
    // that left the previous user's colour in them.
    replace(std::move(loaded), true, false);
}

// The flag recolour is set where the primary colour may differ, and save where the new state has
// to reach storage; loadLocal leaves save off, as it has just read the state from there.
void ThemeSettingsNotifier::replace(ThemeSettingsModel next, bool recolour, bool save)
{
    // The shared colours first: watchers read them when they rebuild on the change.
    if (recolour)
        AppColors::updatePrimary(next.primaryColor());
    set(std::move(next));
    // Started after set because saveSettings reads the state from the holder, and next has been
    // moved from by now.
    if (save)
        async::fireAndForget(saveSettings(QPointer<ThemeSettingsNotifier>(this)), QStringLiteral("Save theme"));
}

void ThemeSettingsNotifier::setPrimaryColor(const QString &hex) { replace(value().copyWith(hex), true, true); }

void ThemeSettingsNotifier::setFontFamily(const QString &name) { replace(value().copyWith({}, name), false, true); }

void ThemeSettingsNotifier::setFontSizeScale(double scale)
{
    // A scale of 2.0 becomes 1.4 and 0.5 becomes 0.8, while 1.1 stays as it is.
    replace(value().copyWith({}, {}, std::clamp(scale, 0.8, 1.4)), false, true);
}

// The last argument stops following the system; otherwise themeModeOf would go on answering system
// and the choice would not show.
void ThemeSettingsNotifier::setDarkMode(bool dark) { replace(value().copyWith({}, {}, {}, dark, false), false, true); }

void ThemeSettingsNotifier::setUseSystemTheme(bool useSystem)
{
    replace(value().copyWith({}, {}, {}, {}, useSystem), false, true);
}

void ThemeSettingsNotifier::resetToDefaults() { replace(ThemeSettingsModel(), true, true); }

void ThemeSettingsNotifier::resetToDefault() { replace(ThemeSettingsModel(), true, false); }

std::unique_ptr<ThemeSettingsNotifier> ThemeSettingsProvider::create(state::AppScope &)
{
    // The delay is read when a holder is built, so setCloudLoadDelay affects later holders and not
    // a timer already running.
    return std::make_unique<ThemeSettingsNotifier>(m_cloudLoadDelay);
}

ThemeMode themeModeOf(const ThemeSettingsModel &settings)
{
    // The dark flag is not looked at while the system is followed.
    if (settings.useSystemTheme())
        return ThemeMode::system;
    return settings.useDarkMode() ? ThemeMode::dark : ThemeMode::light;
}

UserThemeModeProvider::UserThemeModeProvider(state::AppScope &scope)
{
    // This is the provider and not its holder: it stays the same object when invalidate swaps the
    // holder, so the connection below keeps working and value() then reads the new holder.
    auto &settings = themeSettingsProvider(scope);
    set(themeModeOf(settings.value()));
    connect(&settings, &state::ProviderBase::changed, this, [this, &settings] { set(themeModeOf(settings.value())); });
}

AppThemeProvider::AppThemeProvider(state::AppScope &scope)
{
    // Built for light whatever the mode is; the mode comes in only at currentTheme.
    auto &settings = themeSettingsProvider(scope);
    set(AppTheme::build(settings.value(), Brightness::light));
    connect(&settings, &state::ProviderBase::changed, this,
            [this, &settings] { set(AppTheme::build(settings.value(), Brightness::light)); });
}

// Works as AppThemeProvider does, but for dark. Once both are built, a change of mode only
// switches which of them currentTheme reads.
AppDarkThemeProvider::AppDarkThemeProvider(state::AppScope &scope)
{
    auto &settings = themeSettingsProvider(scope);
    set(AppTheme::build(settings.value(), Brightness::dark));
    connect(&settings, &state::ProviderBase::changed, this,
            [this, &settings] { set(AppTheme::build(settings.value(), Brightness::dark)); });
}

ThemeSettingsProvider &themeSettingsProvider(state::AppScope &scope) { return scope.get<ThemeSettingsProvider>(); }

// Needs a current scope, which is dereferenced unchecked.
ThemeSettingsProvider &themeSettingsProvider() { return themeSettingsProvider(*state::AppScope::current()); }

UserThemeModeProvider &userThemeModeProvider(state::AppScope &scope) { return scope.get<UserThemeModeProvider>(); }

AppThemeProvider &appThemeProvider(state::AppScope &scope) { return scope.get<AppThemeProvider>(); }

AppDarkThemeProvider &appDarkThemeProvider(state::AppScope &scope) { return scope.get<AppDarkThemeProvider>(); }

const AppThemeData &currentTheme(state::AppScope &scope)
{
    // Turns the mode, which may be system, into plain light or dark.
    const Brightness brightness = AppTheme::brightnessFor(userThemeModeProvider(scope).value());
    // Only the chosen provider is asked for, so this call does not build the other theme. A
    // settings change gives the provider a new value, so ask again after one instead of keeping
    // the result.
    return brightness == Brightness::dark ? appDarkThemeProvider(scope).value() : appThemeProvider(scope).value();
}

} // namespace tolvex
