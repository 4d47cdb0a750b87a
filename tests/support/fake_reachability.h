#pragma once

// A network reachability report that tests set by hand, installed in the test's AppScope so that
// ConnectivityService follows it.

#include "core/services/connectivity_service.h"
#include "platform/async/run_sync.h"
#include "platform/state/app_scope.h"

namespace tolvex::test {

class FakeReachability : public ReachabilityBackend {
public:
    using Reach = QNetworkInformation::Reachability;
    explicit FakeReachability(Reach initial) : m_value(initial) {}
    Reach reachability() const override { return m_value; }
    void report(Reach value)
    {
        m_value = value;
        Q_EMIT reachabilityChanged(value);
    }
    void goOnline() { report(Reach::Online); }
    void goOffline() { report(Reach::Disconnected); }

private:
    Reach m_value;
};

// Installs the fake and lets the connectivity service take its first reading from it.
inline FakeReachability &installReachability(state::AppScope &scope, FakeReachability::Reach initial)
{
    auto &backend = scope.install<ReachabilityBackend>(std::make_unique<FakeReachability>(initial));
    async::runSync(ConnectivityService::initialize());
    return static_cast<FakeReachability &>(backend);
}

} // namespace tolvex::test
