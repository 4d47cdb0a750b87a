#pragma once

// Turns the open cart into a saved bill: the credit-amount check, the bill number, the writes
// (a credit sale as one atomic batch with the balance and the ledger entry), then, once the bill
// is saved, the steps that must follow it whoever is still looking: the sold lines leave the cart
// (what was rung up during the save stays), the bill-based figures refresh, the onboarding step
// is marked and low-stock notices go out.
// Screens only show the outcome; a screen closed meanwhile loses nothing but the dialog.

#include "models/bill_model.h"
#include "models/customer_model.h"
#include "platform/state/provider.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tolvex {

class NotificationModel;
class ProductCatalogue;
class CartState;

namespace state {
class AppScope;
}

// Bumped after every saved sale, for the bill-based lists that do not follow the store live (the
// bills history); the dashboard's figures are refreshed directly.
class BillsChangedProvider : public state::StateProvider<int> {
public:
    explicit BillsChangedProvider(state::AppScope &) : state::StateProvider<int>(0) {}
    void bump() { set(value() + 1); }
};

struct SaleRequest {
    PaymentMethod paymentMethod = PaymentMethod::cash;
    // The customer chosen in the panel; without one the cart's own customer goes on the bill.
    std::optional<CustomerModel> selectedCustomer{};
    // What goes to the customer's ledger on a credit sale (the rest is paid now).
    Money creditAmount{};
    // The desktop point of sale warns of low stock after a sale; the payment sheet does not.
    bool sendLowStockNotices = true;
    // Steps of the caller's own that must follow the save whether or not the caller is still
    // shown (a provider to refresh, an event to record); each one's failure is reported like
    // the built-in steps', and the sale stands.
    struct AfterSaveStep {
        QString what;
        std::function<void(const BillModel &bill)> run;
    };
    std::vector<AfterSaveStep> afterSaveSteps{};
};

struct SaleOutcome {
    enum class Kind {
        nothing,  // empty cart, or a completion already running: nothing happened
        refused,  // a check or the bill number stopped the sale; nothing written, cart kept
        failed,   // the save failed; nothing written, cart kept
        saved,    // the bill is saved and its lines taken out of the cart
    };
    Kind kind = Kind::nothing;
    std::optional<BillModel> bill{};
    // The refusal or failure text, ready to show.
    QString message{};
    // For a failure: the error's own text, without the prefix of `message`.
    QString error{};
    // Steps after the save that did not work (the sale stands all the same).
    QStringList afterSaveProblems{};
};

class SaleCompletion {
public:
    // Numbers a bill and writes it, answering it as saved: with a customer id, together with
    // the credit to that customer's khata. Throws BillNumberError when no number could be had.
    using BillWriter = std::function<QCoro::Task<BillModel>(BillModel draft, std::optional<QString> creditCustomerId, Money credit)>;

    explicit SaleCompletion(state::AppScope &scope) : m_scope(scope) {}

    // The store's writer: the next bill number and the bill, or the bill with the balance
    // increment and the purchase entry, all or nothing (OfflineStorageService::saveNewBill).
    static QCoro::Task<BillModel> writeToStore(BillModel draft, std::optional<QString> creditCustomerId, Money credit);
    // Tests put a slower writer here to interleave clicks and closing screens with a save.
    void setBillWriter(BillWriter writer) { m_writer = std::move(writer); }
    // Tests put a failing step here to see a failure after the save reported as a saved sale.
    void setAfterSaveProbe(std::function<void(const BillModel &bill)> probe) { m_probe = std::move(probe); }

    // One sale at a time: a second call while one runs answers `nothing` at once.
    QCoro::Task<SaleOutcome> complete(SaleRequest request);
    bool isRunning() const { return m_running; }

    // The refusal text for a credit amount on a bill of `total`, or empty when it is acceptable.
    static QString creditAmountProblem(Money creditAmount, Money total);
    // The low-stock notices of a sale: one per line whose product has a threshold and whose
    // remaining stock (stock − quantity) lies between 0 and that threshold.
    static std::vector<NotificationModel> lowStockNotices(const std::vector<CartItem> &items,
                                                          const ProductCatalogue &catalogue, const QString &userId);

private:
    QCoro::Task<SaleOutcome> run(SaleRequest request);
    QStringList afterSave(const BillModel &bill, const CartState &sold, bool isCredit, const SaleRequest &request);

    state::AppScope &m_scope;
    BillWriter m_writer = &SaleCompletion::writeToStore;
    std::function<void(const BillModel &bill)> m_probe;
    bool m_running = false;
};

SaleCompletion &saleCompletion(state::AppScope &scope);
BillsChangedProvider &billsChangedProvider(state::AppScope &scope);

} // namespace tolvex
