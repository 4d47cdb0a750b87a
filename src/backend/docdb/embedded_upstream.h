#pragma once

// The embedded stand-in for the hosted database's server side: it decides access with the rule
// table and acknowledges each batch of writes at once (while the client's network is enabled),
// stamping it with the server's time. The documents themselves live in the client's file, which
// on this machine is the server's copy too.

#include "platform/docdb/upstream.h"

namespace tolvex::backend::docdb {

class EmbeddedUpstream : public tolvex::docdb::Upstream {
public:
    void checkAccess(const tolvex::docdb::AuthContext &auth, const tolvex::docdb::AccessRequest &request) const override;
    QCoro::Task<tolvex::docdb::Acknowledgement> deliver(tolvex::docdb::OutboundBatch batch) override;
};

} // namespace tolvex::backend::docdb
