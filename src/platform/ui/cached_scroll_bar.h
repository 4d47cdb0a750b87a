#pragma once

// A scroll bar that keeps the picture of its look and copies it when it is painted again. A tall
// bar's groove and handle are large fills, which the painter hands to a pool of threads and waits
// for; the point of sale paints its grid's bar anew every time the screen shows, the same each
// time. The picture is kept under a key of everything it shows (size, range, place, state,
// palette, style, pixel ratio) and drawn afresh when any of that changes.

#include <QScrollBar>

namespace tolvex::ui {

class CachedScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit CachedScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr) : QScrollBar(orientation, parent) {}

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tolvex::ui
