// The shop's support screens and the chat view: day lines, one reply at a time, a failed reply
// given back, the new-ticket dialog (and its failure), the ticket list and the chat page.

#include "app_routes.h"
#include "features/support/screens/my_tickets_screen.h"
#include "features/support/screens/ticket_chat_screen.h"
#include "features/support/services/support_service.h"
#include "features/support/widgets/chat_screen.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "platform/ui/snack_bar.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "support/account_fixture.h"
#include "support/limited_fields.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QCoroSignal>
#include <QCoroTimer>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {
// The account init() creates and signs in with. ticketListCardsAndTheChatPage() gives the same
// email when it switches from the desk back to the shop, so both uses must name one account.
const QString kSupportScreensEmail = QStringLiteral("ravi@shop.in");
const QString kSupportScreensPassword = QStringLiteral("correct horse 42");

// Builds a moment in the machine's local time, noon unless an hour is given. The hour must lie
// within 0 to 23, since QTime is invalid outside that range.
Timestamp at(int year, int month, int day, int hour = 12)
{
    return Timestamp::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, 0)));
}
} // namespace

// Drives the support screens as a user would: widgets are found by object name, clicked, typed
// into or pasted into, and the result is read from the widget, the router's location and the
// stored documents. Renaming an object in a screen therefore breaks these tests. Qt Test runs
// init() and cleanup() around each test and each data row, so no ticket or profile carries over
// from one to the next. Work that ends later is awaited with the QTRY macros, while a plain
// QVERIFY or QCOMPARE marks what must already hold at that moment.
class TestSupportScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init()
    {
        // The order counts: createAccount() gives the uid that names the profile document written
        // below, and the shop name in that profile is what a new ticket reads when it opens.
        m_fx = std::make_unique<test::AccountFixture>();
        m_uid = m_fx->createAccount(kSupportScreensEmail, kSupportScreensPassword);
        async::runSync(m_fx->identity().signInWithEmailAndPassword(kSupportScreensEmail, kSupportScreensPassword));
        async::runSync(m_fx->database().doc("users/" + m_uid).set(test::registeredProfile(Map{{"shopName", "Ravi Stores"}})));
        auto &scope = m_fx->scope();
        // The router's callback further down holds this object by reference, so the preferences
        // must stay installed for as long as the router lives.
        auto &prefs = scope.install(std::make_unique<Prefs>(m_fx->env().path(QStringLiteral("prefs.json"))));
        // The gate reports a logged-in shop with its setup complete whatever the identity client
        // says, so the tests need no login or setup steps before they navigate.
        auto &gate = scope.install(std::make_unique<SessionGate>([] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true}; }));
        RouteTable table = appRouteTable(&scope);
        // A bare widget stands in for the billing page, as the tests need a place to start from
        // and not the page itself. The builder has to be replaced here, before the table is moved
        // into the router.
        table.setBuilder(QStringLiteral("/billing"), [](const RouteContext &) { return new QWidget; });
        // The scope takes the router and m_router merely points at it. The route table is moved in
        // and must not be used afterwards.
        m_router = &scope.install(std::make_unique<AppRouter>(std::move(table), gate, [&prefs] { return &prefs; }));
        m_router->view()->resize(900, 640);
        // The known starting location. A ticket that opens is noticed by the move from here to
        // /support/ and its id, and closingWhileATicketOpens() checks that no such move happens.
        m_router->go(QStringLiteral("/billing"));
    }

    void cleanup()
    {
        // The router belongs to the fixture's scope, so the pointer is cleared before the fixture
        // is destroyed and never dangles between tests.
        m_router = nullptr;
        m_fx.reset();
    }

    // Both moments travel as microseconds in qint64, a type the data table handles without
    // registration, and dayLines() turns them back into timestamps.
    void dayLines_data()
    {
        QTest::addColumn<qint64>("message");
        QTest::addColumn<qint64>("now");
        QTest::addColumn<QString>("label");
        QTest::newRow("today") << qint64(at(2026, 3, 20, 9).micros()) << qint64(at(2026, 3, 20, 18).micros()) << "Today";
        // 22:00 on the 19th and 08:00 on the 20th are ten hours apart, so the label has to follow
        // calendar days and not spans of 24 hours.
        QTest::newRow("yesterday") << qint64(at(2026, 3, 19, 22).micros()) << qint64(at(2026, 3, 20, 8).micros()) << "Yesterday";
        QTest::newRow("two days") << qint64(at(2026, 3, 18).micros()) << qint64(at(2026, 3, 20).micros()) << "Mar 18, 2026";
        // These two are also ten hours and one calendar day apart, but a month boundary lies
        // between them, and the label expected is the full date instead of Yesterday.
        QTest::newRow("last day of last month") << qint64(at(2026, 2, 28, 22).micros()) << qint64(at(2026, 3, 1, 8).micros()) << "Feb 28, 2026";
    }

    void dayLines()
    {
        QFETCH(qint64, message);
        QFETCH(qint64, now);
        QFETCH(QString, label);
        QCOMPARE(ChatScreen::dayLabel(Timestamp::fromMicros(message), Timestamp::fromMicros(now)), label);
    }

    void threadDrawsDayLinesOncePerDay()
    {
        // Holds the present at 18:00 on 20 March while this object lives. Without it the labels
        // below would depend on the day the test runs.
        ScopedFixedClock clock(at(2026, 3, 20, 18));
        // The model is built for the shop's side, so messages with the role store count as its own
        // and those from admin do not. The two OwnRole checks at the end rest on this.
        ChatThreadModel model(QStringLiteral("store"));
        const auto message = [](const char *role, std::optional<Timestamp> time) {
            return ChatMessage({.senderRole = QString::fromLatin1(role), .text = QStringLiteral("hi"), .createdAt = time});
        };
        // Two messages from the 19th, one from the 20th, one without a time, as a message still
        // being written has, and a last one from the 20th.
        model.setMessages({message("store", at(2026, 3, 19, 10)), message("admin", at(2026, 3, 19, 11)),
                           message("store", at(2026, 3, 20, 9)), message("store", std::nullopt),
                           message("admin", at(2026, 3, 20, 17))});
        QCOMPARE(model.dayLineAt(0), QStringLiteral("Yesterday"));
        QCOMPARE(model.dayLineAt(1), QString()); // same day
        QCOMPARE(model.dayLineAt(2), QStringLiteral("Today"));
        QCOMPARE(model.dayLineAt(3), QString()); // pending: no time, no line
        // The line appears again although row 2 already carries Today: the row just before has no
        // time to compare with, so this message is treated as the start of a day.
        QCOMPARE(model.dayLineAt(4), QStringLiteral("Today")); // after a pending one
        QVERIFY(model.index(0, 0).data(ChatThreadModel::OwnRole).toBool());
        QVERIFY(!model.index(1, 0).data(ChatThreadModel::OwnRole).toBool());
    }

    void oneReplyAtATimeAndFailuresGiveTheTextBack()
    {
        // Both variables are captured by reference in the sender and are declared before the chat,
        // so they outlive it. The answer is read when the wait ends, which lets the test change it
        // between two sends.
        int calls = 0;
        bool answer = false;
        auto release = std::make_shared<QTimer>();
        release->setSingleShot(true);
        // The sender passed here replaces the real one. It counts its calls and holds each reply
        // for 50 ms, which leaves a window in which the chat is still sending and the test can try
        // a second reply.
        ChatScreen chat(QStringLiteral("t1"), QStringLiteral("admin"),
                        [&calls, &answer, release](QString, QString) -> QCoro::Task<bool> {
                            ++calls;
                            // The timer is started before it is awaited, because waiting on a
                            // timer that is not running returns at once and the window would
                            // vanish.
                            release->start(50);
                            co_await qCoro(release.get()).waitForTimeout();
                            co_return answer;
                        });
        chat.resize(500, 600);
        chat.show();
        auto *input = chat.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        auto *send = chat.findChild<QToolButton *>(QStringLiteral("chatSendButton"));

        // Three spaces are a filled box but an empty reply: the sender must not be called and the
        // box must not be cleared.
        input->setPlainText(QStringLiteral("   "));
        QTest::mouseClick(send, Qt::LeftButton);
        QCOMPARE(calls, 0);
        QCOMPARE(input->toPlainText(), QStringLiteral("   ")); // blanks stay, nothing sent

        input->setPlainText(QStringLiteral("Please check the printer"));
        QTest::mouseClick(send, Qt::LeftButton);
        // Checked without waiting: the click itself has to set the sending state, disable the
        // button and empty the box. If any of these came later, a quick second click could send
        // twice.
        QVERIFY(chat.isSending());
        QVERIFY(!send->isEnabled());
        QCOMPARE(input->toPlainText(), QString());
        // Enter does not pass through the disabled button, so the keyboard path needs its own
        // guard. The count staying at 1 shows that it has one.
        input->setPlainText(QStringLiteral("second"));
        QTest::keyClick(input, Qt::Key_Return); // a second reply while one is in flight: none
        QCOMPARE(calls, 1);
        // The box is emptied before the failure arrives, so the text found in it afterwards can
        // only be the failed reply that was given back.
        input->clear();
        QTRY_VERIFY(!chat.isSending());
        QCOMPARE(input->toPlainText(), QStringLiteral("Please check the printer"));
        QVERIFY(ui::SnackBarHost::of(&chat)->current());
        QCOMPARE(ui::SnackBarHost::of(&chat)->current()->text(), QStringLiteral("Failed to send message"));

        // The second try sends the text that was given back, this time by Enter and with success.
        // The call count reaches 2 and the box stays empty.
        answer = true;
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_VERIFY(!chat.isSending());
        QCOMPARE(calls, 2);
        QCOMPARE(input->toPlainText(), QString());
    }

    // 999 letters, an emoji and 50 more letters brought into a new ticket's chat, pasted or
    // dropped: the field keeps whole characters, and the reply goes out through the shop's own
    // send as the field shows it, also when Enter follows the paste at once.
    void aPasteOverTheLimitGoesOutWhole_data()
    {
        // The column picks the way the text gets in. The last row falls into the final branch of
        // the test, where nothing is checked between the paste and Enter.
        QTest::addColumn<QString>("how");
        QTest::newRow("pasted") << QStringLiteral("paste");
        QTest::newRow("dropped") << QStringLiteral("drop");
        QTest::newRow("pasted and sent at once") << QStringLiteral("at once");
    }

    void aPasteOverTheLimitGoesOutWhole()
    {
        QFETCH(QString, how);
        // The ticket goes through the real service, signed in as the shop. Its description becomes
        // the first message of the thread, which is why one row is awaited below.
        const auto id = async::runSync(SupportService::createTicket("Bill total wrong", "GST shows twice on the bill", {"billing"}));
        QVERIFY(id);
        TicketChatScreen chat(m_fx->scope(), *m_router, *id);
        chat.resize(900, 640);
        chat.show();
        auto *thread = chat.findChild<QListView *>(QStringLiteral("chatThread"));
        // The opening message has to be loaded before anything is pasted, so that a second row can
        // only mean the reply.
        QTRY_COMPARE(thread->model()->rowCount(), 1);
        auto *input = chat.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        const QString kept = test::keptOfPasteOverLimit(1000);
        if (how == QLatin1String("paste")) {
            test::pasteInto(input, test::pasteOverLimit(1000));
            QCOMPARE(input->toPlainText(), kept);
        } else if (how == QLatin1String("drop")) {
            test::dropOnto(input, test::pasteOverLimit(1000), QPoint(20, 10));
            // The drop is checked with a wait, while the paste above must be right as soon as it
            // returns.
            QTRY_COMPARE(input->toPlainText(), kept);
        } else {
            // This branch uses the real clipboard and Ctrl+V, and Enter follows with no wait. The
            // text sent must respect the limit even if the field has had no further turn of the
            // event loop.
            QApplication::clipboard()->setText(test::pasteOverLimit(1000));
            QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        }
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(thread->model()->rowCount(), 2);
        // The cast relies on the thread view using ChatThreadModel directly, with no proxy model
        // in between.
        QCOMPARE(static_cast<const ChatThreadModel *>(thread->model())->messageAt(1).text(), kept);
        // The reply is stored twice, as a message and as the ticket's lastMessage, and both must
        // hold the same whole text.
        QCOMPARE(async::runSync(m_fx->database().doc("support_tickets/" + *id).get()).get("lastMessage"), Value(kept));
        QVERIFY(!ui::SnackBarHost::of(&chat)->current());
    }

    // Beside Hindi a joined family is one whole character: a subject of 99 Hindi syllables, a
    // family and a letter keeps the family and counts 100, the ticket opens as the dialog shows
    // it, and a reply of Hindi greetings with families goes out cut at its 1,000th character.
    // A letter carrying 100,000 accents is refused in the reply's field, which says why.
    void hindiBesideEmojiGoesOutWhole()
    {
        // One syllable made of four code points. With the family, which takes 11 UTF-16 units, the
        // subject kept below is 99 × 4 + 11 = 407 units long and still counts as 100 characters,
        // so a limit based on QString::size() would fail here.
        const QString kshi = QStringLiteral("क्षि");
        const QString family = QStringLiteral("👨‍👩‍👧‍👦");
        MyTicketsScreen screen(m_fx->scope(), *m_router);
        NewTicketDialog *dialog = openNewTicket(screen);
        QVERIFY(dialog);
        auto *subject = dialog->findChild<QLineEdit *>(QStringLiteral("newTicketSubject"));
        auto *description = dialog->findChild<QPlainTextEdit *>(QStringLiteral("newTicketDescription"));
        // 99 syllables, the family and the letter make 101 characters. The letter is the one past
        // the limit and is dropped, while the family stays in one piece as the 100th.
        test::pasteInto(subject, kshi.repeated(99) + family + QStringLiteral("b"));
        QCOMPARE(subject->text(), kshi.repeated(99) + family);
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("newTicketSubjectCount"))->text(), QStringLiteral("100/100"));
        test::commitInto(description, QStringLiteral("नमस्ते 👍🏽 बिल नहीं छप रहा"));
        // The 17 are counted as a reader sees them: 3 for the greeting, 1 for the thumb with its
        // skin tone, 2 for each of the four words after it, and 5 spaces.
        QTRY_COMPARE(dialog->findChild<QLabel *>(QStringLiteral("newTicketDescriptionCount"))->text(), QStringLiteral("17/1000"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newTicketSubmit")), Qt::LeftButton);
        QTRY_VERIFY(m_router->location().startsWith(QStringLiteral("/support/")));
        // The page's address ends in the ticket's document id, so the id is whatever follows the
        // prefix.
        const QString id = m_router->location().mid(QStringLiteral("/support/").size());
        const Map ticket = async::runSync(m_fx->database().doc("support_tickets/" + id).get()).data();
        // The stored subject must equal what the dialog showed, so nothing is cut again or
        // normalised on the way to the database.
        QCOMPARE(ticket.value("subject"), Value(kshi.repeated(99) + family));
        QCOMPARE(ticket.value("lastMessage"), Value(QStringLiteral("नमस्ते 👍🏽 बिल नहीं छप रहा")));

        TicketChatScreen chat(m_fx->scope(), *m_router, id);
        chat.resize(900, 640);
        chat.show();
        auto *thread = chat.findChild<QListView *>(QStringLiteral("chatThread"));
        QTRY_COMPARE(thread->model()->rowCount(), 1);
        auto *input = chat.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        // Three for the greeting, one space, the family and another space.
        const QString greeting = QStringLiteral("नमस्ते ") + family + QStringLiteral(" "); // six characters
        // 166 greetings make 996 characters, the next greeting word brings them to 999 and the
        // space after it to 1,000, where the paste is cut. Sending trims that space, so the stored
        // text has 999 characters.
        const QString kept = greeting.repeated(166) + QStringLiteral("नमस्ते");              // the last space trimmed
        test::pasteInto(input, greeting.repeated(200));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(thread->model()->rowCount(), 2);
        QCOMPARE(static_cast<const ChatThreadModel *>(thread->model())->messageAt(1).text(), kept);
        QVERIFY(!ui::SnackBarHost::of(&chat)->current());

        // 200 KB (the 600,000 accents that went to the database take Qt 15 seconds to lay out).
        test::pasteInto(input, QStringLiteral("a") + QString(100000, QChar(0x0301)));
        // The letter and its accents form a single character, which cannot be shortened without
        // splitting it, so the whole paste is left out and the field stays empty.
        QCOMPARE(input->toPlainText(), QString());
        QVERIFY(ui::SnackBarHost::of(&chat)->current());
        QCOMPARE(ui::SnackBarHost::of(&chat)->current()->text(), QStringLiteral("This text is too large to be saved: what did not fit was left out."));
        QTest::keyClick(input, Qt::Key_Return); // nothing to send
        // The two messages are the ticket's description and the Hindi reply. A third would mean
        // that Enter had sent the refused text or an empty reply.
        QCOMPARE(async::runSync(m_fx->database().collection("support_tickets/" + id + "/messages").get()).size(), std::size_t(2));
    }

    // Every bounded field of the shop's support screens, pasted, dropped and typed into at and
    // over its limit, the chat resizing as its page does, never holds more than its limit or
    // half a character, and never brings the program down.
    void limitedFieldsHoldUnderAStressOfPastes()
    {
        const auto id = async::runSync(SupportService::createTicket("Printer", "It stopped", {"printing"}));
        QVERIFY(id);
        TicketChatScreen chat(m_fx->scope(), *m_router, *id);
        chat.resize(900, 640);
        chat.show();
        auto *input = chat.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        // Gives each step another window size, with a width from 320 to 1319 and a height from 420
        // to 819. Step 20, for example, gives 320 + 60 by 420 + 220, so 380 by 640.
        const auto resize = [&chat](int step) { chat.resize(320 + step * 53 % 1000, 420 + step * 31 % 400); };
        // The seeds are fixed rather than drawn at run time, so that a failure can be run again
        // with the same ones.
        for (quint32 seed : {85u, 86u}) {
            // The helper returns the faults it met instead of stopping the test itself. An empty
            // list is a pass, and otherwise the joined faults become the failure message.
            const QStringList faults = test::stressLimitedField(input, 1000, seed, 150, resize);
            QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
        }

        MyTicketsScreen screen(m_fx->scope(), *m_router);
        NewTicketDialog *dialog = openNewTicket(screen);
        QVERIFY(dialog);
        // The subject is a QLineEdit and the description a QPlainTextEdit, so both are looked up
        // as plain QWidget. The name goes into the failure message to tell which of the two
        // failed.
        for (const auto &[name, maximum] : {std::pair{"newTicketSubject", 100}, std::pair{"newTicketDescription", 1000}}) {
            auto *field = dialog->findChild<QWidget *>(QLatin1String(name));
            const QStringList faults = test::stressLimitedField(field, maximum, 85, 150);
            QVERIFY2(faults.isEmpty(), qPrintable(QLatin1String(name) + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
        }
    }

    // Half a character (an emoji cut in two elsewhere) is named as what stops a reply or a new
    // ticket; nothing goes out and the text stays.
    void aBrokenCharacterIsNamed()
    {
        // No sender is passed here, so the chat uses its default. The reply is expected to be
        // refused before any sender matters.
        ChatScreen chat(QStringLiteral("t1"), QStringLiteral("store"));
        chat.resize(500, 600);
        chat.show();
        auto *input = chat.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        // 0xD83E is the first half of a surrogate pair. Without its second half the string is not
        // valid Unicode and has no proper UTF-8 form.
        const QString broken = QStringLiteral("Receipt ") + QChar(0xD83E);
        input->setPlainText(broken);
        QTest::keyClick(input, Qt::Key_Return);
        // Read straight after the key press: the reply is refused before sending starts, not given
        // back after a failed attempt.
        QVERIFY(!chat.isSending());
        QVERIFY(ui::SnackBarHost::of(&chat)->current());
        QCOMPARE(ui::SnackBarHost::of(&chat)->current()->text(),
                 QStringLiteral("This message holds a broken character and cannot be sent. Delete it and try again."));
        QCOMPARE(input->toPlainText(), broken);

        MyTicketsScreen screen(m_fx->scope(), *m_router);
        NewTicketDialog *dialog = openNewTicket(screen);
        QVERIFY(dialog);
        // The subject is broken and the description sound, so a single bad field has to be enough
        // to hold back the ticket.
        dialog->findChild<QLineEdit *>(QStringLiteral("newTicketSubject"))->setText(broken);
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("newTicketDescription"))->setPlainText(QStringLiteral("It prints half"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newTicketSubmit")), Qt::LeftButton);
        auto *error = dialog->findChild<QLabel *>(QStringLiteral("newTicketError"));
        QTRY_VERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("The subject or description holds a broken character and cannot be sent. Delete it and try again."));
        QVERIFY(dialog->isVisible());
        // The error text alone would not prove that nothing was written. The fixture is new for
        // this test, so a single ticket under this shop's uid would have to come from the dialog.
        const docdb::Query mine = m_fx->database().collection("support_tickets").where(QStringLiteral("storeId"), docdb::FilterOp::Equal, m_uid);
        QCOMPARE(async::runSync(mine.get()).size(), std::size_t(0));
    }

    // A list or thread the access rules refuse says so to the shop in a plain sentence, with the
    // database's words in the log; the operators' view of a thread keeps the database's words.
    void refusedReadsSayWhyPlainly_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("shown"); // a pattern
        // The sentence is escaped because the last column is matched as a regular expression, in
        // which its full stop would otherwise stand for any character.
        const QString plain = QRegularExpression::escape(QStringLiteral("Error: The signed-in account is not allowed to do this."));
        // The first column chooses the screen. In the two thread rows it is also the role handed
        // to ChatScreen, so store and admin must stay valid roles.
        QTest::newRow("the shop's tickets") << "tickets" << "ticketsError" << plain;
        QTest::newRow("the shop's thread") << "store" << "chatError" << plain;
        // The code in brackets is fixed, and the wording after it may be anything but empty.
        QTest::newRow("the operators' thread") << "admin" << "chatError" << QStringLiteral("Error: \\[permission-denied\\] .+");
    }

    void refusedReadsSayWhyPlainly()
    {
        QFETCH(QString, page);
        QFETCH(QString, label);
        QFETCH(QString, shown);
        const auto id = async::runSync(SupportService::createTicket("Printer", "It stopped", {"printing"}));
        QVERIFY(id);
        // The shop's writes must be finished before the account changes. Writes still pending
        // could otherwise be judged by the rules as the intruder's.
        async::runSync(m_fx->database().waitForPendingWrites());
        test::signInForRules(m_fx->database(), QStringLiteral("intruder"));
        // Set up before the screen is built, since the read may fail at any time after that. Qt
        // Test also fails the row if the announced message never comes, so this checks the log as
        // well as quieting it.
        if (page != QLatin1String("admin"))
            QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("Support .* read failed: \\[permission-denied\\]")));
        std::unique_ptr<QWidget> screen;
        if (page == QLatin1String("tickets"))
            screen = std::make_unique<MyTicketsScreen>(m_fx->scope(), *m_router);
        else
            screen = std::make_unique<ChatScreen>(*id, page);
        auto *error = screen->findChild<QLabel *>(label);
        // The screen is never shown, so isVisible() would stay false. isVisibleTo() asks whether
        // the label would appear if the screen did.
        QTRY_VERIFY(error->isVisibleTo(screen.get()));
        // The anchored pattern has to match the whole label, so extra database wording around the
        // plain sentence fails the row.
        QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(shown)).match(error->text()).hasMatch(), qPrintable(error->text()));
    }

    void newTicketLandsInItsChat()
    {
        MyTicketsScreen screen(m_fx->scope(), *m_router);
        screen.resize(900, 640);
        screen.show();
        // The empty notice shows that the list has finished loading and holds nothing, which makes
        // the single row at the end of the test the new ticket.
        QTRY_VERIFY(screen.findChild<QWidget *>(QStringLiteral("ticketsEmpty"))->isVisible());
        test::saveScreenshot(&screen, QStringLiteral("support-empty"));

        QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("newTicketButton")), Qt::LeftButton);
        NewTicketDialog *dialog = nullptr;
        // The assignment sits inside the condition so that each retry searches again. The extra
        // parentheses mark it as intended and not as a mistyped comparison.
        QTRY_VERIFY((dialog = screen.window()->findChild<NewTicketDialog *>()));
        auto *subject = dialog->findChild<QLineEdit *>(QStringLiteral("newTicketSubject"));
        auto *description = dialog->findChild<QPlainTextEdit *>(QStringLiteral("newTicketDescription"));
        auto *submit = dialog->findChild<QPushButton *>(QStringLiteral("newTicketSubmit"));
        // The category is left at its default, and the stored ticket is later expected to carry
        // the tag general.
        QCOMPARE(dialog->findChild<QComboBox *>()->currentText(), QStringLiteral("GENERAL"));
        // Cancel is the plain secondary button, no bigger than Submit.
        auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("newTicketCancel"));
        QCOMPARE(cancel->property("variant").toString(), QStringLiteral("text"));
        QVERIFY(cancel->height() <= submit->height());
        test::saveScreenshot(dialog, QStringLiteral("support-new-ticket"));
        // The subject takes 100 characters and the description 1,000, each counted whole: a paste
        // past either keeps the emoji that fits whole, and the counters say so.
        test::pasteInto(subject, test::pasteOverLimit(100));
        QCOMPARE(subject->text(), test::keptOfPasteOverLimit(100));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("newTicketSubjectCount"))->text(), QStringLiteral("100/100"));
        test::pasteInto(description, test::pasteOverLimit(1000));
        QCOMPARE(description->toPlainText(), test::keptOfPasteOverLimit(1000));
        QCOMPARE(dialog->findChild<QLabel *>(QStringLiteral("newTicketDescriptionCount"))->text(), QStringLiteral("1000/1000"));

        // Blanks only: the dialog stays and nothing opens.
        subject->setText(QStringLiteral("   "));
        QTest::mouseClick(submit, Qt::LeftButton);
        QVERIFY(submit->isEnabled()); // refused on the spot: no opening on its way
        QVERIFY(dialog->isVisible());

        // A failed opening keeps the dialog and what was typed (the description pasted above),
        // and says why.
        subject->setText(QStringLiteral("Printer not printing"));
        async::runSync(m_fx->database().doc("users/" + m_uid).set(test::registeredProfile(Map{{"shopName", 42}}))); // a profile the opening cannot read
        // Announced before the click. The test fails if the failed opening does not log this, so
        // the reason must reach the log as well as the dialog.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to create ticket"));
        QTest::mouseClick(submit, Qt::LeftButton);
        QTRY_VERIFY(dialog->findChild<QLabel *>(QStringLiteral("newTicketError"))->isVisible());
        QVERIFY(dialog->isVisible());
        QCOMPARE(subject->text(), QStringLiteral("Printer not printing"));
        test::saveScreenshot(&screen, QStringLiteral("support-new-ticket-failed"));

        // With the profile readable again, the same dialog is submitted once more. A failure must
        // therefore leave the submit button usable.
        async::runSync(m_fx->database().doc("users/" + m_uid).set(test::registeredProfile(Map{{"shopName", "Ravi Stores"}})));
        // Sent straight after a paste past the limit, the description goes as the dialog shows it.
        description->clear();
        // The clipboard and Ctrl+V are used here, with the click following at once, so the
        // description has no pause in which to settle at its limit.
        QApplication::clipboard()->setText(test::pasteOverLimit(1000));
        QTest::keyClick(description, Qt::Key_V, Qt::ControlModifier);
        QTest::mouseClick(submit, Qt::LeftButton);
        // The change of address is the sign of success: the shop lands in the chat of the ticket
        // it has just opened.
        QTRY_VERIFY(m_router->location().startsWith(QStringLiteral("/support/")));
        const QString id = m_router->location().mid(QStringLiteral("/support/").size());
        const Map ticket = async::runSync(m_fx->database().doc("support_tickets/" + id).get()).data();
        QCOMPARE(ticket.value("tags"), Value(docdb::Array{"general"}));
        QCOMPARE(ticket.value("status"), Value("open"));
        QCOMPARE(ticket.value("lastMessage"), Value(test::keptOfPasteOverLimit(1000)));
        auto *list = screen.findChild<QListView *>(QStringLiteral("ticketsList"));
        // The page behind the dialog was never reloaded, so the new row has to arrive through its
        // live list.
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Printer not printing"));
    }

    // The tickets page closed while a new ticket opens: the opening ends without touching the
    // page or its dialog, which went with it.
    void closingWhileATicketOpens()
    {
        // Held by pointer so that the page can be destroyed in the middle of the test.
        auto screen = std::make_unique<MyTicketsScreen>(m_fx->scope(), *m_router);
        screen->resize(900, 640);
        screen->show();
        QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("newTicketButton")), Qt::LeftButton);
        // A QPointer turns null when its object is deleted, which lets the test see below that the
        // dialog went with the page.
        QPointer<NewTicketDialog> dialog;
        QTRY_VERIFY((dialog = screen->window()->findChild<NewTicketDialog *>()));
        dialog->findChild<QLineEdit *>(QStringLiteral("newTicketSubject"))->setText(QStringLiteral("Printer not printing"));
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("newTicketDescription"))->setPlainText(QStringLiteral("It stopped."));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("newTicketSubmit")), Qt::LeftButton);
        // No wait stands between the click and this line, so the page is destroyed while the
        // opening is still on its way.
        screen.reset();
        QVERIFY(!dialog);
        // The unfinished work must run to its end without the page. Both named tasks are awaited,
        // so a stuck one fails here and a late step cannot run into the next test.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Open ticket")), 0);
        QTRY_COMPARE(async::runningTasks(QStringLiteral("New ticket")), 0);
        // A ticket opened after its page has gone must not pull the user away from where they are.
        QCOMPARE(m_router->location(), QStringLiteral("/billing"));
    }

    void ticketListCardsAndTheChatPage()
    {
        const auto id = async::runSync(SupportService::createTicket("Bill total wrong", "GST shows twice on the bill", {"billing"}));
        QVERIFY(id);
        // The desk answers and tags it.
        async::runSync(m_fx->database().waitForPendingWrites());
        // From here the rules see a support operator instead of the shop. The shop's writes were
        // awaited just before, so they were judged under the shop's own account.
        test::signInForRules(m_fx->database(), QStringLiteral("desk"), QStringLiteral("desk@tolvex.app"), true);
        // The unread count is set by hand to 1, since the desk's reply is written here directly
        // and not through the shop's service.
        async::runSync(m_fx->database().doc("support_tickets/" + *id).update(
            Map{{"tags", docdb::Array{"billing", "bug", "gst"}}, {"unreadStore", 1}, {"lastMessage", "We are looking into it"}}));
        async::runSync(m_fx->database().collection("support_tickets/" + *id + "/messages").add(
            Map{{"senderId", "admin"}, {"senderName", "Meena (Support)"}, {"senderRole", "admin"}, {"text", "We are looking into it"},
                {"type", "text"}, {"createdAt", Value::serverTimestamp()}}));
        // The desk's writes have to finish before the shop's account comes back, for the same
        // reason as above.
        async::runSync(m_fx->database().waitForPendingWrites());
        test::signInForRules(m_fx->database(), m_uid, kSupportScreensEmail);

        MyTicketsScreen screen(m_fx->scope(), *m_router);
        screen.resize(900, 640);
        screen.show();
        auto *list = screen.findChild<QListView *>(QStringLiteral("ticketsList"));
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QVERIFY(list->model()->index(0, 0).data(TicketListModel::UnreadRole).toBool());
        // The ticket has three tags and the card gets the first two, so gst is left out.
        QCOMPARE(list->model()->index(0, 0).data(TicketListModel::TagsRole).toStringList(), QStringList({"billing", "bug"}));
        test::saveScreenshot(&screen, QStringLiteral("support-list-desktop"));
        screen.resize(390, 700);
        test::saveScreenshot(&screen, QStringLiteral("support-list-phone"));

        TicketChatScreen chat(m_fx->scope(), *m_router, *id);
        chat.resize(900, 640);
        chat.show();
        QTRY_COMPARE(chat.titleText(), QStringLiteral("Bill total wrong"));
        QCOMPARE(chat.statusText(), QStringLiteral("Open"));
        auto *thread = chat.findChild<QListView *>(QStringLiteral("chatThread"));
        // The shop's description and the desk's answer.
        QTRY_COMPARE(thread->model()->rowCount(), 2);
        // Opening the chat clears the shop's unread count, and the card follows.
        QTRY_VERIFY(!list->model()->index(0, 0).data(TicketListModel::UnreadRole).toBool());

        auto *input = chat.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        input->setPlainText(QStringLiteral("Thank you"));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(thread->model()->rowCount(), 3);
        test::saveScreenshot(&chat, QStringLiteral("support-chat-desktop"));
        chat.resize(390, 700);
        test::saveScreenshot(&chat, QStringLiteral("support-chat-phone"));

        // Closing asks first, then shows in the title and the thread; the menu still offers it.
        auto *menuButton = chat.findChild<QToolButton *>(QStringLiteral("ticketChatMenuButton"));
        QAction *close = menuButton->menu()->findChild<QAction *>(QStringLiteral("closeTicketAction"));
        close->trigger();
        QPushButton *confirm = nullptr;
        // The confirmation is searched for from the chat's window and awaited, as it is created
        // once the action has been triggered.
        QTRY_VERIFY((confirm = chat.window()->findChild<QPushButton *>(QStringLiteral("closeTicketConfirm"))));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_COMPARE(chat.statusText(), QStringLiteral("Closed"));
        // The description, the desk's answer, the shop's reply and now the closing notice, which
        // is row 3.
        QTRY_COMPARE(thread->model()->rowCount(), 4);
        QCOMPARE(thread->model()->index(3, 0).data().toString(), SupportService::kCloseNotice);
        QVERIFY(close->isEnabled());
    }

