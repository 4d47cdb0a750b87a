#pragma once

// A shop signed in on the test database with the clock fixed, and quick ways to put bills and
// expenses into its store and wait for the report providers.

#include "core/services/offline_storage_service.h"
#include "features/dashboard/providers/report_providers.h"
#include "models/bill_model.h"
#include "models/expense_model.h"
#include "platform/async/run_sync.h"
#include "platform/docdb/document_database.h"
#include "support/store_fixture.h"

#include <QtTest>

namespace tolvex::test {

inline Timestamp localAt(int year, int month, int day, int hour = 12, int minute = 0, int second = 0)
{
    return Timestamp::fromLocalDate(QDate(year, month, day), QTime(hour, minute, second));
}

inline BillModel billAt(const QString &id, Timestamp at, double total, PaymentMethod method = PaymentMethod::cash,
                        std::vector<CartItem> items = {})
{
    return BillModel(BillModel::Fields{.id = id, .billNumber = 1, .items = std::move(items), .total = Money::fromRupees(total),
                                       .paymentMethod = method, .createdAt = at, .date = at.localDateKey()});
}

inline CartItem line(const QString &productId, const QString &name, double price, int quantity)
{
    return CartItem(CartItem::Fields{.productId = productId, .name = name, .price = Money::fromRupees(price), .quantity = quantity});
}

inline ExpenseModel expenseAt(const QString &id, Timestamp at, double amount)
{
    return ExpenseModel(ExpenseModel::Fields{.id = id, .amount = Money::fromRupees(amount), .createdAt = at, .date = at.localDateKey()});
}

class ReportFixture : public StoreFixture {
public:
    // Bills are indexed as the program's store declares them, so the reports' queries are tried
    // against the fields it leaves out.
    explicit ReportFixture(Timestamp now) : StoreFixture(QStringLiteral("shop-r"), now) { declareBillIndexing(db()); }

    QString base() const { return QStringLiteral("users/shop-r/"); }

    // Writes in batches of at most 500 documents.
    void putBills(const std::vector<BillModel> &bills)
    {
        for (std::size_t i = 0; i < bills.size(); i += 500) {
            docdb::WriteBatch batch = db().batch();
            for (std::size_t j = i; j < std::min(bills.size(), i + 500); ++j)
                batch.set(db().doc(base() + QStringLiteral("bills/") + bills[j].id()), bills[j].toFirestore());
            async::runSync(batch.commit());
        }
    }
    void putExpenses(const std::vector<ExpenseModel> &expenses)
    {
        docdb::WriteBatch batch = db().batch();
        for (const ExpenseModel &expense : expenses)
            batch.set(db().doc(base() + QStringLiteral("expenses/") + expense.id()), expense.toFirestore());
        async::runSync(batch.commit());
    }

    template<typename P>
    auto waitFor(P &provider, std::function<bool(const decltype(provider.value().value()) &)> until = {})
    {
        const bool reached = QTest::qWaitFor(
            [&] { return provider.value().hasData() && (!until || until(provider.value().value())); }, test::kWaitMs);
        if (!reached)
            qWarning("provider not ready: %s", qPrintable(provider.value().errorText()));
        return provider.value().hasData() ? provider.value().value() : std::decay_t<decltype(provider.value().value())>{};
    }
};

} // namespace tolvex::test
