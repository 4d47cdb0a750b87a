#pragma once

// The profile's activity stamp: at every start, and when a session starts while the program
// runs, the signed-in user's `users/{uid}` document, where it exists, gets an `activity` map with
// the last-active time, the program version and the platform.

#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tolvex {

// Static operations over state kept in the current application scope.
class UserMetricsService {
public:
    // The "UserMetrics" start-up step: records the version text ("1.4.2+7") the stamp carries.
    static QCoro::Task<> initialize();
    // The start's stamp, for whoever is signed in (or was, by the remembered user id); nothing
    // when this run stamped that account today already. Never throws; a failure is printed and
    // sent to the error log.
    static QCoro::Task<> trackActivity();
    // The stamp of a session that starts while the program runs: every sign-in (`signedInNow`)
    // stamps; a remembered session confirmed at start at most once a day for each account, so
    // nothing then when the profile's stored stamp `lastActiveAt` or this run's own is of today.
    // Never throws.
    static QCoro::Task<> trackSessionStart(QString uid, std::optional<Timestamp> lastActiveAt, bool signedInNow);
    static QString appVersion();
};

} // namespace tolvex
