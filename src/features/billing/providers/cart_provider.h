#pragma once

// The open sale: the lines rung up so far and, optionally, the customer it is for. One cart
// serves every point-of-sale surface; it lives in memory only, survives moving between screens
// and is empty again after a restart.

#include "models/bill_model.h"
#include "platform/state/provider.h"

#include <QString>

#include <optional>
#include <vector>

namespace tolvex {

class ProductModel;

namespace state {
class AppScope;
}

class CartState {
public:
    static constexpr int minQuantity = 1;
    static constexpr int maxQuantity = 9999;

    CartState() = default;
    CartState(std::vector<CartItem> items, std::optional<QString> customerId, std::optional<QString> customerName)
        : m_items(std::move(items)), m_customerId(std::move(customerId)), m_customerName(std::move(customerName))
    {
    }

    const std::vector<CartItem> &items() const { return m_items; }
    const std::optional<QString> &customerId() const { return m_customerId; }
    const std::optional<QString> &customerName() const { return m_customerName; }

    // The exact sum of price × quantity: the amount the saved bill records.
    Money total() const;
    // The sum of the quantities, not the number of lines.
    int itemCount() const;
    bool isEmpty() const { return m_items.empty(); }
    bool isNotEmpty() const { return !m_items.empty(); }

    // An absent argument keeps the current value, so copyWith cannot clear the customer.
    CartState copyWith(std::optional<std::vector<CartItem>> items = std::nullopt,
                       std::optional<QString> customerId = std::nullopt,
                       std::optional<QString> customerName = std::nullopt) const;
    // The same lines without a customer.
    CartState clearCustomer() const;

    bool operator==(const CartState &) const = default;

private:
    std::vector<CartItem> m_items;
    std::optional<QString> m_customerId;
    std::optional<QString> m_customerName;
};

// The cart's state holder. Every operation publishes a new state as a whole; none fails.
class CartNotifier : public state::StateProvider<CartState> {
public:
    explicit CartNotifier(state::AppScope &scope);

    // One more unit of the product: a new line at the end, or one more on its line (at most
    // 9999). Stock is never looked at.
    void addProduct(const ProductModel &product);
    void incrementQuantity(const QString &productId);
    void decrementQuantity(const QString &productId);
    // 0 or less removes the line; otherwise the quantity is clamped to 1..9999.
    void updateQuantity(const QString &productId, int quantity);
    void removeItem(const QString &productId);
    // No lines and no customer.
    void clearCart();
    // Takes out what a saved bill sold, given the cart as it was rung up: each line loses the
    // sold quantity of its product and goes when none is left, so lines and units added since
    // stay. The customer goes too unless another was chosen since.
    void removeSold(const CartState &sold);
    // A null name keeps the name held before.
    void setCustomer(const std::optional<QString> &customerId, const std::optional<QString> &customerName);
    void clearCustomer();

    const CartState &state() const { return value(); }

private:
    // Publishes even when equal, as every operation announces its new state.
    void publish(CartState next);
    const CartItem *find(const QString &productId) const;

};

CartNotifier &cartProvider(state::AppScope &scope);

} // namespace tolvex
