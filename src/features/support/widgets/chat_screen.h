#pragma once

// The message thread of one support ticket with its input bar, for the shop (role "store") and
// the support desk (role "admin"). Messages of the viewer's role sit on the right, the other
// side's on the left with the sender's name, notices in the middle; a day line starts each
// calendar day. One reply is in flight at a time; a reply that fails gives its text back.

#include "core/services/live_stream.h"
#include "features/support/models/support_ticket.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QListView;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;

namespace tolvex {

namespace ui {
class TextLengthLimit;
}

class ChatThreadModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { DayLineRole = Qt::UserRole + 1, OwnRole, SystemRole };
    explicit ChatThreadModel(QString role, QObject *parent = nullptr) : QAbstractListModel(parent), m_role(std::move(role)) {}

    void setMessages(std::vector<ChatMessage> messages);
    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    const ChatMessage &messageAt(int row) const { return m_messages[std::size_t(row)]; }
    // The day line above a row: empty when the row continues the previous one's day.
    QString dayLineAt(int row) const;

private:
    QString m_role;
    std::vector<ChatMessage> m_messages;
};

class ChatBubbleDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
};

class ChatScreen : public QWidget {
    Q_OBJECT
public:
    using AdminSend = std::function<QCoro::Task<bool>(QString ticketId, QString text)>;
    using Opened = std::function<void()>;

    ChatScreen(QString ticketId, QString role, AdminSend onAdminSend = {}, Opened onOpened = {}, QWidget *parent = nullptr);
    ~ChatScreen() override;

    bool isSending() const { return m_sending; }

    // True when either time is missing or they fall on different local calendar days.
    static bool differentDay(const std::optional<Timestamp> &a, const std::optional<Timestamp> &b);
    // "Today", "Yesterday" or "Mar 5, 2025".
    static QString dayLabel(Timestamp at, Timestamp now);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void showThread(const std::vector<ChatMessage> &messages);
    void showError(const QString &error);
    static QCoro::Task<> send(QPointer<ChatScreen> self);
    void setSending(bool sending);
    void fitInput();
    void scrollToBottom();

    QString m_ticketId;
    QString m_role;
    AdminSend m_onAdminSend;
    Opened m_onOpened;
    bool m_opened = false;
    bool m_sending = false;
    Subscription m_thread;
    QStackedWidget *m_body;
    QLabel *m_error;
    QListView *m_list;
    ChatThreadModel *m_model;
    QPlainTextEdit *m_input;
    ui::TextLengthLimit *m_inputLimit;
    QToolButton *m_send;
};

} // namespace tolvex
