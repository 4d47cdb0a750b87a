#pragma once

// A shop signed in through the embedded account services, with the session holder running, so
// that the catalogue providers follow real sign-ins, sign-outs and demo mode.

#include "../auth/session_fixture.h"
#include "features/products/providers/products_provider.h"
#include "features/products/services/products_service.h"
#include "platform/identity/identity_client.h"

#include <QtTest>

namespace tolvex::test {

class ProductsFixture : public SessionFixture {
public:
    ProductsFixture() { session(); }

    // Creates the account when needed and signs it in; answers its uid.
    QString signInAs(const QString &email)
    {
        QString uid;
        if (!m_accountsMade.contains(email))
            m_accountsMade.insert(email, accounts().createAccount(email, kPassword));
        uid = m_accountsMade.value(email);
        run(session().signIn(email, kPassword));
        settle();
        return uid;
    }
    void signOut()
    {
        run(session().signOut());
        settle();
    }

    ProductsService service() { return productsServiceProvider(scope()).value(); }

    // Waits for the whole list (not only a long one's first screenful) and answers it.
    ProductCatalogue waitForList(int ms = test::kWaitMs)
    {
        auto &list = productsProvider(scope());
        if (!QTest::qWaitFor([&] { return list.value().hasData() && list.value().value().isComplete(); }, ms))
            qWarning("the product list has no data: %s", qPrintable(list.value().errorText()));
        return list.value().hasData() ? list.value().value() : ProductCatalogue();
    }

private:
    QMap<QString, QString> m_accountsMade;
};

inline ProductModel product(const QString &name, double price = 10, int stock = 5)
{
    return ProductModel(ProductModel::Fields{.name = name, .price = Money::fromRupees(price), .stock = stock});
}

inline std::vector<ProductModel> numberedProducts(int count, const QString &prefix = QStringLiteral("Item"))
{
    std::vector<ProductModel> products;
    for (int i = 0; i < count; ++i)
        products.push_back(product(QStringLiteral("%1 %2").arg(prefix).arg(i, 6, 10, QLatin1Char('0'))));
    return products;
}

} // namespace tolvex::test
