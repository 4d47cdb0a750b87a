/*
 * Builds a signed-in shop whose bills list stays open, so that saved bills reach the sync status.
 * The constructor goes in order: database, identity, network report, store, then the listener on
 * the bills. holdWrites() and releaseWrites() switch the database's network, not the reachability
 * report. A wait that runs out ends the whole test program through qFatal().
 */
#include "support/sync_fixture.h"

#include "core/services/offline_storage_service.h"
#include "core/services/sync_status_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "support/test_database.h"

#include <QtTest>

namespace tolvex::test {

SyncFixture::SyncFixture()
{
    m_db = &installTestDatabase(m_scope);
    signInForRules(*m_db, uid);
    m_network = &installReachability(m_scope, FakeReachability::Reach::Online);
    async::runSync(OfflineStorageService::initialize());
    // The values are ignored: the subscription is kept in m_bills only to hold the list open for
    // the fixture's life.
    m_bills = OfflineStorageService::billsStream().listen([](const std::vector<BillModel> &) {});
    if (!QTest::qWaitFor([] { return SyncStatusService::current().find(QStringLiteral("bills")) != nullptr; }, test::kWaitMs))
        qFatal("the bills list never reported to the sync status");
}

SyncFixture::~SyncFixture() = default;

void SyncFixture::holdWrites() { async::runSync(m_db->disableNetwork()); }

void SyncFixture::releaseWrites() { async::runSync(m_db->enableNetwork()); }

void SyncFixture::saveBills(int count)
{
    const Timestamp at = Clock::now();
    for (int i = 0; i < count; ++i) {
        // Counts across calls: after three saved bills the next is "bill-4" with number 1004, its
        // creation time 4 microseconds past `at`, so bills of one call never share a time.
        ++m_saved;
        BillModel bill({
            .id = QStringLiteral("bill-%1").arg(m_saved),
            .billNumber = 1000 + m_saved,
            .items = {CartItem({.productId = QStringLiteral("p1"), .name = QStringLiteral("Tea"), .price = 20_rs, .quantity = 1})},
            .total = 20_rs,
            .paymentMethod = PaymentMethod::cash,
            .createdAt = at.addMicros(m_saved),
            .date = at.localDateKey(),
        });
        async::runSync(OfflineStorageService::saveBill(bill));
    }
    // The total over all calls, not `count`: saving 2 bills and then 3 waits for 5.
    const int expected = m_saved;
    if (!QTest::qWaitFor([expected] {
            // Keep the status alive while its entry is read.
            const GlobalSyncStatus status = SyncStatusService::current();
            const auto *bills = status.find(QStringLiteral("bills"));
            return bills && bills->totalCount == expected;
        }, test::kWaitMs))
        qFatal("the sync status never saw the saved bills");
}

} // namespace tolvex::test
