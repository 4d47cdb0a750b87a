#pragma once

// A signed-in shop on the test database whose writes the test can hold back from the upstream
// (so that they show as pending), with a network report the test sets by hand and the bills
// list open, so that the sync status follows the bills as the live lists of the screens do.

#include "core/services/live_stream.h"
#include "platform/state/app_scope.h"
#include "support/fake_reachability.h"
#include "support/test_env.h"

#include <QString>

namespace tolvex::docdb {
class DocumentDatabase;
}

namespace tolvex::test {

class SyncFixture {
public:
    static inline const QString uid = QStringLiteral("shop_owner_1");

    SyncFixture();
    ~SyncFixture();

    state::AppScope &scope() { return m_scope; }
    docdb::DocumentDatabase &db() { return *m_db; }
    FakeReachability &network() { return *m_network; }

    // Writes stay pending until releaseWrites().
    void holdWrites();
    void releaseWrites();
    // Saves `count` bills through the store (ids "bill-<n>", counting on from earlier calls) and
    // waits until the sync status has seen them.
    void saveBills(int count);
    int savedBills() const { return m_saved; }

private:
    TestEnv m_env;
    state::AppScope m_scope;
    docdb::DocumentDatabase *m_db = nullptr;
    FakeReachability *m_network = nullptr;
    Subscription m_bills;
    int m_saved = 0;
};

} // namespace tolvex::test
