#pragma once

// Remembers the last route: a location is written to the preferences ("last_route") once it has
// stayed current for a whole second; a newer location replaces a pending one.

#include "platform/clock/timestamp.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tolvex {

class Prefs;

class RoutePersistence : public QObject {
public:
    static constexpr auto debounce = std::chrono::seconds(1);
    static inline const QString key = QStringLiteral("last_route");

    // `prefs` answers the preferences handle, or null while it is not open.
    explicit RoutePersistence(std::function<Prefs *()> prefs, QObject *parent = nullptr);

    void persist(const QString &location);
    // Writes the pending location once its second has passed on the clock (the timer calls it).
    void tick();
    std::optional<QString> pending() const { return m_pending; }

    // Where the next start opens: the stored route when it is a path, else "/billing".
    static QString restoredLocation(const Prefs *prefs);

private:
    std::function<Prefs *()> m_prefs;
    QTimer m_timer;
    std::optional<QString> m_pending;
    Timestamp m_due;
};

} // namespace tolvex
