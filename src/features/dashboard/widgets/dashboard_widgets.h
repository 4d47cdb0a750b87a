#pragma once

// The dashboard's parts: the overview cards of wide windows, the summary block of phones, the
// low-stock warning and the top-products list.

#include "models/sales_summary_model.h"
#include "platform/ui/icons.h"

#include <QColor>
#include <QLabel>
#include <QWidget>

#include <vector>

class QVBoxLayout;

namespace tolvex {

class AppLocalizations;

// A payment method's share of the total as a whole percentage; 0 when the total is not above 0.
int salesShare(Money part, Money total);

// "1 product below threshold", "2 products below threshold".
QString lowStockText(int count);

// An amount on one line, made smaller until it fits its width (down to 8 pixels), never cut: a
// figure with its paise in a narrow column. Its size hints stay those of its full size.
class FittedAmount : public QLabel {
    Q_OBJECT
public:
    explicit FittedAmount(int pixelSize, QWidget *parent = nullptr);
    void setAmount(const QString &text);
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QSize fullSize() const;
    void fit();

    int m_pixelSize;
};

// One figure of the wide layout: icon, value, optional share line, label.
class OverviewCard : public QWidget {
    Q_OBJECT
public:
    OverviewCard(const QString &objectName, ui::Icon icon, const QColor &accent, QWidget *parent = nullptr);
    void set(const QString &label, const QString &value, const QString &secondLine = {});
    void setAccent(const QColor &accent);
    QString valueText() const;
    QString secondLineText() const;
    QColor accent() const { return m_accent; }

private:
    ui::Icon m_icon;
    QColor m_accent;
    QLabel *m_iconBox;
    FittedAmount *m_value;
    QLabel *m_second;
    QLabel *m_label;
};

// The phone's summary block: total and bill count, the three payment methods, expenses and profit.
class MobileStatsContainer : public QWidget {
    Q_OBJECT
public:
    explicit MobileStatsContainer(QWidget *parent = nullptr);
    void set(const SalesSummary &summary, const AppLocalizations &texts);

private:
    QWidget *compactItem(const char *name, ui::Icon icon, const QColor &accent);
    void setCompact(const char *name, const QString &label, Money amount, Money total);

    QLabel *m_totalLabel;
    QLabel *m_total;
    QLabel *m_count;
    QLabel *m_expenses;
    QLabel *m_profit;
    QLabel *m_profitIcon;
};

// The orange box with the count of products low on stock; hidden when there are none.
class LowStockWarning : public QWidget {
    Q_OBJECT
public:
    explicit LowStockWarning(QWidget *parent = nullptr);
    void setCount(int count);
    QString text() const;

private:
    QLabel *m_text;
    QLabel *m_badge;
};

// The first five best sellers, ranked.
class TopProductsList : public QWidget {
    Q_OBJECT
public:
    explicit TopProductsList(QWidget *parent = nullptr);
    void showLoading();
    void showError();
    void showProducts(const std::vector<ProductSale> &products, const AppLocalizations &texts, bool wide);
    // The rows shown, as "#1 Tea|6 units sold|₹62".
    QStringList rowTexts() const;

private:
    void clearRows();

    QVBoxLayout *m_rows;
};

} // namespace tolvex
