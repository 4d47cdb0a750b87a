#pragma once

// A soft shadow under a card, painted by a sibling widget from a picture made once per size.
// A QGraphicsDropShadowEffect on the card would render the card with everything in it into a
// pixmap and blur it again on every change inside (a cart line, a total, a caret), and make any
// such change repaint the whole card; with the shadow beside the card, a change repaints only
// itself and the shadow is copied, not computed, where it lies under the change.

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QWidget>

namespace tolvex::ui {

struct ShadowLook {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal cornerRadius = 0; // of the card's rounded corners
};

class DropShadow : public QWidget {
    Q_OBJECT
public:
    // The shadow of `card` (which needs no parent yet): it lives under the card's parent,
    // stacked just below the card, follows the card's place, size and visibility, and goes with
    // the card.
    DropShadow(QWidget *card, const ShadowLook &look);

    QWidget *card() const { return m_card; }
    const ShadowLook &look() const { return m_look; }
    // The shadow's picture for a card of `size` at `devicePixelRatio`, the card's place inside
    // it at `margin()` from the top left, before the offset.
    static QImage render(const ShadowLook &look, QSize size, qreal devicePixelRatio);
    static int margin(const ShadowLook &look);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void follow();

    QWidget *m_card;
    ShadowLook m_look;
    QImage m_picture; // for the card's size when made
};

} // namespace tolvex::ui
