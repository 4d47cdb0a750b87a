// The browser-linked desktop sign-in end to end: the link code, the session document that only
// this device can see, the sign-in page with its code check, the token pick-up, expiry, time-out
// and cancel; and the window that opens the page.

#include "core/theme/app_theme.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/screens/desktop_login_bridge_screen.h"
#include "features/auth/services/desktop_link.h"
#include "features/auth/services/desktop_sign_in_opener.h"
#include "features/auth/widgets/windows_webview_login.h"
#include "models/theme_settings_model.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/deployment/deployment_config.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/os/desktop.h"
#include "platform/os/folders.h"

#include "session_fixture.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolButton>
#include <QUrlQuery>
#include <QtTest>

using namespace tolvex;
using test::kEmail;
using test::kPassword;
using test::SessionFixture;

namespace {

// Plays both sides of a browser-linked sign-in in one process: the desktop is a SessionFixture,
// the browser is either a LinkBrowser or a DesktopLoginBridgeScreen. startLink begins the command
// and leaves its task pending, a test then links, rejects, removes, times out or cancels the
// session document, and running the task to its end gives true or false. State that follows later
// from events is polled with the QTRY macros. The page opener, the deployment configuration, the
// clock and the message handler are shared by the whole process, so tests set them before the step
// that reads them.
const Timestamp kLinkStart = Timestamp::fromLocalDate(QDate(2024, 6, 10), QTime(9, 0));

// Global because qInstallMessageHandler takes a plain function pointer, which cannot capture a
// local list.
QStringList g_log;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &message) { g_log << message; }

// A browser of its own: another identity session on the same services.
struct LinkBrowser {
    // Shares the fixture's HTTP client, so both sides talk to the same services, but signs in on
    // its own identity client and so leaves the desktop's signed-out state alone.
    explicit LinkBrowser(SessionFixture &fx)
        : identity(fx.accounts().http(), nullptr), functions(fx.accounts().http(), &identity)
    {
    }
    // Signs in first, because the function call goes out under this browser's identity, then sends
    // nothing but the link code. The function's JSON reply is returned as it came, so a refusal is
    // for the caller to check.
    QJsonObject link(const QString &code)
    {
        async::runSync(identity.signInWithEmailAndPassword(kEmail, kPassword));
        functions::CallOptions options;
        options.region = DeploymentConfig::current().functionsRegion;
        return async::runSync(functions.call(QStringLiteral("generateDesktopToken"), {{"linkCode", code}}, options));
    }
    // Must stay declared before functions, which is given its address: members are built in this
    // order and destroyed in reverse, so the pointer is good for as long as functions exists.
    identity::IdentityClient identity;
    functions::FunctionsClient functions;
};

// A started desktop link: the command's task and its code once the session shows it.
struct PendingLink {
    // Can be awaited once only: tests hand it to runSync with std::move, and the result is true
    // for a sign-in and false for a link that ended any other way.
    QCoro::Task<bool> task;
    QString code{};
    QString path{}; // its session document, named with the desktop's key
};

// Starts the Google sign-in and returns while it is still waiting for a browser. The task runs up
// to its first wait as soon as it is called; the event loop then turns until the state shows an
// address.
PendingLink startLink(SessionFixture &fx)
{
    PendingLink link{fx.session().signInWithGoogle(), {}};
    // A missing address stops the program with qFatal, since QVERIFY expands to a bare return and
    // cannot be used in a function that returns a value.
    if (!QTest::qWaitFor([&] { return fx.state().desktopLoginUrl.has_value(); }, test::kWaitMs))
        qFatal("no sign-in address");
    link.code = *fx.state().desktopLinkCode;
    // Worked out now, while the link is pending: the device key is emptied when the link ends, and
    // the path could not be rebuilt from the code alone afterwards.
    link.path = desktopLink::sessionPath(link.code, fx.db().authContext().deviceKey);
    return link;
}

