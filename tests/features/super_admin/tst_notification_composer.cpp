// The console's notification composer: templates, the form's checks, the user picker with its
// delayed search, sends to some or all shops with what they report, and the History tab.

#include "backend/docdb/server_rights.h"
#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/super_admin/screens/notifications_admin_screen.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/centred_tab_bar.h"
#include "features/super_admin/widgets/notification_history.h"
#include "features/super_admin/widgets/user_picker_dialog.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "platform/ui/chips.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "router/app_router.h"
#include "support/account_fixture.h"
#include "support/console_router.h"
#include "support/fake_reachability.h"
#include "support/limited_fields.h"
#include "support/test_database.h"
#include "support/test_env.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace tstComposer {
// Every account that init creates gets this password, so sendToAllAndItsOutcomes can sign in again
// as a shop without looking anything up.
const QString kPassword = QStringLiteral("secret123");
const QString kBoss = QStringLiteral("boss@tolvex.app");

// A user's name as the picker shows it: the owner and the shop, each isolated from the other.
QString ownerAndShop(const char *owner, const char *shop)
{
    // The owner and the shop are wrapped one by one, while the space and the parentheses stay
    // outside both. The comparisons need the same isolation as the picker's own text, so a plain
    // "Asha (Asha Store)" would not do as the expected value.
    return ui::isolated(QString::fromUtf8(owner)) + QStringLiteral(" (") + ui::isolated(QString::fromUtf8(shop)) + QLatin1Char(')');
}
} // namespace tstComposer

