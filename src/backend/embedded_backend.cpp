#include "backend/embedded_backend.h"

#include "backend/functions/database_documents.h"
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
// The operators' list that the primary owner keeps in the database, read with the service's rights.
QCoro::Task<QStringList> hostedAdminEmails(ServerDocuments &documents)
{
    const auto list = co_await documents.get(QStringLiteral("app_config/super_admins"));
    QStringList emails;
    if (!list)
        co_return emails;
    const auto &entries = list->value(QStringLiteral("emails"));
    if (!entries.isArray())
        co_return emails;
    for (const auto &entry : entries.toArray()) {
        if (entry.isString())
            emails << entry.toString();
    }
    co_return emails;
}

} // namespace

struct EmbeddedBackend::Private {
    Outbox outbox;
    IdentityService identity;
    StorageService storage;
    FunctionsService functions;
    std::unique_ptr<DatabaseDocuments> documents;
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

EmbeddedBackend::EmbeddedBackend(const QString &dataDir, tolvex::docdb::DocumentDatabase *database, EmbeddedBackendOptions options)
    : d(std::make_unique<Private>(dataDir, options))
{
    auto *p = d.get();
    if (database) {
        p->documents = std::make_unique<DatabaseDocuments>(*database);
        p->functions.setDocuments(p->documents.get());
        p->identity.setHostedAdminList([p]() { return hostedAdminEmails(*p->documents); });
    }
    const auto &config = DeploymentConfig::current();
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

std::unique_ptr<EmbeddedBackend> installEmbeddedBackend(const QString &dataDir, tolvex::docdb::DocumentDatabase *database,
                                                        EmbeddedBackendOptions options)
{
    return std::make_unique<EmbeddedBackend>(dataDir, database, options);
}

} // namespace tolvex::backend
