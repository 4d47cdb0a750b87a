/*
 * Keeps document values in memory: an insertion-ordered map whose list of names can be shared
 * between maps, and a value that is one alternative of a variant. Copying a map shares its names
 * and copies its values; changing the set of keys either appends in place, when no other map holds
 * the names, or builds new arrays and swaps them in at the end. Typed reads check the held
 * alternative and throw on a mismatch. Equality wants the same type and content, while compare()
 * ranks types first and puts both number types in one rank. Destroying an array or map goes
 * through release(), which limits how deep the freeing recurses.
 */
#include "platform/docdb/value.h"

#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

namespace tolvex::docdb {

// The values array always has room for as many values as the names list has capacity: a map
// that alone holds its names appends in place.
namespace {
// The slots past the last name are default values, that is null, until insert() fills them.
std::unique_ptr<Value[]> valuesFor(const Map::Names &names) { return std::make_unique<Value[]>(names.capacity()); }
} // namespace

Map::Map(std::initializer_list<Entry> entries)
{
    // Both pointers stay null here, which is the one form of an empty map: names, when set, hold
    // at least one entry.
    if (entries.size() == 0)
        return;
    auto names = std::make_shared<Names>();
    // The capacity must be settled before valuesFor() reads it; a later regrowth of the names
    // would leave the values array too short.
    names->reserve(entries.size());
    auto values = valuesFor(*names);
    for (const auto &[key, value] : entries) {
        // A repeated key replaces the earlier value in its place, as insert() does.
        const auto found = std::find(names->begin(), names->end(), key);
        // For a new key `found` is the end, so the index is the slot of the name pushed next. With
        // {a:1, b:2, a:3} the third entry finds index 0 and the map becomes a:3, b:2.
        values[std::size_t(found - names->begin())] = value;
        if (found == names->end())
            names->push_back(key);
    }
    m_names = std::move(names);
    m_values = std::move(values);
}

Map::Map(const Map &other) : m_names(other.m_names)
{
    // Sharing the names raises their use count, so an insert() of a new key into either map builds
    // a list of its own and leaves the other map alone.
    if (m_names) {
        m_values = valuesFor(*m_names);
        std::copy(other.m_values.get(), other.m_values.get() + other.size(), m_values.get());
    }
}

Map &Map::operator=(const Map &other)
{
    // The copy is complete before anything here is given up: a failed allocation leaves this map
    // as it was, and `other` may even sit inside one of this map's own values.
    if (this != &other)
        *this = Map(other);
    return *this;
}

Map::~Map() = default;

bool Map::distinct(const QString *names, std::size_t count)
{
    // Pairwise for the small maps documents are made of; sorted names for big ones (a hash set
    // costed more than the rest of decoding a typical document).
    constexpr std::size_t kPairwise = 16;
    // At the limit of 16 names the pairwise loop makes at most 120 comparisons.
    if (count > kPairwise) {
        // Pointers are sorted rather than the names, so the caller's order is kept. Equal names
        // end up side by side, where adjacent_find sees them.
        std::vector<const QString *> sorted;
        sorted.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            sorted.push_back(names + i);
        std::sort(sorted.begin(), sorted.end(), [](const QString *a, const QString *b) { return *a < *b; });
        return std::adjacent_find(sorted.begin(), sorted.end(), [](const QString *a, const QString *b) { return *a == *b; }) == sorted.end();
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (names[i] == names[j])
                return false;
        }
    }
    return true;
}

std::optional<Map> Map::fromDistinctEntries(std::vector<Entry> entries)
{
    if (entries.empty())
        return Map();
    auto names = std::make_shared<Names>();
    names->reserve(entries.size());
    auto values = valuesFor(*names);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        names->push_back(std::move(entries[i].first));
        values[i] = std::move(entries[i].second);
    }
    // Checked after the moves, when the names lie in one contiguous list. On a repeat both new
    // arrays are dropped, and the entries, taken by value, are gone too.
    if (!distinct(names->data(), names->size()))
        return std::nullopt;
    return fromNamesAndValues(std::move(names), std::move(values));
}

