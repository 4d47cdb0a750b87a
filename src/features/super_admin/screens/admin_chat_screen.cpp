/*
 * Builds the support desk's page for one ticket from a title bar, the chat and a details panel.
 * The constructor creates the widgets, lets placeSidePanel choose the form for the width, and
 * subscribes last to the ticket's stream, whose reports fill the title and subtitle. Replies and
 * read marks leave the chat through callbacks to AdminFirestoreService. Each resize runs
 * placeSidePanel again, which shows either the panel or the button that opens the same details in
 * a sheet.
 */
#include "features/super_admin/screens/admin_chat_screen.h"

#include "core/design/app_colors.h"
#include "features/super_admin/services/admin_firestore_service.h"
#include "features/super_admin/widgets/ticket_sidebar.h"
#include "features/support/services/support_service.h"
#include "features/support/widgets/chat_screen.h"
#include "platform/async/async.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "platform/ui/bottom_sheet.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

// Without an identity client, with nobody signed in, or with both fields empty, the name is
// "Admin".
QString AdminChatScreen::senderName(state::AppScope &scope)
{
    auto *identity = scope.find<identity::IdentityClient>();
    const std::optional<identity::User> user = identity ? identity->currentUser() : std::nullopt;
    if (user && !user->displayName.isEmpty())
        return user->displayName;
    if (user && !user->email.isEmpty())
        return user->email;
    return QStringLiteral("Admin");
}

AdminChatScreen::AdminChatScreen(state::AppScope &scope, Navigator &router, QString ticketId, QWidget *parent)
    : QWidget(parent), m_ticketId(std::move(ticketId))
{
    setObjectName(QStringLiteral("adminChatScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The router is captured by reference, so it has to outlive the page.
    m_appBar = new PageAppBar(QStringLiteral("Support Chat"), [&router] { router.back(); }, this);
    m_subtitle = ui::textLabel();
    m_subtitle->setObjectName(QStringLiteral("adminChatSubtitle"));
    m_subtitle->setStyleSheet(QStringLiteral("font-size: 12px; color: palette(placeholder-text);"));
    m_subtitle->hide();
    m_appBar->addAction(m_subtitle);
    layout->addWidget(m_appBar);

    m_body = new QWidget(this);
    auto *row = new QHBoxLayout(m_body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The name is read when a reply goes out, so a changed profile name applies at once.
    state::AppScope *scopePtr = &scope;
    m_chat = new ChatScreen(
        m_ticketId, QStringLiteral("admin"),
        [scopePtr](QString ticketId, QString text) -> QCoro::Task<bool> {
            // Read before the first co_await on purpose: a coroutine lambda's captures stay in the
            // lambda object, which may go with the chat while a reply is being sent. The ticket id
            // and the text are parameters and live in the coroutine itself.
            QString name = senderName(*scopePtr);
            co_return co_await AdminFirestoreService::sendAdminMessage(std::move(name), std::move(text), std::move(ticketId));
        },
        [ticketId = m_ticketId] { async::fireAndForget(AdminFirestoreService::markTicketReadAdmin(ticketId), QStringLiteral("Desk read mark")); },
        m_body);
    // Only the chat stretches, so it takes what the fixed widths leave: at 800 pixels that is 800
    // - 1 - 280 = 519.
    row->addWidget(m_chat, 1);
    m_rule = new QFrame(m_body);
    m_rule->setObjectName(QStringLiteral("adminChatRule"));
    m_rule->setFixedWidth(1);
    m_rule->setStyleSheet(QStringLiteral("background: rgba(0,0,0,0.12);"));
    row->addWidget(m_rule);
    m_sidebar = new TicketSidebar(m_ticketId, m_body);
    m_sidebar->setFixedWidth(kSidePanelWidth);
    row->addWidget(m_sidebar);
    layout->addWidget(m_body, 1);

    // The narrow form's way to the side panel: at the end of the page's bar, where it covers no
    // message of the chat.
    m_infoButton = new QToolButton(m_appBar);
    m_infoButton->setObjectName(QStringLiteral("ticketInfoButton"));
    m_infoButton->setToolTip(QStringLiteral("Ticket details"));
    m_infoButton->setIcon(ui::Icons::icon(ui::Icon::info, Qt::white));
    m_infoButton->setIconSize(QSize(20, 20));
    m_infoButton->setFixedSize(40, 40);
    m_infoButton->setCursor(Qt::PointingHandCursor);
    m_infoButton->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 12px; }")
                                    .arg(themeColors::fillForWhite(AppColors::primary).name()));
    connect(m_infoButton, &QToolButton::clicked, this, &AdminChatScreen::openInfoSheet);
    m_appBar->addAction(m_infoButton);
    // Has to come after the rule, the sidebar and the button are created, since it shows or hides
    // all three.
    placeSidePanel();

    // Subscribed once the widgets exist that the callbacks write to. The subscription is the last
    // member and so is destroyed first, before the base class deletes those widgets.
    m_ticket = SupportService::getTicketStream(m_ticketId, docdb::Source::Server).listen(
        [this](const std::optional<SupportTicket> &ticket) {
            // A report without a ticket brings back the general title and hides the subtitle, just
            // as a failed read does.
            m_appBar->setTitle(ticket ? ticket->subject() : QStringLiteral("Support Chat"));
            m_subtitle->setText(ticket ? ui::isolated(ticket->fields().storeName) + QStringLiteral(" • ") + ticketText::statusLabel(ticket->status())
                                       : QString());
            m_subtitle->setVisible(ticket.has_value());
        },
        [this](const QString &) {
            m_appBar->setTitle(QStringLiteral("Support Chat"));
            m_subtitle->hide();
        });
}

AdminChatScreen::~AdminChatScreen() = default;

QString AdminChatScreen::titleText() const
{
    // Finds the bar's label by its object name, so renaming that label would make this return an
    // empty text.
    const auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("pageTitle"));
    return title ? title->text() : QString();
}

// Tests isHidden() rather than isVisible(), which is also false while the page itself is not on
// screen.
QString AdminChatScreen::subtitleText() const { return m_subtitle->isHidden() ? QString() : m_subtitle->text(); }

void AdminChatScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeSidePanel();
}

void AdminChatScreen::placeSidePanel()
{
    // The limit itself counts as wide: 800 shows the panel, 799 the button.
    const bool wide = width() >= kSidePanelFrom;
    m_rule->setVisible(wide);
    m_sidebar->setVisible(wide);
    m_infoButton->setVisible(!wide);
    // Widened while the details are open in their sheet: the panel beside the chat shows them now.
    if (wide && m_infoSheet)
        m_infoSheet->dismiss();
}

void AdminChatScreen::openInfoSheet()
{
    ui::BottomSheetOptions options;
    options.heightFactor = 0.6;
    options.dragHeightRange = std::make_pair(0.3, 0.9);
    options.isScrollControlled = true;
    // The sheet gets a sidebar of its own, as the one in the row stays there hidden. The pointer
    // kept here turns null when the sheet is deleted, so placeSidePanel dismisses only one that
    // still exists.
    m_infoSheet = ui::BottomSheet::open(this, new TicketSidebar(m_ticketId), options);
}

} // namespace tolvex
