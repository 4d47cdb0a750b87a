/*
 * Builds the account sign-up page and runs its steps as coroutines against the shared session:
 * mail a code, check it, create the account, or take the Google or e-mail-link path instead.
 * Handlers set the screen's flags and call refresh(), which derives the widgets' visibility,
 * captions and enabled state from those flags and from the awaited link. Session changes arrive
 * separately through followSession(), which fills the error box and swaps the embedded sign-in
 * window in and out. Each handler holds the screen through a QPointer, because the screen can be
 * destroyed while a command runs. After an await the handler must test that pointer before using
 * the screen, and it rethrows a failure last.
 */
#include "features/auth/screens/register_screen.h"

#include "core/design/app_colors.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "features/auth/widgets/email_link_panel.h"
#include "features/auth/widgets/auth_social_section.h"
#include "features/auth/widgets/password_strength_indicator.h"
#include "features/auth/widgets/windows_webview_login.h"
#include "platform/async/async.h"
#include "platform/deployment/deployment_config.h"
#include "platform/os/desktop.h"
#include "platform/state/app_scope.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>

namespace tolvex {

namespace {

// The label every handler started here passes to async::fireAndForget.
const QString kRegisterComponent = QStringLiteral("RegisterScreen");

// A session command's answer, or what it threw: the screen may be gone by the time either
// arrives, so the handlers look at both before touching their widgets.
struct CommandOutcome {
    // Starts false, so a command that threw also reads as not ok; handlers can use this flag alone
    // to decide on success steps.
    bool ok = false;
    std::exception_ptr failure;
};

// Turns a throw into data, so the calling handler can first reset its busy flag and widgets and
// then rethrow. The task is taken by value and moved in, which keeps it alive in this coroutine's
// frame while it is suspended.
QCoro::Task<CommandOutcome> awaitCommand(QCoro::Task<bool> command)
{
    CommandOutcome outcome;
    try {
        outcome.ok = co_await std::move(command);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    co_return outcome;
}
const QString kShopSetup = QStringLiteral("/shop-setup");
const QColor kRegisterGreen{0x4C, 0xAF, 0x50};
const QColor kRegisterBlue{0x21, 0x96, 0xF3};
// Counted down in one-second ticks by m_cooldownTimer, so the wait lasts about a minute.
constexpr int kCooldownSeconds = 60;

// Returns the message to show, or nothing when the name passes. The length is measured after
// trimming, so " A " counts as one character and is refused while "Al" passes. handleSendOtp()
// applies the same minimum of two by itself, so change both together.
std::optional<QString> nameRule(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Name is required");
    if (trimmed.size() < 2)
        return QStringLiteral("Name must be at least 2 characters");
    return std::nullopt;
}

// The session's message when it left one, else the screen's own.
QString messageOr(const std::optional<QString> &message, const QString &fallback)
{
    // An empty message counts as none, so the user does not get a blank error line.
    return message && !message->isEmpty() ? *message : fallback;
}

// A page of the maker's web site; nothing when the site setting is not a web address.
QUrl sitePage(const QString &path)
{
    // Strict parsing makes a malformed setting invalid instead of quietly correcting it.
    QUrl url(DeploymentConfig::current().websiteUrl, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    // The host test is needed as well as the scheme test: a setting written without a scheme
    // parses as a bare path and has neither. The empty QUrl returned here is invalid, which is
    // what openSitePage() checks.
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    // Replaces whatever path the setting has instead of appending to it; only scheme, host and the
    // rest of the authority carry over. The null strings below remove the query and fragment
    // entirely.
    url.setPath(path);
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
}


ui::SnackBarOptions greenSnack(std::chrono::milliseconds duration)
{
    ui::SnackBarOptions options;
    options.duration = duration;
    options.backgroundColor = kRegisterGreen;
    return options;
}

} // namespace

// The order matters: buildForm() creates the widgets that followSession() and refresh() use
// without null checks, so it has to run before either of them.
RegisterScreen::RegisterScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_router(router), m_session(scope.get<FirebaseAuthNotifier>())
{
    QVBoxLayout *outer = authColumn(this, QStringLiteral("registerScreen"));
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("registerStack"));
    outer->addWidget(m_stack);

    AuthLayout::Options options;
    options.title = QStringLiteral("Create Account");
    options.subtitle = QStringLiteral("Get started with Tolvex");
    options.onBack = [this] { m_router.pop(); };
    m_layout = new AuthLayout(buildForm(), std::move(options), m_stack);
    m_stack->addWidget(m_layout);

    m_cooldownTimer.setInterval(1000);
    connect(&m_cooldownTimer, &QTimer::timeout, this, [this] {
        // Runs once a second. From 60 the sixtieth tick reaches 0 and stops the timer. Nothing is
        // redrawn per tick, because the remaining count is only read when handleSendOtp() runs.
        if (--m_otpCooldown <= 0) {
            m_otpCooldown = 0;
            m_cooldownTimer.stop();
        }
    });

    connect(&m_session, &FirebaseAuthNotifier::changed, this, &RegisterScreen::followSession);
    // The signal reports only later changes, so an error or a desktop sign-in address that the
    // session already holds is picked up by this direct call.
    followSession();
    refresh();
}

// Leaving the screen forgets an account that still waits for its link: it signs in later.
RegisterScreen::~RegisterScreen() { m_session.cancelEmailLink(); }

// Creates the whole form once, with every step's widgets in place; refresh() later decides which
// of them show. The column has no parent here and is handed to AuthLayout by the constructor. The
// lambdas read members that may be assigned further down, which works because they run only on
// user action, after this function has returned.
QWidget *RegisterScreen::buildForm()
{
    auto *column = new QWidget();
    QVBoxLayout *layout = authColumn(column, QStringLiteral("registerColumn"), 24);

    m_errorBox = new AuthErrorBox(column);
    layout->addWidget(m_errorBox);

    m_linkPanel = new EmailLinkPanel(column);
    m_linkPanel->hide();
    // The flag tells the panel's own periodic check (true) from a press by the user (false);
    // handleEmailLink() stays quieter for the former.
    connect(m_linkPanel, &EmailLinkPanel::continueRequested, this,
            [this](bool byItself) { async::fireAndForget(handleEmailLink(this, byItself), kRegisterComponent); });
    connect(m_linkPanel, &EmailLinkPanel::resendRequested, this,
            [this] { async::fireAndForget(handleResendLink(this), kRegisterComponent); });
    layout->addWidget(m_linkPanel);

    m_social = new AuthSocialSection(
        QStringLiteral("Register with Email"), [this] { async::fireAndForget(handleGoogleRegister(this), kRegisterComponent); },
        [this] {
            m_showEmailForm = true;
            // The form has to become visible before its name field can take the focus on the next
            // line.
            refresh();
            m_name->lineEdit()->setFocus();
        },
        column);
    layout->addWidget(m_social);

    m_form = new QWidget(column);
    QVBoxLayout *form = authColumn(m_form, QStringLiteral("registerForm"), 16);

    AppTextFieldConfig name;
    name.label = QStringLiteral("Full Name");
    name.hint = QStringLiteral("Enter your full name");
    name.prefixIcon = ui::Icon::person;
    name.keyboardType = KeyboardType::name;
    name.textInputAction = TextInputAction::next;
    name.validator = nameRule;
    m_name = authField(std::move(name), QStringLiteral("nameField"), m_form);
    form->addWidget(m_name);

    // Handed to the e-mail field as its suffix icon; the member is kept so that refresh() can show
    // the tick once the code is accepted.
    m_emailTick = new QLabel();
    m_emailTick->setObjectName(QStringLiteral("emailVerifiedTick"));
    m_emailTick->setPixmap(ui::Icons::pixmap(ui::Icon::checkCircle, kRegisterGreen, 20, devicePixelRatioF()));
    m_emailTick->setStyleSheet(QStringLiteral("background: transparent; padding-right: 8px;"));
    AppTextFieldConfig email = authEmailConfig(QStringLiteral("Email"), QStringLiteral("Enter your email"), authRules::email);
    email.suffixIcon = m_emailTick;
    email.textInputAction = TextInputAction::next;
    m_email = authField(std::move(email), QStringLiteral("emailField"), m_form);
    form->addWidget(m_email);

    m_verifyEmail = new AuthButton(QStringLiteral("Verify Email"), ui::Icon::send, AuthButton::Variant::outlined, m_form);
    m_verifyEmail->setObjectName(QStringLiteral("verifyEmailButton"));
    m_verifyEmail->setAccent(kRegisterGreen);
    connect(m_verifyEmail, &QPushButton::clicked, this, [this] { async::fireAndForget(handleSendOtp(this), kRegisterComponent); });
    form->addWidget(m_verifyEmail);

    m_codePanel = buildCodePanel(m_form);
    form->addWidget(m_codePanel);

    m_verifiedBox = authNoteBox(ui::Icon::checkCircle, kRegisterGreen, QStringLiteral("Email verified successfully!"),
                                QStringLiteral("emailVerifiedBox"), m_form);
    form->addWidget(m_verifiedBox);

    m_otpErrorText = new QLabel(m_form);
    m_otpErrorText->setObjectName(QStringLiteral("otpErrorText"));
    m_otpErrorText->setTextFormat(Qt::PlainText);
    m_otpErrorText->setAlignment(Qt::AlignCenter);
    m_otpErrorText->setWordWrap(true);
    m_otpErrorText->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_otpErrorText->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(authColors::error.name()));
    form->addWidget(m_otpErrorText);

