#pragma once

// Texts that arrive from outside (a product name, another shop's name, a CSV cell, the product
// look-up's answer) written the way an attacker would write them, and what each sink must make
// of them. The tests of every sink run the same table.

#include <QString>
#include <QStringList>

class QWidget;

namespace tolvex::test::hostile {

// ESC p 0 25 50 (open the cash drawer) and GS V 0 (full cut), with NUL, tab, carriage return,
// DEL and the C1 control CSI between them.
QString printerCommands();
// What printing leaves of printerCommands(): the letters and digits of the commands.
QString printerCommandsPrinted();
// The right-to-left override, an embedding and an isolate with its end: they turn the rest of a
// line around ("₹50" reads "05₹").
QString bidiMarks();
// A shop's name that begins with a right-to-left override it never closes: set into a line
// without isolation it turns the rest of the line around ("Naidu Stores • Open" reads
// "nepO • serotS udiaN"), and its first character is invisible.
QString overriddenName();
// Whether `second`, which follows `first` in `text`, is also drawn after it (to its right) on a
// left-to-right line: false when a mark inside `first` turned what follows it around.
bool drawnInOrder(const QString &text, const QString &first, const QString &second);

// Markup that a rich-text label would draw: a picture from the operator's disk and a badge.
QString markup();
// Placeholders that a chain of QString::arg() would fill with the wrong values.
QString placeholders();

// The labels under `root` whose text contains `marker`, each as "objectName: text".
QStringList labelsShowing(QWidget *root, const QString &marker);
// Those of them that draw the text as rich text: their format is rich text, or automatic while
// Qt takes the text for rich text.
QStringList labelsDrawingMarkup(QWidget *root, const QString &marker);

} // namespace tolvex::test::hostile
