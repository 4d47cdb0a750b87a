/*
 * Shows the sign-in form and, while a desktop link is under way, an embedded sign-in page in its
 * place; both live in one QStackedWidget. Buttons start coroutines that set a busy flag, call the
 * session and release the flag through a scope guard however they end. Results do not come back
 * through return values: the session's change signal leads to refresh(), which copies error,
 * notice and busy flags to the widgets and then lets followDesktopLink() choose the page. The
 * coroutines may outlive the screen, so they hold it by QPointer.
 */
#include "features/auth/screens/login_screen.h"

#include "features/auth/providers/auth_provider.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "features/auth/widgets/auth_social_section.h"
#include "features/auth/widgets/windows_webview_login.h"
#include "platform/async/async.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tolvex {

namespace {

// Passed along with each task this screen starts without waiting for it: both sign-ins and demo
// mode.
const QString kLoginContext = QStringLiteral("Login");
const QColor kLoginGrey{0x9E, 0x9E, 0x9E};

// Accepts any colour; name() writes it as #rrggbb, so an alpha value would be lost.
QString greyText(const QColor &color) { return QStringLiteral("color: %1; background: transparent;").arg(color.name()); }

} // namespace

LoginScreen::LoginScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router)
{
    QVBoxLayout *outer = authColumn(this, QStringLiteral("loginScreen"));
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("loginPages"));
    outer->addWidget(m_pages);

    // The form page stays in the stack for the life of the screen, while the embedded page comes
    // and goes beside it. m_layout must be set before the first refresh(), which may switch pages.
    m_layout = new AuthLayout(buildForm(), {QStringLiteral("Welcome"), QStringLiteral("Sign in to manage your shop"), false, {}},
                              m_pages);
    m_pages->addWidget(m_layout);

    connect(&session(), &state::ProviderBase::changed, this, &LoginScreen::refresh);
    // If the session already carries a desktop sign-in address, this first call opens the embedded
    // page straight away.
    refresh();
}

FirebaseAuthNotifier &LoginScreen::session() const { return m_scope.get<FirebaseAuthNotifier>(); }

QWidget *LoginScreen::buildForm()
{
    auto *column = new QWidget();
    QVBoxLayout *layout = authColumn(column, QStringLiteral("loginColumn"), 16);

    m_errorBox = new AuthErrorBox(column);
    layout->addWidget(m_errorBox);

    // The first callback starts the Google sign-in, the second only reveals the e-mail form.
    // Showing goes through m_showEmailForm and refresh(), because a direct setVisible() would be
    // undone by the next refresh.
    m_social = new AuthSocialSection(
        QStringLiteral("Sign in with Email"), [this] { startGoogleLogin(); },
        [this] {
            m_showEmailForm = true;
            refresh();
        },
        column);
    layout->addWidget(m_social);

    // Built at once but kept hidden by refresh() until asked for. It is also the root that
    // validateAll() is given, so a field that must be checked before sign-in belongs inside it.
    m_form = new QWidget(column);
    QVBoxLayout *form = authColumn(m_form, QStringLiteral("loginEmailForm"), 12);

    AppTextFieldConfig email = authEmailConfig(QStringLiteral("Email"), QStringLiteral("Enter your email"), authRules::email);
    email.textInputAction = TextInputAction::next;
    m_email = authField(std::move(email), QStringLiteral("emailField"), m_form);
    form->addWidget(m_email);

    m_password = new AuthPasswordField(QStringLiteral("Password"), QStringLiteral("Enter your password"),
                                       TextInputAction::done, authRules::password, QStringLiteral("passwordField"), m_form);
    // Only the password field submits; the e-mail field's key is set to move on to the next one.
    connect(m_password, &AppTextField::submitted, this, &LoginScreen::startEmailLogin);
    form->addWidget(m_password);

    m_forgot = authTextButton(QStringLiteral("Forgot Password?"), QStringLiteral("forgotPasswordButton"), m_form);
    // Pushed over this screen, so that the reset screen's pop() comes back here.
    connect(m_forgot, &QPushButton::clicked, this, [this] { m_router.push(QStringLiteral("/forgot-password")); });
    form->addWidget(m_forgot, 0, Qt::AlignRight);

    m_signIn = new AuthButton(QStringLiteral("Sign In"), ui::Icon::login, AuthButton::Variant::filled, m_form);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    connect(m_signIn, &QPushButton::clicked, this, &LoginScreen::startEmailLogin);
    form->addWidget(m_signIn);
    m_notice = new QLabel(m_form);
    m_notice->setObjectName(QStringLiteral("signInNotice"));
    // The text comes from the session, so it is shown literally and never read as markup.
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setAlignment(Qt::AlignHCenter);
    m_notice->setStyleSheet(greyText(authColors::muted));
    form->addWidget(m_notice);
    layout->addWidget(m_form);

    layout->addWidget(buildFooter(column));
    return column;
}

