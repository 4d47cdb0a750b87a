/*
 * Draws a page of operator addresses and lets the owner change the hosted ones. Two providers feed
 * it, the hosted addresses and whether the viewer is the primary owner; a change in either one
 * runs rebuild(), which empties the body and fills it with a loading box, a failure page or the
 * list. The list merges the deployment's addresses with the hosted ones and gives each card a lock
 * badge, a remove button or neither. Adding and removing run as coroutines that open a dialog,
 * wait for its result, call the service and then invalidate the address provider, which brings the
 * new list back through rebuild().
 */
#include "features/super_admin/screens/manage_admins_screen.h"

#include "core/design/app_colors.h"
#include "features/auth/widgets/auth_form.h"
#include "features/super_admin/providers/super_admin_providers.h"
#include "features/super_admin/services/super_admin_service.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/read_failure.h"
#include "platform/async/async.h"
#include "platform/deployment/super_admin_role.h"
#include "platform/state/app_scope.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/scrolling_column.h"
#include "platform/ui/selectable_text.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/app_text_field.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// Passed to fireAndForget() with both dialog coroutines, so the add and the remove task share one
// context.
const QString kManageAdminsContext = QStringLiteral("ManageAdmins");

// Builds a dialog button in one of two looks, chosen by whether fill is a valid colour. A caller
// passes {} for Cancel, which makes an invalid QColor and so gives the plain text variant. The
// name serves twice, as the object name and as the #name selector of the filled style, so it must
// be usable as a style sheet identifier.
QPushButton *manageAdminsButton(const QString &caption, const QString &name, const QColor &fill, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    if (fill.isValid())
        button->setStyleSheet(QStringLiteral("QPushButton#%1 { background: %2; color: white; border: none; border-radius: 8px;"
                                             " padding: 8px 16px; font-weight: 600; }")
                                  .arg(name, themeColors::fillForWhite(fill).name()));
    else
        button->setProperty("variant", QStringLiteral("text")); // beside the filled one, never drawn as it
    return button;
}

// A dialog's title, text and a row of buttons at its end.
struct ManageAdminsDialogParts {
    // Already installed on the dialog's panel; the heading is its first item.
    QVBoxLayout *column;
    // Belongs to no layout until the caller adds it to column.
    QHBoxLayout *buttons;
};

// Sets up what both dialogs share and leaves the middle to the caller. The button row is handed
// back unattached: the caller adds its own content to the column first and the row last, which is
// what puts the buttons at the bottom.
ManageAdminsDialogParts manageAdminsDialogFrame(ui::ModalDialog *dialog, const QString &title)
{
    dialog->setOptions({.maxWidth = 440});
    auto *column = new QVBoxLayout(dialog->panel());
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(16);
    auto *heading = new QLabel(title, dialog->panel());
    heading->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    column->addWidget(heading);
    auto *buttons = new QHBoxLayout();
    // The stretch comes before the buttons, so they gather at the trailing edge.
    buttons->addStretch(1);
    return {column, buttons};
}

// Who is shown, and what may be done with each.
enum class AdminSource { owner, deployment, hosted };

struct AdminEntry {
    QString email;
    // Decides the card's icon, its role line and whether it ends in a badge or a remove button.
    AdminSource source;
};

