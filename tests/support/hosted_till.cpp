#include "support/hosted_till.h"

#include "backend/docdb/embedded_database.h"
#include "core/services/offline_storage_service.h"
#include "features/billing/providers/cart_provider.h"
#include "models/product_model.h"
#include "platform/async/run_sync.h"
#include "platform/deployment/deployment_config.h"
#include "platform/docdb/document_database.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"

#include <QDir>
#include <QtCore/qtestsupport_core.h>

#include <stdexcept>

namespace tolvex::test {

QStringList HostedShop::arguments() const
{
    return {projectId, databaseUrl, identityBaseUrl, tokenBaseUrl, apiKey, email, password};
}

HostedShop HostedShop::fromArguments(const QStringList &arguments)
{
    HostedShop shop;
    if (arguments.size() < 7)
        return shop;
    shop.projectId = arguments[0];
    shop.databaseUrl = arguments[1];
    shop.identityBaseUrl = arguments[2];
    shop.tokenBaseUrl = arguments[3];
    shop.apiKey = arguments[4];
    shop.email = arguments[5];
    shop.password = arguments[6];
    return shop;
}

bool waitForFollowing(docdb::DocumentDatabase &db, int timeoutMs)
{
    async::runSync(db.whenIdle()); // groups declared just before are followed by now
    return QTest::qWaitFor([&db] { return db.followedGroupsCurrent(); }, timeoutMs);
}

HostedTill::HostedTill(const QString &dataDir, const HostedShop &shop)
{
    QDir().mkpath(dataDir);
    qputenv("TOLVEX_DATA_DIR", QFile::encodeName(dataDir));
    DeploymentConfig config;
    config.projectId = shop.projectId;
    config.webApiKey = shop.apiKey;
    config.identityBaseUrl = shop.identityBaseUrl;
    config.secureTokenBaseUrl = shop.tokenBaseUrl;
    config.databaseUrl = shop.databaseUrl;
    DeploymentConfig::setCurrent(config);
    m_db = &m_scope.install(backend::docdb::openDocumentDatabase(dataDir + QStringLiteral("/documents.sqlite"), config));
    m_scope.get<http::HttpClient>();
    m_identity = &m_scope.get<identity::IdentityClient>();
    m_uid = async::runSync(m_identity->signInWithEmailAndPassword(shop.email, shop.password)).uid;
    async::runSync(OfflineStorageService::initialize());
    // Ready when the other till's writes are sure to arrive.
    if (!waitForFollowing(*m_db))
        throw std::runtime_error("The till did not catch up with the hosted database");
}

HostedTill::~HostedTill() = default;

SaleOutcome HostedTill::sell(double price, const std::optional<CustomerModel> &customer)
{
    const Money amount = Money::fromRupees(price);
    cartProvider(m_scope).addProduct(ProductModel({.id = QStringLiteral("tea"), .name = QStringLiteral("Tea"), .price = amount,
                                                   .stock = 1000000}));
    SaleRequest request;
    request.sendLowStockNotices = false;
    if (customer) {
        request.paymentMethod = PaymentMethod::udhar;
        request.selectedCustomer = customer;
        request.creditAmount = amount;
    }
    return async::runSync(saleCompletion(m_scope).complete(std::move(request)));
}

} // namespace tolvex::test
