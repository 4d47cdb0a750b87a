#pragma once

// The screen behind /billing. From 1024 logical pixels it is the desktop point of sale; below
// that a product grid with a search bar and a scan button, with the cart in a panel beside it
// on a tablet of 768 and more, or in a bar along the bottom and a sheet on a phone. Sales are
// completed in the payment sheet. The cart belongs to the program, not to the screen: a resize
// that switches layouts keeps it. The application's frame keeps the screen while another section
// shows; a visit after that starts as a new screen would (empty searches, the cart panel's
// choices as at the start, the survey offered again), with the products of now.

#include "platform/ui/navigator.h"
#include "platform/ui/parked_refresh.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>

class QLineEdit;
class QStackedWidget;
class QTableView;
class QVBoxLayout;

namespace tolvex {

class CartNotifier;
class MobileCartBar;
class OnboardingChecklist;
class PosProductGridModel;
class PosWebScreen;
class ProductsProvider;
class TabletCartPanel;

namespace state {
class AppScope;
}

class BillingScreen : public QWidget, public KeptScreen {
    Q_OBJECT
public:
    enum class Layout { phone, tablet, desktop };

    BillingScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~BillingScreen() override;

    // The layout for a window of this width.
    static Layout layoutFor(int windowWidth);
    Layout currentLayout() const { return m_layout; }
    // The products screen's address for an unknown scanned code.
    static QString productsLocationFor(const QString &code);

    const QString &searchQuery() const { return m_searchQuery; }
    PosProductGridModel *gridModel() const { return m_model; }
    QTableView *grid() const { return m_grid; }
    // The desktop point of sale, once a desktop width has been seen.
    PosWebScreen *desktopScreen() const { return m_desktop; }

    static QCoro::Task<> scanBarcode(QPointer<BillingScreen> self);
    void showCartSheet();
    void showPaymentModal();

    QSize minimumSizeHint() const override { return {0, 0}; }

    void screenLeft() override;
    void screenReentered() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildCompact();
    void arrange();
    void layoutGrid();
    void refreshProducts();
    void refreshCartBar();
    void placeChecklist();
    void maybeShowNps();
    int windowWidth() const;

    state::AppScope &m_scope;
    Navigator &m_router;
    CartNotifier &m_cart;
    ProductsProvider &m_products;
    std::shared_ptr<void> m_productsWatch;
    ui::ParkedRefresh m_productsChanged{[this] { refreshProducts(); }};
    Layout m_layout = Layout::phone;
    bool m_npsScheduled = false;
    QString m_searchQuery;

    QStackedWidget *m_stack = nullptr;
    QWidget *m_compact = nullptr;
    PosWebScreen *m_desktop = nullptr;
    QVBoxLayout *m_productColumn = nullptr;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_gridStack = nullptr;
    QTableView *m_grid = nullptr;
    PosProductGridModel *m_model = nullptr;
    TabletCartPanel *m_cartPanel = nullptr;
    MobileCartBar *m_cartBar = nullptr;
    QWidget *m_checklistFrame = nullptr;
    OnboardingChecklist *m_checklist = nullptr;
};

} // namespace tolvex
