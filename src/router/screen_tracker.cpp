/*
 * Tells three optional callbacks about a named screen: the current screen first, then the timing
 * start, then the timing end, which waits for the page's first paint. An event filter owned by the
 * page catches that paint.
 */
#include "router/screen_tracker.h"

#include "core/services/error_logging_service.h"
#include "core/services/performance_service.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace tolvex {

namespace {

// Ends the timing once the page has painted its first frame.
class FirstFrameWatcher : public QObject {
public:
    FirstFrameWatcher(QWidget *page, std::function<void()> done) : QObject(page), m_done(std::move(done))
    {
        page->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && m_done) {
            watched->removeEventFilter(this);
            // Emptying m_done first makes this fire once, even if another paint comes before
            // deleteLater() takes effect. The zero timer runs the callback after this paint event
            // is handled, and drops it if the page is destroyed before then.
            auto done = std::exchange(m_done, {});
            QTimer::singleShot(0, watched, std::move(done));
            deleteLater();
        }
        return false;
    }

private:
    std::function<void()> m_done;
};

} // namespace

ScreenTracker::Sink ScreenTracker::standard()
{
    return Sink{&ErrorLoggingService::setCurrentScreen, &PerformanceService::startScreenTiming,
                &PerformanceService::endScreenTiming};
}

void ScreenTracker::track(const QString &name, QWidget *page)
{
    if (name.isEmpty())
        return;
    if (m_sink.setCurrentScreen)
        m_sink.setCurrentScreen(name);
    if (m_sink.startTiming)
        m_sink.startTiming(name);
    if (m_sink.endTiming && page) {
        new FirstFrameWatcher(page, [end = m_sink.endTiming, name] { end(name); });
    }
}

} // namespace tolvex
