/*
 * Each wait runs the work or the events it depends on in the calling thread, so the test goes on
 * as soon as they are done.
 */
#include "support/waits.h"

#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"

#include <QAbstractAnimation>
#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <algorithm>

namespace tolvex::test {

void waitForIdle(docdb::DocumentDatabase &db) { async::runSync(db.whenIdle()); }

void settleLayout()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

bool waitForAnimations(const QWidget *widget, int timeoutMs)
{
    const QPointer<const QWidget> window(widget->window());
    const auto running = [&window] {
        // The wait handles events, which may delete the window; a window that is gone counts as
        // having nothing running, so the wait ends with true.
        if (!window)
            return false;
        const auto animations = window->findChildren<QAbstractAnimation *>();
        return std::any_of(animations.begin(), animations.end(),
                           [](const QAbstractAnimation *a) { return a->state() == QAbstractAnimation::Running; });
    };
    return QTest::qWaitFor([&] { return !running(); }, timeoutMs);
}

} // namespace tolvex::test
