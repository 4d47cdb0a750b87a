#include "core/theme/app_theme.h"

#include "models/theme_settings_model.h"
#include "platform/log/debug_log.h"
#include "platform/ui/focus_ring.h"
#include "platform/ui/wheel_guard.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/style_sheet_holders.h"

#include <QApplication>
#include <QHash>

#include <algorithm>
#include <cmath>

namespace tolvex {

namespace {

QColor rgb(const char *hex) { return QColor(QLatin1String(hex)); }

QColor themeWithAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QString css(const QColor &c)
{
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue())
        .arg(QString::number(c.alphaF(), 'f', 3));
}

struct RoleSpec {
    TextRole role;
    const char *name;
    qreal size;
    int weight;
};

// Base sizes of the type scale; weights as in the usual Material 3 scale.
constexpr RoleSpec kRoles[] = {
    {TextRole::displayLarge, "displayLarge", 57, QFont::Normal},
    {TextRole::displayMedium, "displayMedium", 45, QFont::Normal},
    {TextRole::displaySmall, "displaySmall", 36, QFont::Normal},
    {TextRole::headlineLarge, "headlineLarge", 32, QFont::Normal},
    {TextRole::headlineMedium, "headlineMedium", 28, QFont::Normal},
    {TextRole::headlineSmall, "headlineSmall", 24, QFont::Normal},
    {TextRole::titleLarge, "titleLarge", 22, QFont::Normal},
    {TextRole::titleMedium, "titleMedium", 16, QFont::Medium},
    {TextRole::titleSmall, "titleSmall", 14, QFont::Medium},
    {TextRole::bodyLarge, "bodyLarge", 16, QFont::Normal},
    {TextRole::bodyMedium, "bodyMedium", 14, QFont::Normal},
    {TextRole::bodySmall, "bodySmall", 12, QFont::Normal},
    {TextRole::labelLarge, "labelLarge", 14, QFont::Medium},
    {TextRole::labelMedium, "labelMedium", 12, QFont::Medium},
    {TextRole::labelSmall, "labelSmall", 11, QFont::Medium},
};

const RoleSpec &spec(TextRole role) { return kRoles[int(role)]; }

int px(qreal size) { return std::max(1, int(std::lround(size))); }

QPalette buildPalette(const AppThemeData &t)
{
    const ThemePalette &c = t.colors;
    QPalette p;
    p.setColor(QPalette::Window, c.scaffold);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.scaffold);
    p.setColor(QPalette::Text, c.onSurface);
    p.setColor(QPalette::Button, c.surface);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, t.primary);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, t.primary);
    p.setColor(QPalette::LinkVisited, t.primary.darker(120));
    p.setColor(QPalette::PlaceholderText, c.secondaryText);
    p.setColor(QPalette::ToolTipBase, rgb("#616161"));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Light, c.surface);
    p.setColor(QPalette::Midlight, c.inputFill);
    p.setColor(QPalette::Mid, c.border);
    p.setColor(QPalette::Dark, c.border.darker(130));
    p.setColor(QPalette::Shadow, c.cardShadow);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, themeWithAlpha(c.onSurface, 0.38));
    return p;
}

