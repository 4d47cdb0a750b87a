#pragma once

#include "platform/ui/icons.h"

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace tolvex {

namespace ui {
class Spinner;
}

// Shown in place of content that is still loading: a spinner, centred.
class LoadingIndicator : public QWidget {
    Q_OBJECT
public:
    explicit LoadingIndicator(QWidget *parent = nullptr);
    ui::Spinner *spinner() const { return m_spinner; }

private:
    ui::Spinner *m_spinner;
};

// The placeholder of an empty list: the icon in a white circle, a title, a message and, when
// both an action label and an action are given, a button.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(ui::Icon icon, const QString &title, const QString &message, const QString &actionLabel = {},
               std::function<void()> onAction = {}, QWidget *parent = nullptr);

    QString title() const;
    QString message() const { return m_message; }
    // The action button, or null when there is none.
    QPushButton *actionButton() const { return m_action; }

private:
    QString m_message;
    QLabel *m_title;
    QPushButton *m_action = nullptr;
};

// The placeholder of content that failed to load: a red error mark, the message and, when a
// retry action is given, an outlined "Retry" button.
class ErrorState : public QWidget {
    Q_OBJECT
public:
    explicit ErrorState(const QString &message, std::function<void()> onRetry = {}, QWidget *parent = nullptr);

    QString message() const;
    QPushButton *retryButton() const { return m_retry; }

private:
    QLabel *m_message;
    QPushButton *m_retry = nullptr;
};

} // namespace tolvex
