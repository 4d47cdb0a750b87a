/*
 * Draws a support thread and sends replies for either side, the "store" or the "admin" role.
 * Messages arrive from the stream through showThread and go into ChatThreadModel, which derives a
 * row's day line and side; ChatBubbleDelegate measures and paints with one shared layout function,
 * so size and drawing agree. Replies leave through send, reached from the button and from Enter,
 * with m_sending keeping it to one at a time. send adds no row itself: a new message shows up when
 * the stream delivers it.
 */
#include "features/support/widgets/chat_screen.h"

#include "core/design/app_colors.h"
#include "core/theme/app_theme.h"
#include "core/utils/plain_failure.h"
#include "features/support/services/support_service.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/snack_bar.h"
#include "platform/ui/text_label.h"
#include "platform/ui/text_limit.h"
#include "shared/widgets/loading_states.h"
#include "shared/widgets/theme_colors.h"

#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTextOption>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace tolvex {

namespace {

// The values are page indexes in m_body, so their order must match the order of the addWidget
// calls in the ChatScreen constructor.
enum ChatPage { kChatLoading, kChatError, kChatEmpty, kChatThread };

constexpr int kChatPadH = 12;
constexpr int kChatBubblePad = 12;
constexpr int kChatDayLine = 32;
constexpr int kChatGap = 6;
const QString kBrokenMessage = QStringLiteral("This message holds a broken character and cannot be sent. Delete it and try again.");
// The longest message either side sends: the shop's own description of an issue is bounded so.
constexpr int kChatMessageMax = 1000;

const QLocale &chatEnglish()
{
    static const QLocale english(QLocale::English, QLocale::UnitedStates);
    return english;
}

// The system notices' text: 12 pixels, italic.
QFont chatNoticeFont(const QFont &base)
{
    QFont font = ui::Fonts::sized(base, 12);
    font.setItalic(true);
    return font;
}

// The parts of one row, laid out for a given width.
struct ChatRowLayout {
    // Empty means no day line above the bubble. The rectangles below use the coordinates of
    // option.rect; name stays empty for own messages, and both name and time for system notices.
    QString dayLine;
    QRect bubble;
    QRect name;
    QRect text;
    QRect time;
    int height = 0;
};

// A message's text and its sender's name break between words, and inside a word (an address, a
// code) only where one word is wider than the bubble; a line break stays one.
QTextOption wrapping()
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    return option;
}

// Lays the text out line by line at the given width and returns the widest line and the summed
// height, both rounded up so that no fraction of a pixel is cut off.
QSize wrappedSize(const QString &text, const QFont &font, int width)
{
    QString lines = text;
    // QTextLayout breaks lines at LineSeparator, not at a newline character, so each newline is
    // swapped one for one.
    lines.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(lines, font);
    layout.setTextOption(wrapping());
    layout.beginLayout();
    qreal height = 0;
    qreal widest = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, height));
        height += line.height();
        widest = std::max(widest, line.naturalTextWidth());
    }
    layout.endLayout();
    return QSize(int(std::ceil(widest)), int(std::ceil(height)));
}