// Every operator: the owner, then the other operators that the deployment lists (they keep
// their access whatever the hosted list says, so they are shown but cannot be removed here),
// then the rest of the hosted list in its order.
QList<AdminEntry> manageAdminsEntries(const QStringList &hosted)
{
    // Example: with owner o, deployment list [o, d] and hosted list [d, h, h], the result is o as
    // owner, d as deployment and h as hosted. The hosted d and the second h are skipped because
    // both addresses are in the set by then. Addresses are compared exactly, so two spellings that
    // differ in case count as two operators.
    const QString owner = superAdminRole::primaryOwner();
    const QStringList deployment = superAdminRole::deploymentList();
    QList<AdminEntry> entries;
    QSet<QString> shown;
    for (const QString &email : deployment) {
        entries.append({email, email == owner ? AdminSource::owner : AdminSource::deployment});
        shown.insert(email);
    }
    for (const QString &email : hosted) {
        if (shown.contains(email))
            continue;
        // The owner can turn up here when the deployment list does not hold that address. It is
        // still marked as owner, so its card gets the badge and no remove button.
        entries.append({email, email == owner ? AdminSource::owner : AdminSource::hosted});
        shown.insert(email);
    }
    return entries;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a source is added. The hosted case leaves the switch for the plain text at the end.
QString manageAdminsRoleText(AdminSource source)
{
    switch (source) {
    case AdminSource::owner: return QStringLiteral("Primary Owner (cannot be removed)");
    case AdminSource::deployment: return QStringLiteral("Set by the deployment (cannot be removed here)");
    case AdminSource::hosted: break;
    }
    return QStringLiteral("Admin");
}

} // namespace

// Builds the fixed parts once; whatever depends on data is left to rebuild(). The body and the add
// button must both exist before rebuild() runs, since it uses them without a check.
ManageAdminsScreen::ManageAdminsScreen(state::AppScope &scope, Navigator &, QWidget *parent)
    : QWidget(parent), m_emails(adminEmailsProvider(scope)), m_isOwner(isPrimaryOwnerProvider(scope))
{
    QVBoxLayout *layout = adminPageColumn(this, QStringLiteral("manageAdminsScreen"), QStringLiteral("Manage Admins"),
                                          QStringLiteral("Refresh"), [this] { m_emails.invalidate(); });
    // Stays for the screen's lifetime while its contents are replaced by rebuild().
    m_body = new QWidget(this);
    adminUi::column(m_body);
    layout->addWidget(m_body, 1);

    // A direct child of the screen that is put in no layout, so it can float over the list;
    // placeAddButton() gives it its size and position.
    m_addButton = new QPushButton(ui::Icons::icon(ui::Icon::personAdd, Qt::white), QStringLiteral("Add Admin"), this);
    m_addButton->setObjectName(QStringLiteral("addAdminButton"));
    m_addButton->setCursor(Qt::PointingHandCursor);
    m_addButton->setStyleSheet(QStringLiteral("QPushButton#addAdminButton { background: %1; color: white; border: none;"
                                              " border-radius: 16px; padding: 14px 20px; font-weight: 600; }")
                                   .arg(themeColors::fillForWhite(AppColors::primary).name()));
    connect(m_addButton, &QPushButton::clicked, this, &ManageAdminsScreen::showAddAdminDialog);

    // Connected before ensureLoaded(), so a change raised during loading is not missed. The
    // rebuild() at the end draws the present state even if neither provider signals.
    connect(&m_emails, &state::ProviderBase::changed, this, &ManageAdminsScreen::rebuild);
    connect(&m_isOwner, &state::ProviderBase::changed, this, &ManageAdminsScreen::rebuild);
    m_emails.ensureLoaded();
    rebuild();
}

// Starts from an empty body on each call, so it may be run at any time and any number of times.
// Loading is tested before the error, and the list is built only when neither holds, because
// value.value() needs a loaded result.
void ManageAdminsScreen::rebuild()
{
    adminUi::clearLayout(m_body);
    // Ownership alone decides this, so the owner has the button during loading and on the failure
    // page too.
    m_addButton->setVisible(m_isOwner.value());
    placeAddButton();
    const auto &value = m_emails.value();
    QLayout *layout = m_body->layout();
    if (value.isLoading()) {
        layout->addWidget(adminUi::loadingBox(200, m_body));
        return;
    }
    if (value.hasError()) {
        // The retry callback does the same as Refresh in the page bar: it invalidates the
        // provider, and the answer arrives through rebuild().
        layout->addWidget(adminUi::readFailurePage(QStringLiteral("The admin list"), value.errorText(),
                                                   [this] { m_emails.invalidate(); }, m_body));
        return;
    }
    layout->addWidget(buildList(value.value()));
}

