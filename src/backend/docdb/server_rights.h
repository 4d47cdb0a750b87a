#pragma once

// The embedded server side (callable functions) reads and writes documents with the service's
// own rights, which the client access rules do not limit. An operation started while the scope is
// open on this thread keeps those rights (the upstream's accessCheck takes them); operations
// started elsewhere or later do not.

namespace tolvex::backend::docdb {

class ServerRightsScope {
public:
    ServerRightsScope();
    ~ServerRightsScope();
    ServerRightsScope(const ServerRightsScope &) = delete;
    ServerRightsScope &operator=(const ServerRightsScope &) = delete;

    static bool active();
};

} // namespace tolvex::backend::docdb
