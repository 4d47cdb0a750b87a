#pragma once

#include <QString>

#include <optional>

namespace tolvex {

// Field rules of the customer and product forms: none when acceptable, else the message to show.
class Validators {
public:
    // A null or blank text is "<label> is required"; fewer than two characters after trimming
    // is "<label> must be at least 2 characters".
    static std::optional<QString> name(const QString &value, const QString &fieldName = QStringLiteral("Name"));
    // A whole number of zero or more; the messages name the stock field.
    static std::optional<QString> positiveNumber(const QString &value);
};

} // namespace tolvex
