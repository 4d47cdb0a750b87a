#pragma once

// A shop signed in on the test database with the store opened and the clock fixed: the ground
// of the store services' tests.

#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "support/test_env.h"

#include <QString>

namespace tolvex::docdb {
class DocumentDatabase;
}

namespace tolvex::test {

class StoreFixture {
public:
    StoreFixture(const QString &uid, Timestamp now);

    const TestEnv &env() const { return m_env; }
    state::AppScope &scope() { return m_scope; }
    docdb::DocumentDatabase &db() { return *m_db; }

private:
    // Released in reverse: the clock first, the folder last.
    TestEnv m_env;
    state::AppScope m_scope;
    docdb::DocumentDatabase *m_db = nullptr;
    ScopedFixedClock m_clock;
};

} // namespace tolvex::test
