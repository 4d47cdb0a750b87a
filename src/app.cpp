#include "app.h"

#include "app_routes.h"
#include "core/theme/app_theme.h"
#include "features/settings/providers/settings_provider.h"
#include "features/settings/providers/theme_settings_provider.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "router/app_router.h"
#include "shared/widgets/announcement_banner.h"
#include "shared/widgets/update_banner.h"
#include "shared/widgets/update_dialog.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <optional>

namespace tolvex {

namespace {

// When the update dialog's check was last scheduled in this process.
struct UpdateSchedule {
    std::optional<Timestamp> lastScheduled;
};

bool isInside(const QWidget *widget, const QWidget *ancestor)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w == ancestor)
            return true;
    }
    return false;
}

} // namespace

TolvexApp::TolvexApp(state::AppScope &scope, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(appRouter(scope))
{
    setObjectName(QStringLiteral("tolvexApp"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // The banners stand above every page the router shows.
    m_layout->addWidget(new UpdateBanner(new AnnouncementBanner(m_router.view())), 1);
    qApp->installEventFilter(this);
    // Rebuilt whenever the language, the look or the theme mode changes.
    for (state::ProviderBase *watched :
         std::initializer_list<state::ProviderBase *>{&settingsProvider(scope), &themeSettingsProvider(scope),
                                                      &appThemeProvider(scope), &appDarkThemeProvider(scope),
                                                      &userThemeModeProvider(scope)}) {
        connect(watched, &state::ProviderBase::changed, this, &TolvexApp::rebuild);
    }
    rebuild();
}

TolvexApp::~TolvexApp() { qApp->removeEventFilter(this); }

void TolvexApp::rebuild()
{
    // The theme carries the text-size factor: its fonts and style sheet are built with it.
    AppTheme::apply(currentTheme(m_scope));
    AppLocalizations::install(this, settingsProvider(m_scope).value().locale());
    scheduleUpdateCheck();
}

void TolvexApp::scheduleUpdateCheck()
{
    m_scheduledCheck = false;
    auto &schedule = m_scope.get<UpdateSchedule>();
    const Timestamp now = Clock::now();
    if (schedule.lastScheduled) {
        const auto elapsed = std::chrono::microseconds(now.micros() - schedule.lastScheduled->micros());
        if (std::chrono::floor<std::chrono::hours>(elapsed) < updateCheckSpacing)
            return;
    }
    schedule.lastScheduled = now;
    m_scheduledCheck = true;
    QPointer<TolvexApp> self(this);
    // The router is the scope's: a scope that goes before this window takes it along.
    QPointer<AppRouter> router(&m_router);
    QTimer::singleShot(0, this, [self, router] {
        QTimer::singleShot(updateCheckDelay, self, [self, router] {
            if (self && router) {
                async::fireAndForget(UpdateDialog::checkAndShow(QPointer<QWidget>(self->m_router.currentPage())),
                                     QStringLiteral("Update dialog"));
            }
        });
    });
}

bool TolvexApp::eventFilter(QObject *watched, QEvent *event)
{
    // A press on something that takes no focus (an empty part of a page, a label) ends text
    // input; controls that take focus handle the press themselves. A press inside the focused
    // control (the text area of a multi-line field, which takes no focus of its own) leaves it.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto *target = static_cast<QWidget *>(watched);
        if (isInside(target, this) && !(target->focusPolicy() & Qt::ClickFocus)) {
            QWidget *focused = QApplication::focusWidget();
            if (focused && isInside(focused, this) && !isInside(target, focused))
                focused->clearFocus();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvex
