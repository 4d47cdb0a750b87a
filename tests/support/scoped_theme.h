#pragma once

#include "core/theme/app_theme.h"
#include "models/theme_settings_model.h"

#include <QApplication>
#include <QPalette>

namespace tolvex::test {

// The program's light theme (style sheet and palette) for one test, the application's own put
// back afterwards, so that later tests see what they saw before.
class ScopedLightTheme {
public:
    ScopedLightTheme() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }
    ~ScopedLightTheme()
    {
        qApp->setStyleSheet(m_sheet);
        QApplication::setPalette(m_palette);
    }
    ScopedLightTheme(const ScopedLightTheme &) = delete;
    ScopedLightTheme &operator=(const ScopedLightTheme &) = delete;

private:
    QString m_sheet = qApp->styleSheet();
    QPalette m_palette = QApplication::palette();
};

} // namespace tolvex::test
