#pragma once

// The console's sign-in ("/super-admin/login"). The address and password are checked by the
// identity service first, on a sign-in of the screen's own that the program's session never
// sees; only an account that the service then names an operator is signed into the program,
// and the console opens. A refused address reads exactly like a wrong password, and five
// refusals in a row lock the form for 30 seconds (the identity service's own throttling is the
// real limit).

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

#include "platform/clock/timestamp.h"

namespace tolvex {

class AppTextField;
class AuthButton;
class AuthErrorBox;
class AuthLayout;
class AuthPasswordField;
class FirebaseAuthNotifier;
class Navigator;
namespace http {
class HttpClient;
}
namespace state {
class AppScope;
}

class SuperAdminLoginScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxFailures = 5;
    static constexpr int kLockSeconds = 30;
    static inline const char *kInvalidCredentials = "Invalid credentials. Please check your email and password.";

    SuperAdminLoginScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    AuthLayout *authLayout() const { return m_layout; }
    int failedAttempts() const { return m_failedAttempts; }

private:
    QWidget *buildForm();
    void refresh();
    void startLogin();
    // Reaches the screen only through `self`, which empties when the screen goes meanwhile.
    static QCoro::Task<> handleLogin(QPointer<SuperAdminLoginScreen> self);
    // Checks the address and password on a sign-in of its own: nothing for an operator,
    // otherwise the message that says why not.
    static QCoro::Task<std::optional<QString>> verifyOperator(http::HttpClient &http, QString email, QString password);
    void countFailure();
    FirebaseAuthNotifier &session() const;

    state::AppScope &m_scope;
    Navigator &m_router;
    AuthLayout *m_layout = nullptr;
    AppTextField *m_email = nullptr;
    AuthPasswordField *m_password = nullptr;
    AuthErrorBox *m_errorBox = nullptr;
    AuthButton *m_signIn = nullptr;
    QWidget *m_form = nullptr;
    bool m_busy = false;
    std::optional<QString> m_message;
    int m_failedAttempts = 0;
    std::optional<Timestamp> m_lockoutUntil;
};

} // namespace tolvex