    m_password = new AuthPasswordField(QStringLiteral("Password"), QStringLiteral("At least 6 characters"),
                                       TextInputAction::next, authRules::password, QStringLiteral("passwordField"), m_form);
    form->addWidget(m_password);
    m_strength = new PasswordStrengthIndicator(m_form);
    // The strength meter follows the typing directly and does not depend on refresh().
    connect(m_password->lineEdit(), &QLineEdit::textChanged, m_strength, &PasswordStrengthIndicator::setPassword);
    form->addWidget(m_strength);

    // The rule reads the first password each time it runs, so editing that field later is caught
    // by the next validation. Neither text is trimmed: "abc123" and "abc123 " do not match, in
    // line with handleRegister(), which sends the password untrimmed.
    m_confirm = new AuthPasswordField(
        QStringLiteral("Confirm Password"), QStringLiteral("Re-enter your password"), TextInputAction::done,
        [this](const QString &text) -> std::optional<QString> {
            if (text.isEmpty())
                return QStringLiteral("Please confirm your password");
            if (text != m_password->text())
                return QStringLiteral("Passwords do not match");
            return std::nullopt;
        },
        QStringLiteral("confirmPasswordField"), m_form);
    connect(m_confirm, &AppTextField::submitted, this, [this] {
        // The Done key does not go through the Create button, so the button's disabled state
        // cannot hold it back; the same condition is tested here.
        if (m_emailVerified)
            async::fireAndForget(handleRegister(this), kRegisterComponent);
    });
    form->addWidget(m_confirm);

