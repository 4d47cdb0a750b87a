#include "platform/clock/clock.h"

namespace tolvex {

namespace {
std::optional<Timestamp> fixedNow;
}

Timestamp Clock::now()
{
    if (fixedNow)
        return *fixedNow;
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Timestamp::fromMicros(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

void Clock::setFixed(Timestamp at) { fixedNow = at; }

void Clock::advance(std::chrono::microseconds by)
{
    fixedNow = now().addMicros(by.count());
}

void Clock::useSystemClock() { fixedNow.reset(); }
bool Clock::isFixed() { return fixedNow.has_value(); }

} // namespace tolvex
