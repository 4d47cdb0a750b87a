/*
 * Follows one support ticket live in a narrow panel, where the operator can change its status,
 * priority and tags or write to the store. The constructor lays out a loading and a failure page
 * and starts a LiveRead; an answer is stored in m_ticket, then changed() runs showTicket(), which
 * picks the page, builds the controls for the first ticket and fills them through apply(). Edits
 * run as coroutines that send the change to AdminFirestoreService and restore the controls when it
 * is refused. m_ticket is the shared state: the live read replaces it, and toggleTag() changes it
 * ahead of the server.
 */
#include "features/super_admin/widgets/ticket_sidebar.h"

#include "core/design/app_colors.h"
#include "core/services/payment_link_service.h"
#include "features/super_admin/services/admin_firestore_service.h"
#include "features/super_admin/widgets/admin_widgets.h"
#include "features/super_admin/widgets/live_read.h"
#include "features/support/services/support_service.h"
#include "platform/async/async.h"
#include "platform/os/desktop.h"
#include "platform/ui/chips.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/icons.h"
#include "platform/ui/selectable_text.h"
#include "platform/ui/steady_scroll_area.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace tolvex {

namespace ticketSidebar {

constexpr int kLabelWidth = 60;

// Encoded here so that "&", "=", "+" and "#" in a subject stay part of it.
QString encoded(const QString &text) { return QString::fromLatin1(QUrl::toPercentEncoding(text)); }

QLabel *heading(const QString &text, const QString &style, QWidget *parent)
{
    auto *label = ui::textLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setStyleSheet(QStringLiteral("color: rgba(0,0,0,0.12);"));
    return line;
}

// A label in a 60-pixel column beside its content.
QWidget *labelled(const QString &label, QWidget *content, QWidget *parent, Qt::Alignment alignment = Qt::AlignTop)
{
    // The row takes over `content`, which may have been made without a parent, as infoValue() and
    // dropdown() do.
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 3, 0, 3);
    layout->setSpacing(6);
    auto *name = ui::textLabel(label, row);
    // The same fixed width in each row lines the contents up below one another.
    name->setFixedWidth(kLabelWidth);
    name->setStyleSheet(QStringLiteral("font-size: 12px; color: %1;").arg(themeColors::readable(row, QColor(0x75, 0x75, 0x75)).name()));
    layout->addWidget(name, 0, alignment);
    content->setParent(row);
    layout->addWidget(content, 1, alignment);
    return row;
}

QLabel *infoValue(const QString &objectName)
{
    auto *value = ui::textLabel();
    value->setObjectName(objectName);
    value->setWordWrap(true);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value->setStyleSheet(QStringLiteral("font-size: 12px;"));
    return value;
}

// Each entry is a pair of stored value and shown label. The value goes into the item's data, where
// findData() and itemData() work with it, so labels can change without touching what is written.
QComboBox *dropdown(const QString &objectName, const std::vector<std::pair<QString, QString>> &entries)
{
    auto *box = new QComboBox;
    box->setObjectName(objectName);
    // Dense, and no wider than the panel's column.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // With the size policy above, the width follows this number and not the longest label.
    box->setMinimumContentsLength(8);
    for (const auto &[value, label] : entries)
        box->addItem(label, value);
    return box;
}

// The indexes of the pages in m_stack, so the order must match the addWidget() calls: loading and
// failure in the constructor, the ticket last, in build().
enum Page { kLoadingPage, kFailurePage, kTicketPage };

} // namespace ticketSidebar

