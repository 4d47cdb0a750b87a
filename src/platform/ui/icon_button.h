#pragma once

#include "platform/ui/icons.h"
#include "platform/ui/painted_button.h"
#include <QColor>

namespace tolvex::ui {

// A borderless button that is only an icon: a soft rounded highlight under the pointer, a ring
// while it has keyboard focus. Give it a tooltip that names what it does.
class IconButton : public PaintedButton {
    Q_OBJECT
public:
    IconButton(Icon icon, const QColor &color, int iconSize, QWidget *parent = nullptr);

    void setIcon(Icon icon, const QColor &color);
    Icon icon() const { return m_icon; }
    QColor color() const { return m_color; }
    // Space around the icon (8) and the corner radius of the highlight (half the side: round).
    void setPadding(int padding);
    void setRadius(qreal radius);
    // A filled background drawn always (invalid: none), with an optional edge.
    void setBackground(const QColor &fill, const QColor &edge = {});

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Icon m_icon;
    QColor m_color;
    int m_iconSize;
    int m_padding = 8;
    qreal m_radius = -1;
    QColor m_fill;
    QColor m_edge;
};

} // namespace tolvex::ui