// Qt Test runs init before and cleanup after each test slot, so every test starts with three
// shops, one operator and an open composer, and shares nothing stored with the test before it. The
// private helpers look the form and its fields up anew at each call, because the form is destroyed
// and built again as the tabs change.
class TestNotificationComposer : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }
    // The configuration is shared by the whole process and init sets the operator's address in it,
    // so it is put back to a default one after the last test.
    void cleanupTestCase() { DeploymentConfig::setCurrent(DeploymentConfig{}); }

    void init()
    {
        using namespace tstComposer;
        m_fx = std::make_unique<test::AccountFixture>(); // starts from the default settings
        DeploymentConfig config;
        config.superAdminEmails = {kBoss};
        DeploymentConfig::setCurrent(config);
        // Meena has no owner on purpose: her profile is stored without an ownerName, and the
        // picker then has to show "Meena Medicals" alone, with no parentheses.
        const struct {
            const char *email, *owner, *shop;
        } shops[] = {{"asha@shop.in", "Asha", "Asha & Co General Store"}, {"ravi@kirana.in", "Ravi", "Ravi Kirana"},
                     {"meena@medicals.in", "", "Meena Medicals"}};
        for (const auto &shop : shops) {
            // The uids are kept in the order of the table, so m_shops[0] is Asha's account. The
            // tests that need the rights of a shop rely on that position.
            const QString uid = m_fx->createAccount(QString::fromLatin1(shop.email), kPassword);
            m_shops << uid;
            // The database judges a write by the identity set here, so each profile is written as
            // the user it belongs to, and the identity changes on every pass of the loop.
            test::signInForRules(db(), uid, QString::fromLatin1(shop.email));
            Map profile{{"email", shop.email}, {"shopName", shop.shop}};
            if (*shop.owner)
                profile.insert(QStringLiteral("ownerName"), QString::fromLatin1(shop.owner));
            async::runSync(db().doc("users/" + uid).set(test::registeredProfile(profile)));
        }
        // The operator's own account, with a profile but no shop: never offered as a shop.
        const QString boss = m_fx->createAccount(kBoss, kPassword, QStringLiteral("Boss"));
        test::signInForRules(db(), boss, kBoss);
        async::runSync(db().doc("users/" + boss).set(test::registeredProfile(Map{{"email", kBoss}, {"ownerName", "Boss"}})));
        // The profiles were written under four identities in turn. They are waited for before the
        // operator's identity is set for the tests.
        async::runSync(db().waitForPendingWrites());
        // Two sign-ins are needed. This one sets the account of the identity client, which
        // sendToAllAndItsOutcomes later exchanges on its own; signInForRules sets the identity
        // under which the database checks reads and writes. Both must stand before the page opens.
        async::runSync(m_fx->identity().signInWithEmailAndPassword(kBoss, kPassword));
        test::signInForRules(db(), QStringLiteral("boss"), kBoss, true);

        m_router = &test::openConsoleRouter(*m_fx, QSize(1280, 900));
        m_router->push(QStringLiteral("/super-admin/notifications"));
        // The form must be on screen before a test starts, since title(), message() and click()
        // use the result of compose() without checking it for null.
        QTRY_VERIFY(compose());
    }

    void cleanup()
    {
        // The router is held by a plain pointer, which is dropped before the fixture it was opened
        // with is destroyed.
        m_router = nullptr;
        m_fx.reset();
        // init appends to this list, so without clearing it the second test would hold six uids,
        // three of them from a database that is gone.
        m_shops.clear();
    }

    void historyTexts()
    {
        using namespace notificationHistory;
        // No value yet and a value of zero are different states: the first reads "Processing…",
        // the second is a finished send that reached nobody. A count stored as the floating-point
        // number 12.0 still shows as 12.
        QCOMPARE(deliveryText(Value()), QStringLiteral("Processing…"));
        QCOMPARE(deliveryText(Value(1)), QStringLiteral("Sent to 1 user"));
        QCOMPARE(deliveryText(Value(0)), QStringLiteral("Sent to 0 users"));
        QCOMPARE(deliveryText(Value(12.0)), QStringLiteral("Sent to 12 users"));
        QCOMPARE(usersText(1), QStringLiteral("1 user")); // also the sender's "Notification sent to 1 user"
        QCOMPARE(usersText(2), QStringLiteral("2 users"));
        QCOMPARE(targetBadgeText("all"), QStringLiteral("👥 All Users"));
        QCOMPARE(targetBadgeText("user"), QStringLiteral("👤 Selected"));
        QCOMPARE(targetBadgeText("shops"), QStringLiteral("📋 shops"));
        QCOMPARE(dateText(Value()), QStringLiteral("Unknown date"));
        QCOMPARE(dateText(Value("yesterday")), QStringLiteral("Unknown date"));
        // A QDateTime made from a date and a time alone is in local time, so 15:07 has to come
        // back as 3:07 PM whatever the time zone of the machine.
        QCOMPARE(dateText(Value(Timestamp::fromDateTime(QDateTime(QDate(2025, 3, 5), QTime(15, 7))))),
                 QStringLiteral("Mar 5, 2025 3:07 PM"));

        using userPicker::displayName;
        // These five cases fix the order of preference: owner with shop, then the shop alone, then
        // the owner alone, then the email address, and "Unknown" when the profile has none of
        // them. The email is passed over as soon as there is an owner's name.
        QCOMPARE(displayName(Map{{"ownerName", "Asha"}, {"shopName", "Asha Store"}}), tstComposer::ownerAndShop("Asha", "Asha Store"));
        QCOMPARE(displayName(Map{{"shopName", "Asha Store"}}), QStringLiteral("Asha Store"));
        QCOMPARE(displayName(Map{{"ownerName", "Asha"}, {"email", "a@b.in"}}), QStringLiteral("Asha"));
        QCOMPARE(displayName(Map{{"email", "a@b.in"}}), QStringLiteral("a@b.in"));
        QCOMPARE(displayName(Map{}), QStringLiteral("Unknown"));

        // Listed by shop name, whatever the letter case, numbers by their value, and the
        // accounts without a shop after the shops.
        std::vector<Map> users{Map{{"id", "u1"}, {"ownerName", "Zoya"}},
                               Map{{"id", "u2"}, {"shopName", "ravi kirana"}},
                               Map{{"id", "u3"}, {"shopName", "Shop 10"}},
                               Map{{"id", "u4"}, {"email", "a@b.in"}},
                               Map{{"id", "u5"}, {"shopName", "Asha Store"}},
                               Map{{"id", "u6"}, {"shopName", "Shop 9"}}};
        userPicker::sortByShopName(users);
        QStringList ids;
        for (const Map &user : users)
            ids << user.value(QStringLiteral("id")).toString();
        QCOMPARE(ids, (QStringList{"u5", "u2", "u6", "u3", "u4", "u1"}));
    }

    void formChecksBeforeSending()
    {
        ComposeTab *tab = compose();
        // Three blanks are not empty text, yet they must count as a missing title, so the check
        // has to look at the title without its surrounding blanks.
        title()->setText(QStringLiteral("   "));
        message()->setPlainText(QStringLiteral("Closed on Sunday"));
        click("sendNotificationButton");
        QCOMPARE(snack(), QStringLiteral("Title and message are required"));

        // The first message is removed so that the next comparison can be met by the second
        // check's own message alone.
        ui::SnackBarHost::of(m_router->view())->clear();
        title()->setText(QStringLiteral("Holiday"));
        QTest::mouseClick(tab->findChild<ui::ChoiceChip *>(QStringLiteral("audienceSelected")), Qt::LeftButton);
        QCOMPARE(tab->audience(), ComposeTab::Audience::selected);
        QVERIFY(tab->findChild<QWidget *>(QStringLiteral("selectionPanel"))->isVisible());
        QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("selectionCount"))->text(), QStringLiteral("No users selected"));
        click("sendNotificationButton");
        QCOMPARE(snack(), QStringLiteral("Please select at least one user"));
        // Both clicks were stopped by the form's checks, so the log must still be empty. This also
        // shows that a notice for selected users is not sent to everyone when nobody is selected.
        QCOMPARE(async::runSync(db().collection("notifications").get()).size(), std::size_t(0));
    }

    // A notice is bounded as a shop's ticket is (a title of 100 characters, words of 1,000):
    // what goes beyond is cut off as it is typed or pasted, never half a character, and the
    // notice goes out as the form shows it, also when sent straight after the paste.
    void noticesAreBoundedInWholeCharacters()
    {
        test::pasteInto(title(), test::pasteOverLimit(100));
        QCOMPARE(title()->text(), test::keptOfPasteOverLimit(100));
        // The title is already at its limit after the paste, so four more keystrokes must change
        // nothing: they are neither added nor allowed to push out what was there.
        QTest::keyClicks(title(), QStringLiteral("more"));
        QCOMPARE(title()->text(), test::keptOfPasteOverLimit(100));
        // This text is set from code and not typed. The cut from 25,500 to 1,000 characters is
        // waited for, because it need not have happened by the time setPlainText returns.
        message()->setPlainText(QString(25500, QLatin1Char('m')));
        QTRY_COMPARE(message()->toPlainText(), QString(1000, QLatin1Char('m')));
        message()->clear();
        QApplication::clipboard()->setText(test::pasteOverLimit(1000));
        // Unlike the check above, nothing waits between this paste and the click, so the body
        // compared at the end shows that the limit also holds for a notice sent at once.
        QTest::keyClick(message(), Qt::Key_V, Qt::ControlModifier);
        click("sendNotificationButton");
        QTRY_COMPARE(snack(), QStringLiteral("✅ Notification sent to 3 users"));
        const auto log = async::runSync(db().collection("notifications").get());
        QCOMPARE(log.size(), std::size_t(1));
        QCOMPARE(log.docs().front().get("title"), Value(test::keptOfPasteOverLimit(100)));
        QCOMPARE(log.docs().front().get("body"), Value(test::keptOfPasteOverLimit(1000)));
    }

    // Beside Telugu and Hindi a flag or a skin tone is one whole character: a title of 99
    // Telugu syllables and two flags keeps one flag whole and goes out as the form shows it.
    void noticesBesideIndianScriptsKeepWholeCharacters()
    {
        // The limit counts characters as a reader sees them, not UTF-16 units. This syllable is
        // six units and one character, and a flag is four units and one character. 99 syllables
        // and one flag make 100 characters in 598 units, so the second flag, the 101st character,
        // is dropped whole.
        const QString stree = QStringLiteral("స్త్రీ");
        const QString india = QStringLiteral("🇮🇳");
        test::pasteInto(title(), stree.repeated(99) + india + india);
        QCOMPARE(title()->text(), stree.repeated(99) + india);
        // The thumb and its skin tone are two code points that form one character. The text is far
        // below the limit, so it must reach the log unchanged.
        test::pasteInto(message(), QStringLiteral("नमस्ते 👍🏽 बिल नहीं छप रहा"));
        click("sendNotificationButton");
        QTRY_COMPARE(snack(), QStringLiteral("✅ Notification sent to 3 users"));
        const auto log = async::runSync(db().collection("notifications").get());
        QCOMPARE(log.size(), std::size_t(1));
        QCOMPARE(log.docs().front().get("title"), Value(stree.repeated(99) + india));
        QCOMPARE(log.docs().front().get("body"), Value(QStringLiteral("नमस्ते 👍🏽 बिल नहीं छप रहा")));
    }

    // Pasting, dropping and typing at and over the limits never leaves more than the limit or
    // half a character in either field.
    void noticeFieldsHoldUnderAStressOfPastes()
    {
        // The two fields are of different classes, so they are paired with their limits as plain
        // QWidget pointers. The faults come back as a list, and the field's object name in front
        // of them tells which of the two failed.
        for (const auto &[field, maximum] : {std::pair<QWidget *, int>{title(), 100}, std::pair<QWidget *, int>{message(), 1000}}) {
            const QStringList faults = test::stressLimitedField(field, maximum, 85, 120);
            QVERIFY2(faults.isEmpty(), qPrintable(field->objectName() + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
        }
    }

    // Half a character (an emoji cut in two elsewhere) is named as what stops the notice, and
    // nothing goes out.
    void aBrokenCharacterIsNamed()
    {
        // 0xD83E is the first half of a surrogate pair. Without its second half it is no
        // character, and the text cannot be turned into valid UTF-8.
        title()->setText(QStringLiteral("Diwali offers ") + QChar(0xD83E));
        message()->setPlainText(QStringLiteral("New themes for the festive season"));
        click("sendNotificationButton");
        QTRY_COMPARE(snack(), QStringLiteral("❌ Failed to send: the title or message holds a broken character. Delete it and try again."));
        // The refusal must leave the form open with the message still in it, so that the operator
        // can delete the broken character without writing the notice again.
        QVERIFY(compose());
        QCOMPARE(message()->toPlainText(), QStringLiteral("New themes for the festive season"));
        QCOMPARE(async::runSync(db().collection("notifications").get()).size(), std::size_t(0));
    }

    void templatesFillTheForm()
    {
        ComposeTab *tab = compose();
        // One click on a template sets the title, the message and the type together. The text
        // "[DATE]" arrives as it stands, for the operator to replace.
        QTest::mouseClick(tab->findChild<ui::Chip *>(QStringLiteral("template_Maintenance")), Qt::LeftButton);
        QCOMPARE(title()->text(), QStringLiteral("Scheduled Maintenance 🔧"));
        QVERIFY(message()->toPlainText().startsWith(QStringLiteral("We'll be performing maintenance on [DATE]")));
        QCOMPARE(tab->type(), NotificationType::alert);
        QVERIFY(tab->findChild<ui::ChoiceChip *>(QStringLiteral("type_alert"))->isChecked());
        title()->setText(QStringLiteral("Maintenance tonight")); // editing keeps the chip chosen
        QCOMPARE(tab->selectedTemplate(), 2);
        test::saveScreenshot(m_router->view(), QStringLiteral("composer-wide"));
        m_router->view()->resize(390, 800);
        test::saveScreenshot(m_router->view(), QStringLiteral("composer-narrow"));
        m_router->view()->resize(1280, 900);

        // A second click on the chosen template takes the choice back: both fields are emptied,
        // even though the title was edited in between, and the selected index returns to -1.
        QTest::mouseClick(tab->findChild<ui::Chip *>(QStringLiteral("template_Maintenance")), Qt::LeftButton);
        QCOMPARE(title()->text(), QString());
        QCOMPARE(message()->toPlainText(), QString());
        QCOMPARE(tab->type(), NotificationType::alert); // the template's type stays
        QCOMPARE(tab->selectedTemplate(), -1);
        QVERIFY(!tab->findChild<ui::Chip *>(QStringLiteral("template_Maintenance"))->isChecked());
    }

    void pickerSearchesAfterAPause()
    {
        ComposeTab *tab = compose();
        QTest::mouseClick(tab->findChild<ui::ChoiceChip *>(QStringLiteral("audienceSelected")), Qt::LeftButton);
        click("pickUsersButton");
        UserPickerDialog *picker = nullptr;
        // The dialog is searched for from the window because it is not part of the form. The inner
        // parentheses hold an assignment: each retry looks again and stores what it finds, so the
        // pointer is set once the check passes.
        QTRY_VERIFY((picker = m_router->view()->window()->findChild<UserPickerDialog *>()));
        auto *list = picker->findChild<QListView *>(QStringLiteral("pickerList"));
        // The list is filled by a read that ends after the dialog has opened, so the rows are
        // waited for. Three is the number of shops; the operator also has a profile in "users" but
        // must not be counted.
        QTRY_COMPARE(list->model()->rowCount(), 3);
        QStringList names;
        for (int row = 0; row < 3; ++row)
            names << list->model()->index(row, 0).data().toString();
        QCOMPARE(names, (QStringList{tstComposer::ownerAndShop("Asha", "Asha & Co General Store"), "Meena Medicals", tstComposer::ownerAndShop("Ravi", "Ravi Kirana")}));

        // Typing narrows the list only once a pause has passed since the last keystroke. The test
        // follows the dialog's own timer, stretched so that it never runs out by itself.
        auto *search = picker->findChild<QLineEdit *>(QStringLiteral("pickerSearch"));
        auto *pause = picker->findChild<QTimer *>(QStringLiteral("pickerSearchPause"));
        QCOMPARE(pause->interval(), UserPickerDialog::kSearchDelayMs);
        // One hour in milliseconds, so the timer cannot end during the test unless the test lets
        // it.
        const int stretched = 3'600'000;
        pause->setTimerType(Qt::PreciseTimer); // a long coarse one would count in whole seconds
        pause->setInterval(stretched);
        QTest::keyClicks(search, QStringLiteral("KIR"));
        QVERIFY(pause->isActive());
        QCOMPARE(list->model()->rowCount(), 3);
        // Some of the pause has to pass before the next keystrokes, or a restarted timer could not
        // be told from one that kept running. The remaining time first falls below 3,599,900 ms,
        // and after "ANA" is typed it must be above that mark again.
        QTRY_VERIFY(pause->remainingTime() < stretched - 100); // a moment after the keystroke
        QTest::keyClicks(search, QStringLiteral("ANA"));
        QVERIFY(pause->remainingTime() > stretched - 100); // the pause started again
        QCOMPARE(list->model()->rowCount(), 3);
        // Changing the interval of a running QTimer starts it again with the new one, so with zero
        // it fires as soon as events are processed. Only then may the list shrink.
        pause->setInterval(0); // and now it runs out
        QTRY_COMPARE(list->model()->rowCount(), 1);
        // The real delay is put back, so the searches for "medicals" and for the empty text below
        // go through the ordinary pause.
        pause->setInterval(UserPickerDialog::kSearchDelayMs);
        QCOMPARE(list->model()->index(0, 0).data().toString(), tstComposer::ownerAndShop("Ravi", "Ravi Kirana"));

        // "Select All" takes the users shown; "Clear All" drops every one.
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("pickerSelectAll")), Qt::LeftButton);
        // The list is narrowed to Ravi's shop by "KIRANA", typed in capitals, so selecting all
        // takes one user and not three.
        QCOMPARE(picker->selectedIds().size(), 1);
        // The search moves to another shop first, so the one selected user, Ravi, is no longer
        // shown. "Clear All" must still drop him, which is how it differs from "Select All".
        search->setText(QStringLiteral("medicals"));
        QTRY_COMPARE(list->model()->rowCount(), 1);
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("pickerClearAll")), Qt::LeftButton);
        QVERIFY(picker->selectedIds().isEmpty());
        search->clear();
        QTRY_COMPARE(list->model()->rowCount(), 3);
        for (int row = 0; row < 3; ++row)
            QCOMPARE(list->model()->index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);

        // Tick two and confirm: the form counts them and names them on chips.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(0, 0)).center());
        // A list view takes its mouse events on the viewport, and visualRect gives positions in
        // the viewport's own coordinates. Rows 0 and 2 are Asha and Ravi.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(2, 0)).center());
        QCOMPARE(picker->findChild<QLabel *>(QStringLiteral("pickerCount"))->text(), QStringLiteral("2 selected"));
        auto *confirm = picker->findChild<QPushButton *>(QStringLiteral("pickerConfirm"));
        QCOMPARE(confirm->text(), QStringLiteral("Confirm (2)"));
        test::saveScreenshot(m_router->view(), QStringLiteral("composer-picker"));
        QTest::mouseClick(confirm, Qt::LeftButton);
        QTRY_COMPARE(tab->selectedIds().size(), 2);
        QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("selectionCount"))->text(), QStringLiteral("2 user(s) selected"));
        QList<QToolButton *> chips = tab->findChildren<QToolButton *>(QStringLiteral("userChip"));
        QCOMPARE(chips.size(), 2);
        // The "&" of a shop's name shows as itself, not as a keyboard mnemonic.
        QStringList chipNames;
        // The names are read through accessibility because a button takes a single "&" in its text
        // as the mark of a mnemonic, and Qt leaves such marks out of the accessible name. A name
        // with its "&" still there shows that the sign was escaped.
        for (QToolButton *chip : chips)
            chipNames << QAccessible::queryAccessibleInterface(chip)->text(QAccessible::Name);
        QVERIFY2(chipNames.contains(tstComposer::ownerAndShop("Asha", "Asha & Co General Store")), qPrintable(chipNames.join(QLatin1Char('|'))));
        QTest::mouseClick(chips.front(), Qt::LeftButton); // removes that user
        QTRY_COMPARE(tab->selectedIds().size(), 1);
        QCOMPARE(tab->findChild<QLabel *>(QStringLiteral("selectionCount"))->text(), QStringLiteral("1 user(s) selected"));
    }

    // The shops to choose from and the notices sent, while the database refuses them: each says so
    // with Retry, never "No users found" or "No notifications sent yet". Retry reads the shops
    // again; the log listens again once the database answers again.
    void unreadableShopsAndHistory()
    {
        // The fake network goes into the scope before the second page is opened, so that this page
        // follows it from its start.
        test::FakeReachability &net = test::installReachability(m_fx->scope(), QNetworkInformation::Reachability::Online);
        test::signInForRules(db(), m_shops[0], QStringLiteral("asha@shop.in"));
        // The page that init opened was read with the operator's rights. A second one is pushed
        // while the database sees a shop, and everything below is looked up under that page, so
        // the first cannot answer in its place.
        m_router->push(QStringLiteral("/super-admin/notifications"));
        auto *page = qobject_cast<NotificationsAdminScreen *>(m_router->currentPage());
        QVERIFY(page);
        // A missing label and a hidden one both count as no failure, so an empty result later in
        // the test means that no error is shown.
        const auto failureText = [](QWidget *in) {
            auto *text = in->findChild<QLabel *>(QStringLiteral("readFailureText"));
            return text && text->isVisible() ? text->text() : QString();
        };

        ComposeTab *tab = page->composeTab();
        QTest::mouseClick(tab->findChild<ui::ChoiceChip *>(QStringLiteral("audienceSelected")), Qt::LeftButton);
        QTest::mouseClick(tab->findChild<QPushButton *>(QStringLiteral("pickUsersButton")), Qt::LeftButton);
        UserPickerDialog *picker = nullptr;
        QTRY_VERIFY((picker = m_router->view()->window()->findChild<UserPickerDialog *>()));
        QTRY_COMPARE(failureText(picker), QStringLiteral("The shops could not be read: the database refused this account."));
        QVERIFY(!picker->findChild<QLabel *>(QStringLiteral("pickerEmpty"))->isVisible());
        // The operator's rights come back before Retry is pressed, so the new read is allowed and
        // the three shops appear in the dialog that is already open.
        test::signInForRules(db(), QStringLiteral("boss"), tstComposer::kBoss, true);
        picker->findChild<QPushButton *>(QStringLiteral("readFailureRetry"))->click();
        auto *list = picker->findChild<QListView *>(QStringLiteral("pickerList"));
        QTRY_COMPARE(list->model()->rowCount(), 3);
        QVERIFY(list->isVisible());
        picker->reject();

        page->showTab(1);
        QWidget *history = page->findChild<QWidget *>(QStringLiteral("historyTab"));
        // The refusal is still expected here although the operator's rights are already back:
        // showing the tab does not make the log listen again.
        QTRY_COMPARE(failureText(history), QStringLiteral("The notices sent could not be read: the database refused this account."));
        QVERIFY(!page->findChild<QWidget *>(QStringLiteral("historyEmpty"))->isVisible());
        // The report that the network is gone listens to nothing again (the shop signed in then
        // would be refused); the one that it is back does.
        test::signInForRules(db(), m_shops[0], QStringLiteral("asha@shop.in"));
        net.goOffline();
        // This must come before goOnline(), because the log listens again at that report and would
        // be refused a second time under the shop's identity.
        test::signInForRules(db(), QStringLiteral("boss"), tstComposer::kBoss, true);
        net.goOnline();
        // Nothing has been sent in this test, so the empty notice is now the true answer. It is
        // the same widget that had to stay hidden while the read was refused.
        QTRY_VERIFY(page->findChild<QWidget *>(QStringLiteral("historyEmpty"))->isVisible());
        QCOMPARE(failureText(history), QString());
    }

    void sendToSelectedThenHistory()
    {
        ComposeTab *tab = compose();
        QTest::mouseClick(tab->findChild<ui::ChoiceChip *>(QStringLiteral("type_reminder")), Qt::LeftButton);
        QTest::mouseClick(tab->findChild<ui::ChoiceChip *>(QStringLiteral("audienceSelected")), Qt::LeftButton);
        click("pickUsersButton");
        UserPickerDialog *picker = nullptr;
        QTRY_VERIFY((picker = m_router->view()->window()->findChild<UserPickerDialog *>()));
        auto *list = picker->findChild<QListView *>(QStringLiteral("pickerList"));
        QTRY_COMPARE(list->model()->rowCount(), 3);
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("pickerSelectAll")), Qt::LeftButton);
        QTest::mouseClick(picker->findChild<QPushButton *>(QStringLiteral("pickerConfirm")), Qt::LeftButton);
        QTRY_COMPARE(tab->selectedIds().size(), 3);
        // The title has blanks on both sides, and the log below must hold it without them.
        title()->setText(QStringLiteral("  Stock count on Friday "));
        message()->setPlainText(QStringLiteral("Please count your stock before the GST return."));
        click("sendNotificationButton");
        QTRY_COMPARE(snack(), QStringLiteral("✅ Notification sent to 3 users"));
        // From here until the Compose tab is chosen again compose() is null, so title(), message()
        // and click() must not be called.
        QTRY_VERIFY(!compose()); // the form is gone: History shows
        auto *tabs = m_router->view()->findChild<QTabBar *>(QStringLiteral("composerTabs"));
        QCOMPARE(tabs->currentIndex(), 1);

        // The log keeps one record for the whole send, with the three recipients as a count, while
        // each shop gets a document of its own in its inbox. A selected audience is recorded as
        // "user", which the History tab turns into "👤 Selected".
        const auto log = async::runSync(db().collection("notifications").get());
        QCOMPARE(log.size(), std::size_t(1));
        QCOMPARE(log.docs().front().get("title"), Value("Stock count on Friday"));
        QCOMPARE(log.docs().front().get("type"), Value("reminder"));
        QCOMPARE(log.docs().front().get("targetType"), Value("user"));
        QCOMPARE(log.docs().front().get("sentBy"), Value(tstComposer::kBoss));
        QCOMPARE(log.docs().front().get("recipientCount"), Value(3));
        for (const QString &uid : m_shops)
            QCOMPARE(async::runSync(db().collection(NotificationFirestoreService::inboxPath(uid)).get()).size(), std::size_t(1));

        auto *history = m_router->view()->findChild<QListView *>(QStringLiteral("historyList"));
        QTRY_COMPARE(history->model()->rowCount(), 1);
        const QModelIndex card = history->model()->index(0, 0);
        QCOMPARE(card.data().toString(), QStringLiteral("Stock count on Friday"));
        QCOMPARE(card.data(NotificationHistoryModel::TargetRole).toString(), QStringLiteral("👤 Selected"));
        QCOMPARE(card.data(NotificationHistoryModel::DeliveryRole).toString(), QStringLiteral("Sent to 3 users"));
        QVERIFY(card.data(NotificationHistoryModel::DeliveredRole).toBool());
        test::saveScreenshot(m_router->view(), QStringLiteral("composer-history-wide"));
        m_router->view()->resize(390, 800);
        test::saveScreenshot(m_router->view(), QStringLiteral("composer-history-narrow"));

        // Back on Compose: a fresh form.
        tabs->setCurrentIndex(0);
        // The form is a new one, so the reminder type, the selected audience and the title of the
        // last notice must not come back.
        QTRY_VERIFY(compose());
        QCOMPARE(compose()->type(), NotificationType::announcement);
        QCOMPARE(compose()->audience(), ComposeTab::Audience::all);
        QCOMPARE(compose()->selectedTemplate(), -1);
        QCOMPARE(title()->text(), QString());
    }

    void sendToAllAndItsOutcomes()
    {
        title()->setText(QStringLiteral("Diwali offers"));
        message()->setPlainText(QStringLiteral("New themes for the festive season"));
        click("sendNotificationButton");
        // No audience was chosen, so this send goes to all. It reaches three: the operator has a
        // profile too, but no shop.
        QTRY_COMPARE(snack(), QStringLiteral("✅ Notification sent to 3 users"));
        QTRY_VERIFY(!compose());

        // A failed send keeps the form and says why.
        m_router->view()->findChild<QTabBar *>(QStringLiteral("composerTabs"))->setCurrentIndex(0);
        QTRY_VERIFY(compose());
        title()->setText(QStringLiteral("Second notice"));
        message()->setPlainText(QStringLiteral("Only for administrators to send"));
        // The account is changed under an open form, so the page is still the operator's while the
        // send comes from a shop. That makes the send fail after the form's own checks have
        // passed.
        async::runSync(m_fx->identity().signOut());
        async::runSync(m_fx->identity().signInWithEmailAndPassword(QStringLiteral("asha@shop.in"), tstComposer::kPassword));
        ui::SnackBarHost::of(m_router->view())->clear();
        // The message is announced before the click because Qt Test compares messages as they
        // arrive. It also makes the test fail if the message never comes.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression("Failed to send to all users"));
        click("sendNotificationButton");
        QTRY_VERIFY(snack().startsWith(QStringLiteral("❌ Failed to send: ")));
        QVERIFY(compose());
        QCOMPARE(title()->text(), QStringLiteral("Second notice"));
        // The button has to be usable again after the failure, or the text that was kept could not
        // be sent a second time.
        QVERIFY(compose()->findChild<QPushButton *>(QStringLiteral("sendNotificationButton"))->isEnabled());
    }

    // Back from the composer while the notice goes out: it is sent and the window says so;
    // nothing reaches the form that is gone.
    void leavingWhileSending()
    {
        title()->setText(QStringLiteral("Diwali offers"));
        message()->setPlainText(QStringLiteral("New themes for the festive season"));
        // A QPointer turns null when its object is deleted, so it can prove that the form is gone
        // where a plain pointer would dangle.
        QPointer<ComposeTab> form = compose();
        click("sendNotificationButton");
        // No wait stands between the click and this step, so the page is left before the test has
        // seen the send finish. flushDeletions() then carries out the pending deletions.
        m_router->back();
        test::flushDeletions();
        QVERIFY(!form);
        // The send is followed by its task name because the form can no longer be asked. Once no
        // such task runs, the message must already be there, so it is compared without another
        // wait.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Send notification")), 0);
        QCOMPARE(snack(), QStringLiteral("✅ Notification sent to 3 users"));
    }

    void noShopToReach()
    {
        // Every shop's profile gone (as an account's deletion removes it): the function reaches nobody.
        for (const QString &uid : m_shops) {
            // The scope object lasts for one pass of the loop and therefore covers the removal
            // below it. Its rights end before the operator's identity is set again.
            const backend::docdb::ServerRightsScope server;
            async::runSync(db().doc("users/" + uid).remove());
        }
        async::runSync(db().waitForPendingWrites());
        test::signInForRules(db(), QStringLiteral("boss"), tstComposer::kBoss, true);
        title()->setText(QStringLiteral("Anyone there?"));
        message()->setPlainText(QStringLiteral("Testing the reach"));
        click("sendNotificationButton");
        QTRY_COMPARE(snack(), QStringLiteral("⚠️ No users found to send to"));
        // The message can appear while the send is still finishing. Waiting for the task to end
        // makes sure that a late change to the History tab or a late clearing of the form would be
        // seen by the checks below.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Send notification")), 0);
        // Nothing went out: the form keeps what was written, and the history records no send.
        QVERIFY(compose());
        QCOMPARE(m_router->view()->findChild<QTabBar *>(QStringLiteral("composerTabs"))->currentIndex(), 0);
        QCOMPARE(title()->text(), QStringLiteral("Anyone there?"));
        QCOMPARE(message()->toPlainText(), QStringLiteral("Testing the reach"));
        QVERIFY(compose()->findChild<QPushButton *>(QStringLiteral("sendNotificationButton"))->isEnabled());
        const auto log = async::runSync(db().collection(QStringLiteral("notifications")).get());
        QCOMPARE(log.size(), std::size_t(0));
    }

    // Each tab's icon sits beside its label, the two together in the tab's middle, at any width.
    void tabIconsSitBesideTheirLabels()
    {
        auto *tabs = m_router->view()->findChild<adminUi::CentredTabBar *>(QStringLiteral("composerTabs"));
        QVERIFY(tabs);
        for (int width : {1280, 600}) {
            m_router->view()->resize(width, 800);
            // The resize reaches the bar through the layout, so its width is waited for. At 600 it
            // must lie from 301 to 600, which the width left over from 1280 cannot meet, so old
            // rectangles are not measured.
            QTRY_VERIFY(tabs->width() <= width && tabs->width() > width - 300);
            for (int index = 0; index < tabs->count(); ++index) {
                const QRect tab = tabs->tabRect(index);
                const QRect icon = tabs->iconRect(index);
                const QRect label = tabs->labelRect(index);
                // QRect::right() is the last pixel inside the rectangle, hence the extra 1. An
                // icon that ends at pixel 29 and a label that starts at 36 have 36 - 29 - 1 = 6
                // pixels between them.
                QCOMPARE(label.left() - icon.right() - 1, adminUi::CentredTabBar::iconGap);
                // The space left of the icon and the space right of the label must match for the
                // pair to be centred. Two pixels are allowed for rounding, as an odd remainder
                // cannot be split evenly.
                QVERIFY(std::abs((icon.left() - tab.left()) - (tab.right() - label.right())) <= 2);
            }
        }
    }

    // The picker's check boxes are the theme's: a ticked one is filled with the primary colour.
    void pickerCheckBoxesFollowTheTheme()
    {
        QTest::mouseClick(compose()->findChild<ui::ChoiceChip *>(QStringLiteral("audienceSelected")), Qt::LeftButton);
        click("pickUsersButton");
        UserPickerDialog *picker = nullptr;
        QTRY_VERIFY((picker = m_router->view()->window()->findChild<UserPickerDialog *>()));
        auto *list = picker->findChild<QListView *>(QStringLiteral("pickerList"));
        QTRY_COMPARE(list->model()->rowCount(), 3);
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // Only a strip at the right end of the row is compared, so that colour elsewhere in the
        // row does not count.
        const QRect box(row.right() - 30, row.top(), 30, row.height());
        // The strip must hold none of the primary colour before the click; otherwise the count
        // after it would prove nothing about the tick.
        QCOMPARE(test::pixelsNear(list->viewport()->grab(box).toImage(), AppColors::primary, 30), 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row.center());
        QTRY_VERIFY(test::pixelsNear(list->viewport()->grab(box).toImage(), AppColors::primary, 30) > 100);
    }

    void menuButtonBelowTheDesktopWidth()
    {
        QVERIFY(!shown<AdminMenuButton>());
        // The two widths lie on either side of the limit: at 1023 the button shows, at 1024 it is
        // hidden. Going down and up again also checks that it follows a resize in both directions.
        m_router->view()->resize(1023, 800);
        QTRY_VERIFY(shown<AdminMenuButton>());
        m_router->view()->resize(1024, 800);
        QTRY_VERIFY(!shown<AdminMenuButton>());
    }

