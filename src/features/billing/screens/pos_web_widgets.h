#pragma once

// The desktop point of sale's cart panel and the small views it and the product grid are built
// of: the product card painter, the summary row, the payment tile, and the cart lines as a
// model painted by a delegate (no widget per line).

#include "features/billing/services/sale_completion.h"
#include "features/billing/widgets/payment_choice.h"
#include "models/customer_model.h"
#include "platform/ui/parked_refresh.h"

#include <QAbstractButton>
#include <QAbstractListModel>
#include <QHash>
#include <QStringList>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCompleter;
class QImage;
class QPainter;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QScrollArea;
class QToolButton;

namespace tolvex {

class CartNotifier;
class CustomersProvider;
class ProductsProvider;
class UserModel;

namespace state {
class AppScope;
}
namespace ui {
class Spinner;
enum class Icon;
}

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

// One option of the customer field: a round avatar with the initial, the name above the phone,
// and the due amount in red at the right when the customer owes something.
class CustomerOptionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int PhoneRole = Qt::UserRole + 3;
    static constexpr int BalanceRole = Qt::UserRole + 4; // a Money
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

// The panel: customer, cart lines, figures, payment method, credit amount, CHECKOUT.
class WebCartSection : public QWidget {
    Q_OBJECT
public:
    WebCartSection(state::AppScope &scope, QWidget *parent = nullptr);
    ~WebCartSection() override;

    const std::optional<CustomerModel> &selectedCustomer() const { return m_payment->customer(); }
    PaymentMethod selectedPaymentMethod() const { return m_payment->method(); }
    bool isProcessing() const { return m_isProcessing; }
    // The credit field's text as a number; 0 when it does not parse.
    Money udharAmount() const;

    void selectCustomer(const CustomerModel &customer);
    void clearSelectedCustomer();
    void selectPaymentMethod(PaymentMethod method);
    void sendPaymentLink();
    // Kept hidden with its screen: the customers that change meanwhile are listed at startOver().
    void park() { m_customersChanged.park(); }
    bool isParked() const { return m_customersChanged.isParked(); }
    // As a new panel starts: no customer chosen, cash, no credit amount, the customers of now.
    // The cart keeps its lines and its own customer, as it does for a new panel.
    void startOver();
    // What CHECKOUT runs.
    static QCoro::Task<> completeBill(QPointer<WebCartSection> self);

    // Tax figures shown by the panel: the GST contained in the payable total.
    struct Figures {
        Money payable{};
        Money tax{};
        Money subtotal{};
        bool taxShown = false;
        double rate = 5;
    };
    static Figures figuresFor(Money cartTotal, const std::optional<UserModel> &profile);

Q_SIGNALS:
    // A sale was saved and its dialog opened.
    void billCompleted(const tolvex::BillModel &bill);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void retranslate();
    void fitSummary();
    QWidget *buildCustomerBlock();
    QWidget *buildCartHeader();
    QWidget *buildCartLines();
    QWidget *buildSummary();
    void refresh();
    void refreshCustomers();
    void listCustomers(const std::vector<CustomerModel> &customers);
    void showCustomerOptions();
    void showBillComplete(const BillModel &bill);

    state::AppScope &m_scope;
    CartNotifier &m_cart;
    CustomersProvider &m_customers;
    std::shared_ptr<void> m_customersWatch;
    std::shared_ptr<void> m_productsWatch;
    ui::ParkedRefresh m_customersChanged{[this] { refreshCustomers(); }};

    PaymentChoice *m_payment = nullptr;
    bool m_isProcessing = false;
    bool m_settingCustomerText = false;
    std::size_t m_listedCustomers = 0; // a hash of what the customer options show

    QLabel *m_caption = nullptr;
    QLabel *m_customerLoading = nullptr;
    QLabel *m_cartTitle = nullptr;
    QLabel *m_emptyText = nullptr;
    QLabel *m_totalLabel = nullptr;
    QStackedWidget *m_customerStack = nullptr;
    QLineEdit *m_customerField = nullptr;
    QCompleter *m_completer = nullptr;
    QStandardItemModel *m_customerOptions = nullptr;
    QWidget *m_selectedBox = nullptr;
    QLabel *m_selectedText = nullptr;
    QLabel *m_countChip = nullptr;
    QToolButton *m_clearCart = nullptr;
    QStackedWidget *m_linesStack = nullptr;
    QListView *m_lines = nullptr;
    SummaryRow *m_subtotal = nullptr;
    SummaryRow *m_tax = nullptr;
    SummaryRow *m_discount = nullptr;
    QLabel *m_totalAmount = nullptr;
    std::vector<PosPaymentButton *> m_tiles;
    QPushButton *m_sendLink = nullptr;
    QWidget *m_creditWarning = nullptr;
    QWidget *m_creditBox = nullptr;
    QLabel *m_creditLabel = nullptr;
    QLineEdit *m_udharField = nullptr;
    QLabel *m_creditInfo = nullptr;
    QPushButton *m_checkout = nullptr;
    QStackedWidget *m_checkoutHolder = nullptr;
    QWidget *m_customerBlock = nullptr;
    QWidget *m_cartHeader = nullptr;
    QScrollArea *m_summaryScroll = nullptr;
    ui::Spinner *m_spinner = nullptr;
};

} // namespace tolvex
