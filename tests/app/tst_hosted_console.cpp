// The operators' side of the hosted platform, against the official emulators of the identity
// service (npm command-line tools, auth only) and of the document database, each program through
// its own start: an operator made exactly as docs/hosted-services.md says (listed in the settings
// and the deployed rules, registered in the program, the address verified by the identity
// service's own link) signs in to the console; it counts the shops registered on other tills, answers a ticket
// that a shop opened on its till (the reply reaches the shop's chat), sends a notice that reaches
// the shop, and reads a crash record that a shop's till wrote. Its link to the database goes
// through a relay that the test cuts: the pages say what they cannot read, and read it once the
// link is back. Skipped where either emulator is not installed.

#include "app.h"
#include "app_routes.h"
#include "app_startup.h"
#include "app_window.h"
#include "core/services/error_logging_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/super_admin/screens/users_list_screen.h"
#include "features/super_admin/widgets/admin_users_view.h"
#include "features/support/services/support_service.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/functions/functions_client.h"
#include "platform/identity/identity_client.h"
#include "platform/os/folders.h"
#include "router/app_router.h"
#include "shared/widgets/app_text_field.h"

#include "support/docdb_emulator.h"
#include "support/hosted_test_case.h"
#include "support/hosted_till.h"
#include "support/identity_emulator.h"
#include "support/link_proxy.h"
#include "support/till_process.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QtTest>

using namespace tolvex;
using async::runSync;

namespace hosted_console {

// One project for both emulators: the database checks the identity service's tokens for it.
const QString kConsoleProject = QStringLiteral("tolvex-test");
const QString kConsoleKey = QStringLiteral("console-key");
const QString kConsoleOperator = QStringLiteral("desk@tolvex.in");
const QString kConsoleOperatorPassword = QStringLiteral("desk-pass-1");
const QString kConsoleShopPassword = QStringLiteral("shop-pass-1");

QString rowsOf(QListView *list)
{
    QStringList texts;
    for (int row = 0; list && list->model() && row < list->model()->rowCount(); ++row) {
        const QModelIndex index = list->model()->index(row, 0);
        for (int role : {int(Qt::DisplayRole), int(Qt::UserRole), int(Qt::UserRole) + 1, int(Qt::UserRole) + 2})
            texts << index.data(role).toString();
    }
    return texts.join(QLatin1Char('\n'));
}

// The sentences of the read failures that the page shows.
QStringList failuresOn(QWidget *page)
{
    QStringList texts;
    for (QLabel *label : page ? page->findChildren<QLabel *>(QStringLiteral("readFailureText")) : QList<QLabel *>()) {
        if (label->isVisible())
            texts << label->text();
    }
    return texts;
}

// Every text that the page shows in a label.
QString labelsOn(QWidget *page)
{
    QStringList texts;
    for (QLabel *label : page ? page->findChildren<QLabel *>() : QList<QLabel *>())
        texts << label->text();
    return texts.join(QLatin1Char('\n'));
}

// ---------------------------------------------------------------- a shop's till, elsewhere

// A shop's till in a process of its own, signed in as its owner does. It sets the shop up when it
// is new, says "ready", then reports the desk's replies in its tickets' chats ("reply TEXT") and
// the notices in its inbox ("notice TITLE"), and takes commands on its input: "ticket SUBJECT"
// (answers "ticket ID" once the ticket is followed, "ticket-unfollowed" when it never is), "crash TEXT" (answers "crashed").
int runConsoleShopTill(const QStringList &args)
{
    const auto say = &test::sayToTest;
    test::HostedTill till(args[0], test::HostedShop::fromArguments(args.mid(2)));
    if (till.location() == QStringLiteral("/shop-setup"))
        till.setUpShop(args[1]);
    if (!till.catchUp())
        say(QStringLiteral("behind"));
    say(QStringLiteral("ready ") + till.uid());

    const Subscription inbox = NotificationFirestoreService::getUserNotificationsStream(till.uid()).listen(
        [say](const std::vector<NotificationModel> &notices) {
            for (const NotificationModel &notice : notices)
                say(QStringLiteral("notice ") + notice.title());
        });
    std::vector<Subscription> chats;
    return test::runCommandsFromTest([&till, &chats, say](const QStringList &command) {
        const QString verb = command.value(0);
        const QString rest = command.mid(1).join(QLatin1Char(' '));
        if (verb == QLatin1String("ticket")) {
            const std::optional<QString> id =
                runSync(SupportService::createTicket(rest, QStringLiteral("Nothing comes out of the printer"), {QStringLiteral("printing")}));
            if (!id) {
                say(QStringLiteral("ticket-failed"));
                return true;
            }
            runSync(till.db().waitForPendingWrites());
            // Its thread is followed once the ticket is back: the desk answers after that.
            const bool followed = QTest::qWaitFor([&till] { return till.db().followedGroupsCurrent(); }, 30000);
            QTest::qWait(0);
            if (!followed || !test::waitForFollowing(till.db(), 30000)) {
                say(QStringLiteral("ticket-unfollowed"));
                return true;
            }
            chats.push_back(SupportService::getMessagesStream(*id).listen([say](const std::vector<ChatMessage> &thread) {
                for (const ChatMessage &message : thread) {
                    if (message.senderRole() == QLatin1String("admin"))
                        say(QStringLiteral("reply ") + message.text());
                }
            }));
            say(QStringLiteral("ticket ") + *id);
        } else if (verb == QLatin1String("crash")) {
            runSync(ErrorLoggingService::logError(LoggedError(rest), {}, ErrorSeverity::critical));
            runSync(till.db().waitForPendingWrites());
            say(QStringLiteral("crashed"));
        } else {
            return false;
        }
        return true;
    });
}

// The test's side of such a till: what it said, and commands to it.
class ShopTill : public test::TillProcess {
public:
    ShopTill(const QString &dataDir, const QString &shopName, const test::HostedShop &shop)
        : TillProcess(QStringLiteral("The shop's till"), QStringList{QStringLiteral("--console-shop"), dataDir, shopName} + shop.arguments())
    {
    }
};

} // namespace hosted_console

