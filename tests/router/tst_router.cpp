/*
 * Runs the app router against session states the tests set by hand, and checks where it lands,
 * which page shows and what it leaves behind. The first table tests call the guard function
 * directly; most later ones build a Fixture, whose session feeds a gate, which the router asks
 * before it settles on a location. A test changes the session through the fixture, then looks at
 * the location, stack depth, current page, stored route or telemetry names. Tests about time fix
 * the clock before the router exists and tick the persistence by hand, so no real waiting decides
 * their result. Where a deleted page matters, pending deletions are flushed before its pointer is
 * read.
 */
#include "app_routes.h"
#include "platform/clock/clock.h"
#include "platform/async/run_sync.h"
#include "platform/prefs/prefs.h"
#include "platform/ui/modal_dialog.h"
#include "router/app_router.h"
#include "router/route_pages.h"
#include "router/route_persistence.h"
#include "router/session_gate.h"

#include "support/paint_counter.h"
#include "support/test_env.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QPointer>
#include <QStackedWidget>
#include <QThread>
#include <QtTest>

using namespace std::chrono_literals;
using namespace tolvex;

// Lets a SessionView travel through the test tables, which hold their cells as meta-type values;
// addColumn and QFETCH need it. The macro specialises a Qt template, so it stands at global scope,
// outside the namespaces.
Q_DECLARE_METATYPE(tolvex::SessionView)

