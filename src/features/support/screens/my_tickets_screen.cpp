/*
 * Shows the shop's support tickets as painted cards and lets the shop open a new one. Ticket lists
 * arrive from SupportService's stream, go through showTickets into TicketListModel, and are
 * measured and drawn by TicketCardDelegate, whose two methods must agree on fonts, widths and
 * gaps. A click on a card pushes the ticket's chat route. The "New Ticket" button runs a coroutine
 * that opens NewTicketDialog, waits for its result and pushes the same kind of route with the new
 * id. Both coroutines hold their widget through a QPointer, because it may be deleted while they
 * wait.
 */
#include "features/support/screens/my_tickets_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/utils/formatters.h"
#include "core/utils/plain_failure.h"
#include "features/support/services/support_service.h"
#include "features/support/widgets/ticket_paint.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/text_label.h"
#include "platform/ui/text_limit.h"
#include "platform/ui/wrapped_text.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// Page indexes of the screen's stacked widget. They hold only while the constructor adds its pages
// in this same order: loading, error, empty, list.
enum TicketsPage { kTicketsLoading, kTicketsError, kTicketsEmpty, kTicketsList };

constexpr int kTicketSubjectMax = 100;
constexpr int kTicketDescriptionMax = 1000;
// Margin and padding count on both sides of a card, so a 400 pixel viewport leaves 400 - 24 - 28 =
// 348 pixels for the content.
constexpr int kTicketCardMargin = 12;
constexpr int kTicketCardPad = 14;

// Builds the page shown for an empty list. It is returned without a parent, so the caller must put
// it into a container that takes ownership; its labels get their parent from the layout.
QWidget *noTickets()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("ticketsEmpty"));
    auto *column = new QVBoxLayout(page);
    column->addStretch();
    auto *icon = new QLabel;
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::supportAgent, QColor(0xBD, 0xBD, 0xBD), 64, page->devicePixelRatioF()));
    icon->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("No support tickets yet"));
    title->setStyleSheet(QStringLiteral("font-size: 16px;"));
    title->setAlignment(Qt::AlignCenter);
    auto *hint = new QLabel(QStringLiteral("Tap + to create a ticket if you need help"));
    hint->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(themeColors::css(themeColors::muted(page))));
    hint->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addSpacing(12);
    column->addWidget(title);
    column->addWidget(hint);
    column->addStretch();
    return page;
}

// A text with a character counter under it ("12/100").
QLabel *counterFor(QWidget *parent, const QString &name)
{
    auto *counter = new QLabel(parent);
    counter->setObjectName(name);
    counter->setAlignment(Qt::AlignRight);
    counter->setStyleSheet(QStringLiteral("font-size: 11px; color: %1;").arg(themeColors::css(themeColors::readable(parent, QColor(0x75, 0x75, 0x75)))));
    return counter;
}

} // namespace

// The whole list is replaced under a model reset, so indexes and row numbers taken before the call
// no longer stand for the same ticket. The swap must stay between the begin and end calls, or the
// view would keep row data that no longer matches the vector.
void TicketListModel::setTickets(std::vector<SupportTicket> tickets)
{
    beginResetModel();
    m_tickets = std::move(tickets);
    endResetModel();
}

// A flat list: a valid parent is a row, and rows have no children.
int TicketListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_tickets.size()); }

// Answers for one side's view of a ticket: the desk reads unreadAdmin, the store unreadStore, and
// a count of zero or below is not unread. The age text is worked out against the clock at each
// call, so it moves on only when the view asks again; a ticket without an update time gives an
// empty text.
QVariant TicketListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const SupportTicket &ticket = m_tickets[std::size_t(index.row())];
    const bool desk = m_side == Side::desk;
    const std::int64_t unread = desk ? ticket.unreadAdmin() : ticket.unreadStore();
    switch (role) {
    case Qt::DisplayRole: return ticket.subject();
    case Qt::AccessibleTextRole:
        return ui::isolated(ticket.subject()) + QStringLiteral(", ") + ticketText::statusLabel(ticket.status());
    case IdRole: return ticket.id();
    case UnreadRole: return unread > 0;
    case UnreadCountRole: return qlonglong(unread);
    case TimeAgoRole: return ticket.updatedAt() ? Formatters::timeAgo(*ticket.updatedAt(), Clock::now()) : QString();
    // A shorter tag list comes back whole. With four tags the desk gets the first three and the
    // store the first two.
    case TagsRole: return QStringList(ticket.tags().mid(0, desk ? 3 : 2));
    default: return {};
    }
}

