#pragma once

namespace tolvex::os {

// Turns SIGTERM and SIGINT into an orderly close of every window, so a session end or a kill
// from the task manager is a clean exit rather than a crash.
//
// catchTerminationSignals() comes first in main(): from then on a signal is held, even while the
// program is still starting. closeWindowsOnTerminationSignal() (once the application object
// exists) acts on it as soon as the event loop runs.
// A program whose window has not taken up the first signal this long after it (held up by some
// long piece of work) ends at once, with the status of a terminated one; once the window has
// begun the orderly close, that close has kOrderlyCloseSeconds.
//
// closingByItself() comes once the event loop has ended: the program is then already closing
// (finishing what is under way, closing its files), and a signal that comes meanwhile (the
// installer the program has just started asks it to close) gives that close kOrderlyCloseSeconds
// too and leaves its exit status alone.
constexpr unsigned kForcedEndSeconds = 4;
constexpr unsigned kOrderlyCloseSeconds = 30;
void catchTerminationSignals();
void closeWindowsOnTerminationSignal();
void closingByItself();

} // namespace tolvex::os
