/*
 * Judges a shop's records as a damaged document file is read, then works out which saved records
 * contradict one another and which documents a rebuild has to add. misfit() and queued() fill the
 * state kept per shop, and contradicted() and completion() weigh that state against the salvage
 * report's saved paths, so they belong after the reading. The checks for one kind of record share
 * small helpers that return a reason, or an empty string when nothing is wrong. Each such check
 * also builds the model, and an exception from it becomes a reason in misfit().
 */
#include "app_database_repair_records.h"

#include "models/bill_model.h"
#include "models/customer_model.h"
#include "models/expense_model.h"
#include "models/product_model.h"
#include "models/record_fields.h"
#include "models/transaction_model.h"

#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>

namespace tolvex::databaseRepair {

namespace {

// The largest number the bill counter's fall-back hands out: a bill may carry one past the
// counter.
constexpr int kHighestFallbackNumber = 99'999;
// No shop's amount comes near it; a damaged exponent goes far past it.
constexpr double kLargestRupees = 1e12;

// "users/<uid>/<kind>": the shop's user id and the collection's kind; empty otherwise.
std::pair<QString, QString> shopCollection(const QString &collection)
{
    // split() keeps empty parts, so "users//bills" yields an empty user id, which misfit() takes
    // as no shop's collection. "users/u1/bills" yields u1 and bills, while a path of two or four
    // parts yields an empty pair.
    const QStringList parts = collection.split(QLatin1Char('/'));
    if (parts.size() != 3 || parts[0] != QLatin1String("users"))
        return {};
    return {parts[1], parts[2]};
}

// Same length, one character apart: what a damaged byte makes of a name.
bool oneCharacterOff(const QString &a, const QString &b)
{
    // A lost or added character is not looked for; the comparison is position by position and
    // needs equal lengths.
    if (a.size() != b.size())
        return false;
    int differ = 0;
    // Stops at the second difference, as the answer is settled by then. Equal names end with 0 and
    // so are not "one off".
    for (qsizetype i = 0; i < a.size() && differ < 2; ++i)
        differ += a[i] != b[i] ? 1 : 0;
    return differ == 1;
}

// A field named one character off a field the program writes that is missing.
QString damagedFieldName(const docdb::Map &data, const QStringList &written)
{
    // An unknown field is blamed on damage only if its near twin is absent. With "price" written
    // by the program, "pricf" is reported when "price" is missing, but passes as an extra field
    // when "price" is there too.
    for (const auto &[name, value] : data) {
        if (written.contains(name))
            continue;
        for (const QString &field : written)
            if (!data.contains(field) && oneCharacterOff(name, field))
                return QStringLiteral("the field name \"") + name + QStringLiteral("\" is damaged");
    }
    return {};
}

// A named value (a payment method, an entry's type) one character off a name the program writes.
QString damagedValueName(const docdb::Map &data, const QString &field, const QStringList &names)
{
    // A value that is missing, not a string, or two or more characters away from every known name
    // gives no reason here.
    const docdb::Value *value = data.find(field);
    if (!value || !value->isString() || names.contains(value->toString()))
        return {};
    for (const QString &name : names)
        if (oneCharacterOff(value->toString(), name))
            return QStringLiteral("its ") + field + QStringLiteral(" is damaged");
    return {};
}

// An amount as the program writes it: rupees that are a whole number of paise (a drift far below
// a paisa aside), within any shop's figures, and not negative unless `signedAmount`.
QString amountMisfit(const docdb::Map &data, const QString &field, bool signedAmount = false)
{
    const docdb::Value *value = data.find(field);
    if (!value || !value->isNumber())
        return {}; // missing or null is the model's default; another type the model refuses
    const double rupees = value->toDouble();
    // The finite test has to stand beside the limit: a NaN compares false with everything and
    // would slip past the limit, the sign test and the rounding test below.
    if (!std::isfinite(rupees) || std::abs(rupees) > kLargestRupees)
        return QStringLiteral("its ") + field + QStringLiteral(" is beyond any amount");
    if (rupees < 0 && !signedAmount)
        return QStringLiteral("its ") + field + QStringLiteral(" is negative");
    const Money paise = Money::fromRupees(rupees);
    // The first half catches amounts such as 1e-10, which come to zero paise yet lie within the
    // tolerance. The second compares the round trip: 12.345 is half a paisa from both neighbours,
    // so it is refused whichever way it is rounded. The tolerance is 1e-9 up to one rupee and
    // grows in proportion above that.
    if ((rupees != 0 && paise.isZero()) || std::abs(paise.toRupees() - rupees) > 1e-9 * std::max(1.0, std::abs(rupees)))
        return QStringLiteral("its ") + field + QStringLiteral(" is not a whole number of paise");
    return {};
}

// A count or a number: a whole number, as an integer or a real without a fraction, within `least`
// and INT_MAX.
std::optional<int> wholeNumber(const docdb::Value &value, std::int64_t least)
{
    // The range is tested before the cast to int. Cast first, 4294967301 would wrap to 5 and pass
    // for a real number.
    if (value.isInteger())
        return value.toInt() >= least && value.toInt() <= INT_MAX ? std::optional<int>(int(value.toInt())) : std::nullopt;
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 7.0 is taken as 7, while 7.5, infinity and NaN are refused. The bounds come before the
        // cast because converting a double outside int's range is undefined.
        if (std::isfinite(number) && number == std::trunc(number) && number >= double(least) && number <= double(INT_MAX))
            return int(number);
    }
    return std::nullopt;
}

// A missing or null count passes. `least` sets what is allowed: 1 for a line's quantity, 0 for a
// bill number, INT_MIN where a count may be negative.
QString countMisfit(const docdb::Map &data, const QString &field, std::int64_t least)
{
    const docdb::Value *value = data.find(field);
    if (!value || value->isNull() || wholeNumber(*value, least))
        return {};
    return QStringLiteral("its ") + field + QStringLiteral(" is not a whole number it can hold");
}

// An id made for another kind of record ("<kind>_..."); ids of other forms are not judged.
QString idMisfit(const QString &id, const QString &prefix)
{
    // For the prefix "customer", the id "bill_17" is refused. "17", "Bill_17" and "a1_17" do not
    // start with lower-case letters followed by an underscore, so they pass.
    static const QRegularExpression kKind(QStringLiteral("^([a-z]+)_"));
    const QRegularExpressionMatch found = kKind.match(id);
    if (found.hasMatch() && found.captured(1) != prefix)
        return QStringLiteral("its id is not one of its kind");
    return {};
}

// Gives the field names of a default-built model, so the lists of written fields follow the models
// instead of being kept by hand. A field that a default model leaves out of its map has to be
// appended by the caller.
QStringList keysOf(const docdb::Map &map) { return map.keys(); }

// The first reason found, or none.
QString firstOf(std::initializer_list<QString> reasons)
{
    // The reasons are all worked out before this runs, since they are arguments. Their order
    // decides which one is reported, not which checks are made.
    for (const QString &reason : reasons)
        if (!reason.isEmpty())
            return reason;
    return {};
}

QString billLineMisfit(const docdb::Map &line)
{
    // Appending hsnCode makes sure that a damaged spelling of that name is recognised as well.
    static const QStringList kWritten = keysOf(CartItem().toMap()) << QStringLiteral("hsnCode");
    // A line's quantity starts at 1, so a line for zero or fewer items is out of form.
    return firstOf({damagedFieldName(line, kWritten), amountMisfit(line, QStringLiteral("price")),
                    countMisfit(line, QStringLiteral("quantity"), 1)});
}

QString billMisfit(const QString &id, const docdb::Map &data)
{
    static const QStringList kWritten = keysOf(BillModel().toFirestore());
    // The accepted names come from the enumeration itself, so a new payment method is known here
    // without a change.
    static const QStringList kMethods = [] {
        QStringList names;
        for (const PaymentMethod method : PaymentMethod::values())
            names << method.name();
        return names;
    }();
    // Built before the checks so that a value the model refuses throws at once, and misfit()
    // reports the wrong type instead of a later, less exact reason. The same object supplies the
    // items and the total compared at the end.
    const BillModel bill = BillModel::fromData(id, data);
    QString why = firstOf({idMisfit(id, QStringLiteral("bill")), damagedFieldName(data, kWritten),
                           countMisfit(data, QStringLiteral("billNumber"), 0), amountMisfit(data, QStringLiteral("total")),
                           amountMisfit(data, QStringLiteral("receivedAmount")), damagedValueName(data, QStringLiteral("paymentMethod"), kMethods)});
    if (!why.isEmpty())
        return why;
    if (const docdb::Array *lines = RecordReader(data, id).array(QStringLiteral("items"))) {
        // The raw lines are checked one at a time, and the first bad one condemns the whole bill.
        for (const docdb::Value &line : *lines)
            if (QString lineWhy = billLineMisfit(line.toMap()); !lineWhy.isEmpty())
                return QStringLiteral("a line: ") + lineWhy;
        Money sum;
        for (const CartItem &item : bill.items())
            sum += item.amount();
        // Line amounts of 20 and 5 need a total of 25. A bill without items is not compared, so
        // its total may be anything the amount check allowed.
        if (!bill.items().empty() && sum != bill.total())
            return QStringLiteral("its lines do not add up to its total");
    }
    return {};
}

QString customerMisfit(const QString &id, const docdb::Map &data)
{
    static const QStringList kWritten = keysOf(CustomerModel().toFirestore());
    // The model is thrown away; it is built for the exception it raises on a field it cannot read.
    // The ledger, product and expense checks do the same.
    CustomerModel::fromData(id, data);
    // The balance is the one amount in these checks that may be negative.
    return firstOf({idMisfit(id, QStringLiteral("customer")), damagedFieldName(data, kWritten),
                    amountMisfit(data, QStringLiteral("balance"), true)});
}

QString ledgerMisfit(const QString &id, const docdb::Map &data)
{
    static const QStringList kWritten = keysOf(TransactionModel().toFirestore());
    // As with payment methods, the type names are taken from the enumeration once and kept.
    static const QStringList kTypes = [] {
        QStringList names;
        for (const TransactionType type : TransactionType::values())
            names << type.name();
        return names;
    }();
    TransactionModel::fromData(id, data);
    return firstOf({idMisfit(id, QStringLiteral("txn")), damagedFieldName(data, kWritten), amountMisfit(data, QStringLiteral("amount")),
                    damagedValueName(data, QStringLiteral("type"), kTypes)});
}

QString productMisfit(const QString &id, const docdb::Map &data)
{
    static const QStringList kWritten = keysOf(ProductModel().toFirestore());
    ProductModel::fromData(id, data);
    // Stock and its alert level use INT_MIN as the lower bound, so negative whole numbers pass
    // while fractions do not. The two prices may not be negative.
    return firstOf({idMisfit(id, QStringLiteral("product")), damagedFieldName(data, kWritten), amountMisfit(data, QStringLiteral("price")),
                    amountMisfit(data, QStringLiteral("purchasePrice")), countMisfit(data, QStringLiteral("stock"), INT_MIN),
                    countMisfit(data, QStringLiteral("lowStockAlert"), INT_MIN)});
}

QString expenseMisfit(const QString &id, const docdb::Map &data)
{
    static const QStringList kWritten = keysOf(ExpenseModel().toFirestore());
    ExpenseModel::fromData(id, data);
    // Expense ids begin with "exp", not with the full word, and an id starting "expense_" would be
    // refused.
    return firstOf({idMisfit(id, QStringLiteral("exp")), damagedFieldName(data, kWritten), amountMisfit(data, QStringLiteral("amount"))});
}

// The bill number a write or a document holds, when it is a whole number a bill can carry.
std::optional<int> billNumberOf(const docdb::Map &data)
{
    // Gives nothing when the field is missing, null, negative or has a fraction, so callers can
    // treat all of these as "no number".
    const docdb::Value *number = data.find(QStringLiteral("billNumber"));
    return number ? wholeNumber(*number, 0) : std::nullopt;
}

} // namespace