// Computes a row's rectangles for both sizeHint and paint; measuring and drawing by different
// rules would make bubbles overlap or leave gaps. The index must belong to a ChatThreadModel
// directly, since the cast is unchecked and a proxy model would break it.
ChatRowLayout layoutChatRow(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const auto *model = static_cast<const ChatThreadModel *>(index.model());
    const ChatMessage &message = model->messageAt(index.row());
    const bool own = index.data(ChatThreadModel::OwnRole).toBool();
    // Below 200 pixels the layout stops shrinking, which keeps maxText positive: 200 gives 150 -
    // 24 = 126.
    const int width = std::max(200, option.rect.width());
    ChatRowLayout row;
    row.dayLine = model->dayLineAt(index.row());
    int y = option.rect.top() + kChatGap / 2 + (row.dayLine.isEmpty() ? 0 : kChatDayLine);
    if (message.isSystem()) {
        const QFontMetrics metrics(chatNoticeFont(option.font));
        const int textWidth = std::min(width - 4 * kChatPadH, metrics.horizontalAdvance(message.text()) + 2);
        const QRect text = metrics.boundingRect(QRect(0, 0, textWidth, 10000), Qt::TextWordWrap, message.text());
        row.bubble = QRect(option.rect.left() + (width - text.width()) / 2 - kChatPadH, y, text.width() + 2 * kChatPadH, text.height() + 12);
        row.text = row.bubble.adjusted(kChatPadH, 6, -kChatPadH, -6);
    } else {
        // A bubble takes at most three quarters of the row, padding included: a width of 400 gives
        // 300, which leaves 276 for the text.
        const int maxText = int(width * 0.75) - 2 * kChatBubblePad;
        const QFontMetrics timeMetrics(ui::Fonts::sized(option.font, 10));
        const QSize text = wrappedSize(message.text(), ui::Fonts::sized(option.font, 14), maxText);
        const QSize name = own ? QSize() : wrappedSize(message.senderName(), ui::Fonts::sized(option.font, 11, QFont::Bold), maxText);
        const int nameHeight = own ? 0 : name.height() + 2;
        const int nameWidth = own ? 0 : name.width();
        const int timeHeight = timeMetrics.height();
        // The widest of text, name and time decides, up to maxText. The time is measured by a
        // sample string, so a one-word message still has room for it.
        const int inner = std::min(maxText, std::max({text.width(), nameWidth, timeMetrics.horizontalAdvance(QStringLiteral("12:00 PM"))}));
        const int bubbleWidth = inner + 2 * kChatBubblePad;
        // For an own message with text 20 and time 12 high: 12 + 0 + 20 + 4 + 12 + 12 - 4 = 56.
        // The text starts at y + 10, the time at y + 33, and 11 pixels remain below it.
        const int bubbleHeight = kChatBubblePad + nameHeight + text.height() + 4 + timeHeight + kChatBubblePad - 4;
        const int left = own ? option.rect.left() + width - kChatPadH - bubbleWidth : option.rect.left() + kChatPadH;
        row.bubble = QRect(left, y, bubbleWidth, bubbleHeight);
        const int x = left + kChatBubblePad;
        int top = y + kChatBubblePad - 2;
        if (!own) {
            row.name = QRect(x, top, inner, name.height());
            top += nameHeight;
        }
        row.text = QRect(x, top, inner, text.height());
        row.time = QRect(x, row.text.bottom() + 4, inner, timeHeight);
    }
    // QRect::bottom is top + height - 1, hence the + 1: a 56 pixel bubble without a day line gives
    // 58 + 3 + 1 = 62, its height plus the gap.
    row.height = row.bubble.bottom() - option.rect.top() + kChatGap / 2 + 1;
    return row;
}

// A rounded rectangle whose lower corner on the writer's side is tighter.
QPainterPath bubblePath(const QRectF &rect, bool own)
{
    constexpr qreal big = 16;
    constexpr qreal small = 4;
    const qreal bl = own ? big : small;
    const qreal br = own ? small : big;
    QPainterPath path;
    path.moveTo(rect.left() + big, rect.top());
    path.lineTo(rect.right() - big, rect.top());
    path.quadTo(rect.right(), rect.top(), rect.right(), rect.top() + big);
    path.lineTo(rect.right(), rect.bottom() - br);
    path.quadTo(rect.right(), rect.bottom(), rect.right() - br, rect.bottom());
    path.lineTo(rect.left() + bl, rect.bottom());
    path.quadTo(rect.left(), rect.bottom(), rect.left(), rect.bottom() - bl);
    path.lineTo(rect.left(), rect.top() + big);
    path.quadTo(rect.left(), rect.top(), rect.left() + big, rect.top());
    path.closeSubpath();
    return path;
}

} // namespace

void ChatThreadModel::setMessages(std::vector<ChatMessage> messages)
{
    // The whole thread is replaced at once. A day line depends on the row before, so one added
    // message can change its neighbour's height too; the reset makes the view measure the rows
    // again.
    beginResetModel();
    m_messages = std::move(messages);
    endResetModel();
}

int ChatThreadModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_messages.size()); }

QString ChatThreadModel::dayLineAt(int row) const
{
    const ChatMessage &message = m_messages[std::size_t(row)];
    // A message without a time gets no day line, and the next one with a time gets its own,
    // because differentDay counts a missing time as different.
    if (!message.createdAt())
        return {};
    // Row 0 has no predecessor and so shows its day. For messages at 9:00 and 10:00 on one day and
    // 8:00 on the next, rows 0 and 2 get a line.
    if (row > 0 && !ChatScreen::differentDay(m_messages[std::size_t(row - 1)].createdAt(), message.createdAt()))
        return {};
    return ChatScreen::dayLabel(*message.createdAt(), Clock::now());
}

