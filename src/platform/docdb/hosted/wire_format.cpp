/*
 * Translates between the client's Value, Map and Timestamp and Firestore's protobuf messages.
 * Reading descends recursively through fieldsFromWire() and fromWire(); writing starts at
 * writeToWire(), which shapes the message by the kind of write. Sentinels cannot travel as plain
 * values, so they are first taken out of the data together with their field paths, and
 * addTransform() appends them as update transforms. In merging sets and updates a field deletion
 * is a path in the mask with no value beside it. ResourceNames turns document paths into full
 * resource names and back.
 */
#include "platform/docdb/hosted/wire_format.h"

#include "platform/docdb/paths.h"

#include <algorithm>

namespace tolvex::docdb::hosted {

namespace {

// Goes by the length of the bytes, not by a closing zero, so text with a null character inside
// keeps its full length.
std::string utf8(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

QString fromUtf8(const std::string &text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Whether a segment can stand unquoted in a field path: letters a to z in either case,
// underscores, and digits except in first place. "item2" passes; "2nd", "a-b" and the empty name
// do not.
bool isPlainName(const QString &segment)
{
    if (segment.isEmpty())
        return false;
    for (qsizetype i = 0; i < segment.size(); ++i) {
        const QChar c = segment[i];
        const bool letter = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            || c == QLatin1Char('_');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!(letter || (digit && i > 0)))
            return false;
    }
    return true;
}

// A sentinel found in a value, with the path of its field.
struct SentinelAt {
    QStringList segments;
    Sentinel sentinel;
};

// `value` without its sentinels (kept apart in `found`); a map whose fields were all sentinels
// stays as an empty map, as the transforms then fill it.
Value withoutSentinels(const Value &value, const QStringList &at, std::vector<SentinelAt> &found)
{
    // Arrays come back as they are, so a sentinel inside one is not found here and makes toWire()
    // throw later.
    if (!value.isMap())
        return value;
    Map kept;
    for (const auto &[key, child] : value.toMap()) {
        const QStringList inner = at + QStringList{key};
        if (child.isSentinel()) {
            found.push_back({inner, child.toSentinel()});
            continue;
        }
        kept.insert(key, withoutSentinels(child, inner, found));
    }
    return Value(std::move(kept));
}

// Finds or creates the place for a nested field: for a, b, c it makes maps at a and a.b and
// returns the value at c. Maps already there are reused, so a.b and a.c end up side by side.
// `segments` must not be empty.
wire::Value *fieldSlot(google::protobuf::Map<std::string, wire::Value> *fields, const QStringList &segments)
{
    google::protobuf::Map<std::string, wire::Value> *level = fields;
    for (qsizetype i = 0; i + 1 < segments.size(); ++i) {
        wire::Value &step = (*level)[utf8(segments[i])];
        level = step.mutable_map_value()->mutable_fields();
    }
    return &(*level)[utf8(segments.back())];
}

void addTransform(wire::Write *out, const SentinelAt &at)
{
    wire::DocumentTransform::FieldTransform *transform = out->add_update_transforms();
    transform->set_field_path(fieldPathToWire(at.segments));
    if (at.sentinel.kind == Sentinel::Kind::ServerTimestamp) {
        transform->set_set_to_server_value(wire::DocumentTransform::FieldTransform::REQUEST_TIME);
        return;
    }
    // A whole amount is sent as an integer and not as a double, so that adding it to an integer
    // field leaves an integer.
    if (const auto *whole = std::get_if<std::int64_t>(&at.sentinel.by))
        transform->mutable_increment()->set_integer_value(*whole);
    else
        transform->mutable_increment()->set_double_value(std::get<double>(at.sentinel.by));
}

// The fields and mask of a merging set: every leaf it names (a non-empty map is merged into, an
// empty one replaces), deletions in the mask only, other sentinels as transforms.
void mergeLeaves(const Map &data, const QStringList &at, wire::Write *out, std::vector<SentinelAt> &transforms)
{
    // Example: {a: {b: 1, t: server time}, c: {}} gives the mask a.b and c, the values for both,
    // and a transform on a.t. Since a itself is not in the mask, its other fields stay as they
    // are.
    for (const auto &[key, value] : data) {
        const QStringList inner = at + QStringList{key};
        if (value.isSentinel()) {
            if (value.toSentinel().kind == Sentinel::Kind::DeleteField)
                out->mutable_update_mask()->add_field_paths(fieldPathToWire(inner));
            else
                transforms.push_back({inner, value.toSentinel()});
        } else if (value.isMap() && !value.toMap().isEmpty()) {
            mergeLeaves(value.toMap(), inner, out, transforms);
        } else {
            out->mutable_update_mask()->add_field_paths(fieldPathToWire(inner));
            toWire(value, fieldSlot(out->mutable_update()->mutable_fields(), inner));
        }
    }
}

} // namespace

// m_root is built from m_database, which must therefore be declared before it in the class.
ResourceNames::ResourceNames(const QString &projectId, const QString &databaseId)
    : m_database("projects/" + utf8(projectId) + "/databases/" + utf8(databaseId)), m_root(m_database + "/documents")
{
}

std::string ResourceNames::document(const QString &path) const { return m_root + "/" + utf8(path); }

QString ResourceNames::pathOf(const std::string &name) const
{
    // The slash is compared too, so a name that merely starts with the same letters as the root is
    // refused. The root itself, with or without a closing slash, names no document and gives an
    // empty path as well.
    if (name.size() <= m_root.size() + 1 || name.compare(0, m_root.size(), m_root) != 0 || name[m_root.size()] != '/')
        return {};
    return fromUtf8(name.substr(m_root.size() + 1));
}

Timestamp fromWire(const google::protobuf::Timestamp &time)
{
    // Timestamps here count microseconds, so finer digits are cut off: 1 s and 1999 ns become
    // 1000001 µs.
    return Timestamp::fromMicros(time.seconds() * 1'000'000 + time.nanos() / 1000);
}

void toWire(Timestamp time, google::protobuf::Timestamp *out)
{
    const std::int64_t seconds = time.seconds();
    out->set_seconds(seconds);
    out->set_nanos(static_cast<std::int32_t>((time.micros() - seconds * 1'000'000) * 1000));
}

Value fromWire(const wire::Value &value, const ResourceNames &names)
{
    switch (value.value_type_case()) {
    case wire::Value::kBooleanValue: return Value(value.boolean_value());
    case wire::Value::kIntegerValue: return Value(static_cast<long long>(value.integer_value()));
    case wire::Value::kDoubleValue: return Value(value.double_value());
    case wire::Value::kTimestampValue: return Value(fromWire(value.timestamp_value()));
    case wire::Value::kStringValue: return Value(fromUtf8(value.string_value()));
    case wire::Value::kBytesValue:
        return Value::bytes(QByteArray(value.bytes_value().data(), static_cast<qsizetype>(value.bytes_value().size())));
    // Becomes the plain document path, with nothing to mark it as a reference; one that points
    // outside this database becomes an empty path.
    case wire::Value::kReferenceValue: return Value(names.pathOf(value.reference_value()));
    case wire::Value::kGeoPointValue:
        // There is no geo point among the Value types, so it is read as a map of two doubles, and
        // toWire() would send it as such a map.
        return Value(Map{{QStringLiteral("latitude"), value.geo_point_value().latitude()},
                         {QStringLiteral("longitude"), value.geo_point_value().longitude()}});
    case wire::Value::kArrayValue: {
        Array array;
        array.reserve(static_cast<std::size_t>(value.array_value().values_size()));
        for (const wire::Value &element : value.array_value().values())
            array.push_back(fromWire(element, names));
        return Value(std::move(array));
    }
    case wire::Value::kMapValue: return Value(fieldsFromWire(value.map_value().fields(), names));
    // An explicit null and a value with no type set both come out as the null Value.
    case wire::Value::kNullValue:
    case wire::Value::VALUE_TYPE_NOT_SET: break;
    }
    return Value();
}

// Sets exactly one member of the value's oneof, so whatever `out` held before is replaced. Arrays
// and maps are filled by recursion, and an empty one is still sent as an array or a map, since
// asking for the mutable member already sets the type.
void toWire(const Value &value, wire::Value *out)
{
    switch (value.type()) {
    case Value::Type::Null: out->set_null_value(google::protobuf::NULL_VALUE); return;
    case Value::Type::Bool: out->set_boolean_value(value.toBool()); return;
    case Value::Type::Integer: out->set_integer_value(value.toInt()); return;
    case Value::Type::Double: out->set_double_value(value.toDouble()); return;
    case Value::Type::Timestamp: toWire(value.toTimestamp(), out->mutable_timestamp_value()); return;
    case Value::Type::String: out->set_string_value(utf8(value.toString())); return;
    case Value::Type::Bytes: out->set_bytes_value(value.toBytes().constData(), static_cast<std::size_t>(value.toBytes().size())); return;
    case Value::Type::Array: {
        wire::ArrayValue *array = out->mutable_array_value();
        for (const Value &element : value.toArray())
            toWire(element, array->add_values());
        return;
    }
    case Value::Type::Map: {
        google::protobuf::Map<std::string, wire::Value> *fields = out->mutable_map_value()->mutable_fields();
        for (const auto &[key, child] : value.toMap())
            toWire(child, &(*fields)[utf8(key)]);
        return;
    }
    case Value::Type::Sentinel:
        // Reached when a sentinel was not taken out beforehand, as with one inside an array.
        throw DocDbError(DocDbError::Code::Internal, QStringLiteral("A field value such as server time cannot be sent as a value"));
    }
}

Map fieldsFromWire(const google::protobuf::Map<std::string, wire::Value> &fields, const ResourceNames &names)
{
    // A protobuf map has no fixed order of iteration, so pointers to the entries are sorted by the
    // bytes of their keys, and equal documents are always inserted in the same order. The pointers
    // save copying the values.
    std::vector<const google::protobuf::MapPair<std::string, wire::Value> *> sorted;
    sorted.reserve(fields.size());
    for (const auto &entry : fields)
        sorted.push_back(&entry);
    std::sort(sorted.begin(), sorted.end(), [](const auto *a, const auto *b) { return a->first < b->first; });
    Map map;
    for (const auto *entry : sorted)
        map.insert(fromUtf8(entry->first), fromWire(entry->second, names));
    return map;
}

// Joins the segments with dots and puts backticks around each that is not a plain name, so that a
// dot inside a name is not taken for a separator. An empty segment becomes a pair of backticks,
// which also keeps the check for the first separator right.
std::string fieldPathToWire(const QStringList &segments)
{
    std::string path;
    for (const QString &segment : segments) {
        if (!path.empty())
            path += '.';
        if (isPlainName(segment)) {
            path += utf8(segment);
            continue;
        }
        QString quoted = segment;
        // Backslashes are doubled first; the other way round, the backslash put before a backtick
        // would be doubled as well and the backtick would end the name.
        quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\")).replace(QLatin1Char('`'), QStringLiteral("\\`"));
        path += '`' + utf8(quoted) + '`';
    }
    return path;
}

// Fills `out`, which should be a fresh message as fields and transforms are added to what it
// holds. A plain set has no mask and so replaces the document; a merging set and an update carry a
// mask and touch only the fields named.
void writeToWire(const WriteBatch::Write &write, const ResourceNames &names, wire::Write *out)
{
    using Kind = WriteBatch::Write::Kind;
    if (write.kind == Kind::Delete) {
        out->set_delete_(names.document(write.path));
        return;
    }
    wire::Document *document = out->mutable_update();
    document->set_name(names.document(write.path));
    std::vector<SentinelAt> transforms;
    if (write.kind == Kind::Set && !write.merge) {
        // Taken out before the conversion, as toWire() refuses sentinels; a map left empty by this
        // is still sent.
        const Value fields = withoutSentinels(Value(write.data), {}, transforms);
        for (const auto &[key, value] : fields.toMap())
            toWire(value, &(*document->mutable_fields())[utf8(key)]);
    } else if (write.kind == Kind::Set) {
        out->mutable_update_mask(); // present even when empty: only the named fields change
        mergeLeaves(write.data, {}, out, transforms);
    } else {
        out->mutable_update_mask();
        // Makes the commit fail when the document does not exist; without this condition the write
        // would create it, as a merging set does.
        out->mutable_current_document()->set_exists(true);
        for (const auto &[fieldPath, value] : write.data) {
            // The keys of an update are field paths, not names: a key for b inside a reaches that
            // one field and leaves the rest of a alone.
            const QStringList segments = paths::parseFieldPath(fieldPath);
            if (value.isSentinel()) {
                if (value.toSentinel().kind == Sentinel::Kind::DeleteField)
                    out->mutable_update_mask()->add_field_paths(fieldPathToWire(segments));
                else
                    transforms.push_back({segments, value.toSentinel()});
                // A sentinel directly at a path has no value to send, so no slot is made for it in
                // the document.
                continue;
            }
            out->mutable_update_mask()->add_field_paths(fieldPathToWire(segments));
            // A map given for a path replaces the old one whole, as the mask names the map and not
            // its leaves. With {t: server time, n: 1} at a, the mask has a, the document a.n, and
            // the transform fills a.t.
            toWire(withoutSentinels(value, segments, transforms), fieldSlot(document->mutable_fields(), segments));
        }
    }
    // Appended after the fields because the server applies transforms after the update, so they
    // work on the maps just written.
    for (const SentinelAt &at : transforms)
        addTransform(out, at);
}

} // namespace tolvex::docdb::hosted
