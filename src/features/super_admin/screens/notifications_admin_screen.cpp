/*
 * Lets an operator write a notice and send it, and shows the log of notices sent. The screen holds
 * two pages behind a tab bar; the Compose form is made when its tab is shown and thrown away when
 * it is left, while the log is followed from the start through a live read. Templates, type chips
 * and the user picker write into the form's fields, and send() checks them, calls the service and
 * reports in a snack bar. After a notice has reached somebody the form signals sent, and the
 * screen switches to History.
 */
#include "features/super_admin/screens/notifications_admin_screen.h"

#include "core/design/app_colors.h"
#include "features/notifications/services/notification_firestore_service.h"
#include "features/notifications/widgets/notification_tile.h"
#include "features/super_admin/widgets/admin_menu_button.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/centred_tab_bar.h"
#include "features/super_admin/widgets/live_read.h"
#include "features/super_admin/widgets/notification_history.h"
#include "features/super_admin/widgets/user_picker_dialog.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/docdb/document_database.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "platform/ui/chips.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "platform/ui/text_limit.h"
#include "shared/widgets/theme_colors.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/page_app_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace notificationComposer {

// The far end of the gradient; gradient() passes it through fillForWhite() before use.
const QColor kGradientEnd(0x7C, 0x4D, 0xFF);
constexpr int kNoticeTitleMax = 100;
constexpr int kNoticeMessageMax = 1000;

// Used as page indexes of the history stack, so the order here must match the order in which the
// screen's constructor adds the four pages.
enum HistoryPage { kHistoryLoading, kHistoryEmpty, kHistoryList, kHistoryFailed };

// A titled card: the icon in a tinted square, the title in bold, a grey line under it, then
// the content.
QFrame *sectionCard(const QString &title, const QString &subtitle, ui::Icon icon, QWidget *content, QWidget *parent)
{
    QFrame *card = adminUi::card(parent);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *square = new QLabel(card);
    square->setFixedSize(36, 36);
    square->setAlignment(Qt::AlignCenter);
    // Rendered for the card's pixel ratio, so the 20 pixel icon stays sharp on dense displays.
    square->setPixmap(ui::Icons::pixmap(icon, AppColors::primary, 20, card->devicePixelRatioF()));
    square->setStyleSheet(QStringLiteral("background: rgba(%1,%2,%3,0.12); border: none; border-radius: 8px;")
                              .arg(AppColors::primary.red())
                              .arg(AppColors::primary.green())
                              .arg(AppColors::primary.blue()));
    header->addWidget(square);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(adminUi::text(title, 15, true, QColor(), card));
    texts->addWidget(adminUi::text(subtitle, 12, false, themeColors::muted(card), card));
    header->addLayout(texts, 1);
    column->addLayout(header);
    // Callers build the content without a parent; from here on the card owns it.
    content->setParent(card);
    // QLabel derives from QFrame, so a border set for frames in a style sheet further up reaches
    // labels as well. The rule is appended, which keeps whatever style the content already had.
    content->setStyleSheet(content->styleSheet() + QStringLiteral(" QLabel { border: none; }"));
    column->addWidget(content);
    return card;
}

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    QLabel *label = adminUi::text(text, 13, true, themeColors::onSurfaceVariant(parent), parent);
    label->setStyleSheet(QStringLiteral("border: none;"));
    return label;
}

// Gives the short words that fit a chip, such as "Remind" for a reminder. The return after the
// switch covers a value that matches none of the cases.
QString typeChipLabel(NotificationType type)
{
    switch (type) {
    case NotificationType::announcement: return QStringLiteral("Announce");
    case NotificationType::alert: return QStringLiteral("Alert");
    case NotificationType::reminder: return QStringLiteral("Remind");
    case NotificationType::system: return QStringLiteral("System");
    }
    return QStringLiteral("System");
}

// Both ends deep enough for the white words on it.
QString gradient()
{
    // Runs from the top left corner to the bottom right. The send button and the page bar both use
    // it, so a change here recolours the two together.
    return QStringLiteral("qlineargradient(x1:0, y1:0, x2:1, y2:1, stop:0 %1, stop:1 %2)")
        .arg(themeColors::fillForWhite(AppColors::primary).name(), themeColors::fillForWhite(kGradientEnd).name());
}

} // namespace notificationComposer

