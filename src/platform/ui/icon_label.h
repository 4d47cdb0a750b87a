#pragma once

#include "platform/ui/icons.h"

#include <QColor>
#include <QLabel>

namespace tolvex::ui {

// One of the program's icons shown at a fixed size and colour, sharp on any screen. It remembers
// which icon it shows, so that screens can swap it and tests can read it.
class IconLabel : public QLabel {
    Q_OBJECT
public:
    IconLabel(Icon icon, const QColor &color, int size, QWidget *parent = nullptr);

    void setIcon(Icon icon, const QColor &color);
    void setIconSize(int size);
    Icon icon() const { return m_icon; }
    QColor color() const { return m_color; }
    int iconSize() const { return m_size; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void render();

    Icon m_icon;
    QColor m_color;
    int m_size;
};

} // namespace tolvex::ui
