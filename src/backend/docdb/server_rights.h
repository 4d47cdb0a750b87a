#pragma once

// The embedded server side (callable functions) reads and writes documents with the service's
// own rights, which the client access rules do not limit. The scope is meant for synchronous
// engine calls only, so no client operation can run while it is open.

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