// Built on the first call and shared from then on, so references into it stay valid. An entry's
// position is its identity: the chips are made in this order, and applyTemplate() takes the same
// index.
const std::array<NotificationTemplate, 6> &ComposeTab::templates()
{
    // The size is part of the type, so a seventh entry needs the 6 changed here and in the
    // declaration. The texts go into the form as they stand: [DATE] and [TIME] in the maintenance
    // notice are not filled in by code, and the sender has to replace them.
    static const std::array<NotificationTemplate, 6> all{{
        {QStringLiteral("Welcome"), QStringLiteral("Welcome to Tolvex! 🎉"),
         QStringLiteral("Thank you for joining! Start by adding your products and making your first sale."), NotificationType::announcement,
         ui::Icon::celebration},
        {QStringLiteral("New Feature"), QStringLiteral("New Feature Available ✨"),
         QStringLiteral("We've added exciting new features. Update your app to get the latest improvements!"),
         NotificationType::announcement, ui::Icon::sparkles},
        {QStringLiteral("Maintenance"), QStringLiteral("Scheduled Maintenance 🔧"),
         QStringLiteral("We'll be performing maintenance on [DATE] from [TIME] to [TIME]. The app might be briefly unavailable."),
         NotificationType::alert, ui::Icon::construction},
        {QStringLiteral("Holiday"), QStringLiteral("Happy Holidays! 🎊"),
         QStringLiteral("Wishing you and your business a wonderful holiday season. Special offers coming soon!"),
         NotificationType::announcement, ui::Icon::gift},
        {QStringLiteral("Security"), QStringLiteral("Security Update ⚠️"),
         QStringLiteral("Please update your password for enhanced security. Go to Settings → Account to change it."), NotificationType::alert,
         ui::Icon::shield},
        {QStringLiteral("Tip"), QStringLiteral("Pro Tip 💡"),
         QStringLiteral("Did you know you can scan barcodes to quickly add products? Try it from the Products screen!"),
         NotificationType::system, ui::Icon::lightbulb},
    }};
    return all;
}

// The three cards must be built before the closing setAudience(), which uses the chips, the panel
// and the count label that configurationCard() creates.
ComposeTab::ComposeTab(state::AppScope &scope, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("composeTab"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("composeContent"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 24);
    column->setSpacing(16);
    column->addWidget(templatesCard());
    column->addWidget(configurationCard());
    column->addWidget(messageCard());

    m_send = new QPushButton(ui::Icons::icon(ui::Icon::send, Qt::white), QStringLiteral("Send Notification"), content);
    m_send->setObjectName(QStringLiteral("sendNotificationButton"));
    m_send->setFixedHeight(52);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                                         " font-size: 15px; font-weight: 600; } QPushButton:disabled { color: rgba(255,255,255,0.85); }")
                              .arg(notificationComposer::gradient()));
    // A layout inside the button places the spinner beside the centred caption. The 18 pixel
    // spinner and the 110 pixel gap are centred as one block of 128: in a button 400 wide the
    // spinner starts at (400 - 128) / 2 = 136 and ends at 154, left of the text around 200. A much
    // longer caption would run into it.
    auto *sendRow = new QHBoxLayout(m_send);
    sendRow->setContentsMargins(0, 0, 0, 0);
    m_sendSpinner = new ui::Spinner(m_send);
    m_sendSpinner->setColor(Qt::white);
    m_sendSpinner->setDiameter(18);
    m_sendSpinner->hide();
    sendRow->addStretch(1);
    sendRow->addWidget(m_sendSpinner);
    sendRow->addSpacing(110);
    sendRow->addStretch(1);
    // The raw pointer turns into a QPointer parameter, through which the coroutine can tell later
    // whether the tab still exists.
    connect(m_send, &QPushButton::clicked, this, [this] { async::fireAndForget(send(this), QStringLiteral("Send notification")); });
    column->addWidget(m_send);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);
    // Run once at the start so that the chip, the hidden panel and the count text agree with the
    // default audience.
    setAudience(Audience::all);
}