Map Map::fromNamesAndValues(std::shared_ptr<const Names> names, std::unique_ptr<Value[]> values)
{
    Map map;
    // A null or empty list gives the default map, so that an empty map has no names pointer
    // whichever way it was made.
    if (names && !names->empty()) {
        map.m_names = std::move(names);
        map.m_values = std::move(values);
    }
    return map;
}

std::ptrdiff_t Map::indexOf(const QString &key) const
{
    const std::size_t n = size();
    for (std::size_t i = 0; i < n; ++i) {
        if ((*m_names)[i] == key)
            return std::ptrdiff_t(i);
    }
    return -1;
}

bool Map::contains(const QString &key) const { return indexOf(key) >= 0; }

const Value &Map::value(const QString &key) const
{
    // Lives as long as the program, so the returned reference stays good. An absent key and a
    // stored null look alike here; find() or contains() tells them apart.
    static const Value null;
    const Value *found = find(key);
    return found ? *found : null;
}

const Value *Map::find(const QString &key) const
{
    const std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &m_values[std::size_t(i)];
}

Value *Map::find(const QString &key)
{
    // The pointer leads into m_values: it survives an insert() that appends in place, but not one
    // that builds new arrays, nor a successful remove().
    const std::ptrdiff_t i = indexOf(key);
    return i < 0 ? nullptr : &m_values[std::size_t(i)];
}

