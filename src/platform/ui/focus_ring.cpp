#include "platform/ui/focus_ring.h"

#include "platform/ui/application_filter.h"

#include <QFocusEvent>
#include <QStyle>
#include <QWidget>

namespace tolvex::ui {

namespace {

class KeyboardFocusMarks : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched->isWidgetType()) {
            auto *widget = static_cast<QWidget *>(watched);
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            const bool keyboard = event->type() == QEvent::FocusIn
                && (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason);
            if (widget->property(keyboardFocusProperty).toBool() != keyboard) {
                widget->setProperty(keyboardFocusProperty, keyboard);
                // Style sheets read dynamic properties when the widget is polished.
                widget->style()->unpolish(widget);
                widget->style()->polish(widget);
                widget->update();
            }
        }
        return false;
    }
};

} // namespace

void installKeyboardFocusMarks() { installApplicationFilterOnce<KeyboardFocusMarks>(); }

} // namespace tolvex::ui