namespace {

// The ticket's subject, on as many lines as it needs beside its status pill: a subject holds at
// most 100 characters, four lines on the narrowest card.
constexpr int kTicketSubjectLines = 4;

// Used for measuring and for painting alike. Unread subjects are bolder and so wider, and a
// different font in one of the two places would wrap the text differently from the height reserved
// for it.
QFont subjectFont(const QFont &base, bool unread) { return ui::Fonts::sized(base, 15, unread ? QFont::Bold : QFont::DemiBold); }

// Room left for the subject beside the unread dot (14 pixels with its gap) and the status pill
// (label width plus 20), with 8 pixels between text and pill. With 348 inner pixels and a label 40
// wide, an unread ticket gets 348 - 14 - 60 - 8 = 266 and a read one 280.
int subjectWidth(const QFont &base, const SupportTicket &ticket, bool unread, int innerWidth)
{
    const QFont pillFont = ui::Fonts::sized(base, 11, QFont::DemiBold);
    const int pill = QFontMetrics(pillFont).horizontalAdvance(ticketText::statusLabel(ticket.status())) + 20;
    return innerWidth - (unread ? 14 : 0) - pill - 8;
}

// Wraps the subject as paint will and counts the lines. An empty subject still takes one line, so
// the card keeps its shape.
int subjectHeight(const QFont &base, const SupportTicket &ticket, bool unread, int innerWidth)
{
    const QFont font = subjectFont(base, unread);
    const auto lines = ui::wrappedLines(ticket.subject(), font, subjectWidth(base, ticket, unread, innerWidth), kTicketSubjectLines);
    return std::max(1, int(lines.size())) * QFontMetrics(font).height();
}

} // namespace

QSize TicketCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The cast is unchecked: this delegate works only on a view whose model is a TicketListModel
    // itself, not a proxy around one. The same holds in paint.
    const auto *model = static_cast<const TicketListModel *>(index.model());
    const bool unread = index.data(TicketListModel::UnreadRole).toBool();
    // The viewport's width is preferred when the option names a view; the option's rectangle is
    // only the fallback. Widths under 200 count as 200, which keeps the inner width at 148 or
    // more.
    int width = option.rect.width();
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        width = view->viewport()->width();
    const int inner = std::max(200, width) - 2 * kTicketCardMargin - 2 * kTicketCardPad;
    const int subject = std::max(subjectHeight(option.font, model->ticketAt(index.row()), unread, inner), 22);
    const int message = QFontMetrics(ui::Fonts::sized(option.font, 13)).height() * 2;
    // Only the height depends on the ticket. The terms follow paint from top to bottom: padding,
    // subject, gap of 6, two message lines, gap of 8, tag row, gap of 8. A 22 pixel subject and 32
    // pixels of message give 28 + 22 + 6 + 32 + 8 + 22 + 8 = 126. A changed step in paint needs
    // the same change here.
    return QSize(320, 2 * kTicketCardPad + subject + 6 + message + 8 + 22 + 8);
}

void TicketCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const TicketListModel *>(index.model());
    const SupportTicket &ticket = model->ticketAt(index.row());
    const bool unread = index.data(TicketListModel::UnreadRole).toBool();
    // The painter is shared with the other rows, so pen, brush, font and render hint changes are
    // undone by the restore at the end.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect card = ticketPaint::card(painter, option, unread, kTicketCardMargin);
    const QColor base = QGuiApplication::palette().color(QPalette::Base);

    const QRect inner = card.adjusted(kTicketCardPad, kTicketCardPad, -kTicketCardPad, -kTicketCardPad);
    int x = inner.left();
    int y = inner.top();
    const QFont font = subjectFont(option.font, unread);
    const int lineHeight = QFontMetrics(font).height();
    // The dot is centred on the first subject line, not on the whole subject: with a line height
    // of 20 it covers y + 6 to y + 14. The shift of 14 is the one subjectWidth subtracts.
    if (unread) {
        painter->setBrush(AppColors::primary);
        painter->drawEllipse(QRect(x, y + lineHeight / 2 - 4, 8, 8));
        x += 14;
    }
    ticketPaint::statusPill(painter, option.font, ticket.status(), inner.right(), y);

    painter->setPen(option.palette.text().color());
    const int width = subjectWidth(option.font, ticket, unread, inner.width());
    const int subjectHeight = ui::drawWrapped(painter, ticket.subject(), font, QRect(x, y, width, lineHeight * kTicketSubjectLines),
                                              kTicketSubjectLines);
    // Moves below whichever is tallest: the drawn subject, one line of its font, or 22 pixels.
    // These are the same minimums that sizeHint reserves.
    y += std::max(std::max(subjectHeight, lineHeight), 22) + 6;

    const QFont messageFont = ui::Fonts::sized(option.font, 13);
    const QFontMetrics messageMetrics(messageFont);
    painter->setFont(messageFont);
    painter->setPen(readableShade(QColor(0x75, 0x75, 0x75), base));
    const QRect messageRect(inner.left(), y, inner.width(), messageMetrics.height() * 2);
    // Line breaks and runs of spaces become single spaces, so a message of many short lines still
    // fills the two preview lines.
    QString preview = ticket.lastMessage().simplified();
    // Measured in a rectangle far taller than two lines, so the result shows the height the full
    // text needs.
    const QRect needed = messageMetrics.boundingRect(QRect(0, 0, inner.width(), 10000), Qt::TextWordWrap, preview);
    // Each round drops a twentieth of what is left, but at least one character: 200 characters
    // lose 10, then 190 lose 9. This keeps long messages to few measurements, at the price of
    // cutting slightly more than needed, and the minimum of one makes the loop end for texts under
    // 20 characters.
    if (needed.height() > messageRect.height()) {
        // Two lines at most: cut the text until it fits, with an ellipsis.
        while (!preview.isEmpty()
               && messageMetrics.boundingRect(QRect(0, 0, inner.width(), 10000), Qt::TextWordWrap, preview + QStringLiteral("…")).height()
                      > messageRect.height())
            preview.chop(std::max<qsizetype>(1, preview.size() / 20));
        preview += QStringLiteral("…");
    }
    painter->drawText(messageRect, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, preview);
    // QRect::bottom() is top + height - 1, so a message at 40 with a height of 32 puts the tag row
    // at 79.
    y = messageRect.bottom() + 8;

    // Tags start at the left edge and the age is aligned right on the same row.
    ticketPaint::tagPills(painter, option.font, index.data(TicketListModel::TagsRole).toStringList(), inner.left(), y);
    painter->setPen(readableShade(QColor(0x9E, 0x9E, 0x9E), base));
    painter->drawText(QRect(inner.left(), y, inner.width(), 20), Qt::AlignRight | Qt::AlignVCenter,
                      index.data(TicketListModel::TimeAgoRole).toString());
    painter->restore();
}