QVariant ChatThreadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ChatMessage &message = m_messages[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: return message.text();
    case DayLineRole: return dayLineAt(index.row());
    // System messages are never own, whatever role they carry. For the rest the side depends on
    // the viewer: a "store" message sits right for the shop and left for the admin.
    case OwnRole: return !message.isSystem() && message.senderRole() == m_role;
    case SystemRole: return message.isSystem();
    default: return {};
    }
}

QSize ChatBubbleDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    QStyleOptionViewItem sized = option;
    // The option's rect in a size query need not hold the row's width, so it is taken from the
    // viewport, which leaves out the scroll bar.
    if (const auto *view = qobject_cast<const QAbstractItemView *>(option.widget))
        sized.rect.setWidth(view->viewport()->width());
    sized.rect.moveTop(0);
    return QSize(sized.rect.width(), layoutChatRow(sized, index).height);
}

void ChatBubbleDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto *model = static_cast<const ChatThreadModel *>(index.model());
    const ChatMessage &message = model->messageAt(index.row());
    const ChatRowLayout row = layoutChatRow(option, index);
    const bool own = index.data(ChatThreadModel::OwnRole).toBool();
    // Both ways out of paint, the early return for notices included, must reach restore, or pen,
    // brush and font would carry over into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (!row.dayLine.isEmpty()) {
        const QFont font = ui::Fonts::sized(option.font, 11, QFont::Medium);
        // The 16 extra pixels leave 8 between the words and the rule on each side: words 60 wide
        // give 76, and the rules stop 38 from the middle.
        const int labelWidth = QFontMetrics(font).horizontalAdvance(row.dayLine) + 16;
        const int y = option.rect.top() + kChatGap / 2 + kChatDayLine / 2;
        const int mid = option.rect.center().x();
        painter->setPen(QColor(0xE0, 0xE0, 0xE0));
        painter->drawLine(option.rect.left() + kChatPadH, y, mid - labelWidth / 2, y);
        painter->drawLine(mid + labelWidth / 2, y, option.rect.right() - kChatPadH, y);
        painter->setPen(themeColors::readable(option.widget, QColor(0x75, 0x75, 0x75)));
        painter->setFont(font);
        painter->drawText(QRect(mid - labelWidth / 2, y - 10, labelWidth, 20), Qt::AlignCenter, row.dayLine);
    }

    if (message.isSystem()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0xEE, 0xEE, 0xEE));
        painter->drawRoundedRect(row.bubble, 12, 12);
        painter->setPen(QColor(0x61, 0x61, 0x61));
        painter->setFont(chatNoticeFont(option.font));
        painter->drawText(row.text, Qt::AlignCenter | Qt::TextWordWrap, message.text());
        painter->restore();
        return;
    }

    // One's own bubble in the theme colour, deep enough for its white words; the other's a light
    // grey with dark words in either theme, its name and times in shades that read on it.
    const QColor fill = own ? themeColors::fillForWhite(AppColors::primary) : QColor(0xE9, 0xE9, 0xEE);
    const QColor ink = own ? QColor(Qt::white) : ThemePalette::of(Brightness::light).onSurface;
    painter->setPen(Qt::NoPen);
    painter->setBrush(fill);
    painter->drawPath(bubblePath(row.bubble, own));
    if (!own) {
        painter->setPen(readableShade(AppColors::primary, fill));
        painter->setFont(ui::Fonts::sized(option.font, 11, QFont::Bold));
        painter->drawText(QRectF(row.name), message.senderName(), wrapping());
    }
    painter->setPen(ink);
    painter->setFont(ui::Fonts::sized(option.font, 14));
    // Font and wrapping() must match those given to wrappedSize in layoutChatRow, or the text
    // would break at other points than the bubble was sized for.
    painter->drawText(QRectF(row.text), message.text(), wrapping());
    // The layout reserves the time's row even when there is no time, so the bubble keeps its
    // height when one arrives later.
    if (message.createdAt()) {
        painter->setPen(own ? QColor(Qt::white) : readableShade(QColor(0x9E, 0x9E, 0x9E), fill));
        painter->setFont(ui::Fonts::sized(option.font, 10));
        painter->drawText(row.time, Qt::AlignLeft | Qt::AlignVCenter,
                          chatEnglish().toString(message.createdAt()->toLocalDateTime().time(), QStringLiteral("h:mm AP")));
    }
    painter->restore();
}