// Builds the whole list anew from the hosted addresses. The viewer's ownership changes two things
// here: the wording of the notice, and whether hosted cards get a remove button.
QWidget *ManageAdminsScreen::buildList(const QStringList &emails)
{
    const bool owner = m_isOwner.value();
    const QList<AdminEntry> entries = manageAdminsEntries(emails);
    // Room under the last card for the add button.
    const auto [scroll, content, column] = ui::scrollingColumn(m_body, {16, 16, 16, 96}, 8);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setObjectName(QStringLiteral("adminsList"));

    QFrame *notice = adminUi::card(content, adminUi::colors::blue());
    auto *noticeRow = new QHBoxLayout(notice);
    noticeRow->addWidget(adminUi::iconLabel(ui::Icon::info, adminUi::colors::blue(), 20, notice));
    // The notice's blue as deep as its words need on the card's blue tint.
    QLabel *noticeText = adminUi::text(owner ? QStringLiteral("You are the primary owner. You can add or remove other admins.")
                                             : QStringLiteral("Only the primary owner can add or remove admins."),
                                       13, false,
                                       themeColors::readableOnTint(notice, adminUi::colors::blue(), themeColors::withAlpha(adminUi::colors::blue(), 0.08)),
                                       notice);
    noticeText->setObjectName(QStringLiteral("adminsNoticeText"));
    noticeText->setWordWrap(true);
    noticeRow->addWidget(noticeText, 1);
    column->addWidget(notice);

    // Counts the merged entries, not the hosted addresses: one entry reads "1 Admin", three read
    // "3 Admins", none reads "0 Admins".
    QLabel *count = adminUi::text(QStringLiteral("%1 Admin%2").arg(entries.size()).arg(entries.size() == 1 ? QString() : QStringLiteral("s")),
                                  16, true, themeColors::onSurface(this), content);
    count->setObjectName(QStringLiteral("adminsCount"));
    column->addSpacing(4);
    column->addWidget(count);

    for (int i = 0; i < entries.size(); ++i) {
        // A copy, because the click handler below keeps the address long after entries is gone.
        const QString email = entries[i].email;
        const AdminSource source = entries[i].source;
        QFrame *card = adminUi::card(content);
        card->setProperty("adminIndex", i);
        auto *row = new QHBoxLayout(card);
        row->setContentsMargins(12, 10, 12, 10);
        row->setSpacing(12);
        const QColor avatarColor = source == AdminSource::owner ? AppColors::primary : adminUi::colors::blueGrey();
        auto *avatar = adminUi::iconLabel(source == AdminSource::owner ? ui::Icon::shield : ui::Icon::adminPanel, avatarColor, 22, card);
        avatar->setFixedSize(40, 40);
        avatar->setAlignment(Qt::AlignCenter);
        // The radius is half of the fixed 40 pixel side, which makes the square a circle.
        avatar->setStyleSheet(QStringLiteral("background: %1; border-radius: 20px;").arg(themeColors::css(themeColors::withAlpha(avatarColor, 0.12))));
        row->addWidget(avatar);
        auto *texts = new QVBoxLayout();
        texts->setSpacing(2);
        // An address is one long word: it wraps inside the card where it must, whole, and can be
        // selected and copied.
        auto *title = new ui::SelectableText(card);
        title->setObjectName(QStringLiteral("adminEmail"));
        QFont titleFont = title->font();
        titleFont.setPixelSize(14);
        titleFont.setBold(true);
        title->setFont(titleFont);
        title->setText(email);
        texts->addWidget(title);
        QLabel *role = adminUi::text(manageAdminsRoleText(source), 12, false, themeColors::muted(this), card);
        role->setObjectName(QStringLiteral("adminRole"));
        role->setWordWrap(true);
        texts->addWidget(role);
        row->addLayout(texts, 1);
        // Owner and deployment entries get a lock badge whoever is looking. A hosted entry gets
        // the remove button for the owner; for another viewer the row ends after the texts.
        if (source == AdminSource::owner) {
            auto *badge = adminUi::pill(QStringLiteral("🔒 Owner"), AppColors::primary, card);
            badge->setObjectName(QStringLiteral("ownerBadge"));
            row->addWidget(badge);
        } else if (source == AdminSource::deployment) {
            auto *badge = adminUi::pill(QStringLiteral("🔒 Deployment"), adminUi::colors::blueGrey(), card);
            badge->setObjectName(QStringLiteral("deploymentBadge"));
            row->addWidget(badge);
        } else if (owner) {
            auto *remove = new ui::IconButton(ui::Icon::removeCircle, adminUi::colors::red(), 22, card);
            // The number in the name is the position in the merged list: with [owner, deployment,
            // hosted] the hosted card's button is removeAdmin_2. The removal itself goes by
            // address, so a changed order cannot make it hit another entry.
            remove->setObjectName(QStringLiteral("removeAdmin_%1").arg(i));
            remove->setToolTip(QStringLiteral("Remove admin"));
            remove->setAccessibleName(QStringLiteral("Remove admin"));
            connect(remove, &QAbstractButton::clicked, this, [this, email] { confirmRemoveAdmin(email); });
            row->addWidget(remove);
        }
        column->addWidget(card);
    }
    // Takes up spare height, so that a short list stays at the top instead of spreading out.
    column->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Pins the button 16 pixels from the right and bottom edges. In a 400 by 600 screen a 140 by 48
// button lands at x = 400 - 140 - 16 = 244 and y = 600 - 48 - 16 = 536. The size is adjusted first
// because the position is worked out from it.
void ManageAdminsScreen::placeAddButton()
{
    m_addButton->adjustSize();
    m_addButton->move(width() - m_addButton->width() - 16, height() - m_addButton->height() - 16);
    // Keeps the button above the body, which covers the same area.
    m_addButton->raise();
}

// No layout manages the add button, so it has to be moved again whenever the screen changes size.
void ManageAdminsScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeAddButton();
}

