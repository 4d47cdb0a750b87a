/*
 * Drives the offline store against a document database set up for each test, and checks what a
 * call returns or throws, what the documents and preferences then hold, and what usage was
 * metered. StoreFixture builds the environment, scope and database in that order, signs a shop in
 * if asked, and opens the store; the tests then call the service and look at raw documents under
 * the same user path. Reads made through the fixture bypass the service and so do not count as
 * usage. Live streams deliver later, through the event loop, so Collected gathers their values and
 * the tests wait with the QTRY macros.
 */
#include "backend/docdb/server_rights.h"
#include "core/services/offline_storage_service.h"
#include "core/services/performance_service.h"
#include "core/services/sync_status_service.h"
#include "core/services/user_usage_service.h"
#include "core/utils/json_value.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/os/reserved_numbers.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"

#include "support/account_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {
const QString kStorageUid = QStringLiteral("shop_owner_1");
const QString kStorageBase = QStringLiteral("users/") + kStorageUid;
// The time ends in 123456 microseconds, so a store that kept just milliseconds would fail the
// comparisons of saved and read bills.
const Timestamp kNoon = Timestamp::fromLocalDate(QDate(2024, 3, 7), QTime(12, 0)).addMicros(123'456);

// Everything one test needs: a data folder, a scope with a database and preferences, a signed-in
// shop and an opened store.
struct StoreFixture {
    // The order of these three members matters: the database is installed into the scope, so the
    // scope has to exist first, and destruction runs the other way round.
    test::TestEnv env;
    state::AppScope scope;
    docdb::DocumentDatabase &db = test::installTestDatabase(scope);

    // Signing in comes before the store is opened, so the store finds its user at once. With false
    // it is opened with nobody signed in, for the tests of refused writes and local-only settings.
    explicit StoreFixture(bool signedIn = true)
    {
        if (signedIn)
            test::signInForRules(db, kStorageUid);
        async::runSync(OfflineStorageService::initialize());
    }
    Prefs &prefs() { return *OfflineStorageService::prefs(); }
    // `relative` starts with a slash, since the base has none at its end: "/bills/b1" becomes
    // "users/shop_owner_1/bills/b1".
    docdb::DocumentSnapshot read(const QString &relative) { return async::runSync(db.doc(kStorageBase + relative).get()); }
    void write(const QString &relative, Map data) { async::runSync(db.doc(kStorageBase + relative).set(std::move(data))); }
    // What an older version of the program, or damage, left there: past the access rules.
    void plant(const QString &path, Map data)
    {
        // The scope object lives to the end of the method, so the rights still hold while runSync
        // waits for the write.
        const backend::docdb::ServerRightsScope server;
        async::runSync(db.doc(path).set(std::move(data), docdb::SetOptions{true}));
    }
    void plantCounter(Map data) { plant(kStorageBase + QStringLiteral("/counters/billing"), std::move(data)); }

    // Another write of the bill counter (a sale on another screen, or the server's copy arriving)
    // started the moment the counter's first read is heard; `interfered` says it was.
    void moveCounterOnItsFirstRead(bool &interfered)
    {
        // The observer hears every read of the database, so it ignores other paths and acts once.
        // It keeps a reference to the caller's flag, which is why the tests clear the observer
        // before that flag goes out of scope.
        db.setReadObserverForTesting([this, &interfered](const QString &path) {
            if (interfered || !path.endsWith(QStringLiteral("/counters/billing")))
                return;
            // Set before the write starts, so that a further read of the counter, such as that of
            // a repeated allocation, does not start a second write.
            interfered = true;
            const backend::docdb::ServerRightsScope server;
            // The write is started without waiting for it. In a sale the observer is called inside
            // the job that goes on to commit, and the write has to queue behind that job.
            async::fireAndForget(db.doc(path).set(Map{{QStringLiteral("billNumber"), 2000}}, docdb::SetOptions{true}));
        });
    }
};

// Keeps what a live stream delivered.
template<typename T>
struct Collected {
    // Values are kept in order of arrival, so a test can check the newest one and also that no
    // extra one came. Errors are kept apart, because a stream may report a bad record and still
    // deliver a list.
    std::vector<T> values;
    QStringList errors;
    // Declared last and so destroyed first, before the two lists its callbacks write to.
    Subscription subscription;

    explicit Collected(const LiveStream<T> &stream)
    {
        // The callbacks hold `this`, so a Collected has to stay where it was made while the stream
        // is live. Since last() gives an empty value before the first delivery, tests that expect
        // emptiness first wait until `values` has an entry.
        subscription = stream.listen([this](const T &v) { values.push_back(v); }, [this](const QString &e) { errors << e; });
    }
    // The newest value; an empty one before anything arrived.
    T last() const { return values.empty() ? T() : values.back(); }
};

// Makes a cash bill with one line of quantity 1 priced at the total, so lines and total agree. The
// day key is derived from `at`, which keeps date and time consistent. Tests that write the
// document themselves pass an empty id, as the path names the bill.
BillModel makeBill(const QString &id, int number, Timestamp at, double total = 100)
{
    return BillModel({
        .id = id,
        .billNumber = number,
        .items = {CartItem({.productId = QStringLiteral("p1"), .name = QStringLiteral("Tea"), .price = Money::fromRupees(total), .quantity = 1})},
        .total = Money::fromRupees(total),
        .paymentMethod = PaymentMethod::cash,
        .createdAt = at,
        .date = at.localDateKey(),
    });
}

// The balance is given in rupees and is what the customer owes: a credit raises it and a payment
// lowers it.
CustomerModel makeCustomer(const QString &id, double balance = 0)
{
    return CustomerModel({.id = id, .name = QStringLiteral("Asha"), .phone = QStringLiteral("9876543210"),
                          .balance = Money::fromRupees(balance), .createdAt = kNoon});
}

// Keeps the order of the list, so one comparison checks both which bills came and how they were
// sorted.
QStringList storageIdsOf(const std::vector<BillModel> &bills)
{
    QStringList out;
    for (const auto &bill : bills)
        out << bill.id();
    return out;
}
} // namespace

