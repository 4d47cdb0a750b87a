#include "backend/docdb/embedded_upstream.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/docdb_error.h"
#include "platform/os/disk_space.h"

#include "support/full_disk.h"
#include "support/small_disk.h"
#include "support/test_env.h"

#include <QtTest>

#include <functional>

using namespace tolvex;

namespace {

// Delivers batches to `upstream` until the disk `fill` filled refuses one, then after
// `makeRoom` offers that batch again.
void deliverOnAFullDisk(backend::docdb::EmbeddedUpstream &upstream, const std::function<void()> &fill,
                        const std::function<void()> &makeRoom)
{
    docdb::OutboundBatch batch;
    batch.clientId = QStringLiteral("till-1");
    batch.id = 1;
    QVERIFY(async::runSync(upstream.deliver(batch)).accepted);
    fill();
    QString refused;
    for (batch.id = 2; batch.id < 200 && refused.isEmpty(); ++batch.id) {
        try {
            async::runSync(upstream.deliver(batch));
        } catch (const docdb::DocDbError &error) {
            refused = QString::fromUtf8(error.what());
        }
    }
    QVERIFY2(refused.contains(QLatin1String("The disk is full")), qPrintable(refused));
    QVERIFY2(!refused.contains(QLatin1String("rollback")), qPrintable(refused));
    QVERIFY(os::NoSpaceNotice::instance().active()); // the window tells the owner to free space
    makeRoom();
    --batch.id;
    QVERIFY(async::runSync(upstream.deliver(batch)).accepted);
    QVERIFY(!os::NoSpaceNotice::instance().active());
}

} // namespace

// The embedded database's record of delivered batches on a disk that fills up: the delivery is
// refused with the disk named, not with what the roll-back after it said, and goes through
// once there is room again; the window is told meanwhile.
class TestDeliveryRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // A file system of the test's own, where it may mount one.
    void aFullDiskIsNamedAndTheBatchGoesThroughLater()
    {
        test::SmallDisk disk(1024 * 1024);
        if (!disk.available())
            QSKIP(qPrintable(QStringLiteral("No small file system for the test: ") + disk.problem()));
        backend::docdb::EmbeddedUpstream upstream(disk.path() + QStringLiteral("/documents-upstream.sqlite"));
        deliverOnAFullDisk(upstream, [&] { disk.fill(); }, [&] { disk.makeRoom(); });
    }

    // Everywhere: SQLite's writes refused as a full disk refuses them.
    void anInjectedFullDiskIsNamedToo()
    {
        test::TestEnv env;
        test::FullDisk disk;
        backend::docdb::EmbeddedUpstream upstream(env.path(QStringLiteral("documents-upstream.sqlite")));
        deliverOnAFullDisk(upstream, [&] { disk.fill(); }, [&] { disk.makeRoom(); });
    }
};

QTEST_MAIN(TestDeliveryRecord)
#include "tst_delivery_record.moc"
