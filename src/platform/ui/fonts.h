#pragma once

#include <QFont>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace tolvex::ui {

class FontUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The font service of the program. Families are always named explicitly (a family, then the
// Devanagari and Telugu families), so that text does not change with whatever else is
// installed. Families that the theme may ask for and that are not installed on the machine
// are unavailable; callers then use the default family.
class Fonts {
public:
    // "Noto Sans": the family used when the requested one is unavailable.
    static QString defaultFamily();
    // The families that carry Hindi and Telugu text and colour emoji, tried after the main one.
    static QStringList scriptFamilies();
    static bool isInstalled(const QString &family);
    // The family followed by the script families; throws FontUnavailable when it is not installed.
    static QStringList familiesFor(const QString &family);
    // familiesFor(family), or the default families when that family is unavailable.
    static QStringList familiesOrDefault(const QString &family);
    static QStringList defaultFamilies();
    // A font of the given families, pixel size and weight.
    static QFont font(const QStringList &families, qreal pixelSize, int weight = QFont::Normal);
    // `base` (its families kept) at a pixel size and weight: the fonts that painted rows draw with.
    static QFont sized(QFont base, int pixelSize, QFont::Weight weight = QFont::Normal);
    // `font` made `factor` times larger, whether its size is in points or in pixels (the
    // theme's fonts are in pixels, where the point size reads -1).
    static QFont scaled(QFont font, qreal factor);
    // How much larger text in `text`'s script is drawn to look as large as Latin text of the
    // same size: Devanagari and Telugu letters sit lower and smaller in the em box (1.15);
    // other text 1.
    static qreal scriptScale(const QString &text);
};

} // namespace tolvex::ui
