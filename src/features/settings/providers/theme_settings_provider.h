#pragma once

#include "core/theme/app_theme.h"
#include "features/settings/providers/holder_provider.h"
#include "models/theme_settings_model.h"

#include <chrono>

namespace tolvex {

// Holds the look the shop owner chose: read from the preferences at once, replaced by the cloud
// copy a few seconds later, and saved through the settings mirror on every change. The accent
// colour is pushed into AppColors whenever the state is loaded, set or reset.
class ThemeSettingsNotifier : public state::StateProvider<ThemeSettingsModel> {
public:
    // Reads the preferences.
    explicit ThemeSettingsNotifier(std::chrono::milliseconds cloudLoadDelay = std::chrono::seconds(3));
    // Reads the cloud copy after the delay (not awaited).
    void start();

    void setPrimaryColor(const QString &hex);
    void setFontFamily(const QString &name);
    // Clamped to 0.8 .. 1.4.
    void setFontSizeScale(double scale);
    // Also stops following the system.
    void setDarkMode(bool dark);
    void setUseSystemTheme(bool useSystem);
    // The default look, saved.
    void resetToDefaults();
    // The default look, not saved (after an account deletion, whose local settings are gone).
    void resetToDefault();

private:
    friend struct ThemeCloudLoad;
    void loadLocal();
    void replace(ThemeSettingsModel next, bool recolour, bool save);

    std::chrono::milliseconds m_cloudLoadDelay;
};

class ThemeSettingsProvider : public HolderProvider<ThemeSettingsNotifier> {
public:
    using HolderProvider::HolderProvider;
    // How long a new holder waits before it reads the cloud copy (3 s; tests shorten it).
    void setCloudLoadDelay(std::chrono::milliseconds delay) { m_cloudLoadDelay = delay; }

protected:
    std::unique_ptr<ThemeSettingsNotifier> create(state::AppScope &scope) override;

private:
    std::chrono::milliseconds m_cloudLoadDelay = std::chrono::seconds(3);
};

// system when following the system, else dark or light.
ThemeMode themeModeOf(const ThemeSettingsModel &settings);

// The theme mode of the current settings.
class UserThemeModeProvider : public state::StateProvider<ThemeMode> {
public:
    explicit UserThemeModeProvider(state::AppScope &scope);
};

// The light theme of the current settings, rebuilt on every change.
class AppThemeProvider : public state::StateProvider<AppThemeData> {
public:
    explicit AppThemeProvider(state::AppScope &scope);
};

// The dark theme of the current settings, rebuilt on every change.
class AppDarkThemeProvider : public state::StateProvider<AppThemeData> {
public:
    explicit AppDarkThemeProvider(state::AppScope &scope);
};

ThemeSettingsProvider &themeSettingsProvider(state::AppScope &scope);
ThemeSettingsProvider &themeSettingsProvider();
UserThemeModeProvider &userThemeModeProvider(state::AppScope &scope);
AppThemeProvider &appThemeProvider(state::AppScope &scope);
AppDarkThemeProvider &appDarkThemeProvider(state::AppScope &scope);

// The theme the application shows now: the light or dark one, by the theme mode.
const AppThemeData &currentTheme(state::AppScope &scope);

} // namespace tolvex
