#include "platform/ui/steady_scroll_area.h"

#include <QEvent>
#include <QScrollArea>
#include <QScrollBar>

namespace tolvex::ui {

namespace {

class SteadyWidth : public QObject {
public:
    explicit SteadyWidth(QScrollArea *area) : QObject(area), m_area(area)
    {
        area->verticalScrollBar()->installEventFilter(this);
        area->viewport()->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type == QEvent::Show || type == QEvent::Hide || type == QEvent::Resize || type == QEvent::ChildAdded)
            keepRoom();
        return QObject::eventFilter(watched, event);
    }

private:
    void keepRoom()
    {
        QWidget *content = m_area->widget();
        if (!content)
            return;
        QScrollBar *bar = m_area->verticalScrollBar();
        const int room = bar->isVisibleTo(m_area) ? 0 : bar->sizeHint().width();
        if (content->contentsMargins().right() != room)
            content->setContentsMargins(0, 0, room, 0);
    }

    QScrollArea *m_area;
};

} // namespace

void keepContentWidthSteady(QScrollArea *area)
{
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    new SteadyWidth(area);
}

} // namespace tolvex::ui