void ManageAdminsScreen::showAddAdminDialog() { async::fireAndForget(addAdmin(this), kManageAdminsContext); }

void ManageAdminsScreen::confirmRemoveAdmin(const QString &email) { async::fireAndForget(removeAdmin(this, email), kManageAdminsContext); }

// A static coroutine that holds the screen through a QPointer, since the screen may be destroyed
// during either wait. The pointer is used unchecked up to the first co_await and tested after the
// service call.
QCoro::Task<> ManageAdminsScreen::addAdmin(QPointer<ManageAdminsScreen> self)
{
    // Taken while the screen is known to exist: the last line needs the provider and can run when
    // self is already null.
    AdminEmailsProvider *emails = &self->m_emails;
    auto *dialog = new ui::ModalDialog(self);
    dialog->setObjectName(QStringLiteral("addAdminDialog"));
    auto parts = manageAdminsDialogFrame(dialog, QStringLiteral("Add Admin"));
    AppTextFieldConfig config;
    config.label = QStringLiteral("Email Address");
    config.hint = QStringLiteral("admin@example.com");
    config.prefixIcon = ui::Icon::email;
    config.keyboardType = KeyboardType::email;
    config.validator = authRules::email;
    config.textInputAction = TextInputAction::done;
    auto *field = new AppTextField(std::move(config), dialog->panel());
    field->setObjectName(QStringLiteral("adminEmailField"));
    parts.column->addWidget(field);
    auto *cancel = manageAdminsButton(QStringLiteral("Cancel"), QStringLiteral("addAdminCancel"), {}, dialog->panel());
    auto *add = manageAdminsButton(QStringLiteral("Add"), QStringLiteral("addAdminConfirm"), AppColors::primary, dialog->panel());
    parts.buttons->addWidget(cancel);
    parts.buttons->addWidget(add);
    parts.column->addLayout(parts.buttons);
    connect(cancel, &QPushButton::clicked, dialog, &ui::ModalDialog::reject);
    // The dialog closes only when validate() returns something that tests false. Otherwise it
    // stays open with the entered text, so the coroutine below sees an accepted result only for
    // input that passed the validator.
    connect(add, &QPushButton::clicked, dialog, [dialog, field] {
        if (!field->validate())
            dialog->accept();
    });
    connect(field, &AppTextField::submitted, add, &QPushButton::click); // Enter in the field adds
    dialog->open();
    // The field lives in the dialog, which lives with the window.
    QPointer<ui::ModalDialog> guard(dialog);
    auto wait = ui::dialogResult(dialog);
    // Control returns to the event loop here. Nothing is processed between open() and this wait,
    // so the user's answer cannot come before the coroutine listens for it.
    const int result = co_await std::move(wait);
    // If the dialog was destroyed meanwhile, field dangles, so this test must come before the text
    // is read.
    if (!guard)
        co_return;
    const QString email = field->text().trimmed();
    // Scheduled before the result is looked at, so a cancelled dialog is cleaned up as well. The
    // address has been copied out by then.
    guard->deleteLater();
    if (result != ui::ModalDialog::Accepted)
        co_return;

    auto adding = SuperAdminService::addAdminEmail(email);
    const bool added = co_await std::move(adding);
    // The address was submitted whether or not the screen still exists; without the screen just
    // the message is dropped.
    if (self) {
        ui::SnackBarOptions options;
        options.backgroundColor = added ? adminUi::colors::green() : adminUi::colors::orange();
        ui::showSnackBar(self, added ? ui::isolated(email) + QStringLiteral(" added as admin") : QStringLiteral("Failed to add admin (may already exist)"),
                         options);
    }
    // Runs after a failure too, so the list is read again whatever the service answered.
    emails->invalidate();
}

