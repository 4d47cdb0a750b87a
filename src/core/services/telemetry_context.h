#pragma once

// What the telemetry services need of the running program, each behind one function: the
// signed-in user, the platform name, the program version, the preferences and the database; and
// service state kept per application scope, so each test starts afresh.

#include "platform/state/app_scope.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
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

// The start's own records for the signed-in shop (the start-up record, the activity stamp) are
// nothing the shop waits for, and the database's first write waits for the whole file's check:
// they wait until the session is in, so that the profile's read and the screens' first reads
// it starts are queued ahead of them. In: the remembered session settled, then the wait the
// program sets (the profile's load settled), then one more turn of the event loop.
QCoro::Task<> whenSessionIn();
void setSessionLoadWait(std::function<QCoro::Task<>()> wait);

// The running system's name as telemetry records carry it ("linux", "windows", "macos").
QString platformName();

// How this program was built, as error records carry it: "debug" for a debugging build (the
// developers' own, and the tests'), "release" for one built to ship.
QString buildModeName();

// The program's version text (without the build number) and build number.
QString appVersionText();
int appBuildNumber();

// The open preferences store, or null while none is open.
Prefs *prefs();

// The records of `collection` stamped (field "timestamp") in the last 24 hours, as the shared
// database holds them (the console reads every shop's).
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
