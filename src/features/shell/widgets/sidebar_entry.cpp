/*
 * Paints a sidebar button in one of two shapes chosen at construction: a square tile with the icon
 * alone, or a row with icon, label and count pill. The setters store state and ask for a repaint;
 * setCount also asks for a new layout, because the pill widens the row. The size hints and
 * paintEvent work from the same paddings and fonts, so a change to one has to be carried over to
 * the other.
 */
#include "features/shell/widgets/sidebar_entry.h"

#include "core/design/app_colors.h"
#include "shared/widgets/theme_colors.h"

#include <QPainter>

namespace tolvex {

namespace {
constexpr int kTile = 44;
constexpr int kRowHeight = 44;
constexpr int kPadding = 12;
constexpr int kExpandedIcon = 20;
constexpr int kCollapsedIcon = 22;
const QColor kPillRed(0xEF, 0x44, 0x44);

QFont labelFont(const QWidget *widget, bool selected)
{
    QFont font = widget->font();
    font.setPixelSize(14);
    font.setWeight(selected ? QFont::DemiBold : QFont::Medium);
    return font;
}

QFont pillFont(const QWidget *widget)
{
    QFont font = widget->font();
    font.setPixelSize(11);
    font.setBold(true);
    return font;
}
} // namespace

SidebarEntry::SidebarEntry(ui::Icon icon, const QString &label, bool collapsed, QWidget *parent)
    : ui::PaintedButton(parent), m_icon(icon), m_collapsed(collapsed)
{
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    if (collapsed) {
        setToolTip(label);
        setFixedSize(kTile, kTile);
    } else {
        // The row takes the width its layout offers, while its height stays at the hint.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

void SidebarEntry::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void SidebarEntry::setIcon(ui::Icon icon, const QColor &color)
{
    m_icon = icon;
    m_iconColor = color;
    update();
}

// The current entry's label and icon on its tint of the theme colour: that colour, as deep (or in
// the dark theme as light) as reading on the tint needs.
QColor SidebarEntry::selectedColor() const
{
    // The 0.12 is the tint paintEvent lays under a selected row; the two have to change together
    // for the contrast to hold.
    return themeColors::readableOnTint(this, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.12));
}

QColor SidebarEntry::iconColor() const
{
    // Selection wins over a colour given to setIcon, which shows again once the entry is
    // deselected.
    if (m_selected)
        return selectedColor();
    return m_iconColor.isValid() ? m_iconColor : themeColors::muted(this);
}

void SidebarEntry::setCount(int count)
{
    // A negative count is stored as 0 and so hides the pill.
    m_count = std::max(0, count);
    updateGeometry();
    update();
}

QString SidebarEntry::pillText() const
{
    if (m_count < 1)
        return {};
    return m_count >= 100 ? QStringLiteral("99+") : QString::number(m_count);
}

QSize SidebarEntry::sizeHint() const
{
    if (m_collapsed)
        return {kTile, kTile};
    // Measured in the selected, heavier weight whatever the state, so selecting an entry does not
    // change its hint.
    const QFontMetrics metrics(labelFont(this, true));
    int width = kPadding + kExpandedIcon + kPadding + metrics.horizontalAdvance(text()) + kPadding;
    // 8 is the gap before the pill and 12 the padding inside it. A label 80 wide needs 12 + 20 +
    // 12 + 80 + 12 = 136, and a pill text 14 wide adds 34, making 170.
    if (m_count > 0)
        width += 8 + QFontMetrics(pillFont(this)).horizontalAdvance(pillText()) + 12;
    return {width, kRowHeight};
}

QSize SidebarEntry::minimumSizeHint() const
{
    if (m_collapsed)
        return {kTile, kTile};
    // Leaves out label and pill: a row may shrink to its icon and paddings, 44 wide, and the label
    // is elided to fit.
    return {kPadding + kExpandedIcon + kPadding, kRowHeight};
}

void SidebarEntry::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = AppColors::primary;
    // Half the 1.5 pen lies outside the path it strokes, so the inset of 0.75 keeps outlines
    // within the widget.
    const QRectF box = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
    const qreal radius = 10;

    if (m_collapsed) {
        if (m_selected) {
            painter.setPen(QPen(themeColors::withAlpha(primary, 0.30), 1.5));
            painter.setBrush(themeColors::withAlpha(primary, 0.15));
            painter.drawRoundedRect(box, radius, radius);
        }
    } else if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColors::withAlpha(primary, 0.12));
        painter.drawRoundedRect(box, radius, radius);
    }
    // A selected entry keeps its tint and shows no change on hover or press.
    if (!m_selected && (underMouse() || isDown())) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(themeColors::withAlpha(themeColors::onSurface(this), isDown() ? 0.10 : 0.05));
        painter.drawRoundedRect(box, radius, radius);
    }
    if (showsFocusRing()) {
        painter.setPen(QPen(themeColors::withAlpha(primary, 0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box, radius, radius);
    }

    const int iconSize = m_collapsed ? kCollapsedIcon : kExpandedIcon;
    const QPixmap icon = ui::Icons::pixmap(m_icon, iconColor(), iconSize, devicePixelRatioF());
    if (m_collapsed) {
        painter.drawPixmap((width() - iconSize) / 2, (height() - iconSize) / 2, icon);
        // A tile ends here, so a count set on a collapsed entry is kept but not painted.
        return;
    }
    painter.drawPixmap(kPadding, (height() - iconSize) / 2, icon);

    // The right edge left for the label; a pill moves it inwards.
    int right = width() - kPadding;
    if (m_count > 0) {
        const QFont font = pillFont(this);
        const QString pill = pillText();
        // At least as wide as its height of 20, so a short text gives a circle: 7 wide makes 19,
        // raised to 20, while 22 wide makes 34.
        const int pillWidth = std::max(20, QFontMetrics(font).horizontalAdvance(pill) + 12);
        const QRect pillBox(right - pillWidth, (height() - 20) / 2, pillWidth, 20);
        painter.setPen(Qt::NoPen);
        painter.setBrush(kPillRed);
        painter.drawRoundedRect(pillBox, 10, 10);
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(pillBox, Qt::AlignCenter, pill);
        // In a row 216 wide, a pill of 34 starts at 204 - 34 = 170, so the label ends at 162 and,
        // starting at 44, has 118 pixels.
        right = pillBox.left() - 8;
    }
    const QFont font = labelFont(this, m_selected);
    painter.setFont(font);
    painter.setPen(m_selected ? selectedColor() : themeColors::muted(this));
    const int left = kPadding + kExpandedIcon + kPadding;
    // In a very narrow row the right edge can fall left of the label's start; the width then stays
    // at 0 instead of going negative.
    const QRect textBox(left, 0, std::max(0, right - left), height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(text(), Qt::ElideRight, textBox.width()));
}

} // namespace tolvex
