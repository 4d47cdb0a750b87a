// The screens before the shop show their texts whole, as the shop's do (tst_screens_fit): the
// sign-in, the registration (its e-mail form open), the console's sign-in and the set-up a new
// account is taken to, at the shop's widths, in each language and both themes. The new shop then
// asks for help: its support ticket's form, chat, list and close question.


#include "app.h"
#include "core/theme/app_theme.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/cart_provider.h"
#include "features/billing/screens/billing_screen.h"
#include "features/billing/screens/bills_history_screen.h"
#include "features/billing/widgets/bill_complete_dialog.h"
#include "features/billing/widgets/bill_record_views.h"
#include "features/billing/screens/pos_web_screen.h"
#include "features/billing/screens/pos_cart_section.h"
#include "features/billing/widgets/payment_modal.h"
#include "core/services/csv_service.h"
#include "features/products/widgets/csv_import_dialogs.h"
#include "features/khata/providers/khata_provider.h"
#include "features/products/providers/products_provider.h"
#include "features/products/services/products_service.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/support/models/support_ticket.h"
#include "models/theme_settings_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "shared/widgets/app_text_field.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"

#include "features/auth/session_fixture.h"
#include "support/hostile_text.h"
#include "support/account_fixture.h"
#include "support/test_database.h"
#include "support/test_env.h"
#include "support/limited_fields.h"
#include "support/screen_walk.h"
#include "support/text_fit.h"
#include "support/waits.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QUuid>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using namespace tolvex;

using namespace tolvex;

namespace signedOutWalk {

// A shop whose name runs long, as some do, with a word that no line breaks.
const QString kLongShopName = QStringLiteral("Sri Venkateswara Kirana & Super-Market-Wholesale-Retail Stores");

// A reply from the support desk to the shop's ticket, with the name a desk member signs with.
void addDeskReply(test::SessionFixture &fx, const QString &ticketId, const QString &text)
{
    const QString ticket = QStringLiteral("support_tickets/") + ticketId;
    async::runSync(fx.server().set(ticket + QStringLiteral("/messages/") + QUuid::createUuid().toString(QUuid::Id128),
                                   docdb::Map{{QStringLiteral("senderId"), QStringLiteral("admin")},
                                              {QStringLiteral("senderName"), QStringLiteral("Meenakshisundaram Venkataraghavan (Tolvex Support)")},
                                              {QStringLiteral("senderRole"), QStringLiteral("admin")},
                                              {QStringLiteral("text"), text},
                                              {QStringLiteral("type"), QStringLiteral("text")},
                                              {QStringLiteral("createdAt"), Clock::now()}},
                                   false));
    fx.serverUpdate(ticket, docdb::Map{{QStringLiteral("lastMessage"), text}, {QStringLiteral("lastSenderRole"), QStringLiteral("admin")},
                                       {QStringLiteral("updatedAt"), Clock::now()}, {QStringLiteral("unreadStore"), std::int64_t(1)}});
}

} // namespace signedOutWalk

