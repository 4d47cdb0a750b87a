#pragma once

// One test's world for the telemetry services: a temporary data folder, an application scope
// with preferences and the test database (signed out for the access rules), and a frozen clock.

#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/state/app_scope.h"
#include "support/test_env.h"

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tolvex {
class Prefs;
}

namespace tolvex::test {

class TelemetryFixture {
public:
    static Timestamp defaultNow() { return Timestamp::fromLocalDate(QDate(2025, 3, 5), QTime(14, 7, 9, 123)); }
    // `beforeOpen` runs in the data folder before the database opens (to leave a file there as
    // an earlier start did, or damaged).
    explicit TelemetryFixture(Timestamp now = defaultNow(), const std::function<void()> &beforeOpen = {});
    ~TelemetryFixture();

    Prefs &prefs() { return *m_prefs; }
    docdb::DocumentDatabase &db() { return *m_db; }
    state::AppScope &scope() { return m_scope; }
    const TestEnv &env() const { return m_env; }

    void signIn(const QString &uid, const QString &email = {}, bool isAdmin = false);
    void signOut();

    // Reads as an administrator; the identity the rules see is the same afterwards.
    std::vector<docdb::DocumentSnapshot> readAll(const QString &collection);
    std::optional<docdb::Map> read(const QString &path);
    int countOf(const QString &collection);

    // Adds a record stamped `age` before now, as whoever is signed in; the clock moves on by a
    // millisecond first so that records keep the order they were added in.
    void addRecord(const QString &collection, docdb::Map data, std::chrono::microseconds age = {});

private:
    template<typename T>
    T asAdmin(const std::function<QCoro::Task<T>()> &read);

    TestEnv m_env;
    state::AppScope m_scope;
    Prefs *m_prefs = nullptr;
    docdb::DocumentDatabase *m_db = nullptr;
    ScopedFixedClock m_clock;
};

} // namespace tolvex::test
