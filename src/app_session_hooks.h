#pragma once

namespace tolvex {

namespace state {
class AppScope;
}

// Fills the session's hooks with the services of the running program: the settings and theme
// holders are rebuilt after a profile load or a sign-out, the theme returns to its defaults after
// an account deletion, the desktop toasts follow the signed-in user, and the desktop sign-in link
// opens this program's own sign-in page, and a session that starts stamps the shop's activity.
void installSessionHooks(state::AppScope &scope);

} // namespace tolvex