// The options are built by a lambda called on the spot, because the base class needs them before
// this constructor's body runs.
NewTicketDialog::NewTicketDialog(QWidget *context) : ui::ModalDialog(context, [] {
    ui::DialogOptions options;
    options.maxWidth = 448;
    return options;
}())
{
    setObjectName(QStringLiteral("newTicketDialog"));
    auto *layout = new QVBoxLayout(panel());
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(8);
    auto *title = new QLabel(QStringLiteral("New Support Ticket"));
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    layout->addWidget(title);
    layout->addSpacing(6);

    layout->addWidget(new QLabel(QStringLiteral("Category")));
    m_category = new QComboBox;
    m_category->setObjectName(QStringLiteral("newTicketCategory"));
    // Each entry shows the label but carries the stored category name as its data, which is what
    // submit sends.
    for (const QString &category : ticketText::categories())
        m_category->addItem(ticketText::categoryLabel(category), category);
    // The default is found by name, so reordering the categories does not change it.
    m_category->setCurrentIndex(int(ticketText::categories().indexOf(QStringLiteral("general"))));
    layout->addWidget(m_category);

    layout->addWidget(new QLabel(QStringLiteral("Subject")));
    m_subject = new QLineEdit;
    m_subject->setObjectName(QStringLiteral("newTicketSubject"));
    m_subject->setPlaceholderText(QStringLiteral("Brief description of your issue"));
    ui::limitLength(m_subject, kTicketSubjectMax);
    layout->addWidget(m_subject);
    QLabel *subjectCount = counterFor(panel(), QStringLiteral("newTicketSubjectCount"));
    layout->addWidget(subjectCount);
    const auto countSubject = [this, subjectCount] {
        subjectCount->setText(QStringLiteral("%1/%2").arg(ui::characterCount(m_subject->text())).arg(kTicketSubjectMax));
    };
    connect(m_subject, &QLineEdit::textChanged, this, countSubject);
    // A subject longer than the field shows its start once the owner moves on, as the tickets'
    // list shows it, not the end the typing left in view.
    connect(m_subject, &QLineEdit::editingFinished, this, [this] { m_subject->setCursorPosition(0); });
    // No change signal has fired yet, so the first call is made by hand and shows "0/100".
    countSubject();

    layout->addWidget(new QLabel(QStringLiteral("Describe your issue")));
    m_description = new QPlainTextEdit;
    m_description->setObjectName(QStringLiteral("newTicketDescription"));
    m_description->setPlaceholderText(QStringLiteral("Please provide details so we can help you faster"));
    // Tab moves on to the next field instead of putting a tab character into the description.
    m_description->setTabChangesFocus(true);
    m_description->setFixedHeight(QFontMetrics(m_description->font()).lineSpacing() * 4 + 16);
    layout->addWidget(m_description);
    m_descriptionCount = counterFor(panel(), QStringLiteral("newTicketDescriptionCount"));
    layout->addWidget(m_descriptionCount);
    // At most 1000 characters: what goes beyond is cut off as it is typed or pasted.
    m_descriptionLimit = ui::limitLength(m_description, kTicketDescriptionMax);
    connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
        // Past the limit only until the cut that follows: the counter waits for it.
        const int count = ui::characterCount(m_description->toPlainText());
        if (count <= kTicketDescriptionMax)
            m_descriptionCount->setText(QStringLiteral("%1/%2").arg(count).arg(kTicketDescriptionMax));
    });
    m_descriptionCount->setText(QStringLiteral("0/%1").arg(kTicketDescriptionMax));

    m_error = ui::textLabel();
    m_error->setObjectName(QStringLiteral("newTicketError"));
    m_error->setWordWrap(true);
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::css(themeColors::readable(m_error, QColor(0xD3, 0x2F, 0x2F)))));
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("newTicketCancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    // While a request is running this button does nothing, since the ticket may already be on its
    // way.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (!m_busy)
            reject();
    });
    m_submit = new QPushButton(QStringLiteral("Submit"));
    m_submit->setObjectName(QStringLiteral("newTicketSubmit"));
    m_submit->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px;"
                                           " padding: 8px 18px; font-weight: 600; } QPushButton:disabled { background: #BDBDBD; }")
                                .arg(themeColors::fillForWhite(AppColors::primary).name()));
    connect(m_submit, &QPushButton::clicked, this, [this] { async::fireAndForget(submit(this), QStringLiteral("Open ticket")); });
    buttons->addWidget(cancel);
    buttons->addWidget(m_submit);
    layout->addLayout(buttons);
}

// Sends the ticket and closes the dialog on success. It is static and takes the QPointer by value,
// so the pointer lives in the coroutine and turns null if the dialog is deleted during the wait.
// Before the co_await the dialog must exist; after it, self has to be tested before any use.
QCoro::Task<> NewTicketDialog::submit(QPointer<NewTicketDialog> self)
{
    // Applies a cut still pending on the description. It has to come before the text is read, or
    // more than 1000 characters could be sent.
    self->m_descriptionLimit->settle();
    const QString subject = self->m_subject->text().trimmed();
    const QString description = self->m_description->toPlainText().trimmed();
    // Both texts are trimmed first, so one made of spaces alone counts as empty. The return is
    // silent: no error is shown and nothing is sent.
    if (subject.isEmpty() || description.isEmpty() || self->m_busy)
        co_return;
    if (!ui::isWholeText(subject) || !ui::isWholeText(description)) {
        // The database would refuse it: no connection would help.
        self->m_error->setText(QStringLiteral("The subject or description holds a broken character and cannot be sent. Delete it and try again."));
        self->m_error->show();
        co_return;
    }
    // Set before the wait begins, so a second click cannot open a second ticket.
    self->m_busy = true;
    self->m_submit->setEnabled(false);
    self->m_error->hide();
    // The chosen category becomes the new ticket's only tag, such as "general".
    QStringList tags{self->m_category->currentData().toString()};
    QCoro::Task<std::optional<QString>> opening = SupportService::createTicket(subject, description, std::move(tags));
    const std::optional<QString> id = co_await std::move(opening);
    if (!self)
        co_return;
    // Released before the result is looked at, so a failed attempt can be repeated.
    self->m_busy = false;
    self->m_submit->setEnabled(true);
    if (!id) {
        // What was typed stays for another try.
        self->m_error->setText(QStringLiteral("Could not open the ticket. Check your connection and try again."));
        self->m_error->show();
        co_return;
    }
    // The id must be stored before accept, because newTicket reads it once the dialog reports its
    // result.
    self->m_ticketId = *id;
    self->accept();
}

