#include "core/utils/validators.h"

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

std::optional<QString> Validators::positiveNumber(const QString &value)
{
    if (value.isEmpty())
        return QStringLiteral("Stock is required");
    static const QRegularExpression wholeNumber(QStringLiteral("^\\s*[+-]?[0-9]+\\s*$"));
    bool ok = false;
    const qlonglong number = wholeNumber.match(value).hasMatch() ? value.trimmed().toLongLong(&ok) : 0;
    if (!ok)
        return QStringLiteral("Enter valid number");
    if (number < 0)
        return QStringLiteral("Stock cannot be negative");
    return std::nullopt;
}

} // namespace tolvex
