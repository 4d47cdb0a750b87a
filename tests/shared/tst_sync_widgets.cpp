// The sync indicator, the sync details sheet and the offline banner, against the real store with
// writes held back from the upstream and a network report set by hand.
#include "core/services/connectivity_service.h"
#include "core/services/sync_status_service.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/os/disk_space.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icon_label.h"
#include "shared/widgets/global_sync_indicator.h"
#include "shared/widgets/offline_banner.h"
#include "shared/widgets/sync_details_sheet.h"

#include "support/sync_fixture.h"
#include "support/test_database.h"

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QtTest>

using namespace tolvex;

namespace {

const QColor kGreenCloud(0x22, 0xC5, 0x5E);
const QColor kOrangeCloud(0xFB, 0x8C, 0x00);

// A window holding the three views side by side, as a shell does.
struct Views {
    QWidget window;
    OfflineBanner *banner;
    GlobalSyncIndicator *indicator;

    explicit Views(state::AppScope &scope)
    {
        window.resize(600, 300);
        auto *layout = new QVBoxLayout(&window);
        banner = new OfflineBanner(scope, &window);
        layout->addWidget(banner);
        indicator = new GlobalSyncIndicator(scope, &window);
        layout->addWidget(indicator);
        layout->addStretch(1);
        window.show();
    }

    SyncDetailsSheet *openDetails()
    {
        QTest::mouseClick(indicator, Qt::LeftButton);
        return window.findChild<SyncDetailsSheet *>();
    }
};

QString labelText(QWidget *parent, const char *name)
{
    auto *label = parent->findChild<QLabel *>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<none>");
}

} // namespace

