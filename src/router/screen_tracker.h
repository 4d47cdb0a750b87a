#pragma once

// Hands the name of each screen the root navigator shows to telemetry: the error log's current
// screen and the screen timing, which ends after the page's first frame.

#include <QString>

#include <functional>

class QWidget;

namespace tolvex {

class ScreenTracker {
public:
    struct Sink {
        std::function<void(const QString &name)> setCurrentScreen;
        std::function<void(const QString &name)> startTiming;
        std::function<void(const QString &name)> endTiming;
    };
    // The program's telemetry.
    static Sink standard();

    explicit ScreenTracker(Sink sink = standard()) : m_sink(std::move(sink)) {}

    // Nothing for an unnamed page.
    void track(const QString &name, QWidget *page);

private:
    Sink m_sink;
};

} // namespace tolvex
