// The support desk's pages: the ticket list with its status filter, the chat page with its side
// panel beside the chat or in a sheet, the changes made from the panel, and the contact links.

#include "core/theme/app_theme.h"
#include "features/super_admin/screens/admin_chat_screen.h"
#include "features/super_admin/screens/support_admin_screen.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/live_read.h"
#include "features/super_admin/widgets/ticket_sidebar.h"
#include "features/support/models/support_ticket.h"
#include "features/support/screens/my_tickets_screen.h"
#include "features/support/services/support_service.h"
#include "features/support/widgets/chat_screen.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/os/desktop.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/chips.h"
#include "platform/ui/selectable_text.h"
#include "platform/ui/text_label.h"
#include "router/app_router.h"
#include "support/account_fixture.h"
#include "support/console_router.h"
#include "support/fake_reachability.h"
#include "support/hostile_text.h"
#include "support/limited_fields.h"
#include "support/painted_texts.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QUrlQuery>
#include <QPointer>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace tstDeskScreens {
// The shop's address does two jobs: init() registers and signs in with it, and
// chatPageAnswersAndChangesTheTicket() expects it as the recipient of the panel's mail link.
const QString kShopEmail = QStringLiteral("ravi@shop.in");
const QString kShopPassword = QStringLiteral("correct horse 42");
const QString kDeskEmail = QStringLiteral("meena@tolvex.app");
const QString kDeskPassword = QStringLiteral("desk password 77");

// The names hold characters that mean something in a URL ("&", "+", "=", "#" and blanks), so a
// value put into a link without encoding shows up as a split or shortened query. The id has 20
// characters, which makes its cut to "AbCdEfGh" visible.
SupportTicket linkTicket(const QString &email)
{
    return SupportTicket({.id = "AbCdEfGh1234567890xy", .storeName = "Ravi & Sons", .storeEmail = email,
                          .subject = "GST + discount = wrong #total"});
}
} // namespace tstDeskScreens