// Makes one chip for each template and remembers them in the same order, so that
// m_templateChips[i] belongs to templates()[i].
QWidget *ComposeTab::templatesCard()
{
    auto *chips = new QWidget;
    auto *flow = new ui::FlowLayout(chips, 8, 8);
    flow->setContentsMargins(0, 0, 0, 0);
    for (int i = 0; i < int(templates().size()); ++i) {
        const NotificationTemplate &t = templates()[std::size_t(i)];
        auto *chip = new ui::Chip(t.label, chips);
        // Spaces are dropped from the object name: "New Feature" becomes template_NewFeature. The
        // label is copied first because remove() changes the string it is called on.
        chip->setObjectName(QStringLiteral("template_") + QString(t.label).remove(QLatin1Char(' ')));
        const QColor words = themeColors::readableOnTint(chip, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.08));
        chip->setIcon(ui::Icons::icon(t.icon, words));
        // An arg() call fills the lowest numbered marker left, in every place it occurs. The three
        // colour parts therefore serve both the background and the border, and the last call fills
        // %4 and %5.
        chip->setStyleSheet(QStringLiteral("QPushButton[chip=\"true\"] { background: rgba(%1,%2,%3,0.08); border: 1px solid rgba(%1,%2,%3,0.25);"
                                           " border-radius: 12px; padding: 6px 12px; color: %4; }"
                                           " QPushButton[chip=\"true\"]:checked { background: %5; color: white; border: 1.5px solid %5; }")
                                .arg(AppColors::primary.red())
                                .arg(AppColors::primary.green())
                                .arg(AppColors::primary.blue())
                                .arg(words.name(), themeColors::fillForWhite(AppColors::primary).name()));
        // Captures the index and not the template, since applyTemplate() compares it with the one
        // chosen before.
        connect(chip, &QPushButton::clicked, this, [this, i] { applyTemplate(i); });
        flow->addWidget(chip);
        m_templateChips.push_back(chip);
    }
    return notificationComposer::sectionCard(QStringLiteral("Quick Templates"), QStringLiteral("Tap to auto-fill the form"),
                                             ui::Icon::sparkles, chips, this);
}

// Builds the type chips, the audience chips and the panel of picked users. The chips carry the
// enum value as their id, and the handlers turn that id back into the enum.
QWidget *ComposeTab::configurationCard()
{
    using notificationComposer::fieldLabel;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(fieldLabel(QStringLiteral("Notification Type"), box));
    auto *typeRow = new QWidget(box);
    auto *typeFlow = new ui::FlowLayout(typeRow, 8, 8);
    typeFlow->setContentsMargins(0, 0, 0, 0);
    m_typeChips = new ui::ChoiceChipGroup(this);
    // The chips come from the list of all types, so a new type gets a chip here by itself; its
    // caption comes from typeChipLabel().
    for (NotificationType type : NotificationType::values()) {
        auto *chip = new ui::ChoiceChip(notificationComposer::typeChipLabel(type), typeRow);
        chip->setObjectName(QStringLiteral("type_") + type.name());
        chip->setIcon(ui::Icons::icon(NotificationTileDelegate::typeIcon(type), NotificationTileDelegate::typeColor(type)));
        m_typeChips->addChip(chip, int(NotificationType::Kind(type)));
        typeFlow->addWidget(chip);
    }
    // Selected before the handler is connected: m_type already holds this value, so there is
    // nothing to report back.
    m_typeChips->select(int(NotificationType::Kind(m_type)));
    connect(m_typeChips, &ui::ChoiceChipGroup::selectionChanged, this,
            [this](int id) { m_type = NotificationType(NotificationType::Kind(id)); });
    column->addWidget(typeRow);

    column->addSpacing(4);
    column->addWidget(fieldLabel(QStringLiteral("Send To"), box));
    auto *audienceRow = new QHBoxLayout;
    audienceRow->setSpacing(8);
    m_audienceChips = new ui::ChoiceChipGroup(this);
    auto *all = new ui::ChoiceChip(QStringLiteral("All Users"), box);
    all->setObjectName(QStringLiteral("audienceAll"));
    all->setIcon(ui::Icons::icon(ui::Icon::peopleOutline, AppColors::primary));
    auto *selected = new ui::ChoiceChip(QStringLiteral("Selected"), box);
    selected->setObjectName(QStringLiteral("audienceSelected"));
    selected->setIcon(ui::Icons::icon(ui::Icon::personSearch, AppColors::primary));
    m_audienceChips->addChip(all, int(Audience::all));
    m_audienceChips->addChip(selected, int(Audience::selected));
    // Goes through setAudience() and does not just store the value, because the panel of picked
    // users has to appear or vanish with the choice.
    connect(m_audienceChips, &ui::ChoiceChipGroup::selectionChanged, this, [this](int id) { setAudience(Audience(id)); });
    audienceRow->addWidget(all);
    audienceRow->addWidget(selected);
    audienceRow->addStretch(1);
    column->addLayout(audienceRow);

    // The picked users, shown only for the audience "Selected".
    m_selectionPanel = new QFrame(box);
    m_selectionPanel->setObjectName(QStringLiteral("selectionPanel"));
    m_selectionPanel->setStyleSheet(QStringLiteral("QFrame#selectionPanel { background: rgba(0,0,0,0.03); border: 1px solid rgba(0,0,0,0.08);"
                                                   " border-radius: 10px; }"));
    auto *panel = new QVBoxLayout(m_selectionPanel);
    panel->setContentsMargins(12, 8, 8, 8);
    auto *summary = new QHBoxLayout;
    summary->addWidget(adminUi::iconLabel(ui::Icon::peopleOutline, QColor(0x75, 0x75, 0x75), 20, m_selectionPanel));
    m_selectionCount = adminUi::text(QString(), 13, false, QColor(), m_selectionPanel);
    m_selectionCount->setObjectName(QStringLiteral("selectionCount"));
    summary->addWidget(m_selectionCount, 1);
    auto *pick = new QPushButton(QStringLiteral("Pick"), m_selectionPanel);
    pick->setObjectName(QStringLiteral("pickUsersButton"));
    pick->setProperty("variant", QStringLiteral("text"));
    connect(pick, &QPushButton::clicked, this, [this] { async::fireAndForget(pickUsers(this), QStringLiteral("Pick users")); });
    summary->addWidget(pick);
    panel->addLayout(summary);
    m_nameChips = new QWidget(m_selectionPanel);
    // A layout constructed with a widget installs itself on it and is owned by it, so no pointer
    // is kept. showSelection() finds it again through m_nameChips->layout().
    new ui::FlowLayout(m_nameChips, 6, 6);
    panel->addWidget(m_nameChips);
    column->addWidget(m_selectionPanel);
    return notificationComposer::sectionCard(QStringLiteral("Configuration"), QStringLiteral("Choose type and audience"),
                                             ui::Icon::settings, box, this);
}

