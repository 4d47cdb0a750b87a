#pragma once

// Labels that show their text as it is. QLabel guesses: a text that looks like markup is drawn
// as rich text, so a shop named "<img src=...><b>Verified</b>" would draw a picture from the
// disk and a badge. Every label that shows data (names, notes, messages, addresses, error
// texts) is made here, plain whatever it holds; a label that means to draw markup says so with
// setTextFormat(Qt::RichText) and escapes what it puts in.

#include <QString>

class QLabel;
class QWidget;

namespace tolvex::ui {

QLabel *textLabel(const QString &text, QWidget *parent = nullptr);
QLabel *textLabel(QWidget *parent = nullptr);

// A tooltip that shows its text as it is (a tooltip guesses at markup the same way).
QString plainToolTip(const QString &text);

// A text from outside (a name, an e-mail, a note) set into a line of other text: isolated between
// U+2068 and U+2069, so that the direction marks it carries (an unclosed right-to-left override)
// turn only itself around, never the separator and the text that follow it.
QString isolated(const QString &text);

// A text from outside as the caption of a button or chip: an "&" shows as itself instead of
// underlining the next letter as a keyboard mnemonic.
QString buttonText(const QString &text);

// The first letter a reader sees in `text`, upper-cased, for an avatar: invisible format marks
// (direction overrides, joiners), spaces and punctuation are passed over; empty when it has none.
QString initialOf(const QString &text);

} // namespace tolvex::ui
