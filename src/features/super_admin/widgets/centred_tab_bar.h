#pragma once

// A tab bar whose tabs share the width, each with its icon and label side by side in the tab's
// middle: an expanding tab of the platform keeps its icon at the left edge, far from the label.
// The selected tab's label is in the theme's primary colour, the others grey.

#include <QTabBar>

namespace tolvex::adminUi {

class CentredTabBar : public QTabBar {
    Q_OBJECT
public:
    explicit CentredTabBar(QWidget *parent = nullptr);

    // Where the tab's icon and label are drawn.
    QRect iconRect(int index) const;
    QRect labelRect(int index) const;

    static constexpr int iconGap = 8;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont labelFont() const;
    int contentLeft(int index) const;
};

} // namespace tolvex::adminUi
