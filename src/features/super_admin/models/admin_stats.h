#pragma once

// The console's headline figures of the platform, all whole numbers, counted at one moment.

#include "platform/clock/timestamp.h"

#include <cstdint>
#include <optional>

namespace tolvex {

struct AdminStats {
    std::int64_t totalUsers = 0;
    std::int64_t activeToday = 0;
    std::int64_t activeThisWeek = 0;
    std::int64_t activeThisMonth = 0;
    std::int64_t newUsersToday = 0;
    std::int64_t newUsersThisWeek = 0;
    // When the figures were counted; none for the zero figures of a failed read.
    std::optional<Timestamp> computedAt{};

    bool operator==(const AdminStats &) const = default;
};

} // namespace tolvex