    m_create = new AuthButton(QStringLiteral("Verify email first"), ui::Icon::personAdd, AuthButton::Variant::filled, m_form);
    m_create->setObjectName(QStringLiteral("createAccountButton"));
    connect(m_create, &QPushButton::clicked, this, [this] { async::fireAndForget(handleRegister(this), kRegisterComponent); });
    form->addSpacing(8);
    form->addWidget(m_create);
    form->addWidget(buildTermsLine(m_form));
    layout->addWidget(m_form);

    layout->addWidget(buildSignInRow(column));
    return column;
}

// Builds the code entry step. It is shown from the moment a code was sent until one is accepted,
// as refresh() decides.
QWidget *RegisterScreen::buildCodePanel(QWidget *parent)
{
    auto *panel = new QFrame(parent);
    panel->setObjectName(QStringLiteral("otpPanel"));
    panel->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the border and background on the panel itself; without it the labels
    // inside, which are frames too, would inherit them.
    panel->setStyleSheet(QStringLiteral("#otpPanel { background-color: %1; border: 1px solid %2; border-radius: 12px; }")
                             .arg(cssRgba(kRegisterBlue, 0.06), cssRgba(kRegisterBlue, 0.25)));
    auto *column = new QVBoxLayout(panel);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    m_codePanelText = new QLabel(panel);
    m_codePanelText->setObjectName(QStringLiteral("otpPanelText"));
    m_codePanelText->setTextFormat(Qt::PlainText);
    m_codePanelText->setAlignment(Qt::AlignCenter);
    m_codePanelText->setWordWrap(true);
    m_codePanelText->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(authColors::text.name()));
    column->addWidget(m_codePanelText);

