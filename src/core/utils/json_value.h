#pragma once

// JSON text for document values, keys kept in their order. Timestamps become local ISO-8601
// text and bytes base64 text (JSON has neither); sentinels are not values and become null.

#include "platform/docdb/value.h"
#include "platform/json/json_limits.h"

#include <QString>

#include <optional>

namespace tolvex::jsonValue {

QString toJsonText(const docdb::Value &value, bool indented = false);
// None when the text is not JSON or lies beyond `limits`. Whole numbers read as integers,
// others as reals.
std::optional<docdb::Value> fromJsonText(const QString &text, const json::Limits &limits = json::kSettingsLimits);

// A flag, number, time or text as it reads in a message ("true", "12", "0.5", local ISO-8601
// time, the text itself); none for the other kinds, which each reader writes its own way.
std::optional<QString> scalarText(const docdb::Value &value);

} // namespace tolvex::jsonValue
