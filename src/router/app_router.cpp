#include "router/app_router.h"

#include "core/services/offline_storage_service.h"
#include "platform/log/debug_log.h"
#include "platform/prefs/prefs.h"
#include "platform/state/app_scope.h"
#include "router/route_pages.h"
#include "router/route_persistence.h"
#include "router/session_gate.h"

#include <QStackedWidget>
#include <QTimer>

namespace tolvex {

namespace {
constexpr int maxRedirects = 10;
}

AppRouter::AppRouter(state::AppScope &scope)
    : AppRouter(appRouteTable(&scope), scope.get<SessionGate>(), &OfflineStorageService::prefs)
{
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

AppRouter::Page AppRouter::makePage(const Resolution &resolution)
{
    Page page;
    page.location = resolution.location;
    page.content = buildContent(resolution);
    if (resolution.match) {
        const RouteDef &route = *resolution.match->route;
        page.shell = route.shell;
        if (route.kind == PageKind::Plain && route.shell == ShellKind::None)
            page.name = route.pattern;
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
    const Resolution resolution = resolve(location);
    if (resolution.persist)
        m_persistence->persist(resolution.location);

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
        Page &bottom = m_pages.front();
        QWidget *old = bottom.content;
        bottom.content = buildContent(resolution);
        bottom.location = resolution.location;
        bottom.inner->addWidget(bottom.content);
        bottom.inner->setCurrentWidget(bottom.content);
        bottom.inner->removeWidget(old);
        old->deleteLater();
        show(bottom, false);
    } else {
        m_pages.push_back(makePage(resolution));
        m_view->addWidget(m_pages.back().frame);
        show(m_pages.back(), true);
    }
    m_busy = false;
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
    show(m_pages.back(), true);
    return true;
}

void AppRouter::refresh()
{
    if (deferIfBusy([this] { refresh(); }))
        return;
    if (!m_view || m_pages.empty())
        return;
    const QString current = location();
    m_busy = true;
    const Resolution resolution = resolve(current);
    m_busy = false;
    if (resolution.location != current) {
        go(resolution.location);
    } else if (resolution.persist) {
        m_persistence->persist(resolution.location);
    }
}

void AppRouter::show(const Page &page, bool track)
{
    m_view->setCurrentWidget(page.frame);
    if (track)
        m_tracker.track(page.name, page.content);
    Q_EMIT locationChanged(page.location);
}

void AppRouter::discard(Page &page)
{
    if (m_view)
        m_view->removeWidget(page.frame);
    page.frame->hide();
    page.frame->deleteLater();
}

} // namespace tolvex