namespace {

// These helpers name just the fields that matter, and the rest keep their defaults. A signed-out
// session is therefore the plain default value, and a field added with another default would
// change the meaning of the rows below. Designated initialisers must follow the order in which the
// fields are declared.
SessionView signedOut() { return {}; }
SessionView loading() { return {.isLoading = true}; }
SessionView shopReady() { return {.isLoggedIn = true, .isShopSetupComplete = true}; }
SessionView noShop() { return {.isLoggedIn = true}; }
SessionView demo() { return {.isLoggedIn = true, .isShopSetupComplete = true, .isDemoMode = true}; }
SessionView admin() { return {.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }
SessionView adminNoShop() { return {.isLoggedIn = true, .isAdmin = true}; }
// Differs from noShop() by the failure flag alone. Shop set-up reads as incomplete in both, so a
// guard that looked at the shop first would send this account to the set-up.
SessionView unreadableProfile() { return {.isLoggedIn = true, .profileLoadFailed = true}; }
// Carries both the demo and the admin flag, to show which one wins in the guard.
SessionView demoClaimingAdmin() { return {.isLoggedIn = true, .isShopSetupComplete = true, .isDemoMode = true, .isAdmin = true}; }

// A router over the program's route table with a session the test sets, prefs in a temporary
// folder and a recorder for the screens handed to telemetry.
struct Fixture {
    // Member order matters. The folder must exist before prefs takes a path in it, and the router
    // comes last so that it is destroyed first, while the session, gate, prefs and list that its
    // callbacks reach are still alive.
    test::TestEnv env;
    Prefs prefs{env.path(QStringLiteral("prefs.json"))};
    SessionView session;
    // Reads the member at the time of the call instead of keeping a copy made at construction. A
    // test can therefore change `session` silently and have the next query see it.
    SessionGate gate{[this] { return session; }};
    QStringList tracked;
    // Held by pointer because the route table, the tracker and the stored route have to be
    // prepared in the constructor body before the router is made.
    std::unique_ptr<AppRouter> router;

    // `built` names the route patterns that show a finished screen; the others keep the page
    // that says the section is not ready.
    explicit Fixture(SessionView start = shopReady(), std::optional<QString> lastRoute = std::nullopt,
                     const QStringList &built = {})
        : session(start)
    {
        // Written before the router is made, since the router takes its initial location from it.
        // With no value given the key stays absent, which is a different case from an empty string
        // stored under it.
        if (lastRoute)
            prefs.setString(QStringLiteral("last_route"), *lastRoute);
        // The three callbacks are, in order, the current screen, the start of its timing and the
        // end of it, as screenTimingEndsAfterTheFirstFrame shows. Here the first alone is
        // recorded, so `tracked` is a plain list of screen names.
        ScreenTracker tracker({[this](const QString &name) { tracked << name; }, {}, {}});
        RouteTable table = appRouteTable();
        for (const QString &pattern : built) {
            // Replaces the builder while the table is still local, so that even the first page the
            // router opens can be a built one. The object name carries the pattern, not the
            // address: /customer/cust_1 gives "built /customer/:id".
            table.setBuilder(pattern, [](const RouteContext &c) -> QWidget * {
                auto *page = new QWidget();
                page->setObjectName(QStringLiteral("built ") + c.pattern);
                return page;
            });
        }
        // The table and the tracker are moved in and must not be used here afterwards; later
        // changes to the routes go through routes(), as countBuilds does.
        router = std::make_unique<AppRouter>(std::move(table), gate, [this] { return &prefs; }, std::move(tracker));
        router->view()->resize(800, 600);
    }

    void setSession(SessionView next)
    {
        // The new value has to be in place before the gate is told, because whoever reacts to the
        // notification reads the session through the gate's callback.
        session = next;
        gate.notifyChanged();
    }
    QString pageName() const { return router->currentPage() ? router->currentPage()->objectName() : QString(); }
    QString pageText(const char *name) const
    {
        // Needs a current page, unlike pageName(). A missing label gives the same empty text as an
        // empty label, so a caller that must tell them apart has to look for the label itself.
        auto *label = router->currentPage()->findChild<QLabel *>(QLatin1String(name));
        return label ? label->text() : QString();
    }
};

// A section screen that counts what the router tells it.
class CountingSection : public QWidget, public KeptScreen {
public:
    // Plain counters for one instance: a section that is built anew starts again from zero, so a
    // total that keeps growing also shows that the same screen came back.
    int left = 0;
    int reentered = 0;
    void screenLeft() override { ++left; }
    void screenReentered() override { ++reentered; }
};

// /billing and /dashboard build kept sections, /khata a plain page; `builds` counts by pattern.
void countBuilds(Fixture &f, QMap<QString, int> &builds)
{
    // Swaps builders in a router that is already running. The page the fixture opened at its start
    // came from the old builder and is not counted, so the next visit to /billing is build number
    // one. The builders keep a reference to `builds`, which must stay alive as long as pages can
    // still be built.
    for (const char *pattern : {"/billing", "/dashboard", "/khata"}) {
        const QString name = QLatin1String(pattern);
        f.router->routes().setBuilder(name, [name, &builds](const RouteContext &) -> QWidget * {
            ++builds[name];
            // Implementing KeptScreen is what sets the two kinds of section apart here: /khata
            // gets a bare widget and is expected to be built again on a later visit.
            QWidget *page = name == QLatin1String("/khata") ? new QWidget() : new CountingSection();
            page->setObjectName(name);
            return page;
        });
    }
}

// Gives null for a page that is not a CountingSection. The callers read the counters without a
// check, so they pass only a /billing page built after countBuilds.
CountingSection *section(const QWidget *page) { return dynamic_cast<CountingSection *>(const_cast<QWidget *>(page)); }

} // namespace

// Each private slot is a test of its own, except those ending in _data: these fill a table, and
// the slot with the same name less that ending runs once for each row. Tests that need a router
// build their own Fixture, so no session or stored route passes from one to the next.
class TestRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // One row is a session and an address, with the redirect and the persist flag the guard should
    // answer. Each redirected row also expects persist to be false, so an address the user was
    // turned away from is not marked for remembering.
    void guardDecisions_data()
    {
        QTest::addColumn<SessionView>("session");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("redirect"); // empty: go ahead
        QTest::addColumn<bool>("persist");

        // While the session loads, an ordinary page is exchanged for the loading page. The
        // sign-in, registration and reset rows below stay where they are, as moving away would
        // take the form from someone in the middle of it.
        QTest::newRow("loading holds any page") << loading() << "/khata" << "/loading" << false;
        QTest::newRow("loading stays on loading") << loading() << "/loading" << "" << false;
        QTest::newRow("signing in keeps the sign-in page") << loading() << "/login" << "" << false;
        QTest::newRow("reset request keeps its page") << loading() << "/forgot-password" << "" << false;
        QTest::newRow("registering keeps its page") << loading() << "/register" << "" << false;
        // Already signed in but still loading: the missing shop flag may just not have arrived, so
        // the set-up waits on the loading page as well.
        QTest::newRow("loading while signed in holds the set-up") << SessionView{.isLoading = true, .isLoggedIn = true}
                                                                  << "/shop-setup" << "/loading" << false;
        QTest::newRow("signed out to login") << signedOut() << "/billing" << "/login" << false;
        QTest::newRow("signed out unknown page") << signedOut() << "/no-such-page" << "/login" << false;
        QTest::newRow("signed out on login") << signedOut() << "/login" << "" << false;
        QTest::newRow("signed out register") << signedOut() << "/register" << "" << false;
        // The query must not spoil the match: the path passed to the guard is /desktop-login,
        // while the full address still has its code.
        QTest::newRow("signed out desktop link") << signedOut() << "/desktop-login?code=AB12CD34" << "" << false;
        QTest::newRow("signed out admin login") << signedOut() << "/super-admin/login" << "" << false;
        // The admin page leads to the ordinary sign-in, although the admin sign-in of the row
        // above is open to a signed-out session too.
        QTest::newRow("signed out admin page") << signedOut() << "/super-admin/users" << "/login" << false;
        QTest::newRow("ready on login") << shopReady() << "/login" << "/billing" << false;
        QTest::newRow("ready on set-up") << shopReady() << "/shop-setup" << "/billing" << false;
        QTest::newRow("ready on khata") << shopReady() << "/khata" << "" << true;
        // The query is no obstacle to remembering; restoredLocation has the same address come back
        // whole.
        QTest::newRow("ready with query") << shopReady() << "/bills?from=2024-01-01" << "" << true;
        QTest::newRow("ready not admin") << shopReady() << "/super-admin/users" << "/billing" << false;
        // The admin sign-in turns a signed-in user to the home that fits the role: /billing here,
        // /super-admin for the admin sessions further down.
        QTest::newRow("ready not admin, admin login") << shopReady() << "/super-admin/login" << "/billing" << false;
        QTest::newRow("no shop to set-up") << noShop() << "/billing" << "/shop-setup" << false;
        QTest::newRow("no shop on login") << noShop() << "/login" << "/shop-setup" << false;
        QTest::newRow("no shop on set-up") << noShop() << "/shop-setup" << "" << false;
        QTest::newRow("demo bills") << demo() << "/bills" << "" << true;
        QTest::newRow("demo on login") << demo() << "/login" << "/billing" << false;
        // The demo flag outranks the admin flag: with both set, the console is refused just as for
        // a shop without operator rights.
        QTest::newRow("demo not admin") << demoClaimingAdmin() << "/super-admin" << "/billing" << false;
        QTest::newRow("admin console") << admin() << "/super-admin/users" << "" << true;
        QTest::newRow("admin login to console") << admin() << "/super-admin/login" << "/super-admin" << false;
        // An operator's account needs no shop for the console, and a set-up one for the store.
        QTest::newRow("admin without shop in the console") << adminNoShop() << "/super-admin/users" << "" << true;
        QTest::newRow("admin without shop to set-up") << adminNoShop() << "/billing" << "/shop-setup" << false;
        QTest::newRow("admin without shop on login") << adminNoShop() << "/login" << "/shop-setup" << false;
        QTest::newRow("admin without shop on set-up") << adminNoShop() << "/shop-setup" << "" << false;
        QTest::newRow("admin without shop, admin login") << adminNoShop() << "/super-admin/login" << "/super-admin" << false;
        // An unreadable profile is no missing shop: the loading page holds it with its retry.
        QTest::newRow("unreadable profile holds a section") << unreadableProfile() << "/khata" << "/loading" << false;
        QTest::newRow("unreadable profile never sets up") << unreadableProfile() << "/shop-setup" << "/loading" << false;
        // Unlike the row for a session still loading on /login, this one does not keep the sign-in
        // page: the account is signed in already and only its profile is missing.
        QTest::newRow("unreadable profile on sign-in") << unreadableProfile() << "/login" << "/loading" << false;
        QTest::newRow("unreadable profile stays on loading") << unreadableProfile() << "/loading" << "" << false;
    }
    // Calls the guard without a router, so a failing row points at the decision itself and not at
    // navigation or page building.
    void guardDecisions()
    {
        QFETCH(SessionView, session);
        QFETCH(QString, location);
        QFETCH(QString, redirect);
        QFETCH(bool, persist);
        // Starts empty for each row, with no held page that could change the answer.
        GuardMemory memory;
        // The guard takes the path without its query for matching, and the whole address beside
        // it. For /bills?from=2024-01-01 the path is /bills.
        const QString path = parseLocation(location).path;
        const GuardDecision decision = guardRedirect(session, memory, path, location);
        // No redirect becomes a null string, which compares equal to the empty cell of the table.
        QCOMPARE(decision.redirectTo.value_or(QString()), redirect);
        QCOMPARE(decision.persist, persist);
    }

