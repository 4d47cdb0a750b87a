#pragma once

// A console read that failed is made again by itself once the database can be reached again:
// the network comes back, or the hosted database answers after it could not be reached (the
// database tells the connectivity so). Nothing polls: it waits for that report.

#include "core/services/live_stream.h"

#include <functional>

namespace tolvex {

// Calls `readAgain` at each report that the shop's database can be reached (also one that
// repeats the last), until the subscription goes. The caller reads again only what failed.
Subscription whenDatabaseReachable(std::function<void()> readAgain);

} // namespace tolvex
