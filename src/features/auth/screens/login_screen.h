#pragma once

// The sign-in screen (route "/login"): e-mail and password, Google through the desktop browser
// link, or the demo store. It never navigates after a sign-in: the session changes and the
// router's sign-in guard moves on. While the session carries a desktop sign-in address the
// screen shows only the embedded sign-in window.

#include "features/auth/widgets/windows_webview_login.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace tolvex {

class AppTextField;
class AuthButton;
class AuthErrorBox;
class AuthLayout;
class AuthPasswordField;
class AuthSocialSection;
class FirebaseAuthNotifier;
class Navigator;

namespace state {
class AppScope;
}

class LoginScreen : public QWidget {
    Q_OBJECT
public:
    LoginScreen(state::AppScope &scope, Navigator &router, QWidget *parent = nullptr);

    bool isBusy() const { return m_busy; }
    bool isGoogleBusy() const { return m_googleBusy; }
    AuthLayout *authLayout() const { return m_layout; }
    // The embedded sign-in window while a desktop link is pending, else null.
    WindowsWebViewLogin *webViewLogin() const { return m_webView; }

private:
    QWidget *buildForm();
    QWidget *buildFooter(QWidget *parent);
    void refresh();
    void followDesktopLink();
    static QCoro::Task<> handleEmailLogin(QPointer<LoginScreen> self);
    static QCoro::Task<> handleGoogleLogin(QPointer<LoginScreen> self);
    void startEmailLogin();
    void startGoogleLogin();
    FirebaseAuthNotifier &session() const;

    state::AppScope &m_scope;
    Navigator &m_router;
    bool m_busy = false;
    bool m_googleBusy = false;
    // The e-mail form is open from the start, so the "Sign in with Email" button never shows.
    bool m_showEmailForm = true;
    bool m_isCheckingEmail = false;
    QString m_shownLoginUrl;

    QStackedWidget *m_pages = nullptr;
    AuthLayout *m_layout = nullptr;
    QPointer<WindowsWebViewLogin> m_webView;
    AuthErrorBox *m_errorBox = nullptr;
    AuthSocialSection *m_social = nullptr;
    QWidget *m_form = nullptr;
    AppTextField *m_email = nullptr;
    AuthPasswordField *m_password = nullptr;
    QPushButton *m_forgot = nullptr;
    AuthButton *m_signIn = nullptr;
    QLabel *m_notice = nullptr; // what the session says while the shop loads (a slow link)
    QPushButton *m_register = nullptr;
    AuthButton *m_demo = nullptr;
    QPushButton *m_superAdmin = nullptr;
};

} // namespace tolvex
