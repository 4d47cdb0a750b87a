// The console's monitoring pages against the database: what they show, their filters and the
// changes they make.
#include "core/services/error_logging_service.h"
#include "core/theme/app_theme.h"
#include "core/services/performance_service.h"
#include "features/super_admin/providers/monitoring_providers.h"
#include "features/super_admin/screens/errors_screen.h"
#include "features/super_admin/screens/performance_screen.h"
#include "features/super_admin/screens/user_costs_screen.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/uptime_strip.h"
#include "models/theme_settings_model.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/os/desktop.h"
#include "platform/ui/snack_bar.h"
#include "platform/async/async.h"
#include "router/app_router.h"
#include "router/session_gate.h"
#include "support/fake_reachability.h"
#include "support/hostile_text.h"
#include "support/test_database.h"
#include "support/telemetry_fixture.h"
#include "support/test_env.h"
#include "support/waits.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

#include <sqlite3.h>

using namespace tolvex;
using docdb::Map;
using docdb::Value;

namespace {

// Checks the console's errors, performance and user costs pages as live widgets over a test
// document database, together with the plain functions that grade and format their figures. A page
// test usually stores records under a shop's account, opens the page as the owner through a real
// router, waits for the reads to arrive, then looks widgets up by object name. The account signed
// in to the database is shared state: it decides which writes and reads are accepted, so tests
// switch it on purpose and the order of those switches matters. The application scope lives as
// long as the fixture, so loaded figures can outlast a page that was popped.
constexpr std::int64_t kHour = 3600;

// An administrator on the console with one page pushed over a plain start page.
struct ConsoleFixture {
    ConsoleFixture() = default;
    // The callback prepares the document file before the fixture's database has it open.
    // writeBillsWithOneDamaged needs this, as it opens, edits and closes the same file itself.
    explicit ConsoleFixture(const std::function<void()> &beforeOpen) : f(test::TelemetryFixture::defaultNow(), beforeOpen) {}

    // Must stay the first member: `net` is initialised from its scope, and the pages in the router
    // are built on that scope. Members are destroyed in reverse order, so the router and its pages
    // go while the scope still exists.
    test::TelemetryFixture f;
    // The answer is fixed, whoever is signed in to the database. A test can therefore take the
    // database rights away by signing in as a shop while the gate goes on reporting an
    // administrator.
    SessionGate gate{[] { return SessionView{.isLoggedIn = true, .isShopSetupComplete = true, .isAdmin = true}; }};
    // Null until the first open(). The lookup helpers below dereference it without a check, so
    // they may only be used after that call; addError() does not need it.
    std::unique_ptr<AppRouter> router;
    test::FakeReachability *net = &test::installReachability(f.scope(), QNetworkInformation::Reachability::Online);

    // `refused`: the database refuses the page's reads, as it does every read while it cannot be
    // reached.
    void open(const QString &location, int width = 1280, bool refused = false)
    {
        // Every open leaves the owner signed in, whichever shop wrote records just before, so the
        // page's reads run with the administrator's rights.
        f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        // The second sign-in replaces the first. A plain shop has no right to the console's
        // records, which is how the reads come to fail with "the database refused this account".
        if (refused)
            f.signIn(QStringLiteral("shop-a"));
        // A later open reuses the router and its window, so `width` has no effect then. The scope
        // is the same too, which lets a test see whether a reopened page keeps its earlier
        // figures.
        if (router) {
            router->push(location);
            test::settleLayout();
            return;
        }
        RouteTable table;
        // The build functions run after this function has returned, so they capture this pointer
        // by value. It points into the fixture, which outlives the router, and not at a local.
        state::AppScope *scope = &f.scope();
        RouteDef start;
        start.pattern = QStringLiteral("/super-admin");
        // A bare widget is enough: the page only has to exist so that back() has somewhere to
        // land.
        start.build = [](const RouteContext &) { return new QWidget; };
        table.add(start);
        RouteDef errors;
        errors.pattern = QStringLiteral("/super-admin/errors");
        errors.build = [scope](const RouteContext &c) { return new ErrorsScreen(*scope, *c.router); };
        table.add(errors);
        RouteDef performance;
        performance.pattern = QStringLiteral("/super-admin/performance");
        performance.build = [scope](const RouteContext &c) { return new PerformanceScreen(*scope, *c.router); };
        table.add(performance);
        RouteDef costs;
        costs.pattern = QStringLiteral("/super-admin/user-costs");
        costs.build = [scope](const RouteContext &c) { return new UserCostsScreen(*scope, *c.router); };
        table.add(costs);
        router = std::make_unique<AppRouter>(std::move(table), gate, [] { return nullptr; });
        // The size is set before the page under test is pushed, so its first layout already
        // happens at the tested width.
        router->view()->resize(width, 900);
        router->view()->show();
        // go() establishes the start page and push() lays the tested page over it. Without the
        // first step, back() would have nothing to return to.
        router->go(QStringLiteral("/super-admin"));
        router->push(location);
        test::settleLayout();
    }

    // The connectivity says the database answers again after a spell without the network, during
    // which the operator's rights came back (the report that it was gone reads nothing again).
    void databaseBack()
    {
        // The sign-in has to fall between the two network changes. If it came after goOnline(),
        // the reads set off by the return of the network could still run as the shop and be
        // refused again.
        net->goOffline();
        f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        net->goOnline();
    }

    // Collects the sentences of the sections that currently show a failure, in the order the
    // widget tree yields them. Hidden labels are skipped, so an empty list means that no failure
    // is on display.
    QStringList failureTexts()
    {
        QStringList texts;
        for (QLabel *text : router->view()->findChildren<QLabel *>(QStringLiteral("readFailureText"))) {
            if (text->isVisible())
                texts << text->text();
        }
        return texts;
    }

