#pragma once

// The upstream of a hosted document database, spoken over its gRPC interface. Each queued batch
// becomes one atomic commit (its sentinels as transforms, an update's "exists" precondition, a
// transaction's reads checked in a transaction there), authorised by the signed-in user's ID
// token. A marker document per batch ("delivered_batches/<uid>:<client>-<batch>", named for its
// owner so that nobody else can take it; the rules check that), created in the same
// commit on condition that it does not exist, makes a batch offered again (its answer lost, or
// the program stopped before recording it) recognised and answered as before, never applied
// twice; a batch left over from an earlier run is first looked for under the marker name of
// older versions ("<client>-<batch>") too, in case one of them committed it. It follows the signed-in user's tree ("users/<uid>") with a listen stream, sending back
// what other clients write (and looking up what a complete listing left out before it is taken
// for gone), and runs the database's transactions there while it can be reached.
//
// Access is decided twice: locally, by the same rules as the embedded upstream (a refused write
// fails at once), and by the hosted database's security rules (deploy/docdb.rules).

#include "platform/docdb/upstream.h"

#include <chrono>
#include <memory>

namespace tolvex::docdb {

struct HostedDatabaseAddress {
    // "http://host:port" (plain, an emulator) or "https://host[:port]" (TLS).
    QString url;
    QString projectId;
    QString databaseId = QStringLiteral("(default)");
    // How long the connection waits before it tries again after a failed attempt to connect:
    // the first pause, growing up to the longest, which is as short as the queue's own retry
    // pause so that a link that comes back is in use within seconds; hurry() starts over from
    // the first. (Tests lengthen them to show what hurrying alone brings back.)
    std::chrono::milliseconds firstReconnectPause{1000};
    std::chrono::milliseconds longestReconnectPause{5000};
};

class HostedUpstream : public Upstream {
public:
    // `localRules` decides access on this side (the rules the embedded upstream enforces).
    HostedUpstream(HostedDatabaseAddress address, std::function<AccessCheck(const AuthContext &auth)> localRules);
    ~HostedUpstream() override;

    void checkAccess(const AuthContext &auth, const AccessRequest &request) const override;
    AccessCheck accessCheck(const AuthContext &auth) const override;
    QCoro::Task<Acknowledgement> deliver(const OutboundBatch &batch) override;
    void attach(QObject *context, Downstream downstream) override;
    void detach() override;
    void follow(const AuthContext &auth, bool online, const std::vector<FollowedGroup> &groups) override;
    void startOver() override;
    bool holdsDocuments() const override { return true; }
    // Besides following again at once, the connection tries to connect at once, however long
    // its pause had grown.
    void hurry() override;
    bool confirmUnlisted(const QString &uid, const std::vector<QString> &paths, Timestamp listedAt) override;
    void setIdTokenSource(QObject *home, IdTokenSource source) override;
    std::shared_ptr<RemoteTransaction> beginTransaction(const AuthContext &auth, TransactionWait wait) override;
    std::shared_ptr<ServerSide> serverSide() override;

    // What went out: batches committed, and batches recognised as already committed.
    std::int64_t committedCount() const;
    std::int64_t repeatCount() const;

    // The marker document of a batch.
    static QString markerPath(const QString &uid, const QString &clientId, std::int64_t batchId);

    struct Private;

private:
    std::shared_ptr<Private> d;
};

} // namespace tolvex::docdb