TicketSidebar::TicketSidebar(QString ticketId, QWidget *parent) : QWidget(parent), m_ticketId(std::move(ticketId))
{
    setObjectName(QStringLiteral("ticketSidebar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->addWidget(new LoadingIndicator);
    m_failure = new QWidget;
    adminUi::column(m_failure)->setContentsMargins(8, 16, 8, 16);
    m_stack->addWidget(m_failure);
    layout->addWidget(m_stack);

    // A ticket that cannot be read says so, as the desk's list does, rather than spin.
    m_read = new adminUi::LiveRead(SupportService::getTicketStream(m_ticketId, docdb::Source::Server),
                                   std::function([this](const std::optional<SupportTicket> &ticket) { m_ticket = ticket; }), this);
    connect(m_read, &adminUi::LiveRead::changed, this, &TicketSidebar::showTicket);
    // Comes after connect(), because an answer may arrive while start() still runs. This first
    // start() emits nothing of its own, as the state is waiting already; the stack shows the
    // loading page because it was added first.
    m_read->start();
}

void TicketSidebar::showTicket()
{
    // Asked before m_ticket, so a failed read covers a ticket shown earlier. That ticket is kept:
    // after "Retry" the state is waiting, no longer failed, and the panel shows it again until the
    // new answer comes.
    if (m_read->failed()) {
        adminUi::showInPlace(m_failure, m_read->failure(QStringLiteral("The ticket"), m_failure));
        m_stack->setCurrentIndex(ticketSidebar::kFailurePage);
        return;
    }
    if (!m_ticket) {
        m_stack->setCurrentIndex(ticketSidebar::kLoadingPage);
        return;
    }
    // m_content doubles as the mark that the controls exist. They are built once and refilled
    // after that, so later answers keep the scroll position and the widgets.
    if (!m_content)
        build();
    apply(*m_ticket);
    m_stack->setCurrentIndex(ticketSidebar::kTicketPage);
}

TicketSidebar::~TicketSidebar() = default;

void TicketSidebar::build()
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("ticketSidebarScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Called before the content is set, so that the first layout already has the steady width.
    ui::keepContentWidthSteady(scroll); // wrapped texts would take the bar away again
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("ticketSidebarContent"));
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(6);

    column->addWidget(ticketSidebar::heading(QStringLiteral("Ticket Details"),
                              QStringLiteral("font-size: 15px; font-weight: bold; color: %1;").arg(themeColors::readable(m_content, AppColors::primary).name()),
                              m_content));
    m_store = ticketSidebar::infoValue(QStringLiteral("sidebarStore"));
    m_email = ticketSidebar::infoValue(QStringLiteral("sidebarEmail"));
    // A user id is one long word that the desk copies into a search: it wraps inside the panel,
    // whole, and can be selected.
    m_storeId = new ui::SelectableText;
    m_storeId->setObjectName(QStringLiteral("sidebarStoreId"));
    QFont idFont = m_storeId->font();
    idFont.setPixelSize(12);
    m_storeId->setFont(idFont);
    column->addWidget(ticketSidebar::labelled(QStringLiteral("Store"), m_store, m_content));
    column->addWidget(ticketSidebar::labelled(QStringLiteral("Email"), m_email, m_content));
    column->addWidget(ticketSidebar::labelled(QStringLiteral("ID"), m_storeId, m_content));
    column->addWidget(ticketSidebar::divider(m_content));

    std::vector<std::pair<QString, QString>> statuses;
    // This order is the order in the dropdown. A status missing here could not be found by
    // apply(), which would leave the box without a selection.
    for (TicketStatus status : {TicketStatus::open, TicketStatus::inProgress, TicketStatus::resolved, TicketStatus::closed})
        statuses.emplace_back(ticketText::statusName(status), ticketText::statusLabel(status));
    m_status = ticketSidebar::dropdown(QStringLiteral("sidebarStatus"), statuses);
    std::vector<std::pair<QString, QString>> priorities;
    for (TicketPriority priority : {TicketPriority::low, TicketPriority::medium, TicketPriority::high, TicketPriority::urgent})
        priorities.emplace_back(ticketText::priorityName(priority), ticketText::priorityLabel(priority));
    m_priority = ticketSidebar::dropdown(QStringLiteral("sidebarPriority"), priorities);
    column->addWidget(ticketSidebar::labelled(QStringLiteral("Status"), m_status, m_content, Qt::AlignVCenter));
    column->addWidget(ticketSidebar::labelled(QStringLiteral("Priority"), m_priority, m_content, Qt::AlignVCenter));
    // Only a choice the operator makes writes: `activated` is not sent for the live updates.
    connect(m_status, &QComboBox::activated, this, [this](int row) {
        // The stored name is read now, at the choice; the coroutine gets its own copy and does not
        // depend on the box later.
        async::fireAndForget(changeStatus(this, m_status->itemData(row).toString()), QStringLiteral("Ticket status"));
    });
    connect(m_priority, &QComboBox::activated, this, [this](int row) {
        async::fireAndForget(changePriority(this, m_priority->itemData(row).toString()), QStringLiteral("Ticket priority"));
    });
    column->addWidget(ticketSidebar::divider(m_content));

    column->addWidget(ticketSidebar::heading(QStringLiteral("Tags"), QStringLiteral("font-weight: 600; color: palette(placeholder-text);"), m_content));
    auto *tags = new QWidget(m_content);
    auto *flow = new ui::FlowLayout(tags, 6, 6);
    // Chips exist for these categories only. Another tag on the ticket has no chip, yet survives a
    // toggle, because toggleTag() starts from the ticket's full list.
    for (const QString &category : ticketText::categories()) {
        auto *chip = new ui::FilterChip(category, tags);
        chip->setObjectName(QStringLiteral("sidebarTag_") + category);
        chip->setStyleSheet(QStringLiteral("font-size: 11px;"));
        connect(chip, &ui::FilterChip::clicked, this, [this, category](bool selected) {
            async::fireAndForget(toggleTag(this, category, selected), QStringLiteral("Ticket tags"));
        });
        flow->addWidget(chip);
        m_tags.push_back(chip);
    }
    column->addWidget(tags);
    column->addWidget(ticketSidebar::divider(m_content));

    m_created = ticketSidebar::infoValue(QStringLiteral("sidebarCreated"));
    m_updated = ticketSidebar::infoValue(QStringLiteral("sidebarUpdated"));
    m_closed = ticketSidebar::infoValue(QStringLiteral("sidebarClosed"));
    column->addWidget(ticketSidebar::labelled(QStringLiteral("Created"), m_created, m_content));
    column->addWidget(ticketSidebar::labelled(QStringLiteral("Updated"), m_updated, m_content));
    // The row is kept as well as the value, so that apply() can hide label and date together.
    m_closedRow = ticketSidebar::labelled(QStringLiteral("Closed"), m_closed, m_content);
    column->addWidget(m_closedRow);
    column->addWidget(ticketSidebar::divider(m_content));

    column->addWidget(ticketSidebar::heading(QStringLiteral("Contact Store"), QStringLiteral("font-weight: 600;"), m_content));
    auto *contact = new QHBoxLayout;
    contact->setSpacing(8);
    auto *mail = new QPushButton(ui::Icons::icon(ui::Icon::email, palette().color(QPalette::ButtonText)), QStringLiteral("Email"));
    mail->setObjectName(QStringLiteral("sidebarEmailButton"));
    mail->setProperty("variant", QStringLiteral("outlined"));
    mail->setStyleSheet(QStringLiteral("padding: 8px 6px;"));
    auto *whatsApp = new QPushButton(ui::Icons::icon(ui::Icon::chat, QColor(0x2E, 0x7D, 0x32)), QStringLiteral("WhatsApp"));
    whatsApp->setObjectName(QStringLiteral("sidebarWhatsAppButton"));
    whatsApp->setProperty("variant", QStringLiteral("outlined"));
    whatsApp->setStyleSheet(QStringLiteral("padding: 8px 6px;"));
    // The ticket is read at the click, not captured here, so the link carries its latest subject
    // and address.
    connect(mail, &QPushButton::clicked, this, [this] {
        if (m_ticket)
            os::Desktop::openUrl(mailLink(*m_ticket));
    });
    connect(whatsApp, &QPushButton::clicked, this, [this] {
        if (m_ticket)
            os::Desktop::openUrl(whatsAppLink(*m_ticket));
    });
    contact->addWidget(mail, 1);
    contact->addWidget(whatsApp, 1);
    column->addLayout(contact);
    column->addStretch(1);

    // The scroll area takes ownership of m_content, which has its layout and children by now.
    scroll->setWidget(m_content);
    // The third page, and so kTicketPage; a page added to the stack before this one would shift
    // that index.
    m_stack->addWidget(scroll);
}

// Runs for each ticket shown and again after a refused change, so it sets every control from the
// ticket and leaves nothing of the operator's rejected choice. It needs the controls from build().
void TicketSidebar::apply(const SupportTicket &ticket)
{
    const SupportTicket::Fields &f = ticket.fields();
    m_store->setText(f.storeName);
    m_email->setText(f.storeEmail);
    m_storeId->setText(f.storeId);
    // Found by stored name, not by the enum's number, so the order of the entries is free.
    // findData() gives -1 for an unknown name, which clears the selection.
    m_status->setCurrentIndex(m_status->findData(ticketText::statusName(f.status)));
    m_priority->setCurrentIndex(m_priority->findData(ticketText::priorityName(f.priority)));
    for (ui::FilterChip *chip : m_tags) {
        // Keeps whatever setSelected() emits from reaching toggleTag(), where showing a ticket
        // would turn into a write.
        const QSignalBlocker quiet(chip);
        chip->setSelected(f.tags.contains(chip->text()));
    }
    m_created->setText(f.createdAt ? formatDate(*f.createdAt) : QStringLiteral("-"));
    m_updated->setText(f.updatedAt ? formatDate(*f.updatedAt) : QStringLiteral("-"));
    m_closed->setText(f.closedAt ? formatDate(*f.closedAt) : QString());
    // A ticket without a closing time, such as one opened again, loses the whole row.
    m_closedRow->setVisible(f.closedAt.has_value());
}

// The parameters are taken by value, since references could dangle once the coroutine is
// suspended. `self` is a QPointer because the panel may be closed during the write: it is valid up
// to co_await, as the call comes from the panel's own signal, and must be checked after it.
QCoro::Task<> TicketSidebar::changeStatus(QPointer<TicketSidebar> self, QString status)
{
    // Picking the status the ticket already has writes nothing.
    if (!self->m_ticket || ticketText::statusName(self->m_ticket->status()) == status)
        co_return;
    // On success m_ticket is left alone: the new status comes back through the live read.
    const bool changed = co_await AdminFirestoreService::updateTicketStatus(self->m_ticketId, status);
    // A refused change leaves the ticket as it was: show it so again.
    if (self && !changed && self->m_ticket)
        self->apply(*self->m_ticket);
}

QCoro::Task<> TicketSidebar::changePriority(QPointer<TicketSidebar> self, QString priority)
{
    if (!self->m_ticket || ticketText::priorityName(self->m_ticket->priority()) == priority)
        co_return;
    const bool changed = co_await AdminFirestoreService::updateTicketPriority(self->m_ticketId, priority);
    // Uses m_ticket as it is now, not as it was before the wait: an update that arrived meanwhile
    // is shown, not undone.
    if (self && !changed && self->m_ticket)
        self->apply(*self->m_ticket);
}

QCoro::Task<> TicketSidebar::toggleTag(QPointer<TicketSidebar> self, QString tag, bool selected)
{
    if (!self->m_ticket)
        co_return;
    // A full copy, to go back to if the write is refused.
    const SupportTicket before = *self->m_ticket;
    SupportTicket::Fields fields = before.fields();
    if (selected)
        fields.tags.append(tag);
    else
        fields.tags.removeOne(tag);
    // The next toggle builds on this one even before the live ticket has caught up.
    self->m_ticket = SupportTicket(fields);
    // The whole list is sent, not the one change, which is why m_ticket had to be updated first.
    // With tags [A], adding B and then quickly C sends [A, B] and [A, B, C]; from the old ticket
    // the second write would be [A, C] and lose B.
    const bool changed = co_await AdminFirestoreService::updateTicketTags(self->m_ticketId, fields.tags);
    if (self && !changed) {
        self->m_ticket = before;
        self->apply(before);
    }
}

// An id of eight characters or fewer comes back whole.
QString TicketSidebar::shortId(const QString &ticketId) { return ticketId.left(8); }

QString TicketSidebar::formatDate(Timestamp at)
{
    const QDateTime local = at.toLocalDateTime();
    // Day first, with day and month unpadded and the year in four digits: 5 March 2025 at 15:07
    // gives "5/3/2025 15:07".
    return QStringLiteral("%1/%2/%3 %4")
        .arg(local.date().day())
        .arg(local.date().month())
        .arg(local.date().year(), 4, 10, QLatin1Char('0'))
        .arg(local.time().toString(QStringLiteral("HH:mm")));
}

// The part before the @ takes no "?", "&", "%" or comma, which have a meaning in a mailto link.
// The domain needs at least one dot, and none of its labels may begin or end with a hyphen.
bool TicketSidebar::isPlainEmail(const QString &email)
{
    // One address of the usual characters: nothing that could add recipients, headers or a
    // query to the link.
    static const QRegularExpression plain(QStringLiteral(
        R"(^[A-Za-z0-9.!$'*+/=^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?(?:\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+$)"));
    // The length is tested first, so a very long text never reaches the pattern. An empty one
    // fails the pattern.
    return email.size() <= 254 && plain.match(email).hasMatch();
}

QUrl TicketSidebar::mailLink(const SupportTicket &ticket)
{
    using ticketSidebar::encoded;
    const SupportTicket::Fields &f = ticket.fields();
    // Both values go in with a single arg() call, which does not look at inserted text again: a
    // subject holding "%2" stays as written, where chained calls would put the id into it.
    const QString subject = QStringLiteral("Re: %1 [Ticket #%2]").arg(f.subject, shortId(f.id));
    const QString body = QStringLiteral("Hi %1,\n\nRegarding your support ticket: %2\n\n").arg(f.storeName, f.subject);
    QUrl link;
    link.setScheme(QStringLiteral("mailto"));
    // A stored address that is not one plain address opens the mail program without recipient.
    if (isPlainEmail(f.storeEmail))
        link.setPath(f.storeEmail);
    QUrlQuery query;
    // A subject part "A & B" is handed over as "A%20%26%20B"; with a bare "&" the mail program
    // would take the rest for another field.
    query.addQueryItem(QStringLiteral("subject"), encoded(subject));
    query.addQueryItem(QStringLiteral("body"), encoded(body));
    link.setQuery(query);
    return link;
}

QUrl TicketSidebar::whatsAppLink(const SupportTicket &ticket)
{
    const SupportTicket::Fields &f = ticket.fields();
    const QString message = QStringLiteral("Hi %1, this is regarding your support ticket: %2 [#%3]").arg(f.storeName, f.subject, shortId(f.id));
    // The link names no phone number, so WhatsApp has the operator pick the chat and only the
    // message is filled in.
    QUrl link(QStringLiteral("https://wa.me/"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("text"), ticketSidebar::encoded(message));
    link.setQuery(query);
    return link;
}

} // namespace tolvex
