#pragma once

// The running version text and build number, as the start-up's "PackageInfo" step recorded them
// (empty and 0 before it has run, or when it failed). The start-up writes them; telemetry and the
// settings read them here, below the start-up.

#include <QString>

namespace tolvex {

class AppVersion {
public:
    static QString text();
    static int buildNumber();
    static void set(const QString &version, int buildNumber);
};

} // namespace tolvex