class TestSyncWidgets : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pendingWritesShowOnTheIndicatorAndInTheBanner()
    {
        test::SyncFixture f;
        Views views(f.scope());
        QVERIFY(views.indicator->isOnline());
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudDone);
        QCOMPARE(views.indicator->cloudColor(), kGreenCloud);
        QVERIFY(!views.banner->isVisible());

        f.holdWrites();
        f.saveBills(3);
        QTRY_COMPARE(views.indicator->badgeText(), QStringLiteral("3"));
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudUpload);
        QCOMPARE(views.indicator->cloudColor(), kOrangeCloud);

        // Offline with 3 pending changes: the faded crossed-out cloud keeps the badge.
        f.network().goOffline();
        QVERIFY(!views.indicator->isOnline());
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudOff);
        QCOMPARE(qRound(views.indicator->cloudColor().alphaF() * 100), 50);
        QCOMPARE(views.indicator->badgeText(), QStringLiteral("3"));
        QVERIFY(views.banner->isVisible());
        QCOMPARE(views.banner->text(), QStringLiteral("You are offline — 3 changes will sync when connected"));

        // Back online the banner goes at once, whatever is still pending.
        f.network().goOnline();
        QVERIFY(!views.banner->isVisible());
        QCOMPARE(views.indicator->badgeText(), QStringLiteral("3"));

        // Once the upstream confirms them, the cloud turns green again.
        f.releaseWrites();
        QTRY_COMPARE(views.indicator->badgeText(), QString());
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudDone);
    }

    // A full disk under the record of delivered changes is said as one, online or not, and the
    // banner goes once a write goes through again.
    void aFullDiskIsSaidInTheBanner()
    {
        test::SyncFixture f;
        Views views(f.scope());
        QVERIFY(!views.banner->isVisible());
        os::NoSpaceNotice::instance().report(true);
        QTRY_VERIFY(views.banner->isVisible());
        QCOMPARE(views.banner->text(), QStringLiteral("The disk is full — free some space on it so that Tolvex can save and send changes"));
        f.network().goOffline();
        QCOMPARE(views.banner->text(), OfflineBanner::noSpaceText());
        os::NoSpaceNotice::instance().report(false);
        QTRY_COMPARE(views.banner->text(), QStringLiteral("You are offline — changes will sync when connected"));
        f.network().goOnline();
        QVERIFY(!views.banner->isVisible());
    }

    void badgeCountsUpToNine_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("badge");
        QTest::newRow("none") << 0 << "";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("nine") << 9 << "9";
        QTest::newRow("ten") << 10 << "9+";
        QTest::newRow("twelve") << 12 << "9+";
    }

    void badgeCountsUpToNine()
    {
        QFETCH(int, pending);
        QFETCH(QString, badge);
        test::SyncFixture f;
        Views views(f.scope());
        f.holdWrites();
        f.saveBills(pending);
        QTRY_COMPARE(views.indicator->unsyncedCount(), pending);
        QCOMPARE(views.indicator->badgeText(), badge);
    }

    void noBadgeWhileTheStatusLoads()
    {
        test::SyncFixture f;
        f.holdWrites();
        f.saveBills(2);
        Views views(f.scope());
        QCOMPARE(views.indicator->badgeText(), QStringLiteral("2"));
        auto &status = f.scope().get<GlobalSyncStatusProvider>();
        status.set(state::AsyncValue<GlobalSyncStatus>::loading());
        QCOMPARE(views.indicator->badgeText(), QString());
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudDone);
        // A loading status counts as nothing pending in the banner too.
        f.network().goOffline();
        status.set(state::AsyncValue<GlobalSyncStatus>::loading());
        QCOMPARE(views.banner->text(), QStringLiteral("You are offline — changes will sync when connected"));
    }

    void bannerTexts_data()
    {
        QTest::addColumn<int>("pending");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << "You are offline — changes will sync when connected";
        QTest::newRow("one") << 1 << "You are offline — 1 change will sync when connected";
        QTest::newRow("three") << 3 << "You are offline — 3 changes will sync when connected";
    }

    void bannerTexts()
    {
        QFETCH(int, pending);
        QFETCH(QString, text);
        QCOMPARE(OfflineBanner::textFor(pending), text);
    }

    void detailsSheetFollowsTheStore()
    {
        test::SyncFixture f;
        Views views(f.scope());
        f.saveBills(2);
        f.holdWrites();
        f.saveBills(1);
        SyncDetailsSheet *sheet = views.openDetails();
        QVERIFY(sheet);
        QVERIFY(ui::BottomSheet::of(sheet));
        QCOMPARE(labelText(sheet, "syncDetailsTitle"), QStringLiteral("Sync Status"));
        QCOMPARE(labelText(sheet, "syncStatusChip"), QStringLiteral("Online"));

        auto *bills = sheet->findChild<QWidget *>(QStringLiteral("syncRow_bills"));
        QVERIFY(bills);
        QCOMPARE(labelText(bills, "syncRowName"), QStringLiteral("Bills"));
        QCOMPARE(labelText(bills, "syncRowTotal"), QStringLiteral("3"));
        QCOMPARE(labelText(bills, "syncRowPending"), QStringLiteral("1"));
        QCOMPARE(bills->findChild<ui::IconLabel *>(QStringLiteral("syncRowCloud"))->icon(), ui::Icon::cloudUpload);
        QCOMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("1 item not synced"));

        // The open sheet follows the connectivity and the confirmations.
        f.network().goOffline();
        QCOMPARE(labelText(sheet, "syncStatusChip"), QStringLiteral("Offline"));
        f.saveBills(2);
        QTRY_COMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("3 items not synced"));
        f.network().goOnline();
        f.releaseWrites();
        QTRY_COMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("All data synced to cloud"));
        bills = sheet->findChild<QWidget *>(QStringLiteral("syncRow_bills"));
        QVERIFY(bills);
        QCOMPARE(labelText(bills, "syncRowTotal"), QStringLiteral("5"));
        QVERIFY(!bills->findChild<QLabel *>(QStringLiteral("syncRowPending")));
        QCOMPARE(bills->findChild<ui::IconLabel *>(QStringLiteral("syncRowCloud"))->icon(), ui::Icon::cloudDone);
    }

    // The open sheet shows what the till holds and what waits to go as it is now, whichever list
    // reported last: a page of two bills does not stand for the till's eleven, three of them
    // queued, and a collection no list has shown yet has its row too.
    void detailsSheetCountsTheWholeTill()
    {
        test::SyncFixture f;
        Views views(f.scope());
        f.saveBills(8);
        f.holdWrites();
        f.saveBills(3);
        SyncStatusService::updateCollection(QStringLiteral("bills"), false, 2, 0); // a page of two
        SyncDetailsSheet *sheet = views.openDetails();
        QVERIFY(sheet);
        const auto rowText = [sheet](const QString &collection, const char *label) {
            QWidget *row = sheet->findChild<QWidget *>(QStringLiteral("syncRow_") + collection);
            return row ? labelText(row, label) : QStringLiteral("<no row>");
        };
        QTRY_COMPARE(rowText(QStringLiteral("bills"), "syncRowTotal"), QStringLiteral("11"));
        QCOMPARE(rowText(QStringLiteral("bills"), "syncRowPending"), QStringLiteral("3"));
        QCOMPARE(rowText(QStringLiteral("expenses"), "syncRowTotal"), QStringLiteral("0"));
        QCOMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("3 items not synced"));

        // A list reporting its part while the sheet is open changes nothing of the count.
        SyncStatusService::updateCollection(QStringLiteral("bills"), false, 2, 0);
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Sync status")), 0);
        QCOMPARE(rowText(QStringLiteral("bills"), "syncRowTotal"), QStringLiteral("11"));

        f.releaseWrites();
        QTRY_COMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("All data synced to cloud"));
        QTRY_COMPARE(rowText(QStringLiteral("bills"), "syncRowPending"), QStringLiteral("<none>"));
        QCOMPARE(rowText(QStringLiteral("bills"), "syncRowTotal"), QStringLiteral("11"));

        // Closed, it follows the till no more: a list's report stands again, and nothing counts.
        QPointer<SyncDetailsSheet> closing(sheet);
        ui::BottomSheet::of(sheet)->dismiss();
        QTRY_VERIFY(!closing);
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Sync status")), 0);
        SyncStatusService::updateCollection(QStringLiteral("bills"), false, 2, 0);
        QCOMPARE(async::runningTasks(QStringLiteral("Sync status")), 0);
        QCOMPARE(SyncStatusService::current().find(QStringLiteral("bills"))->totalCount, 2);
    }

    // A list reports a change while the till is being counted, from a write the count did not
    // see (it read the database just before the write): the till is counted again, and the
    // write is in the last count.
    void aChangeReportedWhileCountingIsCountedAgain()
    {
        test::SyncFixture f;
        f.holdWrites();
        std::vector<int> expensesCounted;
        const Subscription statuses = SyncStatusService::statusStream().listen([&expensesCounted](const GlobalSyncStatus &status) {
            if (const CollectionSyncStatus *expenses = status.find(QStringLiteral("expenses")))
                expensesCounted.push_back(expenses->totalCount);
        });
        // The count's read goes to the database first, the write behind it, and the list's
        // report of the write comes while the count waits for its answer.
        const Subscription following = SyncStatusService::followTill();
        QCoro::Task<> writing = f.db().doc(QStringLiteral("users/") + test::SyncFixture::uid + QStringLiteral("/expenses/e1"))
                                    .set(docdb::Map{{"amount", 40}});
        SyncStatusService::updateCollection(QStringLiteral("expenses"), true, 1, 1);
        async::runSync(std::move(writing));
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Sync status")), 0);
        QVERIFY(!expensesCounted.empty());
        QCOMPARE(expensesCounted.front(), 0); // the first count, from before the write
        QCOMPARE(expensesCounted.back(), 1);
        QCOMPARE(SyncStatusService::current().find(QStringLiteral("expenses"))->pendingCount, 1);
    }

    // A till that another shop used before keeps that shop's records in its file, some still
    // queued: the sheet counts the signed-in shop's alone, also where the other's id begins with
    // this one's ("shop_owner_10" beside "shop_owner_1").
    void detailsSheetCountsOnlyTheSignedInShop()
    {
        test::SyncFixture f;
        f.holdWrites();
        f.saveBills(2);
        // The other shop's: one delivered, two queued.
        const QString other = QStringLiteral("users/") + test::SyncFixture::uid + QStringLiteral("0");
        test::signInForRules(f.db(), test::SyncFixture::uid + QStringLiteral("0"));
        async::runSync(f.db().doc(other + QStringLiteral("/bills/sent")).set(docdb::Map{{"total", 1}}));
        async::runSync(f.db().doc(other + QStringLiteral("/bills/queued")).set(docdb::Map{{"total", 2}}));
        async::runSync(f.db().doc(other + QStringLiteral("/expenses/queued")).set(docdb::Map{{"amount", 3}}));
        test::signInForRules(f.db(), test::SyncFixture::uid);

        Views views(f.scope());
        SyncDetailsSheet *sheet = views.openDetails();
        QVERIFY(sheet);
        const auto rowText = [sheet](const QString &collection, const char *label) {
            QWidget *row = sheet->findChild<QWidget *>(QStringLiteral("syncRow_") + collection);
            return row ? labelText(row, label) : QStringLiteral("<no row>");
        };
        // Counted once every row of the till is there.
        QTRY_COMPARE(rowText(QStringLiteral("expenses"), "syncRowTotal"), QStringLiteral("0"));
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Sync status")), 0);
        QCOMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("2 items not synced"));
        QCOMPARE(rowText(QStringLiteral("bills"), "syncRowTotal"), QStringLiteral("2"));
        QCOMPARE(rowText(QStringLiteral("bills"), "syncRowPending"), QStringLiteral("2"));
        QCOMPARE(rowText(QStringLiteral("expenses"), "syncRowPending"), QStringLiteral("<none>"));
    }

    void detailsSheetStates()
    {
        test::SyncFixture f;
        auto &status = f.scope().get<GlobalSyncStatusProvider>();
        status.set(state::AsyncValue<GlobalSyncStatus>::data({}));
        SyncDetailsSheet sheet(f.scope());
        QCOMPARE(labelText(&sheet, "syncDetailsEmpty"), QStringLiteral("No data loaded yet"));
        status.set(state::AsyncValue<GlobalSyncStatus>::loading());
        QTRY_VERIFY(sheet.findChild<QWidget *>(QStringLiteral("syncDetailsLoading")));
        // A failure says so in a plain sentence; the database's words go to the log.
        const QString refused = QString::fromUtf8(docdb::DocDbError(docdb::DocDbError::Code::Unavailable, QStringLiteral("failed to connect to all addresses")).what());
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Sync status failed: \\[unavailable\\] failed to connect")));
        status.set(state::AsyncValue<GlobalSyncStatus>::error(refused));
        QTRY_COMPARE(labelText(&sheet, "syncDetailsError"),
                     QStringLiteral("Error: The online service could not be reached. Check the internet connection and try again."));

        // A collection the sheet does not know shows its own name and a folder; pending writes
        // without a pending document show the orange cloud and no number.
        SyncStatusService::updateCollection(QStringLiteral("suppliers"), true, 4, 0);
        auto *row = sheet.findChild<QWidget *>(QStringLiteral("syncRow_suppliers"));
        QVERIFY(row);
        QCOMPARE(labelText(row, "syncRowName"), QStringLiteral("suppliers"));
        QCOMPARE(row->findChildren<ui::IconLabel *>().first()->icon(), ui::Icon::folder);
        QCOMPARE(row->findChild<ui::IconLabel *>(QStringLiteral("syncRowCloud"))->icon(), ui::Icon::cloudUpload);
        QVERIFY(!row->findChild<QLabel *>(QStringLiteral("syncRowPending")));
    }

    // "All data synced" only when nothing is queued and the shop has caught up with its hosted
    // database; until then the shop is said to be arriving.
    void syncedOnlyWhenNothingQueuedAndCaughtUp()
    {
        test::SyncFixture f;
        Views views(f.scope());
        SyncStatusService::updateCollection(QStringLiteral("bills"), false, 3, 0);
        SyncStatusService::updateDatabase(0, /*caughtUp=*/false);
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudSync);
        SyncDetailsSheet *sheet = views.openDetails();
        QVERIFY(sheet);
        QTRY_COMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("Loading your shop…"));

        // Caught up, but a write still queued at the database (no list shows it).
        SyncStatusService::updateDatabase(2, true);
        QTRY_COMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("2 items not synced"));
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudUpload);
        QCOMPARE(views.indicator->badgeText(), QStringLiteral("2"));

        SyncStatusService::updateDatabase(0, true);
        QTRY_COMPARE(labelText(sheet, "syncTotalText"), QStringLiteral("All data synced to cloud"));
        QCOMPARE(views.indicator->cloudIcon(), ui::Icon::cloudDone);
    }

    void collectionNamesAndIcons_data()
    {
        QTest::addColumn<QString>("collection");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("icon");
        QTest::newRow("products") << "products" << "Products" << int(ui::Icon::inventory);
        QTest::newRow("bills") << "bills" << "Bills" << int(ui::Icon::receipt);
        QTest::newRow("customers") << "customers" << "Customers" << int(ui::Icon::peopleOutline);
        QTest::newRow("expenses") << "expenses" << "Expenses" << int(ui::Icon::wallet);
        QTest::newRow("transactions") << "transactions" << "Transactions" << int(ui::Icon::swapHoriz);
        QTest::newRow("notifications") << "notifications" << "Notifications" << int(ui::Icon::bell);
        QTest::newRow("other") << "Bills2" << "Bills2" << int(ui::Icon::folder);
    }

    void collectionNamesAndIcons()
    {
        QFETCH(QString, collection);
        QFETCH(QString, name);
        QFETCH(int, icon);
        QCOMPARE(SyncDetailsSheet::displayName(collection), name);
        QCOMPARE(int(SyncDetailsSheet::iconFor(collection)), icon);
    }
};

QTEST_MAIN(TestSyncWidgets)
#include "tst_sync_widgets.moc"
