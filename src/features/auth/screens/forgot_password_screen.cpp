/*
 * Builds a password reset page of two views stacked in one column and switches between them with
 * refresh(), which derives the widgets' state from m_emailSent, m_busy, m_sentTo and the shared
 * session's error. A submit runs the handleSendResetEmail() coroutine: it checks the field and the
 * cooldown, asks the session to send the mail, and on success starts the cooldown and turns to the
 * success view. Session changes also lead to refresh(), so state members have to be set before any
 * call that may alter the session. The screen can be destroyed while a request is pending, so the
 * coroutine holds only a guarded pointer to it.
 */
#include "features/auth/screens/forgot_password_screen.h"

#include "core/design/app_colors.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "platform/async/async.h"
#include "platform/clock/clock.h"
#include "platform/state/app_scope.h"
#include "platform/ui/contrast.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "shared/widgets/theme_colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

namespace tolvex {

namespace {

const QString kForgotContext = QStringLiteral("Password reset");
// Counted from the moment a request succeeds, not from the click; see startCooldown().
constexpr int kCooldownSecs = 60;
const QColor kForgotGreen{0x4C, 0xAF, 0x50};

// Style sheets take the colour as text, with alpha as a fraction kept to two decimals:
// kForgotGreen at 0.08 gives "rgba(76, 175, 80, 0.08)".
QString tint(const QColor &color, qreal alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(alpha, 'f', 2));
}

// The rule selects by object name so that the border and fill stay on the box and do not spread to
// the labels inside it. The name must therefore be a plain identifier, and renaming the box later
// would drop its style.
QFrame *tintedBox(const QString &objectName, const QColor &color, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: 1px solid %3; border-radius: 12px; }")
                           .arg(objectName, tint(color, 0.08), tint(color, 0.25)));
    return box;
}

// The grey of the secondary texts, as deep as it needs to read on a box tinted `colour` (the
// boxes' tint over the form's panel).
QString mutedOnTint(const QColor &colour)
{
    // The 0.08 has to equal the fill alpha in tintedBox(); otherwise the shade is chosen for a
    // background that is not the one drawn.
    return ui::readableShade(authColors::muted, themeColors::blended(themeColors::withAlpha(colour, 0.08), authColors::panel)).name();
}

