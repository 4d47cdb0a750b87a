#pragma once

#include "platform/ui/contrast.h"

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringList>

namespace tolvex {

class ThemeSettingsModel;

enum class Brightness { light, dark };
enum class ThemeMode { system, light, dark };

// The type scale of the theme, each style at its base size times the text-size factor.
enum class TextRole {
    displayLarge, displayMedium, displaySmall,
    headlineLarge, headlineMedium, headlineSmall,
    titleLarge, titleMedium, titleSmall,
    bodyLarge, bodyMedium, bodySmall,
    labelLarge, labelMedium, labelSmall,
};

// The fixed colours of one brightness.
struct ThemePalette {
    QColor scaffold;
    QColor surface;
    QColor onSurface;
    QColor secondaryText;
    QColor border;
    QColor inputFill;
    QColor snackBar;
    QColor cardShadow;
    // Captions of text fields (the toolkit's default for the brightness).
    QColor onSurfaceVariant;

    static ThemePalette of(Brightness brightness);
};

// One built theme: what the application hands to Qt (palette, font, style sheet) and what
// custom-painted controls read (colours, text sizes).
struct AppThemeData {
    Brightness brightness = Brightness::light;
    QColor primary;
    QColor error;
    ThemePalette colors;
    double fontScale = 1.0;
    // The families every text is drawn with (the chosen family, or the default when it is not
    // installed, each followed by the Devanagari and Telugu families).
    QStringList fontFamilies;
    bool fontAvailable = true;
    QPalette palette;
    QString styleSheet;

    // Base size of a style (unscaled) and its scaled size in logical pixels.
    static qreal baseSize(TextRole role);
    qreal textSize(TextRole role) const { return baseSize(role) * fontScale; }
    // The font of a style; weight -1 means the style's own weight.
    QFont font(TextRole role, int weight = -1) const;
    // The application's default font (body medium).
    QFont baseFont() const { return font(TextRole::bodyMedium); }
    // Name of a style as the widgets' "textStyle" property spells it ("titleLarge", ...).
    static QString roleName(TextRole role);
};

// The contrast measure and the readable shade of a colour (platform/ui/contrast.h), as the
// theme's users name them.
using ui::contrastRatio;
using ui::readableShade;

class AppTheme {
public:
    // The theme of the settings for one brightness. A font family that is not installed is
    // reported with a warning line and replaced by the default family.
    static AppThemeData build(const ThemeSettingsModel &settings, Brightness brightness);

    // Which brightness a mode stands for right now (system follows the desktop's colours).
    static Brightness brightnessFor(ThemeMode mode);
    // Whether the desktop's own colours, as the program found them at start, are dark.
    static bool systemPrefersDark();

    // Hands the theme to the running application: palette, default font and style sheet.
    static void apply(const AppThemeData &theme);
};

} // namespace tolvex
