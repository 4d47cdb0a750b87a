/*
 * Sets up preferences and the test database under a frozen clock, and lets a test write records as
 * one identity and check them as another. The readers all go through asAdmin(), which swaps the
 * database's auth context for the length of one blocking read. addRecord() writes under the
 * identity in force, so signIn() comes first where the rules ask for a user.
 */
#include "support/telemetry_fixture.h"

#include "platform/async/run_sync.h"
#include "platform/prefs/prefs.h"
#include "support/test_database.h"

namespace tolvex::test {

TelemetryFixture::TelemetryFixture(Timestamp now, const std::function<void()> &beforeOpen) : m_clock(now)
{
    m_prefs = &m_scope.install(std::make_unique<Prefs>(m_env.path(QStringLiteral("prefs.json"))));
    // The preferences are already constructed here; only the database is still to be opened.
    if (beforeOpen)
        beforeOpen();
    m_db = &installTestDatabase(m_scope);
}

TelemetryFixture::~TelemetryFixture() = default;

void TelemetryFixture::signIn(const QString &uid, const QString &email, bool isAdmin)
{
    signInForRules(*m_db, uid, email, isAdmin);
}

void TelemetryFixture::signOut() { signOutForRules(*m_db); }

// `read` is a function rather than a started task, so that the read begins only after the
// administrator is signed in. The earlier context is put back whole, signed out included.
template<typename T>
T TelemetryFixture::asAdmin(const std::function<QCoro::Task<T>()> &read)
{
    const docdb::AuthContext who = m_db->authContext();
    signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
    T result = async::runSync(read());
    m_db->setAuthContext(who);
    return result;
}

std::vector<docdb::DocumentSnapshot> TelemetryFixture::readAll(const QString &collection)
{
    const docdb::CollectionRef ref = m_db->collection(collection);
    return asAdmin<docdb::QuerySnapshot>([&ref] { return ref.get(); }).docs();
}

std::optional<docdb::Map> TelemetryFixture::read(const QString &path)
{
    const docdb::DocumentRef ref = m_db->doc(path);
    const auto snapshot = asAdmin<docdb::DocumentSnapshot>([&ref] { return ref.get(); });
    return snapshot.exists() ? std::optional(snapshot.data()) : std::nullopt;
}

int TelemetryFixture::countOf(const QString &collection)
{
    const docdb::CollectionRef ref = m_db->collection(collection);
    return static_cast<int>(asAdmin<std::int64_t>([&ref] { return ref.count(); }));
}

void TelemetryFixture::addRecord(const QString &collection, docdb::Map data, std::chrono::microseconds age)
{
    // With the default clock the first record of age 0 is stamped 14:07:09.124 and the second
    // 14:07:09.125.
    Clock::advance(std::chrono::milliseconds(1));
    data.insert(QStringLiteral("timestamp"), Clock::now().addMicros(-age.count()));
    // A caller's own "userId" is kept, which lets a record name someone other than the signed-in
    // user.
    if (!data.contains(QStringLiteral("userId")))
        data.insert(QStringLiteral("userId"), m_db->authContext().uid);
    async::runSync(m_db->collection(collection).add(std::move(data)));
}

} // namespace tolvex::test
