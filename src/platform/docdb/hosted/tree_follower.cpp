/*
 * Keeps one listen stream in step with the user, the online state and the groups given to
 * follow(), and turns what it brings into RemoteChanges. Changes collect through onResponse() and
 * note() until onTargetChange() sees a view that is consistent for every target, which handOver()
 * passes on with the new resume token. A stream that falls silent is restarted at once, one that
 * fails waits in retryLater() first. close() raises m_generation, so timers, a token still being
 * fetched and callbacks of an earlier stream find another number and do nothing.
 */
#include "platform/docdb/hosted/tree_follower.h"

#include "platform/docdb/paths.h"
#include "platform/log/debug_log.h"

#include <QThread>
#include <QTimer>

#include <algorithm>

namespace tolvex::docdb::hosted {

namespace {
const QString kFollowerComponent = QStringLiteral("HostedDatabase");
// How long a target may wait to become current with nothing said of it, at first and at most.
constexpr int kSilenceLimitMs = 10'000;
constexpr int kLongestSilenceLimitMs = 5 * 60'000;
// The longest pause before following starts again after the database did not answer.
constexpr int kLongestRetryMs = 5000;
} // namespace

// The thread is read from m_wiring, not from the parameter, which has been moved from by then;
// this relies on m_wiring being declared before m_homeThread. The context must not be null.
TreeFollower::TreeFollower(Wiring wiring)
    : m_wiring(std::move(wiring)), m_homeThread(m_wiring.context->thread()), m_silenceLimitMs(kSilenceLimitMs)
{
}

// Calls close() rather than stop(), so the thread check is left out here. Once m_alive goes with
// the members, pending timers and a suspended open() see it expired and do not touch the follower.
TreeFollower::~TreeFollower() { close(); }

void TreeFollower::assertOnHomeThread() const
{
    // Checks debug builds only: with QT_NO_DEBUG the macro expands to nothing, and a call from
    // another thread goes unnoticed.
    Q_ASSERT_X(QThread::currentThread() == m_homeThread, "TreeFollower", "called off the database's own thread");
}

// Brings the target list in line with `groups`. A change of user or online state restarts the
// whole stream; otherwise an open stream stays and only gets the targets that were added or
// removed.
void TreeFollower::follow(const QString &uid, bool online, const std::vector<FollowedGroup> &groups)
{
    assertOnHomeThread();
    const bool restarting = uid != m_uid || online != m_online;
    // The targets hold resume tokens and listing state of the previous user, which mean nothing
    // for the next one.
    if (uid != m_uid)
        m_targets.clear();
    m_uid = uid;
    m_online = online;
    // A group no longer followed (the shared document that held it is gone) leaves the stream.
    std::erase_if(m_targets, [&](const Target &target) {
        const bool listed = std::any_of(groups.begin(), groups.end(), [&](const FollowedGroup &group) { return group.collectionId == target.group; });
        // On a restart the old stream is cancelled anyway, so the removal is only sent to a stream
        // that stays.
        if (!listed && m_stream && !restarting)
            m_stream->send(removeTargetRequest(target.id));
        return !listed;
    });
    // New targets are appended, so those from index `before` on are the ones the open stream has
    // not been told of.
    const std::size_t before = m_targets.size();
    for (const FollowedGroup &group : groups) {
        // A target already known keeps its own resume token, which handOver() moves forward; the
        // token passed in with the group is used for new targets only.
        const bool known = std::any_of(m_targets.begin(), m_targets.end(), [&](const Target &t) { return t.group == group.collectionId; });
        if (!known)
            m_targets.push_back(Target{.id = m_nextTarget++,
                                       .group = group.collectionId,
                                       .resumeToken = group.resumeToken,
                                       .shared = group.shared,
                                       .ownerField = group.ownerField,
                                       .listing = group.resumeToken.isEmpty()});
    }
    if (restarting) {
        restart();
        return;
    }
    // Another group while the stream is open: one more target on it.
    for (std::size_t i = before; m_stream && i < m_targets.size(); ++i) {
        // Left at 0, the time last heard would make the new target look silent at the first check.
        m_targets[i].heardAtMs = steadyMillis();
        m_stream->send(addTargetRequest(m_targets[i]));
    }
    // The timer chain of watchTargets() ends once every target is current, so added targets need a
    // new one.
    if (m_stream && before < m_targets.size())
        watchTargets(m_generation);
}

// Without a resume token addTargetRequest() asks for the target from the beginning, so the next
// consistent view names every group as complete.
void TreeFollower::startOver()
{
    assertOnHomeThread();
    for (Target &target : m_targets) {
        target.resumeToken.clear();
        target.listing = true;
    }
    restart();
}

// Acts only during the pause set by retryLater(); an open stream or a token being fetched is left
// alone. The pause starts over too, so the next failure waits 1000 ms again.
void TreeFollower::hurry()
{
    assertOnHomeThread();
    if (m_waitingToRetry) {
        m_retryMs = 0;
        restart();
    }
}

// Targets and their resume tokens stay. With m_online false a later follow() that is online counts
// as a change and restarts from those tokens.
void TreeFollower::stop()
{
    assertOnHomeThread();
    m_online = false;
    close();
}

void TreeFollower::close()
{
    // Raised before the cancel, so that an end reported because of it is ignored by onEnd() and
    // does not start a retry.
    ++m_generation;
    m_waitingToRetry = false;
    if (m_stream)
        m_stream->cancel();
    m_stream.reset();
    for (Target &target : m_targets) {
        target.current = false;
        // A listing cut off halfway has no token yet and must be done again in full; a target with
        // a token resumes from it.
        target.listing = target.resumeToken.isEmpty();
    }
    // Dropping what was gathered loses nothing: the tokens move forward only in handOver(), so the
    // resumed stream brings these changes again.
    m_changes.clear();
    m_expectedCounts.clear();
    m_newlyCurrent = false;
}

void TreeFollower::restart()
{
    // Closes even when nothing may be opened, for example after the last group went. open() gets
    // the generation as close() left it; its task is not awaited and runs on by itself.
    close();
    if (m_online && !m_uid.isEmpty() && !m_targets.empty())
        open(m_generation);
}

google::firestore::v1::ListenRequest TreeFollower::addTargetRequest(const Target &target) const
{
    google::firestore::v1::ListenRequest request;
    request.set_database(m_wiring.names->database());
    google::firestore::v1::Target *wanted = request.mutable_add_target();
    wanted->set_target_id(target.id);
    const std::string profile = m_wiring.names->document(QStringLiteral("users/") + m_uid);
    if (target.group.isEmpty()) {
        wanted->mutable_documents()->add_documents(profile);
    } else if (target.shared) {
        // One collection by its path, narrowed to the user's own documents where it says whose
        // they are (the access rules allow no wider listing).
        const QString parent = paths::parentOf(target.group);
        auto *query = wanted->mutable_query();
        // A group "teams/t1/notes" is asked for as collection "notes" under the document
        // "teams/t1"; a collection with no parent is asked for under the documents root.
        query->set_parent(parent.isEmpty() ? m_wiring.names->documentsRoot() : m_wiring.names->document(parent));
        query->mutable_structured_query()->add_from()->set_collection_id(paths::lastSegment(target.group).toStdString());
        if (!target.ownerField.isEmpty()) {
            auto *filter = query->mutable_structured_query()->mutable_where()->mutable_field_filter();
            filter->mutable_field()->set_field_path(fieldPathToWire({target.ownerField}));
            filter->set_op(google::firestore::v1::StructuredQuery::FieldFilter::EQUAL);
            filter->mutable_value()->set_string_value(m_uid.toStdString());
        }
    } else {
        wanted->mutable_query()->set_parent(profile);
        auto *from = wanted->mutable_query()->mutable_structured_query()->add_from();
        from->set_collection_id(target.group.toStdString());
        // Makes it a collection group query: "notes" then matches collections of that name at
        // every depth below the profile, not just the one directly under it.
        from->set_all_descendants(true);
    }
    if (!target.resumeToken.isEmpty())
        wanted->set_resume_token(target.resumeToken.constData(), static_cast<std::size_t>(target.resumeToken.size()));
    return request;
}

google::firestore::v1::ListenRequest TreeFollower::removeTargetRequest(std::int32_t id) const
{
    google::firestore::v1::ListenRequest request;
    request.set_database(m_wiring.names->database());
    request.set_remove_target(id);
    return request;
}

QCoro::Task<> TreeFollower::open(int generation)
{
    // The follower may be destroyed while the token is awaited, so after the await this is checked
    // before any member is read.
    const std::weak_ptr<bool> alive = m_alive;
    // A copy, as m_uid may name another user by the time the token arrives or the failure is
    // logged.
    const QString uid = m_uid;
    QString token;
    try {
        // The request for a fresh token, set by onEnd() after UNAUTHENTICATED, is used up here, so
        // later openings take the ordinary token again.
        token = co_await m_wiring.token(uid, std::exchange(m_freshToken, false));
    } catch (const std::exception &error) {
        if (alive.expired() || generation != m_generation)
            co_return;
        debugLog::warning(kFollowerComponent, QStringLiteral("Not following %1's records yet: %2").arg(uid, QString::fromUtf8(error.what())));
        retryLater(generation);
        co_return;
    }
    // A close(), restart() or stop() during the await has made this opening obsolete; going on
    // would put a second stream in place of the newer one.
    if (alive.expired() || generation != m_generation)
        co_return;
    m_stream = ListenStream::open(
        m_wiring.home, *m_wiring.stub, CallHeaders{m_wiring.names->database(), token.toStdString(), std::chrono::seconds(0)},
        addTargetRequest(m_targets.front()), [this, generation](ListenStream::Response response) { onResponse(generation, response); },
        [this, generation](grpc::Status status) { onEnd(generation, status); });
    // Starts at 1 because the first target went out with the request that opened the stream.
    for (std::size_t i = 1; i < m_targets.size(); ++i)
        m_stream->send(addTargetRequest(m_targets[i]));
    // Counts silence from this opening; a time kept from an earlier stream could trip the first
    // check.
    for (Target &sent : m_targets)
        sent.heardAtMs = steadyMillis();
    watchTargets(generation);
}

// An id that is no longer in m_targets is ignored, as the stream may still speak of a target just
// removed.
void TreeFollower::heardOf(std::int32_t id)
{
    if (Target *heard = target(id))
        heard->heardAtMs = steadyMillis();
}

// A chain of single timers that goes on while some target is not current. With the 10 s limit, a
// target last heard of at 4 s passes the check at 10 s (6 s of silence) and fails the one at 20 s
// (16 s).
void TreeFollower::watchTargets(int generation)
{
    const std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(m_silenceLimitMs, m_wiring.context, [this, alive, generation] {
        if (alive.expired() || generation != m_generation || !m_stream)
            return;
        const std::int64_t now = steadyMillis();
        const bool silent = std::any_of(m_targets.begin(), m_targets.end(), [&](const Target &t) {
            return !t.current && now - t.heardAtMs >= m_silenceLimitMs;
        });
        if (!silent) {
            if (!std::all_of(m_targets.begin(), m_targets.end(), [](const Target &t) { return t.current; }))
                watchTargets(generation);
            return;
        }
        debugLog::warning(kFollowerComponent, QStringLiteral("Following %1's records: a part of them stayed silent for %2 s; "
                                                             "opening the stream again").arg(m_uid, QString::number(m_silenceLimitMs / 1000)));
        // Doubles from 10 s over 20, 40, 80 and 160 s and then stays at 300 s, so a listing that
        // is merely slow to begin gets more time with each try. handOver() sets it back to 10 s.
        m_silenceLimitMs = std::min(m_silenceLimitMs * 2, kLongestSilenceLimitMs);
        restart();
    });
}

// The pointer leads into m_targets and holds only until that vector grows or shrinks; null for an
// unknown id.
TreeFollower::Target *TreeFollower::target(std::int32_t id)
{
    auto it = std::find_if(m_targets.begin(), m_targets.end(), [id](const Target &t) { return t.id == id; });
    return it == m_targets.end() ? nullptr : &*it;
}

bool TreeFollower::namesTarget(const google::protobuf::RepeatedField<std::int32_t> &ids) const
{
    return std::any_of(ids.begin(), ids.end(), [this](std::int32_t id) {
        return std::any_of(m_targets.begin(), m_targets.end(), [id](const Target &t) { return t.id == id; });
    });
}

void TreeFollower::onResponse(int generation, const ListenStream::Response &response)
{
    // Also keeps a late response of a cancelled stream from mixing with the changes gathered for
    // the new one.
    if (generation != m_generation)
        return;
    if (m_wiring.heard)
        m_wiring.heard();
    switch (response.response_type_case()) {
    case ListenStream::Response::kTargetChange: onTargetChange(response.target_change()); return;
    case ListenStream::Response::kDocumentChange: {
        const auto &change = response.document_change();
        for (std::int32_t id : change.target_ids())
            heardOf(id);
        const QString path = m_wiring.names->pathOf(change.document().name());
        // A document still in one followed target counts as present even if the same message says
        // it left another. One that names only targets no longer followed is skipped.
        if (namesTarget(change.target_ids()))
            note(path, fieldsFromWire(change.document().fields(), *m_wiring.names), fromWire(change.document().update_time()));
        else if (namesTarget(change.removed_target_ids()))
            note(path, std::nullopt, std::nullopt); // left its collection: gone
        return;
    }
    case ListenStream::Response::kDocumentDelete: {
        const auto &deletion = response.document_delete();
        // Without a read time the version stays empty, and handOver() fills in the time of the
        // consistent view.
        note(m_wiring.names->pathOf(deletion.document()), std::nullopt,
             deletion.has_read_time() ? std::optional<Timestamp>(fromWire(deletion.read_time())) : std::nullopt);
        return;
    }
    case ListenStream::Response::kDocumentRemove: {
        // The document may still exist but no longer matches the target, so for the follower it is
        // gone just like a deleted one.
        const auto &removal = response.document_remove();
        note(m_wiring.names->pathOf(removal.document()), std::nullopt,
             removal.has_read_time() ? std::optional<Timestamp>(fromWire(removal.read_time())) : std::nullopt);
        return;
    }
    case ListenStream::Response::kFilter:
        // The filter says how many documents the target should have; the count is passed on with
        // the group for the receiver to compare. The profile is a single document with no group
        // and is left out.
        if (const Target *counted = target(response.filter().target_id()); counted && !counted->group.isEmpty())
            m_expectedCounts.emplace_back(counted->group, response.filter().count());
        return;
    case ListenStream::Response::RESPONSE_TYPE_NOT_SET: return;
    }
}

void TreeFollower::onTargetChange(const google::firestore::v1::TargetChange &change)
{
    using Change = google::firestore::v1::TargetChange;
    for (std::int32_t id : change.target_ids())
        heardOf(id);
    switch (change.target_change_type()) {
    case Change::REMOVE: {
        // A shared collection refused (the document that holds it is gone there, say) is left
        // out, so that it does not hold back the rest; any other refused target (its rules, say)
        // ends the stream, which is opened again later.
        bool others = change.target_ids().empty();
        for (std::int32_t id : change.target_ids()) {
            const Target *refused = target(id);
            if (refused && refused->shared && refused->group.contains(QLatin1Char('/'))) {
                debugLog::warning(kFollowerComponent, QStringLiteral("Following %1's %2 was refused: %3")
                                                          .arg(m_uid, refused->group, QString::fromStdString(change.cause().message())));
                // `refused` points to the entry erased here, so the log line has to come before.
                std::erase_if(m_targets, [id](const Target &t) { return t.id == id; });
            } else {
                others = true;
            }
        }
        if (others)
            onEnd(m_generation, grpc::Status(static_cast<grpc::StatusCode>(change.cause().code()), change.cause().message()));
        return;
    }
    case Change::RESET:
        // The target's documents are all sent again: a complete listing follows.
        for (std::int32_t id : change.target_ids()) {
            if (Target *reset = target(id)) {
                reset->listing = true;
                reset->current = false;
            }
        }
        return;
    // Current means the target has caught up, not that its changes may be used yet: they wait for
    // the change below that speaks for the whole stream.
    case Change::CURRENT:
        for (std::int32_t id : change.target_ids()) {
            if (Target *current = target(id)) {
                current->current = true;
                m_newlyCurrent = true;
            }
        }
        return;
    case Change::ADD: return;
    case Change::NO_CHANGE:
    default: break;
    }
    // The stream is consistent up to its read time once every target is current.
    const bool allCurrent = std::all_of(m_targets.begin(), m_targets.end(), [](const Target &t) { return t.current; });
    // A change with no target ids applies to all targets, and only such a one gives a read time
    // and token valid for the whole stream. Handing over earlier would pass on a view in which
    // some groups lag behind.
    if (change.target_ids().empty() && allCurrent && !change.resume_token().empty())
        handOver(fromWire(change.read_time()), change.resume_token());
}

// Several changes to one path between two hand-overs leave just the last. An empty path, which
// pathOf() gives for a name outside this database, is skipped.
void TreeFollower::note(const QString &path, std::optional<Map> data, std::optional<Timestamp> version)
{
    if (!path.isEmpty())
        m_changes[path] = Noted{std::move(data), version};
}

void TreeFollower::handOver(Timestamp readTime, const std::string &resumeToken)
{
    // A pause above 0 means the stream had failed before, so the good news is reported at the
    // first consistent view after that and not at each one.
    if (m_retryMs > 0 && m_wiring.reached)
        m_wiring.reached(true);
    m_retryMs = 0;
    m_silenceLimitMs = kSilenceLimitMs;
    const QByteArray token(resumeToken.data(), static_cast<qsizetype>(resumeToken.size()));
    RemoteChanges changes;
    changes.uid = m_uid;
    changes.readTime = readTime;
    changes.resumeToken = token;
    // The token covers the whole stream, so every target takes the same one, including those with
    // no change. The profile appears among the groups as an empty string.
    for (Target &target : m_targets) {
        if (target.listing)
            changes.completeGroups << target.group;
        changes.coveredGroups << target.group;
        target.listing = false;
        target.resumeToken = token;
    }
    // The targets have already taken the new token, so a later reopening does not go back behind
    // this view even though nobody is told of it.
    if (m_changes.empty() && changes.completeGroups.isEmpty() && m_expectedCounts.empty() && !std::exchange(m_newlyCurrent, false))
        return; // nothing new; the next hand-over records where to pick up
    m_newlyCurrent = false;
    changes.expectedCounts = std::exchange(m_expectedCounts, {});
    changes.documents.reserve(m_changes.size());
    for (auto &[path, noted] : m_changes)
        changes.documents.push_back(RemoteDocument{path, std::move(noted.data), noted.version.value_or(readTime)});
    m_changes.clear();
    // Comes last, with the gathered state already emptied, so a receiver that calls follow() or
    // stop() from here finds the follower consistent.
    m_wiring.receive(std::move(changes));
}

// Ends the current stream for good, whatever the status, and plans the next opening; the status
// only decides about the token, the log and the report that the database is out of reach.
void TreeFollower::onEnd(int generation, const grpc::Status &status)
{
    if (generation != m_generation)
        return;
    if (status.error_code() == grpc::StatusCode::UNAUTHENTICATED)
        m_freshToken = true;
    if (!status.ok() && status.error_code() != grpc::StatusCode::CANCELLED)
        debugLog::warning(kFollowerComponent,
                          QStringLiteral("Following %1's records stopped: %2").arg(m_uid, QString::fromStdString(status.error_message())));
    if (status.error_code() == grpc::StatusCode::UNAVAILABLE && m_wiring.reached)
        m_wiring.reached(false);
    close();
    // Must read m_generation after close() has raised it: with the old `generation` the timer
    // would take itself for outdated and never reopen the stream.
    retryLater(m_generation);
}

// Waits 1000, 2000, 4000 and then 5000 ms (8000 clamped) on failures in a row, until handOver() or
// hurry() sets the pause back to 0. Does nothing when offline or without a user.
void TreeFollower::retryLater(int generation)
{
    if (!m_online || m_uid.isEmpty())
        return;
    m_waitingToRetry = true;
    // Short enough that a database that answers again is followed again within seconds.
    m_retryMs = std::clamp(m_retryMs * 2, 1000, kLongestRetryMs);
    const std::weak_ptr<bool> alive = m_alive;
    QTimer::singleShot(m_retryMs, m_wiring.context, [this, alive, generation] {
        // The timer is never cancelled: after hurry() or follow() has reopened the stream it still
        // fires, and the changed generation stops it here.
        if (alive.expired() || generation != m_generation || !m_waitingToRetry)
            return;
        restart();
    });
}

} // namespace tolvex::docdb::hosted
