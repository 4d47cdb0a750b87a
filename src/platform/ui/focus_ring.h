#pragma once

// Marks the widget that the keyboard gave the focus (Tab, Shift+Tab, a shortcut) with the
// dynamic property "keyboardFocus" = true until it loses the focus, so that style sheets can draw
// a focus ring for keyboard users only: `QPushButton[keyboardFocus="true"] { ... }`. A click
// gives no ring.

namespace tolvex::ui {

// Installs the marking for the whole application (once; later calls do nothing).
void installKeyboardFocusMarks();

inline constexpr char keyboardFocusProperty[] = "keyboardFocus";

} // namespace tolvex::ui
