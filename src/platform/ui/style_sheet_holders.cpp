#include "platform/ui/style_sheet_holders.h"

#include "platform/ui/application_filter.h"

#include <QEvent>
#include <QSet>
#include <QStyle>
#include <QWidget>

namespace tolvex::ui {

namespace {

class StyleSheetHolderPolish : public QObject {
public:
    using QObject::QObject;

protected:
    // A widget's Polish comes before its style reads its rules, and with them its ancestors'
    // sheets. The holder alone is polished, as showing it would: its children keep the order in
    // which their owners style them.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Polish || !watched->isWidgetType())
            return false;
        for (QWidget *holder = static_cast<QWidget *>(watched)->parentWidget(); holder; holder = holder->parentWidget()) {
            if (holder->testAttribute(Qt::WA_WState_Polished) || holder->styleSheet().isEmpty() || m_tracked.contains(holder))
                continue;
            m_tracked.insert(holder);
            connect(holder, &QObject::destroyed, this, [this](QObject *gone) { m_tracked.remove(gone); });
            holder->style()->polish(holder);
        }
        return false;
    }

private:
    QSet<const QObject *> m_tracked; // holders polished here, until they go
};

} // namespace

void installStyleSheetHolderPolish() { installApplicationFilterOnce<StyleSheetHolderPolish>(); }

} // namespace tolvex::ui
