#pragma once

// The customer credit ledger at "/khata": the three figures, search and sort, the customer list
// and, on a wide window, the selected customer's panel beside it; on a narrow one a tap opens the
// customer's page. From here customers are added and the ledger report is shared.

#include "features/khata/providers/khata_provider.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace tolvex {

class CustomerDetailPanel;
class CustomerListModel;
class EmptyState;
class Navigator;

class KhataWebScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideFrom = 768;

    KhataWebScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~KhataWebScreen() override;

    bool isCompact() const { return m_compact; }
    const QString &selectedId() const { return m_selectedId; }
    CustomerListModel *listModel() const { return m_model; }

    // The plain-text ledger report: the figures and the customers who owe, in the given order.
    static QString reportText(const std::vector<CustomerModel> &sorted, const KhataStats &stats, Timestamp now);
    // Hands the report to the share dialog; nothing while the list or the figures have no data.
    void downloadReport();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyLayout();
    void showStats();
    void fitFigures();
    void fitCompactCards();
    // A new sorted list into the model; the list's state (loading, error, empty, the list).
    void showCustomers();
    void showListState();
    void tapped(const QString &customerId);
    void select(const QString &customerId);

    state::AppScope &m_scope;
    Navigator &m_router;
    std::shared_ptr<void> m_statsWatch;
    std::shared_ptr<void> m_listWatch;
    std::shared_ptr<void> m_syncWatch;
    bool m_compact = false;
    bool m_layoutKnown = false;
    QString m_selectedId;

    QHBoxLayout *m_header;
    QPushButton *m_report;
    QPushButton *m_add;
    QStackedWidget *m_figures;
    QScrollArea *m_figuresScroll;
    QWidget *m_figureCards;
    QHBoxLayout *m_figureRow;
    QList<QWidget *> m_cards;
    QLineEdit *m_search;
    QComboBox *m_sort;
    QStackedWidget *m_listStates;
    QLabel *m_listError;
    EmptyState *m_empty;
    QListView *m_list;
    CustomerListModel *m_model;
    QWidget *m_listCard;
    QWidget *m_gap;
    QStackedWidget *m_side;
    QWidget *m_prompt;
    CustomerDetailPanel *m_panel = nullptr;
};

} // namespace tolvex
