#pragma once

// One start-up record in `app_health` (with the time the start-up took) for each shop signed in
// during a run, signed in at the start or later, and the 24-hour health figures of the admin
// errors screen.

#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

#include <chrono>

namespace tolvex {

struct AppHealthMetrics {
    std::chrono::microseconds startupTime{0};
    QString platform;
    QString appVersion;
    Timestamp timestamp;
    bool isOnline = true;
    QString userId;

    docdb::Map toFirestore() const;
};

// Static operations over state kept in the current application scope.
class AppHealthService {
public:
    // Stamps the process start; the entry point calls it before the splash screen.
    static void markAppStart();
    // The "AppHealth" start-up step, once per process: starts writing the start-up record of
    // the shop signed in (once its session is in), and of each other shop at its first sign-in
    // in this run; returns at once.
    static QCoro::Task<> initialize();
    // A read that fails throws (after its debug line): the console says so, never "healthy".
    static QCoro::Task<docdb::Map> getHealthSummary();
};

} // namespace tolvex
