/*
 * Installs the test database while the members are initialised, then signs the shop in before the
 * offline store is initialised.
 */
#include "support/store_fixture.h"

#include "core/services/offline_storage_service.h"
#include "platform/async/run_sync.h"
#include "support/test_database.h"

namespace tolvex::test {

StoreFixture::StoreFixture(const QString &uid, Timestamp now)
    : m_db(&installTestDatabase(m_scope)), m_clock(now)
{
    signInForRules(*m_db, uid);
    async::runSync(OfflineStorageService::initialize());
}

} // namespace tolvex::test
