/*
 * Keeps sales figures up to date one bill at a time, so that a changed bill does not mean summing
 * every bill again. A bill arrives as a model or as a stored map, its former version is taken out
 * by id, and the new one goes into the total and the sums per payment method, local day and
 * product. Plain sums are simply undone, but a product also remembers its oldest and newest bill,
 * which cannot always be. The product groups are then marked stale and rebuilt from the kept bills
 * when next asked for. Expenses follow the same replace-by-id pattern with a single sum.
 */
#include "features/dashboard/models/bill_tally.h"

#include "models/record_fields.h"

#include <QHash>

#include <algorithm>

namespace tolvex {

void ProductGroups::absorb(const QString &productId, const Group &incoming)
{
    const auto found = m_groups.find(productId);
    if (found == m_groups.end()) {
        m_groups.insert(productId, incoming);
        return;
    }
    combine(found.value(), incoming);
}

void ProductGroups::combine(Group &ours, const Group &incoming)
{
    if (incoming.newest > ours.newest) {
        ours.newest = incoming.newest;
        ours.newestLine = incoming.newestLine;
    }
    // Equal only for a later line of the same bill, whose name is the one kept.
    if (incoming.oldest <= ours.oldest) {
        ours.oldest = incoming.oldest;
        ours.name = incoming.name;
    }
    ours.quantity += incoming.quantity;
    ours.revenue += incoming.revenue;
}

void ProductGroups::add(const Key &bill, const std::vector<Line> &lines)
{
    // The cached order is void once quantities or newest bills change.
    m_ranked.clear();
    for (int i = 0; i < int(lines.size()); ++i) {
        const Line &line = lines[std::size_t(i)];
        absorb(line.productId, Group{line.name, bill, bill, i, line.quantity, line.revenue});
    }
}

// Returns false when the groups can no longer be corrected in place. Lines before the failing one
// are already subtracted by then, so the caller must rebuild the groups rather than go on using
// them.
bool ProductGroups::subtract(const Key &bill, const std::vector<Line> &lines)
{
    m_ranked.clear();
    for (const Line &line : lines) {
        const auto group = m_groups.find(line.productId);
        // A group holds no second oldest or second newest bill to fall back on. This also catches
        // a product sold in this bill alone, so no group is left behind without a bill.
        if (group == m_groups.end() || group->oldest == bill || group->newest == bill)
            return false;
        group->quantity -= line.quantity;
        group->revenue -= line.revenue;
    }
    return true;
}

std::vector<ProductSale> ProductGroups::top(std::size_t limit) const
{
    std::vector<const Group *> groups;
    groups.reserve(std::size_t(m_groups.size()));
    for (const Group &group : m_groups)
        groups.push_back(&group);
    return ranked(std::move(groups), limit);
}

// Ranks the two sets as if they were one, without merging all of ours. With a limit of 5 and 3
// products in `other`, our first 8 are enough: at most 3 of them are in `other`, which leaves 5.
std::vector<ProductSale> ProductGroups::topWith(const ProductGroups &other, std::size_t limit) const
{
    std::vector<Group> combined; // the products of `other`, with ours added where we hold them too
    combined.reserve(std::size_t(other.m_groups.size()));
    for (auto it = other.m_groups.cbegin(); it != other.m_groups.cend(); ++it) {
        const auto ours = m_groups.constFind(it.key());
        if (ours == m_groups.cend()) {
            combined.push_back(it.value());
            continue;
        }
        combined.push_back(ours.value());
        combine(combined.back(), it.value());
    }
    // Pointers into `combined` are taken only now that it has stopped growing; an earlier
    // push_back could have moved its elements.
    std::vector<const Group *> groups;
    groups.reserve(combined.size() + limit);
    for (const Group &group : combined)
        groups.push_back(&group);
    // Ours that `other` does not hold keep their order among themselves, so only the first
    // `limit` of them can make the list; they are among our first limit + other's size.
    std::size_t ourOwn = 0;
    for (const QString &key : rankedKeys(limit + std::size_t(other.m_groups.size()))) {
        if (ourOwn == limit)
            break;
        if (other.m_groups.contains(key))
            continue;
        groups.push_back(&m_groups.constFind(key).value());
        ++ourOwn;
    }
    return ranked(std::move(groups), limit);
}

// The list may be longer than `wanted`, or shorter when there are fewer products, so callers stop
// by their own count. The reference shows the cache itself, which add and subtract empty.
const std::vector<QString> &ProductGroups::rankedKeys(std::size_t wanted) const
{
    const std::size_t all = std::size_t(m_groups.size());
    wanted = std::min(wanted, all);
    if (m_ranked.size() >= wanted)
        return m_ranked;
    // Room for the products of the next few sales too: they do not rank this set again.
    const std::size_t kept = std::min(all, std::max(2 * wanted, wanted + 64));
    // Iterators are sorted instead of entries, so only the kept keys are copied. For 8 wanted, 72
    // are kept; for 100 wanted, 200; never more than there are products.
    std::vector<QHash<QString, Group>::const_iterator> order;
    order.reserve(all);
    for (auto it = m_groups.cbegin(); it != m_groups.cend(); ++it)
        order.push_back(it);
    std::partial_sort(order.begin(), order.begin() + std::ptrdiff_t(kept), order.end(),
                      [](const auto &a, const auto &b) { return ranksBefore(a.value(), b.value()); });
    m_ranked.clear();
    m_ranked.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i)
        m_ranked.push_back(order[i].key());
    return m_ranked;
}

