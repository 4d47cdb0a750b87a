#include "backend/docdb/embedded_upstream.h"

#include "backend/docdb/access_rules.h"
#include "backend/docdb/server_rights.h"
#include "platform/clock/clock.h"

namespace tolvex::backend::docdb {

void EmbeddedUpstream::checkAccess(const tolvex::docdb::AuthContext &auth, const tolvex::docdb::AccessRequest &request) const
{
    if (ServerRightsScope::active())
        return;
    docdb::checkAccess(auth, request);
}

QCoro::Task<tolvex::docdb::Acknowledgement> EmbeddedUpstream::deliver(tolvex::docdb::OutboundBatch batch)
{
    // Access was decided when the batch was written (against the same documents); the server
    // side only stamps its time.
    Q_UNUSED(batch);
    tolvex::docdb::Acknowledgement ack;
    ack.accepted = true;
    ack.serverTime = Clock::now();
    co_return ack;
}

} // namespace tolvex::backend::docdb
