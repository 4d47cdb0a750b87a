#pragma once

#include "platform/clock/timestamp.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace tolvex::docdb {

class Value;
using Array = std::vector<Value>;

// A map that keeps its keys in insertion order (documents are small; lookups are linear).
// Its names are kept apart from its values and shared between maps of the same names in the
// same order: the documents of a collection repeat one list of names, and a decoded document
// then holds only its values.
class Map {
public:
    using Entry = std::pair<QString, Value>;
    using Names = std::vector<QString>;

    // Iterates the entries in order; an entry is read as a pair of references.
    class const_iterator {
    public:
        using value_type = Entry;
        using reference = std::pair<const QString &, const Value &>;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::forward_iterator_tag;
        struct Arrow {
            reference entry;
            const reference *operator->() const { return &entry; }
        };
        const_iterator() = default;
        reference operator*() const { return {*m_name, *m_value}; }
        Arrow operator->() const { return {**this}; }
        const_iterator &operator++();
        const_iterator operator++(int);
        bool operator==(const const_iterator &other) const { return m_value == other.m_value; }
        const_iterator operator+(std::ptrdiff_t n) const;

    private:
        friend class Map;
        const_iterator(const QString *name, const Value *value) : m_name(name), m_value(value) {}
        const QString *m_name = nullptr;
        const Value *m_value = nullptr;
    };

    Map() = default;
    Map(std::initializer_list<Entry> entries);
    Map(const Map &other);
    Map(Map &&other) noexcept = default;
    Map &operator=(const Map &other);
    Map &operator=(Map &&other) noexcept = default;
    ~Map();
    // The map of `entries` in their order; none when a key repeats. At most n log n in the entries.
    static std::optional<Map> fromDistinctEntries(std::vector<Entry> entries);
    // The map of `names` (distinct, as the caller has made sure) and their `values` in order,
    // as many as the names have capacity.
    static Map fromNamesAndValues(std::shared_ptr<const Names> names, std::unique_ptr<Value[]> values);
    // Whether the names hold no name twice. At most n log n in the names.
    static bool distinct(const QString *names, std::size_t count);

    bool contains(const QString &key) const;
    // The value under `key`, or null when absent.
    const Value &value(const QString &key) const;
    const Value *find(const QString &key) const;
    Value *find(const QString &key);
    // Replaces in place when present, appends otherwise.
    void insert(const QString &key, Value value);
    bool remove(const QString &key);
    QStringList keys() const;
    std::size_t size() const { return m_names ? m_names->size() : 0; }
    bool isEmpty() const { return size() == 0; }
    // The list of names, shared with the maps of the same names; none when empty.
    const std::shared_ptr<const Names> &names() const { return m_names; }

    const_iterator begin() const;
    const_iterator end() const;

    // Equal when the same keys hold equal values, in any order.
    bool operator==(const Map &other) const;

private:
    friend class Value;
    std::ptrdiff_t indexOf(const QString &key) const;

    std::shared_ptr<const Names> m_names;
    std::unique_ptr<Value[]> m_values; // as many as names
};

// A write-time placeholder resolved by the database: the server's time, a numeric increment,
// or the removal of the field.
struct Sentinel {
    enum class Kind { ServerTimestamp, Increment, DeleteField };
    Kind kind = Kind::ServerTimestamp;
    std::variant<std::int64_t, double> by = std::int64_t(0);
    bool operator==(const Sentinel &) const = default;
};

// One typed value of a document: null, bool, 64-bit integer, double, timestamp (microseconds),
// text, bytes, array or map. A read gives back exactly the type that was written.
class Value {
public:
    enum class Type { Null, Bool, Integer, Double, Timestamp, String, Bytes, Array, Map, Sentinel };