// Builds the pages, then starts listening. The router is kept by reference, also inside the back
// button's callback, so it must outlive the screen.
MyTicketsScreen::MyTicketsScreen(state::AppScope &, Navigator &router, QWidget *parent) : QWidget(parent), m_router(router)
{
    setObjectName(QStringLiteral("myTicketsScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new PageAppBar(QStringLiteral("Help & Support"), [&router] { router.back(); }, this));

    m_body = new QStackedWidget(this);
    // The first page added is the one a QStackedWidget shows, so the loading indicator stays until
    // the stream delivers a list or an error.
    m_body->addWidget(new LoadingIndicator);
    m_error = ui::textLabel();
    m_error->setObjectName(QStringLiteral("ticketsError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_body->addWidget(m_error);
    m_body->addWidget(noTickets());
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("ticketsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setMouseTracking(true);
    m_list->setSpacing(2);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // A card's height follows its width (a long subject takes more lines on a narrow window).
    m_list->setResizeMode(QListView::Adjust);
    m_list->setStyleSheet(QStringLiteral("#ticketsList { background: transparent; }"));
    // A Qt view does not own its model or delegate; giving both the list as parent ties their
    // lifetime to it.
    m_model = new TicketListModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new TicketCardDelegate(m_list));
    // Shared by pointer clicks and by activation, which covers the Enter key. A ticket with id
    // "a1" leads to "/support/a1".
    const auto open = [this](const QModelIndex &index) {
        if (index.isValid())
            m_router.push(QStringLiteral("/support/") + index.data(TicketListModel::IdRole).toString());
    };
    connect(m_list, &QListView::clicked, this, open);
    connect(m_list, &QListView::activated, this, open);
    m_body->addWidget(m_list);
    layout->addWidget(m_body, 1);

    // The floating "New Ticket" button at the lower right.
    auto *fab = new QPushButton(ui::Icons::icon(ui::Icon::add, Qt::white), QStringLiteral("New Ticket"), this);
    fab->setObjectName(QStringLiteral("newTicketButton"));
    fab->setCursor(Qt::PointingHandCursor);
    fab->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 16px;"
                                      " padding: 14px 20px; font-weight: 600; }")
                           .arg(themeColors::fillForWhite(AppColors::primary).name()));
    connect(fab, &QPushButton::clicked, this, [this] { async::fireAndForget(newTicket(this), QStringLiteral("New ticket")); });
    auto *fabRow = new QHBoxLayout;
    fabRow->setContentsMargins(16, 8, 16, 16);
    fabRow->addStretch(1);
    fabRow->addWidget(fab);
    layout->addLayout(fabRow);

    // Comes last because both callbacks use the model, the stack and the error label. They capture
    // this, and the subscription is kept as a member of the screen. An error is not final: the
    // next list that arrives switches the page back through showTickets.
    m_tickets = SupportService::getMyTicketsStream().listen([this](const std::vector<SupportTicket> &tickets) { showTickets(tickets); },
                                                            [this](const QString &error) {
                                                                m_error->setText(QStringLiteral("Error: ") + plainFailureText(error, QStringLiteral("Support tickets read")));
                                                                m_body->setCurrentIndex(kTicketsError);
                                                            });
}

MyTicketsScreen::~MyTicketsScreen() = default;

// Takes each delivery as the complete list, not as a change to the last one, and picks the empty
// or list page from it.
void MyTicketsScreen::showTickets(const std::vector<SupportTicket> &tickets)
{
    m_model->setTickets(tickets);
    m_body->setCurrentIndex(tickets.empty() ? kTicketsEmpty : kTicketsList);
}

// Runs the dialog without blocking the event loop, so the screen behind it can still receive
// tickets or be destroyed during the wait.
QCoro::Task<> MyTicketsScreen::newTicket(QPointer<MyTicketsScreen> self)
{
    auto *dialog = new NewTicketDialog(self);
    // The dialog deletes itself once closed, so it is reached through the guard, not the raw
    // pointer, after the wait.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<NewTicketDialog> guard(dialog);
    dialog->open();
    const int result = co_await ui::dialogResult(dialog);
    // Three ways to end without a new route: the screen is gone, the dialog was not accepted, or
    // it was deleted before its ticket id could be read.
    if (!self || result != ui::ModalDialog::Accepted || !guard)
        co_return;
    self->m_router.push(QStringLiteral("/support/") + guard->ticketId());
}

} // namespace tolvex
