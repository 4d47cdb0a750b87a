/*
 * Holds the shop's settings and the owner's profile as value types. Each wraps a Fields struct
 * that carries the defaults and is handed over in one go to the constructor; reading goes through
 * const accessors, and a change goes through copyWith, which returns a new object. The profile
 * contains the settings, so a changed option travels upwards: a new UserSettings first, then a new
 * UserModel holding it.
 */
#pragma once

#include "platform/clock/timestamp.h"
#include "platform/docdb/value.h"

#include <QString>

#include <optional>

namespace tolvex {

// The shop's options, kept as the map "settings" of the profile document.
class UserSettings {
public:
    // The initialisers are the single source of defaults: the default constructor and fromMap both
    // use them. The order of members matters too, since fromMap names them in designated
    // initialisers, which must follow the declaration order.
    struct Fields {
        QString language = QStringLiteral("hi");
        bool darkMode = false;
        bool autoPrint = false;
        bool printPreview = true;
        bool soundEnabled = true;
        bool notificationsEnabled = true;
        bool lowStockAlerts = true;
        bool dailySummary = true;
        // Empty when no printer is stored; unlike its neighbours it has no fallback value.
        std::optional<QString> printerAddress{};
        QString billSize = QStringLiteral("58mm");
        // Independent of taxRate: switching this off through copyWith leaves the rate at its
        // value, 5.0 by default.
        bool gstEnabled = true;
        // Percent.
        double taxRate = 5.0;
        QString receiptFooter = QStringLiteral("Thank you for shopping!");
        bool operator==(const Fields &) const = default;
    };

    // The defaults of a new profile.
    UserSettings() = default;
    explicit UserSettings(Fields fields) : m(std::move(fields)) {}

    // Accessors that return a reference point into this object, so the result must not outlive it;
    // take a copy when calling one on a temporary such as the result of copyWith.
    const QString &language() const { return m.language; }
    bool darkMode() const { return m.darkMode; }
    bool autoPrint() const { return m.autoPrint; }
    bool printPreview() const { return m.printPreview; }
    bool soundEnabled() const { return m.soundEnabled; }
    bool notificationsEnabled() const { return m.notificationsEnabled; }
    bool lowStockAlerts() const { return m.lowStockAlerts; }
    bool dailySummary() const { return m.dailySummary; }
    const std::optional<QString> &printerAddress() const { return m.printerAddress; }
    const QString &billSize() const { return m.billSize; }
    bool gstEnabled() const { return m.gstEnabled; }
    double taxRate() const { return m.taxRate; }
    const QString &receiptFooter() const { return m.receiptFooter; }
    const Fields &fields() const { return m; }

    // Missing or null keys take the defaults; `record` names the source in error messages.
    static UserSettings fromMap(const docdb::Map &map, const QString &record = QStringLiteral("settings"));
    // The two options the application writes; a given value replaces its field.
    struct Changes {
        // Three states: empty keeps the current value, while true and false both replace it, so a
        // given false is not mistaken for no change.
        std::optional<bool> gstEnabled{};
        std::optional<QString> receiptFooter{};
    };
    UserSettings copyWith(const Changes &changes) const;

    bool operator==(const UserSettings &) const = default;

private:
    Fields m;
};

// The signed-in shop owner's profile and shop. The session builds it from the identity user and
// the profile document; it has no stored form of its own.
class UserModel {
public:
    struct Fields {
        QString id{};
        QString shopName{};
        QString ownerName{};
        QString phone{};
        // Optional members tell an absent value from an empty text; shopName, ownerName and phone
        // above make no such distinction.
        std::optional<QString> email{};
        std::optional<QString> address{};
        std::optional<QString> gstNumber{};
        std::optional<QString> shopLogoPath{};
        std::optional<QString> profileImagePath{};
        std::optional<QString> photoUrl{};
        std::optional<QString> upiId{};
        QString currency = QStringLiteral("INR");
        QString timezone = QStringLiteral("Asia/Kolkata");
        UserSettings settings{};
        bool phoneVerified = false;
        bool emailVerified = false;
        // Changes apart from phoneVerified: a copyWith that gives just the flag keeps the time
        // held here, so give both when both should change.
        std::optional<Timestamp> phoneVerifiedAt{};
        Timestamp createdAt{};
        bool operator==(const Fields &) const = default;
    };

    // What copyWith may change; id, photoUrl, emailVerified and createdAt are always kept, and
    // an optional field cannot be cleared through it.
    struct Changes {
        std::optional<QString> address{};
        // Plain text in Fields and optional just here, where empty means keep: giving "USD"
        // replaces "INR", giving nothing leaves it.
        std::optional<QString> currency{};
        std::optional<QString> email{};
        std::optional<QString> gstNumber{};
        std::optional<QString> ownerName{};
        std::optional<QString> phone{};
        std::optional<bool> phoneVerified{};
        std::optional<Timestamp> phoneVerifiedAt{};
        std::optional<QString> profileImagePath{};
        std::optional<UserSettings> settings{};
        std::optional<QString> shopLogoPath{};
        std::optional<QString> shopName{};
        std::optional<QString> timezone{};
        std::optional<QString> upiId{};
    };

    UserModel() = default;
    explicit UserModel(Fields fields) : m(std::move(fields)) {}

    const QString &id() const { return m.id; }
    const QString &shopName() const { return m.shopName; }
    const QString &ownerName() const { return m.ownerName; }
    const QString &phone() const { return m.phone; }
    const std::optional<QString> &email() const { return m.email; }
    const std::optional<QString> &address() const { return m.address; }
    const std::optional<QString> &gstNumber() const { return m.gstNumber; }
    const std::optional<QString> &shopLogoPath() const { return m.shopLogoPath; }
    const std::optional<QString> &profileImagePath() const { return m.profileImagePath; }
    const std::optional<QString> &photoUrl() const { return m.photoUrl; }
    const std::optional<QString> &upiId() const { return m.upiId; }
    const QString &currency() const { return m.currency; }
    const QString &timezone() const { return m.timezone; }
    const UserSettings &settings() const { return m.settings; }
    bool phoneVerified() const { return m.phoneVerified; }
    bool emailVerified() const { return m.emailVerified; }
    const std::optional<Timestamp> &phoneVerifiedAt() const { return m.phoneVerifiedAt; }
    Timestamp createdAt() const { return m.createdAt; }
    const Fields &fields() const { return m; }

    UserModel copyWith(const Changes &changes) const;

    // Compares every field, the settings and their taxRate included, so two profiles differing in
    // one option are unequal.
    bool operator==(const UserModel &) const = default;

private:
    Fields m;
};

} // namespace tolvex
