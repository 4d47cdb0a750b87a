#pragma once

// What a shop owner reads of a failure: a plain sentence, never an error code, a file's path or
// a library's words ("[unavailable] The database file /home/… cannot be used"). The failure's own
// text is for the program's log and the error report, where the caller puts it.

#include <QString>

#include <exception>

namespace tolvex {

QString plainFailureText(const std::exception &error);
QString plainFailureText(const std::exception_ptr &error);

// The same, with the failure's own words put in the debug log first: "<whatFailed> failed: …".
QString plainFailureText(const std::exception &error, const QString &whatFailed);

// A failure that reached the page only as its text, as a live read's does: sorted by the
// document database's code where the text starts with it ("[permission-denied] …").
QString plainFailureText(const QString &failureText);
QString plainFailureText(const QString &failureText, const QString &whatFailed);

} // namespace tolvex
