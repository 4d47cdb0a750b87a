/*
 * Leaves the tab's background to the style but places the icon and label itself. The icon, gap and
 * label are measured as one block centred in the tab, and painting uses the same rectangles that
 * iconRect() and labelRect() return to callers.
 */
#include "features/super_admin/widgets/centred_tab_bar.h"

#include "core/design/app_colors.h"

#include <QStyleOptionTab>
#include <QStylePainter>

namespace tolvex::adminUi {

CentredTabBar::CentredTabBar(QWidget *parent) : QTabBar(parent)
{
    setExpanding(true);
    setDrawBase(false);
    setIconSize(QSize(18, 18));
}

QFont CentredTabBar::labelFont() const
{
    // Measuring and painting must share this font, or the block would sit off centre.
    QFont font = this->font();
    font.setWeight(QFont::DemiBold);
    return font;
}

int CentredTabBar::contentLeft(int index) const
{
    // An 18 px icon, the 8 px gap and a 60 px label make 86 px, so the block starts 43 px left of
    // the middle.
    const int width = iconSize().width() + iconGap + QFontMetrics(labelFont()).horizontalAdvance(tabText(index));
    return tabRect(index).center().x() + 1 - width / 2;
}

QRect CentredTabBar::iconRect(int index) const
{
    const QRect tab = tabRect(index);
    return {contentLeft(index), tab.center().y() + 1 - iconSize().height() / 2, iconSize().width(), iconSize().height()};
}

QRect CentredTabBar::labelRect(int index) const
{
    const QRect tab = tabRect(index);
    const int left = contentLeft(index) + iconSize().width() + iconGap;
    return {left, tab.top(), QFontMetrics(labelFont()).horizontalAdvance(tabText(index)) + 1, tab.height()};
}

void CentredTabBar::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    const QColor muted(0x75, 0x75, 0x75);
    for (int index = 0; index < count(); ++index) {
        QStyleOptionTab tab;
        initStyleOption(&tab, index);
        // Only the shape is drawn here; the style's own label would double the text.
        painter.drawControl(QStyle::CE_TabBarTabShape, tab);
        const QRect icon = iconRect(index);
        painter.drawPixmap(icon, tabIcon(index).pixmap(iconSize(), devicePixelRatioF()));
        painter.setFont(labelFont());
        painter.setPen(index == currentIndex() ? AppColors::primary : muted);
        painter.drawText(labelRect(index), Qt::AlignLeft | Qt::AlignVCenter, tabText(index));
    }
}

} // namespace tolvex::adminUi
