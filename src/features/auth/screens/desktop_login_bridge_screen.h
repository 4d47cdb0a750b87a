#pragma once

// The sign-in page of a desktop link (route "/desktop-login", query `code`): the user signs in,
// checks that the code shown here is the one the desktop shows, and the page asks the service
// to hand that desktop a sign-in token. It stands for a browser: it signs in with identity and
// functions clients of its own, so the program itself stays signed out until the desktop link
// completes. With the embedded backend it opens in a window of its own inside this program.

#include <QString>
#include <QUrl>
#include <QWidget>

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace tolvex {

namespace state {
class AppScope;
}
namespace identity {
class IdentityClient;
}
namespace functions {
class FunctionsClient;
}

class DesktopLoginBridgeScreen : public QWidget {
    Q_OBJECT
public:
    // Called with the page's code when the user says it differs from the desktop's.
    using CancelLink = std::function<void(const QString &code)>;

    // Its clients reach the services through the scope's HTTP client.
    DesktopLoginBridgeScreen(state::AppScope &scope, std::optional<QString> linkCode, CancelLink cancelLink = {},
                             QWidget *parent = nullptr);
    ~DesktopLoginBridgeScreen() override;

    // Shows the page for a sign-in address of this program (its `code` query) in a window of
    // its own; register it with DesktopSignInOpener::setInAppPageOpener. "No, the codes
    // differ" calls `cancelLink` and closes the window.
    static bool openInWindow(state::AppScope &scope, const QUrl &address, CancelLink cancelLink = {});

    // The page's own sign-in (as a browser's), never the program's.
    identity::IdentityClient &identityClient() const { return *m_identity; }

    std::optional<QString> error() const { return m_error; }
    bool isLinked() const { return m_linked; }

private:
    enum class Stage { signIn, confirm, linked };

    QWidget *buildSignInCard();
    QWidget *buildConfirmCard();
    QWidget *buildLinkedCard();
    void refresh();
    bool validate();
    static QCoro::Task<> signInWithEmail(QPointer<DesktopLoginBridgeScreen> self);
    void signInWithGoogle();
    static QCoro::Task<> linkCode(QPointer<DesktopLoginBridgeScreen> self);
    // After a sign-in: the code check, or the link at once when there is no code to compare.
    void afterSignIn();
    void codesDiffer();

    // Shared with the requests under way, which may end after the page has closed.
    std::shared_ptr<identity::IdentityClient> m_identity;
    std::shared_ptr<functions::FunctionsClient> m_functions;
    std::optional<QString> m_linkCode;
    CancelLink m_cancelLink;
    bool m_isLoading = false;
    bool m_isGoogleLoading = false;
    bool m_showEmailForm = false;
    bool m_obscurePassword = true;
    bool m_linked = false;
    Stage m_stage = Stage::signIn;
    std::optional<QString> m_error;

    QStackedWidget *m_stages = nullptr;
    QLabel *m_errorBox = nullptr;
    QPushButton *m_google = nullptr;
    QPushButton *m_emailButton = nullptr;
    QWidget *m_emailForm = nullptr;
    QLineEdit *m_email = nullptr;
    QLabel *m_emailError = nullptr;
    QLineEdit *m_password = nullptr;
    QToolButton *m_passwordToggle = nullptr;
    QLabel *m_passwordError = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_confirm = nullptr;
    QPushButton *m_reject = nullptr;
    QPushButton *m_close = nullptr;
    QWidget *m_signInCard = nullptr;
    QWidget *m_confirmCard = nullptr;
    QWidget *m_linkedCard = nullptr;
};

} // namespace tolvex
