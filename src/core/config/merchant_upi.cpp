/*
 * Keeps one payment id in the current application scope; without a scope, id() gives an empty text
 * and set() drops the value.
 */
#include "core/config/merchant_upi.h"

#include "platform/state/app_scope.h"

namespace tolvex {

namespace {
struct MerchantUpiState {
    QString id;
};

MerchantUpiState *upiState()
{
    auto *scope = state::AppScope::current();
    return scope ? &scope->get<MerchantUpiState>() : nullptr;
}
} // namespace

QString MerchantUpi::id()
{
    auto *s = upiState();
    return s ? s->id : QString();
}

void MerchantUpi::set(const QString &upiId)
{
    if (auto *s = upiState())
        s->id = upiId;
}

} // namespace tolvex
