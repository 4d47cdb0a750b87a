#pragma once

// A page that scrolls down and whose content's height follows its width (cards that wrap, text
// that breaks) cannot simply show its vertical scroll bar as needed: the bar coming in narrows
// the content, which changes its height, which can take the bar away again, back and forth.
// Here the content is laid out at one width, with the bar's room kept free at its right while
// the bar is away, so the bar shows only when there is something to scroll.

class QScrollArea;

namespace tolvex::ui {

void keepContentWidthSteady(QScrollArea *area);

} // namespace tolvex::ui
