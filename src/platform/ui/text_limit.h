#pragma once

// A bound on what a multi-line field holds, as QLineEdit::setMaxLength bounds a line: what goes
// beyond it is cut off as it is typed or pasted, the cursor kept where it was.

class QPlainTextEdit;

namespace tolvex::ui {

void limitLength(QPlainTextEdit *edit, int maximum);

} // namespace tolvex::ui
