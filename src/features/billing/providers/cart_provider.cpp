#include "features/billing/providers/cart_provider.h"

#include "features/products/providers/products_provider.h"
#include "models/product_model.h"
#include "platform/state/app_scope.h"

#include <QHash>

#include <algorithm>

namespace tolvex {

Money CartState::total() const
{
    Money sum;
    for (const CartItem &item : m_items)
        sum += item.amount();
    return sum;
}

int CartState::itemCount() const
{
    int count = 0;
    for (const CartItem &item : m_items)
        count += item.quantity();
    return count;
}

CartState CartState::copyWith(std::optional<std::vector<CartItem>> items, std::optional<QString> customerId,
                              std::optional<QString> customerName) const
{
    return CartState(items ? std::move(*items) : m_items, customerId ? std::move(customerId) : m_customerId,
                     customerName ? std::move(customerName) : m_customerName);
}

CartState CartState::clearCustomer() const { return CartState(m_items, std::nullopt, std::nullopt); }

CartNotifier::CartNotifier(state::AppScope &scope) : state::StateProvider<CartState>(CartState())
{
    // The sale belongs to the shop that rang it up: a sign-out, another shop signing in or the
    // demo taking over ends it, lines and customer alike.
    connect(&scope.get<ProductsOwnerProvider>(), &state::ProviderBase::changed, this, [this] { set(CartState()); });
}

void CartNotifier::publish(CartState next)
{
    if (next == value()) {
        Q_EMIT changed();
        return;
    }
    set(std::move(next));
}

const CartItem *CartNotifier::find(const QString &productId) const
{
    const auto &items = value().items();
    const auto it = std::find_if(items.begin(), items.end(), [&](const CartItem &i) { return i.productId() == productId; });
    return it == items.end() ? nullptr : &*it;
}

void CartNotifier::addProduct(const ProductModel &product)
{
    std::vector<CartItem> items = value().items();
    const auto it = std::find_if(items.begin(), items.end(), [&](const CartItem &i) { return i.productId() == product.id(); });
    if (it == items.end()) {
        items.push_back(CartItem({
            .productId = product.id(),
            .name = product.name(),
            .price = product.price(),
            .quantity = 1,
            .unit = product.unit().shortLabel(),
            .hsnCode = product.hsnCode(),
        }));
    } else {
        *it = it->copyWith(std::clamp(it->quantity() + 1, CartState::minQuantity, CartState::maxQuantity));
    }
    publish(value().copyWith(std::move(items)));
}

void CartNotifier::incrementQuantity(const QString &productId)
{
    if (const CartItem *line = find(productId))
        updateQuantity(productId, line->quantity() + 1);
}

void CartNotifier::decrementQuantity(const QString &productId)
{
    if (const CartItem *line = find(productId))
        updateQuantity(productId, line->quantity() - 1);
}

void CartNotifier::updateQuantity(const QString &productId, int quantity)
{
    if (quantity <= 0) {
        removeItem(productId);
        return;
    }
    const int clamped = std::clamp(quantity, CartState::minQuantity, CartState::maxQuantity);
    std::vector<CartItem> items;
    items.reserve(value().items().size());
    for (const CartItem &item : value().items())
        items.push_back(item.productId() == productId ? item.copyWith(clamped) : item);
    publish(value().copyWith(std::move(items)));
}

void CartNotifier::removeItem(const QString &productId)
{
    std::vector<CartItem> items;
    for (const CartItem &item : value().items()) {
        if (item.productId() != productId)
            items.push_back(item);
    }
    publish(value().copyWith(std::move(items)));
}

void CartNotifier::clearCart() { publish(CartState()); }

void CartNotifier::removeSold(const CartState &sold)
{
    QHash<QString, int> soldQuantity;
    for (const CartItem &line : sold.items())
        soldQuantity[line.productId()] += line.quantity();
    std::vector<CartItem> left;
    for (const CartItem &line : value().items()) {
        const int remaining = line.quantity() - soldQuantity.value(line.productId());
        if (remaining > 0)
            left.push_back(remaining == line.quantity() ? line : line.copyWith(remaining));
    }
    const bool sameCustomer = value().customerId() == sold.customerId() && value().customerName() == sold.customerName();
    publish(sameCustomer ? CartState(std::move(left), std::nullopt, std::nullopt) : value().copyWith(std::move(left)));
}

void CartNotifier::setCustomer(const std::optional<QString> &customerId, const std::optional<QString> &customerName)
{
    publish(value().copyWith(std::nullopt, customerId, customerName));
}

void CartNotifier::clearCustomer() { publish(value().clearCustomer()); }

CartNotifier &cartProvider(state::AppScope &scope) { return scope.get<CartNotifier>(); }

} // namespace tolvex
