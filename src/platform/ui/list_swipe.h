#pragma once

// Swipe-to-dismiss for the rows of a list view: the model/view counterpart of SwipeToDismiss.
// A sideways drag on a row moves that row alone (the delegate draws it shifted by offsetFor()
// over what paintBehind() shows); past the threshold the row counts as swiped and swiped()
// names it, short of it the row goes back. A press that turns into a drag never reaches the
// view as a click.

#include "platform/ui/swipe_to_dismiss.h"

#include <QObject>
#include <QPersistentModelIndex>

class QAbstractItemView;
class QPainter;

namespace tolvex::ui {

class ListSwipe : public QObject {
    Q_OBJECT
public:
    // Only end-to-start swipes (right to left in a left-to-right layout) are taken.
    ListSwipe(QAbstractItemView *view, SwipeBackground background);

    // The row's sideways displacement in logical pixels (negative: moved left).
    qreal offsetFor(const QModelIndex &index) const;
    // Draws the uncovered background of a row displaced by `offset` within `rect`.
    void paintBehind(QPainter *painter, const QRect &rect, qreal offset) const;
    // The share of the row's width that a drag must pass (0.4).
    qreal threshold() const { return m_threshold; }

Q_SIGNALS:
    void swiped(const QModelIndex &index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void reset();
    // +1 when the allowed swipe moves the row right, -1 when it moves it left.
    int sign() const;

    QAbstractItemView *m_view;
    SwipeBackground m_background;
    qreal m_threshold = 0.4;
    QPersistentModelIndex m_row;
    QPointF m_pressPos;
    bool m_tracking = false;
    bool m_dragging = false;
    qreal m_offset = 0;
};

} // namespace tolvex::ui
