/*
 * Builds the in-process account services and routes the HTTP client's requests for reserved hosts
 * to them, with an optional loopback gateway for browser pages. Construction runs in a fixed
 * order: the services, then document access when a database is given, then the hosts. Route
 * handlers and the gateway's page keep a raw pointer to the private state, so the destructor
 * closes the gateway and unregisters the hosts while that state still exists.
 */
#include "backend/embedded_backend.h"

#include "backend/functions/database_documents.h"
#include "backend/functions/functions_service.h"
#include "backend/identity/identity_service.h"
#include "backend/mail/outbox.h"
#include "backend/storage/storage_service.h"
#include "backend/web_gateway.h"
#include "platform/deployment/deployment_config.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/http/http_client.h"
#include "platform/log/debug_log.h"

#include <QDir>
#include <QUrl>

namespace tolvex::backend {

namespace {
// The host of a deployment address when it is one of ours; empty for a hosted service.
QString reservedHost(const QString &address)
{
    // An empty address has an empty host, so the answer is empty whichever way the check goes.
    const QString host = QUrl(address).host();
    return http::HttpClient::isReservedHost(host) ? host : QString();
}
// The operators' list that the primary owner keeps in the database, read with the service's rights.
QCoro::Task<QStringList> hostedAdminEmails(ServerDocuments &documents)
{
    const auto list = co_await documents.get(superAdminRole::kHostedListPath);
    co_return superAdminRole::hostedEntries(list);
}

} // namespace

struct EmbeddedBackend::Private {
    // Declaration order matters here: identity takes the outbox, and functions takes all three
    // services before it, so each must be built earlier and destroyed later than its users.
    Outbox outbox;
    IdentityService identity;
    StorageService storage;
    FunctionsService functions;
    std::unique_ptr<DatabaseDocuments> documents;
    QStringList hosts;
    // Last, so that it closes before the services it forwards to go.
    std::unique_ptr<WebGateway> gateway;

    // The storage service's token check captures `this`, so a Private must stay where it was
    // built; the unique_ptr in EmbeddedBackend sees to that.
    Private(const QString &dataDir, EmbeddedBackendOptions options)
        : outbox(QDir(dataDir).filePath(QStringLiteral("outbox"))),
          identity(QDir(dataDir).filePath(QStringLiteral("identity")), outbox, options.passwordCost),
          storage(QDir(dataDir).filePath(QStringLiteral("storage")),
                  [this](const QString &token) { return identity.verifyIdToken(token); }),
          functions(identity, storage, outbox)
    {
    }

    void serve(const QString &address, http::RouteHandler handler)
    {
        // A hosted address registers nothing and stays out of `hosts`, which is also how
        // startWebGateway tells that the identity service is not local.
        const QString host = reservedHost(address);
        if (host.isEmpty())
            return;
        http::HttpClient::registerHost(host, std::move(handler));
        hosts << host;
    }
};

EmbeddedBackend::EmbeddedBackend(const QString &dataDir, tolvex::docdb::DocumentDatabase *database, EmbeddedBackendOptions options)
    : d(std::make_unique<Private>(dataDir, options))
{
    auto *p = d.get();
    // Without a database the functions that ask for documents fail with 503 UNAVAILABLE, while the
    // others, such as exchangeIdToken, still work.
    if (database) {
        p->documents = std::make_unique<DatabaseDocuments>(*database);
        p->functions.setDocuments(p->documents.get());
        p->identity.setHostedAdminList([p]() { return hostedAdminEmails(*p->documents); });
    }
    const auto &config = DeploymentConfig::current();
    p->serve(config.identityBaseUrl, [p](http::HttpRequest r) { return p->identity.handle(std::move(r)); });
    p->serve(config.secureTokenBaseUrl, [p](http::HttpRequest r) { return p->identity.handleToken(std::move(r)); });
    p->serve(config.functionsBaseUrl, [p](http::HttpRequest r) { return p->functions.handle(std::move(r)); });
    p->serve(config.storageBaseUrl, [p](http::HttpRequest r) { return p->storage.handle(std::move(r)); });
}

EmbeddedBackend::~EmbeddedBackend()
{
    stopWebGateway();
    for (const auto &host : d->hosts)
        http::HttpClient::unregisterHost(host);
}

IdentityService &EmbeddedBackend::identity() { return d->identity; }
FunctionsService &EmbeddedBackend::functions() { return d->functions; }
StorageService &EmbeddedBackend::storage() { return d->storage; }
Outbox &EmbeddedBackend::outbox() { return d->outbox; }

bool EmbeddedBackend::startWebGateway(quint16 port)
{
    // Closing first frees the port for a restart on the same number, and means that a failed start
    // leaves no gateway and no page address behind.
    stopWebGateway();
    const QUrl identityAddress(DeploymentConfig::current().identityBaseUrl);
    if (!d->hosts.contains(identityAddress.host())) {
        debugLog::warning(QStringLiteral("WebGateway"), QStringLiteral("The identity service is a hosted one; no local pages to serve"));
        return false;
    }
    auto gateway = std::make_unique<WebGateway>();
    auto *p = d.get();
    gateway->addPage(IdentityService::actionPagePath(), identityAddress,
                     [p](http::HttpRequest r) { return p->identity.handle(std::move(r)); });
    if (!gateway->listen(port))
        return false;
    // Read only after listen() has succeeded, because port 0 gets its real number then.
    d->identity.setPageAddress(gateway->address());
    d->gateway = std::move(gateway);
    return true;
}

void EmbeddedBackend::stopWebGateway()
{
    d->gateway.reset();
    d->identity.setPageAddress({});
}

QUrl EmbeddedBackend::webGatewayAddress() const { return d->gateway ? d->gateway->address() : QUrl(); }

std::unique_ptr<EmbeddedBackend> installEmbeddedBackend(const QString &dataDir, tolvex::docdb::DocumentDatabase *database,
                                                        EmbeddedBackendOptions options)
{
    auto backend = std::make_unique<EmbeddedBackend>(dataDir, database, options);
    const int port = DeploymentConfig::current().localWebPort;
    // The range is checked before the cast: 70000 would otherwise wrap to port 4464. A gateway
    // that fails to open does not stop the backend from being returned.
    if (options.webGateway && port > 0 && port <= 65535)
        backend->startWebGateway(static_cast<quint16>(port));
    return backend;
}

} // namespace tolvex::backend
