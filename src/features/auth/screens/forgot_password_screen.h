#pragma once

// The password reset screen (route "/forgot-password"): the user gives the account's address
// and the identity service mails a reset link; the new password is set through that link,
// outside the program. Two views, the e-mail step and the success view, and a 60-second guard
// that silently refuses a second mail.

#include "platform/clock/timestamp.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QTimer;

namespace tolvex {

class AppTextField;
class AuthButton;
class AuthErrorBox;
class AuthLayout;
class FirebaseAuthNotifier;
class Navigator;

namespace state {
class AppScope;
}

class ForgotPasswordScreen : public QWidget {
    Q_OBJECT
public:
    ForgotPasswordScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool emailSent() const { return m_emailSent; }
    // Whole seconds before another mail may be requested (0 when it may).
    int cooldownSeconds() const;
    bool isCountdownRunning() const;
    AuthLayout *authLayout() const { return m_layout; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildEmailStep(QWidget *parent);
    QWidget *buildSuccessView(QWidget *parent);
    void refresh();
    void goBack();
    void startSend();
    static QCoro::Task<> handleSendResetEmail(QPointer<ForgotPasswordScreen> self);
    void startCooldown();
    void tick();
    FirebaseAuthNotifier &session() const;

    state::AppScope &m_scope;
    Navigator &m_router;
    bool m_busy = false;
    bool m_emailSent = false;
    QString m_sentTo;
    // The countdown follows the program's clock, so that it ends when 60 s have passed whatever
    // the timer's ticks did.
    std::optional<Timestamp> m_cooldownEnd;
    QTimer *m_countdown = nullptr;

    AuthLayout *m_layout = nullptr;
    QWidget *m_emailStep = nullptr;
    QWidget *m_successView = nullptr;
    AuthErrorBox *m_errorBox = nullptr;
    AppTextField *m_email = nullptr;
    AuthButton *m_send = nullptr;
    QPushButton *m_signIn = nullptr;
    QLabel *m_sentAddress = nullptr;
};

} // namespace tolvex
