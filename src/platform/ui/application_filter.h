#pragma once

// One filter of a kind over every event of the application, made the first time it is asked
// for (later calls do nothing; none before the application exists). It goes with the
// application.

#include <QApplication>
#include <QPointer>

namespace tolvex::ui {

template<typename Filter>
void installApplicationFilterOnce()
{
    static QPointer<Filter> installed;
    if (installed || !qApp)
        return;
    installed = new Filter(qApp);
    qApp->installEventFilter(installed);
}

} // namespace tolvex::ui
