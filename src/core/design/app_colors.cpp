/*
 * Keeps the application's colours in shared, changeable statics, derives a theme from one colour
 * and builds card shadows. updatePrimary() and resetToDefaults() overwrite the same six values, so
 * a new derived colour belongs in both. Code that copied a colour earlier keeps the old one.
 */
#include "core/design/app_colors.h"

#include "platform/ui/drop_shadow.h"

#include <algorithm>

namespace tolvex {

namespace {
const QColor kStartPrimary(0x10, 0xB9, 0x81);
const QColor kStartPrimaryDark(0x05, 0x96, 0x69);
const QColor kStartPrimaryBg(0xEC, 0xFD, 0xF5);

QLinearGradient diagonal(const QColor &from, const QColor &to)
{
    QLinearGradient gradient(0, 0, 1, 1);
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    gradient.setColorAt(0, from);
    gradient.setColorAt(1, to);
    return gradient;
}
} // namespace

// The start constants must stay above these definitions: statics of one source file are
// initialised in order.
QColor AppColors::primary = kStartPrimary;
QColor AppColors::primaryDark = kStartPrimaryDark;
QColor AppColors::primaryBg = kStartPrimaryBg;
QColor AppColors::secondary = kStartPrimary;
QColor AppColors::secondaryDark = kStartPrimaryDark;
QLinearGradient AppColors::successGradient = diagonal(kStartPrimary, kStartPrimaryDark);

void AppColors::updatePrimary(const QColor &color)
{
    primary = color;
    const QColor hsl = color.toHsl();
    // Takes off a fixed tenth of the lightness scale: 0.40 becomes 0.30, while 0.05 is held at 0.
    const float lightness = std::clamp(hsl.lightnessF() - 0.10f, 0.0f, 1.0f);
    primaryDark = QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness, hsl.alphaF()).toRgb();
    // Rebuilt from red, green and blue, then set to 8% opacity, so the background shows through,
    // unlike the opaque start value.
    primaryBg = QColor(color.red(), color.green(), color.blue());
    primaryBg.setAlphaF(0.08f);
    secondary = primary;
    secondaryDark = primaryDark;
    successGradient = diagonal(primary, primaryDark);
}

void AppColors::resetToDefaults()
{
    primary = kStartPrimary;
    primaryDark = kStartPrimaryDark;
    primaryBg = kStartPrimaryBg;
    secondary = kStartPrimary;
    secondaryDark = kStartPrimaryDark;
    successGradient = diagonal(kStartPrimary, kStartPrimaryDark);
}

namespace {
QColor blackAt(qreal opacity)
{
    QColor c(Qt::black);
    c.setAlphaF(float(opacity));
    return c;
}
} // namespace

QList<BoxShadow> AppShadows::small() { return {BoxShadow{blackAt(0.05), QPointF(0, 2), 4, 0}}; }

QList<BoxShadow> AppShadows::medium() { return {BoxShadow{blackAt(0.08), QPointF(0, 4), 8, 0}}; }

QWidget *AppShadows::cast(QWidget *card, const QList<BoxShadow> &shadows, qreal cornerRadius)
{
    ui::ShadowLook look;
    look.cornerRadius = cornerRadius;
    // An empty list leaves the look's own defaults; the spread, 0 in both lists above, is not
    // passed on.
    if (!shadows.isEmpty()) {
        const BoxShadow &s = shadows.first();
        look.color = s.color;
        look.offset = s.offset;
        look.blurRadius = s.blurRadius;
    }
    return new ui::DropShadow(card, look);
}

} // namespace tolvex