// `style` must end with a semicolon, because another declaration is appended to it. Plain text
// format matters for the sent message, which contains the address the user typed: markup in it is
// shown as characters, not rendered.
QLabel *forgotText(const QString &content, const QString &objectName, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(content, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

} // namespace

ForgotPasswordScreen::ForgotPasswordScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router)
{
    setObjectName(QStringLiteral("forgotPasswordScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);

    auto *views = new QWidget();
    views->setObjectName(QStringLiteral("resetViews"));
    auto *column = new QVBoxLayout(views);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Both views exist for the whole life of the screen and refresh() shows one at a time, so the
    // typed address survives a trip to the success view and back.
    m_emailStep = buildEmailStep(views);
    m_successView = buildSuccessView(views);
    column->addWidget(m_emailStep);
    column->addWidget(m_successView);

    // These texts are only the starting ones; refresh() replaces them whenever the view changes.
    m_layout = new AuthLayout(views, {QStringLiteral("Reset Password"), QStringLiteral("Enter your email to reset your password"),
                                      false, [this] { goBack(); }},
                              this);
    outer->addWidget(m_layout);

    // The countdown dies with the screen.
    m_countdown = new QTimer(this);
    m_countdown->setObjectName(QStringLiteral("resetCountdownTimer"));
    m_countdown->setInterval(std::chrono::seconds(1));
    connect(m_countdown, &QTimer::timeout, this, &ForgotPasswordScreen::tick);

    // Connected and called last: refresh() writes to m_layout and to widgets made by both build
    // functions, so all of them must exist by now. An error already in the session shows as soon
    // as the screen opens.
    connect(&session(), &state::ProviderBase::changed, this, &ForgotPasswordScreen::refresh);
    refresh();
}

FirebaseAuthNotifier &ForgotPasswordScreen::session() const { return m_scope.get<FirebaseAuthNotifier>(); }

QWidget *ForgotPasswordScreen::buildEmailStep(QWidget *parent)
{
    auto *step = new QWidget(parent);
    step->setObjectName(QStringLiteral("resetEmailStep"));
    auto *column = new QVBoxLayout(step);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    column->addWidget(authNoteBox(ui::Icon::info, AppColors::primary,
                                  QStringLiteral("Enter your registered email. We'll send a password reset link to your email."),
                                  QStringLiteral("resetInfoBox"), step));

    m_errorBox = new AuthErrorBox(step);
    column->addWidget(m_errorBox);

    AppTextFieldConfig email;
    email.label = QStringLiteral("Email");
    email.hint = QStringLiteral("Enter your registered email");
    email.keyboardType = KeyboardType::email;
    email.textInputAction = TextInputAction::done;
    email.prefixIcon = ui::Icon::email;
    email.validator = authRules::email;
    m_email = authField(std::move(email), QStringLiteral("resetEmailField"), step);
    // The done key and the button share one entry point. Disabling the button does not stop the
    // key, so the coroutine repeats the busy check itself.
    connect(m_email, &AppTextField::submitted, this, &ForgotPasswordScreen::startSend);
    column->addWidget(m_email);

    m_send = new AuthButton(QStringLiteral("Send Reset Link"), ui::Icon::send, AuthButton::Variant::filled, step);
    m_send->setObjectName(QStringLiteral("sendResetLinkButton"));
    connect(m_send, &QPushButton::clicked, this, &ForgotPasswordScreen::startSend);
    column->addWidget(m_send);

    auto *row = new QHBoxLayout();
    row->setSpacing(0);
    row->addStretch(1);
    auto *prompt = new QLabel(QStringLiteral("Remember your password? "), step);
    prompt->setObjectName(QStringLiteral("rememberPasswordPrompt"));
    prompt->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(authColors::muted.name()));
    row->addWidget(prompt);
    m_signIn = authTextButton(QStringLiteral("Sign In"), QStringLiteral("resetSignInButton"), step);
    connect(m_signIn, &QPushButton::clicked, this, [this] { m_router.pop(); });
    row->addWidget(m_signIn);
    row->addStretch(1);
    column->addLayout(row);
    return step;
}

QWidget *ForgotPasswordScreen::buildSuccessView(QWidget *parent)
{
    auto *view = new QWidget(parent);
    view->setObjectName(QStringLiteral("resetSuccessView"));
    auto *column = new QVBoxLayout(view);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    QFrame *sent = tintedBox(QStringLiteral("resetSentBox"), kForgotGreen, view);
    auto *sentColumn = new QVBoxLayout(sent);
    sentColumn->setContentsMargins(24, 24, 24, 24);
    sentColumn->setSpacing(8);
    auto *icon = new QLabel(sent);
    icon->setObjectName(QStringLiteral("resetSentIcon"));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    icon->setPixmap(ui::Icons::pixmap(ui::Icon::markEmailRead, kForgotGreen, 64, devicePixelRatioF()));
    sentColumn->addWidget(icon, 0, Qt::AlignHCenter);
    QLabel *heading = forgotText(QStringLiteral("Reset Link Sent!"), QStringLiteral("resetSentHeading"),
                           QStringLiteral("color: #1E293B; font-size: 18px; font-weight: 700;"), sent);
    heading->setAlignment(Qt::AlignCenter);
    sentColumn->addWidget(heading);
    // Left empty here because the address is not known until a mail has been sent; refresh() fills
    // it from m_sentTo.
    m_sentAddress = forgotText(QString(), QStringLiteral("resetSentMessage"),
                               QStringLiteral("color: %1; font-size: 14px;").arg(mutedOnTint(kForgotGreen)), sent);
    m_sentAddress->setAlignment(Qt::AlignCenter);
    sentColumn->addWidget(m_sentAddress);
    column->addWidget(sent);

    QFrame *next = tintedBox(QStringLiteral("resetNextStepsBox"), AppColors::primary, view);
    auto *nextColumn = new QVBoxLayout(next);
    nextColumn->setContentsMargins(16, 16, 16, 16);
    nextColumn->setSpacing(8);
    nextColumn->addWidget(forgotText(QStringLiteral("What to do next:"), QStringLiteral("resetNextStepsTitle"),
                               QStringLiteral("color: #1E293B; font-size: 14px; font-weight: 600;"), next));
    nextColumn->addWidget(forgotText(QStringLiteral("1. Check your email inbox\n"
                                              "2. Click the reset link in the email\n"
                                              "3. Set your new password\n"
                                              "4. Come back and sign in"),
                               QStringLiteral("resetNextStepsText"), QStringLiteral("color: %1; font-size: 13px;").arg(mutedOnTint(AppColors::primary)), next));
    column->addWidget(next);

    auto *back = new AuthButton(QStringLiteral("Back to Sign In"), ui::Icon::login, AuthButton::Variant::filled, view);
    back->setObjectName(QStringLiteral("backToSignInButton"));
    connect(back, &QPushButton::clicked, this, [this] { m_router.pop(); });
    column->addWidget(back);
    return view;
}

void ForgotPasswordScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A show event also comes when a minimised window is restored, possibly with the success view
    // up; the hidden field must not ask for focus then.
    if (!m_emailSent)
        m_email->lineEdit()->setFocus();
}

