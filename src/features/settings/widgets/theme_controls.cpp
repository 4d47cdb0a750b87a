/*
 * Builds the theme controls as views of one shared provider, so the same choice can be on screen
 * in several places and stay in step. User input goes from a control to the provider's notifier,
 * and the provider's changed signal then runs a follow lambda that sets the control from the
 * stored value. Signals are blocked where such an update could be taken for input. The lambdas
 * hold the scope by reference, so it must outlive the widgets.
 */
#include "features/settings/widgets/theme_controls.h"

#include "core/design/app_colors.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "features/settings/widgets/settings_fields.h"
#include "platform/state/app_scope.h"
#include "platform/ui/chips.h"
#include "platform/ui/flow_layout.h"
#include "shared/widgets/theme_colors.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace themeControls {

// The slider works in steps of 0.15 from 0.85.
constexpr double kMinScale = 0.85;
// Positions 0, 1 and 2 stand for the scales 0.85, 1.00 and 1.15.
constexpr double kStep = 0.15;

// Rounds to the nearest step, since the division may land just beside a whole number and plain
// truncation would then lose a step. Scales outside the range go to the nearest end: 1.30 gives 3,
// held to 2, and 0.50 gives -2, held to 0.
int sliderPosition(double scale) { return std::clamp(int(std::lround((scale - kMinScale) / kStep)), 0, 2); }

// Runs follow once to set the first state and then on each change. The owner is the connection's
// context and should hold the widgets that follow captures, so the updates stop when those widgets
// go. Call it after the widgets are built.
template<typename Follow>
void followTheme(state::AppScope &scope, QWidget *owner, Follow follow)
{
    follow();
    QObject::connect(&themeSettingsProvider(scope), &state::ProviderBase::changed, owner, follow);
}

// Hands the new check box back through box, which must not be null. The object name goes to the
// check box; the row is left unnamed for the caller.
QWidget *switchRow(const QString &title, const QString &subtitle, const QString &objectName, QCheckBox **box)
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *texts = new QVBoxLayout();
    auto *name = new QLabel(title);
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    texts->addWidget(name);
    texts->addWidget(settingsUi::mutedText(subtitle, 12));
    layout->addLayout(texts, 1);
    *box = new QCheckBox();
    (*box)->setObjectName(objectName);
    layout->addWidget(*box);
    return row;
}

} // namespace themeControls

QWidget *themeColorSwatches(state::AppScope &scope, SwatchShape shape)
{
    auto *box = new QWidget();
    box->setObjectName(QStringLiteral("themeColorSwatches"));
    auto *row = new ui::FlowLayout(box, 12, 12);
    const int side = shape == SwatchShape::circle ? 36 : 48;
    // Half the side makes a full circle: 36 gives a radius of 18. The square form only has its
    // corners rounded by 12.
    const int radius = shape == SwatchShape::circle ? side / 2 : 12;
    QList<QPushButton *> swatches;
    for (const QString &hex : themeColorPresets()) {
        auto *swatch = new QPushButton(box);
        swatch->setObjectName(QStringLiteral("swatch_") + hex.mid(1));
        swatch->setProperty("colorHex", hex);
        swatch->setFixedSize(side, side);
        // Two thirds of the side, at most 24: side 36 gives 24, and side 48 gives 32, cut to 24,
        // so both shapes get the same tick size.
        swatch->setIconSize(QSize(side * 2 / 3, side * 2 / 3).boundedTo(QSize(24, 24)));
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setToolTip(hex);
        // The click only stores the colour. The tick moves when the provider reports the change
        // and the lambda below goes over the swatches.
        QObject::connect(swatch, &QPushButton::clicked, swatch, [&scope, hex] { themeSettingsProvider(scope).notifier().setPrimaryColor(hex); });
        row->addWidget(swatch);
        swatches << swatch;
    }
    // The list is captured by copy, so this has to come after the loop that fills it.
    themeControls::followTheme(scope, box, [&scope, swatches, radius] {
        const QString current = themeSettingsProvider(scope).value().primaryColorHex();
        for (QPushButton *swatch : swatches) {
            const QString hex = swatch->property("colorHex").toString();
            const bool selected = hex == current; // exact text, as stored
            swatch->setProperty("selected", selected);
            swatch->setIcon(selected ? ui::Icons::icon(ui::Icon::check, Qt::white) : QIcon());
            // An unselected swatch keeps a transparent border of the same width, so the inside of
            // the button does not shift when the selection moves.
            swatch->setStyleSheet(QStringLiteral("QPushButton { background: %1; border-radius: %2px; border: 3px solid %3; }")
                                      .arg(hex)
                                      .arg(radius)
                                      .arg(selected ? QStringLiteral("white") : QStringLiteral("transparent")));
        }
    });
    return box;
}

QWidget *themeFontChips(state::AppScope &scope)
{
    auto *box = new QWidget();
    box->setObjectName(QStringLiteral("themeFontChips"));
    auto *row = new ui::FlowLayout(box, 8, 8);
    QList<ui::ChoiceChip *> chips;
    for (const QString &family : themeFontFamilies()) {
        auto *chip = new ui::ChoiceChip(family, box);
        chip->setObjectName(QStringLiteral("fontChip_") + family);
        QObject::connect(chip, &QPushButton::clicked, chip, [&scope, family] { themeSettingsProvider(scope).notifier().setFontFamily(family); });
        row->addWidget(chip);
        chips << chip;
    }
    themeControls::followTheme(scope, box, [&scope, chips] {
        const QString current = themeSettingsProvider(scope).value().fontFamily();
        for (ui::ChoiceChip *chip : chips) {
            const QSignalBlocker block(chip);
            // The chip's text doubles as its key: it has to stay equal to the stored family name
            // for the chip to show as selected.
            chip->setSelected(chip->text() == current);
        }
    });
    return box;
}