QString ShopRecordChecks::collectionMisfit(const QString &collection)
{
    static const QStringList kKinds{QStringLiteral("bills"),    QStringLiteral("counters"),      QStringLiteral("customers"),
                                    QStringLiteral("expenses"), QStringLiteral("notifications"), QStringLiteral("products"),
                                    QStringLiteral("settings"), QStringLiteral("transactions")};
    const QStringList parts = collection.split(QLatin1Char('/'));
    const QString users = QStringLiteral("users");
    // A first part such as "user5" is damaged whatever follows it. The kind is judged only in a
    // three-part path under an exact "users": "bilks" is one off "bills" and is reported, while a
    // name unlike all the known kinds passes.
    const bool damaged = (!parts.isEmpty() && oneCharacterOff(parts[0], users))
                         || (parts.size() == 3 && parts[0] == users && !kKinds.contains(parts[2])
                             && std::any_of(kKinds.begin(), kKinds.end(), [&](const QString &kind) { return oneCharacterOff(parts[2], kind); }));
    return damaged ? QStringLiteral("the name of its collection is damaged") : QString();
}

QString ShopRecordChecks::misfit(const QString &collection, const QString &id, const docdb::Map &data)
{
    const auto [uid, kind] = shopCollection(collection);
    if (uid.isEmpty())
        return {};
    const QString path = collection + QLatin1Char('/') + id;
    try {
        if (kind == QLatin1String("bills")) {
            // The number is noted before the bill is judged, so a bill refused below leaves its
            // number here too. Later steps therefore use these entries only for paths in the
            // report's saved list.
            if (const std::optional<int> number = billNumberOf(data))
                shop(uid).billNumbers[path] = *number;
            return billMisfit(id, data);
        }
        if (kind == QLatin1String("counters") && id == QLatin1String("billing")) {
            const std::optional<int> number = billNumberOf(data);
            // The number and the whole document are kept together: completion() relies on the data
            // being present whenever the number is, and copies it so that the counter's other
            // fields survive.
            shop(uid).counter = number;
            shop(uid).counterData = data;
            // A counter without a billNumber field passes, but one holding null is refused, unlike
            // in countMisfit().
            return number || !data.contains(QStringLiteral("billNumber")) ? QString()
                                                                           : QStringLiteral("its billNumber is not a whole number it can hold");
        }
        if (kind == QLatin1String("customers"))
            return customerMisfit(id, data);
        if (kind == QLatin1String("transactions")) {
            // Only the customer's path is noted now. Whether the customer exists cannot be settled
            // until the reading is over, so contradicted() asks later.
            if (const docdb::Value *customer = data.find(QStringLiteral("customerId")); customer && customer->isString())
                m_ledgerCustomers[path] = QStringLiteral("users/") + uid + QStringLiteral("/customers/") + customer->toString();
            return ledgerMisfit(id, data);
        }
        if (kind == QLatin1String("products"))
            return productMisfit(id, data);
        if (kind == QLatin1String("expenses"))
            return expenseMisfit(id, data);
    } catch (const std::exception &) {
        return QStringLiteral("a field holds a value of the wrong type");
    }
    // Kinds without a check of their own, such as settings and notifications, are accepted as they
    // are.
    return {};
}

