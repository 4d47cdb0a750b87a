#pragma once

// The step of registration that waits for the identity service's own link: where the service
// keeps a new account's address unverified (a hosted one), it mails a link that verifies it,
// and the account is signed in only once it has been opened. The panel says where the link
// went, and offers to go on (which asks the service again) and to send the link again; while
// it shows, it asks again by itself every few seconds (its timer "emailLinkPoll").

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace tolvex {

class AuthButton;

class EmailLinkPanel : public QWidget {
    Q_OBJECT
public:
    explicit EmailLinkPanel(QWidget *parent = nullptr);

    void setAddress(const QString &address);
    // A check or a new link is on its way: the buttons wait.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    static constexpr int kPollMs = 5000;

Q_SIGNALS:
    // `byItself`: asked by the panel's own timer, not by a press.
    void continueRequested(bool byItself);
    void resendRequested();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    QLabel *m_text = nullptr;
    AuthButton *m_continue = nullptr;
    AuthButton *m_resend = nullptr;
    QTimer *m_poll = nullptr;
    bool m_busy = false;
};

} // namespace tolvex
