#pragma once

#include <QColor>
#include <QLinearGradient>
#include <QList>
#include <QPointF>

class QWidget;

namespace tolvex {

// The shared colours that screens read while they build. The theme colour chosen by the user
// replaces `primary` through updatePrimary(), which recomputes the colours derived from it.
class AppColors {
public:
    static QColor primary;
    static QColor primaryDark;
    static QColor primaryBg;
    static QColor secondary;
    static QColor secondaryDark;
    // Top-left to bottom-right over the widget's own rectangle (object-bounding coordinates).
    static QLinearGradient successGradient;

    // The theme colour; the derived shades follow it at once.
    static void updatePrimary(const QColor &color);
    // Back to the colours of program start (for tests that change them).
    static void resetToDefaults();
};

// One box shadow: colour, offset, blur radius, spread.
struct BoxShadow {
    QColor color;
    QPointF offset;
    qreal blurRadius = 0;
    qreal spread = 0;
};

class AppShadows {
public:
    static QList<BoxShadow> small();
    static QList<BoxShadow> medium();
    // Casts the (first) shadow of the list under `card`, whose corners are rounded by
    // `cornerRadius`: a sibling painted beneath the card, so changes inside it repaint only
    // themselves (see ui::DropShadow). Answers the shadow's widget.
    static QWidget *cast(QWidget *card, const QList<BoxShadow> &shadows, qreal cornerRadius);
};

} // namespace tolvex
