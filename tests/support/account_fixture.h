#pragma once

#include "support/test_env.h"

#include <QJsonObject>
#include <QString>

#include <memory>

namespace tolvex::http {
class HttpClient;
}
namespace tolvex::docdb {
class DocumentDatabase;
}
namespace tolvex::identity {
class IdentityClient;
}
namespace tolvex::functions {
class FunctionsClient;
}
namespace tolvex::storage {
class StorageClient;
}
namespace tolvex::backend {
class EmbeddedBackend;
}
namespace tolvex::state {
class AppScope;
}

namespace tolvex::test {

// The embedded account services (with cheap password hashing) on a temporary data folder with
// the default deployment settings, and an application scope holding the test database, the
// HTTP client and the identity, functions and storage clients.
class AccountFixture {
public:
    AccountFixture();
    ~AccountFixture();

    TestEnv &env() { return *m_env; }
    state::AppScope &scope() { return *m_scope; }
    docdb::DocumentDatabase &database();
    http::HttpClient &http();
    backend::EmbeddedBackend &backend() { return *m_backend; }
    identity::IdentityClient &identity();
    functions::FunctionsClient &functions();
    storage::StorageClient &storage();

    // Build a new identity client (with new functions and storage clients on it), or a new
    // backend, as a restart of the program does.
    void restartIdentityClient();
    void restartBackend();

    // One identity REST call (path such as "/v1/accounts:signUp"): answers the status and the
    // JSON answer.
    std::pair<int, QJsonObject> rest(const QString &path, const QJsonObject &body);
    // One token refresh call on the secure-token host ("grant_type", "refresh_token").
    std::pair<int, QJsonObject> tokenRest(const QJsonObject &body);

    // The text of the newest mail in the outbox (empty when there is none), and the 6-digit
    // code or the reset code in it.
    QString latestMail() const;
    QString latestOtp() const;
    QString latestResetCode() const;

    // Registers an account through the mailed code and sign-up; answers its uid. Nobody is
    // signed in on the identity client afterwards.
    QString createAccount(const QString &email, const QString &password, const QString &name = QStringLiteral("Asha"));

private:
    std::unique_ptr<TestEnv> m_env;
    std::unique_ptr<state::AppScope> m_scope;
    std::unique_ptr<backend::EmbeddedBackend> m_backend;
};

} // namespace tolvex::test
