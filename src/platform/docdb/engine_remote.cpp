// The engine's side of an upstream that holds documents of its own (the hosted database): what
// it sends back is merged under the writes still queued here, acknowledgements that it already
// sent back are not applied twice, and transactions run there while it can be reached.

#include "platform/docdb/engine_internal.h"

#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/mutation.h"
#include "platform/docdb/paths.h"
#include "platform/docdb/value_codec.h"
#include "platform/log/debug_log.h"

#include <QRandomGenerator>

#include <limits>

namespace tolvex::docdb {

using namespace engine_detail;

namespace {

// A transaction that keeps meeting other clients' transactions gives up after this many tries.
constexpr int kUpstreamTransactionAttempts = 8;
// Following starts over on a miscount at most this often.
constexpr std::int64_t kStartOverMicros = 60'000'000;

QString treeOf(const QString &uid) { return QStringLiteral("users/") + uid; }

// The collection group a document belongs to: the id of its collection.
QString groupOf(const QString &path) { return paths::lastSegment(paths::parentOf(path)); }

bool inTree(const QString &path, const QString &tree)
{
    return path == tree || (path.size() > tree.size() && path.startsWith(tree) && path[tree.size()] == QLatin1Char('/'));
}

} // namespace

void DocumentDatabase::Engine::attachUpstream()
{
    Downstream downstream;
    downstream.receive = [this](RemoteChanges changes) { receiveRemote(std::move(changes)); };
    downstream.reached = [this](bool reachable) {
        noteUpstreamReached(reachable);
        publish();
    };
    downstream.heard = [this] { ++m_upstreamHeard; };
    m_upstream->attach(m_worker->context(), std::move(downstream));
}

void DocumentDatabase::Engine::followUpstream()
{
    const QString &uid = m_followAuth.uid;
    std::vector<FollowedGroup> groups;
    if (!uid.isEmpty()) {
        // The profile, the groups declared, and those already held here.
        QStringList names{QString()};
        for (const QString &name : m_followedGroups + m_store.collectionGroupsUnder(treeOf(uid))) {
            if (!names.contains(name))
                names << name;
        }
        for (const QString &name : names)
            groups.push_back(FollowedGroup{name, m_store.resumeToken(uid, name)});
        // The user's own documents of shared collections, and the collections under them.
        QStringList shared;
        for (const OwnedCollection &owned : m_ownedCollections) {
            groups.push_back(FollowedGroup{owned.path, m_store.resumeToken(uid, owned.path), true, owned.ownerField});
            shared << owned.path;
            for (const QString &document : ownedDocuments(owned, uid)) {
                for (const QString &sub : owned.subcollections) {
                    const QString path = document + QLatin1Char('/') + sub;
                    groups.push_back(FollowedGroup{path, m_store.resumeToken(uid, path), true, QString()});
                    shared << path;
                }
            }
        }
        m_sharedNow = shared;
        m_followedNow = names + shared;
    } else {
        m_followedNow.clear();
        m_sharedNow.clear();
    }
    // Another user, or the network back: everything comes up to date again.
    if (m_followStarted != std::pair(uid, m_networkEnabled)) {
        m_followStarted = {uid, m_networkEnabled};
        m_groupsUpToDate.clear();
    }
    noteFollowedCurrent();
    m_upstream->follow(m_followAuth, m_networkEnabled, groups);
}

void DocumentDatabase::Engine::noteFollowedCurrent()
{
    // Without an upstream that holds documents, the local copy is everything there is.
    const bool local = !m_upstream->holdsDocuments();
    const bool current = local
                         || (m_networkEnabled && !m_followedNow.isEmpty()
                             && std::all_of(m_followedNow.begin(), m_followedNow.end(), [this](const QString &group) {
                                    return m_groupsUpToDate.count(group) > 0;
                                }));
    const bool profile = profileFollowedFor(m_followAuth.uid);
    if (current == m_followedCurrent.load() && profile == m_profileFollowed)
        return;
    m_followedCurrent = current;
    m_profileFollowed = profile;
    m_outbox.deliveries.push_back([this] {
        ++m_windowFollowingGeneration;
        Q_EMIT m_owner->upstreamStateChanged();
    });
}

bool DocumentDatabase::Engine::profileFollowedFor(const QString &uid)
{
    if (!m_upstream->holdsDocuments())
        return true;
    if (uid.isEmpty() || uid != m_followAuth.uid)
        return false;
    if (m_groupsUpToDate.count(QString()) > 0)
        return true;
    try {
        return !m_store.resumeToken(uid, QString()).isEmpty();
    } catch (const std::exception &) {
        return false; // a damaged file: the profile load fails with its own error
    }
}

void DocumentDatabase::Engine::noteUpstreamReached(bool reached)
{
    if (reached && m_retryDelayMs > 0 && !m_delivering) {
        m_retryDelayMs = 0;
        m_deliveryScheduled = false; // the pending retry finds nothing left to do
        startDelivery();
    }
    if (reached == m_upstreamReachable)
        return;
    m_upstreamReachable = reached;
    // It answers again: whatever still waits out a pause (following, the connection) goes now.
    if (reached)
        m_upstream->hurry();
    m_outbox.deliveries.push_back([this, reached] {
        m_windowUpstreamReachable = reached;
        Q_EMIT m_owner->upstreamStateChanged();
    });
}

void DocumentDatabase::Engine::followGroup(const QString &collectionId)
{
    if (m_followedGroups.contains(collectionId))
        return;
    m_followedGroups << collectionId;
    followUpstream();
}

void DocumentDatabase::Engine::followOwned(const OwnedCollection &owned)
{
    if (std::any_of(m_ownedCollections.begin(), m_ownedCollections.end(), [&](const OwnedCollection &known) { return known.path == owned.path; }))
        return;
    m_ownedCollections.push_back(owned);
    followUpstream();
}

QStringList DocumentDatabase::Engine::ownedDocuments(const OwnedCollection &owned, const QString &uid)
{
    QStringList documents;
    for (const QString &path : m_store.remotePathsUnder(owned.path)) {
        if (paths::parentOf(path) != owned.path)
            continue; // a document of a collection under it
        try {
            const std::optional<Map> document = readLocal(path);
            const Value *owner = document ? document->find(owned.ownerField) : nullptr;
            if (owner && *owner == Value(uid))
                documents << path;
        } catch (const DocDbError &) {
            // Unreadable here: its collections wait until it is sent again.
        }
    }
    return documents;
}

std::optional<QString> DocumentDatabase::Engine::followedGroupOf(const QString &path, const QString &tree) const
{
    if (inTree(path, tree))
        return groupOf(path);
    const QString collection = paths::parentOf(path);
    if (m_sharedNow.contains(collection))
        return collection;
    return std::nullopt;
}

std::vector<QString> DocumentDatabase::Engine::remotePathsOf(const QString &group, const QString &tree)
{
    std::vector<QString> found;
    for (const OwnedCollection &owned : m_ownedCollections) {
        if (owned.path == group) {
            // The user's own only: another account's, kept here from before, is none of this listing's.
            for (const QString &path : ownedDocuments(owned, m_followAuth.uid))
                found.push_back(path);
            return found;
        }
    }
    if (m_sharedNow.contains(group)) {
        for (const QString &path : m_store.remotePathsUnder(group)) {
            if (paths::parentOf(path) == group)
                found.push_back(path);
        }
        return found;
    }
    for (const QString &path : m_store.remotePathsUnder(tree)) {
        if (groupOf(path) == group)
            found.push_back(path);
    }
    return found;
}

void DocumentDatabase::Engine::hurryUpstream()
{
    m_upstream->hurry();
    if (m_retryDelayMs > 0 && !m_delivering) {
        m_retryDelayMs = 0;
        m_deliveryScheduled = false; // the pending retry finds nothing left to do
        startDelivery();
    }
}

std::optional<std::int64_t> DocumentDatabase::Engine::heldBehind(const RemoteChanges &changes) const
{
    // The batches out are the first of the queue.
    const std::size_t out = m_answered + m_inFlight.size();
    if (out == 0 || changes.documents.empty())
        return std::nullopt;
    std::unordered_set<QString> sending;
    for (std::size_t b = 0; b < out && b < m_outbound.size(); ++b) {
        for (const WriteBatch::Write &write : m_outbound[b].batch.writes)
            sending.insert(write.path);
    }
    const bool touched = std::any_of(changes.documents.begin(), changes.documents.end(),
                                     [&sending](const RemoteDocument &doc) { return sending.count(doc.path) > 0; });
    if (!touched)
        return std::nullopt;
    return m_outbound[std::min(out, m_outbound.size()) - 1].seq;
}

void DocumentDatabase::Engine::receiveRemote(RemoteChanges changes)
{
    noteUpstreamReached(true);
    // What came back may already hold a batch still on its way, whose acknowledgement is not
    // recorded yet: shown now, under that batch replayed once more, it would show the batch
    // twice. It waits for the answers of the batches out when it came (never for later ones,
    // which it cannot hold), and what comes after it waits behind it.
    std::optional<std::int64_t> until = heldBehind(changes);
    if (until || !m_heldRemote.empty()) {
        m_heldRemote.push_back(HeldRemote{std::move(changes), until.value_or(std::numeric_limits<std::int64_t>::min())});
        return;
    }
    try {
        applyRemote(changes);
    } catch (const std::exception &error) {
        debugLog::failure(kEngineComponent, QStringLiteral("Could not take in what the upstream sent: %1").arg(QString::fromUtf8(error.what())));
    }
    publish();
}

void DocumentDatabase::Engine::applyHeldRemote()
{
    while (!m_heldRemote.empty()) {
        // Due once no batch it waits for is out any more (recorded, or offered again later).
        const bool out = m_answered + m_inFlight.size() > 0 && !m_outbound.empty() && m_outbound.front().seq <= m_heldRemote.front().until;
        if (out)
            return;
        const RemoteChanges changes = std::move(m_heldRemote.front().changes);
        m_heldRemote.pop_front();
        try {
            applyRemote(changes);
        } catch (const std::exception &error) {
            debugLog::failure(kEngineComponent,
                              QStringLiteral("Could not take in what the upstream sent: %1").arg(QString::fromUtf8(error.what())));
        }
    }
}

void DocumentDatabase::Engine::applyRemote(const RemoteChanges &changes)
{
    if (changes.uid.isEmpty() || changes.uid != m_followAuth.uid || m_store.isDamaged())
        return; // a tree no longer followed
    const QString tree = treeOf(changes.uid);
    std::vector<SettledView> changed;
    std::unordered_set<QString> listed;
    std::vector<QString> unlisted; // known from the upstream, left out of a complete listing
    bool lookingUp = false;
    bool ownedChanged = false; // a shared document came or went: its collections may too
    // Like an acknowledgement: lost at power loss, it is sent again from the last resume token.
    m_store.begin(/*durable=*/false);
    try {
        for (const RemoteDocument &doc : changes.documents) {
            const std::optional<QString> group = followedGroupOf(doc.path, tree);
            if (!group)
                continue;
            listed.insert(doc.path);
            ownedChanged = ownedChanged || std::any_of(m_ownedCollections.begin(), m_ownedCollections.end(), [&](const OwnedCollection &owned) {
                               return owned.path == *group;
                           });
            const std::optional<SqliteStore::RemoteVersion> known = m_store.remoteVersion(doc.path);
            if (known && known->version > doc.version.micros())
                continue; // older than what an acknowledgement already put here
            m_store.putRemoteVersion(doc.path, {doc.version.micros(), doc.data.has_value()});
            if (auto view = settleRemote(doc.path, doc.data))
                changed.push_back(std::move(*view));
        }
        const auto noteUnlisted = [&](const QString &path) {
            if (listed.count(path))
                return;
            const std::optional<SqliteStore::RemoteVersion> known = m_store.remoteVersion(path);
            if (known && known->version > changes.readTime.micros())
                return; // written there after the listing was taken
            unlisted.push_back(path);
        };
        bool treeListed = false;
        for (const QString &group : changes.completeGroups) {
            if (m_sharedNow.contains(group)) {
                for (const QString &path : remotePathsOf(group, tree))
                    noteUnlisted(path);
            } else {
                treeListed = treeListed || !group.isEmpty(); // the profile is a document, not a group
            }
        }
        if (treeListed) {
            for (const QString &path : m_store.remotePathsUnder(tree)) {
                if (changes.completeGroups.contains(groupOf(path)))
                    noteUnlisted(path);
            }
        }
        if (!unlisted.empty()) {
            // Looked up first where the upstream can; taken as gone otherwise.
            lookingUp = m_upstream->confirmUnlisted(changes.uid, unlisted, changes.readTime);
            if (!lookingUp) {
                for (const QString &path : unlisted) {
                    m_store.putRemoteVersion(path, {changes.readTime.micros(), false});
                    if (auto view = settleRemote(path, std::nullopt))
                        changed.push_back(std::move(*view));
                }
            }
        }
        // A group with documents still to look up is listed in full again after a restart.
        for (const QString &group : changes.coveredGroups) {
            const bool doubtful = lookingUp && std::any_of(unlisted.begin(), unlisted.end(), [&](const QString &path) {
                return followedGroupOf(path, tree) == group;
            });
            m_store.setResumeToken(changes.uid, group, doubtful ? QByteArray() : changes.resumeToken);
        }
        m_store.commit();
    } catch (...) {
        m_store.rollback();
        throw;
    }
    markSettled(changed);
    flushListeners();
    for (const QString &group : changes.coveredGroups)
        m_groupsUpToDate.insert(group);
    if (ownedChanged)
        followUpstream(); // the collections under a new document of the user's are followed too
    else
        noteFollowedCurrent();

    for (const auto &[group, expected] : changes.expectedCounts) {
        const auto known = static_cast<std::int64_t>(remotePathsOf(group, tree).size());
        if (known == expected)
            continue;
        const Timestamp now = Clock::now();
        if (m_lastStartOver && now.micros() - m_lastStartOver->micros() < kStartOverMicros)
            return;
        m_lastStartOver = now;
        debugLog::warning(kEngineComponent, QStringLiteral("The upstream holds %1 records of %2's %3, %4 are known here: following starts over")
                                                .arg(expected)
                                                .arg(changes.uid, group)
                                                .arg(known));
        for (const QString &covered : changes.coveredGroups)
            m_store.setResumeToken(changes.uid, covered, {});
        m_upstream->startOver();
        return;
    }
}

std::optional<DocumentDatabase::Engine::SettledView> DocumentDatabase::Engine::settleRemote(const QString &path, const std::optional<Map> &data)
{
    if (!isPending(path))
        return replaceLocal(path, data);
    // The acknowledged copy is the upstream's; the view shows the queued writes on top of it
    // (with their local estimates) until the last of them is acknowledged.
    m_store.putBase(path, encodeOptional(data));
    if (auto created = m_createdByQueue.find(path); created != m_createdByQueue.end())
        created->second = true; // the row holds from now on
    std::optional<Map> local = data;
    for (const PendingBatch &pending : m_outbound) {
        for (const WriteBatch::Write &write : pending.batch.writes) {
            if (write.path != path)
                continue;
            try {
                local = mutation::apply(local, write, pending.batch.localTime);
            } catch (const DocDbError &) {
                // An update of a document that is gone there: refused when it is delivered.
            }
        }
    }
    m_staleLocal.insert(path);
    return replaceLocal(path, local);
}

std::optional<DocumentDatabase::Engine::SettledView> DocumentDatabase::Engine::replaceLocal(const QString &path,
                                                                                            const std::optional<Map> &local)
{
    const QString collection = paths::parentOf(path);
    const QString id = paths::lastSegment(path);
    std::optional<Map> current;
    bool readable = true;
    try {
        current = readLocal(path);
    } catch (const DocDbError &error) {
        if (error.code() == Code::FailedPrecondition)
            throw; // the file itself is damaged
        readable = false; // replaced by the upstream's copy
    }
    if (readable && current == local)
        return std::nullopt;
    const Map *previous = readable && current ? &*current : nullptr;
    if (local)
        m_store.putDocument(collection, id, codec::encodeMap(*local), previous, *local);
    else
        m_store.removeDocument(collection, id, previous);
    SettledView view{path, nullptr, nullptr, readable};
    if (readable && current)
        view.before = std::make_shared<const Map>(std::move(*current));
    if (local)
        view.after = std::make_shared<const Map>(*local);
    return view;
}

void DocumentDatabase::Engine::markSettled(std::vector<SettledView> &views)
{
    for (SettledView &view : views) {
        countWrite(view.path);
        markChanged(view.path, std::move(view.before), std::move(view.after), view.beforeKnown);
    }
}

bool DocumentDatabase::Engine::sentBackWith(const QString &path, const Acknowledgement &ack)
{
    if (!ack.version)
        return false;
    const std::optional<SqliteStore::RemoteVersion> known = m_store.remoteVersion(path);
    return known && known->version >= ack.version->micros();
}

void DocumentDatabase::Engine::recordUpstreamVersions(const OutboundBatch &batch, const Acknowledgement &ack)
{
    if (!ack.version || batch.auth.uid.isEmpty())
        return;
    // Only the followed tree needs them: what is sent back is compared with them.
    const QString tree = treeOf(batch.auth.uid);
    std::unordered_map<QString, bool> present;
    for (const WriteBatch::Write &write : batch.writes) {
        if (inTree(write.path, tree))
            present[write.path] = write.kind != WriteBatch::Write::Kind::Delete;
    }
    for (const auto &[path, exists] : present) {
        const std::optional<SqliteStore::RemoteVersion> known = m_store.remoteVersion(path);
        if (!known || known->version < ack.version->micros())
            m_store.putRemoteVersion(path, {ack.version->micros(), exists});
    }
}

QCoro::Task<std::optional<bool>> DocumentDatabase::Engine::runUpstreamTransaction(std::function<QCoro::Task<>(Transaction &)> body,
                                                                                   TransactionWait wait)
{
    const std::shared_ptr<bool> alive = m_alive;
    for (int attempt = 0; attempt < kUpstreamTransactionAttempts; ++attempt) {
        std::shared_ptr<RemoteTransaction> remote = m_upstream->beginTransaction(m_windowAuth, wait);
        if (!remote)
            co_return std::nullopt;
        if (attempt > 0) {
            // Out of step with the other client's next try.
            const int pause = (10 << std::min(attempt, 5)) + static_cast<int>(QRandomGenerator::global()->bounded(20));
            co_await async::delay(std::chrono::milliseconds(pause));
            if (!*alive)
                co_return std::nullopt;
        }
        Transaction transaction(m_owner);
        transaction.readFrom(remote);
        std::vector<WriteBatch::Write> writes;
        Acknowledgement ack;
        try {
            co_await body(transaction);
            writes = transaction.batch().writes();
            for (const WriteBatch::Write &write : writes)
                mutation::validate(write);
            ack = co_await remote->commit(writes);
        } catch (const DocDbError &error) {
            if (error.code() == Code::Aborted)
                continue;
            if (error.code() == Code::Unavailable) {
                debugLog::warning(kEngineComponent, QStringLiteral("A transaction runs here: %1").arg(QString::fromUtf8(error.what())));
                co_return std::nullopt;
            }
            throw;
        }
        if (!*alive)
            throw DatabaseClosedError();
        std::function<bool()> job = [this, writes, reads = transaction.upstreamReads(), ack] {
            recordUpstreamCommit(writes, reads, ack);
            return true;
        };
        co_await call<bool>(std::move(job));
        co_return true;
    }
    throw DocDbError(Code::Aborted, QStringLiteral("The transaction kept meeting other writes; try again"));
}

void DocumentDatabase::Engine::recordUpstreamCommit(const std::vector<WriteBatch::Write> &writes,
                                                    const std::vector<std::pair<QString, std::optional<Map>>> &reads,
                                                    const Acknowledgement &ack)
{
    // What the upstream holds now: what the transaction read there (unchanged until its commit)
    // with its writes on top; documents it did not read start from the acknowledged copy here.
    std::unordered_map<QString, std::optional<Map>> states;
    std::vector<QString> order;
    for (const auto &[path, data] : reads) {
        if (states.emplace(path, data).second)
            order.push_back(path);
    }
    for (const WriteBatch::Write &write : writes) {
        auto at = states.find(write.path);
        if (at == states.end()) {
            at = states.emplace(write.path, acknowledgedState({}, write.path)).first;
            order.push_back(write.path);
        }
        at->second = mutation::apply(at->second, write, ack.serverTime);
    }
    std::vector<SettledView> changed;
    const QString tree = treeOf(m_followAuth.uid);
    m_store.begin();
    try {
        for (const QString &path : order) {
            const std::optional<Map> &state = states.at(path);
            if (ack.version && !m_followAuth.uid.isEmpty() && inTree(path, tree)) {
                const std::optional<SqliteStore::RemoteVersion> known = m_store.remoteVersion(path);
                if (known && known->version > ack.version->micros())
                    continue; // sent back newer already
                m_store.putRemoteVersion(path, {ack.version->micros(), state.has_value()});
            }
            if (auto view = settleRemote(path, state))
                changed.push_back(std::move(*view));
        }
        m_store.commit();
    } catch (...) {
        m_store.rollback();
        throw;
    }
    markSettled(changed);
    flushListeners();
}

} // namespace tolvex::docdb
