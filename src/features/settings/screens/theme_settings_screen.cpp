/*
 * Lays out the theme page once, in the constructor, and leaves later updates to signals. A control
 * writes its choice to the theme settings provider, the provider's changed signal comes back, and
 * the controls and the preview redraw themselves from the new value. Reset takes the same path, so
 * it tells no control directly. The handlers hold the scope and the router by reference, so both
 * must outlive the screen.
 */
#include "features/settings/screens/theme_settings_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/theme/responsive_helper.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "features/settings/widgets/theme_controls.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex {

namespace themeScreen {

// Stacks a heading over a control. The box has no parent yet: its layout takes over the child, and
// the box itself is taken over when the caller adds it to a layout.
QWidget *section(const QString &title, QWidget *child)
{
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto *heading = new QLabel(title);
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    column->addWidget(heading);
    column->addWidget(child);
    return box;
}

// Fills a card with sample content and leaves the theme-dependent styling to one lambda, which
// runs at once for the first look and again on each change of the theme settings.
QWidget *preview(state::AppScope &scope)
{
    auto *card = new QFrame();
    card->setObjectName(QStringLiteral("themePreview"));
    // The selector by object name keeps this background and the rounded corners off the labels and
    // buttons inside the card.
    card->setStyleSheet(QStringLiteral("#themePreview { background: palette(base); border-radius: 12px; }"));
    AppShadows::cast(card, AppShadows::medium(), 12);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    auto *heading = new QLabel(QStringLiteral("Heading Text"));
    heading->setObjectName(QStringLiteral("previewHeading"));
    column->addWidget(heading);
    column->addSpacing(8);
    auto *body = new QLabel(QStringLiteral("Body text looks like this. You can preview how your content will appear."));
    body->setWordWrap(true);
    column->addWidget(body);
    column->addSpacing(16);
    auto *row = new QHBoxLayout();
    row->setSpacing(8);
    auto *primary = new QPushButton(QStringLiteral("Primary"));
    primary->setObjectName(QStringLiteral("previewPrimary"));
    auto *secondary = new QPushButton(QStringLiteral("Secondary"));
    secondary->setObjectName(QStringLiteral("previewSecondary"));
    row->addWidget(primary);
    row->addWidget(secondary);
    row->addStretch(1);
    column->addLayout(row);
    auto follow = [&scope, heading, primary, secondary] {
        const AppThemeData &theme = currentTheme(scope);
        heading->setFont(theme.font(TextRole::headlineSmall));
        primary->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 16px; }")
                                   .arg(themeColors::fillForWhite(AppColors::primary).name()));
        // One arg call fills both %1 places, so the text and the border share a colour.
        secondary->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %1; border-radius: 8px; padding: 8px 16px;"
                                                " background: transparent; }")
                                     .arg(themeColors::readable(secondary, AppColors::primary).name()));
    };
    follow();
    // With the card as context the connection ends with it, so the lambda's pointers to the card's
    // children are not used after they are gone.
    QObject::connect(&themeSettingsProvider(scope), &state::ProviderBase::changed, card, follow);
    return card;
}

} // namespace themeScreen

ThemeSettingsScreen::ThemeSettingsScreen(state::AppScope &scope, Navigator &router, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("themeSettingsScreen"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new PageAppBar(QStringLiteral("Theme Settings"), [&router] { router.back(); }, this);
    auto *reset = new QPushButton(QStringLiteral("Reset"));
    reset->setObjectName(QStringLiteral("themeResetButton"));
    reset->setFlat(true);
    connect(reset, &QPushButton::clicked, this, [&scope] { themeSettingsProvider(scope).notifier().resetToDefaults(); });
    bar->addAction(reset);
    column->addWidget(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's width; with the horizontal scroll bar off, anything wider
    // could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget();
    auto *list = new QVBoxLayout(content);
    // Read once while building; a later resize does not change the inset.
    const int inset = ResponsiveHelper::pagePadding(this);
    list->setContentsMargins(inset, inset, inset, inset);
    list->setSpacing(20);
    list->addWidget(themeScreen::section(QStringLiteral("Theme Mode"), themeModeSwitches(scope)));
    list->addWidget(themeScreen::section(QStringLiteral("Primary Color"), themeColorSwatches(scope, SwatchShape::square)));
    list->addWidget(themeScreen::section(QStringLiteral("Font Family"), themeFontChips(scope)));
    list->addWidget(themeScreen::section(QStringLiteral("Font Size"), themeFontSizeSlider(scope)));
    list->addWidget(themeScreen::section(QStringLiteral("Preview"), themeScreen::preview(scope)));
    // Takes the spare height of a tall window, so the sections keep together at the top.
    list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);
}

} // namespace tolvex
