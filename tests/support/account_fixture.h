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

namespace tolvex::test {

// The embedded account services (with cheap password hashing) and their clients on a
// temporary data folder, with the default deployment settings.
class AccountFixture {
public:
    // `database`, when given, is the document database the identity client keeps told who is
    // signed in and the functions act on.
    explicit AccountFixture(docdb::DocumentDatabase *database = nullptr);
    ~AccountFixture();

    TestEnv &env() { return *m_env; }
    http::HttpClient &http() { return *m_http; }
    backend::EmbeddedBackend &backend() { return *m_backend; }
    identity::IdentityClient &identity() { return *m_identity; }
    functions::FunctionsClient &functions() { return *m_functions; }
    storage::StorageClient &storage() { return *m_storage; }

    // Drop and rebuild the identity client, or the backend, as a restart of the program does.
    void restartIdentityClient();
    void restartBackend();

    // One identity REST call (path such as "/v1/accounts:signUp"): answers the status and the
    // JSON answer.
    std::pair<int, QJsonObject> rest(const QString &path, const QJsonObject &body);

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
    docdb::DocumentDatabase *m_database = nullptr;
    std::unique_ptr<http::HttpClient> m_http;
    std::unique_ptr<backend::EmbeddedBackend> m_backend;
    std::unique_ptr<identity::IdentityClient> m_identity;
    std::unique_ptr<functions::FunctionsClient> m_functions;
    std::unique_ptr<storage::StorageClient> m_storage;
};

} // namespace tolvex::test