void ShopRecordChecks::queued(const QString &path, const docdb::Map &data)
{
    const QStringList parts = path.split(QLatin1Char('/'));
    // Unlike a collection, a document path has four parts: "users/u1/bills/b9". Other depths are
    // ignored.
    if (parts.size() != 4 || parts[0] != QLatin1String("users"))
        return;
    const bool counter = parts[2] == QLatin1String("counters") && parts[3] == QLatin1String("billing");
    if (parts[2] != QLatin1String("bills") && !counter)
        return;
    // Bills and the counter feed the same maximum: a queued bill 120 and a queued counter of 118
    // leave 120.
    if (const std::optional<int> number = billNumberOf(data))
        shop(parts[1]).queuedHighest = std::max(shop(parts[1]).queuedHighest, *number);
    // Stays set once a write to the counter has been seen, even if that write held no usable
    // number.
    shop(parts[1]).counterQueued = shop(parts[1]).counterQueued || counter;
}

std::vector<std::pair<QString, QString>> ShopRecordChecks::contradicted(const docdb::SalvageReport &report,
                                                                        const std::function<bool(const QString &path)> &named)
{
    const std::set<QString> saved(report.savedPaths.begin(), report.savedPaths.end());
    std::vector<std::pair<QString, QString>> found;
    for (const auto &[uid, shop] : m_shops) {
        const QString counterPath = QStringLiteral("users/") + uid + QStringLiteral("/counters/billing");
        // Without a saved counter there is no ceiling to hold the bills against, so the shop's
        // bills are left alone.
        if (!shop.counter || !saved.count(counterPath))
            continue;
        const auto handedOut = m_handedOut.find(uid);
        // With a counter of 40 and nothing recorded, the ceiling is 99999, so bill 500 stands.
        // With a counter of 120000, bill 120001 is reported and 119000 is not.
        const int highest = std::max({*shop.counter, kHighestFallbackNumber, handedOut == m_handedOut.end() ? 0 : handedOut->second});
        for (const auto &[path, number] : shop.billNumbers)
            if (number > highest && saved.count(path))
                found.emplace_back(path, QStringLiteral("its number is above every number the shop's counter handed out"));
    }
    // With the whole key index read, a customer it does not name is not in the file.
    if (report.lostIsExact) {
        for (const auto &[entry, customer] : m_ledgerCustomers)
            if (saved.count(entry) && !named(customer))
                found.emplace_back(entry, QStringLiteral("its customer is not in the file"));
    }
    return found;
}

