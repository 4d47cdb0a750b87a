#pragma once

// The few line icons of the screens shown before the application proper, drawn from small
// vector shapes in any colour.

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace tolvex::screenIcons {

enum class Icon { PointOfSale, Error, Refresh, Construction, SystemUpdate, Download };

QPixmap pixmap(Icon icon, int size, const QColor &color, qreal devicePixelRatio = 1.0);
QIcon icon(Icon icon, const QColor &color, int size = 24);

} // namespace tolvex::screenIcons