    // Returns the first visible widget with this object name and of type T, or null. Qt counts a
    // widget as visible only if its ancestors are shown as well, while one merely scrolled out of
    // view still counts. A null result is what the "must not be shown" checks rely on.
    template<typename T = QWidget>
    T *shown(const char *name)
    {
        for (T *w : router->view()->findChildren<T *>(QLatin1String(name))) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    // A missing label and an empty one both give an empty string, so a comparison with an expected
    // text fails cleanly, and can be retried while the page is still loading.
    QString text(const char *name)
    {
        auto *label = shown<QLabel>(name);
        return label ? label->text() : QString();
    }
    // Reads the colour from the card's `gradeColor` property instead of sampling pixels. A card
    // that is not shown yields an invalid colour.
    QColor grade(const char *card)
    {
        auto *w = shown(card);
        return w ? w->property("gradeColor").value<QColor>() : QColor();
    }
    // The value label has the same object name in each card, so the search has to start from the
    // card and not from the whole page.
    QString cardValue(const char *card)
    {
        auto *w = shown(card);
        auto *label = w ? w->findChild<QLabel *>(QStringLiteral("cardValue")) : nullptr;
        return label ? label->text() : QString();
    }
    // Gives the text of the snack bar showing now, or an empty string when there is none, so it
    // can be polled until the message appears.
    QString snack()
    {
        auto *bar = ui::SnackBarHost::of(router->view())->current();
        return bar ? bar->text() : QString();
    }
    void click(const char *name)
    {
        // A failed QVERIFY2 returns from this helper only: the test is marked as failed but its
        // next lines still run. The check also keeps the null pointer from being dereferenced.
        auto *button = shown<QAbstractButton>(name);
        QVERIFY2(button, name);
        button->click();
    }

    // A stored error entry written by its shop.
    QString addError(const QString &uid, const Map &fields, Timestamp at)
    {
        // The entry is written under the shop's own account, and the owner is signed in again
        // before returning. A test that needs to go on as a shop must sign in once more after this
        // call.
        f.signIn(uid);
        ErrorLogEntry base;
        base.message = QStringLiteral("error");
        base.platform = QStringLiteral("windows");
        base.appVersion = QStringLiteral("1.0.0");
        base.userId = uid;
        base.timestamp = at;
        Map data = base.toFirestore();
        // The test's fields go in last and replace the defaults. They may hold values a real entry
        // would not have, such as the number 404 as the message, which makes the entry unreadable.
        for (const auto &[key, value] : fields)
            data.insert(key, value);
        // Waiting for the write here matters, because the account changes on the next line and the
        // entry has to be stored under the shop's sign-in.
        const auto ref = async::runSync(f.db().collection(QStringLiteral("error_logs")).add(std::move(data)));
        f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        return ref.id();
    }
};

// Null once the page has been removed from the router's view. Callers that use the result directly
// need the page to be open.
ErrorsScreen *errorsScreen(ConsoleFixture &c) { return c.router->view()->findChild<ErrorsScreen *>(); }

// One message for each card, in page order. A card stands for a group of entries and gives its
// latest one: "Timeout 1" and "Timeout 2" share a hash, so only "Timeout 2" is listed.
QStringList shownMessages(ConsoleFixture &c)
{
    QStringList messages;
    for (ErrorGroupCard *card : errorsScreen(c)->cards())
        messages << card->group().latestEntry.message;
    return messages;
}

// True whenever no loading box is visible, which says nothing about what was loaded. Tests
// therefore pair it with a check for cards when they depend on them.
bool listSettled(ConsoleFixture &c) { return !c.shown("loadingBox"); }

// Three bills of a shop in the data folder's document file, the second one's stored data then
// damaged (as a bad disk leaves it), with the database closed.
void writeBillsWithOneDamaged()
{
    {
        // The inner block ends the life of the scope, and of the database installed in it, before
        // the file is opened directly through SQLite below.
        state::AppScope scope;
        docdb::DocumentDatabase &db = test::installTestDatabase(scope);
        test::signInForRules(db, QStringLiteral("shop-a"));
        for (const char *id : {"b0", "b1", "b2"})
            async::runSync(db.doc(QStringLiteral("users/shop-a/bills/") + QLatin1String(id)).set(Map{{"total", 10}}));
        // Lets the database finish its outstanding work, so that all three bills are settled
        // before it is closed.
        async::runSync(db.whenIdle());
    }
    sqlite3 *raw = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(test::testDatabasePath()).constData(), &raw), SQLITE_OK);
    // Only the stored data of b1 is overwritten; its row and id stay. The document can thus still
    // be found and named, while b0 and b2 remain readable.
    QCOMPARE(sqlite3_exec(raw, "UPDATE documents SET data=x'0105' WHERE id='b1'", nullptr, nullptr, nullptr), SQLITE_OK);
    // The raw connection is closed before returning, since the fixture opens the same file next.
    sqlite3_close(raw);
}

} // namespace

