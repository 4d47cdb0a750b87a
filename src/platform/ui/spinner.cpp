/*
 * Draws a turning arc whose position and length follow from one step counter. A timer advances the
 * counter and asks for a repaint, and it runs only while the widget is shown.
 */
#include "platform/ui/spinner.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tolvex::ui {

namespace {
constexpr int kFrameMs = 16;
constexpr int kStepsPerTurn = 75; // about 1.2 s for a full turn
} // namespace

Spinner::Spinner(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("spinner"));
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_timer.setInterval(kFrameMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // Wraps after four whole turns, where both angle and length are back at their start, so no
        // jump shows.
        m_step = (m_step + 1) % (kStepsPerTurn * 4);
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void Spinner::setStrokeWidth(qreal width)
{
    m_strokeWidth = width;
    update();
}

void Spinner::setDiameter(int diameter)
{
    m_diameter = diameter;
    // The size policy is fixed, so the layout has to be told to ask for the size again.
    updateGeometry();
    update();
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The step is kept, so the arc goes on from where it stopped.
    m_timer.stop();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    // The pen is centred on the circle's line, so half its width is kept free inside the edge.
    const qreal inset = m_strokeWidth / 2;
    const QRectF circle((width() - side) / 2 + inset, (height() - side) / 2 + inset, side - m_strokeWidth,
                        side - m_strokeWidth);
    QPen pen(m_color.isValid() ? m_color : palette().color(QPalette::Highlight));
    pen.setWidthF(m_strokeWidth);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    // The arc turns steadily while its length breathes between a short and a long sweep.
    const qreal phase = qreal(m_step % kStepsPerTurn) / kStepsPerTurn;
    // Negative angles run clockwise in Qt. At step 25 the start is -120 degrees and the span 210;
    // over a turn the span goes from 30 to about 270 and back.
    const qreal start = -360.0 * qreal(m_step) / kStepsPerTurn;
    const qreal span = 30 + 240 * (0.5 - 0.5 * std::cos(phase * 2 * M_PI));
    // drawArc counts in sixteenths of a degree.
    painter.drawArc(circle, int(start * 16), int(-span * 16));
}

} // namespace tolvex::ui
