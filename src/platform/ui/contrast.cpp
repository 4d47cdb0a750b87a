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
    // Deeper on a light ground, lighter on a dark one: whichever way leaves more room.
    const bool darken = contrastRatio(ground, Qt::black) > contrastRatio(ground, Qt::white);
    // The ratio as the screen shows it: measured on the 8-bit colours that are drawn, against the
    // ground one step nearer the text in each channel, since a tint blended under the text rounds
    // either way (the painter's blend and blended() differ by up to one step).
    const auto nearer = [darken](int channel) { return std::clamp(channel + (darken ? -1 : 1), 0, 255); };
    const QColor drawnGround(nearer(ground.red()), nearer(ground.green()), nearer(ground.blue()));
    const QColor hsl = colour.toHsl();
    float lightness = hsl.lightnessF();
    QColor shade = QColor::fromRgba(colour.rgba());
    while (contrastRatio(shade, drawnGround) < ratio && lightness > 0.0f && lightness < 1.0f) {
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
