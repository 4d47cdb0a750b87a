#pragma once

// What the console loaded belongs to the operator who loaded it: its providers start afresh
// when somebody else signs in on the same program.

#include <functional>

class QObject;

namespace tolvex {

namespace state {
class AppScope;
}

// Calls `clear` each time the signed-in account changes (a sign-out, or another account signing
// in), for as long as `context` lives. Without an identity client there is no account to follow.
void onAccountChange(state::AppScope &scope, QObject *context, std::function<void()> clear);

} // namespace tolvex
