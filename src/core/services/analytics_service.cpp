/*
 * Writes one log line on initialize() and otherwise does nothing: the two logging calls discard
 * their arguments, so nothing is queued or sent.
 */
#include "core/services/analytics_service.h"

#include "platform/log/debug_log.h"

namespace tolvex {

QCoro::Task<> AnalyticsService::initialize()
{
    debugLog::line(QStringLiteral("📊"), QStringLiteral("AnalyticsService"),
                   QStringLiteral("Skipped on desktop (not supported)"));
    co_return;
}

void AnalyticsService::logScreenView(const QString &) {}
void AnalyticsService::logEvent(const QString &, const docdb::Map &) {}

} // namespace tolvex
