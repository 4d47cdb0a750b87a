/*
 * Waits for the session and stands in where no real screen can show. The loading page picks no
 * destination itself: once the session has settled it calls refresh(), and the guard decides. The
 * session's change signal, the moment of showing and a repeated poll all lead to that call. The
 * other pages call the router from their buttons.
 */
#include "router/route_pages.h"

#include "core/widgets/splash_screen.h"
#include "router/app_router.h"
#include "router/route_guard.h"
#include "router/session_gate.h"
#include "shared/widgets/page_app_bar.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

LoadingGuard::LoadingGuard(AppRouter &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("loadingGuard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    showSessionState();
    // A named child, so that a test can give the poll its turn rather than sleep through it.
    m_poll.setParent(this);
    // The timer is a member as well as a child: it is destroyed, and leaves the child list, before
    // the base class deletes the children, so it is not deleted twice.
    m_poll.setObjectName(QStringLiteral("loadingGuardPoll"));
    m_poll.setSingleShot(true);
    m_poll.setInterval(pollInterval);
    connect(&m_poll, &QTimer::timeout, this, &LoadingGuard::poll);
    connect(&router.session(), &SessionGate::changed, this, &LoadingGuard::showSessionState);
    connect(&router.session(), &SessionGate::changed, this, &LoadingGuard::refreshWhenSettled);
}

void LoadingGuard::showSessionState()
{
    const SessionView session = m_router.session().current();
    // An earlier failure does not count while the session loads again, so the error then gives way
    // to the loading splash.
    const bool failed = session.profileLoadFailed && !session.isLoading;
    if (m_splash && failed == m_showsFailure && session.notice == m_shownNotice)
        return;
    // The retry button itself may be what led here: the old splash goes after this event.
    if (m_splash) {
        m_splash->hide();
        m_splash->deleteLater();
    }
    SplashScreen::Options options;
    if (failed) {
        options.isError = true;
        options.errorMessage = QStringLiteral("Failed to load user profile");
        options.onRetry = [this] { m_router.session().retryProfileLoad(); };
    } else {
        options.message = session.notice.isEmpty() ? QStringLiteral("Loading...") : session.notice;
    }
    m_splash = new SplashScreen(options, this);
    layout()->addWidget(m_splash);
    m_showsFailure = failed;
    m_shownNotice = session.notice;
}

void LoadingGuard::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_poll.isActive())
        m_poll.start();
    refreshWhenSettled();
}

// The timer is single-shot and is started again while loading lasts: a session that settles
// without a signal 1200 ms after the page shows is found at about 1500 ms.
void LoadingGuard::poll()
{
    if (m_router.session().current().isLoading) {
        m_poll.start();
        return;
    }
    m_router.refresh();
}

void LoadingGuard::refreshWhenSettled()
{
    if (m_router.session().current().isLoading)
        return;
    // Refreshing can replace this very page, so it waits until the signal or show event has
    // returned; the call is dropped if the page is deleted first.
    QTimer::singleShot(0, this, [this] { m_router.refresh(); });
}

NotFoundPage::NotFoundPage(const QString &location, AppRouter &router, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("notFoundPage"));
    auto *layout = new QVBoxLayout(this);
    layout->addStretch(1);
    auto *text = new QLabel(QStringLiteral("Page not found: ") + location, this);
    text->setObjectName(QStringLiteral("notFoundText"));
    // The address can hold any text, and a label left to detect the format would render tags in
    // it.
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addSpacing(16);
    auto *home = new QPushButton(QStringLiteral("Go Home"), this);
    home->setObjectName(QStringLiteral("notFoundHome"));
    connect(home, &QPushButton::clicked, &router, [&router] { router.go(routes::billing); });
    layout->addWidget(home, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

NotReadyPage::NotReadyPage(const QString &section, AppRouter *router, QWidget *parent)
    : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("notReadyPage"));
    setProperty(placeholderPageProperty, true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (router) {
        m_bar = new PageAppBar(section, [router] { router->back(); }, this);
        m_bar->hide();
        layout->addWidget(m_bar);
        connect(router, &AppRouter::locationChanged, this, &NotReadyPage::showBackWhenOnTop);
    }
    auto *text = new QLabel(section + QStringLiteral("\nThis section is not ready yet."), this);
    text->setObjectName(QStringLiteral("notReadyText"));
    text->setTextFormat(Qt::PlainText);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text, 1);
}

void NotReadyPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    showBackWhenOnTop();
}

// The bar exists only when a router was given, so testing it covers both. canGoBack() speaks of
// the page on top, so a page underneath must not apply that answer to itself.
void NotReadyPage::showBackWhenOnTop()
{
    // A section inside the shell has nowhere to go back to; a page over it has.
    if (m_bar && m_router->currentPage() == this)
        m_bar->setVisible(m_router->canGoBack());
}

// The layout makes the navigator a child of the frame, so both go together; the frame has no
// parent yet.
QWidget *plainShell(AppRouter &, QWidget *navigator)
{
    auto *frame = new QWidget();
    frame->setObjectName(QStringLiteral("shellFrame"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(navigator);
    return frame;
}

} // namespace tolvex
