#pragma once

// The profile's activity stamp: at every start the signed-in user's `users/{uid}` document gets
// an `activity` map with the last-active time, the program version and the platform.

#include <QCoroTask>
#include <QString>

namespace tolvex {

// Static operations over state kept in the current application scope.
class UserMetricsService {
public:
    // The "UserMetrics" start-up step: records the version text ("1.4.2+7") the stamp carries.
    static QCoro::Task<> initialize();
    // Never throws; a failure is printed and sent to the error log.
    static QCoro::Task<> trackActivity();
    static QString appVersion();
};

} // namespace tolvex
