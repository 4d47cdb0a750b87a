/*
 * Puts a waiting step in front of the identity service's token handler. Requests to the
 * secure-token host poll a shared flag and go on to the real handler once release() has set it.
 */
#include "support/held_refresh.h"

#include "backend/identity/identity_service.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"

#include <QUrl>

namespace tolvex::test {

namespace {

template<typename Hold>
QCoro::Task<http::HttpResponse> heldRefreshAnswer(std::shared_ptr<Hold> hold, backend::IdentityService *service,
                                                  http::HttpRequest request)
{
    // The hold is shared and taken by value, so the coroutine can still read it after the
    // HeldRefresh is gone; the service is a plain pointer and must outlive the waiting requests.
    ++hold->waiting;
    while (!hold->released)
        co_await async::delay(std::chrono::milliseconds(5));
    --hold->waiting;
    co_return co_await service->handleToken(std::move(request));
}

} // namespace

HeldRefresh::HeldRefresh(backend::IdentityService &service)
{
    http::HttpClient::registerHost(QUrl(DeploymentConfig::current().secureTokenBaseUrl).host(),
                                   [hold = m_hold, service = &service](http::HttpRequest request) {
                                       return heldRefreshAnswer(hold, service, std::move(request));
                                   });
}

void HeldRefresh::release() { m_hold->released = true; }

} // namespace tolvex::test
