/*
 * Builds whole session values, either from scratch or as a copy with some fields replaced, so that
 * a holder swaps one complete state for the next.
 */
#include "features/auth/providers/auth_state.h"

namespace tolvex {

AuthState AuthState::initial()
{
    AuthState state;
    state.isLoading = true;
    return state;
}

AuthState AuthState::signedOut() { return AuthState{}; }

AuthState AuthState::copyWith(const AuthStateChanges &changes) const
{
    AuthState next = *this;
    if (changes.isLoading)
        next.isLoading = *changes.isLoading;
    if (changes.isShopSetupComplete)
        next.isShopSetupComplete = *changes.isShopSetupComplete;
    if (changes.desktopLinkCode)
        next.desktopLinkCode = changes.desktopLinkCode;
    if (changes.desktopLinkExpiresAt)
        next.desktopLinkExpiresAt = changes.desktopLinkExpiresAt;
    // The dereference removes only the outer optional, so an empty inner one is copied as it is
    // and clears the address.
    if (changes.desktopLoginUrl)
        next.desktopLoginUrl = *changes.desktopLoginUrl;
    if (changes.user)
        next.user = *changes.user;
    next.error = changes.error;
    next.notice = changes.notice;
    return next;
}

} // namespace tolvex
