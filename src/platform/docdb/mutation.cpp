#include "platform/docdb/mutation.h"

#include "platform/docdb/paths.h"

#include <algorithm>
#include <limits>

namespace tolvex::docdb::mutation {

namespace {

using Kind = WriteBatch::Write::Kind;

[[noreturn]] void mutationInvalid(const QString &message) { throw DocDbError(DocDbError::Code::InvalidArgument, message); }

enum class DeleteRule { Never, TopLevel, Anywhere };

// Where a value sits: the path's length in UTF-8 bytes, its nesting depth (a top-level field is
// at depth 1) and what names it, from which where() makes the dotted path for a message only
// (most writes are fine, and building every path would cost more than checking them).
struct Place {
    const Place *parent = nullptr;
    const QString *name = nullptr; // the field's name within its parent's map
    const QString *path = nullptr; // or the whole dotted path (a field of an update)
    qsizetype pathBytes = 0;
    int depth = 0;

    // An element of the array at this place: the same path, one level deeper.
    Place element() const { return Place{this, nullptr, nullptr, pathBytes, depth + 1}; }
    // Cut short, as messages show it; empty for the document itself.
    QString where() const
    {
        if (path)
            return path->left(200);
        if (!parent)
            return QString();
        const QString above = parent->where();
        if (!name)
            return above;
        return (above.isEmpty() ? *name : above + QLatin1Char('.') + *name).left(200);
    }
};

void validateMap(const Map &map, const Place &place, DeleteRule deletes, bool inArray);

// A map or list may sit at most kMaxDepth deep, so a plain value one level deeper.
bool tooDeep(const Value &value, int depth)
{
    return depth > kMaxDepth + 1 || (depth > kMaxDepth && (value.isMap() || value.isArray()));
}

// Checks one value found at nesting `depth` (a top-level field is at depth 1). Stops at the
// depth limit, so no stored or written document can be nested deep enough to exhaust the stack.
void validateValue(const Value &value, const Place &place, DeleteRule deletes, bool inArray, bool topLevel)
{
    if (tooDeep(value, place.depth))
        mutationInvalid(QStringLiteral("%1 is nested more than %2 levels deep").arg(place.where(), QString::number(kMaxDepth)));
    switch (value.type()) {
    case Value::Type::Sentinel: {
        if (inArray)
            mutationInvalid(QStringLiteral("Field values such as server time cannot be used inside arrays (%1)").arg(place.where()));
        if (value.toSentinel().kind == Sentinel::Kind::DeleteField) {
            if (deletes == DeleteRule::Never)
                mutationInvalid(QStringLiteral("Deleting a field (%1) needs update or a merging set").arg(place.where()));
            if (deletes == DeleteRule::TopLevel && !topLevel)
                mutationInvalid(QStringLiteral("Deleting a field (%1) is allowed only at the top level of an update").arg(place.where()));
        }
        break;
    }
    case Value::Type::String:
        if (!QStringView(value.toString()).isValidUtf16())
            mutationInvalid(QStringLiteral("The text in %1 is not valid text (a lone surrogate)").arg(place.where()));
        break;
    case Value::Type::Timestamp: {
        const std::int64_t micros = value.toTimestamp().micros();
        if (micros < kEarliestTimeMicros || micros > kLatestTimeMicros)
            mutationInvalid(QStringLiteral("The time in %1 lies outside the years 1 to 9999").arg(place.where()));
        break;
    }
    case Value::Type::Array: {
        const Place inArrayPlace = place.element();
        for (const Value &element : value.toArray()) {
            // A list of lists has to hold each inner list in a map.
            if (element.isArray())
                mutationInvalid(QStringLiteral("An array cannot hold another array directly (%1)").arg(place.where()));
            validateValue(element, inArrayPlace, deletes, true, false);
        }
        break;
    }
    case Value::Type::Map:
        validateMap(value.toMap(), place, deletes, inArray);
        break;
    default: break;
    }
}

// The fields of a map that sits at `place` (the document itself: depth 0, no path).
void validateMap(const Map &map, const Place &place, DeleteRule deletes, bool inArray)
{
    for (const auto &[key, child] : map) {
        if (!paths::isValidFieldName(key))
            paths::checkFieldName(key, place.where()); // throws, saying why
        const Place inner{&place, &key, nullptr, place.pathBytes + (place.pathBytes ? 1 : 0) + paths::utf8Length(key), place.depth + 1};
        if (inner.pathBytes > paths::kMaxFieldPathBytes)
            mutationInvalid(QStringLiteral("The field path %1 is longer than %2 bytes").arg(inner.where(), QString::number(paths::kMaxFieldPathBytes)));
        validateValue(child, inner, deletes, inArray, false);
    }
}

// The field paths of an update, split; refuses a path that is given twice or that lies inside
// another one ("a" and "a.b"), whose outcome would depend on the order of the keys.
void validateUpdatePaths(const Map &fields)
{
    std::vector<QStringList> all;
    all.reserve(fields.size());
    for (const auto &entry : fields) {
        if (entry.first.toUtf8().size() > paths::kMaxFieldPathBytes)
            mutationInvalid(QStringLiteral("A field path is longer than %1 bytes").arg(paths::kMaxFieldPathBytes));
        const QStringList segments = paths::parseFieldPath(entry.first);
        for (const QString &segment : segments)
            paths::checkFieldName(segment, entry.first);
        if (segments.size() > kMaxDepth + 1)
            mutationInvalid(QStringLiteral("%1 is nested more than %2 levels deep").arg(entry.first.left(200), QString::number(kMaxDepth)));
        all.push_back(segments);
    }
    std::sort(all.begin(), all.end());
    for (std::size_t i = 1; i < all.size(); ++i) {
        const QStringList &a = all[i - 1];
        const QStringList &b = all[i];
        if (a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin()))
            mutationInvalid(QStringLiteral("The update names both %1 and %2").arg(paths::joinFieldPath(a), paths::joinFieldPath(b)));
    }
}

Value incremented(const Value *base, const Sentinel &sentinel)
{
    const auto *byInt = std::get_if<std::int64_t>(&sentinel.by);
    if (!base || !base->isNumber())
        return byInt ? Value(static_cast<long long>(*byInt)) : Value(std::get<double>(sentinel.by));
    if (base->isInteger() && byInt) {
        std::int64_t sum = 0;
        if (__builtin_add_overflow(base->toInt(), *byInt, &sum))
            sum = *byInt > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
        return Value(static_cast<long long>(sum));
    }
    const double by = byInt ? static_cast<double>(*byInt) : std::get<double>(sentinel.by);
    return Value(base->toDouble() + by);
}

Value resolveSentinel(const Sentinel &sentinel, const Value *base, Timestamp now)
{
    if (sentinel.kind == Sentinel::Kind::ServerTimestamp)
        return Value(now);
    return incremented(base, sentinel);
}

// Replaces every sentinel in `value` (inside maps) using the value found at the same place in `base`.
Value resolved(const Value &value, const Value *base, Timestamp now)
{
    if (value.isSentinel())
        return resolveSentinel(value.toSentinel(), base, now);
    if (!value.isMap())
        return value;
    const Map *baseMap = (base && base->isMap()) ? &base->toMap() : nullptr;
    Map out;
    for (const auto &[key, child] : value.toMap()) {
        if (child.isSentinel() && child.toSentinel().kind == Sentinel::Kind::DeleteField)
            continue;
        out.insert(key, resolved(child, baseMap ? baseMap->find(key) : nullptr, now));
    }
    return Value(std::move(out));
}

void mergeInto(Map &target, const Map &data, Timestamp now)
{
    for (const auto &[key, value] : data) {
        if (value.isSentinel()) {
            const Sentinel &sentinel = value.toSentinel();
            if (sentinel.kind == Sentinel::Kind::DeleteField)
                target.remove(key);
            else
                target.insert(key, resolveSentinel(sentinel, target.find(key), now));
        } else if (value.isMap() && !value.toMap().isEmpty()) {
            const Value *existing = target.find(key);
            Map sub = (existing && existing->isMap()) ? existing->toMap() : Map();
            mergeInto(sub, value.toMap(), now);
            target.insert(key, Value(std::move(sub)));
        } else {
            target.insert(key, value);
        }
    }
}

bool containsSentinel(const Value &value)
{
    if (value.isSentinel())
        return true;
    if (value.isMap()) {
        for (const auto &entry : value.toMap()) {
            if (containsSentinel(entry.second))
                return true;
        }
    }
    return false;
}

bool containsServerTime(const Value &value)
{
    if (value.isSentinel())
        return value.toSentinel().kind == Sentinel::Kind::ServerTimestamp;
    if (value.isMap()) {
        for (const auto &entry : value.toMap()) {
            if (containsServerTime(entry.second))
                return true;
        }
    }
    return false;
}

} // namespace

