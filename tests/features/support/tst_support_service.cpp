// Support tickets: the records' stored forms and the shop's operations, each as the batch the
// access rules accept.

#include "features/support/models/support_ticket.h"
#include "features/support/services/support_service.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "support/account_fixture.h"
#include "support/stream_value.h"
#include "support/test_database.h"

#include <QtTest>

#include <limits>

// Lets a database value be a column of the test data in wrongTypesReadAsAbsent_data(). The macro
// has to stand outside any namespace and ahead of its first use.
Q_DECLARE_METATYPE(tolvex::docdb::Value)

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {
// The email is also expected as storeEmail on a new ticket, and asDesk() gives it again when it
// returns to the shop's account.
const QString kSupportServiceEmail = QStringLiteral("ravi@shop.in");
const QString kSupportServicePassword = QStringLiteral("correct horse 42");
} // namespace

// Calls the support service without any screen and compares what it returns with what the database
// then holds. Each test starts from a new fixture with an account that exists but is not signed
// in: tests that act as the shop call signIn() first, while nobodySignedIn() relies on its
// absence. Changes made by the support desk go through asDesk(), which switches accounts and back
// again, so the steps after it run as the shop.
class TestSupportService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        m_fx = std::make_unique<test::AccountFixture>();
        m_uid = m_fx->createAccount(kSupportServiceEmail, kSupportServicePassword);
    }
    void cleanup() { m_fx.reset(); }

    void readsWithDefaults()
    {
        // Each field here is off in its own way: a number as subject, a status and a priority that
        // are no known names, a fractional counter, and no sender role or update time at all.
        const SupportTicket ticket = SupportTicket::fromData(QStringLiteral("t1"), Map{{"subject", 42}, {"status", "pending"},
                                                                                     {"priority", "asap"}, {"unreadStore", 2.7}});
        // A number given as the subject is turned into text and not dropped.
        QCOMPARE(ticket.subject(), QStringLiteral("42"));
        QCOMPARE(ticket.status(), TicketStatus::open);
        QCOMPARE(ticket.priority(), TicketPriority::medium);
        // The fraction is cut off, not rounded: 2.7 would round to 3.
        QCOMPARE(ticket.unreadStore(), 2);
        QCOMPARE(ticket.fields().lastSenderRole, QStringLiteral("store"));
        QVERIFY(!ticket.updatedAt());
        QCOMPARE(ticketText::statusLabel(ticketText::statusFromName(QStringLiteral("inProgress"))), QStringLiteral("In Progress"));
        QCOMPARE(ticketText::priorityLabel(TicketPriority::urgent), QStringLiteral("Urgent"));
        // The hyphen becomes a space and the letters turn to capitals.
        QCOMPARE(ticketText::categoryLabel(QStringLiteral("feature-request")), QStringLiteral("FEATURE REQUEST"));

        const ChatMessage notice = ChatMessage::fromData(Map{{"senderRole", "system"}, {"type", "system"}, {"text", "Closed"}});
        QVERIFY(notice.isSystem());
        QVERIFY(!notice.createdAt());
    }

    // Stored values of the wrong type (written before the access rules checked them, or by a
    // hand on the hosted console) read as absent: one bad ticket or message never keeps the
    // list or the thread from loading, and no counter comes out of a NaN or 1e300.
    void wrongTypesReadAsAbsent_data()
    {
        // The first column is the stored value, the second the count that must come out of it.
        QTest::addColumn<Value>("unread");
        QTest::addColumn<std::int64_t>("read");
        QTest::newRow("text") << Value("5") << std::int64_t(0);
        QTest::newRow("not a number") << Value(std::numeric_limits<double>::quiet_NaN()) << std::int64_t(0);
        QTest::newRow("infinite") << Value(std::numeric_limits<double>::infinity()) << std::int64_t(0);
        // Far beyond the largest 64-bit integer, about 9.2e18, and converting such a double is
        // undefined in C++. The count falls to 0 and is not held at the maximum.
        QTest::newRow("1e300") << Value(1e300) << std::int64_t(0);
        QTest::newRow("a map") << Value(Map{{"n", 1}}) << std::int64_t(0);
        QTest::newRow("a real") << Value(2.7) << std::int64_t(2);
    }

    void wrongTypesReadAsAbsent()
    {
        QFETCH(Value, unread);
        QFETCH(std::int64_t, read);
        // One value feeds both counters, so each row tests the shop's side and the desk's side
        // together. The times are a map and a text, neither of which is a timestamp.
        const SupportTicket ticket = SupportTicket::fromData(
            QStringLiteral("t1"), Map{{"unreadAdmin", unread}, {"unreadStore", unread}, {"updatedAt", Map{{"seconds", 1}}},
                                      {"createdAt", "9999-12-31"}, {"tags", docdb::Array{5, "bug", Map{}}}});
        QCOMPARE(ticket.unreadAdmin(), read);
        QCOMPARE(ticket.unreadStore(), read);
        QVERIFY(!ticket.updatedAt());
        // Of the number, the text and the map only the text survives. A bad entry is left out
        // without costing the good one beside it.
        QCOMPARE(ticket.tags(), QStringList{QStringLiteral("bug")});
        const ChatMessage message = ChatMessage::fromData(Map{{"senderName", Map{{"b", "x"}}}, {"text", Value(5)}, {"senderId", Value(7)}});
        QCOMPARE(message.senderName(), QString());
        // Unlike the ticket's subject above, a message's text is not converted from a number and
        // comes out empty.
        QCOMPARE(message.text(), QString());
        QCOMPARE(message.fields().senderId, QString());
    }

    // The same through the live lists: a ticket and a message with such values load with the rest.
    void listsLoadPastWrongTypes()
    {
        signIn();
        const std::optional<QString> id = async::runSync(SupportService::createTicket("Printer", "Paper jam", {"printing"}));
        QVERIFY(id);
        asDesk([&] {
            // The counter becomes a text and the tag list holds a number alone, so the loaded
            // ticket must show 0 unread and no tags.
            async::runSync(db().doc("support_tickets/" + *id).update(Map{{"unreadStore", "many"}, {"tags", docdb::Array{42}}}));
            async::runSync(db().collection("support_tickets/" + *id + "/messages").doc().set(Map{{"senderId", "admin"},
                {"senderName", 42}, {"senderRole", "admin"}, {"text", "Looking"}, {"type", "text"}, {"createdAt", Value::serverTimestamp()}}));
        });
        std::vector<SupportTicket> mine;
        // The subscription must be kept in a variable for the updates to go on. The list it fills
        // is declared first and so outlives it.
        const Subscription list = SupportService::getMyTicketsStream().listen([&mine](const auto &value) { mine = value; });
        QTRY_COMPARE(mine.size(), std::size_t(1));
        QCOMPARE(mine.front().unreadStore(), 0);
        QVERIFY(mine.front().tags().isEmpty());
        const std::vector<ChatMessage> messages = thread(*id);
        QCOMPARE(messages.size(), std::size_t(2));
        QCOMPARE(messages[1].text(), QStringLiteral("Looking"));
        QCOMPARE(messages[1].senderName(), QString());
    }

    void nobodySignedIn()
    {
        QCOMPARE(async::runSync(SupportService::createTicket("Printer", "Paper jam", {"printing"})), std::nullopt);
        QCOMPARE(async::runSync(SupportService::sendMessage("t1", "Hello")), false);
        // The optional tells a stream that has sent an empty list from one that has sent nothing
        // yet. With a plain vector the test would pass before any answer came.
        std::optional<std::vector<SupportTicket>> tickets;
        const Subscription list = SupportService::getMyTicketsStream().listen([&tickets](const auto &value) { tickets = value; });
        QTRY_VERIFY(tickets.has_value());
        QVERIFY(tickets->empty());
    }

    void ticketLifecycle()
    {
        signIn();
        // The shop name stored here must turn up both as the ticket's storeName and as the sender
        // of its first message.
        async::runSync(db().doc("users/" + m_uid).set(test::registeredProfile(Map{{"shopName", "Ravi Stores"}})));
        const std::optional<QString> id = async::runSync(SupportService::createTicket("Printer", "Paper jam", {"printing"}));
        QVERIFY(id);
        Map ticket = read("support_tickets/" + *id);
        QCOMPARE(ticket.value("storeId"), Value(m_uid));
        QCOMPARE(ticket.value("storeName"), Value("Ravi Stores"));
        QCOMPARE(ticket.value("storeEmail"), Value(kSupportServiceEmail));
        QCOMPARE(ticket.value("status"), Value("open"));
        QCOMPARE(ticket.value("priority"), Value("medium"));
        QCOMPARE(ticket.value("tags"), Value(docdb::Array{"printing"}));
        // The opening message already counts as unread for the desk, while the shop has nothing to
        // read.
        QCOMPARE(ticket.value("unreadAdmin"), Value(1));
        QCOMPARE(ticket.value("unreadStore"), Value(0));
        QVERIFY(ticket.value("updatedAt").isTimestamp());
        QCOMPARE(thread(*id).size(), std::size_t(1));
        QCOMPARE(thread(*id).front().senderName(), QStringLiteral("Ravi Stores"));

        std::vector<SupportTicket> mine;
        const Subscription list = SupportService::getMyTicketsStream().listen([&mine](const auto &value) { mine = value; });
        QTRY_COMPARE(mine.size(), std::size_t(1));
        QCOMPARE(mine.front().id(), *id);

        // The desk answers and resolves it.
        asDesk([&] {
            // Sets up two things for the reply to undo: a resolved status and two unread messages
            // on the shop's side.
            async::runSync(db().doc("support_tickets/" + *id).update(Map{{"status", "resolved"}, {"unreadStore", 2}}));
        });
        QVERIFY(async::runSync(SupportService::sendMessage(*id, "Still jammed")));
        ticket = read("support_tickets/" + *id);
        QCOMPARE(ticket.value("status"), Value("open")); // a reply reopens a resolved ticket
        // One for the opening and one for this reply. The shop's own count drops to 0, since
        // replying implies having read the thread.
        QCOMPARE(ticket.value("unreadAdmin"), Value(2));
        QCOMPARE(ticket.value("unreadStore"), Value(0));
        QCOMPARE(ticket.value("lastMessage"), Value("Still jammed"));

        // Raises the count again, so that the 0 below must come from markRead() and not from the
        // reply before it.
        asDesk([&] { async::runSync(db().doc("support_tickets/" + *id).update(Map{{"unreadStore", 3}})); });
        async::runSync(SupportService::markRead(*id));
        QCOMPARE(read("support_tickets/" + *id).value("unreadStore"), Value(0));

        // Closing twice adds two notices; a reply afterwards leaves it closed.
        QVERIFY(async::runSync(SupportService::closeTicket(*id)));
        QVERIFY(async::runSync(SupportService::closeTicket(*id)));
        QVERIFY(async::runSync(SupportService::sendMessage(*id, "Thanks")));
        ticket = read("support_tickets/" + *id);
        QCOMPARE(ticket.value("status"), Value("closed"));
        QVERIFY(ticket.value("closedAt").isTimestamp());
        const std::vector<ChatMessage> messages = thread(*id);
        // The description, the reply, two closing notices and the last reply, in that order, which
        // puts the first notice at index 2.
        QCOMPARE(messages.size(), std::size_t(5));
        QCOMPARE(std::count_if(messages.begin(), messages.end(), [](const ChatMessage &m) { return m.isSystem(); }), 2);
        QCOMPARE(messages[2].text(), SupportService::kCloseNotice);

        // Another shop can neither answer nor close it.
        test::signInForRules(db(), QStringLiteral("someone-else"), QStringLiteral("other@shop.in"));
        // The refusal is expected in the log, and the test fails if it is missing. The caller gets
        // a plain false and no exception.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to close ticket"));
        QCOMPARE(async::runSync(SupportService::closeTicket(*id)), false);
    }

    void shopNameFallbacks_data()
    {
        QTest::addColumn<bool>("withProfile");
        // A null string and an empty one mean different things here: null leaves the key out of
        // the profile, while the empty literal stores an empty name.
        QTest::addColumn<QString>("stored"); // null: no key
        QTest::addColumn<QString>("expected");
        QTest::newRow("no profile") << false << QString() << "Unknown Shop";
        QTest::newRow("no name") << true << QString() << "Unknown Shop";
        // The fallback is for a missing name, not for an empty one, which is kept as it is.
        QTest::newRow("empty name") << true << "" << "";
    }

    void shopNameFallbacks()
    {
        QFETCH(bool, withProfile);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        signIn();
        // Without this step the account has no profile document, which is the first row's case.
        // The second row's profile holds a phone number but no shop name.
        if (withProfile)
            async::runSync(db().doc("users/" + m_uid).set(test::registeredProfile(stored.isNull() ? Map{{"phone", "1"}} : Map{{"shopName", stored}})));
        const auto id = async::runSync(SupportService::createTicket("Sync", "Not syncing", {"sync-issue"}));
        QVERIFY(id);
        QCOMPARE(read("support_tickets/" + *id).value("storeName"), Value(expected));
    }

