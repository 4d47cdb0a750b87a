#pragma once

#include "platform/ui/icons.h"
#include "platform/ui/painted_button.h"

#include <QColor>

namespace tolvex {

// One entry of the desktop sidebar. Expanded: icon and label in a row, the selected one tinted
// with the primary colour. Collapsed: the icon alone in a 44 x 44 tile, the label as its tooltip.
// An optional red pill at the end carries a count ("99+" from 100).
class SidebarEntry : public ui::PaintedButton {
    Q_OBJECT
    Q_PROPERTY(bool selected READ isSelected)
public:
    SidebarEntry(ui::Icon icon, const QString &label, bool collapsed, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    bool isCollapsed() const { return m_collapsed; }
    // Replaces the muted colour of an unselected icon (invalid: muted).
    void setIcon(ui::Icon icon, const QColor &color = {});
    ui::Icon icon() const { return m_icon; }
    QColor iconColor() const;
    // 0 hides the pill.
    void setCount(int count);
    int count() const { return m_count; }
    QString pillText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor selectedColor() const;

    ui::Icon m_icon;
    QColor m_iconColor;
    bool m_collapsed;
    bool m_selected = false;
    int m_count = 0;
};

} // namespace tolvex