template<typename T>
T *findTopLevel(const char *name)
{
    // Gives the first match, or null when there is none yet, so callers poll it until the page's
    // window has appeared.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *found = qobject_cast<T *>(widget); found && widget->objectName() == QLatin1String(name))
            return found;
    }
    return nullptr;
}

// Registers the program's own sign-in page as the page to open, in a window of its own; when
// the test ends, however it ends, those windows close and the page is forgotten, before the
// scope that they use goes. A test that fails half-way leaves no page for the next one, which
// would otherwise find it and wait for a link that never comes.
[[nodiscard]] auto openingPagesInWindows(state::AppScope &scope, DesktopLoginBridgeScreen::CancelLink cancelLink = {})
{
    // The scope is held by reference and must outlive the registration, while cancelLink is copied
    // into the closure. An empty cancelLink gives a page without a cancel action.
    DesktopSignInOpener::setInAppPageOpener([&scope, cancelLink](const QUrl &url) {
        return DesktopLoginBridgeScreen::openInWindow(scope, url, cancelLink);
    });
    // The guard has to be declared after the fixture in a test: locals are destroyed in reverse
    // order, so the windows go first and the scope after them.
    return qScopeGuard([] {
        DesktopSignInOpener::setInAppPageOpener({});
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            // deleteLater leaves the other pointers in the copied widget list valid while the loop
            // is still walking over it.
            if (qobject_cast<DesktopLoginBridgeScreen *>(widget))
                widget->deleteLater();
        }
        // deleteLater only queues the deletion, so the queue is emptied here, before the guard
        // returns and the fixture begins to go.
        test::flushDeletions();
    });
}

} // namespace