// Shows the stored scale on a slider of three positions with a text below. Moving the slider
// stores the scale at once, and the text is then set from the stored value, not from the slider.
QWidget *themeFontSizeSlider(state::AppScope &scope)
{
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto *row = new QHBoxLayout();
    auto *small = new QLabel(QStringLiteral("Aa"));
    small->setStyleSheet(QStringLiteral("font-size: 12px;"));
    auto *large = new QLabel(QStringLiteral("Aa"));
    large->setStyleSheet(QStringLiteral("font-size: 24px;"));
    auto *slider = new QSlider(Qt::Horizontal);
    slider->setObjectName(QStringLiteral("fontSizeSlider"));
    slider->setRange(0, 2);
    slider->setPageStep(1);
    row->addWidget(small);
    row->addWidget(slider, 1);
    row->addWidget(large);
    column->addLayout(row);
    auto *label = new QLabel();
    label->setObjectName(QStringLiteral("fontSizeLabel"));
    label->setStyleSheet(QStringLiteral("font-size: 12px; color: palette(placeholder-text);"));
    column->addWidget(label, 0, Qt::AlignHCenter);
    // Turns the position back into a scale, for example 2 into 0.85 + 0.15 * 2 = 1.15.
    QObject::connect(slider, &QSlider::valueChanged, slider, [&scope, slider](int position) {
        const double scale = themeControls::kMinScale + themeControls::kStep * position;
        slider->setToolTip(fontSizeLabel(scale));
        themeSettingsProvider(scope).notifier().setFontSizeScale(scale);
    });
    themeControls::followTheme(scope, box, [&scope, slider, label] {
        const double scale = themeSettingsProvider(scope).value().fontSizeScale();
        // While the user drags, the handle is left where the pointer holds it; the label below
        // still follows.
        if (!slider->isSliderDown()) {
            // Without the block a stored scale between two steps would be overwritten just by
            // being shown: 1.10 goes to position 2, and valueChanged would then store 1.15.
            const QSignalBlocker block(slider);
            slider->setValue(themeControls::sliderPosition(scale));
        }
        label->setText(fontSizeLabel(scale));
    });
    return box;
}

QWidget *themeModeSwitches(state::AppScope &scope)
{
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    QCheckBox *system = nullptr;
    QCheckBox *dark = nullptr;
    column->addWidget(themeControls::switchRow(QStringLiteral("Use System Theme"), QStringLiteral("Match your device settings"),
                                QStringLiteral("useSystemThemeSwitch"), &system));
    // The row is kept as well as its check box, because the whole row with its texts is hidden and
    // shown.
    QWidget *darkRow = themeControls::switchRow(QStringLiteral("Dark Mode"), QStringLiteral("Enable dark appearance"), QStringLiteral("darkModeSwitch"), &dark);
    darkRow->setObjectName(QStringLiteral("darkModeRow"));
    column->addWidget(darkRow);
    // clicked reports the user's action alone; setChecked in the lambda below does not raise it,
    // so an update cannot store itself again.
    QObject::connect(system, &QCheckBox::clicked, system, [&scope](bool on) { themeSettingsProvider(scope).notifier().setUseSystemTheme(on); });
    QObject::connect(dark, &QCheckBox::clicked, dark, [&scope](bool on) { themeSettingsProvider(scope).notifier().setDarkMode(on); });
    // Runs after darkRow has been added to the column. A widget that had no parent yet would open
    // as a window of its own when made visible.
    themeControls::followTheme(scope, box, [&scope, system, dark, darkRow] {
        const ThemeSettingsModel &theme = themeSettingsProvider(scope).value();
        const QSignalBlocker blockSystem(system);
        const QSignalBlocker blockDark(dark);
        system->setChecked(theme.useSystemTheme());
        dark->setChecked(theme.useDarkMode());
        // Hiding the row leaves the stored dark choice as it is, and the check box shows it again
        // once the system theme is turned off.
        darkRow->setVisible(!theme.useSystemTheme());
    });
    return box;
}

// Puts the same controls the theme page uses into one card, with round swatches, and returns it
// without a parent for the caller to place.
QWidget *buildThemeCard(state::AppScope &scope)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::image, QColor(0xEC, 0x48, 0x99), QStringLiteral("App Branding & Theme"));
    card->addWidget(settingsUi::labelled(QStringLiteral("Brand Accent Color"), themeColorSwatches(scope, SwatchShape::circle)));
    card->addWidget(settingsUi::labelled(QStringLiteral("Font Family"), themeFontChips(scope)));
    card->addWidget(settingsUi::labelled(QStringLiteral("Font Size"), themeFontSizeSlider(scope)));
    card->addWidget(settingsUi::divider());
    card->addWidget(themeModeSwitches(scope));
    return card;
}

} // namespace tolvex
