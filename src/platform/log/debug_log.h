#pragma once

#include <QString>

// Debug-log lines in the program's one shape: an emoji for the kind, the component, the message.
// They go through Qt's message handler, so tests and the error handler see them like any other.
namespace tolvex::debugLog {

void success(const QString &component, const QString &message); // ✅
void failure(const QString &component, const QString &message); // ❌
void warning(const QString &component, const QString &message); // ⚠️
void info(const QString &component, const QString &message);    // ℹ️
// Any other marker (📊, 🔄, 📤 ...).
void line(const QString &emoji, const QString &component, const QString &message);

} // namespace tolvex::debugLog