    Value() = default;
    Value(const Value &) = default;
    Value(Value &&) noexcept = default;
    Value &operator=(const Value &) = default;
    Value &operator=(Value &&) noexcept = default;
    ~Value()
    {
        if (isArray() || isMap())
            release();
    }
    Value(std::nullptr_t) {}
    Value(bool v) : m_data(v) {}
    Value(int v) : m_data(std::int64_t(v)) {}
    Value(long v) : m_data(std::int64_t(v)) {}
    Value(long long v) : m_data(std::int64_t(v)) {}
    Value(double v) : m_data(v) {}
    Value(Timestamp v) : m_data(v) {}
    Value(const QString &v) : m_data(v) {}
    Value(QString &&v) : m_data(std::move(v)) {}
    Value(const char *v) : m_data(QString::fromUtf8(v)) {}
    static Value bytes(QByteArray v);
    Value(Array v) : m_data(std::move(v)) {}
    Value(Map v) : m_data(std::move(v)) {}
    // A text value, or null when the text is null (QString()); for optional fields.
    static Value optionalText(const QString &v) { return v.isNull() ? Value() : Value(v); }

    static Value serverTimestamp();
    static Value increment(std::int64_t by);
    static Value increment(double by);
    static Value deleteField();

    Type type() const { return static_cast<Type>(m_data.index()); }
    bool isNull() const { return type() == Type::Null; }
    bool isBool() const { return type() == Type::Bool; }
    bool isInteger() const { return type() == Type::Integer; }
    bool isDouble() const { return type() == Type::Double; }
    bool isNumber() const { return isInteger() || isDouble(); }
    // A double that is no number (which no range holds).
    bool isNaN() const;
    bool isTimestamp() const { return type() == Type::Timestamp; }
    bool isString() const { return type() == Type::String; }
    bool isBytes() const { return type() == Type::Bytes; }
    bool isArray() const { return type() == Type::Array; }
    bool isMap() const { return type() == Type::Map; }
    bool isSentinel() const { return type() == Type::Sentinel; }

    // Typed reads; each throws std::invalid_argument when the value holds another type
    // (toDouble also takes an integer).
    bool toBool() const;
    std::int64_t toInt() const;
    double toDouble() const;
    Timestamp toTimestamp() const;
    const QString &toString() const;
    const QByteArray &toBytes() const;
    const Array &toArray() const;
    const Map &toMap() const;
    const Sentinel &toSentinel() const;

    // Name of the type, for messages ("string", "integer", ...).
    static QString typeName(Type type);
    QString typeName() const { return typeName(type()); }

    // Same type and value (an integer 1 and a double 1.0 are not equal here; see compare()).
    bool operator==(const Value &other) const;

    // The one total order of query results: null < bool < numbers < timestamps < text < bytes
    // < arrays < maps; integers and doubles compare as numbers (NaN first among numbers).
    static int compare(const Value &a, const Value &b);

private:
    // Frees a map or array. Past a few dozen levels the rest is taken apart one level at a time:
    // a value nested far deeper than a document may be (refused, but built by a caller) must
    // not exhaust the stack when it goes.
    void release() noexcept;

    std::variant<std::monostate, bool, std::int64_t, double, Timestamp, QString, QByteArray, Array, Map, Sentinel> m_data;
};

inline Map::const_iterator &Map::const_iterator::operator++()
{
    ++m_name;
    ++m_value;
    return *this;
}
inline Map::const_iterator Map::const_iterator::operator++(int)
{
    const_iterator before = *this;
    ++*this;
    return before;
}
inline Map::const_iterator Map::const_iterator::operator+(std::ptrdiff_t n) const { return {m_name + n, m_value + n}; }
inline Map::const_iterator Map::begin() const { return m_names ? const_iterator(m_names->data(), m_values.get()) : const_iterator(); }
inline Map::const_iterator Map::end() const
{
    return m_names ? const_iterator(m_names->data() + m_names->size(), m_values.get() + m_names->size()) : const_iterator();
}

// A list field that a read may leave out of a document when its reader would only check it:
// it is left out when every element is a map whose every entry `accepts` takes, judged from the
// stored bytes without building anything. `accepts` sees an entry's name (UTF-8) and its value:
// a number, flag or time as stored, a text or bytes empty (their content is not read). A list
// with anything else in it (a nested list or map, a placeholder, a name that is not plain
// ASCII, damaged bytes) is read in full as usual, so its reader finds what it refuses.
struct SkippableList {
    QString field;
    std::function<bool(QByteArrayView name, const Value &value)> accepts;
};

} // namespace tolvex::docdb
