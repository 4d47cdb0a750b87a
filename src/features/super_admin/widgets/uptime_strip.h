#pragma once

// The 30-day error strip: one bar per day, green without errors, amber for 1 to 5, red from 6,
// each with the day and its count as its tooltip.

#include "platform/clock/timestamp.h"

#include <QWidget>

#include <cstdint>
#include <vector>

namespace tolvex {

class UptimeStrip : public QWidget {
    Q_OBJECT
public:
    struct Day {
        Timestamp start;
        std::int64_t errors = 0;
    };

    explicit UptimeStrip(std::vector<Day> days, QWidget *parent = nullptr);

    int dayCount() const { return static_cast<int>(m_days.size()); }
    // "Dec 13: 2 errors"
    QString toolTipOf(int index) const;
    static QColor colorFor(std::int64_t errors);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    int indexAt(int x) const;

    std::vector<Day> m_days;
};

} // namespace tolvex
