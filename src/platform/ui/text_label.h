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

} // namespace tolvex::ui
