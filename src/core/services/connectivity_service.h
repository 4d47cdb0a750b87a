#pragma once

// Whether the shop can work online: the machine has a network connection (the platform's
// reachability report) and, where the shop's documents are hosted, that database answers. The
// status starts online and follows every report from the first real check on.

#include "core/services/live_stream.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QNetworkInformation>
#include <QObject>

#include <memory>

namespace tolvex {

namespace state {
class AppScope;
}

enum class ConnectivityStatus { online, offline };

// "online" or "offline", as the error log records it.
QString connectivityStatusName(ConnectivityStatus status);

// Where reachability comes from: the platform's network information, or a fake installed in the
// application scope by tests.
class ReachabilityBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QNetworkInformation::Reachability reachability() const = 0;

Q_SIGNALS:
    // Every report, also one that repeats the previous value.
    void reachabilityChanged(QNetworkInformation::Reachability reachability);
};

// The platform's network information: the default backend, else any backend that reports
// reachability; null when neither loads.
std::unique_ptr<ReachabilityBackend> makeSystemReachabilityBackend();

// Static operations over state kept in the current application scope.
class ConnectivityService {
public:
    // Checks once, applies the result, then follows every change. Uses the scope's
    // ReachabilityBackend, installing the platform's when the scope has none. Calling it again
    // checks again.
    static QCoro::Task<> initialize();
    // Whether the hosted database answers (the database reports it); offline while it does not,
    // as while the network is down.
    static void setDatabaseReachable(bool reachable);
    // True until the first check says otherwise, and without an application scope.
    static bool isOnline();
    static ConnectivityStatus currentStatus();
    // Whether a first check has been applied.
    static bool hasChecked();
    // Each applied report, also a repeated one. Replays nothing; ConnectivityProvider starts
    // from currentStatus().
    static LiveStream<ConnectivityStatus> statusStream();
};

// The connectivity as an observable value: the current status at once when a check has been
// made (loading before that), then every reported status.
class ConnectivityProvider : public state::AsyncProvider<ConnectivityStatus> {
public:
    explicit ConnectivityProvider(state::AppScope &scope);

private:
    Subscription m_subscription;
};

// True while the connectivity is loading, false when it failed, else whether it is online.
class IsOnlineProvider : public state::StateProvider<bool> {
public:
    explicit IsOnlineProvider(state::AppScope &scope);

private:
    void refresh(const ConnectivityProvider &source);
};

} // namespace tolvex