// Most units first, then the product met in the newest bill, then the one met on an earlier line
// of it: no two products tie.
bool ProductGroups::ranksBefore(const Group &a, const Group &b)
{
    if (a.quantity != b.quantity)
        return a.quantity > b.quantity;
    if (a.newest != b.newest)
        return a.newest > b.newest;
    return a.newestLine < b.newestLine;
}

std::vector<ProductSale> ProductGroups::ranked(std::vector<const Group *> groups, std::size_t limit)
{
    const std::size_t kept = std::min(limit, groups.size());
    std::partial_sort(groups.begin(), groups.begin() + std::ptrdiff_t(kept), groups.end(),
                      [](const Group *a, const Group *b) { return ranksBefore(*a, *b); });
    std::vector<ProductSale> top;
    top.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i)
        top.push_back({groups[i]->name, static_cast<int>(groups[i]->quantity), groups[i]->revenue});
    return top;
}

// Hands out a reference so that add and remove reach the same sum for a method. Unknown methods
// get their own sum, which keeps them out of cash.
Money &BillTally::methodSum(PaymentMethod method)
{
    switch (method) {
    case PaymentMethod::cash: return m_cash;
    case PaymentMethod::upi: return m_upi;
    case PaymentMethod::udhar: return m_udhar;
    case PaymentMethod::unknown: break;
    }
    return m_other;
}

// Replaces whatever was counted under this id; an empty `bill` just takes it out. Removing first
// is what keeps an edited bill from counting twice.
void BillTally::apply(const QString &id, const std::optional<BillModel> &bill)
{
    remove(id);
    if (!bill)
        return;
    Entry entry;
    entry.total = bill->total();
    entry.method = bill->paymentMethod();
    entry.lines.reserve(bill->items().size());
    for (const CartItem &item : bill->items())
        entry.lines.push_back({item.productId(), item.name(), item.quantity(), item.amount()});
    add({bill->createdAt(), id}, std::move(entry));
}

void BillTally::applyStored(const QString &id, const docdb::Map *data)
{
    remove(id);
    if (!data)
        return;
    auto [key, entry] = readStored(id, *data);
    add(key, std::move(entry));
}

// Adds to the caller's groups only; the tally's own sums and bills stay as they are.
void BillTally::addStoredLines(ProductGroups &groups, const QString &id, const docdb::Map &data)
{
    const auto [key, entry] = readStored(id, data);
    groups.add(key, entry.lines);
}

