#pragma once

// The registration screen (route "/register"): a new shop owner proves the e-mail address with
// a mailed six-digit code, then creates the account with name and password (where the identity
// service verifies addresses with a link of its own, once that link is opened); or signs up with
// Google through the browser-linked desktop sign-in. Both roads end on the shop set-up.

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace tolvex {

class AppTextField;
class AuthButton;
class AuthErrorBox;
class AuthLayout;
class AuthPasswordField;
class AuthSocialSection;
class EmailLinkPanel;
class FirebaseAuthNotifier;
class Navigator;
class PasswordStrengthIndicator;
class WindowsWebViewLogin;

namespace state {
class AppScope;
}

class RegisterScreen : public QWidget {
    Q_OBJECT
public:
    RegisterScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);
    ~RegisterScreen() override;

    // Seconds left of the countdown that follows the first code sent.
    int otpCooldown() const { return m_otpCooldown; }

private:
    QWidget *buildForm();
    QWidget *buildCodePanel(QWidget *parent);
    QWidget *buildTermsLine(QWidget *parent);
    QWidget *buildSignInRow(QWidget *parent);

    // Brings every control in line with the screen's flags.
    void refresh();
    // The error box, and the embedded sign-in window while a desktop sign-in address is set.
    void followSession();
    bool validateForm();
    void startCooldown();
    void openSitePage(const QString &path);

    static QCoro::Task<> handleSendOtp(QPointer<RegisterScreen> self);
    static QCoro::Task<> handleVerifyOtp(QPointer<RegisterScreen> self);
    static QCoro::Task<> handleResendOtp(QPointer<RegisterScreen> self);
    static QCoro::Task<> handleRegister(QPointer<RegisterScreen> self);
    static QCoro::Task<> handleGoogleRegister(QPointer<RegisterScreen> self);
    // The identity service's own link (EmailLinkPanel): asks whether it was opened, or sends it again.
    static QCoro::Task<> handleEmailLink(QPointer<RegisterScreen> self, bool byItself);
    static QCoro::Task<> handleResendLink(QPointer<RegisterScreen> self);

    Navigator &m_router;
    FirebaseAuthNotifier &m_session;

    bool m_busy = false;
    bool m_googleBusy = false;
    bool m_showEmailForm = false;
    bool m_otpSent = false;
    bool m_emailVerified = false;
    bool m_sending = false;
    bool m_verifying = false;
    bool m_resending = false;
    std::optional<QString> m_otpError;
    int m_otpCooldown = 0;
    QTimer m_cooldownTimer;

    QStackedWidget *m_stack = nullptr;
    AuthLayout *m_layout = nullptr;
    QPointer<WindowsWebViewLogin> m_webView;
    QString m_webViewAddress;

    AuthErrorBox *m_errorBox = nullptr;
    AuthSocialSection *m_social = nullptr;
    QWidget *m_form = nullptr;
    AppTextField *m_name = nullptr;
    AppTextField *m_email = nullptr;
    QLabel *m_emailTick = nullptr;
    AuthButton *m_verifyEmail = nullptr;
    QWidget *m_codePanel = nullptr;
    QLabel *m_codePanelText = nullptr;
    QLineEdit *m_otp = nullptr;
    AuthButton *m_resend = nullptr;
    AuthButton *m_verifyCode = nullptr;
    QWidget *m_verifiedBox = nullptr;
    QLabel *m_otpErrorText = nullptr;
    AuthPasswordField *m_password = nullptr;
    PasswordStrengthIndicator *m_strength = nullptr;
    AuthPasswordField *m_confirm = nullptr;
    AuthButton *m_create = nullptr;
    QPushButton *m_signIn = nullptr;
    EmailLinkPanel *m_linkPanel = nullptr;
};

} // namespace tolvex
