#pragma once

// The console's headline figures of the platform, all whole numbers.

#include <cstdint>

namespace tolvex {

struct AdminStats {
    std::int64_t totalUsers = 0;
    std::int64_t activeToday = 0;
    std::int64_t activeThisWeek = 0;
    std::int64_t activeThisMonth = 0;
    std::int64_t newUsersToday = 0;
    std::int64_t newUsersThisWeek = 0;

    bool operator==(const AdminStats &) const = default;
};

} // namespace tolvex