class TestScreensFitSignedOut : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signedOutScreensShowTheirTextsWhole_data() { test::walk::addShopRows(); }
    void signedOutScreensShowTheirTextsWhole()
    {
        QFETCH(QString, language);
        QFETCH(int, width);
        QFETCH(bool, dark);
        test::SessionFixture fx;
        QVERIFY(fx.settle());
        fx.accounts().createAccount(test::kEmail, test::kPassword);
        settingsProvider(fx.scope()).notifier().setLanguage(language);
        TolvexApp app(fx.scope());
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), dark ? Brightness::dark : Brightness::light));
        app.resize(width, width > 800 ? 768 : 860);
        app.show();
        QTRY_COMPARE(app.router().location(), QStringLiteral("/login"));

        QStringList failures;
        auto reportSeen = test::walk::printFaultsIfStopped(failures);
        const auto check = [&](const QString &step) {
            QVERIFY(test::waitForAnimations(&app));
            failures << test::walk::stepFaults(&app, step, language, width, dark);
            // The walk's look holds to the end: the program putting its own back (a setting
            // read again mid-walk) would measure the other theme's colours under this row's name.
            if ((QApplication::palette().color(QPalette::Window).lightness() < 128) != dark)
                failures << step + QStringLiteral(": the window shows the %1 theme").arg(dark ? QStringLiteral("light") : QStringLiteral("dark"));
        };
        for (const QString &location : {QStringLiteral("/register"), QStringLiteral("/super-admin/login"), QStringLiteral("/login")}) {
            app.router().go(location);
            QTRY_COMPARE(app.router().location(), location);
            check(location);
            if (location == QStringLiteral("/register")) {
                test::walk::clickVisible(&app, {"emailButton"});
                QTRY_VERIFY(app.findChild<QWidget *>(QStringLiteral("verifyEmailButton"))->isVisible());
                check(QStringLiteral("/register/email"));
                // The strength meter comes with the first character of the password and goes with
                // the last: nothing below it moves meanwhile ("Confirm Password" did, 49 px).
                auto *password = app.router().currentPage()->findChild<AppTextField *>(QStringLiteral("passwordField"))->lineEdit();
                QApplication::setActiveWindow(&app);
                password->setFocus();
                const std::pair<const char *, std::function<void()>> typing[] = {
                    {"first character", [password] { QTest::keyClicks(password, QStringLiteral("a")); }},
                    {"strong password", [password] { QTest::keyClicks(password, QStringLiteral("bcdefG1!")); }},
                    {"password cleared", [password] { password->clear(); }},
                };
                for (const auto &[what, act] : typing) {
                    for (const QString &moved : test::walk::controlsMoved(app.router().currentPage(), act))
                        failures << QStringLiteral("/register/email/typing: ") + QLatin1String(what) + QStringLiteral(": ") + moved;
                }
            }
        }
        // An account without a shop signs in and is taken to the set-up.
        for (const auto &[field, text] : {std::pair{"emailField", test::kEmail}, std::pair{"passwordField", test::kPassword}}) {
            auto *edit = app.router().currentPage()->findChild<AppTextField *>(QLatin1String(field));
            QVERIFY(edit);
            edit->lineEdit()->setText(text);
        }
        test::walk::clickVisible(&app, {"signInButton"});
        QTRY_COMPARE(app.router().location(), QStringLiteral("/shop-setup"));
        check(QStringLiteral("/shop-setup"));
        // Its form scrolled down to the button that saves it.
        auto *getStarted = app.findChild<QWidget *>(QStringLiteral("getStartedButton"));
        QVERIFY(getStarted);
        app.router().currentPage()->findChild<QScrollArea *>(QStringLiteral("authFormScroll"))->ensureWidgetVisible(getStarted);
        QTRY_COMPARE(getStarted->visibleRegion().boundingRect(), getStarted->rect());
        check(QStringLiteral("/shop-setup/end"));

        // The new shop asks for help: the new ticket's form, the ticket's chat with messages
        // from both sides (long names, a long word), the tickets' list and the close question.
        const auto type = [&](const char *name, const QString &text) {
            auto *field = app.router().currentPage()->findChild<AppTextField *>(QLatin1String(name));
            QVERIFY(field);
            field->lineEdit()->setText(text);
        };
        type("shopNameField", signedOutWalk::kLongShopName);
        type("ownerNameField", QStringLiteral("Venkataramana Subrahmanyam"));
        type("phoneField", QStringLiteral("9845012345"));
        test::walk::clickVisible(&app, {"getStartedButton"});
        QTRY_COMPARE(app.router().location(), QStringLiteral("/billing"));
        app.router().go(QStringLiteral("/support"));
        QTRY_COMPARE(app.router().location(), QStringLiteral("/support"));
        test::walk::clickVisible(&app, {"newTicketButton"});
        QWidget *form = nullptr;
        QTRY_VERIFY((form = test::walk::openOverlay(&app)));
        QVERIFY(test::waitForAnimations(form));
        // The owner types the subject, then moves on to the description.
        QApplication::setActiveWindow(&app);
        auto *subject = form->findChild<QLineEdit *>(QStringLiteral("newTicketSubject"));
        subject->setFocus();
        QTest::keyClicks(subject, QStringLiteral("Thermal printer prints blank receipts since the update"));
        auto *description = form->findChild<QPlainTextEdit *>(QStringLiteral("newTicketDescription"));
        description->setFocus();
        QTRY_VERIFY(description->hasFocus());
        description->setPlainText(QStringLiteral("Since this morning every receipt comes out blank from the TVS RP3160 Gold printer; the test page prints."));
        check(QStringLiteral("/support/new"));
        test::walk::clickVisible(&app, {"newTicketSubmit"});
        QTRY_VERIFY(app.router().location().startsWith(QStringLiteral("/support/")));
        const QString ticketId = app.router().location().mid(9);
        // The desk answers twice; the shop replies with a word too long for a line.
        for (const QString &text : {QStringLiteral("Namaste! Please open Settings → Hardware and print a test page. Which paper width is set?"),
                                    QStringLiteral("Thank you. Please also send the error code shown on the printer's panel.")})
            signedOutWalk::addDeskReply(fx, ticketId, text);
        auto *input = app.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"));
        QTRY_VERIFY(input && input->isVisible());
        const QString lastMessage =
            QStringLiteral("The panel shows PRN-ERR-0x7F3A-THERMALHEAD. Please mail the steps to sri.venkateswara.kirana.supermarket.wholesale@gmail.com");
        input->setPlainText(lastMessage);
        test::walk::clickVisible(&app, {"chatSendButton"});
        auto *thread = app.findChild<QListView *>(QStringLiteral("chatThread"));
        QTRY_VERIFY(thread && thread->isVisible() && thread->model()->rowCount() >= 4 && input->toPlainText().isEmpty());
        check(QStringLiteral("/support/chat"));
        // The chat's menu, opened by its button, and the close question its entry asks.
        auto *chatMenu = app.findChild<QToolButton *>(QStringLiteral("ticketChatMenuButton"));
        QVERIFY(chatMenu && chatMenu->menu());
        QVERIFY(test::walk::throughMenu(&app, chatMenu->menu(), QStringLiteral("Close Ticket"), {"ticketChatMenuButton"}, [&] {
            check(QStringLiteral("/support/chat/menu"));
            for (const QString &fault : test::menuFaults(chatMenu->menu()))
                failures << QStringLiteral("/support/chat/menu: ") + fault;
        }));
        QWidget *question = nullptr;
        QTRY_VERIFY((question = test::walk::openOverlay(&app)));
        QVERIFY(test::waitForAnimations(question));
        check(QStringLiteral("/support/chat/close"));
        // Its way out under the pointer, as when a user's pointer rests where the question came
        // up: the hover tint keeps the words readable.
        auto *cancel = question->findChild<QPushButton *>(QStringLiteral("closeTicketCancel"));
        QVERIFY(cancel);
        QTest::mouseMove(cancel, cancel->rect().center());
        QTRY_VERIFY(cancel->underMouse());
        check(QStringLiteral("/support/chat/close/hover"));
        test::walk::closeOverlay(question);
        QTRY_VERIFY(!test::walk::openOverlay(&app));
        app.router().back();
        QTRY_COMPARE(app.router().location(), QStringLiteral("/support"));
        auto *tickets = app.findChild<QListView *>(QStringLiteral("ticketsList"));
        QTRY_VERIFY(tickets && tickets->isVisible() && tickets->model()->rowCount() == 1);
        // A ticket's card previews its last message on two lines; the chat shows it whole.
        const QString shown = QStringLiteral("/support/list: ticketsList shows \"");
        const int before = int(failures.size());
        check(QStringLiteral("/support/list"));
        for (int at = int(failures.size()) - 1; at >= before; --at) {
            const QString &failure = failures.at(at);
            if (failure.startsWith(shown) && lastMessage.contains(failure.mid(shown.size()).chopped(2)))
                failures.removeAt(at);
        }
        // Pastes past each limit that end on an emoji (a subject of 100 characters, a
        // description and a reply of 1,000): each field keeps the emoji whole, and the new
        // ticket and the reply go out as the fields show them.
        const QString words = QStringLiteral("The drawer opens but the receipt stays blank ");
        test::walk::clickVisible(&app, {"newTicketButton"});
        QTRY_VERIFY((form = test::walk::openOverlay(&app)));
        QVERIFY(test::waitForAnimations(form));
        for (const auto &[name, limit] : {std::pair{"newTicketSubject", 100}, std::pair{"newTicketDescription", 1000}}) {
            auto *field = form->findChild<QWidget *>(QLatin1String(name));
            QVERIFY2(field, name);
            test::pasteInto(field, test::pasteOverLimit(limit, words));
            QCOMPARE(test::fieldText(field), test::keptOfPasteOverLimit(limit, words));
        }
        test::walk::clickVisible(&app, {"newTicketSubmit"});
        QTRY_VERIFY(app.router().location().startsWith(QStringLiteral("/support/")));
        const QString pastedTicket = app.router().location().mid(9);
        QTRY_VERIFY((input = app.findChild<QPlainTextEdit *>(QStringLiteral("chatInput"))) && input->isVisible());
        test::pasteInto(input, test::pasteOverLimit(1000, words));
        QCOMPARE(input->toPlainText(), test::keptOfPasteOverLimit(1000, words));
        QTest::keyClick(input, Qt::Key_Return);
        QTRY_VERIFY((thread = app.findChild<QListView *>(QStringLiteral("chatThread"))) && thread->isVisible()
                    && thread->model()->rowCount() == 2);
        QCOMPARE(thread->model()->index(1, 0).data().toString(), test::keptOfPasteOverLimit(1000, words));
        const docdb::Map opened = async::runSync(fx.db().doc(QStringLiteral("support_tickets/") + pastedTicket).get()).data();
        QCOMPARE(opened.value(QStringLiteral("subject")), docdb::Value(test::keptOfPasteOverLimit(100, words)));
        QCOMPARE(opened.value(QStringLiteral("lastMessage")), docdb::Value(test::keptOfPasteOverLimit(1000, words)));
        reportSeen.dismiss();
        for (const QString &failure : failures)
            qWarning("%s", qPrintable(failure));
        QVERIFY2(failures.isEmpty(), qPrintable(QStringLiteral("%1 faults, each in a warning above").arg(failures.size())));
    }
};

QTEST_MAIN(TestScreensFitSignedOut)
#include "tst_screens_fit_signed_out.moc"
