#pragma once

// The look of the program on a page of its own: appearance, accent colour, font family and text
// size with a live preview, and Reset to the default look. Every control applies at once.

#include <QWidget>

namespace tolvex {

class Navigator;
namespace state {
class AppScope;
}

class ThemeSettingsScreen : public QWidget {
    Q_OBJECT
public:
    ThemeSettingsScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
};

} // namespace tolvex