QString buildStyleSheet(const AppThemeData &t)
{
    const ThemePalette &c = t.colors;
    const qreal s = t.fontScale;
    const QColor text = readableShade(readableShade(t.primary, c.surface), c.scaffold);
    const QColor tint = themeWithAlpha(t.primary, 0.15);
    const QColor textOnTint = readableShade(readableShade(text, ui::blended(tint, c.surface)), ui::blended(tint, c.scaffold));
    QHash<QString, QString> v{
        {QStringLiteral("P"), css(t.primary)},
        // Fills that carry white text, and the accent's own texts: deep enough to read.
        {QStringLiteral("P_FILL"), css(readableShade(t.primary, Qt::white))},
        {QStringLiteral("P_HOVER"), css(readableShade(t.primary, Qt::white).darker(108))},
        {QStringLiteral("P_PRESSED"), css(readableShade(t.primary, Qt::white).darker(118))},
        {QStringLiteral("P_TEXT"), css(text)},
        {QStringLiteral("P15"), css(tint)},
        // A text button's words over the tint it takes when hovered or reached by the keyboard.
        {QStringLiteral("P_TEXT_TINTED"), css(textOnTint)},
        {QStringLiteral("P40"), css(themeWithAlpha(t.primary, 0.40))},
        {QStringLiteral("P_ON_DARK"), css(t.primary.lighter(135))},
        {QStringLiteral("ERROR"), css(t.error)},
        // A field's message under it: the error's red as deep (or light) as a text on the page needs.
        {QStringLiteral("ERROR_TEXT"), css(readableShade(readableShade(t.error, c.surface), c.scaffold))},
        {QStringLiteral("SCAFFOLD"), css(c.scaffold)},
        {QStringLiteral("SURFACE"), css(c.surface)},
        {QStringLiteral("ON_SURFACE"), css(c.onSurface)},
        {QStringLiteral("ON_SURFACE_HOVER"), css(themeWithAlpha(c.onSurface, 0.06))},
        {QStringLiteral("DISABLED_BG"), css(themeWithAlpha(c.onSurface, 0.12))},
        {QStringLiteral("DISABLED_FG"), css(themeWithAlpha(c.onSurface, 0.38))},
        {QStringLiteral("SECONDARY"), css(c.secondaryText)},
        {QStringLiteral("ON_SURFACE_VARIANT"), css(c.onSurfaceVariant)},
        {QStringLiteral("BORDER"), css(c.border)},
        {QStringLiteral("BORDER30"), css(themeWithAlpha(c.border, 0.30))},
        {QStringLiteral("BORDER50"), css(themeWithAlpha(c.border, 0.50))},
        {QStringLiteral("INPUT_FILL"), css(c.inputFill)},
        {QStringLiteral("SNACK"), css(c.snackBar)},
        {QStringLiteral("BUTTON_FONT"), QString::number(px(14 * s))},
        {QStringLiteral("CHECK"), ui::Icons::whiteCheckMarkPath()},
        {QStringLiteral("CHEVRON_DOWN"), ui::Icons::mutedChevronDownPath()},
    };

    QString sheet = QStringLiteral(R"(
QDialog { background-color: %SURFACE%; }
QToolTip { background-color: #616161; color: #FFFFFF; border: none; padding: 4px 8px; border-radius: 4px; }
QToolBar, *[appBar="true"] { background-color: %SURFACE%; color: %ON_SURFACE%; border: none; }
*[card="true"] { background-color: %SURFACE%; border-radius: 12px; }
QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }
QLabel[secondary="true"] { color: %SECONDARY%; }
QLabel[error="true"] { color: %ERROR_TEXT%; }
QLabel[fieldLabel="true"] { color: %ON_SURFACE_VARIANT%; }

QPushButton {
    background-color: %P_FILL%; color: #FFFFFF; border: none; border-radius: 10px;
    padding: 14px 20px; font-size: %BUTTON_FONT%px; font-weight: 600;
}
QPushButton:hover { background-color: %P_HOVER%; }
QPushButton:pressed { background-color: %P_PRESSED%; }
QPushButton:disabled { background-color: %DISABLED_BG%; color: %DISABLED_FG%; }
QPushButton:focus { outline: none; }
QPushButton[loading="true"]:disabled { background-color: %P_FILL%; color: #FFFFFF; }
QPushButton[variant="outlined"] {
    background-color: transparent; color: %ON_SURFACE%; border: 1px solid %BORDER%; font-weight: 500;
}
QPushButton[variant="outlined"]:hover { background-color: %ON_SURFACE_HOVER%; }
QPushButton[variant="outlined"]:disabled { color: %DISABLED_FG%; border-color: %DISABLED_BG%; }
QPushButton[variant="text"] {
    background-color: transparent; color: %P_TEXT%; border: none; padding: 8px 12px; font-weight: 500;
}
QPushButton[variant="text"]:hover { background-color: %P15%; color: %P_TEXT_TINTED%; }
QPushButton[variant="text"]:disabled { color: %DISABLED_FG%; }
QPushButton[keyboardFocus="true"] { border: 2px solid %ON_SURFACE%; padding: 12px 18px; }
QPushButton[variant="outlined"][keyboardFocus="true"] { border: 2px solid %P%; padding: 13px 19px; }
QPushButton[variant="text"][keyboardFocus="true"] { background-color: %P15%; color: %P_TEXT_TINTED%; border: 2px solid %P%; padding: 6px 10px; }
QToolButton[keyboardFocus="true"], QCheckBox[keyboardFocus="true"], QRadioButton[keyboardFocus="true"] {
    border: 2px solid %P%; border-radius: 6px;
}

QPushButton[chip="true"] {
    background-color: %SURFACE%; color: %ON_SURFACE%; border: 1px solid %BORDER%; border-radius: 8px;
    padding: 6px 12px; font-weight: 500;
}
QPushButton[chip="true"]:hover { background-color: %ON_SURFACE_HOVER%; }
QPushButton[chip="true"]:checked { background-color: %P15%; }
QPushButton[chip="true"]:disabled { color: %DISABLED_FG%; }

QLineEdit, QPlainTextEdit, QTextEdit, QAbstractSpinBox, QComboBox {
    background-color: %INPUT_FILL%; color: %ON_SURFACE%; border: 1px solid %BORDER30%; border-radius: 10px;
    padding: 14px 16px; selection-background-color: %P_FILL%; selection-color: #FFFFFF;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QAbstractSpinBox:focus, QComboBox:focus {
    border: 2px solid %P%; padding: 13px 15px;
}
QComboBox::drop-down { border: none; background: transparent; width: 28px; }
QComboBox::down-arrow { image: url(%CHEVRON_DOWN%); width: 16px; height: 16px; }
QComboBox { combobox-popup: 0; }
QComboBox QAbstractItemView {
    background-color: %SURFACE%; color: %ON_SURFACE%; border: 1px solid %BORDER%; border-radius: 8px; padding: 4px;
    outline: none; selection-background-color: %P15%; selection-color: %ON_SURFACE%;
}
QComboBox QAbstractItemView::item { min-height: 36px; padding: 0px 12px; border-radius: 6px; }
QComboBox QAbstractItemView::item:selected, QComboBox QAbstractItemView::item:hover { background-color: %P15%; color: %ON_SURFACE%; }
QLineEdit[error="true"] { border: 1px solid %ERROR%; padding: 14px 16px; }
QLineEdit[dense="true"] { padding: 8px 12px; }
QLineEdit[dense="true"]:focus { padding: 7px 11px; }
QLineEdit:disabled { color: %DISABLED_FG%; }
*[inputFrame="true"] {
    background-color: %INPUT_FILL%; border: 1px solid %BORDER30%; border-radius: 10px; padding: 0px 16px;
}
*[inputFrame="true"][focused="true"] { border: 2px solid %P%; padding: 0px 15px; }
*[inputFrame="true"][error="true"] { border: 1px solid %ERROR%; padding: 0px 16px; }
QLineEdit[decorated="true"], QLineEdit[decorated="true"]:focus {
    background: transparent; color: %ON_SURFACE%; border: none; padding: 14px 0px; border-radius: 0px;
    selection-background-color: %P_FILL%; selection-color: #FFFFFF;
}
QLabel[inputAffix="true"] { color: %ON_SURFACE_VARIANT%; background: transparent; }

QCheckBox::indicator { width: 16px; height: 16px; border: 2px solid %SECONDARY%; border-radius: 3px; background: transparent; }
QCheckBox::indicator:checked { background-color: %P%; border-color: %P%; image: url(%CHECK%); }
QRadioButton::indicator { width: 14px; height: 14px; border: 2px solid %SECONDARY%; border-radius: 9px; background: transparent; }
QRadioButton::indicator:checked {
    border-color: %P%;
    background: qradialgradient(cx:0.5, cy:0.5, radius:0.5, fx:0.5, fy:0.5, stop:0 %P%, stop:0.55 %P%, stop:0.6 transparent);
}
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: %BORDER%; background-color: %BORDER%; border: none; }
QFrame[frameShape="4"] { max-height: 1px; min-height: 1px; }
QFrame[frameShape="5"] { max-width: 1px; min-width: 1px; }

#bottomSheet { background-color: %SURFACE%; border-top-left-radius: 20px; border-top-right-radius: 20px; }
#bottomSheet[transparent="true"] { background-color: transparent; }
#bottomSheetHandle { background-color: %BORDER%; border-radius: 2px; }
#snackBar { background-color: %SNACK%; border-radius: 8px; }
#snackBarText { color: #FFFFFF; background: transparent; }
QPushButton#snackBarAction { background: transparent; color: %P_ON_DARK%; padding: 6px 10px; }
QPushButton#snackBarAction:hover { background-color: rgba(255, 255, 255, 0.08); }
)");
    for (auto it = v.cbegin(); it != v.cend(); ++it)
        sheet.replace(QLatin1Char('%') + it.key() + QLatin1Char('%'), it.value());

    // The type scale, for widgets that name their style in the "textStyle" property.
    for (const RoleSpec &r : kRoles) {
        sheet += QStringLiteral("*[textStyle=\"%1\"] { font-size: %2px; font-weight: %3; }\n")
                     .arg(QLatin1String(r.name))
                     .arg(px(r.size * s))
                     .arg(r.weight);
    }
    return sheet;
}

} // namespace

