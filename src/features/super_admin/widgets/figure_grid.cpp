/*
 * Lays cards out in equal cells, row by row, choosing columns and cell shape from the grid's
 * current width. heightForWidth() and placeCards() compute the cell size with the same formula and
 * must stay in step, or the last row would be cut off or leave a gap.
 */
#include "features/super_admin/widgets/figure_grid.h"

#include <QResizeEvent>

namespace tolvex::adminUi {

FigureGrid::FigureGrid(std::vector<Step> steps, QWidget *parent) : QWidget(parent), m_steps(std::move(steps))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FigureGrid::addCard(QWidget *card)
{
    card->setParent(this);
    m_cards.push_back(card);
    placeCards();
    updateGeometry();
}

const FigureGrid::Step &FigureGrid::stepFor(int width) const
{
    for (const Step &step : m_steps) {
        if (width >= step.minWidth)
            return step;
    }
    // A width below each minimum falls back to the last step, so the list must not be empty.
    return m_steps.back();
}

int FigureGrid::columnsFor(int width) const { return stepFor(width).columns; }

int FigureGrid::heightForWidth(int width) const
{
    if (m_cards.empty())
        return 0;
    const Step &step = stepFor(width);
    // At 600 px with 3 columns and ratio 2, cells are 192 by 96; 7 cards need 3 rows, 312 px in
    // all.
    const double cellWidth = double(width - spacing * (step.columns - 1)) / step.columns;
    const int cellHeight = qMax(1, int(cellWidth / step.aspectRatio));
    const int rows = int((m_cards.size() + step.columns - 1) / step.columns);
    return rows * cellHeight + (rows - 1) * spacing;
}

QSize FigureGrid::sizeHint() const
{
    const int w = width() > 0 ? width() : 600;
    return QSize(w, heightForWidth(w));
}

void FigureGrid::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeCards();
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

void FigureGrid::placeCards()
{
    const Step &step = stepFor(width());
    const double cellWidth = double(width() - spacing * (step.columns - 1)) / step.columns;
    const int cellHeight = qMax(1, int(cellWidth / step.aspectRatio));
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        const int row = int(i) / step.columns;
        const int column = int(i) % step.columns;
        const int x = int(column * (cellWidth + spacing));
        // Deriving the right edge from the next column's start keeps gaps exact despite rounding.
        const int nextX = int((column + 1) * (cellWidth + spacing)) - spacing;
        m_cards[i]->setGeometry(x, row * (cellHeight + spacing), nextX - x, cellHeight);
        m_cards[i]->show();
    }
}

} // namespace tolvex::adminUi
