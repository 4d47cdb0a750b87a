#pragma once

// The phone-number check that the shop set-up screen watches. No code is ever sent on the
// desktop, so the state stays `initial`; a phone counts as verified only once this reaches
// `verified`.

#include "platform/state/provider.h"

#include <QString>

#include <optional>

namespace tolvex {

namespace state {
class AppScope;
}

enum class PhoneAuthStatus { initial, codeSent, verifying, verified, error };

struct PhoneAuthState {
    PhoneAuthStatus status = PhoneAuthStatus::initial;
    std::optional<QString> error{};
    bool operator==(const PhoneAuthState &) const = default;
};

// phoneAuthProvider: scope.get<PhoneAuthNotifier>().
class PhoneAuthNotifier : public state::StateProvider<PhoneAuthState> {
public:
    PhoneAuthNotifier() = default;
    explicit PhoneAuthNotifier(state::AppScope &) {}
};

} // namespace tolvex
