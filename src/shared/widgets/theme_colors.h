#pragma once

// The theme's colours as a control reads them while it draws: from the palette that the applied
// theme handed to the widget, so that they follow the light and dark themes.

#include <QColor>

class QWidget;

namespace tolvex::themeColors {

bool isDark(const QWidget *widget);
QColor onSurface(const QWidget *widget);
// Captions and quiet icons (the toolkit's on-surface-variant of the brightness).
QColor onSurfaceVariant(const QWidget *widget);
// Muted text: secondary labels, unselected navigation.
QColor muted(const QWidget *widget);
// Cards, sidebars and bars.
QColor card(const QWidget *widget);
QColor divider(const QWidget *widget);
QColor withAlpha(QColor color, qreal alpha);
// "rgba(...)" or "#RRGGBB", for style sheets.
QString css(const QColor &color);

} // namespace tolvex::themeColors
