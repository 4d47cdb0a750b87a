/*
 * Turns a bill tally into seven bars drawn with Qt Charts. Data enters through plot(), which
 * stores the days and the scale's top, sets both axes to match and then has applyValues() fill the
 * bar set. applyValues() also runs by itself when the plot area changes, working from the stored
 * days and top, because a stub's height is fixed in pixels while the bar set takes scale units.
 */
#include "features/dashboard/widgets/sales_bar_chart.h"

#include "core/design/app_colors.h"
#include "features/dashboard/models/bill_tally.h"
#include "platform/clock/clock.h"
#include "shared/widgets/theme_colors.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QGraphicsLayout>
#include <QLocale>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>

namespace tolvex {

ChartDays chartDays(const BillTally &bills, QDate today)
{
    ChartDays days;
    for (int i = 0; i < 7; ++i) {
        // i - 6 runs from -6 to 0: with today the 10th, slot 0 holds the 4th and slot 6 the 10th.
        const QDate day = today.addDays(i - 6);
        days[std::size_t(i)] = {day, bills.daySum(day)};
    }
    return days;
}

double chartScaleTop(const ChartDays &days)
{
    double largest = 0;
    for (const ChartDay &day : days)
        largest = std::max(largest, day.sum.toRupees());
    // The extra fifth leaves room above the tallest bar: a largest sum of 500 gives a top of 600.
    // Without a positive sum, 100 keeps the axis from having an empty range.
    return largest > 0 ? largest * 1.2 : 100.0;
}

double chartBarHeight(double sum, double scaleTop, double availableHeight)
{
    // A sum of 300 under a top of 600 in 200 pixels stands 100 high. The stub replaces only
    // heights of 0 or less.
    const double height = scaleTop > 0 ? sum / scaleTop * availableHeight : 0;
    return height > 0 ? height : SalesBarChart::kStubHeight;
}

SalesBarChart::SalesBarChart(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("salesBarChart"));
    m_chart = new QChart;
    m_chart->legend()->hide();
    m_chart->setBackgroundVisible(false);
    m_chart->setMargins(QMargins(0, 0, 0, 0));
    m_chart->layout()->setContentsMargins(0, 0, 0, 0);

    m_set = new QBarSet(QString());
    m_set->setColor(AppColors::primary);
    m_set->setBorderColor(AppColors::primary);
    auto *series = new QBarSeries;
    series->setBarWidth(0.5); // half of each day's seventh
    series->append(m_set);
    m_chart->addSeries(series);

    m_axisX = new QBarCategoryAxis;
    m_axisX->setGridLineVisible(false);
    m_axisX->setLineVisible(false);
    QFont small = font();
    small.setPixelSize(11);
    m_axisX->setLabelsFont(small);
    m_axisX->setLabelsColor(themeColors::muted(this));
    m_chart->addAxis(m_axisX, Qt::AlignBottom);
    series->attachAxis(m_axisX);
    m_axisY = new QValueAxis;
    m_axisY->setVisible(false);
    m_chart->addAxis(m_axisY, Qt::AlignLeft);
    series->attachAxis(m_axisY);

    m_view = new QChartView(m_chart, this);
    m_view->setRenderHint(QPainter::Antialiasing);
    m_view->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    connect(m_chart, &QChart::plotAreaChanged, this, [this] { applyValues(); });
    // Comes last because it uses the bar set and both axes made above.
    plot(nullptr);
}

void SalesBarChart::plot(const BillTally *bills)
{
    const BillTally empty;
    m_days = chartDays(bills ? *bills : empty, Clock::now().localDate());
    m_top = chartScaleTop(m_days);
    m_axisX->setCategories(dayLabels());
    m_axisY->setRange(0, m_top);
    applyValues();
}

QStringList SalesBarChart::dayLabels() const
{
    const QLocale english(QLocale::English);
    QStringList labels;
    for (const ChartDay &day : m_days)
        labels << english.toString(day.day, QStringLiteral("ddd"));
    return labels;
}

QList<qreal> SalesBarChart::drawnValues() const
{
    QList<qreal> values;
    for (int i = 0; i < m_set->count(); ++i)
        values << m_set->at(i);
    return values;
}

void SalesBarChart::applyValues()
{
    // A stub is drawn as the value that stands 4 pixels high in the plot's current height.
    const double plotHeight = std::max<qreal>(1, m_chart->plotArea().height());
    QList<qreal> values;
    for (const ChartDay &day : m_days) {
        const double height = chartBarHeight(day.sum.toRupees(), m_top, plotHeight);
        // Pixels go back to scale units: with a top of 600 and a plot 200 high, a 4-pixel stub
        // becomes 12, while a sum of 300 becomes 100 pixels and then 300 again.
        values << height / plotHeight * m_top;
    }
    m_set->remove(0, m_set->count());
    m_set->append(values);
}

} // namespace tolvex
