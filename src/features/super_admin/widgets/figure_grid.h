#pragma once

// The console's grid of figure cards: its column count and the cards' width-to-height ratio
// follow the grid's own width (not the window's), and it is exactly as tall as its rows.

#include <QWidget>

#include <vector>

namespace tolvex::adminUi {

class FigureGrid : public QWidget {
    Q_OBJECT
public:
    // From the widest: the first step whose minimum width the grid reaches applies.
    struct Step {
        int minWidth = 0;
        int columns = 2;
        double aspectRatio = 2.0;
    };
    FigureGrid(std::vector<Step> steps, QWidget *parent = nullptr);

    // The grid takes the card over; cards keep their order.
    void addCard(QWidget *card);
    int columnsFor(int width) const;
    int columns() const { return columnsFor(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

    static constexpr int spacing = 12;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    const Step &stepFor(int width) const;
    void placeCards();

    std::vector<Step> m_steps;
    std::vector<QWidget *> m_cards;
};

} // namespace tolvex::adminUi
