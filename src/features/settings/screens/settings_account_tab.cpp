// The account tab: the owner's photo and name, the user id and verification state, the data
// export, the account deletion behind two confirmations, and signing out.

#include "core/utils/plain_failure.h"
#include "features/settings/screens/settings_tabs.h"

#include "core/design/app_colors.h"
#include "core/services/privacy_consent_service.h"
#include "features/auth/providers/auth_provider.h"
#include "features/settings/screens/settings_form.h"
#include "features/settings/widgets/settings_fields.h"
#include "features/shell/widgets/profile_avatar.h"
#include "platform/async/async.h"
#include "platform/os/desktop.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/logout_dialog.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tolvex {

// Surrounding blanks are forgiven but case is not: " DELETE " passes, while "delete" and an empty
// text fail.
bool isDeleteConfirmation(const QString &typed) { return typed.trimmed() == QLatin1String("DELETE"); }

namespace accountTab {

// Shared by the danger zone, the "Not Verified" badge and the failure messages of this tab.
const QColor kRed(0xEF, 0x44, 0x44);
const QColor kGreen(0x22, 0xC5, 0x5E);

// A button laid out as a list row: as tall as its wrapped texts need, not as a one-line button.
class ListRowButton : public QPushButton {
public:
    // In pixels. It is the floor for each of the three size answers below, so a row with short
    // texts still gives a comfortable click target.
    static constexpr int kMinimumHeight = 56;
    // A push button works out its hints from its own text and icon, and this one has neither, so
    // the size is asked of the layout inside. The width is the layout's own and only the height is
    // raised: a hint of 300 by 40 becomes 300 by 56. The layout must be installed before anyone
    // asks, since layout() is null until then.
    QSize sizeHint() const override { return layout()->totalSizeHint().expandedTo(QSize(0, kMinimumHeight)); }
    QSize minimumSizeHint() const override { return layout()->totalMinimumSize().expandedTo(QSize(0, kMinimumHeight)); }
    bool hasHeightForWidth() const override { return true; }
    // Gives the height the wrapped texts need at this width, but not less than the floor: 84 stays
    // 84, 40 becomes 56. A layout in which nothing wraps answers -1, which the floor covers too.
    int heightForWidth(int width) const override { return std::max(kMinimumHeight, layout()->totalHeightForWidth(width)); }
};

// Builds the button with its texts as child labels, because a push button's own text neither wraps
// nor carries two styles. The result is typed as a plain widget, yet callers cast it back to
// QPushButton to connect clicked, so it has to remain a button. It has no parent when it is
// returned.
QWidget *listRow(ui::Icon icon, const QString &title, const QString &subtitle, const QColor &colour, const QString &objectName)
{
    auto *row = new ListRowButton();
    row->setObjectName(objectName);
    row->setFlat(true);
    row->setCursor(Qt::PointingHandCursor);
    // The row is part of its card: no button fill behind the coloured texts.
    row->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; text-align: left; padding: 0; }"
                                      "QPushButton:hover, QPushButton:pressed { background: %1; border-radius: 8px; }")
                           .arg(themeColors::css(themeColors::withAlpha(colour, 0.06))));
    // A push button has a fixed height policy by default, which would hold the row at its hint.
    // Preferred together with height-for-width lets the surrounding layout make it taller when the
    // subtitle wraps in a narrow window.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 6, 0, 6);
    auto *lead = new QLabel();
    lead->setPixmap(ui::Icons::pixmap(icon, colour, 22));
    layout->addWidget(lead);
    auto *texts = new QVBoxLayout();
    auto *name = new QLabel(title);
    // The row's colour (the danger zone's red) as deep, or in the dark theme as light, as the card needs.
    name->setStyleSheet(QStringLiteral("font-weight: 600; color: %1;").arg(themeColors::css(themeColors::readable(row, colour))));
    texts->addWidget(name);
    texts->addWidget(settingsUi::mutedText(subtitle, 12));
    // The texts take all the spare width, which keeps the chevron at the right edge.
    layout->addLayout(texts, 1);
    auto *chevron = new QLabel();
    chevron->setPixmap(ui::Icons::pixmap(ui::Icon::chevronRight, colour, 20));
    layout->addWidget(chevron);
    return row;
}

