#pragma once

// The theme choices (accent colour, font family, text size, system / dark appearance), bound to
// the theme settings and applied at once. The general tab shows them in its branding card, the
// theme screen as sections.

class QWidget;

namespace tolvex {

namespace state {
class AppScope;
}

enum class SwatchShape { circle, square };

QWidget *themeColorSwatches(state::AppScope &scope, SwatchShape shape);
QWidget *themeFontChips(state::AppScope &scope);
QWidget *themeFontSizeSlider(state::AppScope &scope);
// "Use System Theme" and, only while it is off, "Dark Mode".
QWidget *themeModeSwitches(state::AppScope &scope);

// The general tab's "App Branding & Theme" card.
QWidget *buildThemeCard(state::AppScope &scope);

} // namespace tolvex
