#pragma once

// The console's "Notifications Manager" on "/super-admin/notifications". Compose writes a
// notice (optionally from a template), picks its type and audience (every shop, or shops picked
// in "Select Users") and sends it; History lists the newest notices of the global log, live.
// The Compose form lives only while its tab is shown: coming back starts a fresh form.

#include "core/services/live_stream.h"
#include "features/notifications/models/notification_model.h"
#include "platform/docdb/value.h"
#include "platform/ui/icons.h"

#include <QCoroTask>
#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

namespace tolvex {

namespace adminUi {
class LiveRead;
}
class Navigator;
class NotificationHistoryModel;

namespace state {
class AppScope;
}
namespace ui {
class Chip;
class ChoiceChipGroup;
class Spinner;
class TextLengthLimit;
}

struct NotificationTemplate {
    QString label;
    QString title;
    QString message;
    NotificationType type;
    ui::Icon icon;
};

class ComposeTab : public QWidget {
    Q_OBJECT
public:
    enum class Audience { all, selected };

    explicit ComposeTab(state::AppScope &scope, QWidget *parent = nullptr);

    static const std::array<NotificationTemplate, 6> &templates();

    NotificationType type() const { return m_type; }
    Audience audience() const { return m_audience; }
    const QStringList &selectedIds() const { return m_selectedIds; }
    // The template whose chip is selected, or -1.
    int selectedTemplate() const { return m_template; }

Q_SIGNALS:
    // A send went through: the screen moves to its History tab.
    void sent();

private:
    QWidget *templatesCard();
    QWidget *configurationCard();
    QWidget *messageCard();
    void applyTemplate(int index);
    void setType(NotificationType type);
    void setAudience(Audience audience);
    void showSelection();
    static QCoro::Task<> pickUsers(QPointer<ComposeTab> self);
    static QCoro::Task<> send(QPointer<ComposeTab> self);
    void setSending(bool sending);

    state::AppScope &m_scope;
    NotificationType m_type = NotificationType::announcement;
    Audience m_audience = Audience::all;
    QStringList m_selectedIds;
    QHash<QString, QString> m_selectedNames;
    int m_template = -1;
    bool m_sending = false;
    std::vector<ui::Chip *> m_templateChips;
    ui::ChoiceChipGroup *m_typeChips = nullptr;
    ui::ChoiceChipGroup *m_audienceChips = nullptr;
    QWidget *m_selectionPanel = nullptr;
    QLabel *m_selectionCount = nullptr;
    QWidget *m_nameChips = nullptr;
    QLineEdit *m_title = nullptr;
    QPlainTextEdit *m_message = nullptr;
    ui::TextLengthLimit *m_messageLimit = nullptr;
    QPushButton *m_send = nullptr;
    ui::Spinner *m_sendSpinner = nullptr;
};

class NotificationsAdminScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHistoryLimit = 50;

    NotificationsAdminScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~NotificationsAdminScreen() override;

    // The Compose tab while it is shown, else null.
    ComposeTab *composeTab() const { return m_compose; }
    void showTab(int index);

private:
    void showHistory();

    state::AppScope &m_scope;
    QTabBar *m_tabs;
    QStackedWidget *m_pages;
    QWidget *m_composeHolder;
    QPointer<ComposeTab> m_compose;
    QStackedWidget *m_history;
    QListView *m_historyList;
    NotificationHistoryModel *m_historyModel;
    QWidget *m_historyFailure;
    // The log's newest documents, followed from the screen's opening; none before the first.
    std::optional<std::vector<docdb::Map>> m_historyDocuments;
    adminUi::LiveRead *m_historyRead;
};

} // namespace tolvex
