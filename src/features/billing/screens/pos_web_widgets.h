#pragma once

// The small views the desktop point of sale's grid and cart panel are built of: the product card
// painter, the summary row and the payment tile, with the type and colours they share. The cart
// lines are in pos_cart_lines.h, the panel in pos_cart_section.h.

#include "features/billing/widgets/payment_choice.h"

#include <QColor>
#include <QFont>
#include <QStyledItemDelegate>
#include <QWidget>

class QImage;
class QPainter;
class QLabel;

namespace tolvex {

namespace ui {
enum class Icon;
}

// The point of sale's state colours, as its screens were drawn.
inline const QColor kPosGreen{0x22, 0xC5, 0x5E};
inline const QColor kPosRed{0xEF, 0x44, 0x44};
inline const QColor kPosBlue{0x3B, 0x82, 0xF6};
// `base` at a size in pixels and a weight.
QFont posFont(const QFont &base, int pixels, int weight = QFont::Normal);

// One product card of the grid, painted: image (or icon) with the stock badge, name, unit's
// long label, price and a plus chip. Reads ProductModel from Qt::UserRole of the index.
class WebProductCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int ProductRole = Qt::UserRole + 1;
    static constexpr int ImageRole = Qt::UserRole + 2;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// A product card's ground: rounded, with a divider edge that turns primary under the mouse.
void paintProductCardGround(QPainter *painter, const QRect &card, bool hovered, const QWidget *widget);
// The cover-cropped image in a rounded rect, or the fallback icon centred on a soft ground.
void paintProductImage(QPainter *painter, const QRect &rect, const QImage &image, ui::Icon fallback, int iconSize,
                       qreal radius, const QWidget *widget);

// A label at the left (muted) and a value at the right (semi-bold, primary when highlighted).
class SummaryRow : public QWidget {
    Q_OBJECT
public:
    SummaryRow(const QString &label, const QString &value, bool highlight, QWidget *parent = nullptr);
    void setLabel(const QString &label);
    void setValue(const QString &value);
    QString labelText() const;
    QString valueText() const;

private:
    QLabel *m_label;
    QLabel *m_value;
};

// A payment method tile: symbol above label, tinted in the method's colour when selected.
class PosPaymentButton : public PaymentMethodTile {
    Q_OBJECT
public:
    PosPaymentButton(PaymentMethod method, QWidget *parent = nullptr);
    static QString label(PaymentMethod method);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tolvex
