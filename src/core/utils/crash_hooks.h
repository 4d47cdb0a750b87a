#pragma once

// The last-resort hooks of the process: a crash signal leaves a marker file (written with
// async-signal-safe calls only) that the next start reports; std::terminate and fatal Qt
// messages are recorded through `recordFatal` before the process ends.

#include <QString>

#include <functional>
#include <optional>

namespace tolvex::crashHooks {

// Receives the message and stack of a fatal end; it must keep them synchronously.
using FatalRecorder = std::function<void(const QString &message, const QString &stackTrace)>;

// Where the marker lives: "crash.marker" in the data folder.
QString defaultMarkerPath();

// Installs the hooks once per process (later calls only replace the recorder).
void install(const QString &markerPath, FatalRecorder recordFatal);

// The text a crash left at `markerPath` ("Crash signal 11 (SIGSEGV)"), removing the file.
std::optional<QString> takeMarker(const QString &markerPath);

// The calling thread's stack, one frame a line.
QString currentStackTrace();

} // namespace tolvex::crashHooks
