/*
 * Turns the raw text of a form field into a verdict: an empty optional when the text can stand,
 * otherwise the sentence to show. The checks keep no state and do not depend on each other's
 * results, so they can run in any order.
 */
#include "core/utils/validators.h"

#include "models/money.h"

#include <QLocale>
#include <QRegularExpression>

namespace tolvex {

std::optional<QString> Validators::name(const QString &value, const QString &fieldName)
{
    const QString trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return fieldName + QStringLiteral(" is required");
    if (trimmed.size() < 2)
        return fieldName + QStringLiteral(" must be at least 2 characters");
    return std::nullopt;
}

std::optional<QString> Validators::positiveNumber(const QString &value) { return count(value, QStringLiteral("Stock"), true); }

std::optional<QString> Validators::count(const QString &value, const QString &fieldName, bool required)
{
    // Only a truly empty text counts as left out; a few spaces go on to the pattern and come back
    // as "Enter valid number".
    if (value.isEmpty())
        return required ? std::optional<QString>(fieldName + QStringLiteral(" is required")) : std::nullopt;
    static const QRegularExpression wholeNumber(QStringLiteral("^\\s*[+-]?[0-9]+\\s*\\z"));
    bool ok = false;
    // The pattern refuses "12.5" and "1e3"; a number too long for 64 bits passes it but leaves ok
    // false in the conversion, so both get the same message.
    const qlonglong number = wholeNumber.match(value).hasMatch() ? value.trimmed().toLongLong(&ok) : 0;
    if (!ok)
        return QStringLiteral("Enter valid number");
    if (number < 0)
        return fieldName + QStringLiteral(" cannot be negative");
    // Beyond this the number would not be kept as typed (it used to be saved as 0 without a word).
    if (number > kMaxCount)
        return fieldName + QStringLiteral(" cannot be more than ") + QString::number(kMaxCount);
    return std::nullopt;
}

std::optional<QString> Validators::amount(const QString &value, const QString &fieldName)
{
    bool ok = false;
    // The C locale reads a point as the decimal mark whatever the machine's settings.
    const double rupees = QLocale::c().toDouble(value.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    if (rupees < 0)
        return fieldName + QStringLiteral(" cannot be negative");
    if (rupees > double(Money::kMaxPaise / 100))
        return fieldName + QStringLiteral(" cannot be more than ") + QString::number(Money::kMaxPaise / 100);
    return std::nullopt;
}

} // namespace tolvex
