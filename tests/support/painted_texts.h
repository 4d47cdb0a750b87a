#pragma once

// The texts a painting draws, in drawing order, without rendering a pixel: for checking what an
// invoice or report page says, cheaply enough to do it for thousands of them.

#include <QSize>
#include <QStringList>

#include <functional>

class QPainter;

namespace tolvex::test {

// Runs `paint` on a painter over a recording device of `size` points and answers each text item
// it drew.
QStringList paintedTexts(const std::function<void(QPainter &painter)> &paint, QSize size = QSize(420, 595));

} // namespace tolvex::test