// Builds the two text fields, both limited in length at creation. send() reads them directly; no
// copy of the text is kept elsewhere.
QWidget *ComposeTab::messageCard()
{
    using notificationComposer::fieldLabel;
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(fieldLabel(QStringLiteral("Title"), box));
    m_title = new QLineEdit(box);
    m_title->setObjectName(QStringLiteral("composeTitle"));
    m_title->setPlaceholderText(QStringLiteral("e.g. New Feature Available!"));
    // A notice is bounded as a shop's ticket is: its title as the subject, its words as the
    // description. Every shop's bell, list and toast shows it.
    ui::limitLength(m_title, notificationComposer::kNoticeTitleMax);
    column->addWidget(m_title);
    column->addSpacing(6);
    column->addWidget(fieldLabel(QStringLiteral("Message"), box));
    m_message = new QPlainTextEdit(box);
    m_message->setObjectName(QStringLiteral("composeMessage"));
    m_message->setPlaceholderText(QStringLiteral("Write your notification message here..."));
    // The Tab key moves on to the next control instead of putting a tab character into the
    // message.
    m_message->setTabChangesFocus(true);
    // Kept, unlike the title's limit, because send() has to settle it before it reads the text.
    m_messageLimit = ui::limitLength(m_message, notificationComposer::kNoticeMessageMax);
    // Tall enough for five lines plus 20 pixels: with a line spacing of 16 that is 5 * 16 + 20 =
    // 100. Longer messages scroll inside the field.
    m_message->setFixedHeight(QFontMetrics(m_message->font()).lineSpacing() * 5 + 20);
    column->addWidget(m_message);
    return notificationComposer::sectionCard(QStringLiteral("Compose Message"), QStringLiteral("Write your notification content"),
                                             ui::Icon::edit, box, this);
}

