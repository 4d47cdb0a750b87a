#pragma once

// The usual scrolling body of a page or a panel: a frameless scroll area whose widget follows
// its size, over a content widget laid out as one column.

#include <QMargins>

class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace tolvex::ui {

struct ScrollingColumn {
    QScrollArea *area;
    QWidget *content;
    QVBoxLayout *column;
};

// The caller fills the column, then hands the content to the area (setWidget).
ScrollingColumn scrollingColumn(QWidget *parent, const QMargins &margins, int spacing);

} // namespace tolvex::ui
