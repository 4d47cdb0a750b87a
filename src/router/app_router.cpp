#include "router/app_router.h"

#include "platform/log/debug_log.h"
#include "platform/os/memory.h"
#include "platform/prefs/prefs.h"
#include "platform/ui/modal_dialog.h"
#include "router/route_pages.h"
#include "router/route_persistence.h"
#include "router/session_gate.h"

#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>

namespace tolvex {

namespace {
constexpr int maxRedirects = 10;
}

AppRouter::AppRouter(RouteTable table, SessionGate &session, std::function<Prefs *()> prefs, ScreenTracker tracker)
    : m_table(std::move(table)), m_session(session), m_prefs(std::move(prefs)), m_tracker(std::move(tracker)),
      m_persistence(std::make_unique<RoutePersistence>(m_prefs))
{
    m_memory.restoredLocation = RoutePersistence::restoredLocation(m_prefs ? m_prefs() : nullptr);
    connect(&m_session, &SessionGate::changed, this, &AppRouter::refresh);
}

AppRouter::~AppRouter()
{
    if (m_view)
        delete m_view.data();
}

QWidget *AppRouter::view()
{
    if (!m_view) {
        m_pages.clear();
        m_view = new QStackedWidget();
        m_view->setObjectName(QStringLiteral("rootNavigator"));
        // The keyboard's back keys work anywhere inside the navigator while there is a way back;
        // otherwise Escape stays with the page.
        for (const QKeySequence &keys : {QKeySequence(Qt::Key_Escape), QKeySequence(QKeySequence::Back)}) {
            auto *shortcut = new QShortcut(keys, m_view, this, &AppRouter::back, Qt::WidgetWithChildrenShortcut);
            shortcut->setEnabled(false);
            connect(this, &AppRouter::locationChanged, shortcut, [this, shortcut] { shortcut->setEnabled(canGoBack()); });
        }
        qApp->installEventFilter(this);
        go(m_memory.restoredLocation);
    }
    return m_view;
}

QString AppRouter::location() const { return m_pages.empty() ? QString() : m_pages.back().location; }

QWidget *AppRouter::currentPage() const { return m_pages.empty() ? nullptr : m_pages.back().content; }

bool AppRouter::isKnownLocation(const QString &location) const
{
    const auto match = m_table.match(location);
    return match.has_value();
}

AppRouter::Resolution AppRouter::resolve(QString location)
{
    for (int hop = 0; hop <= maxRedirects; ++hop) {
        const ParsedLocation parsed = parseLocation(location);
        const SessionView session = m_session.current();
        const GuardDecision decision = guardRedirect(session, m_memory, parsed.path, location);
        if (decision.redirectTo && *decision.redirectTo != location) {
            location = *decision.redirectTo;
            continue;
        }
        auto match = m_table.match(location);
        if (match && !match->route->redirectTo.isEmpty()) {
            location = match->route->redirectTo;
            continue;
        }
        // An address without a route is shown, never remembered.
        const bool persist = decision.persist && match.has_value();
        return Resolution{location, std::move(match), persist, {}};
    }
    debugLog::failure(QStringLiteral("Router"), QStringLiteral("Too many redirects for %1").arg(location));
    return Resolution{location, std::nullopt, false, QStringLiteral("Too many redirects")};
}

QWidget *AppRouter::buildContent(const Resolution &resolution)
{
    if (!resolution.match || !resolution.match->route->build)
        return new NotFoundPage(resolution.location, *this);
    const RouteMatch &match = *resolution.match;
    RouteContext context;
    context.location = resolution.location;
    context.path = match.path;
    context.pattern = match.route->pattern;
    context.params = match.params;
    context.query = match.query;
    context.router = this;
    return match.route->build(context);
}

AppRouter::Page AppRouter::makePage(const Resolution &resolution, QWidget *content)
{
    Page page;
    page.location = resolution.location;
    page.content = content;
    page.builtIn = m_session.current();
    if (resolution.match) {
        const RouteDef &route = *resolution.match->route;
        page.pattern = route.pattern;
        page.shell = route.shell;
    }
    if (page.shell != ShellKind::None) {
        page.inner = new QStackedWidget();
        page.inner->setObjectName(QStringLiteral("shellNavigator"));
        page.inner->addWidget(page.content);
        const ShellBuilder build = m_table.shellBuilder(page.shell);
        page.frame = build ? build(*this, page.inner) : plainShell(*this, page.inner);
    } else {
        page.frame = page.content;
    }
    return page;
}

bool AppRouter::deferIfBusy(std::function<void()> later)
{
    if (!m_busy)
        return false;
    QTimer::singleShot(0, this, std::move(later));
    return true;
}

namespace {

// Each widget that shows asks for its repaint through an event of its own, and a repaint that the
// window already waits for (the menu entry pressed, the screen left behind) can come before them:
// it would paint the new screen, and the widgets' requests would paint all of it again. Taking
// their requests at once makes it one paint.
void joinPendingRepaints() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateLater); }

} // namespace

