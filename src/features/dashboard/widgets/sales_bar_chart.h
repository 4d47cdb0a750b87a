#pragma once

// The dashboard's seven-day bar chart: the sales of the seven calendar days that end today,
// oldest at the left, each bar under its short weekday name. An empty day keeps a 4-pixel stub.

#include "models/money.h"

#include <QDate>
#include <QWidget>

#include <array>

class QBarSet;
class QChart;
class QChartView;
class QValueAxis;
class QBarCategoryAxis;

namespace tolvex {

class BillTally;

struct ChartDay {
    QDate day;
    Money sum{};
    bool operator==(const ChartDay &) const = default;
};
using ChartDays = std::array<ChartDay, 7>;

// The seven days ending `today`, oldest first, with their sales.
ChartDays chartDays(const BillTally &bills, QDate today);
// The scale's top: the largest day × 1.2, or 100 when every day is empty.
double chartScaleTop(const ChartDays &days);
// A bar's height in pixels; an empty bar stands 4 pixels high.
double chartBarHeight(double sum, double scaleTop, double availableHeight);

class SalesBarChart : public QWidget {
    Q_OBJECT
public:
    static constexpr double kStubHeight = 4;

    explicit SalesBarChart(QWidget *parent = nullptr);

    // Plots the tally (none: empty days); the days are taken from the clock at every call.
    void plot(const BillTally *bills);
    const ChartDays &days() const { return m_days; }
    double scaleTop() const { return m_top; }
    // The bar values as drawn, stubs included, in scale units.
    QList<qreal> drawnValues() const;
    QStringList dayLabels() const;

private:
    void applyValues();

    ChartDays m_days{};
    double m_top = 100;
    QChartView *m_view;
    QChart *m_chart;
    QBarSet *m_set;
    QValueAxis *m_axisY;
    QBarCategoryAxis *m_axisX;
};

} // namespace tolvex