class TestOfflineStorage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- Settings mirror ----

    void settingsGoToBothPlaces()
    {
        StoreFixture f;
        const Map theme{{QStringLiteral("color"), QStringLiteral("teal")}, {QStringLiteral("scale"), 1.1}};
        async::runSync(OfflineStorageService::saveSetting(QStringLiteral("theme_settings"), theme));
        async::runSync(OfflineStorageService::saveSetting(QStringLiteral("retention_days"), 30));
        async::runSync(OfflineStorageService::saveSetting(QStringLiteral("ratio"), 0.5));

        QCOMPARE(f.prefs().getString(QStringLiteral("theme_settings")).value_or(QString()), jsonValue::toJsonText(theme));
        QCOMPARE(OfflineStorageService::getSetting<Map>(QStringLiteral("theme_settings"), Map()), theme);
        QCOMPARE(OfflineStorageService::getSetting<int>(QStringLiteral("retention_days"), 90), 30);
        QVERIFY(!f.prefs().containsKey(QStringLiteral("ratio"))); // reals are not kept locally

        const auto document = f.read(QStringLiteral("/settings/user_settings"));
        QCOMPARE(document.data().value(QStringLiteral("theme_settings")), Value(theme));
        QCOMPARE(document.data().value(QStringLiteral("ratio")), Value(0.5));
        QCOMPARE(document.data().value(QStringLiteral("retention_days")), Value(30));
        // Three saves count as three writes. Looking at the document through the fixture adds
        // nothing.
        QCOMPARE(UserUsageService::pending().writes, std::int64_t(3));

        // The caller names the type it expects. The stored map comes back as it is, while asking
        // for a map under the key that holds 30 gives null instead of a converted value.
        const Value fromCloud = async::runSync(OfflineStorageService::getSettingFromCloud(QStringLiteral("theme_settings"),
                                                                                         Value::Type::Map));
        QCOMPARE(fromCloud, Value(theme));
        const Value wrongType = async::runSync(OfflineStorageService::getSettingFromCloud(QStringLiteral("retention_days"),
                                                                                         Value::Type::Map));
        QVERIFY(wrongType.isNull());
    }

    // Whole-number text is decoded, so "90" gives 90. "abc" gives the default 7, and so does
    // "90.5", which is not cut down to 90.
    void getSettingDecodesText_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("expected");
        QTest::newRow("number text") << "90" << 90;
        QTest::newRow("not json") << "abc" << 7;
        QTest::newRow("real text") << "90.5" << 7;
    }

    void getSettingDecodesText()
    {
        QFETCH(QString, stored);
        QFETCH(int, expected);
        StoreFixture f;
        f.prefs().setString(QStringLiteral("retention_days"), stored);
        QCOMPARE(OfflineStorageService::getSetting<int>(QStringLiteral("retention_days"), 7), expected);
        QCOMPARE(OfflineStorageService::getSetting<QString>(QStringLiteral("missing"), QStringLiteral("en")), QStringLiteral("en"));
        // A stored bool asked for as text gives the default "d", not the word "true".
        f.prefs().setBool(QStringLiteral("flag"), true);
        QCOMPARE(OfflineStorageService::getSetting<QString>(QStringLiteral("flag"), QStringLiteral("d")), QStringLiteral("d"));
    }

    // With nobody signed in the setting is still kept on the device. Loading from the cloud gives
    // an empty map, and neither call is metered, as no document is touched.
    void signedOutSettingsStayLocal()
    {
        StoreFixture f(/*signedIn=*/false);
        async::runSync(OfflineStorageService::saveSetting(QStringLiteral("language"), QStringLiteral("te")));
        QCOMPARE(f.prefs().getString(QStringLiteral("language")).value_or(QString()), QStringLiteral("te"));
        QVERIFY(async::runSync(OfflineStorageService::loadAllSettingsFromCloud()).isEmpty());
        QCOMPARE(UserUsageService::pending(), UserUsageService::Pending{});
    }

    void loadAllCopiesOnlyMirrorKeys()
    {
        StoreFixture f;
        // The local queue is a list, and the document below holds the text "[]" under the same
        // key. Copying that over would lose the queued entry, so the test plants both and expects
        // the local one to survive.
        f.prefs().setStringList(QStringLiteral("write_retry_queue"), {QStringLiteral("queued")});
        f.write(QStringLiteral("/settings/user_settings"),
                Map{{QStringLiteral("language"), QStringLiteral("hi")},
                    {QStringLiteral("retention_days"), 60},
                    {QStringLiteral("is_dark_mode"), true},
                    {QStringLiteral("theme_settings"), Map{{QStringLiteral("color"), QStringLiteral("red")}}},
                    {QStringLiteral("auto_cleanup_enabled"), docdb::Array{Value(1)}},
                    {QStringLiteral("write_retry_queue"), QStringLiteral("[]")},
                    {QStringLiteral("printer_name"), QStringLiteral("from elsewhere")}});
        // All seven fields are returned, but four reach the preferences: language, retention_days,
        // is_dark_mode and theme_settings. The cleanup flag is passed over for its list value, the
        // retry queue and the printer name because they are not mirrored keys.
        const Map loaded = async::runSync(OfflineStorageService::loadAllSettingsFromCloud());
        QCOMPARE(loaded.size(), std::size_t(7)); // the whole document, lists included
        QCOMPARE(f.prefs().getString(QStringLiteral("language")).value_or(QString()), QStringLiteral("hi"));
        QCOMPARE(f.prefs().getInt(QStringLiteral("retention_days")).value_or(0), 60);
        QCOMPARE(f.prefs().getBool(QStringLiteral("is_dark_mode")).value_or(false), true);
        QCOMPARE(OfflineStorageService::getSetting<Map>(QStringLiteral("theme_settings"), Map()),
                 (Map{{QStringLiteral("color"), QStringLiteral("red")}}));
        QVERIFY(!f.prefs().containsKey(QStringLiteral("auto_cleanup_enabled"))); // a list is skipped
        QCOMPARE(f.prefs().getStringList(QStringLiteral("write_retry_queue")).value_or(QStringList()),
                 QStringList{QStringLiteral("queued")});
        QVERIFY(!f.prefs().containsKey(QStringLiteral("printer_name")));
        // One document was read, however many fields it held.
        QCOMPARE(UserUsageService::pending().reads, std::int64_t(1));
    }

    void clearUserLocalSettingsKeepsDeviceKeys_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("removed");
        // Keys that belong to the user or the session and must not pass to the next one who signs
        // in on this device.
        for (const char *key : {"sync_interval", "last_sync_time", "pending_sync_count", "usage_reads", "last_route",
                                "theme_settings", "language", "user_id", "app_settings", "data_initialized"})
            QTest::newRow(key) << key << true;
        // Keys that belong to the device. "synced" is here for its spelling: it begins like
        // sync_interval but lacks the underscore, so a removal by the bare prefix "sync" would
        // take it too and fail this row.
        for (const char *key : {"printer_name", "write_retry_queue", "pre_firebase_crash", "app_clean_exit", "synced"})
            QTest::newRow(key) << key << false;
    }

    void clearUserLocalSettingsKeepsDeviceKeys()
    {
        QFETCH(QString, key);
        QFETCH(bool, removed);
        StoreFixture f;
        // Each key is tested alone in a fresh fixture, with a text value whatever type it usually
        // has, because removal goes by the name.
        f.prefs().setString(key, QStringLiteral("x"));
        async::runSync(OfflineStorageService::clearUserLocalSettings());
        QCOMPARE(!f.prefs().containsKey(key), removed);
    }

    // Leaving the demo removes the demo and user keys only: the device's printer set-up, queued
    // error logs, early crashes and retry queue are kept.
    void clearDemoDataKeepsDeviceKeys()
    {
        StoreFixture f;
        const QStringList kept{"printer_name", "pending_error_logs", "pre_firebase_crash", "write_retry_queue"};
        const QStringList gone{"retention_days", "keep_demo_data", "language", "theme_settings", "last_route", "usage_reads"};
        // Both groups are stored before the one call, so the kept keys survive the same pass that
        // removes the others.
        for (const QString &key : kept + gone)
            f.prefs().setString(key, QStringLiteral("x"));
        async::runSync(OfflineStorageService::clearDemoData());
        for (const QString &key : kept)
            QVERIFY2(f.prefs().containsKey(key), qPrintable(key));
        for (const QString &key : gone)
            QVERIFY2(!f.prefs().containsKey(key), qPrintable(key));
        QVERIFY(OfflineStorageService::prefs()); // the handle stays
    }

    void storeFollowsTheIdentityClient()
    {
        // The fixture's scope holds the test database and the identity client that feeds it.
        test::AccountFixture accounts;
        docdb::DocumentDatabase &db = accounts.database();
        auto &identity = accounts.identity();
        const QString email = QStringLiteral("asha@shop.in");
        const QString password = QStringLiteral("secret123");
        const QString uid = accounts.createAccount(email, password);
        // The store is opened once, before anyone signs in, and not again. The later changes of
        // the base path therefore come from the identity client's sign-in and sign-out.
        async::runSync(OfflineStorageService::initialize());
        QVERIFY(OfflineStorageService::basePath().isEmpty());

        async::runSync(identity.signInWithEmailAndPassword(email, password));
        QCOMPARE(OfflineStorageService::basePath(), QStringLiteral("users/") + uid);
        // Saving through the service and then reading the full path shows that the document went
        // under the new user's own id.
        async::runSync(OfflineStorageService::saveCustomer(makeCustomer(QStringLiteral("customer_1"))));
        QVERIFY(async::runSync(db.doc(QStringLiteral("users/%1/customers/customer_1").arg(uid)).get()).exists());

        async::runSync(identity.signOut());
        // After signing out the path is empty again and a save throws, so a late write cannot land
        // under the user who has left.
        QVERIFY(OfflineStorageService::basePath().isEmpty());
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, async::runSync(OfflineStorageService::saveCustomer(makeCustomer("c2"))));
    }

    // ---- Bill numbers ----

    void billNumbersCountUp()
    {
        StoreFixture f;
        QCOMPARE(async::runSync(OfflineStorageService::getNextBillNumber()), 1001);
        QCOMPARE(f.read(QStringLiteral("/counters/billing")).data().value(QStringLiteral("billNumber")), Value(1001));
        QCOMPARE(async::runSync(OfflineStorageService::getNextBillNumber()), 1002);
        QCOMPARE(UserUsageService::pending().reads, std::int64_t(2));
        QCOMPARE(UserUsageService::pending().writes, std::int64_t(2));

        // The counter is now planted as a real: 1005.0 still counts as 1005 and gives 1006. The
        // extra field has to survive, which shows that the allocation updates the document instead
        // of replacing it.
        f.plantCounter(Map{{QStringLiteral("billNumber"), 1005.0}, {QStringLiteral("note"), "kept"}});
        QCOMPARE(async::runSync(OfflineStorageService::getNextBillNumber()), 1006);
        QCOMPARE(f.read(QStringLiteral("/counters/billing")).data().value(QStringLiteral("note")), Value("kept"));
    }

    void concurrentCompletionsGetDifferentNumbers()
    {
        StoreFixture f;
        // All three are started before any is waited for, so they compete for the same counter.
        auto first = OfflineStorageService::getNextBillNumber();
        auto second = OfflineStorageService::getNextBillNumber();
        auto third = OfflineStorageService::getNextBillNumber();
        const QList<int> numbers{async::runSync(std::move(first)), async::runSync(std::move(second)),
                                 async::runSync(std::move(third))};
        // Compared as a set: the numbers must differ and leave no gap, but which call gets which
        // is left open.
        QCOMPARE(QSet<int>(numbers.begin(), numbers.end()), (QSet<int>{1001, 1002, 1003}));
        QCOMPARE(f.read(QStringLiteral("/counters/billing")).data().value(QStringLiteral("billNumber")), Value(1003));
    }

    void counterWrittenBetweenReadAndCommitIsNotOverwritten()
    {
        StoreFixture f;
        // The allocation reads 1000 and would commit 1001, but the other write has put 2000 there
        // by then. It has to start over from the new value, which gives 2001; keeping 1001 would
        // set the counter back.
        f.plantCounter(Map{{QStringLiteral("billNumber"), 1000}});
        // Another write of the counter lands after the allocation read it and before it commits.
        bool interfered = false;
        f.moveCounterOnItsFirstRead(interfered);
        const int number = async::runSync(OfflineStorageService::getNextBillNumber());
        // The observer refers to the local flag, so it is removed before the flag goes, and before
        // the test itself reads the counter.
        f.db.setReadObserverForTesting({});
        QVERIFY(interfered);
        QCOMPARE(number, 2001);
        QCOMPARE(f.read(QStringLiteral("/counters/billing")).data().value(QStringLiteral("billNumber")), Value(2001));
    }

    // A sale reads the counter, numbers the bill and commits it in one job of the database's
    // thread: a write of the counter started the moment its read is heard comes after the sale's
    // commit, not between, so the sale keeps the number it read and is not run again.
    void saleNumbersAndCommitsInOneJob()
    {
        StoreFixture f;
        f.plantCounter(Map{{QStringLiteral("billNumber"), 1000}});
        bool interfered = false;
        f.moveCounterOnItsFirstRead(interfered);
        // The draft carries number 0. The real one, 1001, is given while saving and has to appear
        // both in the returned bill and in the stored document.
        const BillModel draft = makeBill(QStringLiteral("bill_sale"), 0, kNoon);
        const BillModel saved = async::runSync(OfflineStorageService::saveNewBill(draft, std::nullopt, Money()));
        f.db.setReadObserverForTesting({});
        QVERIFY(interfered);
        QCOMPARE(saved.billNumber(), 1001);
        QCOMPARE(f.read(QStringLiteral("/bills/bill_sale")).data().value(QStringLiteral("billNumber")), Value(1001));
        // The other write was only queued during the sale, so the test waits until the database
        // has nothing left to do. Finding 2000 then shows that it landed after the sale's commit.
        async::runSync(f.db.whenIdle());
        QCOMPARE(f.read(QStringLiteral("/counters/billing")).data().value(QStringLiteral("billNumber")), Value(2000));
    }

    // The counter's record lost (a rebuilt file that lost its page) or damaged: the numbering goes
    // on past the highest bill number the shop has saved, whether a number is asked for alone or
    // with the sale, and the counter is made again there.
    void lostCounterGoesOnPastTheSavedBills_data()
    {
        // nullopt means that the counter has no record at all; a value is planted as its
        // billNumber, whatever its type.
        QTest::addColumn<std::optional<Value>>("counter");
        QTest::addColumn<bool>("withTheSale");
        QTest::addColumn<QList<int>>("saved");
        QTest::addColumn<int>("next");
        // The highest number stands in the middle, so taking the first or the last bill instead of
        // the maximum gives a wrong result. From 4342 the next is 4343.
        const QList<int> saved{1001, 4342, 1730};
        QTest::newRow("lost, number alone") << std::optional<Value>() << false << saved << 4343;
        QTest::newRow("lost, with the sale") << std::optional<Value>() << true << saved << 4343;
        QTest::newRow("text, number alone") << std::optional<Value>(Value("abc")) << false << saved << 4343;
        QTest::newRow("text, with the sale") << std::optional<Value>(Value("abc")) << true << saved << 4343;
        // The last number used counts as at least 1000: with no bills, or with 7 and 999, the next
        // is 1001.
        QTest::newRow("lost, no bills") << std::optional<Value>() << true << QList<int>() << 1001;
        QTest::newRow("lost, bills below the first number") << std::optional<Value>() << false << QList<int>{7, 999} << 1001;
        // Where the record is there, it is the counter: numbers never go back to the bills'.
        QTest::newRow("kept") << std::optional<Value>(Value(5000)) << true << saved << 5001;
    }
    void lostCounterGoesOnPastTheSavedBills()
    {
        QFETCH(std::optional<Value>, counter);
        QFETCH(bool, withTheSale);
        QFETCH(QList<int>, saved);
        QFETCH(int, next);
        StoreFixture f;
        // Ids in another order than the numbers: the highest is not the last read.
        for (qsizetype i = 0; i < saved.size(); ++i)
            async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("bill_%1").arg(QChar(char16_t(u'a' + i))), saved[i], kNoon)));
        // Planted after the bills are saved, past the access rules, since a text value is damage
        // and not something the service writes.
        if (counter)
            f.plantCounter(Map{{QStringLiteral("billNumber"), *counter}});
        // A number alone and a number with the sale are separate calls of the service, and both
        // have to recover the counter in the same way.
        const int number = withTheSale
            ? async::runSync(OfflineStorageService::saveNewBill(makeBill(QStringLiteral("bill_new"), 0, kNoon), std::nullopt, Money()))
                  .billNumber()
            : async::runSync(OfflineStorageService::getNextBillNumber());
        QCOMPARE(number, next);
        QCOMPARE(f.read(QStringLiteral("/counters/billing")).data().value(QStringLiteral("billNumber")), Value(next));
        // The second request finds the counter in place again and simply counts on.
        QCOMPARE(async::runSync(OfflineStorageService::getNextBillNumber()), next + 1);
    }

    // A block is a first and a last number, both included, 50 numbers long: 1001 to 1050. The rows
    // vary where the counter stands against the block recorded earlier, and give the next number
    // and the block recorded afterwards.
    void numbersAreRecordedOutsideTheFileBeforeUse_data()
    {
        QTest::addColumn<int>("counter");         // 0: its record lost
        QTest::addColumn<QList<int>>("recorded"); // the block recorded before; empty: none
        QTest::addColumn<bool>("withTheSale");
        QTest::addColumn<int>("next");
        QTest::addColumn<QList<int>>("after"); // the block recorded after
        // The test saves bill 1030 beforehand. With no counter and no block, numbering goes on at
        // 1031, and the block 1031 to 1080 is recorded.
        QTest::newRow("no counter yet, nothing recorded") << 0 << QList<int>{} << true << 1031 << QList<int>{1031, 1080};
        // 1011 lies inside the recorded block, so the record stays as it is. The counter is
        // present and leads, although bill 1030 is higher.
        QTest::newRow("within the block") << 1010 << QList<int>{1001, 1050} << true << 1011 << QList<int>{1001, 1050};
        // 1050 was the block's last number, so 1051 needs a new block, 1051 to 1100, recorded
        // first.
        QTest::newRow("at the block's end") << 1050 << QList<int>{1001, 1050} << true << 1051 << QList<int>{1051, 1100};
        QTest::newRow("at the block's end, number alone") << 1050 << QList<int>{1001, 1050} << false << 1051 << QList<int>{1051, 1100};
        // The file put back from a copy, or rebuilt short of its newest bills: numbers up to the
        // block's end may have been handed out. The counter moves on by whole blocks.
        QTest::newRow("the counter behind the block") << 1010 << QList<int>{1051, 1100} << true << 1111 << QList<int>{1111, 1160};
        QTest::newRow("the counter behind the block, number alone") << 1010 << QList<int>{1051, 1100} << false << 1111
                                                                    << QList<int>{1111, 1160};
        // Without a counter there is nothing to step from. The block's end, 1100, is higher than
        // bill 1030, so numbering goes on right behind it at 1101.
        QTest::newRow("the counter's record lost, the block past the bills") << 0 << QList<int>{1051, 1100} << true << 1101
                                                                             << QList<int>{1101, 1150};
        QTest::newRow("the counter's record lost, number alone") << 0 << QList<int>{1051, 1100} << false << 1101 << QList<int>{1101, 1150};
    }

    // Where the counter is this machine's own, its numbers are handed out in blocks, each
    // recorded beside the document file before a number of it is used; a counter lost or behind
    // the block recorded goes on past it, so that no number is given twice whatever befell the
    // document file.
    void numbersAreRecordedOutsideTheFileBeforeUse()
    {
        QFETCH(int, counter);
        QFETCH(QList<int>, recorded);
        QFETCH(bool, withTheSale);
        QFETCH(int, next);
        QFETCH(QList<int>, after);
        StoreFixture f;
        // The record's path is derived from that of the document file, and the check below makes
        // sure that it lies in the test's own data folder.
        const QString record = OfflineStorageService::billNumberRecordOf(test::testDatabasePath());
        QCOMPARE(QFileInfo(record).absolutePath(), f.env.dataDir());
        // Matters in the rows without a counter, where the highest saved bill has a say in the
        // next number.
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("bill_a"), 1030, kNoon)));
        if (counter > 0)
            f.plantCounter(Map{{QStringLiteral("billNumber"), counter}});
        if (!recorded.isEmpty())
            os::recordReservedBlock(record, kStorageUid, {recorded[0], recorded[1]});
        // The page a rebuild shows names the number the sale then gets.
        if (counter > 0)
            QCOMPARE(OfflineStorageService::nextBillNumberOnThisTill(test::testDatabasePath(), kStorageUid, counter, false), next);
        const int number = withTheSale
            ? async::runSync(OfflineStorageService::saveNewBill(makeBill(QStringLiteral("bill_new"), 0, kNoon), std::nullopt, Money()))
                  .billNumber()
            : async::runSync(OfflineStorageService::getNextBillNumber());
        QCOMPARE(number, next);
        // The record is compared whole, first and last number, after one number was taken.
        QCOMPARE(os::reservedBlock(record, kStorageUid), std::optional<os::ReservedBlock>(os::ReservedBlock{after[0], after[1]}));
        QCOMPARE(f.read(QStringLiteral("/counters/billing")).data().value(QStringLiteral("billNumber")), Value(next));
        // The preview is given the counter as it now stands and has to agree with the sale that
        // follows.
        QCOMPARE(OfflineStorageService::nextBillNumberOnThisTill(test::testDatabasePath(), kStorageUid, next, false), next + 1);
        // The second sale takes the number right after the first, so starting a new block skips
        // numbers once and not at each sale.
        QCOMPARE(async::runSync(OfflineStorageService::saveNewBill(makeBill(QStringLiteral("bill_next"), 0, kNoon), std::nullopt, Money()))
                     .billNumber(),
                 next + 1);
    }

    // A block that cannot be recorded (the data folder cannot be written) gives no number: the
    // sale is refused and nothing is written.
    void aBlockThatCannotBeRecordedGivesNoNumber()
    {
        StoreFixture f;
        const QString record = OfflineStorageService::billNumberRecordOf(test::testDatabasePath());
        QVERIFY(QDir().mkpath(record)); // a folder where the record's file would go: it cannot be replaced
        // The failure has its own exception type, apart from the one for a missing user.
        QVERIFY_THROWS_EXCEPTION(BillNumberError, async::runSync(OfflineStorageService::saveNewBill(makeBill(QStringLiteral("bill_new"), 0, kNoon),
                                                                                                   std::nullopt, Money())));
        // Neither the bill nor the counter exists afterwards: the number is refused before
        // anything is committed, so no bill is left without a recorded number.
        QVERIFY(!f.read(QStringLiteral("/bills/bill_new")).exists());
        QVERIFY(!f.read(QStringLiteral("/counters/billing")).exists());
    }

    // With nobody signed in there is no counter to ask, yet a number still comes back, from 0 to
    // 99999. It is asked for twenty times so that the range is tested on more than one value.
    void signedOutNumbersAreFallbacks()
    {
        StoreFixture f(/*signedIn=*/false);
        for (int i = 0; i < 20; ++i) {
            const int number = async::runSync(OfflineStorageService::getNextBillNumber());
            QVERIFY(number >= 0 && number <= 99'999);
        }
        // Signed in afterwards, with the same user id, just to be allowed to look: the fallback
        // numbers must not have created a counter.
        test::signInForRules(f.db, kStorageUid);
        QVERIFY(!f.read(QStringLiteral("/counters/billing")).exists());
    }

    // ---- Bills and expenses ----

    void savedBillReadsBackToTheMicrosecond()
    {
        StoreFixture f;
        // The bill uses kNoon with its microseconds, so the equality below fails if any part of
        // the time is lost.
        const BillModel bill = makeBill(QStringLiteral("bill_1_0001"), 1001, kNoon);
        async::runSync(OfflineStorageService::saveBillLocally(bill));
        const auto stored = f.read(QStringLiteral("/bills/bill_1_0001"));
        QCOMPARE(BillModel::fromFirestore(stored), bill);
        // The fields come back in the order in which they were written, with billNumber first, so
        // the document keeps an order of its own and does not sort by name.
        QCOMPARE(stored.data().keys().first(), QStringLiteral("billNumber"));
        QCOMPARE(UserUsageService::pending().writes, std::int64_t(1));
        // The save leaves one timing held by the performance service.
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(1));

        Collected<std::vector<BillModel>> live(OfflineStorageService::billsStream());
        QTRY_VERIFY(!live.values.empty());
        QCOMPARE(live.last().size(), std::size_t(1));
        // The same time is checked once more through the live list, which reaches the bill by a
        // query instead of a direct read.
        QCOMPARE(live.last().front().createdAt().micros(), kNoon.micros());
    }

    // Every kind of write throws the same exception type instead of quietly dropping the data. The
    // final check shows that a refused write is not metered either.
    void writesWithNobodySignedInFail()
    {
        StoreFixture f(/*signedIn=*/false);
        const BillModel bill = makeBill(QStringLiteral("b"), 1, kNoon);
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, async::runSync(OfflineStorageService::saveBill(bill)));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError,
                                 async::runSync(OfflineStorageService::saveBillWithUdharAtomic(bill, QStringLiteral("c"), 10_rs)));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, async::runSync(OfflineStorageService::saveExpense(ExpenseModel())));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, async::runSync(OfflineStorageService::saveCustomer(makeCustomer("c"))));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, async::runSync(OfflineStorageService::deleteCustomer(QStringLiteral("c"))));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError,
                                 async::runSync(OfflineStorageService::saveTransaction(QStringLiteral("c"), QStringLiteral("b"), 5_rs)));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, async::runSync(OfflineStorageService::updateCustomerBalance(QStringLiteral("c"), 5_rs)));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError, async::runSync(OfflineStorageService::recordPaymentAtomic(
                                                       QStringLiteral("c"), std::nullopt, QStringLiteral("cash"), 5_rs)));
        QVERIFY_THROWS_EXCEPTION(NotSignedInError,
                                 async::runSync(OfflineStorageService::addCreditAtomic(QStringLiteral("c"), std::nullopt, 5_rs)));
        QCOMPARE(UserUsageService::pending(), UserUsageService::Pending{});
    }

    // A screen that listens before sign-in gets one empty value and can leave its loading state,
    // rather than waiting or failing. One-off cached reads likewise give an empty result.
    void signedOutStreamsDeliverOneEmptyValue()
    {
        StoreFixture f(/*signedIn=*/false);
        Collected<std::vector<BillModel>> bills(OfflineStorageService::billsStream());
        Collected<Money> total(OfflineStorageService::todayPaymentTotalStream());
        Collected<std::optional<CustomerModel>> customer(OfflineStorageService::customerStream(QStringLiteral("c1")));
        Collected<PendingWrites> pending(OfflineStorageService::customersSyncStream());
        // The count is what is waited for: an empty last value alone would also be seen when
        // nothing had been delivered.
        QTRY_COMPARE(bills.values.size(), std::size_t(1));
        QTRY_COMPARE(total.values.size(), std::size_t(1));
        QTRY_COMPARE(customer.values.size(), std::size_t(1));
        QTRY_COMPARE(pending.values.size(), std::size_t(1));
        test::waitForIdle(f.db); // a second value would have come by now
        QVERIFY(bills.last().empty());
        QCOMPARE(total.last(), 0_rs);
        QVERIFY(!customer.last());
        QVERIFY(pending.last().isEmpty());
        QCOMPARE(total.values.size(), std::size_t(1));
        QVERIFY(async::runSync(OfflineStorageService::getCachedBillsInRange(Timestamp(), kNoon)).empty());
        QVERIFY(!async::runSync(OfflineStorageService::getCachedCustomerAsync(QStringLiteral("c1"))));
    }

    void liveListsHoldTheNewestHundred()
    {
        StoreFixture f;
        // The bills are written as raw documents in one batch, which bypasses the service and so
        // adds nothing to the metered usage checked at the end.
        docdb::WriteBatch batch = f.db.batch();
        // 101 bills one second apart, with ids from b000 to b100 in order of time. With room for a
        // hundred, the oldest, b000, has to fall out and b100 comes first.
        for (int i = 0; i < 101; ++i)
            batch.set(f.db.doc(QStringLiteral("%1/bills/b%2").arg(kStorageBase).arg(i, 3, 10, QLatin1Char('0'))),
                      makeBill(QString(), 1000 + i, kNoon.addSecs(i)).toFirestore());
        async::runSync(batch.commit());
        Collected<std::vector<BillModel>> live(OfflineStorageService::billsStream());
        QTRY_VERIFY(!live.values.empty());
        QCOMPARE(live.last().size(), std::size_t(100));
        QCOMPARE(live.last().front().id(), QStringLiteral("b100"));
        QVERIFY(!storageIdsOf(live.last()).contains(QStringLiteral("b000")));
        QCOMPARE(UserUsageService::pending().reads, std::int64_t(0)); // live lists are not metered
    }

    void dayRangesCoverWholeDays()
    {
        StoreFixture f;
        const QDate first(2024, 3, 1), last(2024, 3, 3);
        // Half a millisecond after 23:59:59.999, so an end of day cut to whole milliseconds would
        // lose this bill.
        const Timestamp lastSecond = Timestamp::fromLocalDate(last, QTime(23, 59, 59, 999)).addMicros(500);
        // One microsecond before the first day begins. Together with the bill at the midnight
        // after the last day, it tests both edges from outside.
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("before"), 1, Timestamp::fromLocalDate(first).addMicros(-1))));
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("first"), 2, Timestamp::fromLocalDate(first))));
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("last"), 3, lastSecond)));
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("next day"), 4, Timestamp::fromLocalDate(last.addDays(1)))));

        // The history filter's range ends at its last day's midnight; a report period at the
        // day's last microsecond. Both cover the same days.
        for (const DateRange &range : {DateRange(Timestamp::fromLocalDate(first), Timestamp::fromLocalDate(last)),
                                       DateRange::days(first, last)}) {
            Collected<std::vector<BillModel>> live(OfflineStorageService::billsStream(range));
            QTRY_VERIFY(!live.values.empty());
            QCOMPARE(storageIdsOf(live.last()), QStringList({"last", "first"}));
        }
        const DateRange period = DateRange::days(first, last);
        // This stream takes the two times exactly as given, so the end has to be the period's last
        // microsecond for the late bill to be included.
        Collected<std::vector<BillModel>> exact(OfflineStorageService::billsInRangeStream(period.start(), period.end()));
        QTRY_VERIFY(!exact.values.empty());
        QCOMPARE(storageIdsOf(exact.last()), QStringList({"last", "first"}));
    }

    void cachedRangeReadsEveryPage()
    {
        StoreFixture f;
        const int count = 1100;
        // Written in batches of at most 500: 1100 bills go as 500, 500 and 100.
        for (int start = 0; start < count; start += 500) {
            docdb::WriteBatch batch = f.db.batch();
            for (int i = start; i < std::min(count, start + 500); ++i)
                batch.set(f.db.doc(QStringLiteral("%1/bills/b%2").arg(kStorageBase, QString::number(i))), makeBill(QString(), i, kNoon.addSecs(i)).toFirestore());
            async::runSync(batch.commit());
        }
        // The range ends at second 1100 and the newest bill is at second 1099, so all of them lie
        // inside.
        const auto bills = async::runSync(OfflineStorageService::getCachedBillsInRange(kNoon, kNoon.addSecs(count)));
        QCOMPARE(bills.size(), std::size_t(count));
        // Newest first: number 1099 leads and 0 is last.
        QCOMPARE(bills.front().billNumber(), count - 1);
        QCOMPARE(bills.back().billNumber(), 0);
        const QStringList billIds = storageIdsOf(bills);
        // The size alone would not show a bill read twice in place of another; the distinct ids
        // do.
        QCOMPARE(QSet<QString>(billIds.begin(), billIds.end()).size(), count);
        // This one-off read is metered for each bill it returned, unlike the live lists.
        QCOMPARE(UserUsageService::pending().reads, std::int64_t(count));
    }

    // The history's full read walks every page of the store, newest first, each bill once, even
    // where bills made at the same instant straddle the end of a page; bills come without their
    // lines, and a bill whose lines cannot be read is left out and counted.
    void fullReadsWalkEveryPage()
    {
        StoreFixture f;
        const int count = 4100; // more than two pages of the walk
        for (int start = 0; start < count; start += 500) {
            docdb::WriteBatch batch = f.db.batch();
            for (int i = start; i < std::min(count, start + 500); ++i) {
                // Three bills to each second, so that many share their time.
                batch.set(f.db.doc(kStorageBase + QStringLiteral("/bills/b") + QString::number(i)),
                          makeBill(QString(), i, kNoon.addSecs(i / 3)).toFirestore());
            }
            async::runSync(batch.commit());
        }
        // Starts from a valid bill and spoils just the price of its line, so the bill is left out
        // because of its lines. Its time equals that of the first three bills, which puts it among
        // good ones on its page.
        docdb::Map badLine = makeBill(QString(), 1, kNoon).toFirestore();
        badLine.insert(QStringLiteral("items"), docdb::Array{docdb::Map{{QStringLiteral("price"), QStringLiteral("ten")}}});
        async::runSync(f.db.doc(kStorageBase + QStringLiteral("/bills/unreadable")).set(badLine));
        for (int i = 0; i < 300; ++i) {
            const ExpenseModel expense({.amount = 10_rs, .category = ExpenseCategory::other, .paymentMethod = PaymentMethod::cash,
                                        .createdAt = kNoon.addSecs(i), .date = kNoon.localDateKey()});
            async::runSync(f.db.doc(kStorageBase + QStringLiteral("/expenses/e") + QString::number(i)).set(expense.toFirestore()));
        }

        int pages = 0;
        std::vector<BillModel> bills;
        // The count is shared with the service, which raises it for each record left out. It is
        // handed on to the expense walk below and must still be 1 there, as no expense is
        // unreadable.
        auto skipped = std::make_shared<int>(0);
        // The page callback captures local variables by reference. That holds because runSync
        // returns when the walk has ended.
        async::runSync(OfflineStorageService::readBillPages(
            [&](std::vector<BillModel> page) {
                ++pages;
                bills.insert(bills.end(), page.begin(), page.end());
            },
            skipped));
        // More than two pages means that at least two page ends were crossed, where bills of the
        // same second could be repeated or skipped.
        QVERIFY(pages > 2);
        QCOMPARE(bills.size(), std::size_t(count));
        QCOMPARE(*skipped, 1);
        const QStringList billIds = storageIdsOf(bills);
        QCOMPARE(QSet<QString>(billIds.begin(), billIds.end()).size(), count);
        // The comparison is strict, so bills of the same time may stand in any order among
        // themselves.
        QVERIFY(std::is_sorted(bills.begin(), bills.end(), [](const BillModel &a, const BillModel &b) { return a.createdAt() > b.createdAt(); }));
        QVERIFY(std::all_of(bills.begin(), bills.end(), [](const BillModel &bill) { return bill.items().empty(); }));
        const BillModel stored = *async::runSync(OfflineStorageService::getBill(QStringLiteral("b7")));
        // The full bill with its lines removed has to equal the bill from the walk, so nothing but
        // the lines may be missing from it.
        BillModel::Fields withoutLines = stored.fields();
        withoutLines.items.clear();
        QCOMPARE(*std::find_if(bills.begin(), bills.end(), [](const BillModel &bill) { return bill.id() == QLatin1String("b7"); }),
                 BillModel(withoutLines));

        std::size_t expenses = 0;
        // Expenses are walked in the same way, and the callback just adds up the page sizes.
        async::runSync(OfflineStorageService::readExpensePages([&](std::vector<ExpenseModel> page) { expenses += page.size(); }, skipped));
        QCOMPARE(expenses, std::size_t(300));
        QCOMPARE(*skipped, 1);
    }

    void offlineBillsShowAsPending()
    {
        StoreFixture f;
        Collected<std::vector<BillModel>> live(OfflineStorageService::billsStream());
        Collected<PendingWrites> pending(OfflineStorageService::billsSyncStream());
        // Offline, the saves still complete, but they stay unconfirmed. The pending stream
        // therefore names both bills and the status counts two, while the list shows them at once.
        async::runSync(f.db.disableNetwork());
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("b1"), 1, kNoon)));
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("b2"), 2, kNoon.addSecs(1))));
        QTRY_COMPARE(pending.last(), (PendingWrites{{QStringLiteral("b1"), true}, {QStringLiteral("b2"), true}}));
        QTRY_COMPARE(SyncStatusService::current().totalUnsynced(), 2);
        QCOMPARE(live.last().size(), std::size_t(2));

        // Remembered before the network returns: going from pending to confirmed must not deliver
        // the list of bills again.
        const std::size_t listsSoFar = live.values.size();
        async::runSync(f.db.enableNetwork());
        async::runSync(f.db.waitForPendingWrites());
        // Being pending and being listed are separate streams, so the confirmation shows up here
        // alone.
        QTRY_VERIFY(pending.last().isEmpty());
        QTRY_COMPARE(SyncStatusService::current().find(QStringLiteral("bills"))->pendingCount, 0);
        QCOMPARE(live.values.size(), listsSoFar); // a confirmation changes no bill
    }

    void badRecordIsNamedAndOthersStillShow()
    {
        StoreFixture f;
        async::runSync(OfflineStorageService::saveBill(makeBill(QStringLiteral("good"), 1, kNoon)));
        // The number is text, so the bill cannot be read. Its valid time, five seconds after the
        // good one, still puts it at the head of the query, where it would hide the rest if one
        // bad record ended the list.
        f.write(QStringLiteral("/bills/broken"), Map{{QStringLiteral("billNumber"), QStringLiteral("x")},
                                                     {QStringLiteral("createdAt"), kNoon.addSecs(5)}});
        Collected<std::vector<BillModel>> live(OfflineStorageService::billsStream());
        QTRY_VERIFY(!live.values.empty());
        QCOMPARE(storageIdsOf(live.last()), QStringList{QStringLiteral("good")});
        QVERIFY(!live.errors.isEmpty());
        // The error names the document's id, so the damaged record can be found.
        QVERIFY2(live.errors.last().contains(QStringLiteral("broken")), qPrintable(live.errors.last()));
    }

    void expensesSaveAndList()
    {
        StoreFixture f;
        const ExpenseModel expense({.id = QStringLiteral("exp_1"), .amount = 300_rs, .category = ExpenseCategory::rent,
                                    .paymentMethod = PaymentMethod::cash, .createdAt = kNoon, .date = kNoon.localDateKey()});
        async::runSync(OfflineStorageService::saveExpense(expense));
        // Two lists over the same data: today's and the full one. Today's has to deliver an empty
        // list, which is why the test waits for a delivery before checking it.
        Collected<std::vector<ExpenseModel>> live(OfflineStorageService::expensesStream(DateRange::today()));
        Collected<std::vector<ExpenseModel>> all(OfflineStorageService::expensesStream());
        QTRY_VERIFY(!all.values.empty());
        QCOMPARE(all.last(), std::vector<ExpenseModel>{expense});
        QTRY_VERIFY(!live.values.empty());
        QVERIFY(live.last().empty()); // today is not 7 March 2024
        QCOMPARE(SyncStatusService::current().find(QStringLiteral("expenses"))->totalCount, 1);
    }

    // ---- Customer ledger ----

    void creditSaleIsAllOrNothing()
    {
        StoreFixture f;
        const BillModel bill = makeBill(QStringLiteral("bill_credit"), 1001, kNoon, 250);
        QVERIFY_THROWS_EXCEPTION(std::exception,
                                 async::runSync(OfflineStorageService::saveBillWithUdharAtomic(bill, QStringLiteral("nobody"), 250_rs)));
        QVERIFY(!f.read(QStringLiteral("/bills/bill_credit")).exists());
        QVERIFY(async::runSync(f.db.collection(kStorageBase + QStringLiteral("/transactions")).get()).empty());

        async::runSync(OfflineStorageService::saveCustomer(makeCustomer(QStringLiteral("customer_1"), 50)));
        async::runSync(OfflineStorageService::saveBillWithUdharAtomic(bill, QStringLiteral("customer_1"), 250_rs));
        QVERIFY(f.read(QStringLiteral("/bills/bill_credit")).exists());
        const auto customer = f.read(QStringLiteral("/customers/customer_1"));
        // 50 owed before plus 250 on credit gives 300.
        QCOMPARE(customer.data().value(QStringLiteral("balance")).toDouble(), 300.0);
        QVERIFY(customer.data().value(QStringLiteral("updatedAt")).isTimestamp());
        const auto entries = async::runSync(f.db.collection(kStorageBase + QStringLiteral("/transactions")).get());
        QCOMPARE(entries.size(), std::size_t(1));
        // The entry is a purchase linked to the bill. It has its own generated id and neither a
        // note nor a payment mode, since nothing was paid.
        const auto entry = TransactionModel::fromFirestore(entries.docs().front());
        QCOMPARE(entry.type(), TransactionType::purchase);
        QCOMPARE(entry.billId(), std::optional<QString>(QStringLiteral("bill_credit")));
        QVERIFY(entry.id().startsWith(QStringLiteral("txn_")));
        QVERIFY(!entry.note() && !entry.paymentMode());
    }

    // Starting from 1000, a payment of 500 leaves 500 and a credit of 500 makes 1500. Without a
    // note, a payment stores its mode, "cash", and a credit stores "Credit given".
    void paymentsAndCreditEntries_data()
    {
        QTest::addColumn<bool>("payment");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("storedNote");
        QTest::addColumn<double>("balance");
        QTest::newRow("payment with note") << true << "cash: thanks" << "cash: thanks" << 500.0;
        QTest::newRow("payment without note") << true << QString() << "cash" << 500.0;
        QTest::newRow("credit without note") << false << QString() << "Credit given" << 1500.0;
        QTest::newRow("credit with note") << false << "sugar" << "sugar" << 1500.0;
    }

    void paymentsAndCreditEntries()
    {
        QFETCH(bool, payment);
        QFETCH(QString, note);
        QFETCH(QString, storedNote);
        QFETCH(double, balance);
        StoreFixture f;
        async::runSync(OfflineStorageService::saveCustomer(makeCustomer(QStringLiteral("customer_1"), 1000)));
        // A null QString in the table stands for no note given, which the service takes as
        // nullopt.
        const std::optional<QString> given = note.isNull() ? std::nullopt : std::optional<QString>(note);
        if (payment)
            async::runSync(OfflineStorageService::recordPaymentAtomic(QStringLiteral("customer_1"), given, QStringLiteral("cash"), 500_rs));
        else
            async::runSync(OfflineStorageService::addCreditAtomic(QStringLiteral("customer_1"), given, 500_rs));

        QCOMPARE(f.read(QStringLiteral("/customers/customer_1")).data().value(QStringLiteral("balance")).toDouble(), balance);
        const auto entries = async::runSync(f.db.collection(kStorageBase + QStringLiteral("/transactions")).get());
        QCOMPARE(entries.size(), std::size_t(1));
        const auto entry = TransactionModel::fromFirestore(entries.docs().front());
        QCOMPARE(entry.type(), payment ? TransactionType::payment : TransactionType::purchase);
        QCOMPARE(entry.amount(), 500.0_rs);
        QCOMPARE(entry.note().value_or(QString()), storedNote);
        // A payment records its mode even where a note was given; a credit entry has none.
        QCOMPARE(entry.paymentMode(), payment ? std::optional<QString>(QStringLiteral("cash")) : std::nullopt);
        QCOMPARE(UserUsageService::pending().writes, std::int64_t(3)); // the customer, then two
        // One timing is held after the two calls, although three writes were metered.
        QCOMPARE(PerformanceService::heldNetworkTimings(), std::size_t(1));
    }

    // The balance of an unknown customer cannot be changed. Each call throws and leaves no ledger
    // entry, and the failed writes are not metered.
    void ledgerWritesOnMissingCustomerFail()
    {
        StoreFixture f;
        QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(OfflineStorageService::recordPaymentAtomic(
                                                     QStringLiteral("ghost"), std::nullopt, QStringLiteral("cash"), 5_rs)));
        QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(OfflineStorageService::updateCustomerBalance(QStringLiteral("ghost"), 5_rs)));
        QVERIFY(async::runSync(f.db.collection(kStorageBase + QStringLiteral("/transactions")).get()).empty());
        QCOMPARE(UserUsageService::pending().writes, std::int64_t(0));
    }

    void deletingACustomerKeepsTheEntries()
    {
        StoreFixture f;
        async::runSync(OfflineStorageService::saveCustomer(makeCustomer(QStringLiteral("customer_1"))));
        // Customer, balance and entry make three writes; the deletion is counted apart, under
        // deletes.
        async::runSync(OfflineStorageService::updateCustomerBalance(QStringLiteral("customer_1"), 40_rs));
        async::runSync(OfflineStorageService::saveTransaction(QStringLiteral("customer_1"), QStringLiteral("bill_9"), 40_rs));
        async::runSync(OfflineStorageService::deleteCustomer(QStringLiteral("customer_1")));
        QVERIFY(!f.read(QStringLiteral("/customers/customer_1")).exists());
        // The entry outlives its customer, so the shop's history of money owed and paid stays
        // whole.
        QCOMPARE(async::runSync(f.db.collection(kStorageBase + QStringLiteral("/transactions")).get()).size(), std::size_t(1));
        QCOMPARE(UserUsageService::pending().deletes, std::int64_t(1));
        QCOMPARE(UserUsageService::pending().writes, std::int64_t(3));
    }

    void customerStreamFollowsTheDocument()
    {
        StoreFixture f;
        // The stream is opened on a customer who does not exist yet. It delivers an empty value
        // first and the customer once saved, so a listener need not start again.
        Collected<std::optional<CustomerModel>> live(OfflineStorageService::customerStream(QStringLiteral("customer_1")));
        QTRY_VERIFY(!live.values.empty());
        QVERIFY(!live.last());
        async::runSync(OfflineStorageService::saveCustomer(makeCustomer(QStringLiteral("customer_1"), 10)));
        QTRY_VERIFY(live.last().has_value());
        QCOMPARE(live.last()->balance(), 10.0_rs);

        Collected<std::vector<CustomerModel>> list(OfflineStorageService::customersStream());
        QTRY_VERIFY(!list.values.empty());
        QCOMPARE(list.last().size(), std::size_t(1));
        QVERIFY(SyncStatusService::current().find(QStringLiteral("customers")));

        const auto cached = async::runSync(OfflineStorageService::getCachedCustomerAsync(QStringLiteral("customer_1")));
        QVERIFY(cached && cached->name() == QStringLiteral("Asha"));
        QVERIFY(!async::runSync(OfflineStorageService::getCachedCustomerAsync(QStringLiteral("nobody"))));
        // Two cached look-ups, two reads: the one that found nobody counts as well, and the live
        // streams add none.
        QCOMPARE(UserUsageService::pending().reads, std::int64_t(2));
    }

    void customerEntriesNewestFirst()
    {
        StoreFixture f;
        ScopedFixedClock clock(kNoon);
        async::runSync(OfflineStorageService::saveCustomer(makeCustomer(QStringLiteral("c1"))));
        async::runSync(OfflineStorageService::saveCustomer(makeCustomer(QStringLiteral("c2"))));
        async::runSync(OfflineStorageService::addCreditAtomic(QStringLiteral("c1"), QStringLiteral("first"), 10_rs));
        // The clock is fixed, so without this step both entries of c1 would have the same time and
        // their order would prove nothing.
        Clock::advance(std::chrono::seconds(5));
        async::runSync(OfflineStorageService::addCreditAtomic(QStringLiteral("c1"), QStringLiteral("second"), 10_rs));
        // An entry of another customer, which must appear neither in the list nor in its count of
        // 2.
        async::runSync(OfflineStorageService::addCreditAtomic(QStringLiteral("c2"), QStringLiteral("other"), 10_rs));
        Collected<std::vector<TransactionModel>> live(OfflineStorageService::customerTransactionsStream(QStringLiteral("c1")));
        QTRY_VERIFY(!live.values.empty());
        QCOMPARE(live.last().size(), std::size_t(2));
        QCOMPARE(live.last().front().note(), std::optional<QString>(QStringLiteral("second")));
        QCOMPARE(SyncStatusService::current().find(QStringLiteral("transactions"))->totalCount, 2);
    }

    void todaysPaymentTotal()
    {
        StoreFixture f;
        ScopedFixedClock clock(kNoon);
        // Writes raw ledger documents, so that an entry can lack its amount and be given any time.
        const auto entry = [&](const QString &id, const char *type, std::optional<double> amount, Timestamp at) {
            Map data{{QStringLiteral("customerId"), "c1"}, {QStringLiteral("type"), type}, {QStringLiteral("createdAt"), at}};
            if (amount)
                data.insert(QStringLiteral("amount"), *amount);
            f.write(QStringLiteral("/transactions/") + id, data);
        };
        entry(QStringLiteral("t1"), "payment", 100, kNoon);
        entry(QStringLiteral("t2"), "payment", 50, kNoon.addSecs(-3600));
        // A payment without an amount must neither break the sum nor add to it: 100 + 50 + 0 gives
        // 150.
        entry(QStringLiteral("t3"), "payment", std::nullopt, kNoon.addSecs(-60));
        entry(QStringLiteral("t4"), "purchase", 900, kNoon);
        // Exactly 24 hours earlier, so it belongs to the day before and must not be read at all.
        entry(QStringLiteral("yesterday"), "payment", 1000, kNoon.addSecs(-86'400));
        async::runSync(f.db.waitForPendingWrites()); // so the first snapshot is the only one

        Collected<Money> total(OfflineStorageService::todayPaymentTotalStream());
        QTRY_VERIFY(!total.values.empty());
        QCOMPARE(total.last(), 150_rs);
        // Four entries fall on today. The purchase is read and metered too, although it adds
        // nothing to the payments.
        QCOMPARE(UserUsageService::pending().reads, std::int64_t(4)); // every document of the snapshot
    }

    void todaysTotalMovesAtMidnight()
    {
        StoreFixture f;
        // 100 milliseconds before midnight, so the advance of one second below lands in the next
        // day.
        const Timestamp lateEvening = Timestamp::fromLocalDate(QDate(2024, 3, 7), QTime(23, 59, 59, 900));
        ScopedFixedClock clock(lateEvening);
        f.write(QStringLiteral("/transactions/t1"), Map{{QStringLiteral("type"), "payment"}, {QStringLiteral("amount"), 70},
                                                        {QStringLiteral("createdAt"), lateEvening}});
        Collected<Money> total(OfflineStorageService::todayPaymentTotalStream());
        QTRY_VERIFY(!total.values.empty());
        QCOMPARE(total.last(), 70_rs);
        Clock::advance(std::chrono::seconds(1));
        // Nothing is written between the advance and this check: the stream has to notice the new
        // day by itself, and yesterday's 70 drops out.
        QTRY_COMPARE(total.last(), 0_rs);
        f.write(QStringLiteral("/transactions/t2"), Map{{QStringLiteral("type"), "payment"}, {QStringLiteral("amount"), 5},
                                                        {QStringLiteral("createdAt"), Clock::now()}});
        // After the change of day the stream must also follow new entries, not just have been set
        // to zero once.
        QTRY_COMPARE(total.last(), 5_rs);
    }
};

// No window is needed here, so the test runs on a plain core application, whose event loop carries
// the stream deliveries that the QTRY macros wait for.
QTEST_GUILESS_MAIN(TestOfflineStorage)
#include "tst_offline_storage.moc"