// Each test starts from what init() leaves: one open ticket of the shop with two messages, the
// desk member signed in, and the console's router at 1280 x 800. The tests push a route, look the
// page up with shown(), act on its widgets by object name and check the stored document with
// read().
class TestSupportDeskScreens : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    // QtTest runs this before each test and each data row. The steps follow the ticket's life: the
    // shop signs in, opens the ticket and writes to it, then signs out, and the desk takes its
    // place. Creating the ticket after the change of accounts would make it the desk's own.
    void init()
    {
        using namespace tstDeskScreens;
        m_fx = std::make_unique<test::AccountFixture>();
        m_shop = m_fx->createAccount(kShopEmail, kShopPassword);
        m_fx->createAccount(kDeskEmail, kDeskPassword, QStringLiteral("Meena"));
        // The identity client's user and the user the database rules judge are set separately, so
        // both change with a change of account. The tests of refused reads rely on this: they
        // change only the second.
        async::runSync(m_fx->identity().signInWithEmailAndPassword(kShopEmail, kShopPassword));
        test::signInForRules(db(), m_shop, kShopEmail);
        // The shop name in this profile is the one the pages show, so the expected "Ravi Stores"
        // in the subtitle and the side panel comes from here.
        async::runSync(db().doc("users/" + m_shop).set(test::registeredProfile(Map{{"shopName", "Ravi Stores"}})));
        // The description counts as the thread's first message. With the message sent next, the
        // chat starts at two rows and the desk's unread count at 2.
        m_ticket = *async::runSync(SupportService::createTicket("Printer not printing", "The receipt printer stopped", {"printing"}));
        async::runSync(SupportService::sendMessage(m_ticket, "It shows a red light"));
        // Lets the shop's writes finish under its own account before the rules are given another
        // user.
        async::runSync(db().waitForPendingWrites());
        async::runSync(m_fx->identity().signOut());
        async::runSync(m_fx->identity().signInWithEmailAndPassword(kDeskEmail, kDeskPassword));
        // The last argument gives the operator's rights, which the shop's sign-in above goes
        // without. The id "desk" is known to the rules only; the identity account has an id of its
        // own, which is not kept.
        test::signInForRules(db(), QStringLiteral("desk"), kDeskEmail, true);

        m_router = &test::openConsoleRouter(*m_fx, QSize(1280, 800));
    }

    // Runs after a failed test too, which is why the opener is reset here and not at the end of
    // the test that sets it.
    void cleanup()
    {
        // The opener is shared by the whole program, and the chat test's one writes to a local
        // variable of that test. Left in place, it would write to a variable that is gone.
        os::Desktop::setUrlOpener({});
        // Cleared before the fixture the router was opened on is destroyed, so the pointer does
        // not dangle between tests.
        m_router = nullptr;
        m_fx.reset();
    }

    // An address goes into the link only if it is one plain address. The rows that expect an empty
    // recipient still get a link with its subject and body, so the mail opens with nobody filled
    // in.
    void contactLinks_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("recipient");
        QTest::newRow("plain") << "ravi@shop.in" << "ravi@shop.in";
        QTest::newRow("none") << "" << "";
        // In a mailto link "?" ends the recipient and starts the header fields, so this address
        // would add a copy to someone else.
        QTest::newRow("extra header") << "ravi@shop.in?cc=boss@evil.in" << "";
        // A comma separates recipients in a mailto link: this text would address two people.
        QTest::newRow("two recipients") << "ravi@shop.in,boss@evil.in" << "";
        QTest::newRow("spaces") << "ravi @shop.in" << "";
    }

    void contactLinks()
    {
        QFETCH(QString, email);
        QFETCH(QString, recipient);
        const SupportTicket ticket = tstDeskScreens::linkTicket(email);
        const QUrl mail = TicketSidebar::mailLink(ticket);
        QCOMPARE(mail.scheme(), QStringLiteral("mailto"));
        QCOMPARE(mail.path(), recipient);
        const QUrlQuery query(mail);
        // The count catches a raw "&": "Hi Ravi & Sons" put in unencoded would split the body and
        // give a third item.
        QCOMPARE(query.queryItems().size(), 2);
        // Decoded, the subject must come back character for character, "+" and "=" included,
        // followed by the first eight characters of the id.
        QCOMPARE(query.queryItemValue("subject", QUrl::FullyDecoded), QStringLiteral("Re: GST + discount = wrong #total [Ticket #AbCdEfGh]"));
        QCOMPARE(query.queryItemValue("body", QUrl::FullyDecoded),
                 QStringLiteral("Hi Ravi & Sons,\n\nRegarding your support ticket: GST + discount = wrong #total\n\n"));
        const QByteArray encoded = mail.toEncoded();
        QVERIFY(encoded.contains("Hi%20Ravi%20%26%20Sons%2C%0A%0A")); // blanks as %20, line breaks as %0A
        // A raw "#" would start the URL's fragment, and whatever follows it would be lost from the
        // subject or the body.
        QVERIFY(!encoded.contains('#'));

        const QUrl chat = TicketSidebar::whatsAppLink(ticket);
        QCOMPARE(chat.host(), QStringLiteral("wa.me"));
        QCOMPARE(chat.path(), QStringLiteral("/")); // no number: the person is chosen in WhatsApp
        const QUrlQuery chatQuery(chat);
        QCOMPARE(chatQuery.queryItems().size(), 1);
        QCOMPARE(chatQuery.queryItemValue("text", QUrl::FullyDecoded),
                 QStringLiteral("Hi Ravi & Sons, this is regarding your support ticket: GST + discount = wrong #total [#AbCdEfGh]"));
        QVERIFY(!chat.toEncoded().contains('+')); // a "+" would read as a blank
    }

    void datesAndShortIds()
    {
        // Day and month have no leading zero, hours and minutes do: 5 March 2025 at 9:07 reads
        // "5/3/2025 09:07". The time is built as local time and expected back as local time, so
        // the result does not depend on the machine's zone.
        QCOMPARE(TicketSidebar::formatDate(Timestamp::fromDateTime(QDateTime(QDate(2025, 3, 5), QTime(9, 7)))),
                 QStringLiteral("5/3/2025 09:07"));
        // An id shorter than eight characters stays whole; a longer one is cut to its first eight.
        QCOMPARE(TicketSidebar::shortId("abc"), QStringLiteral("abc"));
        QCOMPARE(TicketSidebar::shortId("AbCdEfGh1234"), QStringLiteral("AbCdEfGh"));
    }

    // The second ticket is written straight into the database, so it can start in progress, with
    // four tags and a last message from the desk. The steps below count on it standing in row 0
    // and the shop's own ticket in row 1.
    void listFiltersAndOpensATicket()
    {
        // A second shop's ticket, in progress, with four tags.
        async::runSync(db().doc("support_tickets/second").set(
            SupportTicket({.storeId = "shop-two", .storeName = "Laxmi Kirana", .storeEmail = "laxmi@kirana.in",
                           .subject = "Sync stuck at 40%", .status = TicketStatus::inProgress, .priority = TicketPriority::urgent,
                           .tags = {"sync-issue", "bug", "account", "general"}, .lastMessage = "We are checking the logs",
                           .lastSenderRole = "admin"})
                .toMap()));
        m_router->push(QStringLiteral("/super-admin/support"));
        auto *screen = shown<SupportAdminScreen>();
        QVERIFY(screen);
        // The shell's menu button below the desktop width only.
        QVERIFY(!shown<AdminMenuButton>());
        m_router->view()->resize(1023, 800);
        QTRY_VERIFY(shown<AdminMenuButton>());
        m_router->view()->resize(1280, 800);
        QTRY_VERIFY(!shown<AdminMenuButton>());
        auto *list = screen->findChild<QListView *>(QStringLiteral("deskTicketsList"));
        // The rows arrive with the first snapshot, after the page is already shown. Once both are
        // there, the checks below can read the model without waiting.
        QTRY_COMPARE(list->model()->rowCount(), 2);
        QCOMPARE(list->model()->index(0, 0).data().toString(), QStringLiteral("Sync stuck at 40%"));
        // The row offers the first three of the four stored tags: "general" is left out.
        QCOMPARE(list->model()->index(0, 0).data(TicketListModel::TagsRole).toStringList(),
                 QStringList({"sync-issue", "bug", "account"}));
        const QModelIndex shopTicket = list->model()->index(1, 0);
        QVERIFY(shopTicket.data(TicketListModel::UnreadRole).toBool());
        // One for the ticket's description and one for the message sent after it in init().
        QCOMPARE(shopTicket.data(TicketListModel::UnreadCountRole).toLongLong(), 2);
        QVERIFY(!list->model()->index(0, 0).data(TicketListModel::UnreadRole).toBool());
        test::saveScreenshot(m_router->view(), QStringLiteral("desk-list-wide"));
        m_router->view()->resize(390, 760);
        test::saveScreenshot(m_router->view(), QStringLiteral("desk-list-narrow"));
        m_router->view()->resize(1280, 800);

        // The chip's object name ends in the status name. Filtering works on the rows already
        // received, so the row count can be compared right after the click, with no wait.
        const auto filterBy = [screen](const char *name) {
            QTest::mouseClick(screen->findChild<ui::ChoiceChip *>(QLatin1String("deskFilter_") + QLatin1String(name)), Qt::LeftButton);
        };
        auto *emptyText = screen->findChild<QLabel *>(QStringLiteral("deskEmptyText"));
        filterBy("open");
        QCOMPARE(list->model()->rowCount(), 1);
        QCOMPARE(list->model()->index(0, 0).data(TicketListModel::IdRole).toString(), m_ticket);
        filterBy("resolved");
        QVERIFY(emptyText->isVisible());
        QCOMPARE(emptyText->text(), QStringLiteral("No resolved tickets"));
        filterBy("inProgress");
        QCOMPARE(list->model()->rowCount(), 1);
        filterBy("inProgress"); // the selected chip stays selected
        QCOMPARE(screen->filter(), QStringLiteral("inProgress"));
        // The ticket is resolved meanwhile: the live list empties the filter with the stored name.
        async::runSync(db().doc("support_tickets/second").update(Map{{"status", "resolved"}}));
        QTRY_VERIFY(emptyText->isVisible());
        QCOMPARE(emptyText->text(), QStringLiteral("No inProgress tickets"));
        filterBy("all");
        QTRY_COMPARE(list->model()->rowCount(), 2);

        // Taken again after the filters: the indexes read earlier belong to rows that have come
        // and gone since.
        const QModelIndex target = list->model()->index(1, 0);
        // visualRect() is in the viewport's coordinates, so the click is sent to the viewport and
        // not to the list around it.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(target).center());
        QCOMPARE(m_router->location(), QStringLiteral("/super-admin/support/") + m_ticket);
    }

    // A list the database refuses says so with Retry, never "No support tickets yet"; once the
    // database answers again the desk listens again by itself.
    void anUnreadableListIsNoEmptyDesk()
    {
        // Put in place before the page opens, so that the page's listening follows the reports of
        // this fake network.
        test::FakeReachability &net = test::installReachability(m_fx->scope(), QNetworkInformation::Reachability::Online);
        // Only the rules' user changes. The identity client still has the desk member signed in,
        // so the page opens as usual and the refusal comes from the database.
        test::signInForRules(db(), m_shop, tstDeskScreens::kShopEmail);
        m_router->push(QStringLiteral("/super-admin/support"));
        auto *screen = shown<SupportAdminScreen>();
        QVERIFY(screen);
        // The label is looked up anew at each call, since it can come and go with the state of the
        // read. An empty string means that no failure is on show.
        const auto failure = [screen] {
            auto *text = screen->findChild<QLabel *>(QStringLiteral("readFailureText"));
            return text && text->isVisible() ? text->text() : QString();
        };
        const QString refused = QStringLiteral("The tickets could not be read: the database refused this account.");
        QTRY_COMPARE(failure(), refused);
        QVERIFY(screen->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->isVisible());
        QVERIFY(!screen->findChild<QWidget *>(QStringLiteral("deskTicketsEmpty"))->isVisible());
        test::saveScreenshot(m_router->view(), QStringLiteral("desk-list-refused"));
        // Retry while still refused: refused again.
        screen->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->click();
        // The message must be gone right after the click, before a new answer can arrive. Without
        // this check the wait below could pass on the first refusal's text, with Retry having done
        // nothing.
        QCOMPARE(failure(), QString());
        QTRY_COMPARE(failure(), refused);

        // The report that the network is gone listens to nothing again; the one that it is back does.
        net.goOffline();
        // The rights change between the two network reports, so the listening that begins with
        // goOnline() is the first one made under the desk's account.
        test::signInForRules(db(), QStringLiteral("desk"), tstDeskScreens::kDeskEmail, true);
        net.goOnline();
        auto *list = screen->findChild<QListView *>(QStringLiteral("deskTicketsList"));
        QTRY_VERIFY(list->isVisible());
        QCOMPARE(list->model()->rowCount(), 1);
        QCOMPARE(failure(), QString());
    }

    // The ticket's side panel, refused, says so rather than spin; it listens again once the
    // database answers again.
    void anUnreadableTicketSaysSoBesideTheChat()
    {
        test::FakeReachability &net = test::installReachability(m_fx->scope(), QNetworkInformation::Reachability::Online);
        // This account is neither the shop that owns the ticket nor an operator, so the rules
        // refuse it the document.
        test::signInForRules(db(), QStringLiteral("stranger"), QStringLiteral("stranger@shop.in"));
        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        auto *sidebar = shown<TicketSidebar>();
        QVERIFY(sidebar);
        const auto failure = [sidebar] {
            auto *text = sidebar->findChild<QLabel *>(QStringLiteral("readFailureText"));
            return text && text->isVisible() ? text->text() : QString();
        };
        QTRY_COMPARE(failure(), QStringLiteral("The ticket could not be read: the database refused this account."));
        // The content is built only once a ticket has been read, so here it must not exist at all,
        // not merely be hidden.
        QVERIFY(!sidebar->findChild<QWidget *>(QStringLiteral("ticketSidebarContent")));
        // The report that the network is gone listens to nothing again; the one that it is back does.
        net.goOffline();
        test::signInForRules(db(), QStringLiteral("desk"), tstDeskScreens::kDeskEmail, true);
        net.goOnline();
        // Waits for the widget to exist before the next line asks whether it is visible; asked in
        // one step, the first try would call through a null pointer.
        QTRY_VERIFY(sidebar->findChild<QWidget *>(QStringLiteral("ticketSidebarContent")));
        QTRY_VERIFY(sidebar->findChild<QWidget *>(QStringLiteral("ticketSidebarContent"))->isVisible());
        QCOMPARE(failure(), QString());
    }

    // A list whose database does not answer says so once its wait is over, and goes on listening
    // meanwhile; Retry listens anew, and an answer ends the wait.
    void anUnansweredListSaysSoAndGoesOnListening()
    {
        // Both counters are declared before the read and so outlive it: a subscription that ends
        // as the read is destroyed still has a counter to write to.
        int listens = 0;
        int ended = 0;
        // LiveRead is tried here without a page or a database. Its function counts how often
        // listening starts, and the subscription it returns counts how often listening ends. The
        // short wait in the last argument spares the test the ten seconds that the message names.
        adminUi::LiveRead read(
            [&listens, &ended] {
                ++listens;
                return Subscription([&ended] { ++ended; });
            },
            nullptr, 50);
        read.start();
        QCOMPARE(read.state(), adminUi::LiveRead::State::waiting);
        QVERIFY(!read.failed());
        QTRY_COMPARE(read.state(), adminUi::LiveRead::State::unanswered);
        QVERIFY(read.failed());
        QCOMPARE(listens, 1);
        QCOMPARE(ended, 0); // still listening
        // Declared after the read and so destroyed before it: the failure widget and its Retry
        // button go while the read they restart still exists.
        QWidget host;
        QWidget *failure = read.failure(QStringLiteral("The tickets"), &host);
        QCOMPARE(failure->findChild<QLabel *>(QStringLiteral("readFailureText"))->text(),
                 QStringLiteral("The tickets could not be read: the database has not answered for 10 seconds. Tolvex keeps "
                                "asking and shows the answer when it comes."));
        // Nothing has come back from the database, so there is no error to show in a detail line.
        QVERIFY(!failure->findChild<QLabel *>(QStringLiteral("readFailureDetail")));
        failure->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->click();
        // Retry replaces the subscription within the click: listens goes from 1 to 2 and ended
        // from 0 to 1, so there is never a second listener left running.
        QCOMPARE(listens, 2);
        QCOMPARE(ended, 1);
        QCOMPARE(read.state(), adminUi::LiveRead::State::waiting);
        // The read only holds the subscription and never sees the data. Whoever receives a
        // snapshot has to call answered(), or the wait would run out although the data is there.
        read.answered();
        QCOMPARE(read.state(), adminUi::LiveRead::State::answered);
        QVERIFY(!read.failed());
    }

    // One walk through the page whose steps build on each other. The thread's row count tells them
    // apart: 2 at the start, 3 after the reply, 4 after the notice of the closed status, and still
    // 4 after the priority and the tags have changed.
    void chatPageAnswersAndChangesTheTicket()
    {
        QUrl opened;
        // Records the link in place of opening a mail program or a browser; returning true reports
        // it as opened.
        os::Desktop::setUrlOpener([&opened](const QUrl &url) {
            opened = url;
            return true;
        });
        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        auto *page = shown<AdminChatScreen>();
        QVERIFY(page);
        QTRY_COMPARE(page->titleText(), QStringLiteral("Printer not printing"));
        // The shop's name is wrapped so that its writing direction stays its own and cannot move
        // the status that follows it.
        QCOMPARE(page->subtitleText(), ui::isolated(QStringLiteral("Ravi Stores")) + QStringLiteral(" • Open"));
        QTRY_COMPARE(read().value("unreadAdmin"), Value(0)); // opening the page reads the ticket
        auto *sidebar = page->findChild<TicketSidebar *>();
        QVERIFY(sidebar->isVisible());
        QCOMPARE(sidebar->width(), AdminChatScreen::kSidePanelWidth);
        QVERIFY(!page->findChild<QToolButton *>(QStringLiteral("ticketInfoButton"))->isVisible());
        QTRY_VERIFY(sidebar->findChild<QComboBox *>(QStringLiteral("sidebarStatus"))); // built with the first snapshot
        auto *status = sidebar->findChild<QComboBox *>(QStringLiteral("sidebarStatus"));
        QTRY_VERIFY(status->isVisible());
        QCOMPARE(sidebar->findChild<QLabel *>(QStringLiteral("sidebarStore"))->text(), QStringLiteral("Ravi Stores"));

        // A reply goes out under the desk member's name and raises the shop's counter.
        auto *thread = page->findChild<QListView *>(QStringLiteral("chatThread"));
        // Both earlier messages must be in before the reply is sent, so that the reply is certain
        // to be row 2.
        QTRY_COMPARE(thread->model()->rowCount(), 2);
        auto *input = page->findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        // A reply is bounded as the shop's description of its issue is, 1,000 characters: a paste
        // past it, sent at once, goes out cut at a whole character.
        QGuiApplication::clipboard()->setText(test::pasteOverLimit(1000));
        QTest::keyClick(input, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_COMPARE(thread->model()->rowCount(), 3);
        // The cast holds as long as the view has the thread's model set directly; a proxy model
        // put between them would break it.
        const auto *model = static_cast<const ChatThreadModel *>(thread->model());
        QCOMPARE(model->messageAt(2).text(), test::keptOfPasteOverLimit(1000));
        // The ticket keeps the text of its latest message for the list, and it has to be the
        // shortened text that was sent, not the paste.
        QCOMPARE(read().value("lastMessage"), Value(test::keptOfPasteOverLimit(1000)));
        QCOMPARE(model->messageAt(2).senderName(), QStringLiteral("Meena"));
        QVERIFY(model->index(2, 0).data(ChatThreadModel::OwnRole).toBool());
        QCOMPARE(read().value("unreadStore"), Value(1));

        // Choosing the current status writes nothing; Closed writes it with its notice.
        Q_EMIT status->activated(status->findData("open"));
        // Nothing is expected to happen, so there is no change to wait for. The database has to
        // come to rest first, or an unwanted notice could still be on its way when the rows are
        // counted.
        test::waitForIdle(db());
        QCOMPARE(thread->model()->rowCount(), 3);
        // Setting the index in code does not emit activated(), which QComboBox keeps for a user's
        // choice. The tests therefore emit it themselves after setting the index.
        status->setCurrentIndex(status->findData("closed"));
        Q_EMIT status->activated(status->currentIndex());
        QTRY_COMPARE(thread->model()->rowCount(), 4);
        QCOMPARE(model->messageAt(3).text(), QStringLiteral("Ticket status changed to Closed."));
        QVERIFY(read().value("closedAt").isTimestamp());
        QTRY_COMPARE(page->subtitleText(), ui::isolated(QStringLiteral("Ravi Stores")) + QStringLiteral(" • Closed"));
        QTRY_VERIFY(sidebar->findChild<QLabel *>(QStringLiteral("sidebarClosed"))->isVisible());

        // Priority, and a tag taken off and put back moves to the end.
        auto *priority = sidebar->findChild<QComboBox *>(QStringLiteral("sidebarPriority"));
        priority->setCurrentIndex(priority->findData("high"));
        Q_EMIT priority->activated(priority->currentIndex());
        QTRY_COMPARE(read().value("priority"), Value("high"));
        // The ticket starts with "printing" alone. The clicks lead to printing + bug, then bug,
        // then bug + printing: a tag taken off loses its place and comes back last.
        QTest::mouseClick(sidebar->findChild<ui::FilterChip *>(QStringLiteral("sidebarTag_bug")), Qt::LeftButton);
        QTRY_COMPARE(read().value("tags"), Value(docdb::Array{"printing", "bug"}));
        auto *printing = sidebar->findChild<ui::FilterChip *>(QStringLiteral("sidebarTag_printing"));
        QTest::mouseClick(printing, Qt::LeftButton);
        QTRY_COMPARE(read().value("tags"), Value(docdb::Array{"bug"}));
        // The chip follows the stored tags. Clicked again while it still looks selected, it could
        // take the second click for another removal.
        QTRY_VERIFY(!printing->isSelected());
        QTest::mouseClick(printing, Qt::LeftButton);
        QTRY_COMPARE(read().value("tags"), Value(docdb::Array{"bug", "printing"}));
        QCOMPARE(thread->model()->rowCount(), 4); // neither adds a notice

        QTest::mouseClick(sidebar->findChild<QPushButton *>(QStringLiteral("sidebarEmailButton")), Qt::LeftButton);
        QCOMPARE(opened.scheme(), QStringLiteral("mailto"));
        QCOMPARE(opened.path(), tstDeskScreens::kShopEmail);
        QTest::mouseClick(sidebar->findChild<QPushButton *>(QStringLiteral("sidebarWhatsAppButton")), Qt::LeftButton);
        QCOMPARE(opened.host(), QStringLiteral("wa.me"));
        test::saveScreenshot(m_router->view(), QStringLiteral("desk-chat-wide"));
    }

    // Back from the desk's chat while a reply and a status change go out: the change is written,
    // nothing reaches the page that is gone.
    void leavingWhileBusy()
    {
        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        // A guarded pointer, because the page is deleted during the test and its end has to be
        // observed.
        QPointer<AdminChatScreen> page = shown<AdminChatScreen>();
        QVERIFY(page);
        QTRY_VERIFY(page->findChild<QComboBox *>(QStringLiteral("sidebarStatus")));
        auto *status = page->findChild<QComboBox *>(QStringLiteral("sidebarStatus"));
        auto *input = page->findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        input->setPlainText(QStringLiteral("On my way"));
        QTest::keyClick(input, Qt::Key_Return);
        status->setCurrentIndex(status->findData("inProgress"));
        Q_EMIT status->activated(status->currentIndex());
        // No event loop runs between the two actions and this call, so the page is left with the
        // reply and the status change still under way.
        m_router->back();
        // Carries out the deletions that were put off to the event loop; until then the page could
        // still exist after going back.
        test::flushDeletions();
        QVERIFY(!page);
        // Tasks are counted by name. The texts here must match the names the tasks are started
        // under, or the count would be 0 from the start and the wait would prove nothing.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Support reply")), 0);
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Ticket status")), 0);
        QCOMPARE(read().value("status"), Value("inProgress"));
    }

    // The tags chosen before show their tick as those chosen now do; choosing one moves no chip
    // beside it; the store's id is there whole, and can be selected and copied.
    void sidePanelTagsAndStoreId()
    {
        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        auto *page = shown<AdminChatScreen>();
        QVERIFY(page);
        auto *sidebar = page->findChild<TicketSidebar *>();
        QTRY_VERIFY(sidebar->findChild<ui::FilterChip *>(QStringLiteral("sidebarTag_printing")));
        auto *printing = sidebar->findChild<ui::FilterChip *>(QStringLiteral("sidebarTag_printing"));
        QTRY_VERIFY(printing->isVisible() && printing->isSelected());
        // The icon is the tick: a chip selected by the stored tags has to carry it just as one
        // selected by a click does.
        QVERIFY(!printing->icon().isNull());
        const QList<ui::FilterChip *> chips = sidebar->findChildren<ui::FilterChip *>();
        // The comparison of positions needs chips beside the one clicked; with too few it would
        // hold for any layout.
        QVERIFY(chips.size() > 2);
        const auto geometries = [&chips] {
            QList<QRect> out;
            for (ui::FilterChip *chip : chips)
                out << chip->geometry();
            return out;
        };
        const QList<QRect> before = geometries();
        auto *bug = sidebar->findChild<ui::FilterChip *>(QStringLiteral("sidebarTag_bug"));
        QVERIFY(bug->icon().isNull());
        QTest::mouseClick(bug, Qt::LeftButton);
        QTRY_COMPARE(read().value("tags"), Value(docdb::Array{"printing", "bug"}));
        // The tick has appeared, yet the positions and sizes compared next must equal those taken
        // without it, so a chip needs room for its tick from the start.
        QVERIFY(!bug->icon().isNull());
        // Laid out again after the change (while the write was awaited), every chip is where it
        // was, as large as it was.
        QCOMPARE(geometries(), before);

        auto *storeId = sidebar->findChild<ui::SelectableText *>(QStringLiteral("sidebarStoreId"));
        QVERIFY(storeId);
        QCOMPARE(storeId->text(), m_shop);
        QVERIFY(storeId->isVisible());
        QVERIFY(storeId->geometry().right() < sidebar->width());
        // The label is as high as its text needs at this width, so an id that wraps is not cut at
        // the bottom; the line above makes the same sure for the right edge.
        QCOMPARE(storeId->height(), storeId->heightForWidth(storeId->width()));
        QVERIFY(storeId->textInteractionFlags() & Qt::TextSelectableByMouse);
        storeId->selectAll();
        storeId->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), m_shop);
    }

    // The side panel's drop-downs open as lists of every entry, the last one ("Closed",
    // "Urgent") whole and not behind a scroll arrow.
    void sidePanelDropDownsShowEveryEntry()
    {
        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        auto *sidebar = shown<AdminChatScreen>()->findChild<TicketSidebar *>();
        for (const char *name : {"sidebarStatus", "sidebarPriority"}) {
            QComboBox *box = nullptr;
            // The box is built with the first snapshot, so it is looked up again at each try; the
            // assignment keeps the one found for the lines below.
            QTRY_VERIFY2((box = sidebar->findChild<QComboBox *>(QLatin1String(name))) && box->isVisible(), name);
            box->showPopup();
            QAbstractItemView *list = box->view();
            QTRY_VERIFY2(list->isVisible(), name);
            for (int row = 0; row < box->count(); ++row) {
                const QRect entry = list->visualRect(box->model()->index(row, 0));
                // An entry that had to be scrolled to would lie partly or wholly outside the
                // viewport's rectangle.
                QVERIFY2(list->viewport()->rect().contains(entry), qPrintable(box->itemText(row)));
            }
            // Closed before the next turn, so that the second list does not open with the first
            // still up.
            box->hidePopup();
        }
    }

    void narrowChatKeepsThePanelInASheet()
    {
        // One pixel below the width at which the panel moves beside the chat, so this is the
        // widest page that still uses the sheet.
        m_router->view()->resize(AdminChatScreen::kSidePanelFrom - 1, 760);
        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        auto *page = shown<AdminChatScreen>();
        QVERIFY(page);
        QTRY_COMPARE(page->titleText(), QStringLiteral("Printer not printing"));
        auto *info = page->findChild<QToolButton *>(QStringLiteral("ticketInfoButton"));
        QVERIFY(info->isVisible());
        // The page keeps its own panel, hidden, at this width. That is why lookups through the
        // page and through the sheet are kept apart below.
        QVERIFY(!page->findChild<TicketSidebar *>()->isVisible());
        // The button lies over no message: it stands at the end of the page's bar.
        auto *thread = page->findChild<QListView *>(QStringLiteral("chatThread"));
        // The button and the thread have different parents, so both are mapped to the page before
        // their rectangles can be compared.
        const QRect button(info->mapTo(page, QPoint(0, 0)), info->size());
        const QRect messages(thread->mapTo(page, QPoint(0, 0)), thread->size());
        QVERIFY2(!button.intersects(messages), "the details button lies over the chat's messages");
        test::saveScreenshot(m_router->view(), QStringLiteral("desk-chat-narrow"));
        QTest::mouseClick(info, Qt::LeftButton);
        ui::BottomSheet *sheet = nullptr;
        QTRY_VERIFY((sheet = m_router->view()->window()->findChild<ui::BottomSheet *>()));
        QCOMPARE(sheet->options().heightFactor, std::optional<qreal>(0.6));
        // The extra parentheses keep the commas inside the template arguments from being read as
        // separators of the macro's arguments.
        QCOMPARE(sheet->options().dragHeightRange, (std::optional<std::pair<qreal, qreal>>(std::make_pair(0.3, 0.9))));
        auto *inSheet = sheet->findChild<TicketSidebar *>();
        QVERIFY(inSheet);
        QTRY_VERIFY(inSheet->findChild<QComboBox *>(QStringLiteral("sidebarStatus"))
                    && inSheet->findChild<QComboBox *>(QStringLiteral("sidebarStatus"))->isVisible());
        test::saveScreenshot(m_router->view(), QStringLiteral("desk-chat-narrow-sheet"));

        // Widened with the sheet open, the panel beside the chat shows the details: the sheet,
        // which would show them a second time over it, goes.
        const QPointer<ui::BottomSheet> open(sheet);
        m_router->view()->resize(1440, 760);
        QTRY_VERIFY(page->findChild<TicketSidebar *>()->isVisible());
        // The sheet may be hidden first and deleted later, or be gone already; either counts as
        // closed, and the guarded pointer makes both safe to ask.
        QTRY_VERIFY(!open || !open->isVisible());
        QVERIFY(!info->isVisible());

        // At 800 the panel sits beside the chat.
        m_router->view()->resize(AdminChatScreen::kSidePanelFrom, 760);
        QTRY_VERIFY(page->findChild<TicketSidebar *>()->isVisible());
        QVERIFY(!info->isVisible());
    }

    // The shop names its ticket and writes its messages: the side panel, the page's subtitle and
    // the list show them as the text they are.
    void shopTextsShowAsText()
    {
        const QString markup = test::hostile::markup();
        // Written straight into the document, so the pages meet the text exactly as a ticket would
        // hold it.
        async::runSync(db().doc("support_tickets/" + m_ticket).update(Map{{"storeName", markup}, {"storeEmail", markup}, {"lastMessage", markup}}));
        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        auto *page = shown<AdminChatScreen>();
        QVERIFY(page);
        QTRY_COMPARE(page->subtitleText(), ui::isolated(markup) + QStringLiteral(" • Open"));
        auto *sidebar = page->findChild<TicketSidebar *>();
        QTRY_COMPARE(sidebar->findChild<QLabel *>(QStringLiteral("sidebarStore"))->text(), markup);
        const QString marker = QStringLiteral("<b style");
        // Guards the next check: if no label held the marker, the list of labels drawing it as
        // markup would be empty and the test would pass without having looked at anything.
        QVERIFY(test::hostile::labelsShowing(m_router->view(), marker).size() >= 3);
        QCOMPARE(test::hostile::labelsDrawingMarkup(m_router->view(), marker), QStringList());
    }

    // A name that turns the text after it around turns only itself: the e-mail after it in the
    // desk's row, and the status after it on the chat page, stay where they are.
    void shopNamesTurnOnlyThemselvesAround()
    {
        const QString name = test::hostile::overriddenName();
        const QString email = QStringLiteral("naidu@shop.test");
        async::runSync(db().doc("support_tickets/" + m_ticket).update(Map{{"storeName", name}, {"storeEmail", email}}));
        m_router->go(QStringLiteral("/super-admin/support"));
        QListView *list = nullptr;
        // The list and its single row appear only some time after the navigation, so the whole
        // condition is tried again, lookup included.
        QTRY_VERIFY((list = m_router->view()->window()->findChild<QListView *>(QStringLiteral("deskTicketsList"))) && list->isVisible()
                    && list->model()->rowCount() == 1);
        // The row draws the name and the e-mail as runs of their own: the e-mail to the right.
        std::optional<QRectF> nameBox;
        std::optional<QRectF> emailBox;
        // Each try paints the list into a recorder and looks for the two texts among what was
        // drawn. The boxes keep the last match, and the wait ends when both are known.
        QTRY_VERIFY([&] {
            for (const test::PaintedText &text :
                 test::paintedTextBoxes([&](QPainter &p) { list->viewport()->render(&p); }, list->viewport()->size())) {
                if (text.text.contains(QStringLiteral("Naidu")))
                    nameBox = text.box;
                if (text.text.contains(email))
                    emailBox = text.box;
            }
            return nameBox && emailBox;
        }());
        QVERIFY(emailBox->left() >= nameBox->right());

        m_router->push(QStringLiteral("/super-admin/support/") + m_ticket);
        auto *page = shown<AdminChatScreen>();
        QVERIFY(page);
        QTRY_VERIFY(page->subtitleText().contains(QStringLiteral("Naidu")));
        // Compares the order on screen: the subtitle's characters are in the right order even when
        // the name's direction marks make it draw the other way round.
        QVERIFY2(test::hostile::drawnInOrder(page->subtitleText(), name, QStringLiteral("Open")), qPrintable(page->subtitleText()));
    }

    // The name put on a reply is the display name, else the e-mail address, else "Admin" when
    // nobody is signed in. It depends on the identity client alone, so the rules' user is left as
    // it is.
    void senderNames()
    {
        QCOMPARE(AdminChatScreen::senderName(m_fx->scope()), QStringLiteral("Meena"));
        async::runSync(m_fx->identity().signOut());
        QCOMPARE(AdminChatScreen::senderName(m_fx->scope()), QStringLiteral("Admin"));
        // Without a display name, the e-mail address.
        m_fx->createAccount(QStringLiteral("ops@tolvex.app"), tstDeskScreens::kDeskPassword, QString());
        async::runSync(m_fx->identity().signInWithEmailAndPassword(QStringLiteral("ops@tolvex.app"), tstDeskScreens::kDeskPassword));
        QCOMPARE(AdminChatScreen::senderName(m_fx->scope()), QStringLiteral("ops@tolvex.app"));
    }

private:
    docdb::DocumentDatabase &db() { return m_fx->database(); }
    // Reads the document anew at each call, so a QTRY_ macro around it sees a write as soon as it
    // lands. The read goes through the rules and needs a user there who may see the ticket.
    Map read() { return async::runSync(db().doc("support_tickets/" + m_ticket).get()).data(); }
    template<typename T>
    T *shown()
    {
        // Pages that exist but are hidden are passed over, and null means that none is on show. It
        // does not wait: where the page appears later, the caller has to put it in a QTRY_ macro.
        for (T *w : m_router->view()->findChildren<T *>()) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }

    std::unique_ptr<test::AccountFixture> m_fx;
    // The shop's account id, which also names its profile document under "users/" and is the store
    // id the side panel shows.
    QString m_shop;
    QString m_ticket;
    // Borrowed, not owned: valid from the end of init() until cleanup().
    AppRouter *m_router = nullptr;
};

// The tests show widgets, so this is the main function that creates an application with a GUI.
QTEST_MAIN(TestSupportDeskScreens)
#include "tst_support_desk_screens.moc"
