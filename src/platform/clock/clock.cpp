#include "platform/clock/clock.h"

#include <atomic>

namespace tolvex {

namespace {
// Read from the document database's thread too; set by tests on the window's thread.
std::atomic<bool> clockIsFixed{false};
std::atomic<std::int64_t> clockFixedMicros{0};
} // namespace

Timestamp Clock::now()
{
    if (clockIsFixed.load())
        return Timestamp::fromMicros(clockFixedMicros.load());
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Timestamp::fromMicros(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void Clock::setFixed(Timestamp at)
{
    clockFixedMicros.store(at.micros());
    clockIsFixed.store(true);
}

void Clock::advance(std::chrono::microseconds by) { setFixed(now().addMicros(by.count())); }

void Clock::useSystemClock() { clockIsFixed.store(false); }
bool Clock::isFixed() { return clockIsFixed.load(); }

} // namespace tolvex