    // The guard is asked while standing on the loading page, so the outcome depends on the
    // session, the page held meanwhile and the restored route. `pendingKept` tells whether the
    // held page survives the decision for a later step.
    void leavingTheLoadingPage_data()
    {
        QTest::addColumn<SessionView>("session");
        QTest::addColumn<QString>("pending");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("pendingKept");
        QTest::newRow("signed out drops the held page") << signedOut() << "/khata" << "/login" << false;
        QTest::newRow("ready goes to the held page") << shopReady() << "/khata" << "/khata" << false;
        // With nothing held, the target is the restored route, /products, that the test puts in
        // the guard's memory.
        QTest::newRow("ready without held page restores") << shopReady() << "" << "/products" << false;
        // The held page outlives the detour to the set-up, whereas a sign-out drops it and a
        // session that is ready uses it up.
        QTest::newRow("no shop keeps the held page") << noShop() << "/khata" << "/shop-setup" << true;
        // A refused page is forgotten as well as refused; if it were kept, it could be tried again
        // at a later step.
        QTest::newRow("held admin page, not admin") << shopReady() << "/super-admin/errors" << "/billing" << false;
        QTest::newRow("held admin page, admin") << admin() << "/super-admin/errors" << "/super-admin/errors" << false;
        QTest::newRow("held admin page, admin without shop") << adminNoShop() << "/super-admin/errors" << "/super-admin/errors" << false;
        // An operator who registered, or restarts, without a shop: the set-up, not a nameless shop.
        QTest::newRow("store page, admin without shop") << adminNoShop() << "" << "/shop-setup" << false;
        QTest::newRow("held store page, admin without shop") << adminNoShop() << "/khata" << "/shop-setup" << true;
        // The console is open to an operator even though the profile could not be read; the store
        // rows with an unreadable profile in guardDecisions stay on the loading page.
        QTest::newRow("unreadable profile, admin console") << SessionView{.isLoggedIn = true, .isAdmin = true, .profileLoadFailed = true}
                                                           << "/super-admin" << "/super-admin" << false;
    }
    void leavingTheLoadingPage()
    {
        QFETCH(SessionView, session);
        QFETCH(QString, pending);
        QFETCH(QString, target);
        QFETCH(bool, pendingKept);
        // The first value is the restored route and the second the held page. An empty cell has to
        // become no value at all, because an optional with an empty string in it would count as a
        // held page.
        GuardMemory memory{QStringLiteral("/products"), pending.isEmpty() ? std::nullopt : std::optional(pending)};
        const GuardDecision decision = guardRedirect(session, memory, routes::loading, routes::loading);
        QCOMPARE(decision.redirectTo.value_or(QString()), target);
        QCOMPARE(memory.pendingLocation.has_value(), pendingKept);
    }

    // Follows one start through the router: the stored route is remembered as the initial
    // location, the loading page shows in its place, and once the session is ready the held route
    // opens and is no longer pending.
    void loadingSessionHoldsTheRestoredRoute()
    {
        Fixture f(loading(), QStringLiteral("/khata"), {"/khata"});
        QCOMPARE(f.router->initialLocation(), QStringLiteral("/khata"));
        QCOMPARE(f.router->location(), QStringLiteral("/loading"));
        QCOMPARE(f.router->pendingLocation(), std::optional<QString>(QStringLiteral("/khata")));
        QCOMPARE(f.pageName(), QStringLiteral("loadingGuard"));
        auto *message = f.router->currentPage()->findChild<QLabel *>(QStringLiteral("splashMessage"));
        QVERIFY(message);
        QCOMPARE(message->text(), QStringLiteral("Loading..."));
        f.router->refresh(); // still loading: stays
        QCOMPARE(f.router->location(), QStringLiteral("/loading"));

        // The session says the link is slow while it loads: the page says so, then loading again.
        const QString slow = QStringLiteral("The connection is slow. Your shop is still loading…");
        // Looks the label up again at each call, since a new notice may replace the whole splash.
        // For a moment two labels of the same name can exist, so taking the first match could read
        // the old text.
        const auto shown = [&f] {
            // (A splash replaced goes on a later turn: the one not hidden is shown.)
            for (const QLabel *label : f.router->currentPage()->findChildren<QLabel *>(QStringLiteral("splashMessage"))) {
                if (!label->parentWidget()->isHidden())
                    return label->text();
            }
            return QString();
        };
        // Still loading, so the location must not move; only the message on the page changes with
        // the notice.
        f.setSession({.isLoading = true, .notice = slow});
        QCOMPARE(shown(), slow);
        f.setSession(loading());
        QCOMPARE(shown(), QStringLiteral("Loading..."));

        f.setSession(shopReady());
        QCOMPARE(f.router->location(), QStringLiteral("/khata"));
        QVERIFY(!f.router->pendingLocation());
    }

    void loadingPagePollsTheSession()
    {
        Fixture f(loading(), QStringLiteral("/dashboard"));
        f.router->view()->show();
        f.session = signedOut(); // changes without a notification: the page's poll finds it
        // Retries while events run, because the change is found by a poll and not by a call the
        // test makes.
        QTRY_COMPARE(f.router->location(), QStringLiteral("/login"));
        QVERIFY(!f.router->pendingLocation());
    }

