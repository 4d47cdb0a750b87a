#pragma once

#include "platform/http/http_types.h"

#include <QCoroTask>

#include <memory>

namespace tolvex::backend {

class IdentityService;
class Outbox;
class ServerDocuments;
class StorageService;

// The embedded callable functions: exchangeIdToken, sendRegistrationOTP, verifyRegistrationOTP,
// generateDesktopToken and deleteUserAccount of the account flows, and createPaymentLink (no
// card gateway: a signed-in caller gets a failure with the reason), spoken as the callable
// protocol ({"data"} in, {"result"} or {"error"} out).
class FunctionsService {
public:
    // The desktop link's session documents.
    static constexpr char kDesktopSessions[] = "desktop_auth_sessions";
    static constexpr int kDesktopLinkMaxSecs = 600;
    static constexpr int kExchangeTokenSecs = 300;

    FunctionsService(IdentityService &identity, StorageService &storage, Outbox &outbox);
    ~FunctionsService();

    // The functions that read or write documents answer "unavailable" until this is set.
    void setDocuments(ServerDocuments *documents);

    QCoro::Task<http::HttpResponse> handle(http::HttpRequest request);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tolvex::backend