    m_otp = new QLineEdit(panel);
    m_otp->setObjectName(QStringLiteral("otpField"));
    m_otp->setPlaceholderText(QStringLiteral("000000"));
    // Must agree with the length handleVerifyOtp() demands. It also cuts a longer pasted text down
    // to six characters.
    m_otp->setMaxLength(6);
    m_otp->setAlignment(Qt::AlignCenter);
    // This is a hint for on-screen keyboards and does not filter typed or pasted text; the session
    // decides whether the code is right.
    m_otp->setInputMethodHints(Qt::ImhDigitsOnly);
    QFont digits = m_otp->font();
    digits.setPixelSize(24);
    digits.setBold(true);
    digits.setLetterSpacing(QFont::AbsoluteSpacing, 8);
    m_otp->setFont(digits);
    // The style sheet sets size and weight again because its font properties override those of the
    // widget's font. The letter spacing comes from the font set above.
    m_otp->setStyleSheet(QStringLiteral("QLineEdit#otpField { background-color: #FFFFFF; color: %1; border: 1px solid %2;"
                                        " border-radius: 12px; padding: 10px; font-size: 24px; font-weight: 700; }"
                                        "QLineEdit#otpField:focus { border: 2px solid %3; }")
                             .arg(authColors::text.name(), authColors::outline.name(), kRegisterGreen.name()));
    // Enter bypasses the Verify Code button and its disabled state, so the running check is tested
    // here; otherwise a second Enter would submit the code again.
    connect(m_otp, &QLineEdit::returnPressed, this, [this] {
        if (!m_verifying)
            async::fireAndForget(handleVerifyOtp(this), kRegisterComponent);
    });
    column->addWidget(m_otp);

    auto *row = new QHBoxLayout();
    row->setSpacing(12);
    m_resend = new AuthButton(QStringLiteral("Resend"), ui::Icon::refresh, AuthButton::Variant::text, panel);
    m_resend->setObjectName(QStringLiteral("resendButton"));
    m_resend->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_resend, &QPushButton::clicked, this, [this] { async::fireAndForget(handleResendOtp(this), kRegisterComponent); });
    row->addWidget(m_resend);
    row->addStretch(1);
    m_verifyCode = new AuthButton(QStringLiteral("Verify Code"), ui::Icon::verified, AuthButton::Variant::filled, panel);
    m_verifyCode->setObjectName(QStringLiteral("verifyCodeButton"));
    m_verifyCode->setAccent(kRegisterGreen);
    m_verifyCode->setResponsiveHeight(false);
    m_verifyCode->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_verifyCode, &QPushButton::clicked, this, [this] { async::fireAndForget(handleVerifyOtp(this), kRegisterComponent); });
    row->addWidget(m_verifyCode);
    column->addLayout(row);
    return panel;
}

// The two links carry the short keys "terms" and "privacy" instead of real addresses. The click
// handler turns a key into a path, and openSitePage() joins that path to the configured site.
QWidget *RegisterScreen::buildTermsLine(QWidget *parent)
{
    const QString link = QStringLiteral("<a href=\"%1\" style=\"color: %2; font-weight: 600; text-decoration: none;\">%3</a>");
    const QString primary = AppColors::primary.name();
    auto *terms = new QLabel(parent);
    terms->setObjectName(QStringLiteral("termsText"));
    terms->setTextFormat(Qt::RichText);
    terms->setText(QStringLiteral("By creating an account, you agree to our ")
                   + link.arg(QStringLiteral("terms"), primary, QStringLiteral("Terms")) + QStringLiteral(" &amp; ")
                   // The link's two words stay on one line on a narrow window.
                   + link.arg(QStringLiteral("privacy"), primary, QStringLiteral("Privacy&nbsp;Policy")));
    terms->setAlignment(Qt::AlignCenter);
    terms->setWordWrap(true);
    terms->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    // QLabel emits linkActivated only while it does not open links itself, so the handler below
    // depends on this setting.
    terms->setOpenExternalLinks(false);
    terms->setStyleSheet(QStringLiteral("color: %1; font-size: 12px; background: transparent;").arg(authColors::muted.name()));
    connect(terms, &QLabel::linkActivated, this, [this](const QString &which) {
        // Any key other than "privacy" leads to the terms page.
        openSitePage(which == QLatin1String("privacy") ? QStringLiteral("/privacy") : QStringLiteral("/terms"));
    });
    return terms;
}

