#pragma once

// One start-up record per start of a signed-in user in `app_health` (with the time the start-up
// took), and the 24-hour health figures of the admin errors screen.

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
    // The "AppHealth" start-up step: starts writing the start-up record once per process and
    // returns at once.
    static QCoro::Task<> initialize();
    // Never fails; an empty map when the figures cannot be read.
    static QCoro::Task<docdb::Map> getHealthSummary();
};

} // namespace tolvex
