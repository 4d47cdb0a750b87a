#pragma once

#include "platform/docdb/value.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>

namespace tolvex {

// The look chosen by the shop owner: accent colour, font family, text size and appearance.
// Records are compared by identity: two records with equal fields are still two states.
class ThemeSettingsModel {
public:
    static constexpr const char *kDefaultColorHex = "#10B981";
    static constexpr const char *kDefaultFontFamily = "Inter";

    ThemeSettingsModel() = default;
    ThemeSettingsModel(QString primaryColorHex, QString fontFamily, double fontSizeScale, bool useDarkMode,
                       bool useSystemTheme);

    const QString &primaryColorHex() const { return m_primaryColorHex; }
    const QString &fontFamily() const { return m_fontFamily; }
    double fontSizeScale() const { return m_fontSizeScale; }
    bool useDarkMode() const { return m_useDarkMode; }
    bool useSystemTheme() const { return m_useSystemTheme; }

    // The accent colour: "#" and six hex digits give an opaque colour, eight digits a colour
    // whose first two digits are its alpha; text that does not parse gives #10B981.
    QColor primaryColor() const;

    // The five keys in this order: primaryColorHex, fontFamily, fontSizeScale (always a real),
    // useDarkMode, useSystemTheme.
    docdb::Map toJson() const;
    // Missing or null keys take their defaults; a whole number is accepted for the scale. A value
    // of the wrong kind throws std::invalid_argument.
    static ThemeSettingsModel fromJson(const docdb::Map &map);

    ThemeSettingsModel copyWith(std::optional<QString> primaryColorHex = {}, std::optional<QString> fontFamily = {},
                                std::optional<double> fontSizeScale = {}, std::optional<bool> useDarkMode = {},
                                std::optional<bool> useSystemTheme = {}) const;

private:
    QString m_primaryColorHex = QString::fromLatin1(kDefaultColorHex);
    QString m_fontFamily = QString::fromLatin1(kDefaultFontFamily);
    double m_fontSizeScale = 1.0;
    bool m_useDarkMode = false;
    bool m_useSystemTheme = false;
};

// The accent colours offered by the theme editors, in their order.
QStringList themeColorPresets();
// The font families offered by the theme editors, in their order.
QStringList themeFontFamilies();
// Text-size slider: from 0.85 to 1.15 in two steps.
constexpr double kFontSizeScaleMin = 0.85;
constexpr double kFontSizeScaleMax = 1.15;
constexpr int kFontSizeScaleDivisions = 2;
// "Small" up to 0.9, "Compact" up to 1.05, "Large" above.
QString fontSizeLabel(double scale);

} // namespace tolvex