// Qt Test runs each private slot as a test, except that initTestCase runs once before the others
// and a slot ending in `_data` supplies the rows for the slot it is named after. Page tests build
// their own ConsoleFixture, so accounts and routers are not carried from one to the next.
class TestMonitoringScreens : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The theme is applied once, before any test builds a widget.
    void initTestCase() { AppTheme::apply(AppTheme::build(ThemeSettingsModel(), Brightness::light)); }

    void classificationAndTimeAgo()
    {
        // The time is passed to both functions as an argument, so the edges can be hit to the
        // second without depending on the running clock.
        const Timestamp now = Timestamp::fromLocalDate(QDate(2026, 12, 14), QTime(12, 0));
        GroupedError group;
        group.latestEntry.resolved = true;
        group.resolutionStatus = ResolutionStatus::resolved;
        // One minute short of 24 hours still counts as resolved now, while exactly 24 hours is
        // already previously resolved: the limit itself belongs to the older section.
        group.resolvedAt = now.addSecs(-(24 * kHour - 60));
        QCOMPARE(classifyError(group, now), ErrorSection::resolvedNow);
        group.resolvedAt = now.addSecs(-24 * kHour);
        QCOMPARE(classifyError(group, now), ErrorSection::previouslyResolved);
        // A recurrence outranks the resolved flag, which is still true here. The reverse case
        // follows: a settled status does not help when the latest entry is unresolved. Either one
        // alone makes the group active.
        group.resolutionStatus = ResolutionStatus::recurred;
        QCOMPARE(classifyError(group, now), ErrorSection::active);
        group.resolutionStatus = ResolutionStatus::neverRecurred;
        group.latestEntry.resolved = false;
        QCOMPARE(classifyError(group, now), ErrorSection::active);

        // A time 30 seconds in the future, as clocks that disagree can produce, reads as "just
        // now" and not as a negative age.
        QCOMPARE(formatTimeAgo(now.addSecs(30), now), QStringLiteral("just now"));
        QCOMPARE(formatTimeAgo(now.addSecs(-59), now), QStringLiteral("just now"));
        QCOMPARE(formatTimeAgo(now.addSecs(-60), now), QStringLiteral("1m ago"));
        // 23 hours and 3599 seconds is one second short of a day and still gives 23h, so ages are
        // cut down and not rounded. From seven days on, the date replaces the age.
        QCOMPARE(formatTimeAgo(now.addSecs(-23 * kHour - 3599), now), QStringLiteral("23h ago"));
        QCOMPARE(formatTimeAgo(now.addSecs(-6 * 24 * kHour), now), QStringLiteral("6d ago"));
        QCOMPARE(formatTimeAgo(now.addSecs(-7 * 24 * kHour), now), QStringLiteral("Dec 7"));
    }

    void uptimeGradesAndBarTooltips()
    {
        // Thirty consecutive days, 15 November to 14 December, all without errors. Each day needs
        // an entry even at zero, as the percentage is taken over the days in the map.
        std::map<Timestamp, std::int64_t> days;
        for (int i = 0; i < 30; ++i)
            days[Timestamp::fromLocalDate(QDate(2026, 11, 15).addDays(i))] = 0;
        QCOMPARE(QString::number(uptimePercent(days), 'f', 1), QStringLiteral("100.0"));
        // Uptime is the share of days without errors: one bad day leaves 29 of 30, or 96.7%. A
        // second leaves 28 of 30, or 93.3%, although it has six errors and the first has one, so
        // the number of errors in a day does not weigh in.
        days.begin()->second = 1;
        QCOMPARE(QString::number(uptimePercent(days), 'f', 1), QStringLiteral("96.7"));
        std::next(days.begin())->second = 6;
        QCOMPARE(QString::number(uptimePercent(days), 'f', 1), QStringLiteral("93.3"));

        const UptimeStrip strip({{Timestamp::fromLocalDate(QDate(2026, 12, 13)), 1},
                                 {Timestamp::fromLocalDate(QDate(2026, 12, 14)), 0},
                                 {Timestamp::fromLocalDate(QDate(2026, 12, 15)), 2}});
        QCOMPARE(strip.toolTipOf(0), QStringLiteral("Dec 13: 1 error"));
        QCOMPARE(strip.toolTipOf(1), QStringLiteral("Dec 14: 0 errors"));
        QCOMPARE(strip.toolTipOf(2), QStringLiteral("Dec 15: 2 errors"));
        // One to five errors share a colour and the sixth changes it.
        QCOMPARE(UptimeStrip::colorFor(5), UptimeStrip::colorFor(1));
        QVERIFY(UptimeStrip::colorFor(6) != UptimeStrip::colorFor(5));
    }

    void errorsPageShowsFiltersAndResolves_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 420;
    }

    void errorsPageShowsFiltersAndResolves()
    {
        QFETCH(int, width);
        ConsoleFixture c;
        const Timestamp now = Clock::now();
        // Both "Timeout" entries carry hash h1 but come from different shops, so they should form
        // one card with a count of 2 and 2 affected users. The later one supplies the message and
        // the recurring mark.
        c.addError(QStringLiteral("shop-a"), Map{{"message", "Timeout 1"}, {"errorHash", "h1"}, {"severity", "critical"}},
                   now.addSecs(-3 * kHour));
        c.addError(QStringLiteral("shop-b"),
                   Map{{"message", "Timeout 2"}, {"errorHash", "h1"}, {"severity", "critical"}, {"isRecurring", true},
                       {"route", "/billing"}, {"stackTrace", "#0 saveBill\n#1 main"}},
                   now.addSecs(-2 * kHour));
        // Resolved one hour ago, which places it in the resolved now section; the "Old fault"
        // entry below was resolved 72 hours ago and so belongs to the older one.
        c.addError(QStringLiteral("shop-a"), Map{{"message", "Paper out"}, {"errorHash", "h2"}, {"severity", "warning"}, {"platform", "linux"},
                                                 {"resolved", true}, {"resolutionStatus", "resolved"},
                                                 {"resolvedAt", now.addSecs(-kHour)}},
                   now.addSecs(-5 * kHour));
        c.addError(QStringLiteral("shop-c"), Map{{"message", "Old fault"}, {"errorHash", "h3"}, {"platform", "android"},
                                                 {"resolved", true}, {"resolutionStatus", "neverRecurred"},
                                                 {"resolvedAt", now.addSecs(-72 * kHour)}},
                   now.addSecs(-96 * kHour));
        c.addError(QStringLiteral("shop-d"), Map{{"message", 404}}, now.addSecs(-kHour)); // unreadable
        // One recorded start gives the health summary something to set the errors against.
        c.f.addRecord(QStringLiteral("app_health"), Map{{"startupTimeMs", 900}, {"platform", "windows"}});

        c.open(QStringLiteral("/super-admin/errors"), width);
        // The list, the health card and the uptime badge are waited for together, because the
        // comparisons that follow do not retry.
        QTRY_VERIFY(listSettled(c) && c.shown("healthCard") && c.shown("uptimeBadge"));
        QCOMPARE(c.text("healthTitle"), QStringLiteral("Issues Detected")); // 4 errors over 1 start
        // The four are the two timeouts, "Paper out" and the entry that cannot be read, all under
        // 24 hours old. "Old fault", at 96 hours, is left out. An unreadable entry thus still
        // counts as an error here.
        QCOMPARE(c.text("healthLine"), QStringLiteral("Uptime: 24h · Errors (24h): 4"));
        // Errors fall on two of the thirty days, today and four days ago: 28 / 30 = 93.3%.
        QCOMPARE(c.text("uptimeBadge"), QStringLiteral("93.3%"));
        QVERIFY(c.text("unreadableNote").startsWith(QStringLiteral("1 error log could not be read")));
        // Three hashes give three cards. The unreadable entry has no card and appears only in the
        // note checked above.
        QCOMPARE(shownMessages(c), QStringList({"Timeout 2", "Paper out", "Old fault"}));
        ErrorGroupCard *fault = errorsScreen(c)->cards().first();
        QVERIFY(fault->findChild<QLabel *>(QStringLiteral("recurringBadge")));
        QCOMPARE(fault->findChild<QLabel *>(QStringLiteral("countBadge"))->text(), QStringLiteral("×2"));
        QCOMPARE(fault->findChild<QLabel *>(QStringLiteral("affectedUsers"))->text(), QStringLiteral("2"));
        test::saveScreenshot(c.router->view(), width > 600 ? QStringLiteral("errors_wide") : QStringLiteral("errors_narrow"));
        // Chips wider than the page scroll sideways on a slim bar below them, not the platform's.
        auto *filterBar = c.shown<QScrollArea>("filterBar");
        QVERIFY(filterBar);
        QScrollBar *sideways = filterBar->horizontalScrollBar();
        // The chips fit at 1280 but not at 420, so the sideways bar is expected in the narrow run
        // only.
        QCOMPARE(sideways->isVisible(), width < 900);
        if (sideways->isVisible()) {
            QVERIFY(sideways->height() <= 6);
            // The viewport must keep the full height of the chips, otherwise the bar would cut
            // into them.
            QVERIFY(filterBar->viewport()->height() >= filterBar->widget()->sizeHint().height());
        }

        // Filters: a section, a platform toggled twice, and the empty category.
        c.click("chipOldResolved");
        QCOMPARE(shownMessages(c), QStringList{"Old fault"});
        // Section and platform filters apply together: "Old fault" was recorded on android, so
        // adding the Windows chip leaves nothing. A second click on the chip takes the filter off
        // again.
        c.click("chipWindows");
        QCOMPARE(shownMessages(c), QStringList());
        QTRY_COMPARE(c.text("emptyTitle"), QStringLiteral("No errors in this category"));
        QCOMPARE(c.text("emptySubtitle"), QStringLiteral("All clear!"));
        c.click("chipWindows");
        QCOMPARE(shownMessages(c), QStringList{"Old fault"});
        // The platform this desktop program records on Linux has a filter of its own.
        c.click("chipResolved");
        c.click("chipLinux");
        QCOMPARE(shownMessages(c), QStringList{"Paper out"});
        c.click("chipLinux");
        // The platform chip was switched off and the section goes back to all, so that the
        // recurring filter is tested on its own.
        c.click("chipAll");
        c.click("chipRecurring");
        QCOMPARE(shownMessages(c), QStringList{"Timeout 2"});
        c.click("chipRecurring");

        // Copy the report.
        fault = errorsScreen(c)->cards().first();
        // The card is looked up again just above, because the filter clicks may have rebuilt the
        // list since it was first fetched.
        fault->findChild<QToolButton *>(QStringLiteral("copyReportButton"))->click();
        QVERIFY(os::Desktop::clipboardText().contains(QStringLiteral("Message:       Timeout 2")));
        QCOMPARE(c.snack(), QStringLiteral("Error report copied to clipboard"));

        // Resolve the group of two through its drop-down: every open entry of the hash.
        QComboBox *status = fault->statusBox();
        const int resolvedIndex = status->findText(QStringLiteral("Resolved"));
        // Qt emits `activated` only when a user picks an item, not when the index is set from
        // code, so the signal is emitted by hand to stand for the choice.
        Q_EMIT status->activated(resolvedIndex);
        // Two errors, although the card shows one message: the change covers both entries stored
        // under h1.
        QTRY_COMPARE(c.snack(), QStringLiteral("✅ Resolved 2 errors → Resolved Now"));
        // Resolving makes the list load again. Waiting for cards keeps the next click from acting
        // on a list that is still empty.
        QTRY_VERIFY(listSettled(c) && !errorsScreen(c)->cards().isEmpty());
        c.click("chipResolved");
        // The group has moved to the section that "Paper out" was already in, so both are listed
        // under the one chip.
        QTRY_COMPARE(shownMessages(c), QStringList({"Timeout 2", "Paper out"}));
    }

    void performanceGradesAtTheirEdges()
    {
        using namespace performanceGrades;
        // Each limit belongs to the slower grade: 299 ms is fast, 300 ms is OK and 600 ms is slow.
        // Colour and badge have to change at the same values.
        QCOMPARE(screenLoad(299), adminUi::colors::blue());
        QCOMPARE(screenBadge(299), QStringLiteral("Fast"));
        QCOMPARE(screenLoad(300), adminUi::colors::orange());
        QCOMPARE(screenBadge(300), QStringLiteral("OK"));
        QCOMPARE(screenLoad(600), adminUi::colors::red());
        QCOMPARE(screenBadge(600), QStringLiteral("Slow!"));
        // Cards and rows share the 200 ms limit but not the colour of a good figure: teal on the
        // card, green in the row.
        QCOMPARE(latencyCard(199), adminUi::colors::teal());
        QCOMPARE(latencyRow(199), adminUi::colors::green());
        QCOMPARE(latencyCard(200), adminUi::colors::orange());
        QCOMPARE(latencyRow(200), adminUi::colors::orange());
        QCOMPARE(latencyCard(500), adminUi::colors::red());
        // Here higher is better and the limit belongs to the better grade: 99 is green, 95 is
        // orange, 94 is red.
        QCOMPARE(successRate(99), adminUi::colors::green());
        QCOMPARE(successRate(95), adminUi::colors::orange());
        QCOMPARE(successRate(94), adminUi::colors::red());
        // The grade uses the exact figure, not the displayed one: 98.96 is printed as 99.0 yet
        // stays orange, because it is below 99.
        QCOMPARE(crashFree(98.96), adminUi::colors::orange());
        QCOMPARE(QString::number(98.96, 'f', 1), QStringLiteral("99.0"));
        QCOMPARE(crashFree(99), adminUi::colors::green());
        QCOMPARE(crashFree(94.9), adminUi::colors::red());
        QCOMPARE(breadcrumbAge(59), QStringLiteral("59s ago"));
        QCOMPARE(breadcrumbAge(60), QStringLiteral("1m ago"));
        QCOMPARE(breadcrumbAge(3600), QStringLiteral("1h ago"));
    }

    void performancePageWithoutRecords_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 420;
    }

    void performancePageWithoutRecords()
    {
        QFETCH(int, width);
        ConsoleFixture c;
        // Breadcrumbs are kept by the service in this program and not in the fixture's database,
        // so they can be there while the database holds no records.
        for (int i = 0; i < 50; ++i)
            PerformanceService::addBreadcrumb(QStringLiteral("Navigated to /screen%1").arg(i), BreadcrumbType::navigation);
        c.open(QStringLiteral("/super-admin/performance"), width);
        QTRY_VERIFY(c.shown("crashFreeCard") && c.shown("operationsCard") && c.shown("screenCard"));
        // With nothing recorded the crash-free share is a full 100%, while the averages and the
        // success rate have no value to give and show N/A in grey.
        QCOMPARE(c.cardValue("crashFreeCard"), QStringLiteral("100.0%"));
        QCOMPARE(c.grade("crashFreeCard"), adminUi::colors::green());
        for (const char *card : {"avgScreenLoadCard", "avgLatencyCard", "successRateCard"}) {
            QCOMPARE(c.cardValue(card), QStringLiteral("N/A"));
            QCOMPARE(c.grade(card), adminUi::colors::grey());
        }
        QTRY_COMPARE(c.text("breadcrumbCount"), QStringLiteral("50 total breadcrumbs"));
        // The count covers all 50 breadcrumbs, but only 10 of them get a row.
        QCOMPARE(c.router->view()->findChildren<QWidget *>(QStringLiteral("breadcrumbRow")).size(), 10);
        // Equal y positions mean that the first and last cards share a row, expected only above
        // 900 pixels. It is retried because the layout may settle after the cards appear.
        QTRY_COMPARE(c.shown("crashFreeCard")->y() == c.shown("successRateCard")->y(), width > 900);
        test::saveScreenshot(c.router->view(), width > 600 ? QStringLiteral("performance_empty_wide")
                                                           : QStringLiteral("performance_empty_narrow"));
        c.click("clearBreadcrumbs");
        QTRY_COMPARE(c.text("emptyTitle").isEmpty(), false);
        // Clearing must empty the service's own list, not just the rows on the page.
        QVERIFY(PerformanceService::getBreadcrumbs().empty());
    }

    void performancePageGradesAndKeepsItsFigures()
    {
        ConsoleFixture c;
        c.f.signIn(QStringLiteral("shop-a"));
        // The average is (2500 + 300 + 299) / 3 = 1033 ms, which is red, while each screen on its
        // own falls into a different grade.
        for (const auto &[screen, ms] : {std::pair{"/billing", 2500}, std::pair{"/khata", 300}, std::pair{"/products", 299}})
            c.f.addRecord(QStringLiteral("screen_performance"),
                          Map{{"screenName", QString::fromLatin1(screen)}, {"loadTimeMs", ms}});
        // Two of three calls succeed, giving 67%, well under the 95 limit and so red. The latency
        // of exactly 200 ms sits on the limit and is orange.
        for (int i = 0; i < 3; ++i)
            c.f.addRecord(QStringLiteral("network_metrics"),
                          Map{{"operation", "saveBill"}, {"type", "firestore"}, {"latencyMs", 200}, {"success", i != 2}});
        c.f.addRecord(QStringLiteral("app_health"), Map{{"startupTimeMs", 800}});
        c.open(QStringLiteral("/super-admin/performance"));
        QTRY_COMPARE(c.cardValue("avgScreenLoadCard"), QStringLiteral("1033ms"));
        QCOMPARE(c.grade("avgScreenLoadCard"), adminUi::colors::red());
        QTRY_COMPARE(c.cardValue("avgLatencyCard"), QStringLiteral("200ms"));
        QCOMPARE(c.grade("avgLatencyCard"), adminUi::colors::orange());
        QCOMPARE(c.cardValue("successRateCard"), QStringLiteral("67%"));
        QCOMPARE(c.grade("successRateCard"), adminUi::colors::red());
        QCOMPARE(c.text("measurementCount"), QStringLiteral("3 measurements (24h)"));
        QStringList order;
        QStringList badges;
        for (QWidget *row : c.router->view()->findChildren<QWidget *>(QStringLiteral("screenRow"))) {
            order << row->property("screenName").toString();
            badges << row->findChild<QLabel *>(QStringLiteral("screenBadge"))->text();
        }
        // The slowest screen comes first, and the first bar is expected to be full.
        QCOMPARE(order, QStringList({"/billing", "/khata", "/products"}));
        QCOMPARE(badges, QStringList({"Slow!", "OK", "Fast"}));
        auto *bar = c.router->view()->findChildren<QProgressBar *>(QStringLiteral("screenBar")).first();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(c.text("operationLatency"), QStringLiteral("200ms"));
        QCOMPARE(c.text("operationSuccess"), QStringLiteral("67%"));
        test::saveScreenshot(c.router->view(), QStringLiteral("performance_wide"));

        // Back and again: the same figures until Refresh.
        c.f.signIn(QStringLiteral("shop-a"));
        // The extra record is stored while the page still shows the old figures; it must not
        // change them when the page is opened again.
        c.f.addRecord(QStringLiteral("screen_performance"), Map{{"screenName", "/khata"}, {"loadTimeMs", 100}});
        c.router->back();
        // This second open() reuses the router and the scope, so the new page shows the figures
        // already loaded there. The average stays at 1033 ms.
        c.open(QStringLiteral("/super-admin/performance"));
        QTRY_VERIFY(c.shown("avgScreenLoadCard"));
        QCOMPARE(c.cardValue("avgScreenLoadCard"), QStringLiteral("1033ms"));
        // The exact new average cannot be foretold, because the visits to the page are timed as
        // well. The check is therefore only that the figure is no longer 1033 ms.
        c.click("refreshButton");
        // The new record (and the page visits this program timed) now count.
        QTRY_VERIFY(c.shown("avgScreenLoadCard") && c.cardValue("avgScreenLoadCard") != QLatin1String("1033ms"));
    }

    void numberAndByteFormats()
    {
        using namespace userCosts;
        // Counts step by 1000 and byte sizes by 1024, and the step itself already takes the larger
        // unit: 1023 stays in bytes while 1024 becomes 1.0 KB.
        QCOMPARE(formatNumber(999), QStringLiteral("999"));
        QCOMPARE(formatNumber(1000), QStringLiteral("1.0K"));
        QCOMPARE(formatNumber(1500000), QStringLiteral("1.5M"));
        QCOMPARE(formatBytes(1023), QStringLiteral("1023 B"));
        QCOMPARE(formatBytes(1024), QStringLiteral("1.0 KB"));
        QCOMPARE(formatBytes(1048576), QStringLiteral("1.0 MB"));
        QCOMPARE(formatBytes(1073741824), QStringLiteral("1.0 GB"));
    }

    void userCostsPageShowsTheSummary_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 1280;
        QTest::newRow("narrow") << 420;
    }

    void userCostsPageShowsTheSummary()
    {
        QFETCH(int, width);
        ConsoleFixture c;
        c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        // The cost works out at 20576 / 100000 × 0.06 = 0.0123456. The page shows it at three
        // precisions: $0.01 on the card, $0.0123 for the user and $0.01235 on the reads chip.
        const Map usage{{"userId", "owner"}, {"email", "owner@tolvex.app"}, {"isAdmin", true},
                        {"firestoreReads", 20576}, {"estimatedCost", 20576 / 100000.0 * 0.06}};
        async::runSync(c.f.db().doc(QStringLiteral("user_usage/owner")).set(usage));
        c.open(QStringLiteral("/super-admin/user-costs"), width);
        QTRY_VERIFY(c.shown("totalCostCard"));
        // The three summary cards use the same label names, so each label is searched for inside
        // its own card. The card must already be shown, as the result is not checked for null.
        const auto cardText = [&](const char *card, const char *label) {
            return c.shown(card)->findChild<QLabel *>(QLatin1String(label))->text();
        };
        QCOMPARE(cardText("totalCostCard", "summaryValue"), QStringLiteral("$0.01"));
        QCOMPARE(cardText("totalCostCard", "summaryCount"), QStringLiteral("1 users"));
        QCOMPARE(cardText("adminCostCard", "summaryCount"), QStringLiteral("1 admin"));
        QCOMPARE(cardText("regularCostCard", "summaryCount"), QStringLiteral("0 users"));
        QCOMPARE(c.text("userCost"), QStringLiteral("$0.0123"));
        QCOMPARE(c.text("userName"), QStringLiteral("owner@tolvex.app"));
        QVERIFY(c.shown("adminBadge"));
        QCOMPARE(c.text("costChip"), QStringLiteral("Reads: $0.01235"));
        // The summary cards stand side by side only above 700 pixels; below that they are expected
        // on separate rows.
        QTRY_COMPARE(c.shown("totalCostCard")->y() == c.shown("regularCostCard")->y(), width > 700);
        test::saveScreenshot(c.router->view(), width > 600 ? QStringLiteral("user_costs_wide") : QStringLiteral("user_costs_narrow"));
    }

    // Error texts and addresses come from the shops: each page of the console shows them as the
    // text they are, never as markup.
    void shopTextsShowAsText()
    {
        ConsoleFixture c;
        const QString markup = test::hostile::markup();
        const QString marker = QStringLiteral("<b style");
        c.addError(QStringLiteral("shop-a"), Map{{"message", markup}, {"errorHash", "h9"}, {"route", markup}, {"userEmail", nullptr}},
                   Clock::now().addSecs(-kHour));
        const QString address = QStringLiteral("<b style=\"color:green\">x</b>@example.in");
        // The shop signs in with the very address that its usage record then carries.
        c.f.signIn(QStringLiteral("shop-a"), address);
        async::runSync(c.f.db().doc(QStringLiteral("user_usage/shop-a")).set(Map{{"userId", "shop-a"}, {"email", address}, {"estimatedCost", 0.0}}));

        c.open(QStringLiteral("/super-admin/errors"));
        QTRY_VERIFY(listSettled(c) && !errorsScreen(c)->cards().isEmpty());
        // Proves first that the marker is on the page at all. Without this, the next check would
        // also pass on a page that shows nothing.
        QVERIFY(!test::hostile::labelsShowing(c.router->view(), marker).isEmpty());
        QCOMPARE(test::hostile::labelsDrawingMarkup(c.router->view(), marker), QStringList());

        c.open(QStringLiteral("/super-admin/user-costs"));
        // A label's text() returns its source whether or not it is drawn as markup, so this only
        // shows that the address arrived. The check after it looks at how it is drawn.
        QTRY_COMPARE(c.text("userName"), address);
        QCOMPARE(test::hostile::labelsDrawingMarkup(c.router->view(), marker), QStringList());
    }

    void userCostsEmptyStateAndAFailedSeeding()
    {
        ConsoleFixture c;
        c.open(QStringLiteral("/super-admin/user-costs"));
        QTRY_VERIFY(c.shown("seedUsageButton"));
        QCOMPARE(c.text("emptyTitle"), QStringLiteral("No usage data available"));
        test::saveScreenshot(c.router->view(), QStringLiteral("user_costs_empty"));
        c.click("seedUsageButton"); // no functions service answers here
        // Only the prefix is compared, since the rest of the message depends on how the call
        // failed.
        QTRY_VERIFY(c.text("seedResult").startsWith(QStringLiteral("Error: ")));
        // After the failure the button must be enabled with its usual caption again, so that the
        // operator can try once more.
        QVERIFY(c.shown<QPushButton>("seedUsageButton")->isEnabled());
        QCOMPARE(c.shown<QPushButton>("seedUsageButton")->text(), QStringLiteral("Seed Usage Data from Existing Users"));
    }

    // The health page names the records of this computer's document file that cannot be read,
    // with what that means; once the record is saved again or deleted, a refresh drops it.
    void damageReportNamesUnreadableRecords()
    {
        // The damage is done before the fixture's database opens, so that database meets a file
        // which is already broken.
        ConsoleFixture c(&writeBillsWithOneDamaged);
        c.f.signIn(QStringLiteral("shop-a"));
        const auto listed = async::runSync(c.f.db().collection(QStringLiteral("users/shop-a/bills")).get());
        // The damaged bill is left out and the other two are still returned: one bad record does
        // not fail the whole listing.
        QCOMPARE(int(listed.docs().size()), 2);
        c.open(QStringLiteral("/super-admin/errors"));
        QTRY_VERIFY(c.shown("damageReportCard"));
        QCOMPARE(c.text("damageReportTitle"), QStringLiteral("1 record on this computer cannot be read"));
        QVERIFY2(c.text("damageReportMeaning").contains(QStringLiteral("saved data in the shop's data file is damaged")),
                 qPrintable(c.text("damageReportMeaning")));
        // The entry starts with the full document path, so it can be told which record to save
        // again or delete.
        QVERIFY2(c.text("damageReportEntry").startsWith(QStringLiteral("users/shop-a/bills/b1: ")), qPrintable(c.text("damageReportEntry")));
        QCOMPARE(c.shown<QLabel>("damageReportEntry")->textFormat(), Qt::PlainText);

        // The bill is removed under the account of the shop that owns it, then the owner returns
        // for the page's own reads.
        c.f.signIn(QStringLiteral("shop-a"));
        async::runSync(c.f.db().doc(QStringLiteral("users/shop-a/bills/b1")).remove());
        c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
        // The card goes away on a refresh, once the damaged record has been deleted.
        errorsScreen(c)->refresh();
        QTRY_VERIFY(!c.shown("damageReportCard"));
    }

    void aFailedReadSaysSoAndReadsAgainWhenTheDatabaseAnswers_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("width");
        QTest::addColumn<QStringList>("failed");     // what each failure names, in page order
        QTest::addColumn<QStringList>("neverShown"); // what would pass for a fact
        QTest::addColumn<QString>("readAgain");
        QTest::addColumn<bool>("byRetry"); // the first failure's Retry, else the database answering again
        // Nothing is stored in these runs, so a successful read ends in "all clear". That is why
        // the same widget is among those that must not appear while the reads are refused.
        QTest::newRow("errors") << "/super-admin/errors" << 1280
                                << QStringList{"The health summary", "The uptime of the last 30 days", "The error logs"}
                                << QStringList{"healthCard", "trendCard", "allClear"} << "allClear" << false;
        QTest::newRow("performance") << "/super-admin/performance" << 1280
                                     << QStringList{"The overview", "The screen timings", "The network figures"}
                                     << QStringList{"crashFreeCard", "avgScreenLoadCard", "screenCard", "operationsCard"} << "crashFreeCard"
                                     << false;
        QTest::newRow("performance on a phone") << "/super-admin/performance" << 480
                                                << QStringList{"The overview", "The screen timings", "The network figures"}
                                                << QStringList{"crashFreeCard"} << "crashFreeCard" << true;
        QTest::newRow("user costs") << "/super-admin/user-costs" << 1280 << QStringList{"The usage figures"}
                                    << QStringList{"usageEmptyState", "summaryCards", "emptyTitle"} << "usageEmptyState" << true;
        QTest::newRow("errors retried") << "/super-admin/errors" << 800
                                        << QStringList{"The health summary", "The uptime of the last 30 days", "The error logs"}
                                        << QStringList{"healthCard"} << "healthCard" << true;
    }

    // Every read of the page refused: each section says what it could not read, with Retry, and
    // nothing passes for a healthy, quiet or crash-free day; once the database answers again the
    // page reads again without a click.
    void aFailedReadSaysSoAndReadsAgainWhenTheDatabaseAnswers()
    {
        QFETCH(QString, location);
        QFETCH(int, width);
        QFETCH(QStringList, failed);
        QFETCH(QStringList, neverShown);
        QFETCH(QString, readAgain);
        QFETCH(bool, byRetry);
        ConsoleFixture c;
        c.open(location, width, true);
        QStringList sentences;
        for (const QString &what : failed)
            sentences << what + QStringLiteral(" could not be read: the database refused this account.");
        QTRY_COMPARE(c.failureTexts(), sentences);
        // One Retry button for each section that failed, so every section can be read again by
        // itself.
        QCOMPARE(c.router->view()->findChildren<QPushButton *>(QStringLiteral("readFailureRetry")).size(), failed.size());
        for (const QString &fact : neverShown)
            QVERIFY2(!c.shown(qPrintable(fact)), qPrintable(fact));
        test::saveScreenshot(c.router->view(), QStringLiteral("monitoring_read_failure_%1_%2").arg(location.section(QLatin1Char('/'), -1)).arg(width));

        // Rights come back before the click, or the retry would be refused too. Only the first
        // section's button is pressed, so the test waits for the widget of that section and
        // returns without expecting the other failures to vanish.
        if (byRetry) {
            c.f.signIn(QStringLiteral("owner"), QStringLiteral("owner@tolvex.app"), true);
            c.click("readFailureRetry");
            QTRY_VERIFY(c.shown(qPrintable(readAgain)));
            return;
        }
        c.databaseBack();
        QTRY_VERIFY(c.shown(qPrintable(readAgain)));
        // When the database answers again, all sections must recover, not only the one that was
        // waited for above.
        QTRY_COMPARE(c.failureTexts(), QStringList());
    }

    // The overview's cards stand for three reads: any one of them failing, alone, leaves no card
    // (no "N/A" passes for a quiet day); the overview reads again once the database answers.
    void theOverviewSaysSoWhenAnyOfItsReadsFails_data()
    {
        QTest::addColumn<QString>("read");
        QTest::addColumn<QString>("section"); // the section of the page that shows the same read
        QTest::newRow("the crash-free figures") << "crashFreeStats" << "";
        QTest::newRow("the screen timings") << "screenPerformance" << "The screen timings";
        QTest::newRow("the network figures") << "networkHealth" << "The network figures";
    }
    void theOverviewSaysSoWhenAnyOfItsReadsFails()
    {
        QFETCH(QString, read);
        QFETCH(QString, section);
        ConsoleFixture c;
        c.open(QStringLiteral("/super-admin/performance"));
        // The page must load in full first, so that the failure below replaces good figures and
        // comes from a single read.
        QTRY_VERIFY(c.shown("crashFreeCard"));
        PerformanceProviders &providers = performanceProviders(c.f.scope());
        LoadedProvider<docdb::Map> *failing = read == QLatin1String("crashFreeStats") ? &providers.crashFreeStats
                                            : read == QLatin1String("screenPerformance") ? &providers.screenPerformance
                                                                                         : &providers.networkHealth;
        // The rights are taken away before one provider is invalidated. Only that provider reads
        // again and is refused, while the other two keep what they loaded.
        c.f.signIn(QStringLiteral("shop-a"));
        failing->invalidate();
        QStringList sentences{QStringLiteral("The overview could not be read: the database refused this account.")};
        // The screen timings and the network figures also have a section of their own, fed by the
        // same read, so its failure is expected after the overview's.
        if (!section.isEmpty())
            sentences << section + QStringLiteral(" could not be read: the database refused this account.");
        QTRY_COMPARE(c.failureTexts(), sentences);
        // All four cards have to go, including those whose own read still holds good figures.
        for (const char *card : {"crashFreeCard", "avgScreenLoadCard", "avgLatencyCard", "successRateCard"})
            QVERIFY2(!c.shown(card), card);
        c.databaseBack();
        QTRY_VERIFY(c.shown("crashFreeCard"));
        QTRY_COMPARE(c.failureTexts(), QStringList());
    }

    void cleanUpAsksFirst()
    {
        ConsoleFixture c;
        // Forty days is old enough for the clean-up to delete the entry.
        c.addError(QStringLiteral("shop-a"), Map{{"message", "ancient"}}, Clock::now().addSecs(-40 * 24 * kHour));
        c.open(QStringLiteral("/super-admin/errors"));
        QTRY_VERIFY(listSettled(c));
        c.click("cleanUpButton");
        QTRY_VERIFY(c.shown("cleanUpCancel"));
        c.click("cleanUpCancel");
        QTRY_VERIFY(!c.shown("cleanUpCancel"));
        // Cancelling must leave the entry in the database; closing the question alone would not
        // prove that.
        QCOMPARE(c.f.countOf(QStringLiteral("error_logs")), 1);
        c.click("cleanUpButton");
        QTRY_VERIFY(c.shown("cleanUpDelete"));
        c.click("cleanUpDelete");
        QTRY_COMPARE(c.snack(), QStringLiteral("Deleted 1 old error logs"));
        QCOMPARE(c.f.countOf(QStringLiteral("error_logs")), 0);
        // The way back.
        c.router->back();
        // After back() the page may already be deleted or may only be hidden while it awaits
        // deletion, so either is accepted.
        QTRY_VERIFY(!errorsScreen(c) || !errorsScreen(c)->isVisible());
    }

    // Back from "Errors & Health" while the clean-up deletes, and from "User Costs" while the
    // seeding runs: the work ends without touching the pages that are gone.
    void leavingWhileBusy()
    {
        ConsoleFixture c;
        c.addError(QStringLiteral("shop-a"), Map{{"message", "ancient"}}, Clock::now().addSecs(-40 * 24 * kHour));
        c.open(QStringLiteral("/super-admin/errors"));
        QTRY_VERIFY(listSettled(c));
        // A QPointer turns null when its object is destroyed, which lets the test see that the
        // page is really gone.
        QPointer<ErrorsScreen> errors = errorsScreen(c);
        c.click("cleanUpButton");
        QTRY_VERIFY(c.shown("cleanUpDelete"));
        c.click("cleanUpDelete");
        // Nothing is waited for between the click and this call, so that the page is left while
        // the deletion is still under way.
        c.router->back();
        // Carries out the pending deletions now, so the page is gone before the clean-up is waited
        // for.
        test::flushDeletions();
        QVERIFY(!errors);
        // The task has to run to its end without the page. Reaching zero shows that it neither
        // hangs nor stays registered.
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Error clean-up")), 0);

        c.open(QStringLiteral("/super-admin/user-costs"));
        QTRY_VERIFY(c.shown("seedUsageButton"));
        QPointer<QWidget> costs = c.router->view()->findChild<UserCostsScreen *>();
        c.click("seedUsageButton");
        c.router->back();
        test::flushDeletions();
        QVERIFY(!costs);
        QTRY_COMPARE(async::runningTasks(QStringLiteral("Seed usage")), 0);
        // Both visits were left through back(), so the router must stand on the start page again.
        QCOMPARE(c.router->location(), QStringLiteral("/super-admin"));
    }
};

// Supplies main() with the application object that the widgets need. The test class is declared in
// a .cpp file, so its generated moc code has to be included after this line.
QTEST_MAIN(TestMonitoringScreens)
#include "tst_monitoring_screens.moc"
