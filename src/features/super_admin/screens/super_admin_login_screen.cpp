/*
 * Signs an operator in through two steps behind one button. The form is validated and a running
 * lockout respected; then a separate identity client checks the credentials and the admin mark,
 * and only if that passes does the program's own session sign in and the router move to the
 * console. Failures of either step are counted together. What the user sees goes through
 * refresh(), which draws the message and the button from the members, so code that changes them
 * has to call it afterwards.
 */
#include "features/super_admin/screens/super_admin_login_screen.h"

#include "features/auth/providers/auth_provider.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"

#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace tolvex {

namespace {

const QString kAdminLoginComponent = QStringLiteral("SuperAdminLogin");

// No value means the text is accepted. Blanks alone count as empty, "admin" is turned down for
// want of an "@", and whether the address exists is left to the sign-in.
std::optional<QString> adminEmailRule(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("Please enter your email");
    if (!text.contains(QLatin1Char('@')))
        return QStringLiteral("Please enter a valid email");
    return std::nullopt;
}

// Not trimmed, unlike the address: blanks may be part of a password, and handleLogin() passes it
// on exactly as typed.
std::optional<QString> adminPasswordRule(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Please enter your password");
    return std::nullopt;
}

} // namespace

SuperAdminLoginScreen::SuperAdminLoginScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router)
{
    QVBoxLayout *outer = authColumn(this, QStringLiteral("superAdminLoginScreen"));
    AuthLayout::Options options;
    options.title = QStringLiteral("Admin Portal");
    options.subtitle = QStringLiteral("Sign in with your administrator credentials");
    options.adminMode = true;
    options.onBack = [this] { m_router.go(QStringLiteral("/login")); };
    m_layout = new AuthLayout(buildForm(), std::move(options), this);
    outer->addWidget(m_layout);
    connect(&session(), &state::ProviderBase::changed, this, &SuperAdminLoginScreen::refresh);
    // buildForm() has by now made the error box and the button that refresh() writes to; the first
    // call also shows an error the session may already hold.
    refresh();
}

FirebaseAuthNotifier &SuperAdminLoginScreen::session() const { return m_scope.get<FirebaseAuthNotifier>(); }

QWidget *SuperAdminLoginScreen::buildForm()
{
    auto *column = new QWidget();
    QVBoxLayout *layout = authColumn(column, QStringLiteral("adminLoginColumn"), 16);

    layout->addWidget(authNoteBox(ui::Icon::shield, authColors::adminPurple,
                                  QStringLiteral("This area is restricted to authorized administrators only."),
                                  QStringLiteral("adminRestrictedNotice"), column));

    m_form = new QWidget(column);
    QVBoxLayout *form = authColumn(m_form, QStringLiteral("adminLoginForm"), 12);
    m_email = authField(authEmailConfig(QStringLiteral("Admin Email"), QStringLiteral("Enter your admin email"), adminEmailRule),
                        QStringLiteral("adminEmailField"), m_form);
    // Editing the address takes back the screen's own message. The test keeps ordinary typing from
    // redrawing when there is none.
    connect(m_email->lineEdit(), &QLineEdit::textChanged, this, [this] {
        if (m_message) {
            m_message.reset();
            refresh();
        }
    });
    form->addWidget(m_email);
    // Only the button starts an attempt; Enter in the fields does not.
    m_password = new AuthPasswordField(QStringLiteral("Password"), QStringLiteral("Enter your password"), TextInputAction::none,
                                       adminPasswordRule, QStringLiteral("adminPasswordField"), m_form);
    form->addWidget(m_password);
    auto *forgot = authTextButton(QStringLiteral("Forgot Password?"), QStringLiteral("adminForgotPassword"), m_form);
    setTextButtonAccent(forgot, authColors::adminPurple);
    connect(forgot, &QPushButton::clicked, this, [this] { m_router.go(QStringLiteral("/forgot-password")); });
    form->addWidget(forgot, 0, Qt::AlignRight);
    layout->addWidget(m_form);

    m_errorBox = new AuthErrorBox(column);
    layout->addWidget(m_errorBox);

    m_signIn = new AuthButton(QStringLiteral("Sign In as Admin"), ui::Icon::login, AuthButton::Variant::filled, column);
    m_signIn->setObjectName(QStringLiteral("adminSignInButton"));
    m_signIn->setAccent(authColors::adminPurple);
    m_signIn->setResponsiveHeight(false);
    m_signIn->setFixedHeight(52);
    connect(m_signIn, &QPushButton::clicked, this, &SuperAdminLoginScreen::startLogin);
    layout->addWidget(m_signIn);

    auto *back = authTextButton(QStringLiteral("← Back to User Login"), QStringLiteral("adminBackToLogin"), column);
    setTextButtonAccent(back, authColors::adminPurple);
    connect(back, &QPushButton::clicked, this, [this] { m_router.go(QStringLiteral("/login")); });
    layout->addWidget(back, 0, Qt::AlignHCenter);
    return column;
}

