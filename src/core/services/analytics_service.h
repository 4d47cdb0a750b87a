#pragma once

// The analytics entry point. There is no analytics back end on the desktop: the calls record
// nothing and never fail.

#include "platform/docdb/value.h"

#include <QCoroTask>
#include <QString>

namespace tolvex {

class AnalyticsService {
public:
    static QCoro::Task<> initialize();
    static void logScreenView(const QString &screenName);
    static void logEvent(const QString &name, const docdb::Map &parameters = {});
    static bool isSupported() { return false; }
};

} // namespace tolvex
