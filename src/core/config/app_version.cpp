#include "core/config/app_version.h"

#include "platform/state/app_scope.h"

namespace tolvex {

namespace {

// Kept in the application scope, so that every scope (and every test) starts without a version.
struct VersionState {
    QString text;
    int buildNumber = 0;
};

VersionState &versionState()
{
    static VersionState fallback;
    auto *scope = state::AppScope::current();
    return scope ? scope->get<VersionState>() : fallback;
}

} // namespace

QString AppVersion::text() { return versionState().text; }
int AppVersion::buildNumber() { return versionState().buildNumber; }
void AppVersion::set(const QString &version, int buildNumber)
{
    versionState().text = version;
    versionState().buildNumber = buildNumber;
}

} // namespace tolvex