void AppRouter::go(const QString &location) { navigate(location, true); }
void AppRouter::push(const QString &location) { navigate(location, false); }

void AppRouter::navigate(const QString &location, bool replace)
{
    if (deferIfBusy([this, location, replace] { navigate(location, replace); }))
        return;
    if (!m_view) {
        view(); // goes to the initial location first
        if (replace && location == m_memory.restoredLocation)
            return;
    }
    m_busy = true;
    Resolution resolution = resolve(location);
    QWidget *kept = takeKept(resolution, replace);
    QWidget *content = kept ? kept : buildContent(resolution);
    if (m_restoring && resolution.persist) {
        // The first signed-in page: a remembered route whose screen is not built yet (stored by
        // an older version) gives way to the home section.
        m_restoring = false;
        if (isPlaceholderPage(content) && resolution.location == m_memory.restoredLocation
            && resolution.location != routes::billing) {
            delete content;
            resolution = resolve(routes::billing);
            content = buildContent(resolution);
        }
    }
    persistIfBuilt(resolution, content);
    const QString backTo = replace ? backTarget(resolution) : QString();

    // Going to another route of the frame at the bottom keeps that frame and swaps its page.
    const bool reuseFrame = replace && !m_pages.empty() && resolution.match
        && resolution.match->route->shell != ShellKind::None && m_pages.front().shell == resolution.match->route->shell;
    if (replace) {
        while (m_pages.size() > (reuseFrame ? 1u : 0u)) {
            discard(m_pages.back());
            m_pages.pop_back();
        }
    }
    if (reuseFrame) {
        swapSection(m_pages.front(), resolution, content);
        show(m_pages.front());
    } else {
        m_pages.push_back(makePage(resolution, content));
        m_pages.back().backTo = backTo;
        m_view->addWidget(m_pages.back().frame);
        show(m_pages.back());
    }
    m_busy = false;
    if (auto *screen = dynamic_cast<KeptScreen *>(kept))
        screen->screenReentered();
    joinPendingRepaints();
}

namespace {

// What a kept screen's data belongs to: another account, role or mode is another session.
bool sameSession(const SessionView &a, const SessionView &b)
{
    return a.isLoggedIn == b.isLoggedIn && a.account == b.account && a.isAdmin == b.isAdmin
        && a.isDemoMode == b.isDemoMode && a.isShopSetupComplete == b.isShopSetupComplete;
}

} // namespace

QWidget *AppRouter::takeKept(const Resolution &resolution, bool replace)
{
    if (!replace || m_pages.empty() || !resolution.match)
        return nullptr;
    Page &bottom = m_pages.front();
    if (bottom.shell == ShellKind::None || bottom.shell != resolution.match->route->shell)
        return nullptr;
    dropKeptOfOtherSessions();
    const SessionView now = m_session.current();
    // The section on show entered again (from a page pushed over it, or its own menu entry).
    if (bottom.location == resolution.location && bottom.pattern == resolution.location
        && dynamic_cast<KeptScreen *>(bottom.content) && sameSession(bottom.builtIn, now))
        return bottom.content;
    const auto found = bottom.kept.find(resolution.location);
    if (found == bottom.kept.end())
        return nullptr;
    QWidget *screen = found->second.screen.data();
    bottom.kept.erase(found);
    return screen;
}

void AppRouter::swapSection(Page &bottom, const Resolution &resolution, QWidget *content)
{
    QWidget *old = bottom.content;
    const QString oldLocation = bottom.location;
    const bool oldIsSection = bottom.pattern == oldLocation; // no parameters, no query
    const SessionView oldBuiltIn = bottom.builtIn;
    bottom.content = content;
    bottom.pattern = resolution.match->route->pattern;
    bottom.location = resolution.location;
    if (old == content)
        return;
    // A kept screen is taken back only for the session it was built in.
    bottom.builtIn = m_session.current();
    if (bottom.inner->indexOf(content) < 0)
        bottom.inner->addWidget(content);
    bottom.inner->setCurrentWidget(content);
    // What the screen left behind (its rows, its figures, its providers' answers) goes back to
    // the system once it is let go, not only to the heap.
    os::giveBackFreedMemorySoon();
    auto *keep = dynamic_cast<KeptScreen *>(old);
    if (keep && oldIsSection && sameSession(oldBuiltIn, m_session.current())) {
        bottom.kept[oldLocation] = Page::Kept{old, oldBuiltIn};
        ui::rejectDialogsAskedBy(old);
        keep->screenLeft();
        return;
    }
    bottom.inner->removeWidget(old);
    old->deleteLater();
}