QWidget *RegisterScreen::buildSignInRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("signInRow"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addStretch(1);
    auto *question = new QLabel(QStringLiteral("Already have an account? "), row);
    question->setObjectName(QStringLiteral("signInQuestion"));
    question->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(authColors::muted.name()));
    layout->addWidget(question);
    m_signIn = authTextButton(QStringLiteral("Sign In"), QStringLiteral("signInButton"), row);
    QFont semibold = m_signIn->font();
    semibold.setWeight(QFont::DemiBold);
    m_signIn->setFont(semibold);
    // Goes back exactly like the back button; it opens no sign-in page of its own and relies on
    // the page beneath this one in the navigator.
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_router.pop(); });
    layout->addWidget(m_signIn);
    layout->addStretch(1);
    return row;
}

// Redraws everything from the flags and changes none of them, so it can be called at any time
// after the form is built. Handlers must call it after changing a flag. followSession() does not
// call it, so a newly awaited e-mail link shows only once a handler refreshes.
void RegisterScreen::refresh()
{
    // Waiting for the identity service's link: only that step shows.
    const std::optional<QString> linkTo = m_session.awaitingEmailLink();
    m_linkPanel->setVisible(linkTo.has_value());
    if (linkTo)
        m_linkPanel->setAddress(*linkTo);
    m_social->setVisible(!linkTo);
    m_social->setGoogleLoading(m_googleBusy);
    m_social->setBusy(m_busy);
    m_social->setShowEmailForm(m_showEmailForm);
    // Only the visibility changes here: while a link is awaited the form keeps its contents and
    // flags, and it returns as it was if the wait ends.
    m_form->setVisible(m_showEmailForm && !linkTo);

    // The name is locked once the address is verified, whereas the e-mail field is already locked
    // from the sending of the code.
    m_name->lineEdit()->setEnabled(!m_emailVerified);
    // The address is also held while its first code is on the way, so that the code always
    // belongs to the address the field shows.
    m_email->lineEdit()->setEnabled(!m_otpSent && !m_sending);
    m_emailTick->setVisible(m_emailVerified);

    // The two flags give three steps: nothing sent shows this button, sent but not verified shows
    // the code panel, and verified shows the green note box. Exactly one of the three is up at a
    // time.
    m_verifyEmail->setVisible(!m_otpSent && !m_emailVerified);
    m_verifyEmail->setBusy(m_sending);
    m_verifyEmail->setCaption(m_sending ? QStringLiteral("Sending code...") : QStringLiteral("Verify Email"));
    m_verifyEmail->setEnabled(!m_sending);

    m_codePanel->setVisible(m_otpSent && !m_emailVerified);
    m_codePanelText->setText(QStringLiteral("Enter the 6-digit code sent to\n") + m_email->text().trimmed());
    m_resend->setBusy(m_resending);
    m_resend->setEnabled(!m_resending);
    m_verifyCode->setBusy(m_verifying);
    m_verifyCode->setCaption(m_verifying ? QStringLiteral("Verifying...") : QStringLiteral("Verify Code"));
    m_verifyCode->setEnabled(!m_verifying);

    m_verifiedBox->setVisible(m_emailVerified);
    m_otpErrorText->setText(m_otpError.value_or(QString()));
    m_otpErrorText->setVisible(m_otpError.has_value());

    m_create->setBusy(m_busy);
    // Busy is tested first, because the address is already verified while the account is being
    // created and the second caption would hide the progress.
    m_create->setCaption(m_busy            ? QStringLiteral("Creating account...")
                         : m_emailVerified ? QStringLiteral("Create Account")
                                           : QStringLiteral("Verify email first"));
    m_create->setEnabled(!m_busy && m_emailVerified);
    m_signIn->setEnabled(!m_busy);
}