// Lays out an icon, a caption over a value, and a badge. The value and badge labels start empty
// and are handed back through the two pointers, so the caller can refill them whenever the account
// changes. Both pointers must be non-null, the row owns the labels, and objectName goes to the
// badge rather than to the row.
QWidget *verificationRow(ui::Icon icon, const QString &label, const QString &objectName, QLabel **value, QLabel **badge)
{
    auto *row = new QWidget();
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *lead = new QLabel();
    lead->setPixmap(ui::Icons::pixmap(icon, QColor(0x64, 0x74, 0x8B), 20));
    layout->addWidget(lead);
    auto *texts = new QVBoxLayout();
    texts->addWidget(settingsUi::mutedText(label, 12));
    *value = ui::textLabel();
    (*value)->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: 500;"));
    texts->addWidget(*value);
    layout->addLayout(texts, 1);
    *badge = new QLabel();
    (*badge)->setObjectName(objectName);
    layout->addWidget(*badge);
    return row;
}

// Restyles the badge from scratch on each call, so it can switch between the two states in either
// direction. The style uses the text colour a second time for the border.
void showBadge(QLabel *badge, bool verified)
{
    // The tint comes first because the text colour is then chosen to be readable on it: a verified
    // badge gets a green at 0.10 opacity behind a green adjusted to that background.
    const QColor tint = themeColors::withAlpha(verified ? kGreen : kRed, 0.10);
    const QColor colour = themeColors::readableOnTint(badge, verified ? kGreen : kRed, tint);
    badge->setText(verified ? QStringLiteral("✓ Verified") : QStringLiteral("✕ Not Verified"));
    badge->setStyleSheet(QStringLiteral("color: %1; background: %2; border: 1px solid %1; border-radius: 10px; padding: 2px 8px;"
                                        " font-size: 11px; font-weight: 600;")
                             .arg(themeColors::css(colour), themeColors::css(tint)));
}

// Joins two sources. The input fields are bound to the form and hold what is being typed, while
// the heading and the photo follow the stored user, so typing a new name leaves the heading as it
// is until the stored user changes.
QWidget *profileCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::person, AppColors::primary, QStringLiteral("User Profile"));
    auto *row = new QHBoxLayout();
    // The photo, a camera badge on its corner, and a spinner in its place while an upload runs.
    auto *avatar = new QPushButton();
    avatar->setObjectName(QStringLiteral("profileAvatar"));
    avatar->setFixedSize(80, 80);
    avatar->setCursor(Qt::PointingHandCursor);
    avatar->setToolTip(QStringLiteral("Change photo"));
    avatar->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    auto *spinner = new ui::Spinner(avatar);
    spinner->setObjectName(QStringLiteral("profileAvatarSpinner"));
    // Centred in the 80 pixel button: (80 - 24) / 2 = 28 on both axes.
    spinner->setGeometry(28, 28, 24, 24);
    auto *camera = new QLabel(avatar);
    camera->setObjectName(QStringLiteral("profileCameraBadge"));
    // Sits flush in the bottom right corner, as 56 + 24 = 80. The 12 pixel radius in its style is
    // half its side, which makes it a circle.
    camera->setGeometry(56, 56, 24, 24);
    camera->setAlignment(Qt::AlignCenter);
    camera->setPixmap(ui::Icons::pixmap(ui::Icon::addPhoto, Qt::white, 14));
    camera->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(themeColors::css(AppColors::primary)));
    // Lets a click on the badge go through to the button underneath.
    camera->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(avatar);
    auto *texts = new QVBoxLayout();
    auto *name = ui::textLabel();
    name->setObjectName(QStringLiteral("profileOwnerName"));
    name->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    texts->addWidget(name);
    texts->addWidget(settingsUi::mutedText(QStringLiteral("Owner"), 12));
    row->addLayout(texts, 1);
    card->content()->addLayout(row);
    card->addWidget(settingsUi::responsiveFields(
        c.wide, {settingsUi::labelled(QStringLiteral("Full Name"),
                                      settingsUi::boundTextField(c.form, SettingsForm::ownerName, QStringLiteral("accountFullName"))),
                 settingsUi::labelled(QStringLiteral("Email Address"),
                                      settingsUi::boundTextField(c.form, SettingsForm::email, QStringLiteral("accountEmail"), {}, 1,
                                                                 false))}));
    // The handlers run long after this function has returned, so they take the form's address and
    // not the context. It is a plain pointer: the form has to live as long as the card.
    SettingsForm *form = &c.form;
    QObject::connect(avatar, &QPushButton::clicked, avatar, [form] {
        if (!form->isUploadingProfileImage())
            async::fireAndForget(SettingsForm::pickProfileImage(form), QStringLiteral("pickProfileImage"));
    });
    auto &users = c.scope.get<CurrentUserProvider>();
    // Brings the name, the photo and the busy look in line with the current state. It reads
    // everything afresh and can run any number of times, which is why one function serves the
    // first fill and both signals.
    auto follow = [form, &users, avatar, name, spinner, camera] {
        const std::optional<UserModel> &user = users.value();
        name->setText(user ? user->ownerName() : QStringLiteral("User"));
        const bool busy = form->isUploadingProfileImage();
        // Disabling the button during an upload keeps a second click from opening another picker.
        avatar->setEnabled(!busy);
        spinner->setVisible(busy);
        camera->setVisible(!busy);
        // A photo is shown from its web address only; a local path shows the person symbol.
        const std::optional<QString> path = user ? user->profileImagePath() : std::nullopt;
        // The photo widget remembers in a property which path it was built for, with no path
        // stored as an empty string. Only a different path rebuilds it, so a refresh caused by a
        // busy flag or another profile field keeps the picture already there.
        auto *photo = avatar->findChild<ProfileAvatar *>();
        if (!photo || photo->property("photoPath").toString() != path.value_or(QString())) {
            // On the first run there is no photo yet, and deleting null does nothing. Later the
            // old widget must go at once, or findChild could return it on the next refresh.
            delete photo;
            photo = new ProfileAvatar(path, 40, ProfileAvatar::Look{QColor(0xE2, 0xE8, 0xF0), QColor(0x94, 0xA3, 0xB8), 40}, avatar);
            photo->setProperty("photoPath", path.value_or(QString()));
            // The photo covers the whole button, so it has to let the clicks through.
            photo->setAttribute(Qt::WA_TransparentForMouseEvents);
            photo->setGeometry(0, 0, 80, 80);
            // A new child is stacked on top of its siblings; without this a replaced photo would
            // hide the camera badge.
            photo->lower();
            // A child created after its parent is already on screen stays hidden until it is
            // shown.
            photo->show();
        }
        photo->setVisible(!busy);
    };
    // Fills the card now, since the signals below report later changes only.
    follow();
    // With the card as context, both connections end when the card is destroyed, so the function
    // does not run on deleted labels.
    QObject::connect(&users, &state::ProviderBase::changed, card, follow);
    // This signal brings the start and the end of an upload, as well as changes of the form's
    // other flags.
    QObject::connect(form, &SettingsForm::stateChanged, card, follow);
    return card;
}

