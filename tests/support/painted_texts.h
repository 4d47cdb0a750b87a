#pragma once

// The texts a painting draws, in drawing order, without rendering a pixel: for checking what an
// invoice or report page says, cheaply enough to do it for thousands of them.

#include <QFont>
#include <QRectF>
#include <QSize>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace tolvex::test {

// Runs `paint` on a painter over a recording device of `size` points and answers each text item
// it drew.
QStringList paintedTexts(const std::function<void(QPainter &painter)> &paint, QSize size = QSize(420, 595));

// A text item as drawn: its line box (from its ascent to its descent, as wide as its glyphs) and
// the clip that held it, both in the device's coordinates, and the font it was drawn in.
struct PaintedText {
    QString text;
    QRectF box;
    std::optional<QRectF> clip;
    QFont font;
};

// The same, with where each text went.
std::vector<PaintedText> paintedTextBoxes(const std::function<void(QPainter &painter)> &paint, QSize size);

} // namespace tolvex::test
