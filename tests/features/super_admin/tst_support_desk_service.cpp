// The support desk's ticket operations as the access rules see an administrator write them:
// replies with their counters, status changes with their notices, tag and priority changes that
// move nothing else, and the list across shops.

#include "features/super_admin/services/admin_firestore_service.h"
#include "features/support/models/support_ticket.h"
#include "features/support/services/support_service.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "support/account_fixture.h"
#include "support/test_database.h"
#include "support/stream_value.h"

#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace tstDeskService {
// Account creation and the sign-in in init() both read this pair, so the two calls cannot drift
// apart; asShop() reuses the email for the rules identity.
const QString kShopEmail = QStringLiteral("ravi@shop.in");
const QString kShopPassword = QStringLiteral("correct horse 42");
} // namespace tstDeskService

// Each slot starts from one open ticket that a shop has just created and runs as the desk until it
// calls asShop(). Results are read back from the stored ticket and its message thread rather than
// taken from return values alone, so a write that reports success but changes the wrong field
// still fails.
class TestSupportDeskService : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The order matters: the account supplies the uid, the uid names the profile document, and the
    // ticket is created while the shop is still signed in. Only then does asDesk() swap the
    // identity. QVERIFY leaves init() when no id came back, so the empty result is never
    // dereferenced.
    void init()
    {
        m_fx = std::make_unique<test::AccountFixture>();
        m_uid = m_fx->createAccount(tstDeskService::kShopEmail, tstDeskService::kShopPassword);
        async::runSync(m_fx->identity().signInWithEmailAndPassword(tstDeskService::kShopEmail, tstDeskService::kShopPassword));
        async::runSync(db().doc("users/" + m_uid).set(test::registeredProfile(Map{{"shopName", "Ravi Stores"}})));
        const auto id = async::runSync(SupportService::createTicket("Printer", "Paper jam", {"printing"}));
        QVERIFY(id);
        m_ticket = *id;
        asDesk();
    }
    void cleanup() { m_fx.reset(); }

    void replyMovesTheCounters()
    {
        const Map before = read();
        QVERIFY(async::runSync(AdminFirestoreService::sendAdminMessage("Meena", "Try a new roll", m_ticket)));
        QVERIFY(async::runSync(AdminFirestoreService::sendAdminMessage("Meena", "Did it help?", m_ticket)));
        const Map after = read();
        // Two replies add one each, 0 to 2, while the desk's own counter drops from the 1 that
        // ticket creation left to 0.
        QCOMPARE(after.value("unreadStore"), Value(2));
        QCOMPARE(after.value("unreadAdmin"), Value(0));
        QCOMPARE(after.value("lastMessage"), Value("Did it help?"));
        QCOMPARE(after.value("lastSenderRole"), Value("admin"));
        QCOMPARE(after.value("status"), Value("open")); // a reply changes no status
        QVERIFY(after.value("updatedAt").toTimestamp() > before.value("updatedAt").toTimestamp());
        const std::vector<ChatMessage> messages = thread();
        // The shop's opening message plus two replies make three, so index 1 is the first desk
        // reply.
        QCOMPARE(messages.size(), std::size_t(3));
        QCOMPARE(messages[1].senderId(), QStringLiteral("admin"));
        QCOMPARE(messages[1].senderName(), QStringLiteral("Meena"));
        QCOMPARE(messages[1].senderRole(), QStringLiteral("admin"));
        QVERIFY(!messages[1].isSystem());

        // The shop answers; the desk opening the chat clears its counter again.
        asShop();
        // A shop message mirrors a desk reply: unreadAdmin goes from 0 to 1 and unreadStore falls
        // from 2 to 0.
        QVERIFY(async::runSync(SupportService::sendMessage(m_ticket, "Yes, thanks")));
        asDesk();
        QCOMPARE(read().value("unreadAdmin"), Value(1));
        QCOMPARE(read().value("unreadStore"), Value(0));
        async::runSync(AdminFirestoreService::markTicketReadAdmin(m_ticket));
        QCOMPARE(read().value("unreadAdmin"), Value(0));
    }

    void statusChangesAddTheirNotices()
    {
        QVERIFY(async::runSync(AdminFirestoreService::updateTicketStatus(m_ticket, "inProgress")));
        QVERIFY(!read().value("closedAt").isTimestamp());
        QVERIFY(async::runSync(AdminFirestoreService::updateTicketStatus(m_ticket, "closed")));
        // Kept so that the check after reopening can compare the exact timestamp, not merely that
        // one is present.
        const Value closedAt = read().value("closedAt");
        QVERIFY(closedAt.isTimestamp());
        QCOMPARE(read().value("status"), Value("closed"));
        QVERIFY(async::runSync(AdminFirestoreService::updateTicketStatus(m_ticket, "open")));
        QCOMPARE(read().value("status"), Value("open"));
        QCOMPARE(read().value("closedAt"), closedAt); // never cleared
        QCOMPARE(read().value("unreadStore"), Value(0)); // notices move no counter
        QCOMPARE(read().value("lastMessage"), Value("Paper jam"));

        QStringList notices;
        // The thread also holds the shop's opening message, which isSystem() filters out. The
        // remaining texts are compared as an ordered list, so one notice per change, in the order
        // of the changes, is required.
        for (const ChatMessage &message : thread()) {
            if (message.isSystem()) {
                QCOMPARE(message.senderId(), QStringLiteral("system"));
                QCOMPARE(message.senderName(), QStringLiteral("System"));
                notices << message.text();
            }
        }
        QCOMPARE(notices, QStringList({"Ticket status changed to In Progress.", "Ticket status changed to Closed.",
                                       "Ticket status changed to Open."}));
    }

    void tagsAndPriorityMoveNothingElse()
    {
        const Value updatedAt = read().value("updatedAt");
        // The repeated tag is deliberate: three entries go in and the same three must come out in
        // the same order, so tags are stored without removing duplicates.
        QVERIFY(async::runSync(AdminFirestoreService::updateTicketTags(m_ticket, {"printing", "bug", "printing"})));
        QVERIFY(async::runSync(AdminFirestoreService::updateTicketPriority(m_ticket, "urgent")));
        const Map after = read();
        QCOMPARE(after.value("tags"), Value(docdb::Array{"printing", "bug", "printing"}));
        QCOMPARE(after.value("priority"), Value("urgent"));
        QCOMPARE(after.value("updatedAt"), updatedAt);
        // Only the opening message is there; unlike a status change, neither update adds a notice.
        QCOMPARE(thread().size(), std::size_t(1));
    }

    void theListCoversEveryShop()
    {
        // A second shop's ticket, written later, comes first.
        async::runSync(db().waitForPendingWrites());
        test::signInForRules(db(), QStringLiteral("shop-two"), QStringLiteral("two@shop.in"));
        // Written straight to the collection under a fixed id, with a storeId equal to the uid
        // signed in just above.
        async::runSync(db().doc("support_tickets/second").set(
            SupportTicket({.storeId = "shop-two", .storeName = "Two", .storeEmail = "two@shop.in", .subject = "Sync",
                           .tags = {"sync-issue"}, .lastMessage = "Stuck", .unreadAdmin = 1})
                .toMap()));
        asDesk();
        std::vector<SupportTicket> tickets;
        // The callback holds a reference to tickets, so the subscription is declared after it and
        // destroyed first. Snapshots arrive through the event loop, which is why the checks on
        // fresh results use QTRY_COMPARE, which keeps processing events until the value matches or
        // time runs out.
        const Subscription list = AdminFirestoreService::getAllTicketsStream().listen([&tickets](const auto &value) { tickets = value; });
        QTRY_COMPARE(tickets.size(), std::size_t(2));
        QCOMPARE(tickets[0].id(), QStringLiteral("second"));
        QCOMPARE(tickets[1].id(), m_ticket);
        // A reply moves the older ticket to the top.
        QVERIFY(async::runSync(AdminFirestoreService::sendAdminMessage("Meena", "On it", m_ticket)));
        QTRY_COMPARE(tickets[0].id(), m_ticket);
    }

    void aShopCannotUseTheDeskOperations()
    {
        asShop();
        // The expectation has to be registered before the call that logs. Qt Test fails the slot
        // if the message never appears, so each refusal is checked by its log line as well as by
        // its false result.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("AdminFirestore: Failed to send admin message"));
        QCOMPARE(async::runSync(AdminFirestoreService::sendAdminMessage("Meena", "Fake desk reply", m_ticket)), false);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("AdminFirestore: Failed to update ticket status"));
        QCOMPARE(async::runSync(AdminFirestoreService::updateTicketStatus(m_ticket, "resolved")), false);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("AdminFirestore: Failed to update priority"));
        QCOMPARE(async::runSync(AdminFirestoreService::updateTicketPriority(m_ticket, "urgent")), false);
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("AdminFirestore: Failed to update tags"));
        QCOMPARE(async::runSync(AdminFirestoreService::updateTicketTags(m_ticket, {"bug"})), false);
        // There is no result to compare here; the proof is unreadAdmin still being 1 below, where
        // a successful call would have made it 0.
        async::runSync(AdminFirestoreService::markTicketReadAdmin(m_ticket)); // silent
        asDesk();
        const Map ticket = read();
        QCOMPARE(ticket.value("status"), Value("open"));
        QCOMPARE(ticket.value("priority"), Value("medium"));
        QCOMPARE(ticket.value("unreadAdmin"), Value(1));
        QCOMPARE(thread().size(), std::size_t(1));
    }

