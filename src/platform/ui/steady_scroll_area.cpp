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
        // While the area is destroyed its bar and viewport go last, with Hide events, when
        // the area is a plain widget already: the cast fails then and nothing is touched.
        auto *area = qobject_cast<QScrollArea *>(m_area);
        QWidget *content = area ? area->widget() : nullptr;
        if (!content)
            return;
        QScrollBar *bar = area->verticalScrollBar();
        const int room = bar->isVisibleTo(area) ? 0 : bar->sizeHint().width();
        if (content->contentsMargins().right() != room)
            content->setContentsMargins(0, 0, room, 0);
    }

    // Kept as a plain object: its type is asked anew at every event (see keepRoom).
    QObject *m_area;
};

} // namespace

void keepContentWidthSteady(QScrollArea *area)
{
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    new SteadyWidth(area);
}

} // namespace tolvex::ui