QWidget *LoginScreen::buildFooter(QWidget *parent)
{
    auto *footer = new QWidget(parent);
    footer->setObjectName(QStringLiteral("loginFooter"));
    auto *column = new QVBoxLayout(footer);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    auto *registerRow = new QHBoxLayout();
    registerRow->setSpacing(0);
    registerRow->addStretch(1);
    auto *question = new QLabel(QStringLiteral("Don't have an account? "), footer);
    question->setObjectName(QStringLiteral("registerPrompt"));
    question->setStyleSheet(greyText(authColors::muted));
    registerRow->addWidget(question);
    m_register = authTextButton(QStringLiteral("Register"), QStringLiteral("registerButton"), footer);
    connect(m_register, &QPushButton::clicked, this, [this] { m_router.push(QStringLiteral("/register")); });
    registerRow->addWidget(m_register);
    registerRow->addStretch(1);
    column->addLayout(registerRow);

    m_demo = new AuthButton(QStringLiteral("Try Demo Store"), ui::Icon::science, AuthButton::Variant::text, footer);
    m_demo->setObjectName(QStringLiteral("tryDemoButton"));
    m_demo->setAccent(kLoginGrey);
    // Fixed, so the button keeps the size of its caption and is not stretched; the same holds for
    // the one below.
    m_demo->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Demo mode starts at once; the guard takes the user into the demo shop.
    connect(m_demo, &QPushButton::clicked, this, [this] { async::fireAndForget(session().startDemoMode(), kLoginContext); });
    column->addWidget(m_demo, 0, Qt::AlignHCenter);

    m_superAdmin = new QPushButton(QStringLiteral("Super Admin"), footer);
    m_superAdmin->setObjectName(QStringLiteral("superAdminButton"));
    m_superAdmin->setFlat(true);
    m_superAdmin->setCursor(Qt::PointingHandCursor);
    m_superAdmin->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_superAdmin->setStyleSheet(QStringLiteral("QPushButton { color: #64748B; font-size: 10px;"
                                               " border: none; background: transparent; padding: 4px 8px; }"));
    connect(m_superAdmin, &QPushButton::clicked, this, [this] { m_router.go(QStringLiteral("/super-admin/login")); });
    column->addWidget(m_superAdmin, 0, Qt::AlignHCenter);
    return footer;
}

// The single place where state reaches the widgets. It runs on each session change and after each
// flag change, so it has to stay cheap and repeatable.
void LoginScreen::refresh()
{
    const AuthState &state = session().state();
    m_errorBox->setMessage(state.error);
    m_notice->setText(state.notice.value_or(QString()));
    // Visibility follows the presence of a notice, not its length, so the label takes no room when
    // there is none.
    m_notice->setVisible(state.notice.has_value());

    m_social->setGoogleLoading(m_googleBusy);
    m_social->setBusy(m_busy);
    m_social->setShowEmailForm(m_showEmailForm);
    m_form->setVisible(m_showEmailForm);

    m_signIn->setBusy(m_busy);
    m_signIn->setEnabled(!m_busy);
    // The order matters: m_busy is also true while the e-mail is being checked, so testing it
    // first would hide "Checking...".
    m_signIn->setCaption(m_isCheckingEmail ? QStringLiteral("Checking...")
                         : m_busy          ? QStringLiteral("Signing in...")
                                           : QStringLiteral("Sign In"));
    m_forgot->setEnabled(!m_busy);
    m_register->setEnabled(!m_busy);
    // Demo mode changes the session as well, so it waits for both kinds of sign-in, while the
    // links above wait for the e-mail one only.
    m_demo->setEnabled(!m_busy && !m_googleBusy);

    followDesktopLink();
}

