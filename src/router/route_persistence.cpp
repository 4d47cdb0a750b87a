/*
 * Holds one location with its due time, lets the timer and the clock decide together when to write
 * it, and reads the same key back for the next start.
 */
#include "router/route_persistence.h"

#include "platform/clock/clock.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"
#include "router/route_guard.h"

namespace tolvex {

RoutePersistence::RoutePersistence(std::function<Prefs *()> prefs, QObject *parent)
    : QObject(parent), m_prefs(std::move(prefs))
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &RoutePersistence::tick);
}

void RoutePersistence::persist(const QString &location)
{
    m_pending = location;
    m_due = Clock::now().addMicros(std::chrono::duration_cast<std::chrono::microseconds>(debounce).count());
    m_timer.start(debounce);
}

void RoutePersistence::tick()
{
    if (!m_pending)
        return;
    const auto remaining = std::chrono::microseconds(m_due.micros() - Clock::now().micros());
    if (remaining.count() > 0) {
        // The clock decides, not the timer: with 0.4 ms left this waits 1 ms, where rounding down
        // would give 0 ms and fire again too early.
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(remaining));
        return;
    }
    // Taken out before the write, so a further tick finds nothing to do; without open preferences
    // the location is dropped.
    const QString location = *std::exchange(m_pending, std::nullopt);
    m_timer.stop();
    // Written on a thread of its own: the window does not wait for the disk a second after
    // every change of screen (a sale under way, say).
    if (Prefs *prefs = m_prefs ? m_prefs() : nullptr)
        prefs->setStringSoon(key, location);
}

QString RoutePersistence::restoredLocation(const Prefs *prefs)
{
    if (!prefs)
        return routes::billing;
    // Nothing stored and a text without a leading slash both end at billing.
    const QString stored = prefs->getString(key).value_or(QString());
    if (!stored.startsWith(QLatin1Char('/')))
        return routes::billing;
    debugLog::info(QStringLiteral("Router"), QStringLiteral("Restoring last route: %1").arg(stored));
    return stored;
}

} // namespace tolvex
