#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace tolvex::ui {

// An indeterminate circular progress indicator: an arc that turns while the widget is shown.
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);

    // An invalid colour (the default) draws in the palette's highlight colour.
    void setColor(const QColor &color);
    QColor color() const { return m_color; }
    void setStrokeWidth(qreal width);
    qreal strokeWidth() const { return m_strokeWidth; }
    // Side of the square the circle is drawn in.
    void setDiameter(int diameter);
    int diameter() const { return m_diameter; }
    bool isSpinning() const { return m_timer.isActive(); }

    QSize sizeHint() const override { return {m_diameter, m_diameter}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QTimer m_timer;
    QColor m_color;
    qreal m_strokeWidth = 4;
    int m_diameter = 36;
    int m_step = 30; // starts with a long arc, so even a still picture reads as a spinner
};

} // namespace tolvex::ui
