#pragma once

#include "platform/clock/timestamp.h"

#include <chrono>
#include <optional>

namespace tolvex {

// The one source of "now". Tests freeze it with setFixed() and move it with advance().
class Clock {
public:
    static Timestamp now();
    static void setFixed(Timestamp at);
    static void advance(std::chrono::microseconds by);
    // Back to the system clock.
    static void useSystemClock();
    static bool isFixed();
};

// Freezes the clock for the lifetime of a test scope.
class ScopedFixedClock {
public:
    explicit ScopedFixedClock(Timestamp at) { Clock::setFixed(at); }
    ~ScopedFixedClock() { Clock::useSystemClock(); }
    ScopedFixedClock(const ScopedFixedClock &) = delete;
    ScopedFixedClock &operator=(const ScopedFixedClock &) = delete;
};

} // namespace tolvex
