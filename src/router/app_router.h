#pragma once

// The application's router: every screen navigates through it. It keeps a stack of pages on a
// stacked navigator (go replaces the stack, push adds a page, pop removes the top one), frames
// the shell routes in a frame that stays while its routes change inside it, runs the sign-in
// guard before every navigation and again whenever the session changes, remembers the last
// route, and hands the route of every page it shows to telemetry.
//
// Every page above the first one has a way back: a pushed page pops, and a page that replaced a
// section (the settings, the admin console) goes back to where it was opened from. Escape,
// Alt+Left and the mouse's back button do the same as a page's back arrow. A page that is not
// built yet (see `isPlaceholderPage`) is never remembered as the last route.
//
// A frame keeps the sections that are `KeptScreen`s, hidden, when another of its sections
// replaces them, and shows them again on the next visit; the kept ones go with the frame, and
// when the session changes to another account, role or mode.

#include "router/route_guard.h"
#include "router/route_table.h"
#include "router/screen_tracker.h"
#include "router/session_gate.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QStackedWidget;

namespace tolvex {

class Prefs;
class RoutePersistence;

class AppRouter : public QObject, public Navigator {
    Q_OBJECT
public:
    // The program's own router, over its routes and its session, is made by appRouter()
    // (app_routes.h). `prefs` answers the preferences handle or null while it is not open.
    AppRouter(RouteTable table, SessionGate &session, std::function<Prefs *()> prefs,
              ScreenTracker tracker = ScreenTracker());
    ~AppRouter() override;

    // The root navigator; made on first use, when the router also goes to its initial location.
    QWidget *view();

    void go(const QString &location) override;
    void push(const QString &location) override;
    // Removes the top page; false when only one page is left.
    bool pop() override;
    bool canPop() const override { return m_pages.size() > 1; }
    // True when the page on top has somewhere to go back to.
    bool canGoBack() const override;
    // Pops a pushed page, or goes back to where a replacing page was opened from.
    void back() override;
    // Runs the guard again for the current location.
    void refresh();

    // The full location of the page on top.
    QString location() const override;
    QString initialLocation() const { return m_memory.restoredLocation; }
    std::optional<QString> pendingLocation() const { return m_memory.pendingLocation; }
    // The widget of the page on top (the content inside a frame for shell routes).
    QWidget *currentPage() const;
    std::size_t depth() const { return m_pages.size(); }

    // True when the location names a route of the table with acceptable parameters.
    bool isKnownLocation(const QString &location) const;

    SessionGate &session() { return m_session; }
    RouteTable &routes() { return m_table; }
    RoutePersistence &persistence() { return *m_persistence; }

Q_SIGNALS:
    void locationChanged(const QString &location);

private:
    struct Page {
        QString location;
        ShellKind shell = ShellKind::None;
        QWidget *frame = nullptr;    // what the root navigator shows
        QStackedWidget *inner = nullptr; // the nested navigator of a shell frame
        QWidget *content = nullptr;
        // Where back leads from a page that replaced the stack; empty for the first page.
        QString backTo;
        QString pattern; // the matched route pattern; empty without a route
        // The session the content was built in.
        SessionView builtIn;
        // The frame's sections kept while another one shows, by location.
        struct Kept {
            QPointer<QWidget> screen;
            SessionView builtIn;
        };
        std::map<QString, Kept> kept;
    };
    struct Resolution {
        QString location;
        std::optional<RouteMatch> match;
        bool persist = false;
        QString failure; // set when the redirects did not settle
    };

    Resolution resolve(QString location);
    QWidget *buildContent(const Resolution &resolution);
    Page makePage(const Resolution &resolution, QWidget *content);
    void navigate(const QString &location, bool replace);
    void show(const Page &page);
    void discard(Page &page);
    // The screen the frame kept for this location, taken out of the kept ones; null when none.
    QWidget *takeKept(const Resolution &resolution, bool replace);
    // Swaps the bottom frame's section for `content`, keeping the one it replaces when it may be.
    void swapSection(Page &bottom, const Resolution &resolution, QWidget *content);
    // Drops the kept screens that were built in another session than the current one.
    void dropKeptOfOtherSessions();
    bool deferIfBusy(std::function<void()> later);
    QString backTarget(const Resolution &resolution) const;
    void persistIfBuilt(const Resolution &resolution, const QWidget *content);
    bool eventFilter(QObject *watched, QEvent *event) override;

    RouteTable m_table;
    SessionGate &m_session;
    std::function<Prefs *()> m_prefs;
    ScreenTracker m_tracker;
    std::unique_ptr<RoutePersistence> m_persistence;
    GuardMemory m_memory;
    QPointer<QStackedWidget> m_view;
    std::vector<Page> m_pages;
    bool m_busy = false;
    // The remembered route is honoured only when it leads to a built page.
    bool m_restoring = true;
};

} // namespace tolvex