// Works as a toggle over one remembered index, where -1 stands for no template. Tapping 2 fills
// the form and stores 2; tapping 5 replaces both texts and stores 5; tapping 5 again clears them
// and stores -1. Text typed by hand is overwritten or cleared as well.
void ComposeTab::applyTemplate(int index)
{
    if (m_template == index) {
        // Tapping the chosen template again empties the form; the type it set stays.
        m_template = -1;
        m_title->clear();
        m_message->clear();
    } else {
        const NotificationTemplate &t = templates()[std::size_t(index)];
        m_template = index;
        m_title->setText(t.title);
        m_message->setPlainText(t.message);
        setType(t.type);
    }
    // All chips are set from m_template and not just the tapped one, so at most one is checked,
    // and none is when the index is -1.
    for (int i = 0; i < int(m_templateChips.size()); ++i) {
        ui::Chip *chip = m_templateChips[std::size_t(i)];
        chip->setChecked(i == m_template);
        // The checked chip has a filled background, so its icon turns white to stay visible.
        chip->setIcon(ui::Icons::icon(templates()[std::size_t(i)].icon, i == m_template ? QColor(Qt::white) : AppColors::primary));
    }
}

// Changes the type from code, for a template. The member is assigned directly, so it is right
// whether or not select() raises the group's signal.
void ComposeTab::setType(NotificationType type)
{
    m_type = type;
    m_typeChips->select(int(NotificationType::Kind(type)));
}

// Keeps the value, the chip and the panel in step. The picked users are not cleared on a switch to
// all users, so they are there again when the operator goes back to the selection.
void ComposeTab::setAudience(Audience audience)
{
    m_audience = audience;
    m_audienceChips->select(int(audience));
    m_selectionPanel->setVisible(audience == Audience::selected);
    showSelection();
}

// Redraws the count and the name chips from the two members. Whoever changes m_selectedIds or
// m_selectedNames has to call it afterwards.
void ComposeTab::showSelection()
{
    // Counts the ids and not the chips: with three ids of which two have names it reads "3 user(s)
    // selected" above two chips. The ids are what is sent to.
    m_selectionCount->setText(m_selectedIds.isEmpty() ? QStringLiteral("No users selected")
                                                       : QStringLiteral("%1 user(s) selected").arg(m_selectedIds.size()));
    // The old chips go first; otherwise each redraw would add the same names once more.
    adminUi::clearLayout(m_nameChips);
    for (const QString &id : m_selectedIds) {
        // A picked user the picker could not name counts, but has no chip.
        if (!m_selectedNames.contains(id))
            continue;
        auto *chip = new QToolButton(m_nameChips);
        chip->setObjectName(QStringLiteral("userChip"));
        chip->setProperty("userId", id);
        chip->setText(ui::buttonText(m_selectedNames.value(id)));
        chip->setIcon(ui::Icons::icon(ui::Icon::close, QColor(0x61, 0x61, 0x61)));
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setLayoutDirection(Qt::RightToLeft); // the close mark after the name
        chip->setToolTip(QStringLiteral("Remove"));
        chip->setStyleSheet(QStringLiteral("QToolButton { background: rgba(0,0,0,0.06); border: none; border-radius: 12px;"
                                           " padding: 3px 8px; font-size: 12px; }"));
        // Holds its own copy of the id, because the loop's reference points into the very list
        // that the handler changes. The id and its name are removed together, and then the chips
        // are drawn anew.
        connect(chip, &QToolButton::clicked, this, [this, id] {
            m_selectedIds.removeAll(id);
            m_selectedNames.remove(id);
            showSelection();
        });
        m_nameChips->layout()->addWidget(chip);
    }
}

// Opens the picker with the present selection and, when it is accepted, replaces that selection
// with the picker's. A cancelled picker leaves ids and names as they were.
QCoro::Task<> ComposeTab::pickUsers(QPointer<ComposeTab> self)
{
    auto *dialog = new UserPickerDialog(self, self->m_selectedIds);
    // The dialog deletes itself on closing, so its lifetime ends outside this coroutine and it is
    // watched through the guard.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<UserPickerDialog> guard(dialog);
    dialog->open();
    const int result = co_await ui::dialogResult(dialog);
    // The form can be discarded and the dialog deleted during the wait. Both are needed below, one
    // to read from and the other to write to, so both are tested before the result counts.
    if (!self || !guard || result != ui::ModalDialog::Accepted)
        co_return;
    self->m_selectedIds = guard->selectedIds();
    self->m_selectedNames = guard->selectedNames();
    self->showSelection();
}

