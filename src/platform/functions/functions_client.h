#pragma once

// Callable functions: a JSON `data` map goes in, the `result` map comes out. Calls carry the
// signed-in user's ID token; a function's refusal arrives as FunctionsError with its code.

#include <QCoroTask>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <stdexcept>

namespace tolvex::http {
class HttpClient;
}
namespace tolvex::identity {
class IdentityClient;
}
namespace tolvex::state {
class AppScope;
}

namespace tolvex::functions {

// `code` as the functions protocol names it in lower case: "invalid-argument",
// "unauthenticated", "permission-denied", "not-found", "internal", "unavailable",
// "deadline-exceeded", ...; what() is the function's message.
class FunctionsError : public std::runtime_error {
public:
    FunctionsError(const QString &code, const QString &message, const QJsonValue &details = {});
    const QString &code() const { return m_code; }
    const QJsonValue &details() const { return m_details; }

private:
    QString m_code;
    QJsonValue m_details;
};

struct CallOptions {
    // Empty: the client's default region.
    QString region;
    std::chrono::milliseconds timeout = std::chrono::seconds(70);
};

class FunctionsClient {
public:
    static constexpr char kDefaultRegion[] = "us-central1";

    // Uses the scope's HTTP client and, when installed, its identity client.
    explicit FunctionsClient(state::AppScope &scope);
    FunctionsClient(http::HttpClient &http, identity::IdentityClient *identity);

    // A `result` that is not a map answers an empty map.
    QCoro::Task<QJsonObject> call(QString name, QJsonObject data = {}, CallOptions options = {});

    // The deployment's address of a function: the base address with "{region}" replaced, or
    // followed by "/region"; then "/name".
    static QUrl functionUrl(const QString &region, const QString &name);

private:
    http::HttpClient &m_http;
    identity::IdentityClient *m_identity = nullptr;
};

} // namespace tolvex::functions