void SuperAdminLoginScreen::refresh()
{
    // The screen's own message, else the session's last error; never both.
    m_errorBox->setMessage(m_message ? m_message : session().state().error);
    m_signIn->setBusy(m_busy);
    m_signIn->setEnabled(!m_busy);
}

void SuperAdminLoginScreen::startLogin() { async::fireAndForget(handleLogin(this), kAdminLoginComponent); }

// The count returns to zero as the lockout starts, so after the wait the user has a full set of
// attempts again, not just one.
void SuperAdminLoginScreen::countFailure()
{
    if (++m_failedAttempts >= kMaxFailures) {
        m_lockoutUntil = Clock::now().addSecs(kLockSeconds);
        m_failedAttempts = 0;
    }
}

// Gives no value for an operator, else the text to show. A right password on an account without
// the admin mark ends with the same refusal as a wrong one, because isOperator stays false and
// refusal keeps its first value.
QCoro::Task<std::optional<QString>> SuperAdminLoginScreen::verifyOperator(http::HttpClient &http, QString email, QString password)
{
    // A sign-in that lives only here: the program's session and the database's rules never see
    // it, whatever its answer.
    identity::IdentityClient probe(http, identity::SessionPersistence::none);
    QString refusal = QString::fromLatin1(kInvalidCredentials);
    bool isOperator = false;
    try {
        auto signIn = probe.signInWithEmailAndPassword(email, password);
        co_await std::move(signIn);
        isOperator = probe.isAdmin();
    } catch (const identity::IdentityError &error) {
        // The log gets the error's code, not the address or the password. Codes other than the two
        // tested below keep the general refusal.
        debugLog::failure(kAdminLoginComponent, QStringLiteral("Admin sign-in refused: ") + error.code());
        if (error.code() == QLatin1String("NETWORK_REQUEST_FAILED"))
            refusal = QStringLiteral("Login failed. Please check your internet connection.");
        else if (error.code() == QLatin1String("TOO_MANY_ATTEMPTS_TRY_LATER"))
            refusal = QStringLiteral("Too many attempts. Please try again later.");
    }
    // Reached after success and after a caught refusal alike, so the probe's sign-in is ended
    // before the answer is given.
    auto end = probe.signOut();
    co_await std::move(end);
    if (isOperator)
        co_return std::nullopt;
    co_return refusal;
}

// The members are used without a test up to the first co_await, so the screen must be alive at the
// call; after each wait self is tested again.
QCoro::Task<> SuperAdminLoginScreen::handleLogin(QPointer<SuperAdminLoginScreen> self)
{
    // Nothing is awaited between this test and setting m_busy, so a second click cannot slip in
    // between and start a parallel attempt.
    if (self->m_busy || !AppTextField::validateAll(self->m_form))
        co_return;
    const Timestamp now = Clock::now();
    if (self->m_lockoutUntil && now < *self->m_lockoutUntil) {
        // Whole seconds, with the rest cut off: 12,700,000 microseconds left are shown as 12s. An
        // attempt during the lockout sends nothing and is not counted.
        const qint64 seconds = (self->m_lockoutUntil->micros() - now.micros()) / 1000000;
        self->m_message = QStringLiteral("Too many failed attempts. Try again in %1s.").arg(seconds);
        self->refresh();
        co_return;
    }
    const QString email = self->m_email->text().trimmed();
    const QString password = self->m_password->text();
    self->m_busy = true;
    self->m_message.reset();
    self->refresh();
    // However the attempt ends, the form is given back (while the screen is there).
    const auto release = qScopeGuard([self] {
        if (self) {
            self->m_busy = false;
            self->refresh();
        }
    });

    auto check = verifyOperator(self->m_scope.get<http::HttpClient>(), email, password);
    const std::optional<QString> refusal = co_await std::move(check);
    if (!self)
        co_return;
    if (refusal) {
        // No refresh() is needed here: the guard above runs as the coroutine ends and draws the
        // new message together with the freed button.
        self->m_message = *refusal;
        self->countFailure();
        co_return;
    }
    FirebaseAuthNotifier &holder = self->session();
    // m_message is empty at this point, so refresh() falls back to the session's error; an old one
    // is cleared before the new sign-in.
    holder.clearError();
    auto signIn = holder.signIn(email, password);
    const bool signedIn = co_await std::move(signIn);
    // The count is reset only after the session itself has signed in; passing the operator check
    // alone does not do it.
    if (self && signedIn) {
        self->m_failedAttempts = 0;
        self->m_router.go(QStringLiteral("/super-admin"));
    } else if (self) {
        self->countFailure(); // the session's error says why
    }
}

} // namespace tolvex