std::pair<BillTally::Key, BillTally::Entry> BillTally::readStored(const QString &id, const docdb::Map &data)
{
    static const QString kItems = QStringLiteral("items"), kProductId = QStringLiteral("productId"),
                         kName = QStringLiteral("name"), kPrice = QStringLiteral("price"), kQuantity = QStringLiteral("quantity");
    const QString record = QStringLiteral("bill ") + id;
    const RecordReader read(data, record);
    Entry entry;
    entry.total = read.money(QStringLiteral("total"));
    // Cash is the fallback handed to the reader, as 1 is for a line's quantity below.
    entry.method = PaymentMethod::fromString(read.text(QStringLiteral("paymentMethod"), QStringLiteral("cash")));
    if (const docdb::Array *items = read.array(kItems)) {
        entry.lines.reserve(items->size());
        for (const docdb::Value &item : *items) {
            if (!item.isMap())
                read.wrongType(kItems, QStringLiteral("a list of maps"));
            const RecordReader line(item.toMap(), record);
            const int quantity = line.whole(kQuantity, 1);
            entry.lines.push_back({line.text(kProductId, QString()), line.text(kName, QString()), quantity,
                                   line.money(kPrice) * quantity});
        }
    }
    return {Key{read.time(QStringLiteral("createdAt")), id}, std::move(entry)};
}

// The id must not be counted already: the sums would grow again while emplace kept the old entry.
// The entry is moved from last, after its total and lines have been used.
void BillTally::add(const Key &key, Entry entry)
{
    m_total += entry.total;
    methodSum(entry.method) += entry.total;
    m_daySums[key.first.localDate()] += entry.total;
    m_createdAtOf.insert(key.second, key.first);
    // Stale groups are skipped because the rebuild reads m_bills, which will include this bill.
    if (!m_groupsStale)
        m_groups.add(key, entry.lines);
    m_bills.emplace(key, std::move(entry));
}

// Several removals in a row cost one rebuild, paid here. Ask again after a bill changes instead of
// holding on to the reference, as its groups may have gone stale meanwhile.
const ProductGroups &BillTally::groups() const
{
    if (m_groupsStale) {
        m_groups.clear();
        m_groupsStale = false;
        for (const auto &[key, entry] : m_bills)
            m_groups.add(key, entry.lines);
    }
    return m_groups;
}

void BillTally::remove(const QString &id)
{
    const auto at = m_createdAtOf.constFind(id);
    if (at == m_createdAtOf.constEnd())
        return;
    // The time under which the bill was counted, not that of its new version, finds the old entry
    // and its day. It is copied before the erase below ends the iterator.
    const Key key{*at, id};
    m_createdAtOf.erase(at);
    const auto found = m_bills.find(key);
    if (found == m_bills.end())
        return;
    m_total -= found->second.total;
    methodSum(found->second.method) -= found->second.total;
    m_daySums[key.first.localDate()] -= found->second.total;
    // Groups already stale are not subtracted from, as they no longer match the bills.
    if (!m_groupsStale && !m_groups.subtract(key, found->second.lines))
        m_groupsStale = true;
    m_bills.erase(found);
}

void BillTally::clear() { *this = BillTally(); }

// Bills of an unknown method count in the total, the bill count and the average but have no field,
// so the three method sums can add up to less than totalSales. Expenses are passed through, not
// deducted.
SalesSummary BillTally::summary(Money expenses) const
{
    const int count = billCount();
    return SalesSummary{
        .totalSales = m_total,
        .billCount = count,
        .cashSales = m_cash,
        .upiSales = m_upi,
        .udharSales = m_udhar,
        .averageBill = m_total.dividedBy(count),
        .totalExpenses = expenses,
    };
}

Money BillTally::daySum(QDate day) const { return m_daySums.value(day); }

void ExpenseTally::apply(const QString &id, std::optional<Money> amount)
{
    // take also forgets the old amount, and gives a default Money for an id not seen before. An
    // expense changed from 50 to 80 takes 50 off and then adds 80; one without an amount is only
    // removed.
    m_total -= m_amounts.take(id);
    if (amount) {
        m_amounts.insert(id, *amount);
        m_total += *amount;
    }
}

void ExpenseTally::clear() { *this = ExpenseTally(); }

} // namespace tolvex
