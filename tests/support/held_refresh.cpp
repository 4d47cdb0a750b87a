#include "support/held_refresh.h"

#include "backend/identity/identity_service.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/http/http_client.h"

#include <QUrl>

namespace tolvex::test {

namespace {

QCoro::Task<http::HttpResponse> heldRefreshAnswer(std::shared_ptr<bool> released, backend::IdentityService *service,
                                                  http::HttpRequest request)
{
    while (!*released)
        co_await async::delay(std::chrono::milliseconds(5));
    co_return co_await service->handleToken(std::move(request));
}

} // namespace

HeldRefresh::HeldRefresh(backend::IdentityService &service)
{
    http::HttpClient::registerHost(QUrl(DeploymentConfig::current().secureTokenBaseUrl).host(),
                                   [released = m_released, service = &service](http::HttpRequest request) {
                                       return heldRefreshAnswer(released, service, std::move(request));
                                   });
}

void HeldRefresh::release() { *m_released = true; }

} // namespace tolvex::test
