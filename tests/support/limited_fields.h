#pragma once

// Text put into a bounded field as a user puts it there (pasted with the keyboard, dropped, typed
// through an input method), and a stress of such edits at and over the field's limit. A limited
// field is a QLineEdit or a QPlainTextEdit bounded through platform/ui/text_limit.

#include <QPoint>
#include <QString>
#include <QStringList>

#include <functional>

class QPlainTextEdit;
class QWidget;

namespace tolvex::test {

// One short of the limit in "a" (or in the words given, repeated), a receipt emoji (two UTF-16
// units) and 50 × "b": the paste that used to leave half the emoji behind. What a field keeps of
// it: the start and the whole emoji.
QString pasteOverLimit(int limit, const QString &words = {});
QString keptOfPasteOverLimit(int limit, const QString &words = {});

// The field's text, from either kind of field.
QString fieldText(const QWidget *field);

// Where the field's cursor stands, in UTF-16 units.
int cursorPositionOf(const QWidget *field);

// Pastes the text into the field at its cursor through the clipboard and Ctrl+V, then waits
// until the field holds its limit's cut (a multi-line field cuts on the event loop's next turn).
void pasteInto(QWidget *field, const QString &text);

// Types the text into the field at its cursor as an input method commits it (QTest::keyClicks
// aborts on Hindi and Telugu), then waits as pasteInto does.
void commitInto(QWidget *field, const QString &text);

// Drops the text onto a multi-line field at a point of its viewport, as a drag from another
// program ends there.
void dropOnto(QWidget *field, const QString &text, QPoint at);

// Fills an editable multi-line field with a long paste, so that it shows the text's end, drops a
// long text onto the top of what it shows, and checks that the drop landed there whole, the text
// around it kept. (Qt's own drop there crashed the program.)
void checkDropOntoScrolledField(QPlainTextEdit *field);

// A seeded run of edits on the field: pastes at and over the limit (whole emoji, flags, a joined
// family, accented letters, Hindi and Telugu beside emoji, a letter with too many accents, lines),
// drops onto it, typing, input-method commits, undo, cursor moves and selections (anywhere, inside
// an emoji too, where Qt's own steps stop beside Indian scripts), with `between` run after each (a
// screen resizing itself, say). After each edit has settled, the field must hold valid text of at
// most `maximum` whole characters, within the size such a text may have; what breaks that is
// returned, each with its step. A crash ends the test.
QStringList stressLimitedField(QWidget *field, int maximum, quint32 seed, int steps, const std::function<void(int step)> &between = {});

} // namespace tolvex::test