void checkNesting(const Map &data, bool dottedPaths)
{
    // One frame per container on the way down: its name and its children still to visit.
    struct Frame {
        QString name;
        const Map *map = nullptr;
        const Array *array = nullptr;
        std::size_t next = 0;
        int depth = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](const QString &name, const Value &value, int depth) {
        if (tooDeep(value, depth)) {
            QStringList names;
            for (const Frame &frame : stack) {
                if (!frame.name.isEmpty())
                    names << frame.name;
            }
            names << name;
            mutationInvalid(QStringLiteral("%1 is nested more than %2 levels deep").arg(names.join(QLatin1Char('.')).left(200), QString::number(kMaxDepth)));
        }
        if (value.isMap())
            stack.push_back({name, &value.toMap(), nullptr, 0, depth});
        else if (value.isArray())
            stack.push_back({name, nullptr, &value.toArray(), 0, depth});
    };
    for (const auto &[field, value] : data) {
        enter(field, value, dottedPaths ? static_cast<int>(paths::parseFieldPath(field).size()) : 1);
        while (!stack.empty()) {
            Frame &top = stack.back();
            const int depth = top.depth + 1;
            if (top.map && top.next < top.map->size()) {
                const auto entry = *(top.map->begin() + static_cast<std::ptrdiff_t>(top.next++));
                enter(entry.first, entry.second, depth);
            } else if (top.array && top.next < top.array->size()) {
                enter(QString(), (*top.array)[top.next++], depth);
            } else {
                stack.pop_back();
            }
        }
    }
}

