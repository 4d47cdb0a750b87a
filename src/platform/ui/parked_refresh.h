#pragma once

// A screen's refresh that runs at once while the screen is on show. While the screen is parked
// (kept hidden for its next visit) a call only notes that the refresh is due, and unpark() runs
// it once: a hidden screen costs the changes it follows nothing but a flag.

#include <functional>
#include <utility>

namespace tolvex::ui {

class ParkedRefresh {
public:
    explicit ParkedRefresh(std::function<void()> run) : m_run(std::move(run)) {}

    void operator()()
    {
        if (m_parked)
            m_due = true;
        else
            m_run();
    }
    void park() { m_parked = true; }
    void unpark()
    {
        m_parked = false;
        if (std::exchange(m_due, false))
            m_run();
    }
    bool isParked() const { return m_parked; }

private:
    std::function<void()> m_run;
    bool m_parked = false;
    bool m_due = false;
};

} // namespace tolvex::ui
