#pragma once

// The settings page on /settings/:tab: four tabs (general, account, hardware, billing) over one
// shared form. Wide windows get a top bar, a side navigation and a header with Save; narrow ones
// an app bar with Save and a row of tab chips.

#include "platform/ui/icons.h"

#include <QString>
#include <QWidget>

#include <array>
#include <memory>

class QLabel;
class QScrollArea;

namespace tolvex {

class AppButton;
class Navigator;
class SettingsForm;
namespace state {
class AppScope;
}

enum class SettingsTab { general, account, hardware, billing };

struct SettingsTabInfo {
    SettingsTab tab;
    QString name; // its text in the route
    ui::Icon icon;
    QString label;
    QString title;
    QString subtitle;
};

const std::array<SettingsTabInfo, 4> &settingsTabs();
const SettingsTabInfo &settingsTabInfo(SettingsTab tab);
// "account", "hardware" and "billing" (exactly) select those tabs; any other text the general one.
SettingsTab settingsTabFromRoute(const QString &text);

class SettingsWebScreen : public QWidget {
    Q_OBJECT
public:
    SettingsWebScreen(state::AppScope &scope, Navigator &router, const QString &tab, QWidget *parent = nullptr);
    ~SettingsWebScreen() override;

    SettingsTab selectedTab() const { return m_tab; }
    bool isWideLayout() const { return m_wide; }
    SettingsForm &form() const { return *m_form; }

    // Below 1024 logical pixels the narrow layout.
    static bool isWideWidth(int width);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void rebuild();
    QWidget *buildWide();
    QWidget *buildNarrow();
    QWidget *buildSaveButton(bool wide);
    QWidget *buildTabContent();
    void navigateToTab(SettingsTab tab);

    state::AppScope &m_scope;
    Navigator &m_router;
    SettingsTab m_tab;
    std::shared_ptr<SettingsForm> m_form;
    bool m_wide = true;
    bool m_built = false;
    bool m_builtDark = false; // the theme the widgets' colours were made for
    QWidget *m_body = nullptr;
};

} // namespace tolvex
