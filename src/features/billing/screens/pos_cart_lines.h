#pragma once

// The cart's lines as a model painted by a delegate (no widget per line), and the swipe that
// removes a line: the desktop point of sale's cart panel and the phone's and tablet's carts.

#include "models/bill_model.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QStyledItemDelegate>

#include <vector>

class QListView;

namespace tolvex {

class CartNotifier;
class ProductsProvider;

// The cart's lines for the list view: one row per line, in cart order.
class CartLinesModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ProductIdRole = Qt::UserRole + 1, ImageRole };
    CartLinesModel(CartNotifier &cart, ProductsProvider &products, QObject *parent = nullptr);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const CartItem &line(int row) const;

private:
    void reload();
    // Each line's product image address, looked up in the catalogue when the lines or the
    // catalogue change, not at every paint (a look-up by id asks each block of the catalogue).
    void lookUpImages();
    QString imageUrlOf(const CartItem &item) const;
    CartNotifier &m_cart;
    ProductsProvider &m_products;
    std::vector<CartItem> m_lines;
    std::vector<QString> m_imageUrls; // per line; empty: the product has none
};

// Paints a cart line and turns clicks on its minus, plus and remove areas into cart commands.
class CartLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Hit { none, minus, plus, remove };
    CartLineDelegate(CartNotifier &cart, QObject *parent = nullptr);
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    // Which control lies under `point` of a line drawn in `rect` (with or without its remove
    // button).
    static Hit hitAt(const QRect &rect, const QPoint &point, bool withRemove = true);
    static QRect controlRect(const QRect &rect, Hit hit, bool withRemove = true);
    // The tablet's cart panel has no remove button on its lines.
    void setShowRemove(bool show) { m_showRemove = show; }
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;
    // What a control of the line is called for tooltips and screen readers.
    static QString controlLabel(Hit hit, const CartItem &line);

    // A line being swiped from right to left: drawn moved by `offset` (negative) over a red
    // ground with a white delete icon.
    void setSwipe(const QString &productId, int offset);
    const QString &swipingId() const { return m_swipingId; }

private:
    const QStringList &nameLines(const QString &name, const QFont &base, int lineWidth) const;
    CartNotifier &m_cart;
    mutable QHash<QString, QStringList> m_nameLines; // by width, font and name
    QString m_swipingId;
    int m_swipeOffset = 0;
    bool m_showRemove = true;
};

// Turns a drag of a cart line to the left into its removal, once it went past a third of the
// line's width.
class CartLineSwipe : public QObject {
    Q_OBJECT
public:
    CartLineSwipe(QListView *view, CartLineDelegate *delegate, CartNotifier &cart);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QListView *m_view;
    CartLineDelegate *m_delegate;
    CartNotifier &m_cart;
    QString m_productId;
    int m_pressX = 0;
    int m_offset = 0;
};

} // namespace tolvex