// Shows stored account facts only: nothing here can be edited, and the form takes no part. The
// labels are created first and then filled from the current user, again after each change.
QWidget *verificationCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::verified, QColor(0x3B, 0x82, 0xF6), QStringLiteral("Verification Status"));
    auto *uidBox = new QFrame();
    uidBox->setObjectName(QStringLiteral("uidBox"));
    // The selector by object name keeps the background and the rounding on the box and off the
    // labels inside it.
    uidBox->setStyleSheet(QStringLiteral("#uidBox { background: palette(alternate-base); border-radius: 8px; }"));
    auto *uidRow = new QHBoxLayout(uidBox);
    uidRow->addWidget(settingsUi::mutedText(QStringLiteral("UID: "), 12));
    auto *uid = ui::textLabel();
    uid->setObjectName(QStringLiteral("accountUid"));
    // Allows the id to be marked and copied, though it cannot be edited.
    uid->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    uid->setStyleSheet(QStringLiteral("font-family: monospace; font-size: 11px;"));
    uidRow->addWidget(uid, 1);
    card->addWidget(uidBox);
    // Filled in by the verificationRow calls below. The lambda further down copies these pointers
    // by value, so both rows must be built before it is created; otherwise it would keep the
    // nulls.
    QLabel *phone = nullptr;
    QLabel *phoneBadge = nullptr;
    QLabel *email = nullptr;
    QLabel *emailBadge = nullptr;
    card->addWidget(verificationRow(ui::Icon::phone, QStringLiteral("Phone Number"), QStringLiteral("phoneVerifiedBadge"), &phone, &phoneBadge));
    card->addWidget(settingsUi::divider());
    card->addWidget(verificationRow(ui::Icon::email, QStringLiteral("Email Address"), QStringLiteral("emailVerifiedBadge"), &email, &emailBadge));
    auto &users = c.scope.get<CurrentUserProvider>();
    // Without a user the three values show a dash and both badges read "Not Verified". A user
    // without an email address gets the dash for that value alone.
    auto follow = [&users, uid, phone, phoneBadge, email, emailBadge] {
        const std::optional<UserModel> &user = users.value();
        const QString dash = QStringLiteral("—");
        uid->setText(user ? user->id() : dash);
        phone->setText(user ? user->phone() : dash);
        email->setText(user && user->email() ? *user->email() : dash);
        showBadge(phoneBadge, user && user->phoneVerified());
        showBadge(emailBadge, user && user->emailVerified());
    };
    follow();
    QObject::connect(&users, &state::ProviderBase::changed, card, follow);
    return card;
}