// Only the embedded sign-in window shows while the session carries a desktop sign-in address;
// a new address gets a new window.
void LoginScreen::followDesktopLink()
{
    const AuthState &state = session().state();
    // A missing address and an empty one both mean that no link is under way. Comparing with the
    // last address shown makes repeated refreshes harmless: from none to A opens a page, A again
    // does nothing, A to B replaces the page, and B to none returns to the form. Without the test,
    // any refresh would rebuild the page and lose what the user had done in it.
    const QString address = state.desktopLoginUrl.value_or(QString());
    if (address == m_shownLoginUrl)
        return;
    // Recorded before the pages change, so a refresh arriving in the middle of the switch stops at
    // the comparison.
    m_shownLoginUrl = address;
    if (m_webView) {
        // Taking the page out of the stack does not delete it, hence the separate deleteLater().
        m_pages->removeWidget(m_webView);
        // Its own cancel button may be what got us here: let it finish first.
        m_webView->deleteLater();
        // Cleared at once, since the object lives on until the event loop deletes it and must not
        // be removed a second time.
        m_webView = nullptr;
    }
    if (!address.isEmpty()) {
        // The link code is read only when the address changes; a new code with the same address
        // would not reach an open page. Cancelling goes through the session, and the page closes
        // when the address disappears from the state.
        m_webView = new WindowsWebViewLogin(address, state.desktopLinkCode, [this] { session().cancelDesktopAuth(); }, m_pages);
        m_pages->addWidget(m_webView);
        m_pages->setCurrentWidget(m_webView);
    } else {
        m_pages->setCurrentWidget(m_layout);
    }
}

void LoginScreen::startEmailLogin() { async::fireAndForget(handleEmailLogin(this), kLoginContext); }

void LoginScreen::startGoogleLogin() { async::fireAndForget(handleGoogleLogin(this), kLoginContext); }

// Static and given a QPointer because the screen may be destroyed during the sign-in. Everything
// before the co_await can use `self` freely; after it only the guard touches the screen, and it
// tests the pointer first.
QCoro::Task<> LoginScreen::handleEmailLogin(QPointer<LoginScreen> self)
{
    // The done key reaches here even while a sign-in runs.
    if (self->m_busy || !AppTextField::validateAll(self->m_form))
        co_return;
    self->m_busy = true;
    self->m_isCheckingEmail = true;
    self->refresh();
    // Removes the message of the previous attempt, so that an error seen afterwards belongs to
    // this one.
    self->session().clearError();
    const QString email = self->m_email->text().trimmed();
    // Not trimmed, unlike the address: spaces can be part of a password. Both are read before the
    // wait, so later edits in the fields do not affect this attempt.
    const QString password = self->m_password->text();
    self->m_isCheckingEmail = false;
    self->refresh();
    // However the sign-in ends, the form is given back (while the screen is there).
    const auto release = qScopeGuard([self] {
        // The guard is created after the early return above, so a refused second submit cannot
        // clear the flag of the sign-in still running. It also runs when signIn() ends in an
        // exception.
        if (self) {
            self->m_busy = false;
            self->refresh();
        }
    });
    FirebaseAuthNotifier &holder = self->session();
    auto signIn = holder.signIn(email, password);
    // A false answer leaves its message in the session, which the error box shows.
    co_await std::move(signIn);
}

QCoro::Task<> LoginScreen::handleGoogleLogin(QPointer<LoginScreen> self)
{
    if (self->m_googleBusy)
        co_return;
    // A flag separate from m_busy, so the Google button shows its own progress and the e-mail
    // button keeps its caption.
    self->m_googleBusy = true;
    self->refresh();
    self->session().clearError();
    const auto release = qScopeGuard([self] {
        if (self) {
            self->m_googleBusy = false;
            self->refresh();
        }
    });
    FirebaseAuthNotifier &holder = self->session();
    // While it runs the session carries the desktop sign-in address: the embedded window
    // shows until the link completes, fails, times out or is cancelled.
    auto google = holder.signInWithGoogle();
    // During this wait the session's changes drive refresh(), which opens and closes the embedded
    // page. Nothing here handles the page directly; the guard only resets the flag at the end.
    co_await std::move(google);
}

} // namespace tolvex
