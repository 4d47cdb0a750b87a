#pragma once

// The embedded stand-in for the hosted database's server side: it decides access with the rule
// table and acknowledges each batch of writes at once (while the client's network is enabled),
// stamping it with the server's time. The documents themselves live in the client's file, which
// on this machine is the server's copy too. A ledger file of its own keeps the batches it has
// acknowledged, so that a batch offered again gets the first answer and is not applied twice.

#include "platform/docdb/upstream.h"

#include <memory>

namespace tolvex::backend {
class SqliteDb;
}

namespace tolvex::backend::docdb {

class EmbeddedUpstream : public tolvex::docdb::Upstream {
public:
    // `ledgerPath`: the file of acknowledged batch ids (created, owner-only, when missing).
    explicit EmbeddedUpstream(const QString &ledgerPath);
    ~EmbeddedUpstream() override;

    void checkAccess(const tolvex::docdb::AuthContext &auth, const tolvex::docdb::AccessRequest &request) const override;
    // Inside a ServerRightsScope, the service's own rights; else the rules for `auth`.
    tolvex::docdb::AccessCheck accessCheck(const tolvex::docdb::AuthContext &auth) const override;
    // The hosted administrators' list grants the console's rights.
    bool grantsRights(const QString &path) const override;
    QCoro::Task<tolvex::docdb::Acknowledgement> deliver(const tolvex::docdb::OutboundBatch &batch) override;

    // How many batches were applied, and how many repeats were answered without applying.
    std::int64_t appliedCount() const { return m_applied; }
    std::int64_t repeatCount() const { return m_repeats; }

private:
    std::unique_ptr<SqliteDb> m_ledger;
    std::int64_t m_applied = 0;
    std::int64_t m_repeats = 0;
};

// The ledger file kept beside a document file ("documents.sqlite" -> "documents-upstream.sqlite").
QString ledgerPathFor(const QString &documentFilePath);

} // namespace tolvex::backend::docdb
