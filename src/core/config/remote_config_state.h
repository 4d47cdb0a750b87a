#pragma once

#include <QString>

namespace tolvex {

// The remote texts that the start-up reads and the banners show. Empty means nothing to show.
class RemoteConfigState {
public:
    // The running version (set by the start-up), the newest published one and the announcement.
    static QString currentVersion();
    static QString latestVersion();
    static QString announcement();
    static void setCurrentVersion(const QString &version);
    static void setLatestVersion(const QString &version);
    static void setAnnouncement(const QString &text);

    // True when a latest version is known and the running one is lower than it.
    static bool hasNewerVersion();

    // The three-part version test: true when `current` is lower than `other`. An empty `other`
    // or a piece that is not a whole number gives false; only the first three dot-separated
    // pieces count, a missing piece counting as 0.
    static bool isVersionLower(const QString &current, const QString &other);

    // Back to empty texts (tests).
    static void reset();
};

} // namespace tolvex
