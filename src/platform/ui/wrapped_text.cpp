#include "platform/ui/wrapped_text.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

namespace tolvex::ui {

QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines, Qt::TextElideMode elide)
{
    const QString flat = text.simplified();
    QStringList lines;
    if (flat.isEmpty() || width <= 0 || maxLines <= 0)
        return lines;
    const QFontMetrics metrics(font);
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (lines.size() < maxLines) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == maxLines - 1) {
            lines << metrics.elidedText(flat.mid(line.textStart()).trimmed(), elide, width);
            break;
        }
        lines << flat.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int drawWrapped(QPainter *painter, const QString &text, const QFont &font, const QRect &rect, int maxLines, Qt::TextElideMode elide)
{
    const int height = QFontMetrics(font).height();
    painter->setFont(font);
    int y = rect.top();
    for (const QString &line : wrappedLines(text, font, rect.width(), maxLines, elide)) {
        painter->drawText(QRect(rect.left(), y, rect.width(), height), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += height;
    }
    return y - rect.top();
}

} // namespace tolvex::ui