// Mirrors the session into the screen at each change notice: the error text, then the embedded
// sign-in window. It must cope with notices that concern neither, so it compares with what is
// already shown before touching the window.
void RegisterScreen::followSession()
{
    const AuthState &state = m_session.state();
    m_errorBox->setMessage(state.error);

    const std::optional<QString> &address = state.desktopLoginUrl;
    // Opens a window for a first address and replaces it for a different one. The same address
    // again leaves the window alone, so an unrelated session change does not restart a sign-in in
    // progress.
    if (address && (!m_webView || m_webViewAddress != *address)) {
        if (m_webView)
            m_webView->deleteLater();
        m_webViewAddress = *address;
        // The cancel callback captures the session and not the screen, so it uses nothing of this
        // object.
        FirebaseAuthNotifier *session = &m_session;
        m_webView = new WindowsWebViewLogin(*address, state.desktopLinkCode, [session] { session->cancelDesktopAuth(); },
                                            m_stack);
        m_stack->addWidget(m_webView);
        m_stack->setCurrentWidget(m_webView);
    } else if (!address && m_webView) {
        // The form is made current before the window leaves the stack, so the stack does not have
        // to choose the next page itself.
        m_stack->setCurrentWidget(m_layout);
        m_stack->removeWidget(m_webView);
        // Deletion is deferred because this can run inside the window's own cancel callback, when
        // cancelling makes the session announce a change. Deleting it at once would destroy an
        // object whose code is still on the call stack.
        m_webView->deleteLater();
        m_webView = nullptr;
        m_webViewAddress.clear();
    }
}

// Validates all four fields without stopping at the first bad one, so each can show its own
// message. validate() yields a message on failure, so a true result means the field is wrong. The
// casts only give the list a single element type.
bool RegisterScreen::validateForm()
{
    bool valid = true;
    for (AppTextField *field : {static_cast<AppTextField *>(m_name), m_email, static_cast<AppTextField *>(m_password),
                                static_cast<AppTextField *>(m_confirm)}) {
        if (field->validate())
            valid = false;
    }
    return valid;
}

// Starting a timer that already runs restarts its interval, so the count always begins with a full
// second.
void RegisterScreen::startCooldown()
{
    m_otpCooldown = kCooldownSeconds;
    m_cooldownTimer.start();
}

void RegisterScreen::openSitePage(const QString &path)
{
    const QUrl page = sitePage(path);
    // With an unusable site setting the link does nothing, since sitePage() then returns an
    // invalid address.
    if (page.isValid())
        os::Desktop::openUrl(page);
}

// Sends the first code. The pointer is used unchecked up to the await, because callers pass a live
// screen and nothing suspends before that point. The early exits report through m_otpError,
// beneath the code step, and not through the fields' own validators.
QCoro::Task<> RegisterScreen::handleSendOtp(QPointer<RegisterScreen> self)
{
    const QString name = self->m_name->text().trimmed();
    const QString email = self->m_email->text().trimmed();
    if (name.size() < 2) {
        self->m_otpError = QStringLiteral("Please enter a valid name first");
        self->refresh();
        co_return;
    }
    if (!authRules::looksLikeEmail(email)) {
        self->m_otpError = QStringLiteral("Please enter a valid email first");
        self->refresh();
        co_return;
    }
    if (self->m_otpCooldown > 0) {
        self->m_otpError = QStringLiteral("Please wait %1 seconds before resending").arg(self->m_otpCooldown);
        self->refresh();
        co_return;
    }
    // Set before refresh(), which then disables the button and the e-mail field, so no second send
    // can start and the address cannot change under way.
    self->m_sending = true;
    self->m_otpError.reset();
    // Clears the old session error so that a message read after the await belongs to this send and
    // not to an earlier action.
    self->m_session.clearError();
    self->refresh();
    // Taken while the screen is known to exist; the handler needs the session after the await as
    // well.
    FirebaseAuthNotifier &session = self->m_session;
    auto send = session.sendRegistrationOTP(email);
    const auto [sent, failure] = co_await awaitCommand(std::move(send));
    if (self) {
        if (!failure) {
            if (sent) {
                self->m_otpSent = true;
                self->m_otpError.reset();
                self->startCooldown();
            } else {
                self->m_otpError = messageOr(session.state().error, QStringLiteral("Could not send code. Please try again."));
            }
        }
        // Reached for success, refusal and throw alike, so the button does not stay stuck on
        // "Sending code...".
        self->m_sending = false;
        self->refresh();
        // The code field can take the focus only now, as refresh() has just made its panel
        // visible.
        if (sent)
            self->m_otp->setFocus();
    }
    // Stands outside the screen check so that a failure is still passed on when the screen has
    // gone, and comes last so that the widgets are already reset.
    if (failure)
        std::rethrow_exception(failure);
}