// Each private slot is a test of its own, and a slot ending in _data fills the rows that its
// namesake reads with QFETCH. Tests that need a session build a fresh fixture, so no link carries
// over from one to the next.
class TestDesktopLink : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Checks the generator by sampling: each code must have eight characters from the alphabet,
    // and the whole sample must use 32 different ones.
    void linkCodesAvoidLookAlikes()
    {
        QSet<QChar> used;
        for (int i = 0; i < 2000; ++i) {
            const QString code = desktopLink::generateLinkCode();
            QCOMPARE(code.size(), 8);
            for (QChar c : code) {
                QVERIFY(QByteArray(desktopLink::kCodeAlphabet).contains(char(c.unicode())));
                used.insert(c);
            }
        }
        // 2000 codes of 8 characters are 16000 draws, about 500 for each of 32 symbols, so a
        // symbol that is never drawn points to the generator and not to chance. The 26 letters and
        // 10 digits less the four checked below make the same 32.
        QCOMPARE(used.size(), 32);
        for (char c : {'I', 'O', '0', '1'})
            QVERIFY(!used.contains(QChar(c)));
    }

    // Error texts name the session document or the sign-in address; what reaches the log
    // carries neither code.
    void logTextsMaskTheCode()
    {
        const QString code = desktopLink::generateLinkCode();
        // The two shapes in which a code turns up in an error text: as part of a document path,
        // and as a query value inside a fully encoded address with more text behind it.
        const QString texts[] = {
            QStringLiteral("[permission-denied] Missing or insufficient permissions to create ") + desktopLink::sessionPath(code, desktopLink::generateDeviceKey()),
            QStringLiteral("cannot start: --app=") + desktopLink::signInUrl(code).toString(QUrl::FullyEncoded) + QStringLiteral(" x"),
        };
        for (const QString &text : texts) {
            const QString masked = desktopLink::withoutLinkCodes(text);
            QVERIFY2(!masked.contains(code), qPrintable(masked));
            // The eight asterisks show that the code was replaced in its place and that the text
            // around it was not simply dropped.
            QVERIFY(masked.contains(QStringLiteral("********")));
        }
        // A text with no code in it has to come back unchanged, or ordinary messages would lose
        // their words.
        QCOMPARE(desktopLink::withoutLinkCodes(QStringLiteral("Sign-in failed")), QStringLiteral("Sign-in failed"));
    }

    // The desktop writes the session, another browser links it, the desktop signs in with the
    // token and removes the session. The code never reaches the log.
    void browserLinksTheWaitingDesktop()
    {
        // Time stands still for the whole test, so the expiry and the device id can be compared
        // exactly.
        ScopedFixedClock clock(kLinkStart);
        SessionFixture fx;
        const QString uid = fx.accountWithShop();
        QVERIFY(fx.settle());
        // Cleared once the fixture has settled, so that the list holds only what the link itself
        // logs.
        g_log.clear();
        const auto previous = qInstallMessageHandler(collectLog);

        PendingLink link = startLink(fx);
        const AuthState &state = fx.state();
        // The link lives for 600 seconds: started at 09:00:00, it expires at 09:10:00.
        QCOMPARE(*state.desktopLinkExpiresAt, kLinkStart.addSecs(600));
        const QUrl address(*state.desktopLoginUrl);
        QCOMPARE(QUrlQuery(address).queryItemValue("code"), link.code);
        QCOMPARE(QUrlQuery(address).queryItemValue("auto"), QStringLiteral("google"));
        const auto session = fx.serverRead(link.path);
        QVERIFY(session);
        // The session is not kept under its code: only this desktop's key names it.
        QVERIFY(!fx.serverRead("desktop_auth_sessions/" + link.code));
        // The document holds a digest of the code, not the code, so reading the document does not
        // reveal what the user has to compare.
        QCOMPARE(session->value("linkCodeHash"), docdb::Value(docdb::deviceKeyDigest(link.code)));
        QCOMPARE(session->value("status"), docdb::Value("pending"));
        QCOMPARE(session->value("expiresAt"), docdb::Value(kLinkStart.addSecs(600)));
        // The device id is the platform's name and the clock's milliseconds at the start, which
        // the fixed clock makes predictable.
        QCOMPARE(session->value("deviceId"), docdb::Value(QStringLiteral("linux_%1").arg(kLinkStart.millis())));
        QVERIFY(session->value("deviceKeyHash").isString());

        LinkBrowser browser(fx);
        // The whole reply is compared, so any further field, such as a token handed to the
        // browser, would fail here.
        QCOMPARE(browser.link(link.code), QJsonObject({{"success", true}}));
        QVERIFY(async::runSync(std::move(link.task)));
        // The task's result can come before the state shows the user, so the state is polled.
        QTRY_VERIFY(fx.state().isLoggedIn);
        // The handler stays in place until the sign-in is complete, so the log check below covers
        // the token pick-up as well as the start.
        qInstallMessageHandler(previous);
        QCOMPARE(fx.state().firebaseUser->uid, uid);
        QCOMPARE(fx.state().user->shopName(), QStringLiteral("Asha Stores"));
        QVERIFY(!fx.state().desktopLoginUrl && !fx.state().desktopLinkCode && !fx.state().error);
        QVERIFY(!fx.serverRead(link.path));
        // The key belongs to one link only, and a finished link must not leave it in the
        // database's context.
        QVERIFY(fx.db().authContext().deviceKey.isEmpty());
        // Without this an empty log would let the loop below pass without having looked at a
        // single line.
        QVERIFY(!g_log.isEmpty());
        for (const QString &line : g_log)
            QVERIFY2(!line.contains(link.code), qPrintable(line));
    }

    // With the embedded backend the page is this program's own, in a window of its own: sign in
    // there, confirm the code, and the desktop signs in.
    void pageInItsOwnWindowLinksTheDesktop()
    {
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        const auto pages = openingPagesInWindows(fx.scope());

        PendingLink link = startLink(fx);
        // The panel opens the address by itself, without a click, which is why the page opener had
        // to be registered before this line. Its callback is what the panel's cancel button runs.
        WindowsWebViewLogin panel(*fx.state().desktopLoginUrl, fx.state().desktopLinkCode, [&] { fx.session().cancelDesktopAuth(); });
        QTRY_VERIFY(panel.browserOpened());
        QCOMPARE(panel.findChild<QLabel *>("linkCodeLabel")->text(), link.code);
        // A QPointer turns null when the window is deleted, which is how the last line of the test
        // sees that the close button worked.
        QPointer<DesktopLoginBridgeScreen> page;
        QTRY_VERIFY((page = findTopLevel<DesktopLoginBridgeScreen>("desktopLoginBridgeScreen")));
        QCOMPARE(page->findChild<QLabel *>("linkCodeChip")->text(), QStringLiteral("Code: ") + link.code);

        page->findChild<QPushButton *>("emailButton")->click();
        page->findChild<QLineEdit *>("emailField")->setText(kEmail);
        page->findChild<QLineEdit *>("passwordField")->setText(kPassword);
        page->findChild<QPushButton *>("signInButton")->click();
        // findChild also returns hidden widgets, so the button can be fetched before the sign-in
        // is done; its becoming visible is the sign that the page has moved on to the code check.
        auto *confirm = page->findChild<QPushButton *>("confirmLinkButton");
        QTRY_VERIFY(confirm->isVisible());
        QCOMPARE(page->findChild<QLabel *>("confirmCodeLabel")->text(), link.code);
        // The page signed in as a browser would: the program is still signed out, and the
        // program's remembered session is untouched.
        QVERIFY(page->identityClient().currentUser());
        // Lets pending sign-in events arrive first; otherwise the checks for a program still
        // signed out could pass merely because they ran too early.
        QVERIFY(fx.waitForAuthEvents());
        QVERIFY(!fx.state().isLoggedIn);
        QVERIFY(!fx.identity().currentUser());
        QVERIFY(fx.state().desktopLoginUrl);
        // A session written by the page would land in this file and sign the program in at its
        // next start.
        QVERIFY(!QFile::exists(os::Folders::dataPath(QStringLiteral("identity_session.json"))));

        confirm->click();
        QTRY_VERIFY(page->isLinked());
        QVERIFY(page->findChild<QLabel *>("linkedTitle")->isVisible());
        QVERIFY(async::runSync(std::move(link.task)));
        // Waits for the end of loading too, since the user can be signed in while the state is
        // still being filled.
        QTRY_VERIFY(fx.state().isLoggedIn && !fx.state().isLoading);
        QVERIFY(!fx.serverRead(link.path));
        auto *close = page->findChild<QPushButton *>("bridgeCloseButton");
        QVERIFY(close && close->isVisible());
        close->click();
        QTRY_VERIFY(!page);
    }

    // "No, the codes differ" in the page's own window: the link ends, the window closes, and the
    // program stays signed out.
    void codesThatDifferEndTheLink()
    {
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        auto *scope = &fx.scope();
        // The callback compares codes before it cancels, so a page left over from an earlier link
        // cannot end a newer one. The scope is captured as a pointer copy, because the closure is
        // kept by the opener and runs later.
        const auto pages = openingPagesInWindows(*scope, [scope](const QString &code) {
            auto &session = scope->get<FirebaseAuthNotifier>();
            if (session.state().desktopLinkCode == code)
                session.cancelDesktopAuth();
        });
        PendingLink link = startLink(fx);
        WindowsWebViewLogin panel(*fx.state().desktopLoginUrl, fx.state().desktopLinkCode, [&] { fx.session().cancelDesktopAuth(); });
        QPointer<DesktopLoginBridgeScreen> page;
        QTRY_VERIFY((page = findTopLevel<DesktopLoginBridgeScreen>("desktopLoginBridgeScreen")));
        page->findChild<QPushButton *>("emailButton")->click();
        page->findChild<QLineEdit *>("emailField")->setText(kEmail);
        page->findChild<QLineEdit *>("passwordField")->setText(kPassword);
        page->findChild<QPushButton *>("signInButton")->click();
        QTRY_VERIFY(page->findChild<QPushButton *>("confirmLinkButton")->isVisible());
        QVERIFY(!fx.state().isLoggedIn);

        // The rejection runs the callback registered above; the cancelled link ends the waiting
        // task with false and the page then closes its window.
        page->findChild<QPushButton *>("rejectLinkButton")->click();
        QVERIFY(!async::runSync(std::move(link.task)));
        QTRY_VERIFY(!page);
        QVERIFY(!fx.state().isLoggedIn);
        QVERIFY(!fx.identity().currentUser());
        QVERIFY(!fx.state().desktopLoginUrl && !fx.state().desktopLinkCode);
        // A rejection is the user's choice and not a failure, so no message may stay behind.
        QVERIFY(!fx.state().error);
        // The document is removed in the background after the task has returned, so its absence is
        // polled.
        QTRY_VERIFY(!fx.serverRead(link.path));
        test::waitForIdle(fx.db()); // the link's listener has heard of the removal
        QVERIFY(!fx.state().isLoggedIn);
    }

    // With the theme's pixel-sized fonts the page's headings are drawn larger than its text.
    void pageHeadingsKeepTheirSizes()
    {
        AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light));
        SessionFixture fx;
        QVERIFY(fx.settle());
        // Turns Qt's warning into a test failure. A font sized in pixels reports a point size of
        // -1, so a heading that scales the point size, say by 1.5, would ask for -1.5 and set off
        // this warning.
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Point size <= 0")));
        DesktopLoginBridgeScreen page(fx.scope(), QStringLiteral("ABCDEFGH"));
        const int text = QApplication::font().pixelSize();
        // pixelSize is -1 for a font sized in points, and the comparisons below would then prove
        // nothing.
        QVERIFY(text > 0);
        QVERIFY(page.findChild<QLabel *>("bridgeProductName")->font().pixelSize() > text);
        // The code is what the user compares by eye, so it must be more than twice the text size:
        // with 14-pixel text, above 28.
        QVERIFY(page.findChild<QLabel *>("confirmCodeLabel")->font().pixelSize() > 2 * text);
        page.resize(500, 700);
        page.show();
        test::saveScreenshot(&page, QStringLiteral("desktop-login-page"));
    }

    // Takes one page, opened without a link code, through its refusals in turn: Google, the form's
    // own rules, the service's answer, and last a good sign-in that has nothing to link.
    void pageRefusals()
    {
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        DesktopLoginBridgeScreen page(fx.scope(), std::nullopt);
        page.show();
        auto error = [&] { return page.findChild<QLabel *>("bridgeError")->text(); };

        page.findChild<QPushButton *>("googleButton")->click();
        QVERIFY(error().startsWith(QLatin1String("Google sign-in failed: ")));

        page.findChild<QPushButton *>("emailButton")->click();
        QVERIFY(!page.findChild<QPushButton *>("emailButton")->isVisible());
        // Blanks count as an empty address, and the five-character password below is one short of
        // the minimum of six. The form decides both on the spot, so the messages are compared
        // without waiting.
        page.findChild<QLineEdit *>("emailField")->setText(QStringLiteral("   "));
        page.findChild<QLineEdit *>("passwordField")->setText(QStringLiteral("12345"));
        page.findChild<QPushButton *>("signInButton")->click();
        QCOMPARE(page.findChild<QLabel *>("emailError")->text(), QStringLiteral("Required"));
        QCOMPARE(page.findChild<QLabel *>("passwordError")->text(), QStringLiteral("Min 6 characters"));

        page.findChild<QLineEdit *>("emailField")->setText(kEmail);
        // Ten characters pass the form's length rule, so this refusal has to come from the service
        // and is polled.
        page.findChild<QLineEdit *>("passwordField")->setText(QStringLiteral("wrong-pass"));
        page.findChild<QPushButton *>("signInButton")->click();
        QTRY_COMPARE(error(), QStringLiteral("Invalid email or password."));

        // Signed in, but there is no code to link.
        page.findChild<QLineEdit *>("passwordField")->setText(kPassword);
        page.findChild<QPushButton *>("signInButton")->click();
        QTRY_COMPARE(error(), QStringLiteral("No link code provided. Please try again from the desktop app."));
        QVERIFY(!page.isLinked());
    }

    // A sign-in or link that cannot reach its service says so in a plain sentence; the service's
    // words go to the log.
    void pageFailuresSayWhyPlainly_data()
    {
        // Picks which of the two services is cut off, and so at which of the page's two steps the
        // failure appears.
        QTest::addColumn<bool>("atTheLink"); // else at the sign-in
        QTest::addColumn<QString>("logged");
        QTest::addColumn<QString>("shown");
        const QString offline = QStringLiteral("The online service could not be reached. Check the internet connection and try again.");
        // The logged column is a regular expression that must find the host's name, while the
        // shown sentence leaves it out. Names under .invalid are reserved and never resolve, so
        // the row needs no network.
        QTest::newRow("the sign-in service out of reach") << false << "Desktop sign-in failed: .*unreachable.tolvex.invalid"
                                                          << QStringLiteral("Sign-in failed: ") + offline;
        QTest::newRow("the link service out of reach") << true << "generateDesktopToken failed: .*unreachable.tolvex.invalid"
                                                       << QStringLiteral("Failed to link desktop app: ") + offline;
    }

    // Points one service at an unreachable host, goes through the page as far as that service, and
    // checks both the log line and the sentence on the page.
    void pageFailuresSayWhyPlainly()
    {
        QFETCH(bool, atTheLink);
        QFETCH(QString, logged);
        QFETCH(QString, shown);
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        DesktopLoginBridgeScreen page(fx.scope(), QStringLiteral("ABCDEFGH"));
        page.show();
        const DeploymentConfig working = DeploymentConfig::current();
        // The configuration is global, so it is put back on every way out of the test, a failed
        // check included.
        const auto restore = qScopeGuard([&] { DeploymentConfig::setCurrent(working); });
        DeploymentConfig cut = working;
        (atTheLink ? cut.functionsBaseUrl : cut.identityBaseUrl) = QStringLiteral("http://unreachable.tolvex.invalid");
        // In the sign-in row the cut must be in force before the button is pressed; in the link
        // row it waits until the code check is showing.
        if (!atTheLink)
            DeploymentConfig::setCurrent(cut);
        page.findChild<QPushButton *>("emailButton")->click();
        page.findChild<QLineEdit *>("emailField")->setText(kEmail);
        page.findChild<QLineEdit *>("passwordField")->setText(kPassword);
        // Announced before the click that causes it. An announced message that never arrives fails
        // the test, so this line is the check that the details do reach the log.
        QTest::ignoreMessage(QtDebugMsg, QRegularExpression(logged));
        page.findChild<QPushButton *>("signInButton")->click();
        if (atTheLink) {
            QTRY_VERIFY(page.findChild<QPushButton *>("confirmLinkButton")->isVisible());
            DeploymentConfig::setCurrent(cut);
            page.findChild<QPushButton *>("confirmLinkButton")->click();
        }
        QTRY_COMPARE(page.error(), std::optional<QString>(shown));
        QVERIFY(!page.isLinked());
    }

    // The sign-in page's window closed while its sign-in runs: nothing reaches the page.
    void pageClosedWhileSigningIn()
    {
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        // Held by a unique_ptr so that the page can be destroyed at a chosen moment instead of at
        // the end of the scope.
        auto page = std::make_unique<DesktopLoginBridgeScreen>(fx.scope(), QStringLiteral("ABCDEFGH"));
        page->show();
        page->findChild<QPushButton *>("emailButton")->click();
        page->findChild<QLineEdit *>("emailField")->setText(kEmail);
        page->findChild<QLineEdit *>("passwordField")->setText(kPassword);
        page->findChild<QPushButton *>("signInButton")->click();
        // No event loop runs between the click and this line, so the sign-in is still waiting for
        // its answer when the page goes.
        page.reset();
        // Waits until the page's own tasks have run out, so a late answer that touched the
        // destroyed page would show up within this test.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("DesktopLoginBridge")), 0);
    }

    void pageCodeCheckAndDeadLinks()
    {
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        QWidget host; // the page on its route, inside the program's window
        // The host owns the page and deletes it, so the reference needs no delete. With a parent
        // and no cancel callback, a rejection leaves the page standing and shows an error, unlike
        // in the page's own window.
        auto &page = *new DesktopLoginBridgeScreen(fx.scope(), QStringLiteral("ABCDEFGH"), {}, &host);
        host.show();
        page.findChild<QPushButton *>("emailButton")->click();
        page.findChild<QLineEdit *>("emailField")->setText(kEmail);
        page.findChild<QLineEdit *>("passwordField")->setText(kPassword);
        page.findChild<QPushButton *>("signInButton")->click();
        QTRY_VERIFY(page.findChild<QPushButton *>("confirmLinkButton")->isVisible());

        // The codes differ: nothing is linked.
        page.findChild<QPushButton *>("rejectLinkButton")->click();
        QVERIFY(page.error()->contains(QLatin1String("did not match")));
        QVERIFY(!fx.serverRead("desktop_auth_sessions/ABCDEFGH"));

        // A code that no desktop is waiting with.
        page.findChild<QPushButton *>("signInButton")->click();
        QTRY_VERIFY(page.findChild<QPushButton *>("confirmLinkButton")->isVisible());
        page.findChild<QPushButton *>("confirmLinkButton")->click();
        QTRY_COMPARE(page.error(), std::optional<QString>(QStringLiteral("Failed to link desktop app. Please try again.")));
        QVERIFY(!page.isLinked());
    }

    // A session document that vanishes while the desktop waits is reported as expired; no clock or
    // timer is moved here, the removal alone ends the task.
    void sessionDeletedMeansExpired()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        PendingLink link = startLink(fx);
        fx.serverRemove(link.path);
        QVERIFY(!async::runSync(std::move(link.task)));
        QCOMPARE(fx.state().error, std::optional<QString>(QStringLiteral("Session expired. Please try again.")));
        QVERIFY(!fx.state().isLoading);
        QVERIFY(!fx.state().desktopLoginUrl);
        QCOMPARE(fx.state().desktopLinkCode, std::optional<QString>(link.code)); // a copy cannot clear it
        QVERIFY(fx.db().authContext().deviceKey.isEmpty());
    }

    // Covers two ways of getting no token: a status change that brings none, and the time limit.
    void noAnswerTimesOut()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        PendingLink link = startLink(fx);
        // "ready" without a token changes nothing.
        fx.serverUpdate(link.path, {{"status", "ready"}});
        // Makes sure that the listener has received the update; otherwise the address would still
        // be there only because nothing had arrived yet.
        test::waitForIdle(fx.db());
        QVERIFY(fx.state().desktopLoginUrl);

        // The limit runs out.
        QVERIFY(fx.fireTimer("desktopLinkLimit"));
        QVERIFY(!async::runSync(std::move(link.task)));
        QCOMPARE(fx.state().error, std::optional<QString>(QStringLiteral("Sign-in timed out. Please try again.")));
        QVERIFY(!fx.state().desktopLoginUrl && !fx.state().isLoading);
        QTRY_VERIFY(!fx.serverRead(link.path));
        QTRY_VERIFY(fx.db().authContext().deviceKey.isEmpty());
    }

    // An expired link's token is refused by the service even when a page tries to link it.
    void expiredLinkCannotBeLinked()
    {
        ScopedFixedClock clock(kLinkStart);
        SessionFixture fx;
        fx.accountWithShop();
        QVERIFY(fx.settle());
        PendingLink link = startLink(fx);
        // One second past the 600-second life: the link expired at 09:10:00 and the clock now says
        // 09:10:01.
        Clock::advance(std::chrono::seconds(601));
        LinkBrowser browser(fx);
        QCOMPARE(browser.link(link.code).value("success").toBool(), false);
        // The refused browser does not finish the desktop's task, so it is cancelled before the
        // fixture goes.
        fx.session().cancelDesktopAuth();
        QVERIFY(!async::runSync(std::move(link.task)));
    }

    void cancelEndsTheLinkWithoutAMessage()
    {
        SessionFixture fx;
        QVERIFY(fx.settle());
        PendingLink link = startLink(fx);
        // An older message is put in place first, to show that cancelling clears the error and
        // does not just refrain from adding one.
        fx.session().setError(QStringLiteral("old"));
        fx.session().cancelDesktopAuth();
        QVERIFY(!async::runSync(std::move(link.task)));
        const AuthState &state = fx.state();
        QVERIFY(!state.error && !state.isLoading);
        QVERIFY(!state.desktopLinkCode && !state.desktopLinkExpiresAt && !state.desktopLoginUrl);
        QTRY_VERIFY(!fx.serverRead(link.path));
        QTRY_VERIFY(fx.db().authContext().deviceKey.isEmpty());
    }

    // The page opens outside: a browser as an application window, else the default browser.
    void openingChain_data()
    {
        QTest::addColumn<bool>("browserFound");
        QTest::newRow("app window") << true;
        QTest::newRow("default browser") << false;
    }

    // Replaces the browser search, the process start and the address opener with recorders, so no
    // real browser starts and the order of preference can be read from the two lists.
    void openingChain()
    {
        QFETCH(bool, browserFound);
        SessionFixture fx;
        const QString address = QStringLiteral("https://app.example.in/app/desktop-login?code=ABCDEFGH&auto=google");
        QStringList started;
        QList<QUrl> opened;
        DesktopSignInOpener::setBrowserFinder([&]() -> std::optional<QString> {
            return browserFound ? std::optional<QString>(QStringLiteral("/usr/bin/chromium")) : std::nullopt;
        });
        DesktopSignInOpener::setProcessStarter([&](const QString &program, const QStringList &arguments) {
            started << program << arguments;
            return true;
        });
        os::Desktop::setUrlOpener([&](const QUrl &url) {
            opened << url;
            return true;
        });
        bool cancelled = false;
        WindowsWebViewLogin panel(address, QStringLiteral("ABCDEFGH"), [&] { cancelled = true; });
        panel.show();
        // The first opening happens without a click, so each list is compared after exactly one
        // attempt.
        QTRY_VERIFY(panel.browserOpened());
        QVERIFY(panel.initError());
        QVERIFY(!panel.findChild<QToolButton *>("openInBrowserButton")->isVisible());
        QVERIFY(panel.findChild<QWidget *>("browserPanel")->isVisible());
        if (browserFound) {
            // One start adds three entries, the program and its two arguments; the address travels
            // inside the --app argument, so the window has no separate address argument.
            QCOMPARE(started, (QStringList{"/usr/bin/chromium", "--app=" + address, "--window-size=500,700"}));
            QVERIFY(opened.isEmpty());
        } else {
            QVERIFY(started.isEmpty());
            QCOMPARE(opened, QList<QUrl>{QUrl(address)});
        }
        panel.findChild<QPushButton *>("openBrowserAgainButton")->click();
        // Opening again repeats the same route: two starts of three entries make 6, and two
        // addresses given to the default browser make 2.
        QCOMPARE(started.size() + opened.size(), browserFound ? 6 : 2);
        panel.findChild<QToolButton *>("cancelSignInButton")->click();
        QVERIFY(cancelled);
        os::Desktop::setUrlOpener({});
    }
};

QTEST_MAIN(TestDesktopLink)
#include "tst_desktop_link.moc"
