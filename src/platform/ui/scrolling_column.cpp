/*
 * Builds the area, its content and the column; the content is a child of the area from the start,
 * so it has an owner before setWidget.
 */
#include "platform/ui/scrolling_column.h"

#include <QScrollArea>
#include <QVBoxLayout>

namespace tolvex::ui {

ScrollingColumn scrollingColumn(QWidget *parent, const QMargins &margins, int spacing)
{
    auto *area = new QScrollArea(parent);
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    auto *content = new QWidget(area);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    return {area, content, column};
}

} // namespace tolvex::ui
