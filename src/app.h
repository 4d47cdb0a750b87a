#pragma once

#include <QPointer>
#include <QWidget>

#include <chrono>

class QVBoxLayout;

namespace tolvex {

class AppRouter;
namespace state {
class AppScope;
}

// The root view of the application proper: the router's pages under the banners, with the
// theme, language and text size of the settings. A tap on an empty part of a page ends text
// input; every rebuild may schedule the update dialog's check (at most once per 6 hours).
class TolvexApp : public QWidget {
    Q_OBJECT
public:
    static constexpr auto updateCheckDelay = std::chrono::seconds(2);
    static constexpr auto updateCheckSpacing = std::chrono::hours(6);

    explicit TolvexApp(state::AppScope &scope, QWidget *parent = nullptr);
    ~TolvexApp() override;

    AppRouter &router() { return m_router; }

    // Applies the settings again (they changed) and runs the update dialog's schedule.
    void rebuild();
    // Whether this rebuild scheduled a check.
    bool lastRebuildScheduledCheck() const { return m_scheduledCheck; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void scheduleUpdateCheck();

    state::AppScope &m_scope;
    AppRouter &m_router;
    QVBoxLayout *m_layout = nullptr;
    bool m_scheduledCheck = false;
};

} // namespace tolvex
