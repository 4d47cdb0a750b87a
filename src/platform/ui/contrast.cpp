#include "platform/ui/contrast.h"

#include <algorithm>
#include <cmath>

namespace tolvex::ui {

double contrastRatio(const QColor &a, const QColor &b)
{
    const auto luminance = [](const QColor &colour) {
        const auto channel = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableShade(const QColor &colour, const QColor &ground, double ratio)
{
    // The ratio as the screen shows it: measured on the 8-bit colour that is drawn, with a hair to
    // spare for the rounding of a tint blended under it.
    const double kNormalText = ratio + 0.015;
    // Deeper on a light ground, lighter on a dark one: whichever way leaves more room.
    const bool darken = contrastRatio(ground, Qt::black) > contrastRatio(ground, Qt::white);
    const QColor hsl = colour.toHsl();
    float lightness = hsl.lightnessF();
    QColor shade = QColor::fromRgba(colour.rgba());
    while (contrastRatio(shade, ground) < kNormalText && lightness > 0.0f && lightness < 1.0f) {
        lightness = std::clamp(lightness + (darken ? -0.01f : 0.01f), 0.0f, 1.0f);
        shade = QColor::fromRgba(QColor::fromHslF(hsl.hslHueF(), hsl.hslSaturationF(), lightness, hsl.alphaF()).rgba());
    }
    return shade;
}

QColor blended(const QColor &top, const QColor &under)
{
    const float a = top.alphaF();
    return QColor::fromRgba(QColor::fromRgbF(top.redF() * a + under.redF() * (1 - a), top.greenF() * a + under.greenF() * (1 - a),
                                             top.blueF() * a + under.blueF() * (1 - a))
                                .rgba());
}

} // namespace tolvex::ui
