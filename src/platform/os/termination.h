#pragma once

namespace tolvex::os {

// Turns SIGTERM and SIGINT into an orderly close of every window, so a session end or a kill
// from the task manager is a clean exit rather than a crash.
void closeWindowsOnTerminationSignal();

} // namespace tolvex::os