// The page is passed as a guarded pointer, held in the coroutine, because the user may leave the
// tab while the export runs.
QCoro::Task<> exportData(QPointer<QWidget> page)
{
    // Stays empty on success. Keeping the result outside the try block lets both outcomes share
    // the page check and the message below.
    QString failure;
    try {
        const QString json = co_await PrivacyConsentService::exportAllUserData();
        // Done before the page is checked, so the data reaches the clipboard even if the page has
        // closed in the meantime; only the message is dropped then.
        os::Desktop::setClipboardText(json);
    } catch (const std::exception &e) {
        failure = plainFailureText(e, QStringLiteral("Data export"));
    }
    if (!page)
        co_return;
    ui::SnackBarOptions options;
    if (!failure.isEmpty())
        options.backgroundColor = kRed;
    ui::showSnackBar(page, failure.isEmpty() ? QStringLiteral("Data copied to clipboard") : QStringLiteral("Export failed: ") + failure,
                     options);
}

// Runs two dialogs, a progress dialog and then the deletion, in that order; nothing is deleted
// until both dialogs are accepted and the typed word matches. Each await may outlast the page, so
// the page is checked again after each one. The scope and the router are plain pointers and have
// to outlive the whole sequence.
QCoro::Task<> confirmDeleteAccount(QPointer<QWidget> page, state::AppScope *scope, Navigator *router)
{
    auto *first = new QWidget();
    first->setObjectName(QStringLiteral("deleteAccountDialog"));
    auto *column = new QVBoxLayout(first);
    column->setContentsMargins(24, 24, 24, 16);
    auto *icon = new QLabel();
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::warning, kRed, 48));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *title = new QLabel(QStringLiteral("Delete Account?"));
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    column->addWidget(title);
    column->addWidget(new QLabel(QStringLiteral("This will permanently delete:\n\n• Your account and profile\n• All products, bills, and "
                                                "inventory\n• All settings and preferences\n• Khata (credit) records\n\nThis action "
                                                "cannot be undone.")));
    column->addWidget(settingsUi::dialogButtons(first, QStringLiteral("Delete Everything"), QStringLiteral("deleteAccount")));
    // Cancelling and losing the page end the same way, without a message.
    const bool go = co_await settingsUi::confirm(page, first);
    if (!go || !page)
        co_return;

    auto *second = new QWidget();
    second->setObjectName(QStringLiteral("deleteConfirmDialog"));
    auto *column2 = new QVBoxLayout(second);
    column2->setContentsMargins(24, 24, 24, 16);
    auto *title2 = new QLabel(QStringLiteral("Type DELETE to confirm"));
    title2->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    column2->addWidget(title2);
    auto *field = new QLineEdit();
    field->setObjectName(QStringLiteral("deleteConfirmField"));
    field->setPlaceholderText(QStringLiteral("Type DELETE here"));
    column2->addWidget(field);
    column2->addWidget(settingsUi::dialogButtons(second, QStringLiteral("Confirm Delete"), QStringLiteral("deleteConfirm")));
    QPointer<QLineEdit> typedField(field);
    // The text is copied out on each edit, so the check after the dialog does not depend on the
    // field still existing. It stays empty if nothing is typed, which fails the check.
    QString typed;
    // The string lives in the coroutine, which is suspended while the user types, so the reference
    // stays valid until the dialog answers.
    QObject::connect(field, &QLineEdit::textChanged, field, [&typed](const QString &text) { typed = text; });
    const bool confirmed = co_await settingsUi::confirm(page, second);
    Q_UNUSED(typedField);
    if (!confirmed || !page)
        co_return;
    // Checked after the button is pressed, not while typing. A wrong word such as "delete" ends
    // the whole sequence, and the user has to start again from the row.
    if (!isDeleteConfirmation(typed)) {
        ui::showSnackBar(page, QStringLiteral("You must type DELETE to confirm"));
        co_return;
    }

    // Neither a click beside it nor Escape closes this dialog, as the deletion cannot be called
    // back once it has started.
    auto *progress = new ui::ModalDialog(page, ui::DialogOptions{.barrierDismissible = false, .escapeDismisses = false, .maxWidth = 120});
    progress->setObjectName(QStringLiteral("deleteProgressDialog"));
    auto *progressLayout = new QVBoxLayout(progress->panel());
    auto *spinner = new ui::Spinner(progress->panel());
    spinner->setFixedSize(36, 36);
    progressLayout->setContentsMargins(24, 24, 24, 24);
    progressLayout->addWidget(spinner, 0, Qt::AlignCenter);
    progress->open();
    const bool deleted = co_await scope->get<FirebaseAuthNotifier>().deleteAccount();
    if (!page)
        co_return;
    // Closed before the result is handled, so that neither the login page nor the error message
    // appears behind it.
    progress->done(ui::ModalDialog::Accepted);
    progress->deleteLater();
    // Success leaves for the login page; a failure keeps the user on this tab, where the row can
    // be used again.
    if (deleted) {
        router->go(QStringLiteral("/login"));
    } else {
        ui::SnackBarOptions options;
        options.backgroundColor = kRed;
        ui::showSnackBar(page, QStringLiteral("Failed to delete account. Please try again."), options);
    }
}

