#pragma once

// The last-resort hooks of the process: a crash signal leaves a marker file (written with
// async-signal-safe calls only) that the next start reports, naming the shop that was signed in;
// std::terminate and fatal Qt messages are recorded through `recordFatal` before the process ends.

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

// Who is signed in from now on (an empty `uid`: nobody), for the marker of a crash. Called on
// the window's thread whenever the session changes: the signal handler may not allocate, so the
// text it writes is prepared here. An id or address that does not fit or holds a control
// character is left out.
void setSessionUser(const QString &uid, const QString &email);

// What a crash left behind: its text ("Crash signal 11 (SIGSEGV)") and who was signed in.
struct CrashMarker {
    QString message;
    std::optional<QString> userId;
    QString userEmail; // empty when unknown; read only with a user id
    bool operator==(const CrashMarker &) const = default;
};

// The marker a crash left at `markerPath`, removing the file.
std::optional<CrashMarker> takeMarker(const QString &markerPath);

// The calling thread's stack, one frame a line.
QString currentStackTrace();

} // namespace tolvex::crashHooks