std::vector<docdb::AddedDocument> ShopRecordChecks::completion(const docdb::SalvageReport &report)
{
    // Profiles are worked out from the saved paths alone; the counters are appended after them.
    std::vector<docdb::AddedDocument> added = lostProfiles(report.savedPaths);
    const std::set<QString> saved(report.savedPaths.begin(), report.savedPaths.end());
    // The numbers of the bills set apart, as read (a bill may be saved and set apart beside it:
    // two copies of one id).
    std::map<QString, std::vector<int>> setApartNumbers; // by user id
    for (const docdb::SetApartDocument &each : report.setApart) {
        const auto [uid, kind] = shopCollection(each.collection);
        if (kind != QLatin1String("bills"))
            continue;
        if (const std::optional<int> number = billNumberOf(each.data)) {
            setApartNumbers[uid].push_back(*number);
            shop(uid); // a shop whose bills were all set apart still gets its counter
        }
    }
    for (auto &[uid, shop] : m_shops) {
        const QString counterPath = QStringLiteral("users/") + uid + QStringLiteral("/counters/billing");
        // A counter that was read but not saved does not count, neither for its value nor for its
        // other fields.
        const bool counterSaved = shop.counter && saved.count(counterPath);
        const auto recorded = m_handedOut.find(uid);
        const int handedOut = recorded == m_handedOut.end() ? 0 : recorded->second;
        // A number set apart counts unless it is past anything the shop recorded as handed out:
        // a number skipped is allowed, one issued twice is not.
        const int believable = std::max(counterSaved ? *shop.counter : 0, handedOut);
        // The highest starts from what is known without looking at bills. With a saved counter of
        // 40, a queued 45 and a recorded 50 it is 50; a saved bill 52 then raises it to 52.
        int highest = std::max({counterSaved ? *shop.counter : 0, shop.queuedHighest, handedOut});
        for (const auto &[path, number] : shop.billNumbers)
            if (saved.count(path))
                highest = std::max(highest, number);
        // With 50 as the believable limit, a set-apart 48 may count but 900 may not, as a damaged
        // number would push the counter far ahead. If neither source is known the limit is 0 and
        // all of them count.
        for (const int number : setApartNumbers[uid])
            if (believable == 0 || number <= believable)
                highest = std::max(highest, number);
        if (highest == 0 && !counterSaved)
            continue; // no bill was ever numbered here
        // Noted before the next test, so billCounters() also covers shops whose saved counter
        // needs no rewrite.
        m_counters[uid] = highest;
        if (counterSaved && *shop.counter >= highest && !shop.counterQueued)
            continue;
        // Starting from the saved document keeps its other fields; a shop with no saved counter
        // gets a document with the number alone.
        docdb::Map counter = counterSaved ? *shop.counterData : docdb::Map();
        counter.insert(QStringLiteral("billNumber"), highest);
        added.push_back({QStringLiteral("users/") + uid + QStringLiteral("/counters"), QStringLiteral("billing"), std::move(counter)});
    }
    return added;
}

std::vector<docdb::AddedDocument> lostProfiles(const std::vector<QString> &savedPaths)
{
    std::set<QString> profiles;
    std::set<QString> shops;
    for (const QString &path : savedPaths) {
        // "users/u1" is a profile, and anything deeper, such as "users/u1/bills/b1", shows that
        // shop u1 exists. An id found in the second group but not in the first has lost its
        // profile.
        const QStringList parts = path.split(QLatin1Char('/'));
        if (parts.size() < 2 || parts[0] != QLatin1String("users"))
            continue;
        (parts.size() == 2 ? profiles : shops).insert(parts[1]);
    }
    std::vector<docdb::AddedDocument> added;
    // The set holds an id once however many records the shop has, so a shop gets at most one added
    // profile.
    for (const QString &uid : shops)
        if (!profiles.count(uid))
            added.push_back({QStringLiteral("users"), uid, docdb::Map{{QStringLiteral("isShopSetupComplete"), true}}});
    return added;
}

} // namespace tolvex::databaseRepair
