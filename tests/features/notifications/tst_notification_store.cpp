/*
 * Tests how notices are turned into documents, sent, listed, marked read and deleted, and how the
 * unread count follows them, with the service running against a test database. Each test starts
 * with a pinned clock, a fresh scope and a database in which shop-a is signed in. Tests that need
 * operator rights sign in again as boss, because the access rules judge whoever is signed in at
 * that moment. Commands are run to their end with runSync, while streams deliver later, so stream
 * results are awaited with the QTRY macros. A send to chosen users is judged by the inbox copies
 * and by the log document in the notifications collection.
 */
#include "features/notifications/models/notification_model.h"
#include "features/notifications/providers/notification_providers.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/state/app_scope.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

const QString kStoreShop = QStringLiteral("shop-a");
// Midnight UTC on 1 June 2024, in milliseconds. The tests place notices by offsets from this
// instant, so no expected value depends on the real time of day.
const Timestamp kStoreNow = Timestamp::fromMillis(1'717'200'000'000);

// Builds a notice with every optional part filled in: a target user, a creation time and a data
// map with a route. Its sentBy is "system", which a shop needs to put a notice into its own inbox
// with sendToUser(); userCommandsNeverThrow() shows the refusal for another sender.
NotificationModel lowStockNotice(const QString &title)
{
    return NotificationModel({.title = title,
                              .body = QStringLiteral("Only 2 left in stock (threshold: 5)"),
                              .type = NotificationType::alert,
                              .targetType = NotificationTargetType::user,
                              .targetUserId = kStoreShop,
                              .createdAt = kStoreNow,
                              .sentBy = QStringLiteral("system"),
                              .data = Map{{QStringLiteral("route"), QStringLiteral("/product/p1")}}});
}

// The counterpart with targetUserId, createdAt and data left out, so the tests can see which keys
// disappear from the stored forms. It comes from an operator's address, so a shop cannot send it
// to itself.
NotificationModel announcement()
{
    return NotificationModel({.title = QStringLiteral("Diwali offers"),
                              .body = QStringLiteral("New themes"),
                              .type = NotificationType::announcement,
                              .targetType = NotificationTargetType::user,
                              .sentBy = QStringLiteral("owner@tolvex.app")});
}

} // namespace

