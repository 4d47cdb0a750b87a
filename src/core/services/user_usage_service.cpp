#include "core/services/user_usage_service.h"

#include "core/services/telemetry_context.h"

namespace tolvex {

namespace {

struct UsageState {
    UserUsageService::Pending pending;
};

UsageState *usageState() { return telemetry::scopeState<UsageState>(); }

} // namespace

void UserUsageService::trackRead(int count)
{
    if (auto *state = usageState())
        state->pending.reads += count;
}

void UserUsageService::trackWrite(int count)
{
    if (auto *state = usageState())
        state->pending.writes += count;
}

void UserUsageService::trackDelete()
{
    if (auto *state = usageState())
        state->pending.deletes += 1;
}

void UserUsageService::trackStorageUpload(std::int64_t bytes)
{
    if (auto *state = usageState())
        state->pending.uploadBytes += bytes;
}

QCoro::Task<std::vector<UserUsage>> UserUsageService::getAllUserUsage() { co_return std::vector<UserUsage>{}; }
QCoro::Task<UsageSummary> UserUsageService::getUsageSummary() { co_return UsageSummary{}; }

UserUsageService::Pending UserUsageService::pending()
{
    auto *state = usageState();
    return state ? state->pending : Pending{};
}

bool UserUsageService::isFirstFlushArmed() { return false; }
void UserUsageService::fireFirstFlushNow() {}

UserUsage UserUsage::fromFirestore(const QString &documentId, const docdb::Map &)
{
    UserUsage usage;
    usage.userId = documentId;
    return usage;
}

docdb::Map UserUsage::costBreakdown() const { return {}; }
double UserUsage::estimatedCost() const { return 0.0; }

} // namespace tolvex
