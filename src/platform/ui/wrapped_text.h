#pragma once

// A text of a painted item (a product's name on its tile, a notification's body) on a few lines:
// broken between words (inside a word only when one word is wider than the line), the rest of
// the text on the last line cut with an ellipsis where `elide` says when it is longer still
// (in the middle for names that differ at their end: "Amul Butter / Pasteurised…500g").

#include <QRect>
#include <QStringList>

class QFont;
class QPainter;

namespace tolvex::ui {

// The lines of `text` as drawn `width` wide, at most `maxLines` of them.
QStringList wrappedLines(const QString &text, const QFont &font, int width, int maxLines, Qt::TextElideMode elide = Qt::ElideRight);

// Draws those lines from the top of `rect`, each one line of the font high; answers the height
// used.
int drawWrapped(QPainter *painter, const QString &text, const QFont &font, const QRect &rect, int maxLines,
                Qt::TextElideMode elide = Qt::ElideRight);

} // namespace tolvex::ui