private:
    docdb::DocumentDatabase &db() { return m_fx->database(); }
    Map read() { return async::runSync(db().doc("support_tickets/" + m_ticket).get()).data(); }
    // Takes the stream's current value instead of keeping a subscription, so each call reflects
    // the thread as the signed-in identity sees it at that moment.
    std::vector<ChatMessage> thread()
    {
        return test::currentValue(SupportService::getMessagesStream(m_ticket), db());
    }
    // Pending writes are drained before the identity changes, so that a write queued by the shop
    // is not left to be judged under the desk's sign-in. The trailing true is passed for the desk
    // alone; the shop sign-ins omit it.
    void asDesk()
    {
        async::runSync(db().waitForPendingWrites());
        test::signInForRules(db(), QStringLiteral("desk"), QStringLiteral("desk@tolvex.app"), true);
    }
    void asShop()
    {
        async::runSync(db().waitForPendingWrites());
        test::signInForRules(db(), m_uid, tstDeskService::kShopEmail);
    }

    // Owns the database that db() hands out by reference, so db(), read() and thread() work only
    // between init() and cleanup().
    std::unique_ptr<test::AccountFixture> m_fx;
    QString m_uid;
    QString m_ticket;
};

// Runs the slots under a QCoreApplication, which supplies the event loop without needing a
// display. The moc include that follows is required because the Q_OBJECT class is defined in a
// .cpp file.
QTEST_GUILESS_MAIN(TestSupportDeskService)
#include "tst_support_desk_service.moc"
