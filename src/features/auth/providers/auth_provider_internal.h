#pragma once

// Shared ground of the session holder's source files (not part of its interface).

#include "features/auth/providers/session_hooks.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;

namespace tolvex::docdb {
class DocumentDatabase;
}
namespace tolvex::functions {
class FunctionsClient;
struct CallOptions;
}
namespace tolvex::http {
class HttpClient;
}
namespace tolvex::identity {
class IdentityClient;
}
namespace tolvex::state {
class AppScope;
}

namespace tolvex::session {

inline const QString kComponent = QStringLiteral("Auth");

identity::IdentityClient &identityClient(state::AppScope &scope);
docdb::DocumentDatabase &database(state::AppScope &scope);
functions::FunctionsClient &functionsClient(state::AppScope &scope);
http::HttpClient &httpClient(state::AppScope &scope);
SessionHooks &hooks(state::AppScope &scope);
const SessionTimings &timings(state::AppScope &scope);

// The account functions run in the deployment's region.
functions::CallOptions accountFunctionOptions();

// The message a refused e-mail sign-in shows, from the identity service's error code.
QString signInMessage(const QString &code);

// "users/" + uid.
QString profilePath(const QString &uid);

// Runs `run` once, `after` from now, on a single-shot timer named `name` among the owner's
// children (gone once it has fired), so that a test can see it pending and make it fire.
void startNamedTimer(QObject *owner, const QString &name, std::chrono::milliseconds after, std::function<void()> run);

// Runs while its owner lives: coroutines of the session holder check it after every wait, so
// nothing touches a holder that the scope has already destroyed.
class LifeGuard {
public:
    explicit LifeGuard(const std::shared_ptr<int> &life) : m_life(life) {}
    bool alive() const { return !m_life.expired(); }

private:
    std::weak_ptr<int> m_life;
};

} // namespace tolvex::session
