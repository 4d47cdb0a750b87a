#pragma once

// Waiting in tests for something to have happened, never for a fixed time: a loaded machine
// makes every step slower, and a test that waits for the condition itself passes there too.

class QWidget;

namespace tolvex::docdb {
class DocumentDatabase;
}

namespace tolvex::test {

// How long a test waits for what is bound to happen. Generous, so that a busy machine does not
// fail the test; a passing test waits only as long as the work takes.
inline constexpr int kWaitMs = 20000;

// Waits until the database has finished every operation started before the call and its
// listeners have heard what those changed. A test that checks that something did not happen
// waits for this (or for the task that could have made it happen) first.
void waitForIdle(docdb::DocumentDatabase &db);

// Lets the widgets lay themselves out after a resize or a change of what they show. What that
// leaves for the event loop (layout requests, the window system's geometry change, a view's
// delayed item layout) is posted rather than timed, so running what is queued settles it.
void settleLayout();

// Waits until no animation runs in the widget's window: sheets have slid in or away, swipes
// have settled. False when one still runs after `timeoutMs`.
[[nodiscard]] bool waitForAnimations(const QWidget *widget, int timeoutMs = kWaitMs);

} // namespace tolvex::test
