#include "features/dashboard/models/bill_tally.h"

#include <QHash>

#include <algorithm>
#include <cmath>

namespace tolvex {

namespace {
std::int64_t tallyPaise(double rupees) { return std::llround(rupees * 100.0); }
double tallyRupees(std::int64_t paise) { return static_cast<double>(paise) / 100.0; }
} // namespace


std::int64_t &BillTally::methodSum(PaymentMethod method)
{
    switch (method) {
    case PaymentMethod::cash: return m_cash;
    case PaymentMethod::upi: return m_upi;
    case PaymentMethod::udhar: return m_udhar;
    case PaymentMethod::unknown: break;
    }
    return m_other;
}

void BillTally::apply(const QString &id, const std::optional<BillModel> &bill)
{
    remove(id);
    if (bill)
        add({bill->createdAt(), id}, *bill);
}

void BillTally::add(const Key &key, const BillModel &bill)
{
    Entry entry;
    entry.totalPaise = tallyPaise(bill.total());
    entry.method = bill.paymentMethod();
    entry.lines.reserve(bill.items().size());
    for (const CartItem &item : bill.items())
        entry.lines.push_back({item.productId(), item.name(), item.quantity(), tallyPaise(item.price() * item.quantity())});
    m_total += entry.totalPaise;
    methodSum(entry.method) += entry.totalPaise;
    m_dayPaise[key.first.localDate()] += entry.totalPaise;
    m_createdAtOf.insert(key.second, key.first);
    m_bills.emplace(key, std::move(entry));
}

void BillTally::remove(const QString &id)
{
    const auto at = m_createdAtOf.constFind(id);
    if (at == m_createdAtOf.constEnd())
        return;
    const Key key{*at, id};
    m_createdAtOf.erase(at);
    const auto found = m_bills.find(key);
    if (found == m_bills.end())
        return;
    m_total -= found->second.totalPaise;
    methodSum(found->second.method) -= found->second.totalPaise;
    m_dayPaise[key.first.localDate()] -= found->second.totalPaise;
    m_bills.erase(found);
}

void BillTally::clear() { *this = BillTally(); }

SalesSummary BillTally::summary(std::int64_t expensesPaise) const
{
    const int count = billCount();
    return SalesSummary{
        .totalSales = tallyRupees(m_total),
        .billCount = count,
        .cashSales = tallyRupees(m_cash),
        .upiSales = tallyRupees(m_upi),
        .udharSales = tallyRupees(m_udhar),
        .averageBill = count > 0 ? tallyRupees(m_total) / count : 0.0,
        .totalExpenses = tallyRupees(expensesPaise),
    };
}

std::vector<ProductSale> BillTally::topProducts(std::size_t limit) const
{
    struct Group {
        QString name;
        std::int64_t quantity = 0;
        std::int64_t revenuePaise = 0;
    };
    std::vector<Group> groups;
    QHash<QString, std::size_t> indexOf;
    for (auto bill = m_bills.rbegin(); bill != m_bills.rend(); ++bill) { // newest first
        for (const Line &line : bill->second.lines) {
            auto it = indexOf.constFind(line.productId);
            if (it == indexOf.constEnd()) {
                it = indexOf.insert(line.productId, groups.size());
                groups.emplace_back();
            }
            Group &group = groups[it.value()];
            group.name = line.name;
            group.quantity += line.quantity;
            group.revenuePaise += line.revenuePaise;
        }
    }
    std::stable_sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) { return a.quantity > b.quantity; });
    if (groups.size() > limit)
        groups.resize(limit);
    std::vector<ProductSale> top;
    top.reserve(groups.size());
    for (const Group &group : groups)
        top.push_back({group.name, static_cast<int>(group.quantity), tallyRupees(group.revenuePaise)});
    return top;
}

double BillTally::daySum(QDate day) const { return tallyRupees(m_dayPaise.value(day)); }

void ExpenseTally::apply(const QString &id, std::optional<double> amount)
{
    m_total -= m_amounts.take(id);
    if (amount) {
        const std::int64_t paise = tallyPaise(*amount);
        m_amounts.insert(id, paise);
        m_total += paise;
    }
}

void ExpenseTally::clear() { *this = ExpenseTally(); }

} // namespace tolvex
