#pragma once

// Counts the paint events a widget receives, to show what a change repaints.

#include <QEvent>
#include <QObject>
#include <QWidget>

namespace tolvex::test {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *widget) : QObject(widget) { widget->installEventFilter(this); }
    int count() const { return m_count; }
    void reset() { m_count = 0; }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++m_count;
        return false;
    }

private:
    int m_count = 0;
};

} // namespace tolvex::test
