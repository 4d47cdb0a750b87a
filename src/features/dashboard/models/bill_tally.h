#pragma once

// The figures of a set of bills, kept up to date one document change at a time: a new sale
// costs the work of that one bill, not of every bill in the period. Amounts are exact Money, so
// the totals never drift however many bills they hold.

#include "models/bill_model.h"
#include "models/sales_summary_model.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tolvex {

// The lines of a set of bills grouped by product, with what their ranking and names need. Sets
// built apart (the bills read once, and those that came later) merge into the same groups.
class ProductGroups {
public:
    using Key = std::pair<Timestamp, QString>; // a bill: its creation time, then its id
    struct Line {
        QString productId;
        QString name;
        std::int64_t quantity = 0;
        Money revenue{};
    };

    void add(const Key &bill, const std::vector<Line> &lines);
    // Takes a bill's lines back out. False when the bill was a product's newest or oldest: that
    // product's rank or name may come from another bill now, so the groups must be built again.
    bool subtract(const Key &bill, const std::vector<Line> &lines);
    void clear()
    {
        m_groups.clear();
        m_ranked.clear();
    }
    // Most units first; ties keep the order in which the bills, newest first, meet their
    // product. A group bears the name of the last line met.
    std::vector<ProductSale> top(std::size_t limit) const;
    // The same for this set and `other` together, as if other's bills had been added here;
    // this set is not copied, only the products of `other` are combined. This set's own order is
    // kept between calls as far as they needed it (until it changes), so a small `other` costs
    // its own products, not a ranking of every product of this set each time.
    std::vector<ProductSale> topWith(const ProductGroups &other, std::size_t limit) const;

private:
    struct Group {
        QString name; // of the product's last line in the oldest bill
        Key oldest;
        Key newest;
        int newestLine = 0; // the product's first line in the newest bill
        std::int64_t quantity = 0;
        Money revenue{};
    };
    // Adds a group of one product's lines (one line, or another set's group).
    void absorb(const QString &productId, const Group &incoming);
    static void combine(Group &ours, const Group &incoming);
    static bool ranksBefore(const Group &a, const Group &b);
    static std::vector<ProductSale> ranked(std::vector<const Group *> groups, std::size_t limit);
    // The keys of at least the first `wanted` groups in ranking order (all of them when fewer).
    const std::vector<QString> &rankedKeys(std::size_t wanted) const;
    QHash<QString, Group> m_groups;
    // The first groups' keys in ranking order, as far as topWith() has needed them; emptied by
    // every change of the groups (a copy holds the same groups, and keeps them).
    mutable std::vector<QString> m_ranked;
};

class BillTally {
public:
    // Adds, replaces (same id) or, with no bill, removes one bill.
    void apply(const QString &id, const std::optional<BillModel> &bill);
    // The same from a stored bill's fields, reading only what the figures use (as BillModel
    // reads them): the time, total, payment method and each line's product, name, price and
    // quantity. Throws RecordTypeError where one of those has the wrong type.
    void applyStored(const QString &id, const docdb::Map *data);
    // A stored bill's lines added to `groups`, read and checked as applyStored does them; for
    // grouping bills that need no tally of their own. Touches nothing else.
    static void addStoredLines(ProductGroups &groups, const QString &id, const docdb::Map &data);
    void clear();

    int billCount() const { return static_cast<int>(m_bills.size()); }
    Money total() const { return m_total; }
    // The summary with the given expenses; a bill of an unknown method counts only in the total.
    SalesSummary summary(Money expenses) const;
    // The lines of the bills grouped by product.
    const ProductGroups &groups() const;
    std::vector<ProductSale> topProducts(std::size_t limit = 10) const { return groups().top(limit); }
    // The sum of the bills of one local day.
    Money daySum(QDate day) const;

private:
    using Key = ProductGroups::Key;
    struct Entry {
        Money total{};
        PaymentMethod method;
        std::vector<ProductGroups::Line> lines;
    };
    static std::pair<Key, Entry> readStored(const QString &id, const docdb::Map &data);
    void add(const Key &key, Entry entry);
    void remove(const QString &id);
    Money &methodSum(PaymentMethod method);

    std::map<Key, Entry> m_bills;
    QHash<QString, Timestamp> m_createdAtOf;
    QHash<QDate, Money> m_daySums;
    // Built again from the bills on the next read after a product's newest or oldest bill went.
    mutable ProductGroups m_groups;
    mutable bool m_groupsStale = false;
    Money m_total{};
    Money m_cash{};
    Money m_upi{};
    Money m_udhar{};
    Money m_other{};
};

// The expenses of a set, by id, added up.
class ExpenseTally {
public:
    void apply(const QString &id, std::optional<Money> amount);
    void clear();
    Money total() const { return m_total; }

private:
    QHash<QString, Money> m_amounts;
    Money m_total{};
};

} // namespace tolvex
