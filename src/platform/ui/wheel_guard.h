#pragma once

// Keeps the mouse wheel from changing a value by accident: a drop-down, a slider or a number
// field that the user has not clicked or tabbed into lets the wheel pass to the page under it,
// which scrolls. Once focused, the control takes the wheel as usual.

namespace tolvex::ui {

// Installs the rule for the whole application (once; later calls do nothing).
void installWheelGuard();

} // namespace tolvex::ui
