#pragma once

// Follows one user's tree on the hosted database with a listen stream: one target for the
// profile document ("users/<uid>"), one per followed collection group (every collection of
// that name under the profile, at any depth), and one per shared collection followed (the
// user's own documents of a collection outside the tree). Changes are gathered until the stream says they
// are consistent, then handed over as one RemoteChanges. A stream that ends is opened again
// after a pause that grows while it keeps failing, each target from its last resume token, and
// also when a target stays silent without becoming current.
// Lives on the database's own thread.

#include "platform/docdb/hosted/grpc_calls.h"
#include "platform/docdb/hosted/wire_format.h"
#include "platform/docdb/upstream.h"

#include <map>
#include <set>

namespace tolvex::docdb::hosted {

class TreeFollower {
public:
    struct Wiring {
        std::shared_ptr<Home> home;
        QObject *context = nullptr; // the home's, for timers
        std::shared_ptr<Stub> stub;
        const ResourceNames *names = nullptr;
        std::function<void(RemoteChanges)> receive;
        // The database could not be reached (false), or answers again (true); may be empty.
        std::function<void(bool reachable)> reached;
        // The stream brought something; may be empty.
        std::function<void()> heard;
        // The ID token of `uid` (forced: a fresh one); throws when there is none.
        std::function<QCoro::Task<QString>(const QString &uid, bool force)> token;
    };

    explicit TreeFollower(Wiring wiring);
    ~TreeFollower();

    // These run on the home's thread only (its own callbacks do too): nothing else locks the
    // follower's state.
    void follow(const QString &uid, bool online, const std::vector<FollowedGroup> &groups);
    // Every target again from a complete listing.
    void startOver();
    // Opens the stream now when it waits to be opened again.
    void hurry();
    void stop();

private:
    struct Target {
        std::int32_t id = 0;
        QString group; // empty: the profile
        QByteArray resumeToken;
        bool shared = false; // `group` is the path of a collection outside the tree
        QString ownerField;
        bool listing = false; // its next consistent view is a complete listing
        bool current = false;
        std::int64_t heardAtMs = 0; // when the stream last said anything of it (steady clock)
    };

    void assertOnHomeThread() const;
    void restart();
    void close();
    QCoro::Task<> open(int generation);
    google::firestore::v1::ListenRequest addTargetRequest(const Target &target) const;
    google::firestore::v1::ListenRequest removeTargetRequest(std::int32_t id) const;
    void onResponse(int generation, const ListenStream::Response &response);
    void onEnd(int generation, const grpc::Status &status);
    void onTargetChange(const google::firestore::v1::TargetChange &change);
    Target *target(std::int32_t id);
    bool namesTarget(const google::protobuf::RepeatedField<std::int32_t> &ids) const;
    void note(const QString &path, std::optional<Map> data, std::optional<Timestamp> version);
    void handOver(Timestamp readTime, const std::string &resumeToken);
    void retryLater(int generation);
    // A target added to the stream that never becomes current (the emulator loses one now and
    // then when a write lands while it is being set up) would hold back every later change:
    // the stream is opened again when one stays silent too long.
    void watchTargets(int generation);
    void heardOf(std::int32_t id);

    Wiring m_wiring;
    const QThread *m_homeThread; // compared only: it may be gone when the follower closes
    // Timers and the opening of a stream check it: they may outlast the follower.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QString m_uid;
    bool m_online = false;
    std::vector<Target> m_targets;
    std::int32_t m_nextTarget = 1;
    int m_generation = 0;
    std::shared_ptr<ListenStream> m_stream;
    bool m_waitingToRetry = false;
    int m_retryMs = 0;
    int m_silenceLimitMs; // grows while streams keep being opened again for silence
    bool m_freshToken = false;

    // Gathered since the last consistent point.
    std::vector<std::pair<QString, std::int64_t>> m_expectedCounts;
    struct Noted {
        std::optional<Map> data;
        std::optional<Timestamp> version; // none: a deletion seen at the next read time
    };
    std::map<QString, Noted> m_changes;
    bool m_newlyCurrent = false; // a target became current: the next consistent view is handed over
};

} // namespace tolvex::docdb::hosted
