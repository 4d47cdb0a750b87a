/*
 * Shows one support ticket as a page: an app bar with title, status and menu above a ChatScreen
 * that runs the thread by itself. Two flows meet here. The live ticket from SupportService
 * rewrites the title and the status label whenever a value or an error arrives. The menu starts
 * askToClose, which waits for the dialog's answer and then calls closeTicket; the change comes
 * back through the live ticket, so the screen does not set the closed state itself.
 */
#include "features/support/screens/ticket_chat_screen.h"

#include "features/support/services/support_service.h"
#include "features/support/widgets/chat_screen.h"
#include "platform/async/async.h"
#include "platform/ui/icons.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/navigator.h"
#include "shared/widgets/page_app_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// "Close Ticket?": answers true only for "Close".
QCoro::Task<bool> confirmTicketClose(QWidget *context)
{
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("closeTicketDialog"));
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *heading = new QLabel(QStringLiteral("Close Ticket?"));
    heading->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(heading);
    auto *text = new QLabel(QStringLiteral("This will close the support ticket. You can always create a new one."));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("closeTicketCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *close = new QPushButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("closeTicketConfirm"));
    close->setDefault(true);
    // content is not yet in a dialog when these handlers are connected; each one looks its dialog
    // up at the click.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->reject(); });
    QObject::connect(close, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->accept(); });
    buttons->addWidget(cancel);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    ui::DialogOptions options;
    options.maxWidth = 400;
    const int result = co_await ui::showDialog(context, content, options);
    co_return result == ui::ModalDialog::Accepted;
}

} // namespace

TicketChatScreen::TicketChatScreen(state::AppScope &, Navigator &router, QString ticketId, QWidget *parent)
    : QWidget(parent), m_ticketId(std::move(ticketId))
{
    setObjectName(QStringLiteral("ticketChatScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // router is captured by reference, so the Navigator must outlive this screen.
    m_appBar = new PageAppBar(QStringLiteral("Support Chat"), [&router] { router.back(); }, this);
    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("ticketChatStatus"));
    m_status->setStyleSheet(QStringLiteral("font-size: 12px; color: palette(placeholder-text);"));
    m_status->hide();
    m_appBar->addAction(m_status);
    auto *more = new QToolButton;
    more->setObjectName(QStringLiteral("ticketChatMenuButton"));
    more->setIcon(ui::Icons::icon(ui::Icon::moreVert, palette().color(QPalette::ButtonText)));
    more->setPopupMode(QToolButton::InstantPopup);
    more->setAutoRaise(true);
    // QToolButton::setMenu does not take ownership, so the button is made the menu's parent and
    // deletes it.
    auto *menu = new QMenu(more);
    QAction *close = menu->addAction(ui::Icons::icon(ui::Icon::checkCircle, palette().color(QPalette::ButtonText)),
                                     QStringLiteral("Close Ticket"));
    close->setObjectName(QStringLiteral("closeTicketAction"));
    connect(close, &QAction::triggered, this, [this] { async::fireAndForget(askToClose(this), QStringLiteral("Close ticket")); });
    more->setMenu(menu);
    m_appBar->addAction(more);
    layout->addWidget(m_appBar);

    // The "store" role makes ChatScreen read the local source, send through
    // SupportService::sendMessage and mark the thread read on its first show.
    m_chat = new ChatScreen(m_ticketId, QStringLiteral("store"));
    layout->addWidget(m_chat, 1);

    // The title follows the ticket; it stays "Support Chat" while the ticket cannot be read.
    m_ticket = SupportService::getTicketStream(m_ticketId).listen(
        [this](const std::optional<SupportTicket> &ticket) {
            // An empty optional means there is no ticket document: default title, and a label both
            // emptied and hidden.
            m_appBar->setTitle(ticket ? ticket->subject() : QStringLiteral("Support Chat"));
            m_status->setText(ticket ? ticketText::statusLabel(ticket->status()) : QString());
            m_status->setVisible(ticket.has_value());
        },
        [this](const QString &) {
            // The label keeps its old text here and is only hidden, which is why statusText has to
            // test isHidden first.
            m_appBar->setTitle(QStringLiteral("Support Chat"));
            m_status->hide();
        });
}

// Members go before the QWidget base, so m_ticket is destroyed while the app bar and label that
// its callbacks use still exist.
TicketChatScreen::~TicketChatScreen() = default;

QString TicketChatScreen::titleText() const
{
    const auto *title = m_appBar->findChild<QLabel *>(QStringLiteral("pageTitle"));
    return title ? title->text() : QString();
}

// isHidden reports the label's own state, so the text is also returned before the screen itself is
// shown; isVisible would be false then.
QString TicketChatScreen::statusText() const { return m_status->isHidden() ? QString() : m_status->text(); }

QCoro::Task<> TicketChatScreen::askToClose(QPointer<TicketChatScreen> self)
{
    // The screen may be destroyed while the dialog is open; the QPointer then turns null, and self
    // must not be used before the check below.
    const bool yes = co_await confirmTicketClose(self);
    if (!self || !yes)
        co_return;
    // The outcome shows through the live title and thread.
    const QString ticketId = self->m_ticketId;
    co_await SupportService::closeTicket(ticketId);
}

} // namespace tolvex
