#pragma once

#include "models/user_model.h"
#include "platform/clock/timestamp.h"
#include "platform/identity/identity_client.h"

#include <QString>

#include <optional>

namespace tolvex {

enum class AuthStatus { unauthenticated, authenticated };

// A change for AuthState::copyWith. Fields left unset keep their value, except `error` and
// `notice`, which an unset field clears. `desktopLoginUrl` and `user` set to an empty inner optional clear the
// field; `desktopLinkCode` and `desktopLinkExpiresAt` can only be replaced, never cleared here.
struct AuthStateChanges {
    std::optional<bool> isLoading{};
    std::optional<bool> isShopSetupComplete{};
    std::optional<QString> desktopLinkCode{};
    std::optional<Timestamp> desktopLinkExpiresAt{};
    std::optional<std::optional<QString>> desktopLoginUrl{};
    std::optional<std::optional<UserModel>> user{};
    std::optional<QString> error{};
    std::optional<QString> notice{};
};

// The session: who is signed in, the shop profile, and the flags the router and screens follow.
// Immutable; every change builds a new value.
struct AuthState {
    AuthStatus status = AuthStatus::unauthenticated;
    std::optional<identity::User> firebaseUser{};
    std::optional<UserModel> user{};
    bool isLoggedIn = false;
    bool isShopSetupComplete = false;
    bool isEmailVerified = false;
    bool isDemoMode = false;
    bool isLoading = false;
    std::optional<QString> error{};
    // What the session says while it loads, beside its progress: that the link to the shop's
    // records is slow (they are still arriving).
    std::optional<QString> notice{};
    std::optional<QString> desktopLinkCode{};
    std::optional<Timestamp> desktopLinkExpiresAt{};
    std::optional<QString> desktopLoginUrl{};

    // Nobody known yet: the session is being resolved.
    static AuthState initial();
    // Nobody signed in, nothing running.
    static AuthState signedOut();

    // Never changes status, firebaseUser, isLoggedIn, isEmailVerified or isDemoMode.
    AuthState copyWith(const AuthStateChanges &changes = {}) const;

    // Signed in, but the profile document could not be read: the screens offer a retry instead
    // of the shop set-up.
    bool profileLoadFailed() const { return isLoggedIn && !isDemoMode && !user; }

    bool operator==(const AuthState &) const = default;
};

} // namespace tolvex
