/*
 * Builds the shop settings from a stored map and makes changed copies of settings and profile.
 * Both copyWith methods work alike: they copy the fields, overwrite those for which a value is
 * given through replaceIfGiven, and wrap the result in a new object, leaving the original as it
 * was.
 */
#include "models/user_model.h"

#include "models/record_fields.h"

namespace tolvex {

UserSettings UserSettings::fromMap(const docdb::Map &map, const QString &record)
{
    const RecordReader read(map, record);
    // The fallbacks come from the member initialisers of Fields, so a default changed there
    // applies both to new profiles and to stored maps that lack the key.
    const Fields defaults;
    return UserSettings({
        .language = read.text(QStringLiteral("language"), defaults.language),
        .darkMode = read.flag(QStringLiteral("darkMode"), defaults.darkMode),
        .autoPrint = read.flag(QStringLiteral("autoPrint"), defaults.autoPrint),
        .printPreview = read.flag(QStringLiteral("printPreview"), defaults.printPreview),
        .soundEnabled = read.flag(QStringLiteral("soundEnabled"), defaults.soundEnabled),
        .notificationsEnabled = read.flag(QStringLiteral("notificationsEnabled"), defaults.notificationsEnabled),
        .lowStockAlerts = read.flag(QStringLiteral("lowStockAlerts"), defaults.lowStockAlerts),
        .dailySummary = read.flag(QStringLiteral("dailySummary"), defaults.dailySummary),
        .printerAddress = read.optionalText(QStringLiteral("printerAddress")),
        .billSize = read.text(QStringLiteral("billSize"), defaults.billSize),
        .gstEnabled = read.flag(QStringLiteral("gstEnabled"), defaults.gstEnabled),
        .taxRate = read.real(QStringLiteral("taxRate"), defaults.taxRate),
        .receiptFooter = read.text(QStringLiteral("receiptFooter"), defaults.receiptFooter),
    });
}

namespace {
template<typename T>
void replaceIfGiven(T &field, const std::optional<T> &given)
{
    if (given)
        field = *given;
}

// For fields that are themselves optional. Deduction of T fits just one of the two overloads per
// call. An empty `given` means no change, so it never resets a field to empty.
template<typename T>
void replaceIfGiven(std::optional<T> &field, const std::optional<T> &given)
{
    if (given)
        field = given;
}
} // namespace

UserSettings UserSettings::copyWith(const Changes &c) const
{
    Fields f = m;
    replaceIfGiven(f.gstEnabled, c.gstEnabled);
    replaceIfGiven(f.receiptFooter, c.receiptFooter);
    return UserSettings(std::move(f));
}

UserModel UserModel::copyWith(const Changes &c) const
{
    Fields f = m;
    replaceIfGiven(f.address, c.address);
    replaceIfGiven(f.currency, c.currency);
    replaceIfGiven(f.email, c.email);
    replaceIfGiven(f.gstNumber, c.gstNumber);
    replaceIfGiven(f.ownerName, c.ownerName);
    replaceIfGiven(f.phone, c.phone);
    replaceIfGiven(f.phoneVerified, c.phoneVerified);
    replaceIfGiven(f.phoneVerifiedAt, c.phoneVerifiedAt);
    replaceIfGiven(f.profileImagePath, c.profileImagePath);
    // Replaces the settings as a whole: to change one option, pass the result of
    // settings().copyWith(), or the others become whatever the given object holds.
    replaceIfGiven(f.settings, c.settings);
    replaceIfGiven(f.shopLogoPath, c.shopLogoPath);
    replaceIfGiven(f.shopName, c.shopName);
    replaceIfGiven(f.timezone, c.timezone);
    replaceIfGiven(f.upiId, c.upiId);
    return UserModel(std::move(f));
}

} // namespace tolvex