ChatScreen::ChatScreen(QString ticketId, QString role, AdminSend onAdminSend, Opened onOpened, QWidget *parent)
    : QWidget(parent), m_ticketId(std::move(ticketId)), m_role(std::move(role)), m_onAdminSend(std::move(onAdminSend)),
      m_onOpened(std::move(onOpened))
{
    setObjectName(QStringLiteral("chatScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_body = new QStackedWidget(this);
    m_body->addWidget(new LoadingIndicator);
    m_error = ui::textLabel();
    m_error->setObjectName(QStringLiteral("chatError"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->setWordWrap(true);
    m_body->addWidget(m_error);
    auto *empty = new QLabel(QStringLiteral("No messages yet"));
    empty->setObjectName(QStringLiteral("chatEmpty"));
    empty->setAlignment(Qt::AlignCenter);
    empty->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
    m_body->addWidget(empty);
    m_list = new QListView;
    m_list->setObjectName(QStringLiteral("chatThread"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_model = new ChatThreadModel(m_role, m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ChatBubbleDelegate(m_list));
    m_body->addWidget(m_list);
    layout->addWidget(m_body, 1);

    auto *bar = new QFrame;
    bar->setObjectName(QStringLiteral("chatInputBar"));
    bar->setStyleSheet(QStringLiteral("#chatInputBar { border-top: 1px solid rgba(0,0,0,0.12); }"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    m_input = new QPlainTextEdit;
    m_input->setObjectName(QStringLiteral("chatInput"));
    m_input->setPlaceholderText(QStringLiteral("Type a message…"));
    m_input->setTabChangesFocus(true);
    m_inputLimit = ui::limitLength(m_input, kChatMessageMax);
    m_input->setStyleSheet(QStringLiteral("#chatInput { background: rgba(0,0,0,0.05); border: none; border-radius: 18px; padding: 6px 12px; }"));
    m_input->installEventFilter(this);
    connect(m_input, &QPlainTextEdit::textChanged, this, &ChatScreen::fitInput);
    row->addWidget(m_input, 1);
    m_send = new QToolButton;
    m_send->setObjectName(QStringLiteral("chatSendButton"));
    m_send->setToolTip(QStringLiteral("Send"));
    m_send->setIcon(ui::Icons::icon(ui::Icon::send, Qt::white));
    m_send->setIconSize(QSize(20, 20));
    m_send->setFixedSize(44, 44);
    m_send->setCursor(Qt::PointingHandCursor);
    m_send->setStyleSheet(QStringLiteral("#chatSendButton { background: %1; border: none; border-radius: 22px; }"
                                         " #chatSendButton:disabled { background: #BDBDBD; }")
                              .arg(AppColors::primary.name()));
    connect(m_send, &QToolButton::clicked, this, [this] { async::fireAndForget(send(this), QStringLiteral("Support reply")); });
    row->addWidget(m_send, 0, Qt::AlignBottom);
    layout->addWidget(bar);
    // textChanged has not fired yet, so the empty input gets its one-line height here.
    fitInput();

    // The desk reads the shared database itself; a shop its own copy, which follows its tickets.
    const docdb::Source source = m_role == QLatin1String("admin") ? docdb::Source::Server : docdb::Source::Local;
    // Both callbacks use widgets and the model made above, so listening has to start after they
    // are built.
    m_thread = SupportService::getMessagesStream(m_ticketId, source).listen(
        [this](const std::vector<ChatMessage> &messages) { showThread(messages); },
        [this](const QString &error) { showError(error); });
}

ChatScreen::~ChatScreen() = default;

bool ChatScreen::differentDay(const std::optional<Timestamp> &a, const std::optional<Timestamp> &b)
{
    if (!a || !b)
        return true;
    // Dates are compared in local time, like the times painted: 23:59 and 00:01 count as two days
    // though two minutes apart.
    return a->toLocalDateTime().date() != b->toLocalDateTime().date();
}

QString ChatScreen::dayLabel(Timestamp at, Timestamp now)
{
    const QDate day = at.toLocalDateTime().date();
    const QDate today = now.toLocalDateTime().date();
    // Whole periods of 24 hours, truncated toward zero: a message stamped a few seconds ahead of
    // now still gives 0.
    const std::int64_t days = (now.micros() - at.micros()) / (24LL * 3600 * 1000 * 1000);
    // The day number alone repeats each month, so less than 24 hours must have passed as well. A
    // message from 23:50 seen at 00:10 gives 0 days but another day number, and is not "Today".
    if (days == 0 && day.day() == today.day())
        return QStringLiteral("Today");
    if (days <= 1 && day.day() == today.day() - 1)
        return QStringLiteral("Yesterday");
    return chatEnglish().toString(day, QStringLiteral("MMM d, yyyy"));
}

void ChatScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget gets a show event each time it is shown again; without the flag the read mark and
    // m_onOpened would run each time too.
    if (m_opened)
        return;
    // Opening marks the thread read once; later messages count again until the next opening.
    m_opened = true;
    if (m_role == QLatin1String("store"))
        async::fireAndForget(SupportService::markRead(m_ticketId), QStringLiteral("Support read mark"));
    if (m_onOpened)
        m_onOpened();
}

void ChatScreen::showThread(const std::vector<ChatMessage> &messages)
{
    m_model->setMessages(messages);
    m_body->setCurrentIndex(messages.empty() ? kChatEmpty : kChatThread);
    // The delay gives the list time to lay out its new rows before the jump to the end. With this
    // as context, the timer does nothing once the screen is gone.
    QTimer::singleShot(100, this, &ChatScreen::scrollToBottom);
}

void ChatScreen::showError(const QString &error)
{
    // The operators' console keeps the database's words; a shop reads a plain sentence.
    const bool console = m_role == QLatin1String("admin");
    m_error->setText(QStringLiteral("Error: ") + (console ? error : plainFailureText(error, QStringLiteral("Support thread read"))));
    m_body->setCurrentIndex(kChatError);
}

void ChatScreen::scrollToBottom() { m_list->scrollToBottom(); }

void ChatScreen::fitInput()
{
    // From one line up to four, scrolling beyond.
    const QFontMetrics metrics(m_input->font());
    // For a plain text document this height counts lines, wrapped ones included, not pixels.
    const int lines = int(m_input->document()->size().height());
    m_input->setVerticalScrollBarPolicy(lines > 4 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The 2 * 6 matches the 6 pixel padding in the input's style sheet and must change with it.
    // With line spacing 17 and margin 4, three lines give 51 + 12 + 8 + 4 = 75; six lines count as
    // four.
    m_input->setFixedHeight(std::clamp(lines, 1, 4) * metrics.lineSpacing() + 2 * 6 + 2 * int(m_input->document()->documentMargin()) + 4);
}

void ChatScreen::setSending(bool sending)
{
    m_sending = sending;
    m_send->setEnabled(!sending);
}

QCoro::Task<> ChatScreen::send(QPointer<ChatScreen> self)
{
    self->m_inputLimit->settle();
    const QString text = self->m_input->toPlainText().trimmed();
    // Enter gets here even while the button is disabled, so m_sending has to be tested too; the
    // typed text then stays in the input.
    if (text.isEmpty() || self->m_sending)
        co_return;
    if (!ui::isWholeText(text)) {
        // The database would refuse it; saying so beats a failure that reads like the network's.
        ui::showSnackBar(self, kBrokenMessage);
        co_return;
    }
    // Set before the first co_await, so a second Enter during the write returns above.
    self->setSending(true);
    self->m_input->clear();
    // The copy lives in the coroutine's frame, so the callable lasts through the co_await even if
    // the screen, and m_onAdminSend with it, is destroyed.
    const AdminSend adminSend = self->m_role == QLatin1String("admin") ? self->m_onAdminSend : AdminSend();
    QCoro::Task<bool> reply = adminSend ? adminSend(self->m_ticketId, text) : SupportService::sendMessage(self->m_ticketId, text);
    const bool sent = co_await std::move(reply);
    // The screen may have gone while the reply was on its way; its members must not be touched
    // then.
    if (!self)
        co_return;
    self->setSending(false);
    if (!sent) {
        ui::showSnackBar(self, QStringLiteral("Failed to send message"));
        // The reply is given back for another try, unless something new has been typed since.
        if (self->m_input->toPlainText().isEmpty())
            self->m_input->setPlainText(text);
    }
}

bool ChatScreen::eventFilter(QObject *watched, QEvent *event)
{
    // Enter sends; Shift+Enter starts a new line.
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // The keypad's Enter counts too. Only Shift is tested, so Ctrl+Enter also sends.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            async::fireAndForget(send(this), QStringLiteral("Support reply"));
            // True keeps the key from the editor, which would otherwise add a line break; this
            // holds even when send returns early.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace tolvex
