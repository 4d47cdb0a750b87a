/*
 * Gives push buttons the behaviour of chips and ties the choice chips of one question together
 * through an exclusive QButtonGroup. A filter chip redraws its mark whenever its checked state or
 * its colours change, and its size hint makes up for the mark while it is absent.
 */
#include "platform/ui/chips.h"

#include "platform/ui/icons.h"

#include <QButtonGroup>
#include <QEvent>

namespace tolvex::ui {

Chip::Chip(const QString &label, QWidget *parent) : QPushButton(label, parent)
{
    setCheckable(true);
    setProperty("chip", true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
}

FilterChip::FilterChip(const QString &label, QWidget *parent) : Chip(label, parent)
{
    setIconSize(QSize(16, 16));
    connect(this, &QPushButton::toggled, this, [this] { updateMark(); });
    // The connection reports later changes only, so the starting state is marked here.
    updateMark();
}

void FilterChip::changeEvent(QEvent *event)
{
    Chip::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        updateMark();
}

void FilterChip::checkStateSet()
{
    Chip::checkStateSet();
    updateMark();
}

QSize FilterChip::sizeHint() const
{
    QSize hint = Chip::sizeHint();
    if (icon().isNull()) {
        // Unselected, the room the mark takes once selected: its width and spacing, and any
        // height it has over the text's.
        const int textHeight = fontMetrics().size(Qt::TextShowMnemonic, text()).height();
        // A mark of 16 by 16 beside a text 14 high adds 20 to the width and 2 to the height.
        hint += QSize(iconSize().width() + 4, std::max(0, iconSize().height() - textHeight));
    }
    return hint;
}

void FilterChip::updateMark()
{
    setIcon(isChecked() ? Icons::icon(Icon::check, palette().color(QPalette::ButtonText)) : QIcon());
}

ChoiceChipGroup::ChoiceChipGroup(QObject *parent) : QObject(parent), m_group(new QButtonGroup(this))
{
    m_group->setExclusive(true);
    connect(m_group, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
        // A switch toggles two chips, the old one off and the new one on; reporting only the
        // latter gives one signal per change.
        if (checked)
            Q_EMIT selectionChanged(id);
    });
}

void ChoiceChipGroup::addChip(ChoiceChip *chip, int id) { m_group->addButton(chip, id); }

// The answer is -1 while no chip is checked.
int ChoiceChipGroup::selectedId() const { return m_group->checkedId(); }

void ChoiceChipGroup::select(int id)
{
    // An unknown id changes nothing.
    if (auto *chip = m_group->button(id))
        chip->setChecked(true);
}

} // namespace tolvex::ui
