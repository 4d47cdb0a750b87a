#pragma once

// A read of the console that failed, shown where its answer would stand: a plain sentence of
// what could not be read and why, the failure's own words in small print below it, and "Retry".
// Never a zero figure or an empty list in its place: those would pass for what the shops hold.

#include <QString>

#include <functional>

class QWidget;

namespace tolvex::adminUi {

// "<what> could not be read: the database cannot be reached. …", told from the failure's text
// (the database's error code in brackets at its start). `what` starts with a capital.
QString readFailureSentence(const QString &what, const QString &error);
// What a live list says when the database has not answered its first read within
// `kFirstAnswerWaitMs` (it goes on waiting).
QString unansweredSentence(const QString &what);

// How long a live list of the console waits for the database's first answer before it says
// that the database does not answer.
constexpr int kFirstAnswerWaitMs = 10'000;

// "readFailure", holding "readFailureText" (the sentence), "readFailureDetail" (the failure's
// text, when there is one) and the "readFailureRetry" button, which calls `retry`.
QWidget *readFailure(const QString &sentence, const QString &error, std::function<void()> retry, QWidget *parent);
// The same told from the failure's text.
QWidget *readFailureOf(const QString &what, const QString &error, std::function<void()> retry, QWidget *parent);
// Puts `failure` in place of what the column `holder` shows (a page of a stack), at its top.
void showInPlace(QWidget *holder, QWidget *failure);
// The same in place of a whole page's content: at its top, within the page's margins.
QWidget *readFailurePage(const QString &what, const QString &error, std::function<void()> retry, QWidget *parent);

} // namespace tolvex::adminUi
