/*
 * Holds the edited settings between the stored user and the pages that show them. The texts are
 * read from the user once, changed through setters that signal their listeners, and written back
 * together by save, while logo, profile picture and GST flag are stored at once by their own
 * tasks. Those tasks are static coroutines that take a guarded pointer, since the form may be
 * destroyed while they wait; it must be alive when they start, and is checked again after an await
 * before it is used.
 */
#include "features/settings/screens/settings_form.h"

#include "core/design/app_colors.h"
#include "core/services/image_service.h"
#include "core/services/service_scope.h"
#include "core/services/sync_settings_service.h"
#include "core/services/thermal_printer_service.h"
#include "core/utils/plain_failure.h"
#include "platform/docdb/document_database.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"
#include "platform/ui/snack_bar.h"

#include <QHash>

#include <chrono>

namespace tolvex {

namespace settingsForm {

const QColor kError(0xEF, 0x44, 0x44);
const QColor kSuccess(0x22, 0xC5, 0x5E);

// The form of the page on screen, per scope: the next tab's page takes it over.
QHash<const state::AppScope *, std::weak_ptr<SettingsForm>> &liveForms()
{
    // Holds weak pointers, so the map never keeps a form alive: it dies with the last page that
    // owns it, leaving an expired entry.
    static QHash<const state::AppScope *, std::weak_ptr<SettingsForm>> forms;
    return forms;
}

} // namespace settingsForm

QString SettingsForm::defaultFooter()
{
    return QStringLiteral("1. Goods once sold will not be taken back.\n2. Subject to local jurisdiction.\n"
                          "3. Warranty as per manufacturer terms.");
}

// Copies the user's values once, so a later change of the stored user does not overwrite what is
// being typed. Without a user only the default footer, INR and Asia/Kolkata are set.
SettingsForm::SettingsForm(state::AppScope &scope)
    : m_scope(scope), m_currency(QStringLiteral("INR")), m_timezone(QStringLiteral("Asia/Kolkata"))
{
    m_texts[terms] = defaultFooter();
    const std::optional<UserModel> user = scope.get<CurrentUserProvider>().value();
    if (!user)
        return;
    m_texts[shopName] = user->shopName();
    m_texts[ownerName] = user->ownerName();
    m_texts[contactNumber] = user->phone();
    m_texts[shopAddress] = user->address().value_or(QString());
    m_texts[email] = user->email().value_or(QString());
    m_texts[gst] = user->gstNumber().value_or(QString());
    m_texts[upi] = user->upiId().value_or(QString());
    // Replaces the default even when the stored footer is empty, whereas an empty currency or
    // timezone keeps its default.
    m_texts[terms] = user->settings().receiptFooter();
    if (!user->currency().isEmpty())
        m_currency = user->currency();
    if (!user->timezone().isEmpty())
        m_timezone = user->timezone();
}

// Returns the form already in use for this scope, so unsaved edits survive a change of tab as long
// as one page still holds it.
std::shared_ptr<SettingsForm> SettingsForm::shared(state::AppScope &scope)
{
    auto &forms = settingsForm::liveForms();
    // A missing entry and an expired one both give null here, and the insert below then replaces
    // the old entry.
    if (auto alive = forms.value(&scope).lock())
        return alive;
    auto made = std::make_shared<SettingsForm>(scope);
    forms.insert(&scope, made);
    return made;
}

// An unchanged text raises no signal, so a listener that writes the same text back cannot start a
// loop.
void SettingsForm::setText(Field field, const QString &text)
{
    if (m_texts[field] == text)
        return;
    m_texts[field] = text;
    Q_EMIT textChanged(field);
}

void SettingsForm::setCurrency(const QString &currency)
{
    m_currency = currency;
    Q_EMIT stateChanged();
}

void SettingsForm::setTimezone(const QString &timezone)
{
    m_timezone = timezone;
    Q_EMIT stateChanged();
}

// Trims copies only: "Ravi Stores " is saved as "Ravi Stores", while the field keeps the blank and
// the cursor is not disturbed.
ShopInfo SettingsForm::shopInfo() const
{
    auto t = [this](Field f) { return m_texts[f].trimmed(); };
    return ShopInfo{.address = t(shopAddress),
                    .currency = m_currency,
                    .email = t(email),
                    .gstNumber = t(gst),
                    .ownerName = t(ownerName),
                    .phone = t(contactNumber),
                    .receiptFooter = t(terms),
                    .shopName = t(shopName),
                    .timezone = m_timezone,
                    .upiId = t(upi)};
}

void SettingsForm::notify(const QString &text, const QColor &background, int seconds)
{
    // Without a host page there is nowhere to show the message, so it is dropped.
    if (!m_host)
        return;
    ui::SnackBarOptions options;
    options.duration = std::chrono::seconds(seconds);
    options.backgroundColor = background;
    ui::showSnackBar(m_host, text, options);
}

// Takes a reference to one of the form's own flags and signals only a real change.
void SettingsForm::setFlag(bool &flag, bool value)
{
    if (flag == value)
        return;
    flag = value;
    Q_EMIT stateChanged();
}

// Sets the flag for as long as the object lives. Inside a coroutine that covers each way out, be
// it an early co_return, an exception or the normal end.
SettingsForm::BusyFlag::BusyFlag(SettingsForm *form, bool SettingsForm::*flag) : m_form(form), m_flag(flag)
{
    form->setFlag(form->*flag, true);
}

SettingsForm::BusyFlag::~BusyFlag()
{
    // The form may have been destroyed during an await, and its flag with it.
    if (m_form)
        m_form->setFlag(m_form.data()->*m_flag, false);
}

QCoro::Task<> SettingsForm::save(QPointer<SettingsForm> self)
{
    // Must come before the guard: a second call that created one would clear the flag on leaving
    // while the first save is still running.
    if (self->m_isSaving)
        co_return;
    const BusyFlag busy(self, &SettingsForm::m_isSaving);
    try {
        // The values are collected before the wait, so edits made during the save are not part of
        // it.
        ShopInfo info = self->shopInfo();
        auto update = self->m_scope.get<FirebaseAuthNotifier>().updateShopInfo(std::move(info));
        const bool saved = co_await std::move(update);
        if (self) {
            if (saved)
                self->notify(QStringLiteral("Settings saved successfully!"), AppColors::primary);
            else
                self->notify(QStringLiteral("Failed to save settings"), settingsForm::kError);
        }
    } catch (const std::exception &error) {
        const QString why = plainFailureText(error, QStringLiteral("Settings save"));
        if (self)
            self->notify(QStringLiteral("Error saving settings: ") + why, settingsForm::kError);
    }
}

QCoro::Task<> SettingsForm::loadAvailablePrinters(QPointer<SettingsForm> self)
{
    const BusyFlag busy(self, &SettingsForm::m_isLoadingPrinters);
    try {
        // The list is stored before the guard clears the flag, so the signal sent then finds the
        // new printers in place. A failure is only logged and leaves the previous list.
        QStringList printers = co_await UsbPrinterService::getWindowsPrinters();
        if (self)
            self->m_availablePrinters = printers;
    } catch (const std::exception &error) {
        debugLog::failure(QStringLiteral("Settings"), QStringLiteral("Printer list failed: ") + QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> SettingsForm::syncNow(QPointer<SettingsForm> self)
{
    if (self->m_isSyncing)
        co_return;
    // Set and cleared by hand so that the flag is already off when the message appears; a guard
    // would clear it only at the end.
    self->setFlag(self->m_isSyncing, true);
    // Stays false when the call throws, so an exception and a reported failure lead to the same
    // message.
    bool synced = false;
    try {
        synced = co_await SyncSettingsService::syncNow();
    } catch (const std::exception &error) {
        debugLog::failure(QStringLiteral("Settings"), QStringLiteral("Sync failed: ") + QString::fromUtf8(error.what()));
    }
    if (!self)
        co_return;
    self->setFlag(self->m_isSyncing, false);
    if (synced)
        self->notify(QStringLiteral("Sync complete"), settingsForm::kSuccess);
    else
        self->notify(QStringLiteral("Sync failed. Check your connection and try again."), settingsForm::kError);
}

QString SettingsForm::storedLogoPath() const
{
    const std::optional<UserModel> user = m_scope.get<CurrentUserProvider>().value();
    return user ? user->shopLogoPath().value_or(QString()) : QString();
}

QCoro::Task<> SettingsForm::pickShopLogo(QPointer<SettingsForm> self)
{
    if (self->m_isUploadingLogo)
        co_return;
    const BusyFlag busy(self, &SettingsForm::m_isUploadingLogo);
    // Read before the update, because afterwards the user names the new logo and the old path
    // would be lost.
    const QString oldLogo = self->storedLogoPath();
    const std::optional<QString> address = co_await ImageService::pickAndUploadLogo();
    // No address means no new picture, and the task ends without a message.
    if (!address || !self)
        co_return;
    const bool stored = co_await self->m_scope.get<FirebaseAuthNotifier>().updateShopLogo(*address);
    if (!self)
        co_return;
    if (!stored) {
        // The profile still names the old logo, which stays where it was.
        self->notify(QStringLiteral("Failed to update logo"), settingsForm::kError);
        co_return;
    }
    // Only now that nothing names the old picture any more may it go.
    if (!oldLogo.isEmpty() && oldLogo != *address)
        co_await ImageService::deleteLogoObject(oldLogo);
    if (self)
        self->notify(QStringLiteral("Shop logo updated!"), AppColors::primary);
}

QCoro::Task<> SettingsForm::removeShopLogo(QPointer<SettingsForm> self)
{
    if (self->m_isUploadingLogo)
        co_return;
    const BusyFlag busy(self, &SettingsForm::m_isUploadingLogo);
    // Remembered before the profile is cleared, for the same reason as when a logo is replaced.
    const QString oldLogo = self->storedLogoPath();
    const bool cleared = co_await self->m_scope.get<FirebaseAuthNotifier>().updateShopLogo(QString());
    // The picture goes only once the profile no longer names it.
    if (cleared) {
        if (!oldLogo.isEmpty())
            co_await ImageService::deleteLogoObject(oldLogo);
        // Runs even if no old path was known.
        co_await ImageService::deleteLogoFromStorage();
    }
    if (self)
        self->notify(cleared ? QStringLiteral("Logo removed") : QStringLiteral("Failed to remove logo"),
               cleared ? AppColors::primary : settingsForm::kError);
}

QCoro::Task<> SettingsForm::pickProfileImage(QPointer<SettingsForm> self)
{
    if (self->m_isUploadingProfileImage)
        co_return;
    const BusyFlag busy(self, &SettingsForm::m_isUploadingProfileImage);
    const std::optional<QString> address = co_await ImageService::pickAndUploadProfileImage();
    if (!address || !self)
        co_return;
    const bool stored = co_await self->m_scope.get<FirebaseAuthNotifier>().updateProfileImage(*address);
    if (self)
        self->notify(stored ? QStringLiteral("Profile picture updated!") : QStringLiteral("Failed to update profile picture"),
               stored ? AppColors::primary : settingsForm::kError);
}

// Writes the one flag to the user's document and then updates the local copy, which is what moves
// the switch. Without a user it does nothing.
QCoro::Task<> SettingsForm::setGstEnabled(QPointer<SettingsForm> self, bool enabled)
{
    auto &users = self->m_scope.get<CurrentUserProvider>();
    const std::optional<UserModel> user = users.value();
    if (!user)
        co_return;
    try {
        docdb::Map fields{{QStringLiteral("settings.gstEnabled"), enabled}};
        auto write = scopeDatabase().doc(QStringLiteral("users/") + user->id()).update(std::move(fields));
        co_await std::move(write);
        if (!self)
            co_return;
        // The user is read again after the write: building on the earlier copy would undo any
        // other setting changed in the meantime.
        if (const std::optional<UserModel> now = users.value())
            self->m_scope.get<FirebaseAuthNotifier>().updateLocalUserSettings(now->settings().copyWith({.gstEnabled = enabled}));
    } catch (const std::exception &error) {
        debugLog::failure(QStringLiteral("Settings"), QStringLiteral("GST setting failed: ") + QString::fromUtf8(error.what()));
        // The local settings were not touched, so the switch still shows the stored position.
        if (self)
            self->notify(QStringLiteral("Failed to update GST setting"), settingsForm::kError);
    }
}

} // namespace tolvex