ThemePalette ThemePalette::of(Brightness brightness)
{
    if (brightness == Brightness::dark) {
        return ThemePalette{rgb("#0F172A"), rgb("#1E293B"), rgb("#F8FAFC"), rgb("#CBD5E1"),
                            rgb("#475569"), rgb("#253248"), rgb("#334155"), themeWithAlpha(Qt::black, 0.30),
                            rgb("#CAC4D0")};
    }
    return ThemePalette{rgb("#F8FAFC"), rgb("#FFFFFF"), rgb("#1E293B"), rgb("#64748B"),
                        rgb("#E2E8F0"), rgb("#F1F5F9"), rgb("#1E293B"), themeWithAlpha(Qt::black, 0.08),
                        rgb("#49454F")};
}

qreal AppThemeData::baseSize(TextRole role) { return spec(role).size; }

QString AppThemeData::roleName(TextRole role) { return QLatin1String(spec(role).name); }

QFont AppThemeData::font(TextRole role, int weight) const
{
    return ui::Fonts::font(fontFamilies, textSize(role), weight < 0 ? spec(role).weight : weight);
}

AppThemeData AppTheme::build(const ThemeSettingsModel &settings, Brightness brightness)
{
    AppThemeData theme;
    theme.brightness = brightness;
    theme.primary = settings.primaryColor();
    theme.error = rgb("#EF4444");
    theme.colors = ThemePalette::of(brightness);
    theme.fontScale = settings.fontSizeScale();
    try {
        theme.fontFamilies = ui::Fonts::familiesFor(settings.fontFamily());
    } catch (const ui::FontUnavailable &) {
        theme.fontAvailable = false;
        theme.fontFamilies = ui::Fonts::defaultFamilies();
        debugLog::info(QStringLiteral("Theme"), QStringLiteral("Font \"%1\" is not installed, using the default font (%2)")
                                                       .arg(settings.fontFamily(), ui::Fonts::defaultFamily()));
    }
    theme.palette = buildPalette(theme);
    theme.styleSheet = buildStyleSheet(theme);
    return theme;
}

