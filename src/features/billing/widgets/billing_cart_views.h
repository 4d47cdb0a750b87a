#pragma once

// The cart as the phone and tablet layouts of the billing screen show it: the tablet's cart
// panel beside the grid, the phone's cart bar along the bottom, and the phone's cart sheet. All
// follow the one cart; the lines are a list view over the cart's model, painted by the same
// delegate as the desktop panel's.

#include "models/money.h"

#include <QFrame>
#include <QStackedWidget>
#include <QWidget>

#include <functional>

class QLabel;
class QListView;
class QPushButton;

namespace tolvex {

class CartNotifier;
class CartLineDelegate;
class ProductsProvider;

namespace state {
class AppScope;
}

// The lines of the cart with their stepper, or "Cart is empty" in their place.
class CartLinesArea : public QStackedWidget {
    Q_OBJECT
public:
    // `swipeAndRemove`: each line has a remove button and can be swiped away to the left.
    CartLinesArea(state::AppScope &scope, bool swipeAndRemove, QWidget *emptyContent, QWidget *parent = nullptr);
    QListView *lines() const { return m_lines; }

private:
    void refresh();
    CartNotifier &m_cart;
    QListView *m_lines;
};

// The tablet's cart panel, 320 wide: "Cart (n)" with Clear, the lines, the total and PAY.
class TabletCartPanel : public QFrame {
    Q_OBJECT
public:
    TabletCartPanel(state::AppScope &scope, std::function<void()> onPay, QWidget *parent = nullptr);

private:
    void refresh();
    CartNotifier &m_cart;
    QLabel *m_title;
    QPushButton *m_clear;
    QWidget *m_footer;
    QLabel *m_total;
    QPushButton *m_pay;
};

// The phone's bar along the bottom while the cart has lines: the count and total (a tap opens
// the cart sheet) and PAY (opens the payment sheet).
class MobileCartBar : public QFrame {
    Q_OBJECT
public:
    MobileCartBar(std::function<void()> onOpenCart, std::function<void()> onPay, QWidget *parent = nullptr);
    void setCart(int itemCount, Money total);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::function<void()> m_onOpenCart;
    QWidget *m_summary;
    QLabel *m_count;
    QLabel *m_total;
};

// The phone's cart sheet: "Cart (n items)" with Clear (which also closes it), the lines that
// can be swiped away, and the total with PAY (which closes it, then `onPay`).
class CartSheet : public QWidget {
    Q_OBJECT
public:
    CartSheet(state::AppScope &scope, std::function<void()> onPay, QWidget *parent = nullptr);
    // Opens the sheet over the context's window at 0.6 of its height (dragged, 0.3 to 0.9) and
    // returns at once.
    static CartSheet *open(QWidget *context, state::AppScope &scope, std::function<void()> onPay);

private:
    void refresh();
    CartNotifier &m_cart;
    std::function<void()> m_onPay;
    QLabel *m_title;
    QPushButton *m_clear;
    QWidget *m_footer;
    QLabel *m_total;
};

} // namespace tolvex