// Checks the typed code against the address the field still shows; refresh() keeps that field
// locked once a code was sent, so both belong together.
QCoro::Task<> RegisterScreen::handleVerifyOtp(QPointer<RegisterScreen> self)
{
    const QString code = self->m_otp->text().trimmed();
    // Trimming comes first, so " 12345" has five characters and is refused without asking the
    // session.
    if (code.size() != 6) {
        self->m_otpError = QStringLiteral("Enter the 6-digit code");
        self->refresh();
        co_return;
    }
    const QString email = self->m_email->text().trimmed();
    self->m_verifying = true;
    self->m_otpError.reset();
    self->refresh();
    FirebaseAuthNotifier &session = self->m_session;
    auto verify = session.verifyRegistrationOTP(email, code);
    const auto [accepted, failure] = co_await awaitCommand(std::move(verify));
    if (self) {
        if (!failure) {
            if (accepted) {
                // Unlocks the rest of the sign-up: with this flag set, refresh() hides the code
                // panel, shows the tick and note, locks the name and enables Create.
                self->m_emailVerified = true;
                self->m_otpError.reset();
            } else {
                self->m_otpError = messageOr(session.state().error, QStringLiteral("Invalid code"));
            }
        }
        self->m_verifying = false;
        self->refresh();
        if (accepted) {
            self->m_password->lineEdit()->setFocus();
        } else if (!failure) {
            // Straight back to the code for another try.
            self->m_otp->setFocus();
            // Selecting the refused code lets the next typed digit replace it whole.
            self->m_otp->selectAll();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> RegisterScreen::handleResendOtp(QPointer<RegisterScreen> self)
{
    // Sends at once: the countdown only guards the first send, and the identity service
    // limits how many codes an address may ask for.
    const QString email = self->m_email->text().trimmed();
    // A flag separate from m_verifying: only the Resend button is held, and a code can still be
    // submitted meanwhile.
    self->m_resending = true;
    self->m_otpError.reset();
    self->refresh();
    auto send = self->m_session.sendRegistrationOTP(email);
    const auto [sent, failure] = co_await awaitCommand(std::move(send));
    if (self) {
        if (!failure) {
            if (sent) {
                // Whatever was typed belonged to the earlier code, so the field is emptied for the
                // new one. After a refusal the text stays.
                self->m_otp->clear();
                ui::showSnackBar(self, QStringLiteral("New code sent! ✉️"), greenSnack(std::chrono::seconds(2)));
            } else {
                self->m_otpError = QStringLiteral("Failed to resend. Try again.");
            }
        }
        self->m_resending = false;
        self->refresh();
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Creates the account and sorts the outcome three ways: created leads to shop setup, an awaited
// link leads to the link panel, and anything else, a throw included, scrolls to the error box.
QCoro::Task<> RegisterScreen::handleRegister(QPointer<RegisterScreen> self)
{
    // A second press or done key while the account is being created sends nothing more.
    if (self->m_busy)
        co_return;
    // Validation comes first in the condition so that the fields show their errors even if the
    // address is not verified yet.
    if (!self->validateForm() || !self->m_emailVerified)
        co_return;
    const QString email = self->m_email->text().trimmed();
    const QString name = self->m_name->text().trimmed();
    // The password is taken exactly as typed, unlike the name and address, because spaces may be
    // part of it.
    const QString password = self->m_password->text();
    self->m_busy = true;
    self->m_session.clearError();
    self->refresh();
    FirebaseAuthNotifier &session = self->m_session;
    Navigator &router = self->m_router;
    auto command = session.registerAccount(email, name, password);
    const auto [created, failure] = co_await awaitCommand(std::move(command));
    if (self) {
        self->m_busy = false;
        self->refresh();
        if (!failure && created) {
            // The message is shown before navigating, since the navigation may remove this screen;
            // nothing after go() uses it.
            ui::showSnackBar(self, QStringLiteral("Account created & verified! ✅"), greenSnack(std::chrono::seconds(4)));
            router.go(kShopSetup);
        } else if (!failure && session.awaitingEmailLink()) {
            self->refresh(); // the identity service's link is awaited
        } else if (auto *scroll = self->m_layout->findChild<QScrollArea *>(QStringLiteral("authFormScroll"))) {
            // The reason shows in the error box above the form, which may be scrolled away.
            scroll->ensureWidgetVisible(self->m_errorBox);
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

// Asks the session whether the mailed link has been opened. It is started by the user's press or
// by the panel itself, and both finish in shop setup on success.
QCoro::Task<> RegisterScreen::handleEmailLink(QPointer<RegisterScreen> self, bool byItself)
{
    // The panel's busy flag serves as the lock. handleResendLink() sets it too, so a check by the
    // panel is skipped while a new link is being sent.
    if (self->m_linkPanel->isBusy())
        co_return;
    self->m_linkPanel->setBusy(true);
    // An automatic check leaves a message on display alone when it starts; only a press by the
    // user wipes it up front.
    if (!byItself)
        self->m_session.clearError();
    FirebaseAuthNotifier &session = self->m_session;
    Navigator &router = self->m_router;
    auto command = session.completeEmailLink();
    const CommandOutcome outcome = co_await awaitCommand(std::move(command));
    if (self) {
        self->m_linkPanel->setBusy(false);
        // A check of the panel's own that finds the link not opened yet says nothing.
        if (byItself && !outcome.ok && session.awaitingEmailLink())
            session.clearError();
        // If the session no longer waits for a link, this hides the panel and brings the form
        // back. An error is kept in that case, because the clearing above applies only while the
        // link is still awaited.
        self->refresh();
        if (!outcome.failure && outcome.ok) {
            ui::showSnackBar(self, QStringLiteral("Account created & verified! ✅"), greenSnack(std::chrono::seconds(4)));
            router.go(kShopSetup);
        }
    }
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

// Needs no refresh(), as it changes none of the screen's flags; only the panel's own busy state
// moves.
QCoro::Task<> RegisterScreen::handleResendLink(QPointer<RegisterScreen> self)
{
    self->m_linkPanel->setBusy(true);
    self->m_session.clearError();
    FirebaseAuthNotifier &session = self->m_session;
    auto command = session.resendEmailLink();
    const CommandOutcome outcome = co_await awaitCommand(std::move(command));
    if (self) {
        self->m_linkPanel->setBusy(false);
        // Only success is announced here. The text of a refusal reaches the error box through
        // followSession() when the session reports it.
        if (!outcome.failure && outcome.ok)
            ui::showSnackBar(self, QStringLiteral("New link sent! ✉️"), greenSnack(std::chrono::seconds(2)));
    }
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
}

// Registers through Google. If the session publishes a desktop sign-in address while this waits,
// followSession() puts the embedded window in front, and it brings the form back when the address
// is withdrawn.
QCoro::Task<> RegisterScreen::handleGoogleRegister(QPointer<RegisterScreen> self)
{
    self->m_googleBusy = true;
    self->m_session.clearError();
    self->refresh();
    FirebaseAuthNotifier &session = self->m_session;
    Navigator &router = self->m_router;
    auto command = session.signInWithGoogle();
    const auto [signedIn, failure] = co_await awaitCommand(std::move(command));
    if (self) {
        self->m_googleBusy = false;
        self->refresh();
        // Without a sign-in, as after a cancel, the user stays here with the button released; a
        // reason, if the session gives one, shows in the error box.
        if (!failure && signedIn)
            router.go(kShopSetup);
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tolvex
