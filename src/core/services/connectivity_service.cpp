/*
 * Combines two facts, whether the network is up and whether the shop's database answers, into one
 * online or offline status. Both are kept in a state object in the current application scope; a
 * change to either recomputes the status and broadcasts it. Initializing connects the state to a
 * reachability backend and applies its present value. The connectivity provider starts from the
 * stored status and follows the broadcasts, and the online provider reduces that to a yes or no.
 */
#include "core/services/connectivity_service.h"

#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

namespace tolvex {

namespace {
const QString kConnectivityComponent = QStringLiteral("Connectivity");

// Adapts Qt's network information to the backend interface by passing its signal straight on. The
// information object is Qt's own single instance, so the pointer is borrowed and not deleted here.
class SystemReachability : public ReachabilityBackend {
public:
    explicit SystemReachability(QNetworkInformation *info) : m_info(info)
    {
        connect(info, &QNetworkInformation::reachabilityChanged, this, &ReachabilityBackend::reachabilityChanged);
    }
    QNetworkInformation::Reachability reachability() const override { return m_info->reachability(); }

private:
    QNetworkInformation *m_info;
};

// The defaults describe the time before a check: online, but not checked. The status is derived
// from the two flags, so change a flag and call report() instead of setting it directly.
struct ConnectivityState {
    ConnectivityStatus status = ConnectivityStatus::online;
    bool checked = false;
    bool networkUp = true;
    bool databaseReachable = true;
    // Not owned; the backend lives in the application scope.
    ReachabilityBackend *backend = nullptr;
    QMetaObject::Connection connection;
    Broadcaster<ConnectivityStatus> broadcaster;

    // The connected handler holds a plain pointer to this state, which is no QObject, so Qt cannot
    // drop the connection by itself when the state goes.
    ~ConnectivityState() { QObject::disconnect(connection); }

    void apply(QNetworkInformation::Reachability reachability)
    {
        // Only a definite Disconnected counts as down. Unknown, Local and Site all count as up, so
        // a backend that cannot tell does not put the shop offline.
        networkUp = reachability != QNetworkInformation::Reachability::Disconnected;
        // Set before reporting, so a listener that asks during the broadcast already finds the
        // check made.
        checked = true;
        report();
    }
    void report()
    {
        // Both must hold: a working network with a silent database is offline, and so is the
        // reverse.
        status = networkUp && databaseReachable ? ConnectivityStatus::online : ConnectivityStatus::offline;
        broadcaster.add(status);
    }
};

ConnectivityState *connectivityCurrentState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<ConnectivityState>() : nullptr;
}
} // namespace

QString connectivityStatusName(ConnectivityStatus status)
{
    return status == ConnectivityStatus::online ? QStringLiteral("online") : QStringLiteral("offline");
}

std::unique_ptr<ReachabilityBackend> makeSystemReachabilityBackend()
{
    // Without NetworkManager the default backend does not load; any backend that can tell
    // reachability will do.
    if (!QNetworkInformation::instance() && !QNetworkInformation::loadDefaultBackend()
        && !QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability))
        return nullptr;
    // Fetched again because the instance exists only once a backend has been loaded.
    auto *info = QNetworkInformation::instance();
    // The default backend may load and still not report reachability, so support is tested
    // separately.
    if (!info || !info->supports(QNetworkInformation::Feature::Reachability))
        return nullptr;
    return std::make_unique<SystemReachability>(info);
}

// The first successful call finds and connects the backend; later calls skip that and only read
// the value again, so handlers do not pile up.
QCoro::Task<> ConnectivityService::initialize()
{
    auto *scope = state::AppScope::current();
    if (!scope)
        co_return;
    ConnectivityState &state = scope->get<ConnectivityState>();
    if (!state.backend) {
        // A backend already in the scope wins, which is how a fake replaces the platform's.
        state.backend = scope->find<ReachabilityBackend>();
        if (!state.backend) {
            if (auto system = makeSystemReachabilityBackend()) {
                state.backend = &scope->install<ReachabilityBackend>(std::move(system));
            } else {
                debugLog::warning(kConnectivityComponent, QStringLiteral("No network reachability backend; assuming online"));
                // The status stays online and unchecked, and the backend stays null, so a later
                // call searches again.
                co_return;
            }
        }
        // The state disconnects in its destructor, so it outlives every call.
        ConnectivityState *target = &state;
        state.connection = QObject::connect(state.backend, &ReachabilityBackend::reachabilityChanged, state.backend,
                                            [target](QNetworkInformation::Reachability reachability) {
                                                target->apply(reachability);
                                            });
    }
    // Read after connecting, so that a change between the two steps is not missed.
    state.apply(state.backend->reachability());
    co_return;
}

// A repeated value is dropped without a broadcast, unlike a repeated network report. When the
// database answers again while the network is down, listeners are told, but the status remains
// offline.
void ConnectivityService::setDatabaseReachable(bool reachable)
{
    ConnectivityState *state = connectivityCurrentState();
    if (!state || state->databaseReachable == reachable)
        return;
    state->databaseReachable = reachable;
    debugLog::line(reachable ? QStringLiteral("✅") : QStringLiteral("⚠️"), kConnectivityComponent,
                   reachable ? QStringLiteral("The shop's database answers again") : QStringLiteral("The shop's database cannot be reached"));
    state->report();
}

bool ConnectivityService::isOnline() { return currentStatus() == ConnectivityStatus::online; }

ConnectivityStatus ConnectivityService::currentStatus()
{
    const auto *state = connectivityCurrentState();
    return state ? state->status : ConnectivityStatus::online;
}

bool ConnectivityService::hasChecked()
{
    const auto *state = connectivityCurrentState();
    return state && state->checked;
}

LiveStream<ConnectivityStatus> ConnectivityService::statusStream()
{
    auto *state = connectivityCurrentState();
    return state ? state->broadcaster.stream() : LiveStream<ConnectivityStatus>();
}

// Without a completed check no value is set, which leaves the provider loading until the first
// broadcast. The stored status has to be read here because the stream does not repeat it.
ConnectivityProvider::ConnectivityProvider(state::AppScope &)
{
    if (ConnectivityService::hasChecked())
        set(state::AsyncValue<ConnectivityStatus>::data(ConnectivityService::currentStatus()));
    m_subscription = ConnectivityService::statusStream().listen(
        [this](const ConnectivityStatus &status) { set(state::AsyncValue<ConnectivityStatus>::data(status)); },
        [this](const QString &error) { set(state::AsyncValue<ConnectivityStatus>::error(error)); });
}

// Takes the present value first, then recomputes at each change of the source.
IsOnlineProvider::IsOnlineProvider(state::AppScope &scope)
{
    auto &source = scope.get<ConnectivityProvider>();
    refresh(source);
    QObject::connect(&source, &ProviderBase::changed, this, [this, &source] { refresh(source); });
}

// Loading is tested first and gives true, matching the online status assumed before a check; an
// error gives false. The value is read only once both are ruled out.
void IsOnlineProvider::refresh(const ConnectivityProvider &source)
{
    const auto &value = source.value();
    if (value.isLoading())
        set(true);
    else if (value.hasError())
        set(false);
    else
        set(value.value() == ConnectivityStatus::online);
}

} // namespace tolvex