// Qt Test runs the private slots as tests in the order they are declared, with init() and
// cleanup() around each one and around each data row. A slot whose name ends in _data fills the
// table for the slot of the same name and is not a test itself.
class TestNotificationStore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the clock is pinned before anything can ask for the time, and the scope
    // must exist before the database is installed in it. Signing in comes last because it needs
    // the database.
    void init()
    {
        m_env = std::make_unique<test::TestEnv>();
        m_clock = std::make_unique<ScopedFixedClock>(kStoreNow);
        m_scope = std::make_unique<state::AppScope>();
        m_db = &test::installTestDatabase(*m_scope);
        test::signInForRules(*m_db, kStoreShop);
    }

    // The scope goes first, so that whatever is installed in it is torn down while the fixed clock
    // and the environment still exist. After this m_db must not be used until init() sets it
    // again.
    void cleanup()
    {
        m_scope.reset();
        m_clock.reset();
        m_env.reset();
    }

    // Rows of raw document data with the values expected after reading. The two kinds are carried
    // as int so that the table needs no metatypes for them. A missing, mistyped or unknown kind
    // falls back to system and all instead of failing: {"type", 1} reads as system, and the target
    // "shops" reads as all.
    void reading_data()
    {
        QTest::addColumn<Map>("data");
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("targetType");
        QTest::addColumn<QString>("sentBy");
        QTest::addColumn<bool>("read");
        QTest::newRow("empty document") << Map{} << int(NotificationType::system) << int(NotificationTargetType::all) << "system" << false;
        QTest::newRow("type as number") << Map{{"type", 1}} << int(NotificationType::system) << int(NotificationTargetType::all) << "system"
                                        << false;
        QTest::newRow("unknown type") << Map{{"type", "urgent"}, {"targetType", "shops"}} << int(NotificationType::system)
                                      << int(NotificationTargetType::all) << "system" << false;
        QTest::newRow("every field") << Map{{"type", "reminder"}, {"targetType", "user"}, {"sentBy", "owner@tolvex.app"}, {"read", true},
                                            {"readAt", Timestamp::fromMillis(5)}}
                                     << int(NotificationType::reminder) << int(NotificationTargetType::user) << "owner@tolvex.app" << true;
    }

    void reading()
    {
        QFETCH(Map, data);
        QFETCH(int, type);
        QFETCH(int, targetType);
        QFETCH(QString, sentBy);
        QFETCH(bool, read);
        // The id comes from the first argument and not from the data, so even an empty map gives a
        // model with an id.
        const NotificationModel model = NotificationModel::fromData(QStringLiteral("n1"), data);
        QCOMPARE(model.id(), QStringLiteral("n1"));
        QCOMPARE(int(model.type()), type);
        QCOMPARE(int(model.targetType()), targetType);
        QCOMPARE(model.sentBy(), sentBy);
        QCOMPARE(model.read(), read);
        // No row holds a title or a data map, so these checks cover the defaults on every row: an
        // empty title, the pinned time and no data at all.
        QCOMPARE(model.title(), QString());
        QCOMPARE(model.createdAt(), kStoreNow); // missing: the clock's now
        QVERIFY(!model.data());
        QCOMPARE(model.type().toString(), QStringLiteral("NotificationType.") + model.type().name());
    }

    // Pins the two stored shapes of one model: the log entry from toFirestore() and the inbox copy
    // from toUserNotification(). The key lists are compared in order, so moving a field in either
    // writer fails here as surely as dropping one.
    void storedForms()
    {
        const NotificationModel notice = lowStockNotice(QStringLiteral("Low stock alert for Rice"));
        const Map global = notice.toFirestore();
        QCOMPARE(global.keys(), (QStringList{"title", "body", "type", "targetType", "targetUserId", "createdAt", "sentBy", "data"}));
        QCOMPARE(global.value("type"), Value("alert"));
        // The model carries kStoreNow, yet the document holds a sentinel, a placeholder the
        // database replaces with its own time on writing. The sender's clock therefore does not
        // decide the stored time.
        QVERIFY(global.value("createdAt").isSentinel());
        QCOMPARE(announcement().toFirestore().keys(), (QStringList{"title", "body", "type", "targetType", "createdAt", "sentBy"}));

        // The inbox copy drops targetUserId and gains read and readAt, starting as false and null.
        // Both keys are present from the start, and a notice without data gets no data key instead
        // of an empty one.
        const Map copy = notice.toUserNotification();
        QCOMPARE(copy.keys(), (QStringList{"title", "body", "type", "targetType", "sentBy", "read", "readAt", "createdAt", "data"}));
        QCOMPARE(copy.value("read"), Value(false));
        QVERIFY(copy.value("readAt").isNull());
        QVERIFY(!announcement().toUserNotification().contains("data"));
    }

    void inboxLifecycle()
    {
        for (int i = 0; i < 3; ++i) {
            // Each notice needs its own minute, because the list is sorted by creation time and
            // equal times would leave the order open. The wait at the end of the loop makes sure a
            // write has taken its time before the clock moves on.
            Clock::advance(std::chrono::minutes(1));
            async::runSync(NotificationFirestoreService::sendToUser(lowStockNotice(QStringLiteral("Notice %1").arg(i)), kStoreShop));
            async::runSync(m_db->waitForPendingWrites()); // the server's time is now's
        }
        std::vector<NotificationModel> latest;
        // The callback writes into latest by reference, so latest is declared first and outlives
        // the subscription. Every later check reads the newest list delivered, not a separate
        // query.
        const Subscription list = NotificationFirestoreService::getUserNotificationsStream(kStoreShop).listen(
            [&latest](const std::vector<NotificationModel> &notifications) { latest = notifications; });
        QTRY_COMPARE(latest.size(), std::size_t(3));
        QCOMPARE(latest.front().title(), QStringLiteral("Notice 2")); // newest first
        QCOMPARE(latest.front().data()->value("route"), Value("/product/p1"));
        // The clock has not moved since the last send, so the newest notice carries exactly now,
        // three minutes after kStoreNow.
        QCOMPARE(latest.front().createdAt(), Clock::now());
        QVERIFY(!latest.front().targetUserId()); // the path names the user

        async::runSync(NotificationFirestoreService::markAsRead(kStoreShop, latest.front().id()));
        QTRY_VERIFY(latest.front().read());
        // Reads the document itself, since readAt is checked in its stored form: null before, a
        // timestamp once marked.
        const auto marked = async::runSync(m_db->doc(NotificationFirestoreService::inboxPath(kStoreShop) + "/" + latest.front().id()).get());
        QVERIFY(marked.get("readAt").isTimestamp());

        // The last entry is the oldest, Notice 0. With Notice 2 already read, this leaves Notice 1
        // as the one unread notice for markAllAsRead() to change.
        async::runSync(NotificationFirestoreService::deleteNotification(kStoreShop, latest.back().id()));
        QTRY_COMPARE(latest.size(), std::size_t(2));
        async::runSync(NotificationFirestoreService::markAllAsRead(kStoreShop));
        QTRY_VERIFY(std::all_of(latest.begin(), latest.end(), [](const NotificationModel &n) { return n.read(); }));
        // Nothing unread: an empty batch, nothing changes.
        async::runSync(NotificationFirestoreService::markAllAsRead(kStoreShop));
        QCOMPARE(latest.size(), std::size_t(2));
    }

    // The list stream is cut to fifty entries while the count stream is not. With 52 notices the
    // list starts at Notice 51 and the two oldest have no room, but the count still says 52.
    void inboxHoldsTheFiftyNewest()
    {
        docdb::WriteBatch batch = m_db->batch();
        for (int i = 0; i < 52; ++i) {
            Map copy = lowStockNotice(QStringLiteral("Notice %1").arg(i)).toUserNotification();
            // Overwrites the creation time from toUserNotification() with one second per notice.
            // All 52 are committed in one batch, so a time given at the commit could not put them
            // in order.
            copy.insert("createdAt", kStoreNow.addSecs(i));
            batch.set(m_db->collection(NotificationFirestoreService::inboxPath(kStoreShop)).doc(), copy);
        }
        async::runSync(batch.commit());
        std::vector<NotificationModel> latest;
        // Starts at -1, a value no count can have, so that a delivered number is told apart from
        // no delivery yet.
        int unread = -1;
        const Subscription list = NotificationFirestoreService::getUserNotificationsStream(kStoreShop).listen(
            [&latest](const std::vector<NotificationModel> &notifications) { latest = notifications; });
        const Subscription count = NotificationFirestoreService::getUnreadCountStream(kStoreShop).listen([&unread](const int &n) { unread = n; });
        QTRY_COMPARE(latest.size(), std::size_t(50));
        QCOMPARE(latest.front().title(), QStringLiteral("Notice 51"));
        QTRY_COMPARE(unread, 52); // the count has no limit
    }

    // One notice whose document cannot be read (a title that is a number) is left out; the
    // others still list.
    void anUnreadableNoticeIsLeftOut()
    {
        docdb::WriteBatch batch = m_db->batch();
        for (int i = 0; i < 3; ++i) {
            Map copy = lowStockNotice(QStringLiteral("Notice %1").arg(i)).toUserNotification();
            copy.insert("createdAt", kStoreNow.addSecs(i));
            if (i == 1)
                copy.insert("title", 42);
            batch.set(m_db->collection(NotificationFirestoreService::inboxPath(kStoreShop)).doc(), copy);
        }
        async::runSync(batch.commit());
        // An optional, so that an empty list that was delivered differs from nothing delivered.
        // The error callback fills failure, which lets the wait below end on either outcome.
        std::optional<std::vector<NotificationModel>> latest;
        QString failure;
        const Subscription list = NotificationFirestoreService::getUserNotificationsStream(kStoreShop).listen(
            [&latest](const std::vector<NotificationModel> &notifications) { latest = notifications; },
            [&failure](const QString &error) { failure = error; });
        QTRY_VERIFY(latest.has_value() || !failure.isEmpty());
        // Checked before latest is dereferenced: if the stream failed, the test stops here and
        // prints the error, and never reaches an optional without a value.
        QCOMPARE(failure, QString());
        QCOMPARE(latest->size(), std::size_t(2));
        QCOMPARE(latest->front().title(), QStringLiteral("Notice 2"));
        QCOMPARE(latest->back().title(), QStringLiteral("Notice 0"));
    }

    // Failures of the user-side commands stay in the debug log.
    void userCommandsNeverThrow()
    {
        // Each expected message is registered before the call that logs it. Qt Test also fails the
        // test when a registered message does not arrive, so these lines prove that the failure
        // was logged as well as swallowed.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to mark notification as read"));
        async::runSync(NotificationFirestoreService::markAsRead(kStoreShop, QStringLiteral("missing")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send notification to user"));
        async::runSync(NotificationFirestoreService::sendToUser(announcement(), kStoreShop)); // not a system alert: refused
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send notification to user"));
        // shop-a is still signed in, so writing to shop-b's inbox is refused even though this
        // notice is a system alert. The delete below crosses the same border.
        async::runSync(NotificationFirestoreService::sendToUser(lowStockNotice("x"), QStringLiteral("shop-b")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to delete notification"));
        async::runSync(NotificationFirestoreService::deleteNotification(QStringLiteral("shop-b"), QStringLiteral("n1")));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to mark all as read"));
        async::runSync(NotificationFirestoreService::markAllAsRead(QString()));
    }

    // The sizes cover no recipients, one commit and more than one. The expected result is the same
    // in kind for each row: the returned number equals the number of recipients.
    void sendToSelectedUsersInBatches_data()
    {
        QTest::addColumn<int>("recipients");
        QTest::newRow("none") << 0;
        QTest::newRow("one batch") << 450;
        QTest::newRow("two batches") << 900;
    }

    void sendToSelectedUsersInBatches()
    {
        QFETCH(int, recipients);
        test::signInForRules(*m_db, QStringLiteral("boss"), QStringLiteral("owner@tolvex.app"), true);
        QStringList users;
        for (int i = 0; i < recipients; ++i)
            users << QStringLiteral("shop-%1").arg(i);
        // The send logs one document and then delivers per batch. The checks below see a single
        // log entry even for 900 recipients, and one with a count of 0 when the list is empty.
        QCOMPARE(async::runSync(NotificationFirestoreService::sendToSelectedUsers(announcement(), users)), recipients);

        const auto log = async::runSync(m_db->collection("notifications").get());
        QCOMPARE(log.size(), std::size_t(1));
        const docdb::DocumentSnapshot &global = log.docs().front();
        QCOMPARE(global.get("recipientCount"), Value(recipients));
        QVERIFY(global.get("sentAt").isTimestamp());
        // users.last() needs a non-empty list. The last recipient is the telling one, because its
        // copy is there only if the final batch was committed too; globalNotificationId ties that
        // copy to the log entry.
        if (recipients > 0) {
            const auto copies = async::runSync(m_db->collection(NotificationFirestoreService::inboxPath(users.last())).get());
            QCOMPARE(copies.size(), std::size_t(1));
            QCOMPARE(copies.docs().front().get("globalNotificationId"), Value(global.id()));
            QCOMPARE(copies.docs().front().get("read"), Value(false));
        }
    }

    // A slash separates path segments, so "bad/id" cannot name one user's document. Both
    // recipients belong to the same batch, so shop-1 gets nothing either and the log records 0
    // together with the error text. The caller still gets the exception.
    void failedSendIsRecordedAndRethrown()
    {
        test::signInForRules(*m_db, QStringLiteral("boss"), QStringLiteral("owner@tolvex.app"), true);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send to selected users"));
        QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(NotificationFirestoreService::sendToSelectedUsers(
                                                     announcement(), {QStringLiteral("shop-1"), QStringLiteral("bad/id")})));
        const auto log = async::runSync(m_db->collection("notifications").get());
        QCOMPARE(log.size(), std::size_t(1));
        QCOMPARE(log.docs().front().get("recipientCount"), Value(0));
        QVERIFY(log.docs().front().get("error").isString());

        // A shop may not write the log at all.
        test::signInForRules(*m_db, kStoreShop);
        // Here the log entry itself is refused, and the failure must reach the caller in the same
        // way.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send to selected users"));
        QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(NotificationFirestoreService::sendToSelectedUsers(announcement(), {kStoreShop})));
    }

    // A failure part-way leaves the batches already committed delivered, and the log says so.
    void failedSendPartWayRecordsWhatWasDelivered()
    {
        test::signInForRules(*m_db, QStringLiteral("boss"), QStringLiteral("owner@tolvex.app"), true);
        QStringList users;
        for (int i = 0; i < NotificationFirestoreService::kBatchSize + 10; ++i)
            users << QStringLiteral("shop-%1").arg(i);
        // Puts the bad id in the second batch. The first batch holds indexes 0 to kBatchSize - 1
        // and is committed before index kBatchSize + 5 is reached; the second holds the remaining
        // ten.
        users[NotificationFirestoreService::kBatchSize + 5] = QStringLiteral("bad/id");
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send to selected users"));
        QVERIFY_THROWS_EXCEPTION(std::exception, async::runSync(NotificationFirestoreService::sendToSelectedUsers(announcement(), users)));
        const auto log = async::runSync(m_db->collection("notifications").get());
        // The count is what was really delivered, not the kBatchSize + 10 asked for. The first
        // user has a copy, while the last, in the same batch as the bad id, has none.
        QCOMPARE(log.docs().front().get("recipientCount"), Value(NotificationFirestoreService::kBatchSize));
        QVERIFY(log.docs().front().get("error").isString());
        QCOMPARE(async::runSync(m_db->collection(NotificationFirestoreService::inboxPath(users.first())).get()).size(), std::size_t(1));
        QCOMPARE(async::runSync(m_db->collection(NotificationFirestoreService::inboxPath(users.last())).get()).size(), std::size_t(0));
    }

    // More unread notices than one batch may hold are all marked.
    void markAllReadAboveTheBatchLimit()
    {
        // The setup splits its own 600 writes into two commits of 300 for the same reason the
        // service has to split its updates.
        for (int start = 0; start < 600; start += 300) {
            docdb::WriteBatch batch = m_db->batch();
            for (int i = start; i < start + 300; ++i)
                batch.set(m_db->collection(NotificationFirestoreService::inboxPath(kStoreShop)).doc(),
                          lowStockNotice(QStringLiteral("Notice %1").arg(i)).toUserNotification());
            async::runSync(batch.commit());
        }
        int unread = -1;
        const Subscription count = NotificationFirestoreService::getUnreadCountStream(kStoreShop).listen([&unread](const int &n) { unread = n; });
        // Waiting for 600 first shows that the whole inbox is in place; otherwise a later 0 could
        // mean that the notices had not arrived.
        QTRY_COMPARE(unread, 600);
        async::runSync(NotificationFirestoreService::markAllAsRead(kStoreShop));
        QTRY_COMPARE(unread, 0);
    }

    // Each round writes a profile as the shop itself and a log entry as boss, since the two writes
    // belong to different accounts. The loop ends with boss signed in, which the two reads after
    // it rely on.
    void historyAndUserList()
    {
        for (int i = 0; i < 4; ++i) {
            const QString shop = QStringLiteral("shop-%1").arg(i);
            test::signInForRules(*m_db, shop);
            async::runSync(m_db->doc("users/" + shop).set(test::registeredProfile(Map{{"shopName", shop}})));
            test::signInForRules(*m_db, QStringLiteral("boss"), QStringLiteral("owner@tolvex.app"), true);
            // One second between entries gives the history a definite order, newest first.
            Clock::advance(std::chrono::seconds(1));
            NotificationModel notice({.title = QStringLiteral("News %1").arg(i)});
            async::runSync(m_db->collection("notifications").add(notice.toFirestore()));
            async::runSync(m_db->waitForPendingWrites());
        }
        const auto history = async::runSync(NotificationFirestoreService::getNotificationHistory());
        // Four entries were written and three come back, so the history is limited to three; News
        // 3 leads and News 0 is the one left out. The user list has no such cut at four.
        QCOMPARE(history.size(), std::size_t(3));
        QCOMPARE(history.front().value("title"), Value("News 3"));
        QVERIFY(history.front().value("id").isString());
        const auto users = async::runSync(NotificationFirestoreService::getAllUsers());
        QCOMPARE(users.size(), std::size_t(4));
        QCOMPARE(users.front().value("id"), Value("shop-0"));

        // Back to a plain shop. Both queries are now refused, and an exception is required because
        // an empty result would look like a true answer.
        test::signInForRules(*m_db, kStoreShop);
        // Refused reads fail to their caller, which says so: nothing sent and no shops are no facts.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to get notification history from server"));
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(NotificationFirestoreService::getNotificationHistory()));
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to get all users"));
        QVERIFY_THROWS_EXCEPTION(docdb::DocDbError, async::runSync(NotificationFirestoreService::getAllUsers()));
    }

    // The function's answer is JSON, where a count may arrive as 7 or as 12.0. Both must become an
    // int, and an answer without a count gives 0 and no failure.
    void sendToAllUsersThroughTheFunction_data()
    {
        QTest::addColumn<QJsonObject>("result");
        QTest::addColumn<int>("count");
        QTest::newRow("whole number") << QJsonObject{{"recipientCount", 7}} << 7;
        QTest::newRow("real number") << QJsonObject{{"recipientCount", 12.0}} << 12;
        QTest::newRow("no count") << QJsonObject{} << 0;
    }

    void sendToAllUsersThroughTheFunction()
    {
        QFETCH(QJsonObject, result);
        QFETCH(int, count);
        m_scope->install(std::make_unique<http::HttpClient>());
        // Shared between the test and the handler: the handler stores the request in it, and the
        // test looks at it after the call has returned.
        auto sent = std::make_shared<QJsonObject>();
        const QString host = functions::FunctionsClient::functionUrl("asia-south1", "sendNotificationToAll").host();
        // Answers for the function's host inside the process, so nothing goes over the network.
        // The host is taken from functionUrl(), which keeps it in step with the address the
        // service calls. The payload travels under "data" and the answer under "result", and the
        // handler unwraps and wraps accordingly.
        http::HttpClient::registerHost(host, [sent, result](http::HttpRequest request) -> QCoro::Task<http::HttpResponse> {
            *sent = request.jsonBody().value("data").toObject();
            QJsonObject answer{{"result", result}};
            co_return http::HttpResponse::fromJson(200, answer);
        });
        NotificationModel notice = announcement();
        QCOMPARE(async::runSync(NotificationFirestoreService::sendToAllUsers(notice)), count);
        // The registration belongs to the class and not to m_scope, so cleanup() would not remove
        // it.
        http::HttpClient::unregisterHost(host);
        // QJsonObject returns its keys sorted, hence the alphabetical list. Only four fields are
        // sent; the target and the creation time are not part of the request.
        QCOMPARE(sent->keys(), (QStringList{"body", "sentBy", "title", "type"}));
        QCOMPARE(sent->value("type").toString(), QStringLiteral("announcement"));
    }

    // Walks the count through no user, a user, live changes, a refused inbox and no user again.
    // The profile only selects whose inbox is counted; the account the rules check stays shop-a
    // throughout.
    void unreadCountFollowsTheProfile()
    {
        auto &provider = unreadNotificationCountProvider(*m_scope);
        state::StateProvider<std::optional<QString>> profile;
        provider.followProfile(&profile, [&profile] { return profile.value(); });
        const auto watch = provider.watch();
        // Compared without waiting: with no user there is no query, so 0 must be there at once.
        // The same holds when the profile is cleared at the end.
        QCOMPARE(provider.value(), state::AsyncValue<int>::data(0)); // nobody signed in

        async::runSync(NotificationFirestoreService::sendToUser(lowStockNotice("a"), kStoreShop));
        async::runSync(NotificationFirestoreService::sendToUser(lowStockNotice("b"), kStoreShop));
        profile.set(kStoreShop);
        QTRY_COMPARE(provider.value(), state::AsyncValue<int>::data(2));
        async::runSync(NotificationFirestoreService::sendToUser(lowStockNotice("c"), kStoreShop));
        QTRY_COMPARE(provider.value(), state::AsyncValue<int>::data(3));
        async::runSync(NotificationFirestoreService::markAllAsRead(kStoreShop));
        QTRY_COMPARE(provider.value(), state::AsyncValue<int>::data(0));

        // Another shop's inbox is refused: the count is in its error state.
        profile.set(QStringLiteral("shop-b"));
        QTRY_VERIFY(provider.value().hasError());
        profile.set(std::nullopt);
        QCOMPARE(provider.value(), state::AsyncValue<int>::data(0));
    }

    // The query is open only while someone holds a watch. The inner block ends the first watch by
    // scope, and the last known count stays behind as a stale value until the next watch.
    void unreadCountRunsOnlyWhileWatched()
    {
        auto &provider = unreadNotificationCountProvider(*m_scope);
        // Without a source to follow there is nothing that announces a change, which suits a
        // getter that always gives the same shop.
        provider.followProfile(nullptr, [] { return std::optional<QString>(kStoreShop); });
        QCOMPARE(provider.value(), state::AsyncValue<int>::data(0)); // not watched: no query
        {
            const auto watch = provider.watch();
            QVERIFY(provider.value().isLoading());
            QTRY_COMPARE(provider.value(), state::AsyncValue<int>::data(0));
            async::runSync(NotificationFirestoreService::sendToUser(lowStockNotice("a"), kStoreShop));
            QTRY_COMPARE(provider.value(), state::AsyncValue<int>::data(1));
        }
        QCOMPARE(provider.watcherCount(), 0);
        async::runSync(NotificationFirestoreService::sendToUser(lowStockNotice("b"), kStoreShop));
        test::waitForIdle(*m_db); // a listener still open would have heard it by now
        // The inbox holds two unread notices by now, but the value is still 1 because nothing
        // listened. The new watch below opens the query again and brings it to 2.
        QCOMPARE(provider.value(), state::AsyncValue<int>::data(1));
        const auto again = provider.watch();
        QTRY_COMPARE(provider.value(), state::AsyncValue<int>::data(2));
    }

private:
    std::unique_ptr<test::TestEnv> m_env;
    std::unique_ptr<ScopedFixedClock> m_clock;
    std::unique_ptr<state::AppScope> m_scope;
    // Not owned: it points to the database installed in m_scope and is valid from init() to
    // cleanup().
    docdb::DocumentDatabase *m_db = nullptr;
};

// Runs with a core application and no GUI, which is enough because no widget is created here.
QTEST_GUILESS_MAIN(TestNotificationStore)
#include "tst_notification_store.moc"