using namespace hosted_console;

class TestHostedConsole : public test::HostedTestCase {
    Q_OBJECT
public:
    // docs/hosted-services.md "The hosted document database": the deployed rules name the operators of the
    // deployment's settings in deploymentOperators() and deploymentOwner().
    TestHostedConsole()
        : HostedTestCase({.projectId = kConsoleProject,
                          .rules = test::DocDbEmulator::repositoryRules({kConsoleOperator}, kConsoleOperator),
                          .identity = true})
    {
    }

private:
    test::HostedShop shopSettings(const QString &email) const
    {
        return {kConsoleProject, m_database->url(), m_identity->identityBaseUrl(), m_identity->tokenBaseUrl(), kConsoleKey, email, kConsoleShopPassword};
    }

private Q_SLOTS:
    void operatorLooksAfterTheShopsOfOtherTills()
    {
        test::TestEnv env;
        // Two shops, each set up on a till of its own.
        const QString shopA = QStringLiteral("asha@shop.in");
        const QString shopB = QStringLiteral("ravi@shop.in");
        for (const QString &email : {shopA, shopB}) {
            QVERIFY(!m_identity->signUp(email, kConsoleShopPassword).isEmpty());
            QVERIFY(m_identity->verifyThroughLink(email, kConsoleShopPassword));
        }
        ShopTill tillA(env.path(QStringLiteral("till-a")), QStringLiteral("Asha"), shopSettings(shopA));
        ShopTill tillB(env.path(QStringLiteral("till-b")), QStringLiteral("Ravi"), shopSettings(shopB));

        // The operator's computer: the deployment settings of docs/hosted-services.md, the operator
        // listed; its link to the database through a relay that the test cuts.
        test::LinkProxy databaseLink(QUrl(m_database->url()).port());
        const QString consoleDir = env.path(QStringLiteral("console"));
        QDir().mkpath(consoleDir);
        qputenv("TOLVEX_DATA_DIR", QFile::encodeName(consoleDir));
        const QJsonObject settings{{"projectId", kConsoleProject},
                                   {"webApiKey", kConsoleKey},
                                   {"identityBaseUrl", m_identity->identityBaseUrl()},
                                   {"secureTokenBaseUrl", m_identity->tokenBaseUrl()},
                                   {"databaseUrl", databaseLink.url()},
                                   {"superAdminEmails", QJsonArray{kConsoleOperator}},
                                   {"primaryOwnerEmail", kConsoleOperator},
                                   {"localWebPort", 0}};
        QFile file(os::Folders::dataPath(QStringLiteral("deployment.json")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(settings).toJson());
        file.close();
        DeploymentConfig::setCurrent(DeploymentConfig::load(os::Folders::dataPath(QStringLiteral("deployment.json"))));
        state::AppScope scope;
        AppWindow window;
        AppStartup startup(scope, window, StartupServices::standard(scope));
        bool started = false;
        QObject::connect(&startup, &AppStartup::finished, &startup, [&started] { started = true; });
        startup.start();
        window.resize(1280, 800);
        window.show();
        QTRY_VERIFY_WITH_TIMEOUT(started, 60000);
        AppRouter &router = appRouter(scope);
        auto &session = scope.get<FirebaseAuthNotifier>();
        QTRY_COMPARE_WITH_TIMEOUT(router.location(), QStringLiteral("/login"), 60000);
        const auto on = [&router](const char *name) -> QWidget * {
            QWidget *page = router.currentPage();
            return page ? page->findChild<QWidget *>(QLatin1String(name)) : nullptr;
        };
        const auto type = [&on](const char *name, const QString &text) {
            auto *field = qobject_cast<AppTextField *>(on(name));
            QVERIFY2(field, name);
            field->lineEdit()->setText(text);
        };
        const auto click = [&on](const char *name) {
            auto *button = qobject_cast<QAbstractButton *>(on(name));
            QVERIFY2(button && button->isEnabled(), name);
            button->click();
        };

        // The operator registers the listed address in the program: the mailed code first, then
        // the identity service's own link.
        click("registerButton");
        QTRY_COMPARE(router.location(), QStringLiteral("/register"));
        click("emailButton");
        type("nameField", QStringLiteral("Desk"));
        type("emailField", kConsoleOperator);
        click("verifyEmailButton");
        QTRY_VERIFY(on("otpPanel") && on("otpPanel")->isVisible());
        const auto mailedCode = [&consoleDir] {
            const QDir outbox(consoleDir + QStringLiteral("/outbox"));
            const QStringList mails = outbox.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name);
            QFile mail(outbox.filePath(mails.value(mails.size() - 1)));
            return mail.open(QIODevice::ReadOnly)
                       ? QRegularExpression(QStringLiteral("code is (\\d{6})")).match(QString::fromUtf8(mail.readAll())).captured(1)
                       : QString();
        };
        QTRY_VERIFY(!mailedCode().isEmpty());
        qobject_cast<QLineEdit *>(on("otpField"))->setText(mailedCode());
        click("verifyCodeButton");
        QTRY_VERIFY(on("emailVerifiedBox") && on("emailVerifiedBox")->isVisible());
        type("passwordField", kConsoleOperatorPassword);
        type("confirmPasswordField", kConsoleOperatorPassword);
        click("createAccountButton");
        QTRY_VERIFY_WITH_TIMEOUT(on("emailLinkPanel") && on("emailLinkPanel")->isVisible(), 30000);
        QVERIFY(!m_identity->claimsOf(kConsoleOperator, kConsoleOperatorPassword).value(QStringLiteral("email_verified")).toBool());
        QString link;
        for (const test::IdentityEmulator::Mail &mail : m_identity->mails()) {
            if (mail.email == kConsoleOperator && mail.requestType == QLatin1String("VERIFY_EMAIL"))
                link = mail.oobLink;
        }
        QVERIFY2(!link.isEmpty(), "the identity service sent no verification link");
        QVERIFY(m_identity->openLink(link));
        click("emailLinkContinueButton");
        QTRY_COMPARE_WITH_TIMEOUT(router.location(), QStringLiteral("/shop-setup"), 30000);
        // Verified at the identity service itself, as the program says.
        QVERIFY(m_identity->claimsOf(kConsoleOperator, kConsoleOperatorPassword).value(QStringLiteral("email_verified")).toBool());

        // Signed out, the operator signs in through the admin button under the sign-in form.
        runSync(session.signOut());
        QTRY_COMPARE(router.location(), QStringLiteral("/login"));
        click("superAdminButton");
        QTRY_COMPARE(router.location(), QStringLiteral("/super-admin/login"));
        type("adminEmailField", kConsoleOperator);
        type("adminPasswordField", kConsoleOperatorPassword);
        click("adminSignInButton");
        QTRY_COMPARE_WITH_TIMEOUT(router.location(), QStringLiteral("/super-admin"), 30000);

        // The shops of the other tills count, the operator's own account does not.
        QTRY_VERIFY_WITH_TIMEOUT(tillA.last(QStringLiteral("ready")) && tillB.last(QStringLiteral("ready")), 180000);
        const auto total = [&on] {
            QWidget *grid = on("statsGrid");
            QLabel *value = grid ? grid->findChild<QLabel *>(QStringLiteral("statValue")) : nullptr;
            return value ? value->text() : QString();
        };
        router.go(QStringLiteral("/super-admin/users"));
        QTRY_COMPARE(router.location(), QStringLiteral("/super-admin/users"));
        const auto listed = [&router] {
            auto *list = qobject_cast<UsersListScreen *>(router.currentPage());
            return list ? static_cast<int>(list->model().users().size()) : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(listed(), 2, 30000);
        router.go(QStringLiteral("/super-admin"));
        QTRY_COMPARE_WITH_TIMEOUT(total(), QStringLiteral("2"), 30000);

        // Shops made at the identity service itself carry their account's address once set up:
        // listed with it, and found by it.
        router.go(QStringLiteral("/super-admin/users"));
        QTRY_COMPARE_WITH_TIMEOUT(listed(), 2, 30000);
        QStringList addresses;
        for (const AdminUser &user : qobject_cast<UsersListScreen *>(router.currentPage())->model().users())
            addresses << user.email;
        addresses.sort();
        QCOMPARE(addresses, (QStringList{shopA, shopB}));
        qobject_cast<QLineEdit *>(on("usersSearchField"))->setText(QStringLiteral("RAVI@SHOP"));
        QTRY_COMPARE_WITH_TIMEOUT(listed(), 1, 30000);
        QCOMPARE(qobject_cast<UsersListScreen *>(router.currentPage())->model().users().front().email, shopB);
        click("clearSearchButton");
        QTRY_COMPARE_WITH_TIMEOUT(listed(), 2, 30000);

        // The link cut: the dashboard's refresh says that the figures and the newest shops cannot
        // be read, with Retry, and shows no figure; so does the users list, never "No users
        // found". Once the link is back both read again without a click.
        databaseLink.cut();
        router.go(QStringLiteral("/super-admin"));
        QTRY_VERIFY(on("statsGrid"));
        click("refreshButton");
        const QString unreachable = QStringLiteral(" could not be read: the database cannot be reached. Tolvex reads again as soon as it answers.");
        QTRY_COMPARE_WITH_TIMEOUT(failuresOn(router.currentPage()),
                                  (QStringList{QStringLiteral("The figures") + unreachable, QStringLiteral("The newest shops") + unreachable}), 60000);
        QVERIFY(!on("statsGrid") && !on("recentUserRow"));
        QCOMPARE(router.currentPage()->findChildren<QPushButton *>(QStringLiteral("readFailureRetry")).size(), 2);
        test::saveScreenshot(&window, QStringLiteral("hosted_console_cut_dashboard_1280"));
        window.resize(480, 800);
        test::saveScreenshot(&window, QStringLiteral("hosted_console_cut_dashboard_480"));
        window.resize(1280, 800);
        router.go(QStringLiteral("/super-admin/users"));
        QTRY_COMPARE_WITH_TIMEOUT(failuresOn(router.currentPage()), QStringList{QStringLiteral("The users") + unreachable}, 60000);
        QVERIFY(!on("usersEmpty"));
        test::saveScreenshot(&window, QStringLiteral("hosted_console_cut_users_1280"));
        databaseLink.restore();
        QTRY_COMPARE_WITH_TIMEOUT(listed(), 2, 60000);
        QCOMPARE(failuresOn(router.currentPage()), QStringList());
        router.go(QStringLiteral("/super-admin"));
        QTRY_COMPARE_WITH_TIMEOUT(total(), QStringLiteral("2"), 60000);
        QCOMPARE(failuresOn(router.currentPage()), QStringList());

        // The usage seeding runs over the hosted shops with the operator's rights: every shop
        // then has a meter there (its till's own, or an empty one listed by the seeding).
        functions::CallOptions seedOptions;
        seedOptions.region = DeploymentConfig::current().functionsRegion;
        QJsonObject seeded;
        try {
            seeded = runSync(scope.get<functions::FunctionsClient>().call(QStringLiteral("seedUserUsage"), {}, seedOptions));
        } catch (const std::exception &error) {
            QFAIL(error.what());
        }
        QVERIFY(seeded.contains(QStringLiteral("seeded")));
        QStringList meters;
        for (const auto &[id, meter] : m_database->list(QStringLiteral("user_usage")))
            meters << id;
        QVERIFY2(meters.contains(*tillA.last(QStringLiteral("ready"))) && meters.contains(*tillB.last(QStringLiteral("ready"))),
                 qPrintable(meters.join(QLatin1Char(' '))));

        // A ticket opened on till A reaches the desk; the reply reaches the shop's chat.
        const QString subject = QStringLiteral("Receipts print blank");
        tillA.send(QStringLiteral("ticket ") + subject);
        QTRY_VERIFY_WITH_TIMEOUT(tillA.last(QStringLiteral("ticket")), 60000);
        const QString ticketId = *tillA.last(QStringLiteral("ticket"));
        router.go(QStringLiteral("/super-admin/support"));
        QTRY_VERIFY_WITH_TIMEOUT(rowsOf(qobject_cast<QListView *>(on("deskTicketsList"))).contains(subject), 30000);
        // The desk with the link cut says, after its wait, that the database does not answer,
        // instead of spinning for the whole outage; the tickets come once the link is back.
        databaseLink.cut();
        router.go(QStringLiteral("/super-admin"));
        router.go(QStringLiteral("/super-admin/support"));
        QTRY_COMPARE_WITH_TIMEOUT(failuresOn(router.currentPage()),
                                  QStringList{QStringLiteral("The tickets could not be read: the database has not answered for 10 seconds. Tolvex "
                                                             "keeps asking and shows the answer when it comes.")},
                                  60000);
        test::saveScreenshot(&window, QStringLiteral("hosted_console_cut_desk_1280"));
        // The ticket's side panel alike, beside its chat, rather than spin.
        router.go(QStringLiteral("/super-admin/support/") + ticketId);
        QTRY_VERIFY_WITH_TIMEOUT(failuresOn(router.currentPage())
                                     .contains(QStringLiteral("The ticket could not be read: the database has not answered for 10 seconds. "
                                                              "Tolvex keeps asking and shows the answer when it comes.")),
                                 60000);
        router.go(QStringLiteral("/super-admin/support"));
        databaseLink.restore();
        QTRY_VERIFY_WITH_TIMEOUT(rowsOf(qobject_cast<QListView *>(on("deskTicketsList"))).contains(subject), 60000);
        QCOMPARE(failuresOn(router.currentPage()), QStringList());
        router.go(QStringLiteral("/super-admin/support/") + ticketId);
        QTRY_VERIFY_WITH_TIMEOUT(rowsOf(qobject_cast<QListView *>(on("chatThread"))).contains(QStringLiteral("Nothing comes out")), 30000);
        const QString reply = QStringLiteral("Is the printer switched on?");
        qobject_cast<QPlainTextEdit *>(on("chatInput"))->setPlainText(reply);
        click("chatSendButton");
        QTRY_VERIFY_WITH_TIMEOUT(tillA.said(QStringLiteral("reply ") + reply), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(rowsOf(qobject_cast<QListView *>(on("chatThread"))).contains(reply), 30000);

        // A notice composed on the console reaches the shop.
        router.go(QStringLiteral("/super-admin/notifications"));
        QTRY_VERIFY(on("composeTitle"));
        const QString title = QStringLiteral("Festival offer");
        qobject_cast<QLineEdit *>(on("composeTitle"))->setText(title);
        qobject_cast<QPlainTextEdit *>(on("composeMessage"))->setPlainText(QStringLiteral("Half price on the yearly plan"));
        click("sendNotificationButton");
        QTRY_VERIFY_WITH_TIMEOUT(tillA.said(QStringLiteral("notice ") + title), 60000);

        // A crash record that till B writes shows on the Errors page.
        const QString crash = QStringLiteral("Printer driver crashed on receipt 42");
        tillB.send(QStringLiteral("crash ") + crash);
        QTRY_VERIFY_WITH_TIMEOUT(tillB.said(QStringLiteral("crashed")), 60000);
        router.go(QStringLiteral("/super-admin/errors"));
        QTRY_VERIFY_WITH_TIMEOUT(labelsOn(router.currentPage()).contains(crash), 30000);
    }
};

namespace {
int runHostedConsoleTests(int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--console-shop")));
    if (at >= 0 && args.size() >= at + 10) {
        QApplication app(argc, argv);
        return runConsoleShopTill(args.mid(at + 1));
    }
    QApplication app(argc, argv);
    TestHostedConsole test;
    return test::afterTests(QTest::qExec(&test, argc, argv));
}
} // namespace

TOLVEX_TEST_ENTRY(runHostedConsoleTests)
#include "tst_hosted_console.moc"