private:
    docdb::DocumentDatabase &db() { return m_fx->database(); }
    // Returns the first visible widget of the type below the router's view, or null. Hidden ones
    // are passed over, so a page or tab that exists but is not on screen does not count.
    template<typename T>
    T *shown()
    {
        for (T *w : m_router->view()->findChildren<T *>()) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    // Null whenever no form is on screen, as on the History tab. The tests use this to tell which
    // tab shows.
    ComposeTab *compose() { return shown<ComposeTab>(); }
    QLineEdit *title() { return compose()->findChild<QLineEdit *>(QStringLiteral("composeTitle")); }
    QPlainTextEdit *message() { return compose()->findChild<QPlainTextEdit *>(QStringLiteral("composeMessage")); }
    // A missing button is reported under its name. QVERIFY2 then returns from this helper only, so
    // the calling test goes on to its next line with the failure recorded.
    void click(const char *name)
    {
        auto *button = compose()->findChild<QPushButton *>(QLatin1String(name));
        QVERIFY2(button, name);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // An empty string stands for no message on screen, which lets the tests compare and retry
    // without a check for null.
    QString snack()
    {
        auto *bar = ui::SnackBarHost::of(m_router->view())->current();
        return bar ? bar->text() : QString();
    }

    // Owns the database and the identity client that the tests work on, so a new fixture for each
    // test means new accounts and an empty log.
    std::unique_ptr<test::AccountFixture> m_fx;
    QStringList m_shops;
    AppRouter *m_router = nullptr;
};

QTEST_MAIN(TestNotificationComposer)
#include "tst_notification_composer.moc"
