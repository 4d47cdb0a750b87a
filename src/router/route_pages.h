#pragma once

// The router's own pages: the loading page that waits for the session, the page for an address
// without a route, the stand-in for sections that are not built yet, and the plain frames.

#include <QTimer>
#include <QWidget>

namespace tolvex {

class AppRouter;
class PageAppBar;
class SessionGate;

// Shows the splash with "Loading..." and hands over to the guard once the session has settled;
// while the profile cannot be read it shows that error with a retry.
class LoadingGuard : public QWidget {
    Q_OBJECT
public:
    static constexpr auto pollInterval = std::chrono::milliseconds(500);
    LoadingGuard(AppRouter &router, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void poll();
    void refreshWhenSettled();
    void showSessionState();

    AppRouter &m_router;
    QTimer m_poll;
    QWidget *m_splash = nullptr;
    bool m_showsFailure = false;
    QString m_shownNotice;
};

// "Page not found: " and the address, with a way back to the application.
class NotFoundPage : public QWidget {
    Q_OBJECT
public:
    NotFoundPage(const QString &location, AppRouter &router, QWidget *parent = nullptr);
};

// A section whose screen comes later: never remembered as the last route, and with the router's
// back arrow when it opened over another page.
class NotReadyPage : public QWidget {
    Q_OBJECT
public:
    explicit NotReadyPage(const QString &section, AppRouter *router = nullptr, QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void showBackWhenOnTop();

    AppRouter *m_router;
    PageAppBar *m_bar = nullptr;
};

// A frame that only holds its nested navigator.
QWidget *plainShell(AppRouter &router, QWidget *navigator);

} // namespace tolvex