// The one place where the sending state changes, so that the flag, the caption, the icon and the
// spinner cannot drift apart. The icon is removed while the spinner is visible.
void ComposeTab::setSending(bool sending)
{
    m_sending = sending;
    m_send->setEnabled(!sending);
    m_send->setText(sending ? QStringLiteral("Sending...") : QStringLiteral("Send Notification"));
    m_send->setIcon(sending ? QIcon() : ui::Icons::icon(ui::Icon::send, Qt::white));
    m_sendSpinner->setVisible(sending);
}

namespace {

// Takes a host that may be null, as it is when the window closed during the send; the message is
// then dropped.
void showSendFailure(ui::SnackBarHost *snacks, const QString &why)
{
    ui::SnackBarOptions options;
    options.duration = std::chrono::seconds(5);
    options.backgroundColor = adminUi::colors::red();
    if (snacks)
        snacks->show(QStringLiteral("❌ Failed to send: ") + why, options);
}

} // namespace

// Checks the form, sends, reports the outcome and clears the form on success. The part before the
// wait runs without interruption, with the tab alive; after the wait the tab may be gone, so self
// is tested each time it is used.
QCoro::Task<> ComposeTab::send(QPointer<ComposeTab> self)
{
    // Has to come before the message is read, so that the text taken below is the one left after
    // the limit was applied.
    self->m_messageLimit->settle();
    const QString title = self->m_title->text().trimmed();
    const QString body = self->m_message->toPlainText().trimmed();
    // The window's messenger, taken now: the result is told even when this tab is gone by then.
    QPointer<ui::SnackBarHost> snacks = ui::SnackBarHost::of(self);
    // Together with setSending(true) below this allows one send at a time. There is no co_await
    // between the two, so a second call cannot slip in between them.
    if (self->m_sending)
        co_return;
    // The texts are trimmed by now, so a title of nothing but spaces counts as empty.
    if (title.isEmpty() || body.isEmpty()) {
        snacks->show(QStringLiteral("Title and message are required"));
        co_return;
    }
    if (self->m_audience == Audience::selected && self->m_selectedIds.isEmpty()) {
        snacks->show(QStringLiteral("Please select at least one user"));
        co_return;
    }
    if (!ui::isWholeText(title) || !ui::isWholeText(body)) {
        showSendFailure(snacks, QStringLiteral("the title or message holds a broken character. Delete it and try again."));
        co_return;
    }
    // Set after all the checks, so the early returns above have nothing to undo.
    self->setSending(true);
    // The identity client may be missing from the scope and there may be no signed-in user; either
    // way user stays empty, and the notice is signed "admin" below. The same happens when the user
    // has no email.
    auto *identity = self->m_scope.find<identity::IdentityClient>();
    const std::optional<identity::User> user = identity ? identity->currentUser() : std::nullopt;
    NotificationModel notification({.title = title,
                                    .body = body,
                                    .type = self->m_type,
                                    .targetType = self->m_audience == Audience::all ? NotificationTargetType::all : NotificationTargetType::user,
                                    .createdAt = Clock::now(),
                                    .sentBy = user && !user->email.isEmpty() ? user->email : QStringLiteral("admin")});
    // A copy taken before the wait: the chips can still be clicked while the notice is on its way,
    // and that must not alter who receives it.
    QStringList recipients = self->m_selectedIds;
    const bool toAll = self->m_audience == Audience::all;
    int count = 0;
    // The error is carried out of the handler as text, so that success and failure both pass the
    // line that ends the sending state.
    std::optional<QString> failure;
    try {
        // Just one branch of the conditional runs, so the notice is moved once. The arguments are
        // given away here, and neither may be read afterwards.
        QCoro::Task<int> sending = toAll ? NotificationFirestoreService::sendToAllUsers(std::move(notification))
                                         : NotificationFirestoreService::sendToSelectedUsers(std::move(notification), std::move(recipients));
        count = co_await std::move(sending);
    } catch (const std::exception &e) {
        failure = async::errorText(e);
    }
    // Needed after an exception too; without it the button would stay disabled and the flag would
    // turn away the next try.
    if (self)
        self->setSending(false);
    if (failure) {
        // The form keeps what was written, for another try.
        showSendFailure(snacks, *failure);
        co_return;
    }
    ui::SnackBarOptions options;
    // A send without an error can still reach nobody: a count of 0 gives the orange warning, 1 or
    // more the green confirmation.
    options.backgroundColor = count < 1 ? adminUi::colors::orange() : adminUi::colors::green();
    if (snacks)
        snacks->show(count < 1 ? QStringLiteral("⚠️ No users found to send to") : QStringLiteral("✅ Notification sent to ") + notificationHistory::usersText(count),
                     options);
    // Nothing went out: what was written stays, to send again once there is somebody to send
    // it to, and the history (which has no entry for it) is not brought up.
    if (!self || count < 1)
        co_return;
    // Reached only when the tab still exists and at least one user was reached.
    self->m_title->clear();
    self->m_message->clear();
    self->m_selectedIds.clear();
    self->m_selectedNames.clear();
    self->showSelection();
    // Comes last because the screen answers by switching to History, which schedules this tab for
    // deletion.
    Q_EMIT self->sent();
}

