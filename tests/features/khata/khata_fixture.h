/*
 * Signs a remembered user in, opens the store for that user and gives tests short calls to write
 * and read customers and their entries. Customers are added through the service that the scope
 * provides, while reads go to the store or the database directly, so a test checks what was stored
 * and not what a provider shows. The desktop hooks, the store and the UPI id are process-wide, so
 * one fixture should live at a time and its destructor puts the hooks and the id back.
 */
#pragma once

// A shop signed in on the embedded services with its store open, for the ledger's tests: the
// customers and entries are written through the store as the program writes them.

#include "core/config/merchant_upi.h"
#include "core/services/offline_storage_service.h"
#include "features/khata/providers/khata_provider.h"
#include "platform/async/run_sync.h"
#include "platform/clock/clock.h"
#include "platform/os/desktop.h"

#include "features/auth/session_fixture.h"

#include <QtTest>

namespace tolvex::test {

inline docdb::Map khataShopProfile()
{
    return {{"shopName", "Asha General Stores"}, {"ownerName", "Asha Rao"}, {"email", "asha@shop.in"},
            {"phone", "9876543210"}, {"isShopSetupComplete", true}};
}

class KhataFixture {
public:
    // The order matters: sign-in settles first, then the store opens, then demo mode starts if
    // asked for. A failed step aborts the run, as later checks would mean nothing.
    explicit KhataFixture(bool demo = false, const docdb::Map &profile = khataShopProfile())
    {
        uid = fx.rememberedUser(profile);
        if (!fx.settle() || !fx.state().isLoggedIn)
            qFatal("not signed in");
        async::runSync(OfflineStorageService::initialize());
        if (demo) {
            fx.run(fx.session().startDemoMode());
            if (!QTest::qWaitFor([&] { return fx.state().isDemoMode; }, test::kWaitMs))
                qFatal("no demo mode");
        }
        // Addresses are recorded, never opened.
        os::Desktop::setUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        // The list is read when the question is asked, so a test can change handledSchemes after
        // construction.
        os::Desktop::setSchemeHandlerQuery([this](QString scheme) -> QCoro::Task<bool> { co_return handledSchemes.contains(scheme); });
    }
    ~KhataFixture()
    {
        // Both hooks capture this, so they must be cleared before the fixture's members go.
        os::Desktop::setUrlOpener({});
        os::Desktop::setSchemeHandlerQuery({});
        MerchantUpi::set({});
    }

    state::AppScope &scope() { return fx.scope(); }
    KhataService service() { return khataServiceProvider(scope()).value(); }

    // A customer stored through the service; answers its id.
    QString addCustomer(const QString &name, double balance = 0, const QString &phone = {})
    {
        return fx.run(service().addCustomer(CustomerModel({.name = name, .phone = phone, .balance = Money::fromRupees(balance)})));
    }
    std::optional<CustomerModel> read(const QString &id)
    {
        return async::runSync(OfflineStorageService::getCachedCustomerAsync(id));
    }
    // Queries by customerId alone, so entries are found even when their customer is gone.
    std::vector<docdb::DocumentSnapshot> entriesOf(const QString &customerId)
    {
        const auto snapshot = async::runSync(fx.db()
                                                 .collection(QStringLiteral("users/") + uid + QStringLiteral("/transactions"))
                                                 .where(QStringLiteral("customerId"), docdb::FilterOp::Equal, customerId)
                                                 .get());
        return snapshot.docs();
    }

    SessionFixture fx;
    QString uid;
    QList<QUrl> opened;
    QStringList handledSchemes{QStringLiteral("https")};
};

} // namespace tolvex::test