// Both rows only start a task when clicked. The tasks run on their own, so they get a guarded
// pointer to the page and the address of the scope, not the context this function was given.
QWidget *privacyCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::shield, QColor(0x63, 0x66, 0xF1), QStringLiteral("Privacy & Data"));
    QWidget *row = listRow(ui::Icon::download, QStringLiteral("Export My Data"), QStringLiteral("Download all your data as JSON"),
                           themeColors::onSurface(c.page), QStringLiteral("exportDataRow"));
    QPointer<QWidget> page(c.page);
    QObject::connect(static_cast<QPushButton *>(row), &QPushButton::clicked, row,
                     [page] { async::fireAndForget(exportData(page), QStringLiteral("exportAllUserData")); });
    card->addWidget(row);
    state::AppScope *scope = &c.scope;
    QWidget *signOut = listRow(ui::Icon::logout, QStringLiteral("Log Out"), QStringLiteral("Sign out of this device"),
                               themeColors::onSurface(c.page), QStringLiteral("accountLogoutRow"));
    QObject::connect(static_cast<QPushButton *>(signOut), &QPushButton::clicked, signOut, [page, scope] {
        if (!page)
            return;
        // Signing out is wrapped as an action and handed to the logout dialog; the click itself
        // signs nobody out.
        SignOutAction action = [scope] { return scope->get<FirebaseAuthNotifier>().signOut(); };
        async::fireAndForget(showLogoutDialog(page, *scope, std::move(action)), QStringLiteral("showLogoutDialog"));
    });
    card->addWidget(signOut);
    return card;
}

// The click only opens the first confirmation. The row's red is also the base colour for its
// title, icon, chevron and hover background.
QWidget *dangerCard(const SettingsTabContext &c)
{
    auto *card = new settingsUi::SectionCard(ui::Icon::warning, kRed, QStringLiteral("Danger Zone"));
    QWidget *row = listRow(ui::Icon::deleteOutline, QStringLiteral("Delete Account"),
                           QStringLiteral("Permanently delete your account and all data. This cannot be undone."), kRed,
                           QStringLiteral("deleteAccountRow"));
    QPointer<QWidget> page(c.page);
    state::AppScope *scope = &c.scope;
    Navigator *router = &c.router;
    QObject::connect(static_cast<QPushButton *>(row), &QPushButton::clicked, row, [page, scope, router] {
        async::fireAndForget(confirmDeleteAccount(page, scope, router), QStringLiteral("confirmDeleteAccount"));
    });
    card->addWidget(row);
    return card;
}

} // namespace accountTab

// All four cards go into the first list and the second stays empty, so their order here is their
// order on the tab. The context is needed only while building; the form, scope, page and router
// behind it must live on for the handlers.
QWidget *buildAccountTab(const SettingsTabContext &context)
{
    return settingsUi::responsiveColumns(context.wide, {accountTab::profileCard(context), accountTab::verificationCard(context), accountTab::privacyCard(context),
                                                        accountTab::dangerCard(context)},
                                         {});
}

} // namespace tolvex
