#pragma once

// The sales dashboard at "/dashboard": the period (today, a week, a month or a custom range of
// days) with its arrows, the figures of that period, the low-stock warning, the last seven
// days' chart and the best sellers, with the share text and the PDF report. The screen keeps
// no state of its own: the period and every figure come from the report providers. Kept hidden
// while another section shows, it lets go of the figures and follows none of their changes; the
// next visit watches them again and shows them as they are then.

#include "platform/ui/navigator.h"

#include <QWidget>

#include <memory>

class QBoxLayout;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tolvex {

class AppLocalizations;
class LowStockWarning;
class MobileStatsContainer;
class OverviewCard;
class SalesBarChart;
class TopProductsList;

namespace state {
class AppScope;
}
namespace ui {
class ChoiceChip;
}

class DashboardWebScreen : public QWidget, public KeptScreen {
    Q_OBJECT
public:
    DashboardWebScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~DashboardWebScreen() override;

    bool isPhone() const { return m_phone; }

    void screenLeft() override;
    void screenReentered() override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void watchFigures();
    void showAll();
    void applyLayout();
    void applyTexts(const AppLocalizations &texts);
    void showPeriod();
    void showSummary();
    void showLowStock();
    void showChart();
    void showTopProducts();
    void choosePeriod(int period);
    void pickCustomRange();
    QWidget *card(const char *name, const QString &title, QWidget *content, QLabel **titleLabel);

    state::AppScope &m_scope;
    std::shared_ptr<void> m_summaryWatch;
    std::shared_ptr<void> m_productsWatch;
    std::shared_ptr<void> m_chartWatch;
    std::shared_ptr<void> m_topWatch;
    bool m_phone = false;
    bool m_layoutKnown = false;
    void placeCards(int columns);
    bool m_parked = false;

    QScrollArea *m_scroll;
    QVBoxLayout *m_page;
    QWidget *m_header = nullptr;
    QLabel *m_title;
    QToolButton *m_previous;
    QToolButton *m_next;
    QLabel *m_rangeLabel;
    QWidget *m_chips;
    QList<ui::ChoiceChip *> m_chipButtons;
    QPushButton *m_exportPdf;
    QPushButton *m_share;
    QWidget *m_summary;
    QWidget *m_summaryLoading;
    QLabel *m_summaryError;
    QWidget *m_cardsRow;
    QList<OverviewCard *> m_cards;
    int m_cardColumns = 0; // the cards' grid: all seven in a row, or rows of four
    MobileStatsContainer *m_mobileStats;
    LowStockWarning *m_lowStock;
    QLabel *m_lowStockError;
    QBoxLayout *m_lower;
    QWidget *m_chartCard;
    QWidget *m_topCard;
    QLabel *m_chartTitle;
    QLabel *m_topTitle;
    QStackedWidget *m_chartStates;
    SalesBarChart *m_chart;
    TopProductsList *m_topList;
};

} // namespace tolvex
