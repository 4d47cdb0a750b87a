// The shop set-up and the profile updates: each writes the profile document first and changes the
// profile held in memory only after the write has succeeded.

#include "features/auth/providers/auth_provider.h"

#include "core/config/merchant_upi.h"
#include "features/auth/providers/auth_provider_internal.h"
#include "features/auth/providers/phone_auth_provider.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"

namespace tolvex {

using docdb::Map;
using docdb::Value;
using session::kComponent;

// The set-up's fields merged into the profile, as one transaction: a profile that does not exist
// yet (an account registered through Google, or made at the identity service itself, or whose
// registration could not write it) is created with its registration time, which the operators'
// console lists shops by; a stored one keeps its own. A profile without an e-mail address is
// given the account's (`email`), by which the console lists and finds the shop; one already
// there stays. Answers whether it created the profile.
QCoro::Task<bool> FirebaseAuthNotifier::writeShopSetup(QString uid, QString email, Map fields)
{
    const docdb::DocumentRef profile = session::database(m_scope).doc(session::profilePath(uid));
    auto created = std::make_shared<bool>(false);
    auto write = session::database(m_scope).runTransaction([profile, email, fields, created](docdb::Transaction &transaction) -> QCoro::Task<> {
        auto read = transaction.get(profile);
        const docdb::DocumentSnapshot stored = co_await std::move(read);
        Map merged = fields;
        *created = !stored.exists();
        if (*created)
            merged.insert(QStringLiteral("createdAt"), Value::serverTimestamp());
        const Value storedEmail = stored.exists() ? stored.get(QStringLiteral("email")) : Value();
        if (!email.isEmpty() && !(storedEmail.isString() && !storedEmail.toString().isEmpty()))
            merged.insert(QStringLiteral("email"), email);
        transaction.set(profile, std::move(merged), {.merge = true});
    });
    co_await std::move(write);
    co_return *created;
}

QCoro::Task<bool> FirebaseAuthNotifier::completeShopSetup(ShopSetupDetails details)
{
    const auto user = session::identityClient(m_scope).currentUser();
    if (!user)
        co_return false;
    const session::LifeGuard guard(m_life);
    // A phone counts as verified only after a check that this program ran.
    const bool phoneVerified =
        details.phoneVerified && m_scope.get<PhoneAuthNotifier>().value().status == PhoneAuthStatus::verified;

    // Merged into what is stored; a field left out (an address or GST number not given) keeps
    // its stored value instead of being overwritten with null.
    Map fields{{QStringLiteral("shopName"), details.shopName}, {QStringLiteral("ownerName"), details.ownerName}};
    if (details.address)
        fields.insert(QStringLiteral("address"), *details.address);
    if (details.gstNumber)
        fields.insert(QStringLiteral("gstNumber"), *details.gstNumber);
    fields.insert(QStringLiteral("isShopSetupComplete"), true);
    if (!details.phone.isEmpty()) {
        fields.insert(QStringLiteral("phone"), details.phone);
        fields.insert(QStringLiteral("phoneVerified"), phoneVerified);
        if (phoneVerified)
            fields.insert(QStringLiteral("phoneVerifiedAt"), Value::serverTimestamp());
    }
    QString failure;
    bool created = false;
    try {
        auto write = writeShopSetup(user->uid, user->email, std::move(fields));
        created = co_await std::move(write);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!guard.alive())
        co_return false;
    if (!failure.isNull()) {
        debugLog::failure(kComponent, QStringLiteral("Shop setup error: ") + failure);
        update({.error = QStringLiteral("Failed to save shop details. Please check your internet and try again.")});
        co_return false;
    }
    std::optional<UserModel> profile;
    if (m_state.user) {
        profile = m_state.user->copyWith({.address = details.address,
                                          .gstNumber = details.gstNumber,
                                          .ownerName = details.ownerName,
                                          .phone = details.phone,
                                          .phoneVerified = phoneVerified,
                                          .shopName = details.shopName});
    }
    update({.isShopSetupComplete = true, .user = profile});
    // The activity stamp found no profile to go into when this session started.
    if (SessionHooks &hooks = session::hooks(m_scope); created && hooks.stampSessionActivity)
        hooks.stampSessionActivity(user->uid, std::nullopt, true);
    co_return true;
}

QCoro::Task<bool> FirebaseAuthNotifier::updateShopInfo(ShopInfo info)
{
    const auto user = session::identityClient(m_scope).currentUser();
    if (!user)
        co_return false;
    const session::LifeGuard guard(m_life);
    Map fields{{QStringLiteral("shopName"), info.shopName},
               {QStringLiteral("ownerName"), info.ownerName},
               {QStringLiteral("phone"), info.phone},
               {QStringLiteral("address"), info.address},
               {QStringLiteral("gstNumber"), info.gstNumber},
               {QStringLiteral("email"), info.email},
               {QStringLiteral("upiId"), info.upiId},
               {QStringLiteral("currency"), info.currency},
               {QStringLiteral("timezone"), info.timezone},
               {QStringLiteral("settings.receiptFooter"), info.receiptFooter}};
    QString failure;
    try {
        auto write = session::database(m_scope).doc(session::profilePath(user->uid)).update(std::move(fields));
        co_await std::move(write);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!guard.alive())
        co_return false;
    if (!failure.isNull()) {
        debugLog::failure(kComponent, QStringLiteral("Error updating shop info: ") + failure);
        co_return false;
    }
    // An emptied UPI id stops payment requests to the old one.
    MerchantUpi::set(info.upiId);
    if (m_state.user) {
        const UserSettings settings = m_state.user->settings().copyWith({.receiptFooter = info.receiptFooter});
        update({.user = m_state.user->copyWith({.address = info.address,
                                                .currency = info.currency,
                                                .email = info.email,
                                                .gstNumber = info.gstNumber,
                                                .ownerName = info.ownerName,
                                                .phone = info.phone,
                                                .settings = settings,
                                                .shopName = info.shopName,
                                                .timezone = info.timezone,
                                                .upiId = info.upiId})});
    }
    co_return true;
}

QCoro::Task<bool> FirebaseAuthNotifier::updateProfileImage(QString path)
{
    auto update = updateImageField(QStringLiteral("profileImagePath"), path, QStringLiteral("Error updating profile image: "));
    co_return co_await std::move(update);
}

QCoro::Task<bool> FirebaseAuthNotifier::updateShopLogo(QString path)
{
    auto update = updateImageField(QStringLiteral("shopLogoPath"), path, QStringLiteral("Error updating shop logo: "));
    co_return co_await std::move(update);
}

QCoro::Task<bool> FirebaseAuthNotifier::updateImageField(QString field, QString path, QString logPrefix)
{
    if (!m_state.firebaseUser)
        co_return false;
    const session::LifeGuard guard(m_life);
    const QString uid = m_state.firebaseUser->uid;
    QString failure;
    try {
        auto write = session::database(m_scope).doc(session::profilePath(uid)).update({{field, path}});
        co_await std::move(write);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!guard.alive())
        co_return false;
    if (!failure.isNull()) {
        debugLog::failure(kComponent, logPrefix + failure);
        co_return false;
    }
    if (m_state.user) {
        const bool photo = field == QLatin1String("profileImagePath");
        UserModel::Changes changes;
        (photo ? changes.profileImagePath : changes.shopLogoPath) = path;
        update({.user = m_state.user->copyWith(changes)});
    }
    co_return true;
}

void FirebaseAuthNotifier::updateLocalUserSettings(const UserSettings &settings)
{
    if (m_state.user)
        update({.user = m_state.user->copyWith({.settings = settings})});
}

} // namespace tolvex
