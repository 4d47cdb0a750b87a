#pragma once

// Whether a screen shows its texts whole: every visible label, button, drop-down and text field
// of a window is checked against the room that its style leaves for its text, and against the
// parents that clip it. Texts that a widget shortens on purpose (an elided label) are left out.

#include <QStringList>

class QWidget;

namespace tolvex::test {

// The visible text fields of the widget's window whose text area (inside the style's padding)
// is shorter than a line of their font, so that their text is cut off.
QStringList clippedTextFields(QWidget *root);

// Every visible label, button, drop-down or text field of the widget's window whose text is cut:
// wider or taller than the room inside its padding, or lying partly outside a parent that does
// not scroll that way. Each entry names the widget, its text and what is missing.
QStringList cutTexts(QWidget *root);

// Every text that a visible list or table of the widget's window paints through its delegate and
// does not show whole: cut by the clip it was drawn in, lying across the edge of the view (or
// below it where the view does not scroll down), or drawn over another of its texts. A list that
// scrolls sideways is reported too: its rows are meant to fit its width.
QStringList cutItemTexts(QWidget *root);

} // namespace tolvex::test
