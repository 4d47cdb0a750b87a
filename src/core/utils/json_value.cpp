/*
 * Converts document values to JSON text and back by walking the tree recursively through an
 * ordered JSON object, which keeps keys as inserted. The round trip does not restore every type:
 * timestamps and bytes come back as strings, and sentinels as null. Reading applies the limits
 * before the parser sees the text and answers bad input with an empty optional.
 */
#include "core/utils/json_value.h"

#include <QLocale>

#include <nlohmann/json.hpp>

namespace tolvex::jsonValue {

namespace {
using Json = nlohmann::ordered_json;

Json jsonValueToJson(const docdb::Value &value)
{
    using Type = docdb::Value::Type;
    switch (value.type()) {
    case Type::Null:
    case Type::Sentinel: return nullptr;
    case Type::Bool: return value.toBool();
    case Type::Integer: return value.toInt();
    case Type::Double: return value.toDouble();
    case Type::Timestamp: return value.toTimestamp().toIso8601Local().toStdString();
    case Type::String: return value.toString().toStdString();
    case Type::Bytes: return value.toBytes().toBase64().toStdString();
    case Type::Array: {
        // Made an array explicitly, because a default Json is null and an empty array would be
        // written as null; the map case does the same with an object.
        Json array = Json::array();
        for (const docdb::Value &element : value.toArray())
            array.push_back(jsonValueToJson(element));
        return array;
    }
    case Type::Map: {
        Json object = Json::object();
        for (const auto &[key, element] : value.toMap())
            object[key.toStdString()] = jsonValueToJson(element);
        return object;
    }
    }
    return nullptr;
}

docdb::Value fromJson(const Json &json)
{
    if (json.is_boolean())
        return json.get<bool>();
    if (json.is_number_integer()) {
        // The integer test above also accepts unsigned numbers. One beyond INT64_MAX, such as
        // 9223372036854775808, becomes a real, since reading it as a signed integer would wrap to
        // a negative value.
        if (json.is_number_unsigned() && json.get<std::uint64_t>() > std::uint64_t(INT64_MAX))
            return json.get<double>();
        return static_cast<long long>(json.get<std::int64_t>());
    }
    if (json.is_number_float())
        return json.get<double>();
    if (json.is_string())
        return QString::fromStdString(json.get<std::string>());
    if (json.is_array()) {
        docdb::Array array;
        for (const Json &element : json)
            array.push_back(fromJson(element));
        return array;
    }
    if (json.is_object()) {
        docdb::Map map;
        for (auto it = json.begin(); it != json.end(); ++it)
            map.insert(QString::fromStdString(it.key()), fromJson(it.value()));
        return map;
    }
    return nullptr;
}
} // namespace

QString toJsonText(const docdb::Value &value, bool indented)
{
    // An indent of -1 writes everything on one line. The replace handler puts U+FFFD in place of
    // invalid UTF-8, where the default would throw.
    return QString::fromStdString(jsonValueToJson(value).dump(indented ? 2 : -1, ' ', false, Json::error_handler_t::replace));
}

std::optional<docdb::Value> fromJsonText(const QString &text, const json::Limits &limits)
{
    const QByteArray bytes = text.toUtf8();
    if (!json::limitProblem(bytes, limits).isEmpty())
        return std::nullopt;
    // With exceptions off, malformed text gives a discarded value. The text "null" is valid and
    // returns a null value, which differs from returning none.
    Json parsed = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded())
        return std::nullopt;
    return fromJson(parsed);
}

std::optional<QString> scalarText(const docdb::Value &value)
{
    using Type = docdb::Value::Type;
    switch (value.type()) {
    case Type::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Type::Integer:
        return QString::number(value.toInt());
    case Type::Double:
        // The fewest digits that read back as the same double, so 0.1 stays "0.1".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    case Type::Timestamp:
        return value.toTimestamp().toIso8601Local();
    case Type::String:
        return value.toString();
    default:
        return std::nullopt;
    }
}

} // namespace tolvex::jsonValue
