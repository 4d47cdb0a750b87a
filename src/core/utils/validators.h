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
    // A count typed into a form (stock, low-stock level): a whole number from 0 to kMaxCount,
    // with `fieldName` in the messages. An empty text is acceptable unless `required`.
    static std::optional<QString> count(const QString &value, const QString &fieldName, bool required);

    // An amount typed into a form (a price): empty is acceptable, as is a text that is no
    // amount (the form has its own rule for it); a negative one, or one past the largest amount
    // (which would be cut to it), is refused with `fieldName` in the message.
    static std::optional<QString> amount(const QString &value, const QString &fieldName);

    // The largest count a form takes: far above any shop's stock, well inside what is stored.
    static constexpr qint64 kMaxCount = 1000000000;
};

} // namespace tolvex
