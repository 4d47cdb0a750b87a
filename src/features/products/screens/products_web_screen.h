#pragma once

// The catalogue screen of "/products": search, pages of 20, a table (wide) or cards (narrow) or
// a grid, each product's price, stock state and pending mark; the header exports and imports
// the catalogue as CSV and opens the add sheet, and a product opens the edit sheet. The whole
// catalogue is searched and paged in memory; only the shown page is handed to the views.

#include "features/products/models/product_catalogue.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QAbstractItemView;
class QLabel;
class QHBoxLayout;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QTableView;

namespace tolvex {

class Navigator;
class ProductModel;
class ProductPageModel;
namespace state {
class AppScope;
}
namespace ui {
class IconButton;
}

class ProductsWebScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kPageSize = 20;

    ProductsWebScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~ProductsWebScreen() override;

    int currentPage() const { return m_currentPage; }
    bool isGridView() const { return m_isGridView; }
    const QString &searchQuery() const { return m_searchQuery; }
    ProductPageModel *pageModel() const { return m_model; }
    // Columns of the grid for a window width: 2 below 600, 3 below 1024, 4 below 1440, else 5.
    static int gridColumns(int windowWidth);

    // The header flows (also reachable from tests).
    static QCoro::Task<> handleImportCsv(QPointer<ProductsWebScreen> self);
    static QCoro::Task<> handleExportCsv(QPointer<ProductsWebScreen> self);
    void showAddProductModal(const std::optional<ProductModel> &product);

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildNarrowHeader();
    QWidget *buildWideHeader();
    QWidget *buildViewToggle(QWidget *parent);
    QWidget *buildContent();
    QLineEdit *buildSearchField(const QString &hint, QWidget *parent);
    void applyLayout();
    void placeWideSearch();
    void onSearchChanged(const QString &text);
    void changePage(int page);
    void setGridView(bool grid);
    void refresh();
    void showPlaceholder(QWidget *placeholder);
    void dropPlaceholder();
    void openProductAt(const QModelIndex &index);
    void updateGridCells();

    state::AppScope &m_scope;
    Navigator &m_router;
    std::shared_ptr<void> m_listWatch;
    std::shared_ptr<void> m_flagsWatch;

    QString m_searchQuery;
    int m_currentPage = 0;
    bool m_isGridView = false;
    std::optional<bool> m_narrow;
    ProductCatalogue m_filteredFrom;
    QString m_filteredWith;
    std::vector<int> m_filtered;

    QWidget *m_narrowHeader = nullptr;
    QWidget *m_wideHeader = nullptr;
    QLineEdit *m_wideSearch = nullptr;
    QWidget *m_wideSearchGap = nullptr;
    QHBoxLayout *m_wideSearchRow = nullptr;
    QHBoxLayout *m_wideActionsRow = nullptr;
    QList<QLineEdit *> m_searchFields;
    QList<ui::IconButton *> m_listToggles;
    QList<ui::IconButton *> m_gridToggles;
    QStackedWidget *m_area = nullptr;
    QWidget *m_loading = nullptr;
    QPointer<QWidget> m_placeholder;
    QWidget *m_content = nullptr;
    QStackedWidget *m_views = nullptr;
    QTableView *m_table = nullptr;
    QListView *m_grid = nullptr;
    QListView *m_cards = nullptr;
    ProductPageModel *m_model = nullptr;
    QLabel *m_footerText = nullptr;
    QPushButton *m_prev = nullptr;
    QPushButton *m_next = nullptr;
};

} // namespace tolvex
