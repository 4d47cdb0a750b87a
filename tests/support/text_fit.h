#pragma once

// Whether a screen shows its texts whole: every visible label, button, drop-down and text field
// of a window is checked against the room that its style leaves for its text, and against the
// parents that clip it. Texts that a widget shortens on purpose (an elided label) are left out.

#include <QStringList>

class QMenu;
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

// Every name that a visible list, table or grid named in `views` draws for an item (its display
// text) and does not show whole: shortened with an ellipsis or cut off, on however many lines.
// Each entry names the view and the name.
QStringList namesNotWhole(QWidget *root, const QStringList &views);

// Every two items of such a view that name different products and read the same (their words
// before the price, as drawn): look-alike names cut where they differ ("Tata Sampann
// Unpolished…Dal 1kg pk" for the Toor and the Moong dal).
QStringList namesReadAlike(QWidget *root, const QStringList &views);

// Every visible text (a label, button, drop-down or field, or a text that a list paints) that
// another widget of the window lies over, so that it cannot be read; texts under an open dialog
// or sheet (a dialog's or sheet's own too, under another one asked over it) are left out.
QStringList coveredTexts(QWidget *root);

// Every text the window shows: those of its visible labels, buttons (as drawn, without mnemonic
// marks), drop-downs and fields, and those its visible lists paint.
QStringList visibleTexts(QWidget *root);

// Every visible text shortened on purpose where the screen has no room for it: an elided label,
// or a list's text drawn with an ellipsis that its data does not hold. Each entry names the
// widget and what it shows.
QStringList shortenedTexts(QWidget *root);

// Every visible scroll bar that has nothing to scroll.
QStringList needlessScrollBars(QWidget *root);

// Every visible text, in any colour on any fill (a white label on the brand's green, a stock
// badge, a muted caption), whose colour stands against its background at less than 4.5:1, or
// 3:1 for large text (24 pixels, or 18.66 bold, by the font it is drawn in), measured on the
// window's own pixels: the background is the colour that most of the text's box shows, the text
// the one that stands out from it most. Buttons that show only an icon are held to 3:1, as
// graphics. Disabled controls, texts under an open dialog's veil, texts with less than a line
// or their middle in view, and emoji (pictures in the font's own colours) are left out.
QStringList lowContrastTexts(QWidget *root);

// Every entry of a shown menu (a window of its own, drawn by the style) whose text the menu does
// not show whole, or whose words read against the menu's background below 4.5:1 (its icon left
// out: a graphic beside the words).
QStringList menuFaults(QMenu *menu);

} // namespace tolvex::test