namespace {
// The application palette before the program styled it: the desktop's own colours.
QPalette &systemPalette()
{
    static QPalette palette = QGuiApplication::palette();
    return palette;
}
} // namespace

bool AppTheme::systemPrefersDark() { return systemPalette().color(QPalette::Window).lightness() < 128; }

Brightness AppTheme::brightnessFor(ThemeMode mode)
{
    switch (mode) {
    case ThemeMode::light: return Brightness::light;
    case ThemeMode::dark: return Brightness::dark;
    case ThemeMode::system: break;
    }
    return systemPrefersDark() ? Brightness::dark : Brightness::light;
}

void AppTheme::apply(const AppThemeData &theme)
{
    auto *app = qobject_cast<QApplication *>(QCoreApplication::instance());
    // The same look again (the settings read anew once the shop's profile is in give the same
    // theme): a style sheet set again repolishes every widget, a long turn of the window for
    // nothing.
    if (app && !app->styleSheet().isEmpty() && app->styleSheet() == theme.styleSheet
        && QApplication::palette() == theme.palette && QApplication::font() == theme.baseFont())
        return;
    systemPalette(); // remember the desktop's colours before replacing them
    QApplication::setPalette(theme.palette);
    QApplication::setFont(theme.baseFont());
    if (app) {
        app->setStyleSheet(theme.styleSheet);
        ui::installKeyboardFocusMarks(); // the style sheet's focus rings follow the keyboard
        ui::installWheelGuard();         // the wheel scrolls pages, not the values on them
        ui::installStyleSheetHolderPolish(); // one widget's own sheet never styles a later one
    }
}

} // namespace tolvex