// Builds the bar, the tabs and the page stacks, shows Compose and then starts following the log.
// The order matters towards the end: the history pages and their model have to exist before the
// live read can report into them.
NotificationsAdminScreen::NotificationsAdminScreen(state::AppScope &scope, Navigator &, QWidget *parent) : QWidget(parent), m_scope(scope)
{
    setObjectName(QStringLiteral("notificationsAdminScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    PageAppBar *bar = adminPageBar(QStringLiteral("Notifications Manager"), this);
    // The manager's own bar: white on the primary-to-violet gradient.
    bar->setStyleSheet(QStringLiteral("#pageAppBar { background: %1; border: none; }"
                                      " QLabel#pageTitle { color: white; font-size: 20px; font-weight: bold; }")
                           .arg(notificationComposer::gradient()));
    bar->setMinimumHeight(56);
    // The menu button is looked up among the bar's children and may be absent, so the icon is set
    // only if one is found.
    if (auto *menu = bar->findChild<AdminMenuButton *>())
        menu->setIcon(ui::Icon::menu, Qt::white);
    layout->addWidget(bar);

    m_tabs = new adminUi::CentredTabBar(this);
    m_tabs->setObjectName(QStringLiteral("composerTabs"));
    m_tabs->setStyleSheet(QStringLiteral("QTabBar::tab { background: transparent; border: none; border-bottom: 1px solid rgba(0,0,0,0.10);"
                                         " padding: 12px 16px; color: palette(placeholder-text); font-weight: 600; }"
                                         " QTabBar::tab:selected { color: %1; border-bottom: 3px solid %1; }")
                              .arg(themeColors::readable(this, AppColors::primary).name()));
    m_tabs->addTab(ui::Icons::icon(ui::Icon::send, AppColors::primary), QStringLiteral("Compose"));
    m_tabs->addTab(ui::Icons::icon(ui::Icon::history, AppColors::primary), QStringLiteral("History"));
    layout->addWidget(m_tabs);

    m_pages = new QStackedWidget(this);
    // Stays in the stack for good while the form inside it comes and goes, so the stack's pages
    // never change.
    m_composeHolder = new QWidget;
    auto *holder = new QVBoxLayout(m_composeHolder);
    holder->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_composeHolder);

    m_history = new QStackedWidget;
    m_history->setObjectName(QStringLiteral("historyTab"));
    // The first of four pages, added in the order of the HistoryPage enum: loading, empty, list,
    // failure. showHistory() picks them by index, so a page added in between needs an entry at the
    // same place in the enum.
    m_history->addWidget(new LoadingIndicator);
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("historyEmpty"));
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(adminUi::iconLabel(ui::Icon::bell, QColor(0xBD, 0xBD, 0xBD), 64, empty), 0, Qt::AlignHCenter);
    QLabel *emptyText = adminUi::text(QStringLiteral("No notifications sent yet"), 18, false, QColor(0x75, 0x75, 0x75), empty);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyText);
    emptyColumn->addStretch(1);
    m_history->addWidget(empty);
    m_historyList = new QListView;
    m_historyList->setObjectName(QStringLiteral("historyList"));
    m_historyList->setFrameShape(QFrame::NoFrame);
    m_historyList->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_historyList->setSelectionMode(QAbstractItemView::NoSelection);
    m_historyList->setStyleSheet(QStringLiteral("#historyList { background: transparent; }"));
    // The model and the delegate are children of the list view and go away with it.
    m_historyModel = new NotificationHistoryModel(m_historyList);
    m_historyList->setModel(m_historyModel);
    m_historyList->setItemDelegate(new NotificationHistoryDelegate(m_historyList));
    m_history->addWidget(m_historyList);
    m_historyFailure = new QWidget;
    m_historyFailure->setObjectName(QStringLiteral("historyFailure"));
    // Empty until a read fails; showHistory() then puts the message for that failure into it.
    adminUi::column(m_historyFailure)->setContentsMargins(16, 16, 16, 16);
    m_history->addWidget(m_historyFailure);
    m_pages->addWidget(m_history);
    layout->addWidget(m_pages, 1);
    // Connected after the tabs were added. QTabBar makes its first tab current by itself, so index
    // 0 is already set and no signal comes for it; the call below builds the form instead.
    connect(m_tabs, &QTabBar::currentChanged, this, &NotificationsAdminScreen::showTab);
    showTab(0);

    // The log is followed from the screen's opening, whichever tab shows.
    m_historyRead = new adminUi::LiveRead(NotificationFirestoreService::getNotificationHistoryStream(kHistoryLimit),
                                          std::function([this](const std::vector<docdb::Map> &documents) { m_historyDocuments = documents; }),
                                          this);
    // Connected before start(), so that the first result, or an early failure, is not missed. The
    // callback given to the read stores the documents, and this signal then has them shown.
    connect(m_historyRead, &adminUi::LiveRead::changed, this, &NotificationsAdminScreen::showHistory);
    m_historyRead->start();
}

