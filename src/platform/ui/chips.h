#pragma once

#include <QPushButton>

class QButtonGroup;

namespace tolvex::ui {

// A compact, checkable button in the theme's chip style. Listen to toggled(bool).
class Chip : public QPushButton {
    Q_OBJECT
public:
    explicit Chip(const QString &label, QWidget *parent = nullptr);
    bool isSelected() const { return isChecked(); }
    void setSelected(bool selected) { setChecked(selected); }
};

// One choice among several: put the chips of one question in a ChoiceChipGroup.
class ChoiceChip : public Chip {
    Q_OBJECT
public:
    using Chip::Chip;
};

// An on/off filter; a check mark shows while it is selected, however it came to be selected.
// The chip keeps the mark's room in both states, so that selecting it moves nothing beside it.
class FilterChip : public Chip {
    Q_OBJECT
public:
    explicit FilterChip(const QString &label, QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent *event) override;
    // setChecked() with the signals blocked (a list refreshed from the data) marks it too.
    void checkStateSet() override;

private:
    void updateMark();
};

// Keeps exactly one choice chip of a group selected (clicking the selected one keeps it).
class ChoiceChipGroup : public QObject {
    Q_OBJECT
public:
    explicit ChoiceChipGroup(QObject *parent = nullptr);
    void addChip(ChoiceChip *chip, int id);
    int selectedId() const;
    void select(int id);

Q_SIGNALS:
    void selectionChanged(int id);

private:
    QButtonGroup *m_group;
};

} // namespace tolvex::ui