private:
    docdb::DocumentDatabase &db() { return m_fx->database(); }
    void signIn() { async::runSync(m_fx->identity().signInWithEmailAndPassword(kSupportServiceEmail, kSupportServicePassword)); }
    Map read(const QString &path) { return async::runSync(db().doc(path).get()).data(); }
    // Takes the messages from the live stream as it stands now, so the tests see the thread in the
    // order a chat would receive it.
    std::vector<ChatMessage> thread(const QString &id)
    {
        return test::currentValue(SupportService::getMessagesStream(id), db());
    }
    // Runs the given writes as a support operator and ends signed in to the rules as the shop. The
    // callable must finish its writes or have them queued before it returns.
    template<typename F>
    void asDesk(F &&write)
    {
        // The shop's queued writes are let through first, so that the rules judge them under the
        // shop's account and not the desk's.
        async::runSync(db().waitForPendingWrites());
        test::signInForRules(db(), QStringLiteral("desk"), QStringLiteral("desk@tolvex.app"), true);
        write();
        // The same wait in the other direction: the desk's writes must be through before the
        // shop's account returns, as the shop may not be allowed to make them.
        async::runSync(db().waitForPendingWrites());
        test::signInForRules(db(), m_uid, kSupportServiceEmail);
    }

    std::unique_ptr<test::AccountFixture> m_fx;
    // The shop's uid from init(), used for the profile path, the expected storeId and the return
    // from the desk's account.
    QString m_uid;
};

// Runs with a QCoreApplication and no display, so no widget may be created in these tests.
QTEST_GUILESS_MAIN(TestSupportService)
#include "tst_support_service.moc"