void Map::insert(const QString &key, Value value)
{
    // A known key keeps its position, and the names stay shared because they do not change.
    if (Value *existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    const std::size_t n = size();
    if (m_names && m_names.use_count() == 1 && n < m_names->capacity()) {
        // Made by this map and held by no other: it grows in place (the names were never made
        // const; only the shared view of them is). The count is read relaxed: the fence orders
        // this write after whatever the last other holder did before it let go.
        std::atomic_thread_fence(std::memory_order_acquire);
        const_cast<Names &>(*m_names).push_back(key);
        m_values[n] = std::move(value);
        return;
    }
    // The names may be shared with other maps: this one gets its own list, with room to grow.
    auto names = std::make_shared<Names>();
    // There is room for at least one more name in each case: an empty map gets 4 slots, one of 4
    // names gets 8, a shared one of 3 gets 6.
    names->reserve(std::max<std::size_t>(4, 2 * n));
    if (m_names)
        names->assign(m_names->begin(), m_names->end());
    names->push_back(key);
    auto values = valuesFor(*names);
    // Names are copied because other maps may still read them; values belong to this map alone and
    // can be moved. For an empty map the range is empty and the null pointer is not read.
    std::move(m_values.get(), m_values.get() + n, values.get());
    values[n] = std::move(value);
    // Replaced last, after all allocations, so names and values change together.
    m_names = std::move(names);
    m_values = std::move(values);
}

bool Map::remove(const QString &key)
{
    const std::ptrdiff_t at = indexOf(key);
    if (at < 0)
        return false;
    const std::size_t n = size();
    // Dropping the last key goes back to the default map, so no list of zero names is left behind.
    if (n == 1) {
        *this = Map();
        return true;
    }
    // The names may be shared, so they are rebuilt without the key instead of being erased from.
    // The order of the others is kept.
    auto names = std::make_shared<Names>();
    names->reserve(n - 1);
    auto values = valuesFor(*names);
    // `i` walks the old slots and `k` the new ones. Removing index 1 of a, b, c moves slot 0 to 0
    // and slot 2 to 1.
    for (std::size_t i = 0, k = 0; i < n; ++i) {
        if (std::ptrdiff_t(i) == at)
            continue;
        names->push_back((*m_names)[i]);
        values[k++] = std::move(m_values[i]);
    }
    m_names = std::move(names);
    m_values = std::move(values);
    return true;
}

QStringList Map::keys() const
{
    QStringList result;
    if (m_names) {
        result.reserve(qsizetype(m_names->size()));
        for (const QString &name : *m_names)
            result << name;
    }
    return result;
}

bool Map::operator==(const Map &other) const
{
    // With equal sizes and distinct keys on both sides, finding all of this map's keys in the
    // other proves the key sets equal, so the loop below need not run the other way round.
    if (size() != other.size())
        return false;
    if (m_names == other.m_names) { // the same names in the same order
        return std::equal(m_values.get(), m_values.get() + size(), other.m_values.get());
    }
    for (const auto &[key, value] : *this) {
        const Value *theirs = other.find(key);
        if (!theirs || !(*theirs == value))
            return false;
    }
    return true;
}

void Value::release() noexcept
{
    constexpr int kMostNestedReleases = 64;
    // Counts the release() calls now active on this thread, whichever values they belong to.
    thread_local int nestedReleases = 0;
    if (nestedReleases < kMostNestedReleases) {
        ++nestedReleases;
        // Destroys the array or map, whose children run their own destructors and come back into
        // release() one level deeper. That is the recursion being counted.
        m_data = std::monostate();
        --nestedReleases;
        return;
    }
    // From here nested containers wait in a list on the heap, so the depth of the data no longer
    // adds stack frames.
    std::vector<Value> pending;
    auto takeNested = [&pending](Value &value) {
        auto take = [&pending](Value &child) {
            // Scalars and empty containers are left to go with their parent, as they nest nothing.
            if ((child.isArray() && !child.toArray().empty()) || (child.isMap() && !child.toMap().isEmpty()))
                pending.push_back(std::move(child));
        };
        if (auto *array = std::get_if<Array>(&value.m_data)) {
            for (Value &child : *array)
                take(child);
        } else if (auto *map = std::get_if<Map>(&value.m_data)) {
            // Goes to the slots directly, because the map's iterator gives const references and a
            // child has to be moved out.
            for (std::size_t i = 0; i < map->size(); ++i)
                take(map->m_values[i]);
        }
        value.m_data = std::monostate(); // what is left holds no nested maps or arrays
    };
    takeNested(*this);
    while (!pending.empty()) {
        // Moved out before pop_back() destroys the slot, and before takeNested() pushes more
        // entries, which may relocate the list.
        Value next = std::move(pending.back());
        pending.pop_back();
        takeNested(next);
    }
}

Value Value::bytes(QByteArray v)
{
    // Set through m_data because no constructor of Value takes a QByteArray as bytes.
    Value value;
    value.m_data = std::move(v);
    return value;
}

Value Value::serverTimestamp()
{
    Value value;
    // The zero means nothing for this kind, but Sentinel's == compares it, so a fixed number keeps
    // two of these equal.
    value.m_data = Sentinel{Sentinel::Kind::ServerTimestamp, std::int64_t(0)};
    return value;
}

Value Value::increment(std::int64_t by)
{
    Value value;
    // The number's type is part of the placeholder: increments by integer 1 and by double 1.0
    // compare unequal.
    value.m_data = Sentinel{Sentinel::Kind::Increment, by};
    return value;
}

Value Value::increment(double by)
{
    Value value;
    value.m_data = Sentinel{Sentinel::Kind::Increment, by};
    return value;
}

Value Value::deleteField()
{
    Value value;
    value.m_data = Sentinel{Sentinel::Kind::DeleteField, std::int64_t(0)};
    return value;
}

QString Value::typeName(Type type)
{
    switch (type) {
    case Type::Null: return QStringLiteral("null");
    case Type::Bool: return QStringLiteral("bool");
    case Type::Integer: return QStringLiteral("integer");
    case Type::Double: return QStringLiteral("double");
    case Type::Timestamp: return QStringLiteral("timestamp");
    case Type::String: return QStringLiteral("string");
    case Type::Bytes: return QStringLiteral("bytes");
    case Type::Array: return QStringLiteral("array");
    case Type::Map: return QStringLiteral("map");
    case Type::Sentinel: return QStringLiteral("sentinel");
    }
    return {};
}

namespace {
// Does not return, which lets the typed reads end without a return statement. Reading a text as an
// integer gives "expected integer but found string".
[[noreturn]] void wrongType(Value::Type expected, Value::Type actual)
{
    throw std::invalid_argument(QStringLiteral("expected %1 but found %2")
                                    .arg(Value::typeName(expected), Value::typeName(actual))
                                    .toStdString());
}
} // namespace

// get_if answers null when another alternative is held, and that is the mismatch. The reads that
// return a reference lead into m_data, so the result lasts until the value is assigned or
// destroyed.
#define TOLVEX_TYPED_READ(Ret, name, T, tag)                  \
    Ret Value::name() const                                   \
    {                                                         \
        if (const auto *p = std::get_if<T>(&m_data))          \
            return *p;                                        \
        wrongType(Type::tag, type());                         \
    }

// type() is the index of the held alternative, so the enumerators of Type must stay in the order
// of the variant's alternatives.
TOLVEX_TYPED_READ(bool, toBool, bool, Bool)
TOLVEX_TYPED_READ(std::int64_t, toInt, std::int64_t, Integer)
TOLVEX_TYPED_READ(Timestamp, toTimestamp, Timestamp, Timestamp)
TOLVEX_TYPED_READ(const QString &, toString, QString, String)
TOLVEX_TYPED_READ(const QByteArray &, toBytes, QByteArray, Bytes)
TOLVEX_TYPED_READ(const Array &, toArray, Array, Array)
TOLVEX_TYPED_READ(const Map &, toMap, Map, Map)
TOLVEX_TYPED_READ(const Sentinel &, toSentinel, Sentinel, Sentinel)
#undef TOLVEX_TYPED_READ

double Value::toDouble() const
{
    if (const auto *d = std::get_if<double>(&m_data))
        return *d;
    // Integers beyond 2^53 may round: 9007199254740993 reads as 9007199254740992. compareNumbers()
    // makes up for that.
    if (const auto *i = std::get_if<std::int64_t>(&m_data))
        return static_cast<double>(*i);
    wrongType(Type::Double, type());
}

// The variant compares the held alternative first. A NaN is unequal to itself here, while
// compare() calls two NaNs equal.
bool Value::operator==(const Value &other) const { return m_data == other.m_data; }

namespace {
int typeRank(Value::Type t)
{
    switch (t) {
    case Value::Type::Null: return 0;
    case Value::Type::Bool: return 1;
    case Value::Type::Integer:
    // One rank for both number types sends a mixed pair on to compareNumbers() instead of settling
    // it by type.
    case Value::Type::Double: return 2;
    case Value::Type::Timestamp: return 3;
    case Value::Type::String: return 4;
    case Value::Type::Bytes: return 5;
    case Value::Type::Array: return 6;
    case Value::Type::Map: return 7;
    case Value::Type::Sentinel: return 8;
    }
    return 9;
}

template<typename T>
int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

std::vector<std::pair<QByteArray, const Value *>> sortedEntries(const Map &map)
{
    // The pointers lead into the map, which must outlive the result and stay unchanged meanwhile.
    std::vector<std::pair<QByteArray, const Value *>> entries;
    entries.reserve(map.size());
    for (const auto &[key, value] : map)
        entries.emplace_back(key.toUtf8(), &value);
    std::sort(entries.begin(), entries.end(), [](const auto &l, const auto &r) { return l.first < r.first; });
    return entries;
}

// The order of the texts' UTF-8 forms, which is code point order, without making them (a
// listener's binary search compares a field for every step). Surrogates at the first
// difference take the exact way: a pair there compares as its code point, and a lone half
// as whatever the UTF-8 form makes of it.
int compareAsUtf8(const QString &a, const QString &b)
{
    const qsizetype common = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < common && a[i] == b[i])
        ++i;
    // UTF-16 units and code points disagree around surrogates: U+FF5E is above the unit 0xD83D
    // that starts U+1F600, yet its code point is lower. The check of the unit before `i` catches
    // two pairs that share their first half.
    const bool surrogateNear = (i > 0 && a[i - 1].isHighSurrogate()) || (i < a.size() && a[i].isSurrogate())
        || (i < b.size() && b[i].isSurrogate());
    if (surrogateNear)
        return threeWay(a.toUtf8(), b.toUtf8());
    // One text starts with the other, and the shorter comes first.
    if (i == common)
        return threeWay(a.size(), b.size());
    return a[i].unicode() < b[i].unicode() ? -1 : 1;
}

int compareNumbers(const Value &a, const Value &b)
{
    // Two integers are compared as they are, since large ones that differ may become the same
    // double.
    if (a.isInteger() && b.isInteger())
        return threeWay(a.toInt(), b.toInt());
    const double x = a.toDouble();
    const double y = b.toDouble();
    if (std::isnan(x) || std::isnan(y))
        return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
    if (x != y)
        return x < y ? -1 : 1;
    // Equal as doubles: settle large integers against doubles exactly.
    if (a.isInteger() != b.isInteger()) {
        // For integer 2^53 + 1 against double 2^53 both doubles are equal, but the integers
        // 9007199254740993 and 9007199254740992 are not, so the integer is greater.
        const std::int64_t i = a.isInteger() ? a.toInt() : b.toInt();
        const double d = a.isInteger() ? y : x;
        // A double of 2^63 does not fit the cast below. The largest integer, 2^63 - 1, rounds up
        // to it and is still smaller. No lower check is needed, as -2^63 fits.
        if (d >= 9.2233720368547758e18)
            return a.isInteger() ? -1 : 1;
        const auto asInt = static_cast<std::int64_t>(d);
        const int c = threeWay(i, asInt);
        // `c` is the integer against the double, so its sign turns when `a` is the double.
        return a.isInteger() ? c : -c;
    }
    return 0;
}
} // namespace