private:
    // The tickets page shown, and its new-ticket dialog opened by its button; none when it never opens.
    static NewTicketDialog *openNewTicket(MyTicketsScreen &screen)
    {
        // The page is shown before its button is clicked, because Qt Test warns about or refuses
        // mouse events on a hidden widget.
        screen.resize(900, 640);
        screen.show();
        QTest::mouseClick(screen.findChild<QPushButton *>(QStringLiteral("newTicketButton")), Qt::LeftButton);
        NewTicketDialog *dialog = nullptr;
        // Searches again until the dialog exists or the time is up. The QTRY macros cannot be used
        // here, as they leave a failed function with a plain return and this one returns a value,
        // so callers check the result with QVERIFY.
        return QTest::qWaitFor([&] { return (dialog = screen.window()->findChild<NewTicketDialog *>()) != nullptr; }, test::kWaitMs) ? dialog : nullptr;
    }

    // Owns the identity client, the database and the scope used by a test. Screens built in a test
    // are locals and are gone before cleanup() resets this.
    std::unique_ptr<test::AccountFixture> m_fx;
    // The shop's uid, set anew by init(). It names the profile document and is the storeId of the
    // shop's tickets.
    QString m_uid;
    // Borrowed from the scope inside m_fx, and null outside a running test.
    AppRouter *m_router = nullptr;
};

// Starts a full QApplication, which widgets need. The moc include below is required because the
// class with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestSupportScreens)
#include "tst_support_screens.moc"