void validate(const WriteBatch::Write &write)
{
    paths::checkDocumentPath(write.path);
    switch (write.kind) {
    case Kind::Delete: return;
    case Kind::Set:
        validateMap(write.data, Place{}, write.merge ? DeleteRule::Anywhere : DeleteRule::Never, false);
        return;
    case Kind::Update:
        validateUpdatePaths(write.data);
        for (const auto &[fieldPath, value] : write.data) {
            const Place place{nullptr, nullptr, &fieldPath, paths::utf8Length(fieldPath),
                              static_cast<int>(paths::parseFieldPath(fieldPath).size())};
            validateValue(value, place, DeleteRule::TopLevel, false, true);
        }
        return;
    }
}

std::optional<Map> apply(const std::optional<Map> &before, const WriteBatch::Write &write, Timestamp now)
{
    switch (write.kind) {
    case Kind::Delete: return std::nullopt;
    case Kind::Set: {
        if (!write.merge)
            return isPlainSet(write) ? write.data : resolved(Value(write.data), nullptr, now).toMap();
        Map result = before.value_or(Map());
        mergeInto(result, write.data, now);
        return result;
    }
    case Kind::Update: {
        if (!before)
            throw DocDbError(DocDbError::Code::NotFound, QStringLiteral("No document to update: %1").arg(write.path));
        Map result = *before;
        for (const auto &[fieldPath, value] : write.data) {
            const QStringList segments = paths::parseFieldPath(fieldPath);
            if (value.isSentinel() && value.toSentinel().kind == Sentinel::Kind::DeleteField)
                paths::removeAt(result, segments);
            else
                paths::setAt(result, segments, resolved(value, paths::lookup(result, segments), now));
        }
        return result;
    }
    }
    return std::nullopt;
}

bool isPlainSet(const WriteBatch::Write &write)
{
    return write.kind == Kind::Set && !write.merge
           && std::none_of(write.data.begin(), write.data.end(), [](const auto &entry) { return containsSentinel(entry.second); });
}

bool usesServerTime(const WriteBatch::Write &write)
{
    for (const auto &entry : write.data) {
        if (containsServerTime(entry.second))
            return true;
    }
    return false;
}

} // namespace tolvex::docdb::mutation