int Value::compare(const Value &a, const Value &b)
{
    const int ra = typeRank(a.type());
    const int rb = typeRank(b.type());
    if (ra != rb)
        return ra < rb ? -1 : 1;
    switch (a.type()) {
    case Type::Null: return 0;
    case Type::Bool: return threeWay(a.toBool(), b.toBool());
    case Type::Integer:
    case Type::Double: return compareNumbers(a, b);
    case Type::Timestamp: return threeWay(a.toTimestamp(), b.toTimestamp());
    case Type::String: return compareAsUtf8(a.toString(), b.toString());
    case Type::Bytes: return threeWay(a.toBytes(), b.toBytes());
    case Type::Array: {
        const auto &x = a.toArray();
        const auto &y = b.toArray();
        // The first differing element decides, then the length: [1, 2] < [1, 2, 0] < [1, 3].
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            if (int c = compare(x[i], y[i]))
                return c;
        }
        return threeWay(x.size(), y.size());
    }
    case Type::Map: {
        // Key by key in key order (maps equal in any insertion order compare equal).
        const auto x = sortedEntries(a.toMap());
        const auto y = sortedEntries(b.toMap());
        for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i) {
            // The key decides before its value: {a: 9} comes before {b: 1}.
            if (int c = threeWay(x[i].first, y[i].first))
                return c;
            if (int c = compare(*x[i].second, *y[i].second))
                return c;
        }
        return threeWay(x.size(), y.size());
    }
    // Placeholders have no order among themselves, although == can tell them apart.
    case Type::Sentinel: return 0;
    }
    return 0;
}

bool Value::isNaN() const { return isDouble() && std::isnan(toDouble()); }

} // namespace tolvex::docdb