void AppRouter::dropKeptOfOtherSessions()
{
    if (m_pages.empty())
        return;
    Page &bottom = m_pages.front();
    const SessionView now = m_session.current();
    for (auto it = bottom.kept.begin(); it != bottom.kept.end();) {
        if (it->second.screen && sameSession(it->second.builtIn, now)) {
            ++it;
            continue;
        }
        if (QWidget *screen = it->second.screen.data()) {
            bottom.inner->removeWidget(screen);
            screen->deleteLater();
        }
        it = bottom.kept.erase(it);
    }
}

bool AppRouter::pop()
{
    if (m_busy) {
        deferIfBusy([this] { pop(); });
        return canPop();
    }
    if (m_pages.size() <= 1)
        return false;
    discard(m_pages.back());
    m_pages.pop_back();
    show(m_pages.back());
    joinPendingRepaints();
    return true;
}

void AppRouter::refresh()
{
    if (deferIfBusy([this] { refresh(); }))
        return;
    if (!m_view || m_pages.empty())
        return;
    // Screens kept for another account, role or mode never show again.
    dropKeptOfOtherSessions();
    const QString current = location();
    m_busy = true;
    const Resolution resolution = resolve(current);
    m_busy = false;
    if (resolution.location != current) {
        go(resolution.location);
    } else {
        persistIfBuilt(resolution, currentPage());
    }
}

void AppRouter::persistIfBuilt(const Resolution &resolution, const QWidget *content)
{
    if (resolution.persist && !isPlaceholderPage(content))
        m_persistence->persist(resolution.location);
}

QString AppRouter::backTarget(const Resolution &resolution) const
{
    if (!resolution.match)
        return {};
    // Signed out, a sign-in page opened from another one (the operators' sign-in from the
    // sign-in screen) leads back to it; the sign-in screen is where they all begin.
    if (!resolution.persist) {
        const QString path = parseLocation(resolution.location).path;
        if (m_pages.empty() || path == routes::login || !isSignInRoute(path))
            return {};
        const Page &from = m_pages.back();
        return isSignInRoute(parseLocation(from.location).path) ? from.location : QString();
    }
    // Pages that only a signed-in user reaches have a way back; the sections of the app shell
    // are where back leads, never pages that lead back themselves. So are the console's pages:
    // the console is left through its own "Back to Store", and Escape on one of its pages (a
    // drop-down just closed, a notice half written) stays there.
    if (resolution.match->route->shell == ShellKind::App || resolution.match->route->shell == ShellKind::Admin)
        return {};
    if (m_pages.empty())
        return routes::billing;
    const Page &from = m_pages.back();
    if (from.shell == ShellKind::App)
        return from.location;
    if (from.backTo.isEmpty()) // the loading page, a sign-in page, an unknown address
        return routes::billing;
    // Another tab of the same screen, or another page of the same frame, leads back to the same place.
    const RouteDef &route = *resolution.match->route;
    if (from.pattern == route.pattern || (from.shell != ShellKind::None && from.shell == route.shell))
        return from.backTo;
    return from.location;
}

bool AppRouter::canGoBack() const { return canPop() || (!m_pages.empty() && !m_pages.back().backTo.isEmpty()); }

void AppRouter::back()
{
    if (deferIfBusy([this] { back(); }))
        return;
    if (pop() || m_pages.empty())
        return;
    const QString target = m_pages.back().backTo;
    if (target.isEmpty())
        return;
    go(target);
    // Going back leaves no way forward again: a page reached by going back leads home.
    if (!m_pages.empty() && !m_pages.back().backTo.isEmpty()) {
        const bool signIn = isSignInRoute(parseLocation(m_pages.back().location).path);
        m_pages.back().backTo = signIn ? routes::login : routes::billing;
    }
}

bool AppRouter::eventFilter(QObject *watched, QEvent *event)
{
    // The mouse's back button anywhere over the navigator's pages.
    if (event->type() == QEvent::MouseButtonRelease && m_view && watched->isWidgetType()) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        auto *widget = static_cast<QWidget *>(watched);
        if (mouse->button() == Qt::BackButton && (widget == m_view || m_view->isAncestorOf(widget)) && canGoBack()) {
            back();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

void AppRouter::show(const Page &page)
{
    m_view->setCurrentWidget(page.frame);
    // Every route that comes on top is a screen change, inside a frame or not; an address
    // without a route has no name to record.
    m_tracker.track(page.pattern, page.content);
    Q_EMIT locationChanged(page.location);
}

void AppRouter::discard(Page &page)
{
    // Its questions go with it now; a dialog or sheet left open over the next page would answer
    // a page that is gone (or show the signed-out shop's data).
    ui::rejectDialogsAskedBy(page.frame);
    if (m_view)
        m_view->removeWidget(page.frame);
    page.frame->hide();
    page.frame->deleteLater();
    os::giveBackFreedMemorySoon();
}

} // namespace tolvex
