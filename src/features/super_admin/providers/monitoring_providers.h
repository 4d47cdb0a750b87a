#pragma once

// The console's monitoring figures that stay loaded for the life of the program: each loads on
// the first visit of its page and again only when the page's refresh invalidates it.

#include "core/services/user_usage_service.h"
#include "features/super_admin/providers/loaded_provider.h"
#include "platform/docdb/value.h"

namespace tolvex {

namespace state {
class AppScope;
}

// Each drops what it loaded when another account signs in (or nobody is signed in).
struct PerformanceProviders {
    explicit PerformanceProviders(state::AppScope &scope);
    // Each summary first uploads the timings this program holds.
    LoadedProvider<docdb::Map> screenPerformance;
    LoadedProvider<docdb::Map> networkHealth;
    LoadedProvider<docdb::Map> crashFreeStats;

    void ensureLoaded();
    void invalidate();
    // Loads again those whose last load failed.
    void retryFailed();
    void reset();
};

struct UsageSummaryProvider : LoadedProvider<UsageSummary> {
    explicit UsageSummaryProvider(state::AppScope &scope);
};

PerformanceProviders &performanceProviders(state::AppScope &scope);
UsageSummaryProvider &usageSummaryProvider(state::AppScope &scope);

} // namespace tolvex