NotificationsAdminScreen::~NotificationsAdminScreen() = default;

// Serves both the tab bar's signal and calls from code. Called with 1 while tab 0 is current, it
// changes the bar and returns; the signal calls it again with 1, and this time the pages are
// switched. The bar and the page thus change together by either route.
void NotificationsAdminScreen::showTab(int index)
{
    if (m_tabs->currentIndex() != index) {
        m_tabs->setCurrentIndex(index); // comes back here through currentChanged
        return;
    }
    if (index == 0) {
        // Made on demand, and not again while one exists, so a repeated call for tab 0 keeps what
        // has been typed.
        if (!m_compose) {
            m_compose = new ComposeTab(m_scope, m_composeHolder);
            m_composeHolder->layout()->addWidget(m_compose);
            // The form does not know about the tabs: it announces the send, and the screen decides
            // to bring up the log.
            connect(m_compose, &ComposeTab::sent, this, [this] { showTab(1); });
        }
        m_pages->setCurrentWidget(m_composeHolder);
        return;
    }
    // Leaving Compose discards its form: coming back starts afresh.
    if (m_compose)
        m_compose->deleteLater();
    // Forgotten at once, so that returning to Compose builds a new form. The old one is deleted
    // later, from the event loop, because this code can run inside the form's own sent signal,
    // with its send() still on the stack.
    m_compose = nullptr;
    m_pages->setCurrentWidget(m_history);
    showHistory();
}

// Picks the history page from the state of the live read. It runs on each change of the read and
// when the tab is opened, so the hidden page is kept current while Compose is showing.
void NotificationsAdminScreen::showHistory()
{
    // Tested first, so a failure wins over documents that arrived earlier: they stay in
    // m_historyDocuments, but the list is emptied and the message is shown instead.
    if (m_historyRead->failed()) {
        // A log that cannot be read says so: it is no empty log.
        m_historyModel->setDocuments({});
        adminUi::showInPlace(m_historyFailure, m_historyRead->failure(QStringLiteral("The notices sent"), m_historyFailure));
        m_history->setCurrentIndex(notificationComposer::kHistoryFailed);
        return;
    }
    // The optional is empty until the first documents arrive, which keeps "nothing received yet"
    // apart from "received, and there are none". The test also guards the dereferences below.
    if (m_historyRead->state() == adminUi::LiveRead::State::waiting || !m_historyDocuments) {
        m_history->setCurrentIndex(notificationComposer::kHistoryLoading);
        return;
    }
    if (m_historyDocuments->empty()) {
        m_historyModel->setDocuments({});
        m_history->setCurrentIndex(notificationComposer::kHistoryEmpty);
        return;
    }
    // The rows are put in before the page is shown, so the list does not appear with its former
    // contents.
    m_historyModel->setDocuments(*m_historyDocuments);
    m_history->setCurrentIndex(notificationComposer::kHistoryList);
}

} // namespace tolvex
