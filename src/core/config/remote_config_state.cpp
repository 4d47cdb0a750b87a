/*
 * Holds the remote texts in one process-wide object and compares dotted version numbers.
 * hasNewerVersion() passes the two stored versions to isVersionLower(), which treats unreadable
 * versions as not lower, so a malformed text announces no update.
 */
#include "core/config/remote_config_state.h"

#include <QStringList>

#include <array>
#include <optional>

namespace tolvex {

namespace {

struct Texts {
    QString currentVersion;
    QString latestVersion;
    QString announcement;
};

Texts &texts()
{
    static Texts instance;
    return instance;
}

std::optional<std::array<qint64, 3>> parseVersion(const QString &text)
{
    std::array<qint64, 3> pieces{0, 0, 0};
    const QStringList parts = text.split(QLatin1Char('.'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        const qint64 value = parts[i].toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        if (i < 3)
            pieces[static_cast<std::size_t>(i)] = value;
    }
    return pieces;
}

} // namespace

QString RemoteConfigState::currentVersion() { return texts().currentVersion; }
QString RemoteConfigState::latestVersion() { return texts().latestVersion; }
QString RemoteConfigState::announcement() { return texts().announcement; }
void RemoteConfigState::setCurrentVersion(const QString &version) { texts().currentVersion = version; }
void RemoteConfigState::setLatestVersion(const QString &version) { texts().latestVersion = version; }
void RemoteConfigState::setAnnouncement(const QString &text) { texts().announcement = text; }
void RemoteConfigState::reset() { texts() = Texts{}; }

bool RemoteConfigState::hasNewerVersion()
{
    return !latestVersion().isEmpty() && isVersionLower(currentVersion(), latestVersion());
}

bool RemoteConfigState::isVersionLower(const QString &current, const QString &other)
{
    if (other.isEmpty())
        return false;
    const auto a = parseVersion(current);
    const auto b = parseVersion(other);
    if (!a || !b)
        return false;
    // The first differing piece decides, compared as a number: 1.9.0 is lower than 1.10.0.
    for (std::size_t i = 0; i < 3; ++i) {
        if ((*a)[i] != (*b)[i])
            return (*a)[i] < (*b)[i];
    }
    return false;
}

} // namespace tolvex