// Can be called at any time and any number of times: it only copies state to widgets and changes
// no state of its own.
void ForgotPasswordScreen::refresh()
{
    m_layout->setTitle(m_emailSent ? QStringLiteral("Check Your Email") : QStringLiteral("Reset Password"));
    m_layout->setSubtitle(m_emailSent ? QStringLiteral("Reset link sent successfully")
                                      : QStringLiteral("Enter your email to reset your password"));
    m_emailStep->setVisible(!m_emailSent);
    m_successView->setVisible(m_emailSent);

    // The error belongs to the session, not to this screen, so it stays visible until clearError()
    // or another session change removes it.
    m_errorBox->setMessage(session().state().error);
    m_send->setBusy(m_busy);
    m_send->setEnabled(!m_busy);
    m_send->setCaption(m_busy ? QStringLiteral("Sending...") : QStringLiteral("Send Reset Link"));
    m_signIn->setEnabled(!m_busy);
    m_sentAddress->setText(QStringLiteral("A password reset link has been sent to\n") + m_sentTo);
}

// The back arrow has two meanings: on the e-mail step it leaves the screen, on the success view it
// returns to the e-mail step. The cooldown is left running, so going back does not allow an
// earlier second mail.
void ForgotPasswordScreen::goBack()
{
    if (!m_emailSent) {
        m_router.pop();
        return;
    }
    // Back to the e-mail step with the address still typed in.
    m_emailSent = false;
    // Comes after m_emailSent is reset, so a refresh set off by this call already shows the e-mail
    // step.
    session().clearError();
    refresh();
    m_email->lineEdit()->setFocus();
}

void ForgotPasswordScreen::startSend() { async::fireAndForget(handleSendResetEmail(this), kForgotContext); }

// Static with a QPointer, because a member coroutine would resume on a dangling `this` if the
// screen closed during the request. `self` needs no test before the co_await but must be tested
// after it. validate() gives a true value when the address is rejected, the reverse of
// AppTextField::validateAll() in the login screen.
QCoro::Task<> ForgotPasswordScreen::handleSendResetEmail(QPointer<ForgotPasswordScreen> self)
{
    // The done key reaches here even while a request runs.
    if (self->m_busy || self->m_email->validate())
        co_return;
    // Within 60 s of a mail another one is refused without a word.
    if (self->cooldownSeconds() > 0)
        co_return;
    // Set before the first suspension, so a second submit during the request returns at the check
    // above.
    self->m_busy = true;
    self->refresh();
    self->session().clearError();
    const QString email = self->m_email->text().trimmed();
    // Fetched while the screen is known to exist; the request runs on the session and does not
    // need the screen.
    FirebaseAuthNotifier &holder = self->session();
    bool sent = false;
    bool failed = false;
    try {
        auto request = holder.sendPasswordResetEmail(email);
        sent = co_await std::move(request);
    } catch (...) {
        // Only noted here, since `self` has to be tested before the failure can be shown.
        failed = true;
    }
    if (!self)
        co_return; // the screen closed meanwhile: nothing changes, no countdown
    // Cleared before setError(), so a refresh caused by the error already finds the button usable
    // again.
    self->m_busy = false;
    if (failed) {
        // Only an exception gets this text. A plain false adds no message here: the screen stays
        // on the e-mail step with whatever error the session holds.
        holder.setError(QStringLiteral("Failed to send reset email. Please try again."));
    } else if (sent) {
        // Started on success alone, so a failed attempt can be repeated at once.
        self->startCooldown();
        self->m_sentTo = email;
        self->m_emailSent = true;
    }
    self->refresh();
}

void ForgotPasswordScreen::startCooldown()
{
    // The end time is what enforces the wait; the timer merely clears it afterwards. With a mail
    // sent at 12:00:00 the end is 12:01:00, and a late tick does not prolong the refusal.
    m_cooldownEnd = Clock::now().addSecs(kCooldownSecs);
    m_countdown->start();
}

void ForgotPasswordScreen::tick()
{
    // Each tick asks the clock again instead of counting down, so missed ticks do no harm.
    // Stopping the timer and dropping the end time together keeps isCountdownRunning() in step
    // with the cooldown.
    if (cooldownSeconds() <= 0) {
        m_countdown->stop();
        m_cooldownEnd.reset();
    }
}

int ForgotPasswordScreen::cooldownSeconds() const
{
    if (!m_cooldownEnd)
        return 0;
    const std::int64_t left = m_cooldownEnd->micros() - Clock::now().micros();
    if (left <= 0)
        return 0;
    // Rounds up, so 0 is returned only once the time has fully passed: 1 microsecond left gives 1,
    // and 59,000,001 give 60. Rounding down would let a mail through up to a second early.
    return static_cast<int>((left + 999'999) / 1'000'000);
}

bool ForgotPasswordScreen::isCountdownRunning() const { return m_countdown->isActive(); }

} // namespace tolvex
