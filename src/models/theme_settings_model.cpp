/*
 * Holds the theme settings, converts them to and from a stored map, and supplies the choices and
 * labels for editing them. The accent colour is kept as the text it was given and parsed only when
 * primaryColor() is called. So a text that does not parse survives toJson and fromJson unchanged,
 * and the default colour stands in for it on display.
 */
#include "models/theme_settings_model.h"

namespace tolvex {

namespace {
// Shared by toJson and fromJson so the two cannot drift apart; changing a text here makes settings
// already stored under the old key read as defaults.
const QString kPrimaryColorHex = QStringLiteral("primaryColorHex");
const QString kFontFamily = QStringLiteral("fontFamily");
const QString kFontSizeScale = QStringLiteral("fontSizeScale");
const QString kUseDarkMode = QStringLiteral("useDarkMode");
const QString kUseSystemTheme = QStringLiteral("useSystemTheme");
} // namespace

ThemeSettingsModel::ThemeSettingsModel(QString primaryColorHex, QString fontFamily, double fontSizeScale,
                                       bool useDarkMode, bool useSystemTheme)
    : m_primaryColorHex(std::move(primaryColorHex)),
      m_fontFamily(std::move(fontFamily)),
      m_fontSizeScale(fontSizeScale),
      m_useDarkMode(useDarkMode),
      m_useSystemTheme(useSystemTheme)
{
}

QColor ThemeSettingsModel::primaryColor() const
{
    QString digits = m_primaryColorHex;
    if (const auto hash = digits.indexOf(QLatin1Char('#')); hash >= 0)
        digits.remove(hash, 1);
    bool ok = false;
    // "#10B981" becomes FF10B981, an opaque colour. "#8010B981" becomes FF8010B981, which needs
    // more than 32 bits, hence the 64-bit parse.
    const qulonglong argb = (QStringLiteral("FF") + digits).toULongLong(&ok, 16);
    if (!ok || digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-')))
        return QColor(QLatin1String(kDefaultColorHex));
    // Keeping the low 32 bits drops the added FF when eight digits were given: FF8010B981 becomes
    // 8010B981, with alpha 80.
    const auto bits = quint32(argb & 0xFFFFFFFFu);
    return QColor::fromRgba(bits);
}

docdb::Map ThemeSettingsModel::toJson() const
{
    return docdb::Map{
        {kPrimaryColorHex, m_primaryColorHex},
        {kFontFamily, m_fontFamily},
        {kFontSizeScale, m_fontSizeScale},
        {kUseDarkMode, m_useDarkMode},
        {kUseSystemTheme, m_useSystemTheme},
    };
}

ThemeSettingsModel ThemeSettingsModel::fromJson(const docdb::Map &map)
{
    // Starts from the member defaults, so a missing or null key needs no branch of its own.
    ThemeSettingsModel model;
    if (const auto &v = map.value(kPrimaryColorHex); !v.isNull())
        model.m_primaryColorHex = v.toString();
    if (const auto &v = map.value(kFontFamily); !v.isNull())
        model.m_fontFamily = v.toString();
    if (const auto &v = map.value(kFontSizeScale); !v.isNull())
        model.m_fontSizeScale = v.toDouble();
    if (const auto &v = map.value(kUseDarkMode); !v.isNull())
        model.m_useDarkMode = v.toBool();
    if (const auto &v = map.value(kUseSystemTheme); !v.isNull())
        model.m_useSystemTheme = v.toBool();
    return model;
}

// An argument left out keeps the current value, while an explicit false still switches a flag off.
// The source object is unchanged.
ThemeSettingsModel ThemeSettingsModel::copyWith(std::optional<QString> primaryColorHex,
                                                std::optional<QString> fontFamily,
                                                std::optional<double> fontSizeScale,
                                                std::optional<bool> useDarkMode,
                                                std::optional<bool> useSystemTheme) const
{
    return ThemeSettingsModel(primaryColorHex.value_or(m_primaryColorHex), fontFamily.value_or(m_fontFamily),
                              fontSizeScale.value_or(m_fontSizeScale), useDarkMode.value_or(m_useDarkMode),
                              useSystemTheme.value_or(m_useSystemTheme));
}

QStringList themeColorPresets()
{
    // The first entry is the same colour as kDefaultColorHex.
    return {QStringLiteral("#10B981"), QStringLiteral("#3B82F6"), QStringLiteral("#8B5CF6"),
            QStringLiteral("#EC4899"), QStringLiteral("#F59E0B"), QStringLiteral("#EF4444"),
            QStringLiteral("#06B6D4"), QStringLiteral("#84CC16")};
}

QStringList themeFontFamilies()
{
    return {QStringLiteral("Inter"), QStringLiteral("Roboto"), QStringLiteral("Poppins"), QStringLiteral("Open Sans"),
            QStringLiteral("Lato")};
}

// The slider's stops are 0.85, 1.0 and 1.15, giving Small, Compact and Large. The limits lie
// between stops, so a small rounding error in the scale does not change the label.
QString fontSizeLabel(double scale)
{
    if (scale <= 0.9)
        return QStringLiteral("Small");
    if (scale <= 1.05)
        return QStringLiteral("Compact");
    return QStringLiteral("Large");
}

} // namespace tolvex