// Takes the address by value: the coroutine's frame keeps its own copy, while the reference given
// to confirmRemoveAdmin() need not last beyond that call. The steps follow addAdmin(), with a
// question in place of the field.
QCoro::Task<> ManageAdminsScreen::removeAdmin(QPointer<ManageAdminsScreen> self, QString email)
{
    AdminEmailsProvider *emails = &self->m_emails;
    auto *dialog = new ui::ModalDialog(self);
    dialog->setObjectName(QStringLiteral("removeAdminDialog"));
    auto parts = manageAdminsDialogFrame(dialog, QStringLiteral("Remove Admin?"));
    auto *text = new QLabel(QStringLiteral("Are you sure you want to remove admin access for:\n\n") + ui::isolated(email)
                                + QStringLiteral("\n\nThey will no longer be able to access the Super Admin panel."),
                            dialog->panel());
    text->setObjectName(QStringLiteral("removeAdminText"));
    // QLabel guesses the format by default and could take some texts for markup. As plain text the
    // address appears letter for letter and the line breaks around it hold.
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    parts.column->addWidget(text);
    auto *cancel = manageAdminsButton(QStringLiteral("Cancel"), QStringLiteral("removeAdminCancel"), {}, dialog->panel());
    auto *remove = manageAdminsButton(QStringLiteral("Remove"), QStringLiteral("removeAdminConfirm"), adminUi::colors::red(), dialog->panel());
    parts.buttons->addWidget(cancel);
    parts.buttons->addWidget(remove);
    parts.column->addLayout(parts.buttons);
    connect(cancel, &QPushButton::clicked, dialog, &ui::ModalDialog::reject);
    connect(remove, &QPushButton::clicked, dialog, &ui::ModalDialog::accept);
    dialog->open();
    QPointer<ui::ModalDialog> guard(dialog);
    auto wait = ui::dialogResult(dialog);
    const int result = co_await std::move(wait);
    // Nothing is read from this dialog, so its disappearance merely skips the deletion; the result
    // alone decides whether to go on.
    if (guard)
        guard->deleteLater();
    if (result != ui::ModalDialog::Accepted)
        co_return;

    auto removing = SuperAdminService::removeAdminEmail(email);
    const bool removed = co_await std::move(removing);
    if (self) {
        ui::SnackBarOptions options;
        options.backgroundColor = removed ? adminUi::colors::green() : adminUi::colors::red();
        ui::showSnackBar(self, removed ? ui::isolated(email) + QStringLiteral(" removed from admins") : QStringLiteral("Failed to remove admin"), options);
    }
    emails->invalidate();
}

} // namespace tolvex
