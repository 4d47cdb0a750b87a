#pragma once

// How well a text reads on its ground, and the shade of a colour that reads there: the measure
// that the theme, the screens and the platform's own widgets (a snack bar's coloured fill under
// its white words) share.

#include <QColor>

namespace tolvex::ui {

// How far apart two colours stand for the eye (the ratio of their relative luminance, as the
// accessibility guidelines measure it): 1 for the same colour, 21 for black on white.
double contrastRatio(const QColor &a, const QColor &b);

// `colour` made only as deep (on a light ground) or as light (on a dark one) as a text in it
// needs to read against `ground` at `ratio` (4.5:1 for words), its hue and saturation kept: a
// green stays green, an amber amber. White text on a fill asks the same of the fill:
// readableShade(fill, Qt::white).
QColor readableShade(const QColor &colour, const QColor &ground, double ratio = 4.5);

// `top`, with its transparency, laid over `under`: the colour the screen shows, in 8 bits.
QColor blended(const QColor &top, const QColor &under);

} // namespace tolvex::ui
