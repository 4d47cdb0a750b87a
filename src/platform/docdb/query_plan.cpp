/*
 * Turns a query into a checked plan and answers two questions with it: whether a document belongs
 * to the result, and which of two documents comes first. The constructor parses field paths,
 * completes the orders so that the id breaks ties, and turns cursors into bounds, throwing on a
 * query it cannot accept. Membership runs through the filters, the presence of ordered fields and
 * then the bounds. The compare functions and Probe walk the same order list, so their results must
 * agree in sign; Probe serves the case where one document is compared with many.
 */
#include "platform/docdb/query_plan.h"

#include "platform/docdb/paths.h"

#include <algorithm>

namespace tolvex::docdb {

namespace {

const QString kIdField = QStringLiteral("__name__");
// The largest value a query may compare with, as querySize() measures it.
constexpr qsizetype kMaxQueryValueBytes = 1500;

[[noreturn]] void queryPlanInvalid(const QString &message) { throw DocDbError(DocDbError::Code::InvalidArgument, message); }

bool isInequality(FilterOp op)
{
    return op == FilterOp::NotEqual || op == FilterOp::Less || op == FilterOp::LessOrEqual || op == FilterOp::Greater
        || op == FilterOp::GreaterOrEqual;
}

// An empty list stands for the document id throughout the plan. It cannot be confused with a
// field, since parseFieldPath returns at least one segment or throws.
QStringList segmentsOf(const QString &field) { return field == kIdField ? QStringList() : paths::parseFieldPath(field); }

// Same kind of value for range comparisons (integers and reals are one kind).
bool sameKind(const Value &a, const Value &b)
{
    if (a.isNumber() && b.isNumber())
        return true;
    return a.type() == b.type();
}

PlannedOrder plannedOrder(const QString &field, bool descending)
{
    const QStringList segments = segmentsOf(field);
    // The name is rebuilt from the segments, so different spellings of one path, such as a and
    // `a`, end up with the same text.
    return {segments, segments.isEmpty() ? kIdField : paths::joinFieldPath(segments), descending};
}

// The explicit orders, then every inequality field they leave out, by field name in the direction
// of the last explicit order (ascending without one), as the hosted database orders them.
std::vector<PlannedOrder> explicitAndImplicitOrders(const Query &query)
{
    std::vector<PlannedOrder> orders;
    for (const OrderBy &order : query.orders())
        orders.push_back(plannedOrder(order.field, order.descending));
    // Taken before implicit fields are added. Ordering by a descending with inequalities on c and
    // b gives a, b, c, all descending.
    const bool descending = !orders.empty() && orders.back().descending;
    std::vector<PlannedOrder> implicit;
    for (const Filter &filter : query.filters()) {
        if (!isInequality(filter.op))
            continue;
        PlannedOrder order = plannedOrder(filter.field, descending);
        // Compares parsed segments, so a range such as a > 1 and a < 5 adds one order for a, and
        // none if a is ordered explicitly.
        const auto same = [&order](const PlannedOrder &other) { return other.segments == order.segments; };
        if (std::none_of(orders.begin(), orders.end(), same) && std::none_of(implicit.begin(), implicit.end(), same))
            implicit.push_back(std::move(order));
    }
    // The id, when it is one of them, stays last.
    std::sort(implicit.begin(), implicit.end(), [](const PlannedOrder &a, const PlannedOrder &b) {
        // If both sides are the id this returns false, as std::sort requires of equal elements.
        if (a.byId() || b.byId())
            return b.byId() && !a.byId();
        return a.segments < b.segments;
    });
    orders.insert(orders.end(), implicit.begin(), implicit.end());
    return orders;
}

// The size of a value as the hosted database measures what a query may compare with: text by its
// UTF-8 bytes and one more, bytes by their number, a number or time 8, a list or map the sum of
// its parts (a key as text).
qsizetype querySize(const Value &value)
{
    // Nested values add up: the list [1, "bc"] measures 8 + 3 = 11, and the map {a: "bc"} measures
    // 2 for its key and 3 for its text, 5 in all. Text alone can thus have at most 1499 bytes
    // under the limit of 1500.
    switch (value.type()) {
    case Value::Type::String: return paths::utf8Length(value.toString()) + 1;
    case Value::Type::Bytes: return value.toBytes().size();
    case Value::Type::Array: {
        qsizetype size = 0;
        for (const Value &element : value.toArray())
            size += querySize(element);
        return size;
    }
    case Value::Type::Map: {
        qsizetype size = 0;
        for (const auto &[key, element] : value.toMap())
            size += paths::utf8Length(key) + 1 + querySize(element);
        return size;
    }
    case Value::Type::Null:
    case Value::Type::Bool: return 1;
    default: return 8;
    }
}

void checkQuerySize(const Value &value, const QString &field)
{
    if (querySize(value) > kMaxQueryValueBytes)
        queryPlanInvalid(QStringLiteral("value for %1 is too large to be used in a query").arg(field.left(200)));
}

} // namespace

// The order of the steps matters: cursors come last because their values are counted against the
// finished order list, including the id added at its end.
QueryPlan::QueryPlan(const Query &query) : m_collection(query.collectionPath())
{
    paths::checkCollectionPath(m_collection);
    int arrayContains = 0;
    int notEqual = 0;
    for (const Filter &filter : query.filters()) {
        PlannedFilter planned{segmentsOf(filter.field), QString(), filter.op, filter.value};
        planned.field = planned.segments.isEmpty() ? kIdField : paths::joinFieldPath(planned.segments);
        if (filter.value.isSentinel())
            queryPlanInvalid(QStringLiteral("A query cannot compare with a field sentinel"));
        if (filter.op == FilterOp::In) {
            if (!filter.value.isArray() || filter.value.toArray().empty() || filter.value.toArray().size() > 30)
                queryPlanInvalid(QStringLiteral("\"in\" needs a list of 1 to 30 values (%1)").arg(filter.field));
        }
        // An "in" filter is exempt because its value is the list checked just above, not a single
        // id.
        if (planned.segments.isEmpty() && filter.op != FilterOp::In && !filter.value.isString())
            queryPlanInvalid(QStringLiteral("Document id filters compare with a text id"));
        if (filter.op == FilterOp::ArrayContains && ++arrayContains > 1)
            queryPlanInvalid(QStringLiteral("A query can have only one array-contains filter"));
        if (filter.op == FilterOp::NotEqual && ++notEqual > 1)
            queryPlanInvalid(QStringLiteral("A query can have only one not-equal filter"));
        // Candidates of "in" are measured one at a time, so the list as a whole may exceed the
        // limit that binds a single value.
        if (filter.op == FilterOp::In) {
            for (const Value &candidate : filter.value.toArray())
                checkQuerySize(candidate, planned.field);
        } else {
            checkQuerySize(filter.value, planned.field);
        }
        m_filters.push_back(std::move(planned));
    }
    m_orders = explicitAndImplicitOrders(query);
    // The added id follows the direction of the last order, or ascends when there is none. From
    // here on m_orders is never empty, which firstValue, Probe::compareFirst and the compare
    // overload with first values depend on when they call front().
    const bool lastDescending = !m_orders.empty() && m_orders.back().descending;
    if (m_orders.empty() || !m_orders.back().byId())
        m_orders.push_back({QStringList(), kIdField, lastDescending});
    if (query.limitCount()) {
        if (*query.limitCount() < 1)
            queryPlanInvalid(QStringLiteral("A query limit must be at least 1"));
        m_limit = query.limitCount();
    }
    for (const Cursor &cursor : query.cursors()) {
        PlannedBound bound{cursor.values, true};
        // The document's id goes after the given values, so it meets the id order only if those
        // values cover every order before it. With one order on age, the values [30] and path
        // "users/u1" become [30, "u1"].
        if (cursor.documentPath)
            bound.values.push_back(Value(paths::lastSegment(*cursor.documentPath)));
        // Fewer values than orders are fine: the bound then applies to the leading orders only.
        if (bound.values.size() > m_orders.size())
            queryPlanInvalid(QStringLiteral("A cursor has more values than the query has orders"));
        // A later cursor for the same end replaces an earlier one, so at most one start and one
        // end remain.
        switch (cursor.kind) {
        case Cursor::Kind::StartAt: bound.inclusive = true; m_start = bound; break;
        case Cursor::Kind::StartAfter: bound.inclusive = false; m_start = bound; break;
        case Cursor::Kind::EndAt: bound.inclusive = true; m_end = bound; break;
        case Cursor::Kind::EndBefore: bound.inclusive = false; m_end = bound; break;
        }
    }
}

// Gives the orders before the constructor appends the id, in the same sequence as the front of
// m_orders, so values gathered from them line up with a cursor's values.
std::vector<PlannedOrder> QueryPlan::cursorOrders(const Query &query) { return explicitAndImplicitOrders(query); }

// `present` must point to a bool. It tells a missing field from a stored null, which both come
// back as a null value; the id counts as present at all times.
Value QueryPlan::fieldValue(const QStringList &segments, const QString &id, const Map &data, bool *present)
{
    if (segments.isEmpty()) {
        *present = true;
        return Value(id);
    }
    const Value *value = paths::lookup(data, segments);
    *present = value != nullptr;
    return value ? *value : Value();
}

bool QueryPlan::filterMatches(const PlannedFilter &filter, const QString &id, const Map &data)
{
    bool present = false;
    const Value value = fieldValue(filter.segments, id, data, &present);
    // A missing field fails every operator, NotEqual included.
    if (!present)
        return false;
    // NaN falls in no range and equals nothing in a list, and a list's null matches nothing
    // (equality with NaN or null alone finds them).
    const bool range = filter.op == FilterOp::Less || filter.op == FilterOp::LessOrEqual || filter.op == FilterOp::Greater
        || filter.op == FilterOp::GreaterOrEqual;
    if (range && (value.isNaN() || filter.value.isNaN()))
        return false;
    // sameKind guards the comparisons so that a value of another kind never matches by its place
    // in the overall order: text does not satisfy > 5, whichever way Value::compare ranks the two.
    // For NotEqual a different kind counts as unequal, so text does match != 5.
    switch (filter.op) {
    case FilterOp::Equal: return sameKind(value, filter.value) && Value::compare(value, filter.value) == 0;
    case FilterOp::NotEqual:
        // A null field is left out, as a missing one is (as the hosted database does).
        return !value.isNull() && !(sameKind(value, filter.value) && Value::compare(value, filter.value) == 0);
    case FilterOp::Less: return sameKind(value, filter.value) && Value::compare(value, filter.value) < 0;
    case FilterOp::LessOrEqual: return sameKind(value, filter.value) && Value::compare(value, filter.value) <= 0;
    case FilterOp::Greater: return sameKind(value, filter.value) && Value::compare(value, filter.value) > 0;
    case FilterOp::GreaterOrEqual: return sameKind(value, filter.value) && Value::compare(value, filter.value) >= 0;
    case FilterOp::In:
        for (const Value &candidate : filter.value.toArray()) {
            if (!candidate.isNull() && !candidate.isNaN() && sameKind(value, candidate) && Value::compare(value, candidate) == 0)
                return true;
        }
        return false;
    case FilterOp::ArrayContains:
        // Null and NaN are found by equality alone: a list holding one does not contain it.
        if (!value.isArray() || filter.value.isNull() || filter.value.isNaN())
            return false;
        for (const Value &element : value.toArray()) {
            if (sameKind(element, filter.value) && Value::compare(element, filter.value) == 0)
                return true;
        }
        return false;
    }
    return false;
}

bool QueryPlan::matchesFilters(const QString &id, const Map &data) const
{
    for (const PlannedFilter &filter : m_filters) {
        if (!filterMatches(filter, id, data))
            return false;
    }
    // A document without an ordered field is left out of the result even if its filters match. A
    // stored null keeps it in, since lookup then returns a pointer.
    for (const PlannedOrder &order : m_orders) {
        if (!order.byId() && !paths::lookup(data, order.segments))
            return false;
    }
    return true;
}

// Negative means the document comes before the bound in query order, not in value order: with age
// descending and a bound of 30, age 40 compares as greater, is negated, and so lies before the
// bound. Only as many orders as the bound has values are looked at. The constructor's size check
// keeps m_orders[i] in range.
int QueryPlan::compareToBound(const QString &id, const Map &data, const PlannedBound &bound) const
{
    for (std::size_t i = 0; i < bound.values.size(); ++i) {
        bool present = false;
        const Value value = fieldValue(m_orders[i].segments, id, data, &present);
        int c = Value::compare(value, bound.values[i]);
        if (m_orders[i].descending)
            c = -c;
        if (c != 0)
            return c;
    }
    return 0;
}

bool QueryPlan::withinBounds(const QString &id, const Map &data) const
{
    // With a bound shorter than the orders, 0 covers every document sharing those leading values:
    // an exclusive start at age 30 skips everyone aged 30, and an inclusive one keeps them all.
    if (m_start) {
        const int c = compareToBound(id, data, *m_start);
        if (c < 0 || (c == 0 && !m_start->inclusive))
            return false;
    }
    if (m_end) {
        const int c = compareToBound(id, data, *m_end);
        if (c > 0 || (c == 0 && !m_end->inclusive))
            return false;
    }
    return true;
}

bool QueryPlan::matches(const QString &id, const Map &data) const { return matchesFilters(id, data) && withinBounds(id, data); }

// Example: U+FF5E against U+1F600, whose first unit is 0xD83D. The plain units would put U+FF5E
// last, but rank gives 0xF75E and 0xF83D, so it comes first, as its smaller code point requires.
// Only the first differing unit decides; if there is none, the shorter id comes first.
int QueryPlan::compareIds(QStringView a, QStringView b)
{
    // UTF-16 order is code point order (and so the stored UTF-8 order) except that surrogates
    // come after U+E000 to U+FFFF: moved there, the units compare as their code points.
    auto rank = [](char16_t unit) { return unit >= 0xE000 ? unit - 0x800 : unit >= 0xD800 ? unit + 0x2000 : int(unit); };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return rank(x) < rank(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

// Two documents' values of one ordered field, a field a document lacks (null here) ordering as
// the null value.
int compareFieldValues(const Value *x, const Value *y)
{
    static const Value missing;
    return Value::compare(x ? *x : missing, y ? *y : missing);
}

// `idA` answers the first document's id: finding it in its path is only worth it when the
// orders before the id leave the two documents equal.
template<typename IdA>
int compareInOrder(const std::vector<PlannedOrder> &orders, const IdA &idA, const Map &a, QStringView idB, const Map &b)
{
    // Called for every step of every binary search over a result: nothing is copied.
    for (const PlannedOrder &order : orders) {
        int c = 0;
        if (order.byId()) {
            c = QueryPlan::compareIds(idA(), idB);
        } else {
            const Value *x = paths::lookup(a, order.segments);
            const Value *y = paths::lookup(b, order.segments);
            c = compareFieldValues(x, y);
        }
        // Each order's result is turned round by itself before it is tested, so ascending and
        // descending orders can be mixed.
        if (order.descending)
            c = -c;
        if (c != 0)
            return c;
    }
    // Reached only when the ids are equal too, since the constructor makes sure the id is among
    // the orders.
    return 0;
}

} // namespace

int QueryPlan::compare(QStringView idA, const Map &a, QStringView idB, const Map &b) const
{
    return compareInOrder(m_orders, [idA] { return idA; }, a, idB, b);
}

int QueryPlan::compare(const DocumentSnapshot &a, QStringView idB, const Map &b) const
{
    return compareInOrder(m_orders, [&a] { return a.idView(); }, a.data(), idB, b);
}

// The pointer leads into `data` and is meant to be handed to the compare overload below, which
// then need not look the first field up again. Null stands for a plan ordered by id first as well
// as for a missing field.
const Value *QueryPlan::firstValue(const Map &data) const
{
    const PlannedOrder &first = m_orders.front();
    return first.byId() ? nullptr : paths::lookup(data, first.segments);
}

int QueryPlan::compare(const Value *firstA, QStringView idA, const Map &a, const Value *firstB, QStringView idB,
                       const Map &b) const
{
    // firstA and firstB must be what firstValue returned for `a` and `b`. If they tie, the full
    // comparison looks at the first order again, which costs a lookup but cannot change the
    // answer.
    const PlannedOrder &first = m_orders.front();
    if (!first.byId()) {
        const int c = compareFieldValues(firstA, firstB);
        if (c != 0)
            return first.descending ? -c : c;
    }
    return compare(idA, a, idB, b);
}

// Looks up the probed document's ordered values once. m_values keeps pointers into `data`, so the
// map must outlive the Probe and stay unchanged. Each order also gets a slot in m_places, starting
// with no names table seen.
QueryPlan::Probe::Probe(const QueryPlan &plan, QStringView id, const Map &data)
    : m_plan(plan), m_id(id), m_places(plan.m_orders.size(), {nullptr, -1})
{
    m_values.reserve(plan.m_orders.size());
    for (const PlannedOrder &order : plan.m_orders)
        m_values.push_back(order.byId() ? nullptr : paths::lookup(data, order.segments));
}

const Value *QueryPlan::Probe::valueIn(const Map &data, std::size_t order) const
{
    const QStringList &segments = m_plan.m_orders[order].segments;
    // The remembered places cover top-level fields only. Nested paths take the ordinary lookup,
    // and so would the id's empty list, which yields null.
    if (segments.size() != 1)
        return paths::lookup(data, segments);
    const Map::Names *names = data.names().get();
    if (!names)
        return nullptr;
    // Remembers where the field sits in the names table seen last, so that a run of documents
    // sharing one table searches it once. This relies on entries standing in the same sequence as
    // their names; a place of -1 records that the table lacks the field. The slot is written
    // although the method is const, so a Probe must not be used by two threads at once.
    auto &[seen, place] = m_places[order];
    if (seen != names) {
        const auto found = std::find(names->begin(), names->end(), segments.front());
        seen = names;
        place = found == names->end() ? -1 : found - names->begin();
    }
    return place < 0 ? nullptr : &(data.begin() + place)->second;
}

// Compares a document's first ordered value with the probed one, the document on the left. A
// result of 0 settles nothing: the values tie or the plan orders by id first, and compare has to
// decide.
int QueryPlan::Probe::compareFirst(const Value &value) const
{
    const PlannedOrder &first = m_plan.m_orders.front();
    if (first.byId())
        return 0;
    const int c = compareFieldValues(&value, m_values.front());
    return first.descending ? -c : c;
}

// Negative when `doc` comes before the probed document. It has to follow the same rules as
// compareInOrder, with a missing field as null and the sign turned for descending orders, or a
// search using it would disagree with the order of the result.
int QueryPlan::Probe::compare(const DocumentSnapshot &doc) const
{
    const std::vector<PlannedOrder> &orders = m_plan.m_orders;
    for (std::size_t i = 0; i < orders.size(); ++i) {
        int c = 0;
        if (orders[i].byId()) {
            c = compareIds(doc.idView(), m_id);
        } else {
            const Value *x = valueIn(doc.data(), i);
            const Value *y = m_values[i];
            c = compareFieldValues(x, y);
        }
        if (orders[i].descending)
            c = -c;
        if (c != 0)
            return c;
    }
    return 0;
}

} // namespace tolvex::docdb
