#include "platform/ui/wheel_guard.h"

#include "platform/ui/application_filter.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QScrollBar>
#include <QWheelEvent>

namespace tolvex::ui {

namespace {

// Scroll bars are sliders too, but the wheel is what moves them.
bool changesValueOnWheel(const QObject *object)
{
    return qobject_cast<const QComboBox *>(object) || qobject_cast<const QAbstractSpinBox *>(object)
        || (qobject_cast<const QAbstractSlider *>(object) && !qobject_cast<const QScrollBar *>(object));
}

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWidgetType() || !changesValueOnWheel(watched))
            return false;
        auto *control = static_cast<QWidget *>(watched);
        if ((event->type() == QEvent::Polish || event->type() == QEvent::Show)
            && (control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus) {
            // The wheel would give it the focus first, and then the value.
            control->setFocusPolicy(Qt::StrongFocus);
        } else if (event->type() == QEvent::Wheel && !control->hasFocus()) {
            // Ignored and filtered: the application offers the event to the parents, up to the
            // scroll area.
            event->ignore();
            return true;
        }
        return false;
    }
};

} // namespace

void installWheelGuard() { installApplicationFilterOnce<WheelGuard>(); }

} // namespace tolvex::ui
