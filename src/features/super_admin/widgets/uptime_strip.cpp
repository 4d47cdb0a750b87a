/*
 * Draws one coloured bar per day across the widget and names the day under the pointer in a
 * tooltip. Painting and hit testing both divide the current width by the day count, so they agree
 * after a resize without stored geometry. The days are fixed at construction.
 */
#include "features/super_admin/widgets/uptime_strip.h"

#include "features/super_admin/widgets/admin_widgets.h"

#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QToolTip>

namespace tolvex {

namespace {
constexpr int kUptimeBarGap = 2;
}

UptimeStrip::UptimeStrip(std::vector<Day> days, QWidget *parent) : QWidget(parent), m_days(std::move(days))
{
    setObjectName(QStringLiteral("uptimeStrip"));
    setFixedHeight(28);
    // Room for one pixel of bar beside the gap: 30 days ask for at least 90.
    setMinimumWidth(static_cast<int>(m_days.size()) * 3);
}

QColor UptimeStrip::colorFor(std::int64_t errors)
{
    if (errors == 0)
        return adminUi::colors::green();
    return errors <= 5 ? adminUi::colors::amber() : adminUi::colors::red();
}

QString UptimeStrip::toolTipOf(int index) const
{
    if (index < 0 || index >= dayCount())
        return {};
    const Day &day = m_days[std::size_t(index)];
    const QString date = QLocale(QLocale::English, QLocale::UnitedStates).toString(day.start.localDate(), QStringLiteral("MMM d"));
    return QStringLiteral("%1: %2 error%3").arg(date).arg(day.errors).arg(day.errors == 1 ? QString() : QStringLiteral("s"));
}

int UptimeStrip::indexAt(int x) const
{
    if (m_days.empty() || width() <= 0)
        return -1;
    // At 300 wide with 30 days, x = 95 gives 9, the tenth bar; x = 300 would give 30 and is
    // clamped to 29.
    const int index = x * dayCount() / width();
    return std::clamp(index, 0, dayCount() - 1);
}

void UptimeStrip::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int count = dayCount();
    if (count == 0)
        return;
    const qreal slot = qreal(width()) / count;
    for (int i = 0; i < count; ++i) {
        const QRectF bar(i * slot + kUptimeBarGap / 2.0, 0, std::max<qreal>(1, slot - kUptimeBarGap), height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(colorFor(m_days[std::size_t(i)].errors));
        painter.drawRoundedRect(bar, 2, 2);
    }
}

bool UptimeStrip::event(QEvent *event)
{
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // Without days the index is -1 and the text empty, which makes showText hide a tip still
        // on show.
        QToolTip::showText(help->globalPos(), toolTipOf(indexAt(help->pos().x())), this);
        return true;
    }
    return QWidget::event(event);
}

} // namespace tolvex
