/*
 * Acknowledges batches of document writes inside the process, keeping a SQLite ledger of client,
 * batch number and server time, so that a batch offered twice gets the time of its first delivery.
 * Access is decided apart from delivery: the check functions pass requests to the rule table
 * unless a ServerRightsScope is active, and deliver() itself checks no rights.
 */
#include "backend/docdb/embedded_upstream.h"

#include "backend/common/sqlite_db.h"
#include "backend/docdb/access_rules.h"
#include "backend/docdb/embedded_database.h"
#include "backend/docdb/server_rights.h"
#include "platform/clock/clock.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/os/disk_space.h"

#include <QDir>
#include <QFileInfo>

namespace tolvex::backend::docdb {

namespace {

using tolvex::docdb::DocDbError;

// A repeat comes only for batches whose acknowledgement the client has not recorded yet, which
// are never this far behind the newest one it sent.
constexpr std::int64_t kLedgerKeeps = 10000;

// The key pairs client with batch, so two clients may use the same batch number, while a second
// row for the same pair is refused.
const char *const kLedgerSchema = "CREATE TABLE IF NOT EXISTS delivered(client TEXT NOT NULL, batch INTEGER NOT NULL, "
                                  "server_time INTEGER NOT NULL, PRIMARY KEY(client, batch)) WITHOUT ROWID";

} // namespace

QString ledgerPathFor(const QString &documentFilePath)
{
    // Only the last suffix is dropped: "documents.sqlite" gives "documents-upstream.sqlite" in the
    // same folder.
    const QFileInfo info(documentFilePath);
    return info.dir().filePath(info.completeBaseName() + QStringLiteral("-upstream.sqlite"));
}

EmbeddedUpstream::EmbeddedUpstream(const QString &ledgerPath) : m_ledger(std::make_unique<SqliteDb>(ledgerPath))
{
    m_ledger->script(kLedgerSchema);
}

EmbeddedUpstream::~EmbeddedUpstream() = default;

void EmbeddedUpstream::checkAccess(const tolvex::docdb::AuthContext &auth, const tolvex::docdb::AccessRequest &request) const
{
    if (ServerRightsScope::active())
        return;
    // Qualified, because the member of the same name hides the free function here.
    docdb::checkAccess(auth, request);
}

tolvex::docdb::AccessCheck EmbeddedUpstream::accessCheck(const tolvex::docdb::AuthContext &auth) const
{
    return embeddedAccessCheck(auth);
}

tolvex::docdb::AccessCheck embeddedAccessCheck(const tolvex::docdb::AuthContext &auth)
{
    // The scope is read once, when the check is built: a check made inside it goes on allowing
    // everything after the scope ends, unlike EmbeddedUpstream::checkAccess, which looks at each
    // call.
    if (ServerRightsScope::active())
        return [](const tolvex::docdb::AccessRequest &) {};
    // Holds its own copy of auth, since the check may outlive the caller's reference.
    return [auth](const tolvex::docdb::AccessRequest &request) { docdb::checkAccess(auth, request); };
}

bool EmbeddedUpstream::grantsRights(const QString &path) const { return path == superAdminRole::kHostedListPath; }

QCoro::Task<tolvex::docdb::Acknowledgement> EmbeddedUpstream::deliver(const tolvex::docdb::OutboundBatch &batch)
{
    // Access was decided when the batch was written (against the same documents); the server
    // side only stamps its time, once per batch.
    tolvex::docdb::Acknowledgement ack;
    ack.accepted = true;
    try {
        const std::vector<SqlRow> seen = m_ledger->select("SELECT server_time FROM delivered WHERE client=?1 AND batch=?2",
                                                          {batch.clientId, batch.id});
        if (!seen.empty()) {
            ++m_repeats;
            ack.serverTime = Timestamp::fromMicros(seen.front().integer(0));
            co_return ack;
        }
        ack.serverTime = Clock::now();
        m_ledger->transaction([&] {
            m_ledger->execute("INSERT INTO delivered(client, batch, server_time) VALUES(?1, ?2, ?3)",
                              {batch.clientId, batch.id, ack.serverTime.micros()});
            // Pruning runs only at multiples of 1000 and per client: batch 12000 deletes that
            // client's rows below 2000, so somewhat more than kLedgerKeeps rows can build up in
            // between.
            if (batch.id % 1000 == 0)
                m_ledger->execute("DELETE FROM delivered WHERE client=?1 AND batch<?2",
                                  {batch.clientId, batch.id - kLedgerKeeps});
        });
    } catch (const SqlError &error) {
        // Not recorded, so not applied: the client offers the batch again later.
        if (error.noSpace()) {
            os::NoSpaceNotice::instance().report(true);
            throw DocDbError(DocDbError::Code::Unavailable,
                             QStringLiteral("The disk is full: the delivery record could not be written (") + QString::fromUtf8(error.what())
                                 + QLatin1Char(')'));
        }
        throw DocDbError(DocDbError::Code::Unavailable, QString::fromUtf8(error.what()));
    }
    // Reached only after a new row is written; a repeat returns earlier and leaves the notice as
    // it was.
    os::NoSpaceNotice::instance().report(false);
    ++m_applied;
    co_return ack;
}

} // namespace tolvex::backend::docdb
