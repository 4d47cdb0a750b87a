#pragma once

// What the telemetry services need of the running program, each behind one function: the
// signed-in user, the platform name, the program version, the preferences and the database; and
// service state kept per application scope, so each test starts afresh.

#include "platform/state/app_scope.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tolvex {
class Prefs;
namespace docdb {
class DocumentDatabase;
class Query;
class Value;
} // namespace docdb
} // namespace tolvex

namespace tolvex::telemetry {

struct CurrentUser {
    QString uid;
    QString email; // empty when the account has none
    bool isAdmin = false; // the operator right of the verified account, as its token says
};

// The identity client's signed-in user, or none.
std::optional<CurrentUser> currentUser();

// The running system's name as telemetry records carry it ("linux", "windows", "macos").
QString platformName();

// The program's version text (without the build number) and build number.
QString appVersionText();
int appBuildNumber();

// The open preferences store, or null while none is open.
Prefs *prefs();

// The records of `collection` stamped (field "timestamp") in the last 24 hours.
docdb::Query lastDayQuery(const QString &collection);

// A stored counter: any number, truncated to a whole number; 0 for anything else.
std::int64_t wholeNumber(const docdb::Value &value);

// A service's state object in the current scope (made on first use), or null without a scope.
template<typename T>
T *scopeState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<T>() : nullptr;
}

} // namespace tolvex::telemetry
