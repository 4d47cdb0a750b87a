#pragma once

// The desktop point of sale on /billing: the searchable product grid on the left and the cart
// panel on the right. The grid is a view over the filtered catalogue whose cards are painted
// only as they scroll into view, so a catalogue of any size costs one pass per keystroke.

#include "features/products/models/product_catalogue.h"
#include "platform/state/provider.h"
#include "platform/ui/parked_refresh.h"

#include <QAbstractTableModel>
#include <QImage>
#include <QSet>
#include <QWidget>

#include <memory>
#include <vector>

class QBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QTableView;

namespace tolvex {

class CartNotifier;
class Navigator;
class OnboardingChecklist;
class ProductsProvider;
class WebCartSection;

namespace state {
class AppScope;
}

// What a screen reader says for a product card: the name, the price and, when they apply,
// ", out of stock" and ", low stock".
QString productCardLabel(const ProductModel &product);

// The filtered products laid out row by row over a number of columns.
class PosProductGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit PosProductGridModel(QObject *parent = nullptr);
    ~PosProductGridModel() override;

    void setCatalogue(ProductCatalogue catalogue);
    // Lower-cased search; keeps the products whose lower-cased name or barcode contains it.
    void setQuery(const QString &lowerQuery);
    void setColumns(int columns);

    int columns() const { return m_columns; }
    int matchCount() const;
    // The product shown at the cell, or null for an empty cell of the last row.
    const ProductModel *productAt(const QModelIndex &index) const;
    const ProductModel &match(int position) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

private:
    void refilter(ProductCatalogue catalogue, QString lowerQuery);
    // Where the product at this index of the catalogue shows, or -1 when the search leaves it out.
    int shownAt(std::size_t catalogueIndex) const;
    // The cards from one position to another, in reading order, are shown again.
    void cellsChanged(int firstPosition, int lastPosition);
    QImage image(const ProductModel &product) const;

    ProductCatalogue m_catalogue;
    QString m_query;
    std::vector<int> m_matches; // the catalogue's indexes that the search keeps; none without a search
    int m_columns = 4;
    mutable QSet<QString> m_requested;
};

// A grid (named `objectName`) of `model`'s product cards: fixed cells without headers, lines,
// frame or selection, scrolled by pixel; a click on a card adds one of it to `cart`.
QTableView *newProductGrid(PosProductGridModel *model, CartNotifier &cart, const QString &objectName, QWidget *parent);

// The pages of a product grid's stack, in their order.
enum class ProductGridPage { loading, message, grid };
// Which page of the grid's stack shows for the catalogue as it stands: the spinner while it
// loads, the message page when it failed, else the grid, whose model takes the catalogue. A
// search over a long list's first screenful alone would miss what the rest holds: the spinner
// shows until the rest is in.
ProductGridPage feedProductGrid(const state::AsyncValue<ProductCatalogue> &products, PosProductGridModel *model,
                                const QString &lowerQuery);

// Keeps the top of the grid's area free for the "Getting Started" card of `cardHeight` that
// floats there (none: 0), so that the card covers no tile.
void keepRoomForChecklist(QStackedWidget *gridStack, int cardHeight);
// The "Getting Started" card (named `objectName`) in a frame of its own, its parent, that the
// screen floats over its grid; the card reports its changes of size and visibility to
// `watcher`'s event filter.
OnboardingChecklist *floatingChecklist(state::AppScope &scope, const QString &objectName, QWidget *parent, QObject *watcher);
// Floats the card's frame over the top right of the grid's area, at least `minWidth` wide and
// 16 pixels in from the area's right edge, and keeps the grid's top free for it. `screen` holds
// the frame.
void floatChecklistOverGrid(OnboardingChecklist *card, QStackedWidget *gridStack, QWidget *screen, int minWidth);

class PosWebScreen : public QWidget {
    Q_OBJECT
public:
    PosWebScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~PosWebScreen() override;

    const QString &searchQuery() const { return m_searchQuery; }
    PosProductGridModel *gridModel() const { return m_model; }
    QTableView *grid() const { return m_grid; }
    WebCartSection *cartSection() const { return m_cartSection; }
    // The widest a tile may be at this window width.
    static int maxTileWidth(int windowWidth);
    // The cart panel's width at this window width (340 to 420), whatever the panel shows.
    static int cartPanelWidth(int windowWidth);

    // Laid out for desktop widths: a narrower window squeezes it rather than growing wider.
    QSize minimumSizeHint() const override { return {0, 0}; }

    // Adds the product at the position of the filtered list (a card click).
    void addProductAt(int position);

    // Kept hidden for the next visit: the products and customers that change meanwhile are shown
    // when it starts over.
    void park();
    // Starts as a newly opened point of sale: an empty search, the cart panel's choices as at
    // the start, the products and customers of now.
    void startOver();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refreshProducts();
    void layoutGrid();
    void placeChecklist();
    void arrangeForWidth();
    void addScannedCode();

    state::AppScope &m_scope;
    CartNotifier &m_cart;
    ProductsProvider &m_products;
    std::shared_ptr<void> m_productsWatch;
    ui::ParkedRefresh m_productsChanged{[this] { refreshProducts(); }};
    QString m_searchQuery;
    QLineEdit *m_search = nullptr;
    QStackedWidget *m_gridStack = nullptr;
    QLabel *m_message = nullptr;
    QTableView *m_grid = nullptr;
    PosProductGridModel *m_model = nullptr;
    WebCartSection *m_cartSection = nullptr;
    QWidget *m_cartHolder = nullptr;
    QBoxLayout *m_row = nullptr;
    QWidget *m_checklistFrame = nullptr;
    OnboardingChecklist *m_checklist = nullptr;
};

} // namespace tolvex