    // Walks through a sign-in, a finished set-up and a sign-out, with the test never navigating
    // itself: each move comes from the gate's notification alone.
    void sessionChangesRunTheGuardAgain()
    {
        Fixture f(signedOut());
        QCOMPARE(f.router->location(), QStringLiteral("/login"));
        f.setSession(noShop());
        QCOMPARE(f.router->location(), QStringLiteral("/shop-setup"));
        f.setSession(shopReady());
        QCOMPARE(f.router->location(), QStringLiteral("/billing"));
        f.setSession(signedOut());
        QCOMPARE(f.router->location(), QStringLiteral("/login"));
    }

    void restoredLocation_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("initial");
        // A null string stands for a key that is not stored, while the next row stores an empty
        // one. Both must lead home, but by different ways through the prefs.
        QTest::newRow("absent") << QString() << "/billing";
        QTest::newRow("empty") << "" << "/billing";
        QTest::newRow("no leading slash") << "billing" << "/billing";
        QTest::newRow("a page with query") << "/bills?from=2024-01-01" << "/bills?from=2024-01-01";
    }
    void restoredLocation()
    {
        QFETCH(QString, stored);
        QFETCH(QString, initial);
        test::TestEnv env;
        Prefs prefs(env.path(QStringLiteral("prefs.json")));
        // isNull and not isEmpty, as otherwise the empty row would store nothing and repeat the
        // absent one.
        if (!stored.isNull())
            prefs.setString(QStringLiteral("last_route"), stored);
        QCOMPARE(RoutePersistence::restoredLocation(&prefs), initial);
        // Having no prefs at all is a permitted case too and gives the home page.
        QCOMPARE(RoutePersistence::restoredLocation(nullptr), QStringLiteral("/billing"));
    }

    void onlyTheLocationThatStaysASecondIsRemembered()
    {
        // Fixed before the fixture is built, so that times the router notes at its start come from
        // the same clock that the test moves on.
        ScopedFixedClock clock(Timestamp::fromMillis(1'700'000'000'000));
        Fixture f(shopReady(), std::nullopt, {"/khata", "/products", "/customer/:id"});
        f.router->go(QStringLiteral("/khata"));
        Clock::advance(400ms);
        f.router->go(QStringLiteral("/products"));
        Clock::advance(400ms);
        f.router->push(QStringLiteral("/customer/cust_1"));
        // The visits start at 0, 400 and 800 ms, and this brings the clock to 1799 ms. More than a
        // second has passed in all, but the last location has stood for 999 ms only, so the tick
        // must write nothing. One more millisecond makes it exactly 1000, which is enough.
        Clock::advance(999ms);
        f.router->persistence().tick();
        QVERIFY(!f.prefs.getString(QStringLiteral("last_route")));
        Clock::advance(1ms);
        f.router->persistence().tick();
        QCOMPARE(f.prefs.getString(QStringLiteral("last_route")), QStringLiteral("/customer/cust_1"));
    }

    void theRouteIsWrittenWithoutTheWindowWaiting()
    {
        ScopedFixedClock clock(Timestamp::fromMillis(1'700'000'000'000));
        Fixture f(shopReady(), std::nullopt, {"/khata"});
        // Filled from the thread that does the write and read by the test after waitForWrites(),
        // which is why the wait comes before any look at it.
        QThread *writer = nullptr;
        Prefs::setWriteObserverForTests([&writer] { writer = QThread::currentThread(); });
        f.router->go(QStringLiteral("/khata"));
        Clock::advance(1s);
        f.router->persistence().tick();
        f.prefs.waitForWrites();
        // Taken off before the local it refers to goes away. The observer is set on the class and
        // not on one Prefs, so a later test's write would otherwise still reach it.
        Prefs::setWriteObserverForTests({});
        QVERIFY(writer);
        QVERIFY(writer != QThread::currentThread());
        // Remembered across a restart: the file holds it.
        QCOMPARE(Prefs(f.prefs.filePath()).getString(QStringLiteral("last_route")), QStringLiteral("/khata"));
        // A write of the window's own after it keeps both.
        QVERIFY(f.prefs.setString(QStringLiteral("theme"), QStringLiteral("dark")));
        // Opens the same file afresh, so the check sees what is on disk and not what `f.prefs`
        // holds in memory. The second write must not have replaced the file with the theme alone.
        const Prefs reopened(f.prefs.filePath());
        QCOMPARE(reopened.getString(QStringLiteral("last_route")), QStringLiteral("/khata"));
        QCOMPARE(reopened.getString(QStringLiteral("theme")), QStringLiteral("dark"));
    }

    // Covers the set-up page, an unknown address and the sign-in page. After each has stood for
    // its time, the stored route must still be /billing or nothing newer.
    void pagesThatAreNeverRemembered()
    {
        ScopedFixedClock clock(Timestamp::fromMillis(1'700'000'000'000));
        Fixture f(noShop(), std::nullopt, {"/billing"});
        f.router->go(QStringLiteral("/khata")); // to the set-up
        f.setSession(shopReady());
        f.router->go(QStringLiteral("/no-such-page"));
        QCOMPARE(f.pageText("notFoundText"), QStringLiteral("Page not found: /no-such-page"));
        // The unknown page has now stood for two seconds, yet /billing is what gets written: the
        // unknown address does not take its place as the candidate, even though /billing was left
        // at once.
        Clock::advance(2s);
        f.router->persistence().tick();
        QCOMPARE(f.prefs.getString(QStringLiteral("last_route")), std::optional<QString>(QStringLiteral("/billing")));
        f.setSession(signedOut());
        Clock::advance(2s);
        f.router->persistence().tick();
        QCOMPARE(f.prefs.getString(QStringLiteral("last_route")), std::optional<QString>(QStringLiteral("/billing")));
    }

    void pagesNotBuiltYetAreNeverRemembered()
    {
        ScopedFixedClock clock(Timestamp::fromMillis(1'700'000'000'000));
        Fixture f(shopReady(), std::nullopt, {"/billing"});
        // Lets the built home page be stored first, so the loop below can show that an unfinished
        // page leaves a stored route alone instead of merely writing nothing.
        Clock::advance(2s);
        f.router->persistence().tick();
        QCOMPARE(f.prefs.getString(QStringLiteral("last_route")), std::optional<QString>(QStringLiteral("/billing")));
        // The first three open with the page that says they are not ready. The last is turned back
        // to /billing, as this session has no operator rights, and so must leave the same value.
        for (const char *location : {"/notifications", "/support", "/settings/general", "/super-admin"}) {
            f.router->go(QString::fromLatin1(location));
            Clock::advance(2s);
            f.router->persistence().tick();
            QCOMPARE(f.prefs.getString(QStringLiteral("last_route")), std::optional<QString>(QStringLiteral("/billing")));
        }
    }

    void aRememberedPageThatIsNotBuiltOpensHome_data()
    {
        QTest::addColumn<SessionView>("start");
        QTest::newRow("signed in") << shopReady();
        QTest::newRow("after loading") << loading();
    }
    void aRememberedPageThatIsNotBuiltOpensHome()
    {
        QFETCH(SessionView, start);
        // The stored address has a route but no finished screen, and the router falls back to
        // home. In the loading row the fallback has to happen when the held page is released and
        // not at construction.
        Fixture f(start, QStringLiteral("/notifications"), {"/billing"});
        f.setSession(shopReady());
        QCOMPARE(f.router->location(), QStringLiteral("/billing"));
        QCOMPARE(f.pageName(), QStringLiteral("built /billing"));

        // The counterpart: same address, same start, but built. It shows that the missing screen
        // caused the fallback and not the address.
        Fixture built(start, QStringLiteral("/notifications"), {"/notifications"});
        built.setSession(shopReady());
        QCOMPARE(built.router->location(), QStringLiteral("/notifications"));
    }

    // Each way back: the page's back arrow, Escape, Alt+Left and the mouse's back button.
    void everyPageOverAnotherHasAWayBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("arrow") << "arrow";
        QTest::newRow("escape") << "escape";
        QTest::newRow("alt+left") << "alt+left";
        QTest::newRow("mouse back button") << "mouse";
    }
    void everyPageOverAnotherHasAWayBack()
    {
        QFETCH(QString, how);
        Fixture f;
        f.router->view()->show();
        f.router->view()->activateWindow();
        // Key presses go to the focused widget of an active window, so the test must not send them
        // earlier.
        QVERIFY(QTest::qWaitForWindowActive(f.router->view()));
        auto goBack = [&] {
            QWidget *page = f.router->currentPage();
            if (how == QLatin1String("arrow")) {
                auto *arrow = page->findChild<QAbstractButton *>(QStringLiteral("pageBack"));
                // The arrow can exist and be hidden, as on a section, so finding it is not enough.
                QVERIFY(arrow && arrow->isVisible());
                arrow->click();
            } else if (how == QLatin1String("escape")) {
                QTest::keyClick(page, Qt::Key_Escape);
            } else if (how == QLatin1String("alt+left")) {
                QTest::keyClick(page, Qt::Key_Left, Qt::AltModifier);
            } else {
                QTest::mouseClick(page, Qt::BackButton);
            }
        };
        // Opens `open` on top of or in place of `start` and expects the way back to lead to
        // `start`. With push the earlier page lies below on the stack; with go it is replaced, and
        // the router has to remember where it came from.
        auto from = [&](const QString &start, const QString &open, bool push) {
            f.router->go(start);
            push ? f.router->push(open) : f.router->go(open);
            QVERIFY(f.router->canGoBack());
            f.router->currentPage()->setFocus();
            goBack();
            // Waits with retries, so a way back that takes effect on a later turn of the event
            // loop passes as well.
            QTRY_COMPARE(f.router->location(), start);
        };
        from(QStringLiteral("/khata"), QStringLiteral("/notifications"), true);
        from(QStringLiteral("/products"), QStringLiteral("/support"), true);
        from(QStringLiteral("/dashboard"), QStringLiteral("/settings/general"), false);
        from(QStringLiteral("/bills"), QStringLiteral("/customer/c1"), true);

        // A section is where back leads: it has no back arrow and Escape stays with the page.
        f.router->go(QStringLiteral("/khata"));
        QVERIFY(!f.router->canGoBack());
        // The arrow is looked up and must be there, only not visible; leaving it out of the page
        // altogether would break this line.
        QVERIFY(!f.router->currentPage()->findChild<QWidget *>(QStringLiteral("pageBack"))->isVisible());
        QTest::keyClick(f.router->currentPage(), Qt::Key_Escape);
        QCOMPARE(f.router->location(), QStringLiteral("/khata"));
    }

    // Escape on a page of the console stays there, wherever the console was opened from: over
    // the start ("/") an operator without a shop would be taken to the shop's set-up, and a
    // notice half written would be lost.
    void escapeStaysOnTheConsolesPages_data()
    {
        QTest::addColumn<SessionView>("session");
        QTest::addColumn<QString>("from");
        QTest::newRow("operator without a shop, over the start") << adminNoShop() << "/";
        QTest::newRow("operator with a shop, from the dashboard") << admin() << "/dashboard";
    }
    void escapeStaysOnTheConsolesPages()
    {
        QFETCH(SessionView, session);
        QFETCH(QString, from);
        Fixture f(session);
        f.router->view()->show();
        f.router->view()->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(f.router->view()));
        // Sets the place the console is opened from. The pages that follow are opened with go, so
        // a remembered origin is the one thing that could lead out again.
        f.router->go(from);
        for (const char *page : {"/super-admin", "/super-admin/notifications", "/super-admin/users/uid123"}) {
            f.router->go(QLatin1String(page));
            QCOMPARE(f.router->location(), QLatin1String(page));
            QVERIFY(!f.router->canGoBack());
            f.router->currentPage()->setFocus();
            QTest::keyClick(f.router->currentPage(), Qt::Key_Escape);
            // Sent after Escape on the same page, so neither key may leave it. Alt+Left does go
            // back from the pages in everyPageOverAnotherHasAWayBack.
            QTest::keyClick(f.router->currentPage(), Qt::Key_Left, Qt::AltModifier);
            QCOMPARE(f.router->location(), QLatin1String(page));
        }
    }

    // Pages opened with go leave nothing below them on the stack, so back relies on an origin the
    // router keeps. The steps check how that origin passes from page to page, where it ends, and
    // that it is lost on sign-out.
    void backFromPagesThatReplacedASection()
    {
        Fixture f(admin());
        f.router->go(QStringLiteral("/khata"));
        f.router->go(QStringLiteral("/settings/general"));
        f.router->go(QStringLiteral("/settings/hardware")); // another tab: back still leads to the section
        f.router->back();
        QCOMPARE(f.router->location(), QStringLiteral("/khata"));

        f.router->go(QStringLiteral("/dashboard"));
        f.router->go(QStringLiteral("/super-admin"));
        f.router->go(QStringLiteral("/super-admin/users"));
        // A pushed page does lead back into the console, since the console page lies under it; the
        // console page by itself has no way back.
        f.router->push(QStringLiteral("/notifications"));
        f.router->back();
        QCOMPARE(f.router->location(), QStringLiteral("/super-admin/users"));
        // The console's pages are where its back leads: it is left through "Back to Store".
        QVERIFY(!f.router->canGoBack());
        // A call with nowhere to go must be harmless: the location stays as it is.
        f.router->back();
        QCOMPARE(f.router->location(), QStringLiteral("/super-admin/users"));

        // Back from a page leads no further than home: no loop between two pages.
        f.router->go(QStringLiteral("/settings/general"));
        f.router->go(QStringLiteral("/notifications"));
        f.router->back();
        QCOMPARE(f.router->location(), QStringLiteral("/settings/general"));
        f.router->back();
        QCOMPARE(f.router->location(), QStringLiteral("/billing"));

        // Signed out, the operators' sign-in opened from the sign-in screen leads back to it; the
        // sign-in screen itself leads nowhere.
        Fixture out(signedOut());
        QCOMPARE(out.router->location(), QStringLiteral("/login"));
        QVERIFY(!out.router->canGoBack());
        out.router->go(QStringLiteral("/super-admin/login"));
        QVERIFY(out.router->canGoBack());
        out.router->back();
        QCOMPARE(out.router->location(), QStringLiteral("/login"));
        QVERIFY(!out.router->canGoBack());
        // Signing out from a page leaves no way back to it.
        Fixture in(shopReady());
        in.router->go(QStringLiteral("/settings/general"));
        in.setSession(signedOut());
        QCOMPARE(in.router->location(), QStringLiteral("/login"));
        QVERIFY(!in.router->canGoBack());

        // A page the start opens on leads home.
        Fixture restored(shopReady(), QStringLiteral("/support"), {"/support"});
        QCOMPARE(restored.router->location(), QStringLiteral("/support"));
        restored.router->back();
        QCOMPARE(restored.router->location(), QStringLiteral("/billing"));
    }

    void goPushAndPop()
    {
        Fixture f;
        QCOMPARE(f.router->location(), QStringLiteral("/billing"));
        // The frame's address is kept to show that changing sections swaps the content within one
        // frame; a rebuilt frame would be another object.
        QWidget *frame = f.router->view()->findChild<QWidget *>(QStringLiteral("shellFrame"));
        QVERIFY(frame);
        f.router->go(QStringLiteral("/khata"));
        QCOMPARE(f.router->location(), QStringLiteral("/khata"));
        QCOMPARE(f.router->depth(), 1u);
        QCOMPARE(f.router->view()->findChild<QWidget *>(QStringLiteral("shellFrame")), frame); // the frame stays
        QVERIFY(f.pageText("notReadyText").startsWith(QStringLiteral("Khata")));

        f.router->push(QStringLiteral("/notifications"));
        QCOMPARE(f.router->depth(), 2u);
        QCOMPARE(f.router->location(), QStringLiteral("/notifications"));
        QVERIFY(f.router->pop());
        QCOMPARE(f.router->location(), QStringLiteral("/khata"));
        // The last page cannot be popped: the call answers false and the location stays.
        QVERIFY(!f.router->pop());
        QCOMPARE(f.router->location(), QStringLiteral("/khata"));

        f.router->push(QStringLiteral("/support"));
        f.router->push(QStringLiteral("/support/T1"));
        // Three pages lie on the stack at this point. go drops them all, and depth is one again;
        // /settings itself has no page and is passed on to its first tab.
        f.router->go(QStringLiteral("/settings"));
        QCOMPARE(f.router->location(), QStringLiteral("/settings/general"));
        QCOMPARE(f.router->depth(), 1u);
        f.router->go(QStringLiteral("/settings/hardware"));
        QCOMPARE(f.router->location(), QStringLiteral("/settings/hardware"));
        f.router->go(QStringLiteral("/desktop-login?code=AB12"));
        QCOMPARE(f.router->location(), QStringLiteral("/billing")); // signed in: a sign-in route is left
    }

    // The frame keeps its kept sections while another section shows and shows the same screen
    // on the next visit; other sections are built anew; a page outside the frame takes the
    // frame and what it kept.
    void sectionsAreKeptForTheNextVisit()
    {
        Fixture f;
        QMap<QString, int> builds;
        countBuilds(f, builds);
        f.router->go(QStringLiteral("/billing"));
        // Turns null by itself when the widget is deleted, so it can tell a kept screen from a
        // dropped one without touching freed memory.
        QPointer<QWidget> billing = f.router->currentPage();
        QCOMPARE(builds.value("/billing"), 1);

        f.router->go(QStringLiteral("/dashboard"));
        QVERIFY(billing && billing->isHidden());
        QCOMPARE(section(billing)->left, 1);
        f.router->go(QStringLiteral("/khata"));
        f.router->go(QStringLiteral("/billing"));
        QCOMPARE(f.router->currentPage(), billing.data());
        QVERIFY(!billing->isHidden());
        // The first build does not count as a return; the counter moves with the visit that finds
        // the screen waiting.
        QCOMPARE(section(billing)->reentered, 1);
        f.router->go(QStringLiteral("/dashboard"));
        QCOMPARE(builds.value("/dashboard"), 1);
        f.router->go(QStringLiteral("/khata"));
        QCOMPARE(builds.value("/khata"), 2); // not a kept section

        // Entered again while it shows, or from a page pushed over it: the same screen.
        f.router->go(QStringLiteral("/billing"));
        f.router->go(QStringLiteral("/billing"));
        // One return was counted before. Coming from /khata makes two, and going to /billing while
        // it already shows makes three.
        QCOMPARE(section(billing)->reentered, 3);
        f.router->push(QStringLiteral("/notifications"));
        f.router->go(QStringLiteral("/billing"));
        QCOMPARE(f.router->depth(), 1u);
        QCOMPARE(f.router->currentPage(), billing.data());
        QCOMPARE(builds.value("/billing"), 1);

        f.router->go(QStringLiteral("/settings/general"));
        // The frame's deletion is deferred, so the pointer would still be set without this,
        // although the router has let go of the screen.
        test::flushDeletions();
        QVERIFY(!billing);
        f.router->go(QStringLiteral("/billing"));
        QCOMPARE(builds.value("/billing"), 2);
    }

    // A kept screen shows only in the session it was built in: another account, role or mode, or
    // a sign-out and in again, drops it; a session that stays the same keeps it.
    void keptScreensStayWithTheirSession_data()
    {
        QTest::addColumn<SessionView>("next");
        QTest::addColumn<bool>("kept");
        // Each of the other sessions is this one with a single field changed, so a row that drops
        // the screen names the field that caused it.
        SessionView start = shopReady();
        start.account = QStringLiteral("uid-a");
        SessionView other = start;
        other.account = QStringLiteral("uid-b");
        SessionView demoMode = start;
        demoMode.isDemoMode = true;
        SessionView operatorRights = start;
        operatorRights.isAdmin = true;
        QTest::newRow("the same session told again") << start << true;
        QTest::newRow("another account") << other << false;
        QTest::newRow("demo mode") << demoMode << false;
        QTest::newRow("operator rights") << operatorRights << false;
        QTest::newRow("signed out and in again") << signedOut() << false;
    }
    void keptScreensStayWithTheirSession()
    {
        QFETCH(SessionView, next);
        QFETCH(bool, kept);
        SessionView start = shopReady();
        // Must be the same account as in the table, or the row with the same session would turn
        // into a change of account.
        start.account = QStringLiteral("uid-a");
        Fixture f(start);
        QMap<QString, int> builds;
        countBuilds(f, builds);
        f.router->go(QStringLiteral("/billing"));
        QPointer<QWidget> billing = f.router->currentPage();
        // Leaves /billing hidden inside the frame, so the session changes while the kept screen is
        // out of sight and not the current page.
        f.router->go(QStringLiteral("/dashboard"));
        QVERIFY(billing);

        f.setSession(next);
        // The signed-out row signs in again with the very same session. The screen must be gone
        // all the same, as a sign-out lies between.
        if (!next.isLoggedIn) {
            QCOMPARE(f.router->location(), QStringLiteral("/login"));
            f.setSession(start);
        }
        test::flushDeletions();
        QCOMPARE(bool(billing), kept);
        f.router->go(QStringLiteral("/billing"));
        // For a dropped screen `billing` is null by now and the current page is not, so the
        // comparison is false, as the row expects.
        QCOMPARE(f.router->currentPage() == billing.data(), kept);
        QCOMPARE(builds.value("/billing"), kept ? 1 : 2);
    }

    // A question a page asked is closed as the router leaves the page, before the next page
    // shows: a page popped, every page of a signed-out shop (not left over the sign-in screen
    // with the shop's data until the page's deletion comes round), a kept section that stays
    // behind, hidden. Whoever waits for the answer hears "rejected".
    void leavingAPageClosesTheQuestionsItAsked_data()
    {
        QTest::addColumn<QString>("asker");  // pushed over /billing where it starts with '+'
        QTest::addColumn<QString>("leaving"); // "back", "sign-out", or where the router goes
        QTest::newRow("a page popped") << "+/notifications" << "back";
        QTest::newRow("a page of a signed-out shop") << "/khata" << "sign-out";
        QTest::newRow("a kept section left") << "/billing" << "/dashboard";
    }
    void leavingAPageClosesTheQuestionsItAsked()
    {
        QFETCH(QString, asker);
        QFETCH(QString, leaving);
        Fixture f;
        QMap<QString, int> builds;
        countBuilds(f, builds);
        f.router->view()->show();
        f.router->go(QStringLiteral("/billing"));
        if (asker.startsWith(QLatin1Char('+')))
            f.router->push(asker.mid(1));
        else
            f.router->go(asker);
        QPointer<QWidget> page = f.router->currentPage();
        QCoro::Task<int> answer = ui::showDialog(page, new QLabel(QStringLiteral("Delete this customer?")));
        // Searched from the window and not from the page that asked, because the dialog is found
        // among the window's children. It has to be closed on purpose when the page is left.
        QPointer<ui::ModalDialog> dialog = f.router->view()->window()->findChild<ui::ModalDialog *>();
        QVERIFY(dialog && dialog->isOpen());

        // Stays without a value until the first change of location, then keeps that first
        // observation. The later check asks for `false`, so it fails both when the dialog was
        // still open and when the signal did not come.
        std::optional<bool> openWhenNextShowed;
        QObject::connect(f.router.get(), &AppRouter::locationChanged, f.router.get(), [&] {
            if (!openWhenNextShowed)
                openWhenNextShowed = dialog && dialog->isOpen();
        });
        if (leaving == QLatin1String("back"))
            f.router->back();
        else if (leaving == QLatin1String("sign-out"))
            f.setSession(signedOut());
        else
            f.router->go(leaving);
        QCOMPARE(openWhenNextShowed, std::optional<bool>(false));
        // Runs the waiting task to its end. A dialog closed without an answer to its waiter would
        // leave the coroutine hanging, so the result matters as much as the closing.
        QCOMPARE(async::runSync(std::move(answer)), int(ui::ModalDialog::Rejected));
    }

    // A section entered while the window has a repaint waiting (a press on the menu entry, the
    // screen being left) is painted once, not once with that repaint and again for its widgets'
    // own requests.
    void anEnteredSectionPaintsOnce()
    {
        Fixture f;
        QMap<QString, int> builds;
        countBuilds(f, builds);
        f.router->go(QStringLiteral("/billing"));
        QWidget *billing = f.router->currentPage();
        // Child widgets ask for repaints of their own when the section shows again, which is what
        // could cause a second paint. They are made while /billing is current and belong to it.
        for (int i = 0; i < 3; ++i)
            new QLabel(QStringLiteral("Line %1").arg(i), billing);
        f.router->go(QStringLiteral("/dashboard"));
        f.router->view()->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.router->view()));
        // Attached while /billing is hidden behind the dashboard, so the counter starts before the
        // entry that is measured.
        test::PaintCounter paints(billing);

        // Once events of one kind were taken out of turn (as Qt and the program do, deleting the
        // screen left behind), a repaint asked for now stays ahead of later requests.
        test::flushDeletions();
        f.router->view()->window()->update();
        f.router->go(QStringLiteral("/billing"));
        // One pass might deliver the first paint and leave a later request in the queue. Further
        // passes give a second paint the chance to happen and be counted.
        for (int turn = 0; turn < 3; ++turn)
            QCoreApplication::sendPostedEvents();
        QCOMPARE(paints.count(), 1);
    }

    void routeParametersThatNameDocuments_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<bool>("known");
        QTest::newRow("plain id") << "/customer/customer_1700000000000_0a1b" << true;
        // The address has the right number of segments, but the decoded id would hold a slash, so
        // it cannot name one document.
        QTest::newRow("encoded slash") << "/customer/a%2Fb" << false;
        QTest::newRow("dot dot") << "/product/.." << false;
        QTest::newRow("reserved") << "/support/__all__" << false;
        // These two rows fix the limit: 129 characters are refused and 128 accepted.
        QTest::newRow("too long") << QStringLiteral("/product/") + QString(129, QLatin1Char('x')) << false;
        QTest::newRow("longest") << QStringLiteral("/product/") + QString(128, QLatin1Char('x')) << true;
        QTest::newRow("admin user") << "/super-admin/users/uid123" << true;
        QTest::newRow("extra segment") << "/customer/a/b" << false;
        QTest::newRow("settings tab") << "/settings/billing" << true;
    }
    void routeParametersThatNameDocuments()
    {
        QFETCH(QString, location);
        QFETCH(bool, known);
        Fixture f;
        // The two checks must agree: an address the router calls unknown shows the not-found page,
        // and a known one does not. The admin address is known, yet this session is sent away from
        // it; that still passes, because the page shown is not the not-found one.
        QCOMPARE(f.router->isKnownLocation(location), known);
        f.router->go(location);
        QCOMPARE(f.pageName() == QStringLiteral("notFoundPage"), !known);
    }

    void notFoundPageLeadsHome()
    {
        Fixture f;
        f.router->go(QStringLiteral("/no-such-page"));
        QCOMPARE(f.pageName(), QStringLiteral("notFoundPage"));
        auto *home = f.router->currentPage()->findChild<QPushButton *>(QStringLiteral("notFoundHome"));
        QVERIFY(home);
        home->click();
        // Retried, so the click may also be carried out on a later turn, when the page with the
        // button is free to go.
        QTRY_COMPARE(f.router->location(), QStringLiteral("/billing"));
    }

    void screensHandedToTelemetry()
    {
        // Every route that comes on top counts, the shell's sections and the console's pages
        // included; an address without a route has no name.
        Fixture f(admin());
        // The start already counts as a screen, so the list is not empty before the first
        // navigation.
        QCOMPARE(f.tracked, (QStringList{"/billing"}));
        f.router->push(QStringLiteral("/customer/c1"));
        f.router->push(QStringLiteral("/notifications"));
        f.router->pop();
        f.router->go(QStringLiteral("/dashboard"));
        f.router->go(QStringLiteral("/products"));
        f.router->go(QStringLiteral("/super-admin/users"));
        f.router->go(QStringLiteral("/super-admin/users/u1"));
        f.router->go(QStringLiteral("/no-such-page"));
        // Names are route patterns, so /customer/c1 is recorded as /customer/:id and the id stays
        // out of telemetry. The pattern appears twice because popping the notifications brings the
        // customer page to the top again. The unknown address adds no entry.
        QCOMPARE(f.tracked, (QStringList{"/billing", "/customer/:id", "/notifications", "/customer/:id", "/dashboard",
                                         "/products", "/super-admin/users", "/super-admin/users/:id"}));
    }

    // A start with a remembered session and route: the loading page, then the remembered
    // section, not the loading page alone.
    void aRestartRecordsTheRouteAfterTheLoadingPage()
    {
        Fixture f(loading(), QStringLiteral("/khata"), {"/khata"});
        // Recorded under its own name first; the held /khata must not be reported before it really
        // shows.
        QCOMPARE(f.tracked, (QStringList{"/loading"}));
        f.setSession(shopReady());
        QTRY_COMPARE(f.router->location(), QStringLiteral("/khata"));
        QCOMPARE(f.tracked, (QStringList{"/loading", "/khata"}));
    }

    // Uses the tracker without a router. Naming the screen and starting its timing happen within
    // track(), before the page is visible, while the end waits for the page to be shown.
    void screenTimingEndsAfterTheFirstFrame()
    {
        QStringList events;
        ScreenTracker tracker({[&](const QString &n) { events << "current " + n; },
                               [&](const QString &n) { events << "start " + n; },
                               [&](const QString &n) { events << "end " + n; }});
        QWidget page;
        page.resize(100, 100);
        tracker.track(QStringLiteral("/support"), &page);
        QCOMPARE(events, (QStringList{"current /support", "start /support"}));
        page.show();
        QTRY_COMPARE(events.size(), 3);
        QCOMPARE(events.last(), QStringLiteral("end /support"));
        // An empty name, as for an address without a route, adds no event and starts no timing.
        tracker.track(QString(), &page);
        QCOMPARE(events.size(), 3);
    }
};

// Makes the application object that widgets need, then runs the slots above. The generated moc
// code is included after it because the Q_OBJECT class is defined in a source file and not in a
// header.
QTEST_MAIN(TestRouter)
#include "tst_router.moc"
