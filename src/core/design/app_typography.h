#pragma once

#include <QFont>
#include <QString>

namespace tolvex {

// A text style: the family asked for, its size in logical pixels, weight and line height (a
// multiple of the size).
struct TextStyle {
    QString family;
    qreal size = 14;
    int weight = QFont::Normal;
    qreal height = 1.0;

    // The font to draw with: the family when it is installed, else the default family.
    QFont font() const;
};

class AppTypography {
public:
    // The main buttons of the sign-in screens: "Inter" 14, semi-bold, line height 1.2.
    static TextStyle button();
};

} // namespace tolvex
