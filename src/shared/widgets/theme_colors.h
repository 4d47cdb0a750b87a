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
// A colour that marks something (a green amount, an amber warning, a brand-coloured action) as a
// text on the widget's cards and pages: its own hue, as deep (or in the dark theme as light) as
// it needs to read there at 4.5:1.
QColor readable(const QWidget *widget, const QColor &color);
// What a translucent `top` shows as over an opaque `under`.
QColor blended(const QColor &top, const QColor &under);
// The same on a translucent tint over the widget's card (a pill or badge of that colour).
QColor readableOnTint(const QWidget *widget, const QColor &color, const QColor &tint);
// A fill that carries white text: `color` as deep as white needs to read on it.
QColor fillForWhite(const QColor &color);
// "rgba(...)" or "#RRGGBB", for style sheets.
QString css(const QColor &color);

} // namespace tolvex::themeColors
