#include "backend/embedded_backend.h"

#include "backend/functions/functions_service.h"
#include "backend/identity/identity_service.h"
#include "backend/mail/outbox.h"
#include "backend/storage/storage_service.h"
#include "core/config/deployment_config.h"
#include "platform/http/http_client.h"

#include <QDir>
#include <QUrl>

namespace tolvex::backend {

namespace {
// The host of a deployment address when it is one of ours; empty for a hosted service.
QString reservedHost(const QString &address)
{
    const QString host = QUrl(address).host();
    return http::HttpClient::isReservedHost(host) ? host : QString();
}
} // namespace

struct EmbeddedBackend::Private {
    Outbox outbox;
    IdentityService identity;
    StorageService storage;
    FunctionsService functions;
    QStringList hosts;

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
        const QString host = reservedHost(address);
        if (host.isEmpty())
            return;
        http::HttpClient::registerHost(host, std::move(handler));
        hosts << host;
    }
};

EmbeddedBackend::EmbeddedBackend(const QString &dataDir, docdb::DocumentDatabase *database, EmbeddedBackendOptions options)
    : d(std::make_unique<Private>(dataDir, options))
{
    Q_UNUSED(database);
    const auto &config = DeploymentConfig::current();
    auto *p = d.get();
    p->serve(config.identityBaseUrl, [p](http::HttpRequest r) { return p->identity.handle(std::move(r)); });
    p->serve(config.functionsBaseUrl, [p](http::HttpRequest r) { return p->functions.handle(std::move(r)); });
    p->serve(config.storageBaseUrl, [p](http::HttpRequest r) { return p->storage.handle(std::move(r)); });
}

EmbeddedBackend::~EmbeddedBackend()
{
    for (const auto &host : d->hosts)
        http::HttpClient::unregisterHost(host);
}

IdentityService &EmbeddedBackend::identity() { return d->identity; }
FunctionsService &EmbeddedBackend::functions() { return d->functions; }
StorageService &EmbeddedBackend::storage() { return d->storage; }
Outbox &EmbeddedBackend::outbox() { return d->outbox; }

std::unique_ptr<EmbeddedBackend> installEmbeddedBackend(const QString &dataDir, docdb::DocumentDatabase *database,
                                                        EmbeddedBackendOptions options)
{
    return std::make_unique<EmbeddedBackend>(dataDir, database, options);
}

} // namespace tolvex::backend
