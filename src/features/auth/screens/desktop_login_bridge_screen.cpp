/*
 * Shows the page that links a waiting desktop: the user signs in by e-mail, compares a code with
 * the one on the desktop, and the page then calls generateDesktopToken with it. Three cards share
 * one stack, and handlers change member flags and call refresh(), which redraws the widgets from
 * them. The page has an identity client of its own that keeps no session, and its functions client
 * is built on that one. Both coroutines hold the page through a QPointer and test it after their
 * wait, since it can be closed meanwhile.
 */
#include "features/auth/screens/desktop_login_bridge_screen.h"

#include "core/utils/plain_failure.h"
#include "features/auth/providers/auth_provider_internal.h"
#include "platform/async/async.h"
#include "platform/functions/functions_client.h"
#include "platform/http/http_client.h"
#include "platform/identity/identity_client.h"
#include "platform/log/debug_log.h"
#include "platform/state/app_scope.h"
#include "platform/ui/fonts.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QUrlQuery>
#include <QVBoxLayout>

#include <stdexcept>

namespace tolvex {

namespace {

const QString kBridgeComponent = QStringLiteral("DesktopLoginBridge");
// The error box's style sheet repeats this colour in decimal as 239, 68, 68 (0xEF is 239, 0x44 is
// 68), so the two have to change together.
const QColor kError{0xEF, 0x44, 0x44};
const QColor kMuted{0x64, 0x74, 0x8B};
const QColor kSuccess{0x22, 0xC5, 0x5E};
const QColor kPrimary{0x10, 0xB9, 0x81};

// The parent owns the label, so a caller may drop the pointer once the label is in a layout.
// Without a name the object name stays empty.
QLabel *label(const QString &text, QWidget *parent, const char *name = nullptr)
{
    auto *l = ui::textLabel(text, parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    if (name)
        l->setObjectName(QString::fromLatin1(name));
    return l;
}

// Works from the font the widget has now, so a second call on the same widget would build on the
// first result instead of replacing it.
void scaleFont(QWidget *widget, qreal factor, bool bold)
{
    QFont font = widget->font();
    font = ui::Fonts::scaled(font, factor);
    font.setBold(bold);
    widget->setFont(font);
}

// Starts hidden, so a field without a problem takes no room for its message; showFieldError()
// brings it up.
QLabel *fieldError(QWidget *parent, const char *name)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::readable(parent, kError).name()));
    l->hide();
    return l;
}

// Text and visibility change together: an empty text hides the label, which is how validate()
// takes back an old message.
void showFieldError(QLabel *l, const QString &text)
{
    l->setText(text);
    l->setVisible(!text.isEmpty());
}

// The card every stage sits on.
QFrame *card(QWidget *parent, const char *name)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(QString::fromLatin1(name));
    frame->setFrameShape(QFrame::StyledPanel);
    // Keeps the card narrow in a wide parent; in the 500 pixel window of openInWindow() at least
    // 80 pixels remain beside it.
    frame->setMaximumWidth(420);
    return frame;
}

} // namespace

// The functions client receives a raw pointer to the identity client. Members are initialised in
// the order of their declaration, so m_identity must be declared before m_functions, and the
// identity client has to live as long as calls are running.
DesktopLoginBridgeScreen::DesktopLoginBridgeScreen(state::AppScope &scope, std::optional<QString> linkCode,
                                                   CancelLink cancelLink, QWidget *parent)
    : QWidget(parent),
      m_identity(std::make_shared<identity::IdentityClient>(scope.get<http::HttpClient>(), identity::SessionPersistence::none)),
      m_functions(std::make_shared<functions::FunctionsClient>(scope.get<http::HttpClient>(), m_identity.get())),
      m_linkCode(std::move(linkCode)), m_cancelLink(std::move(cancelLink))
{
    setObjectName(QStringLiteral("desktopLoginBridgeScreen"));
    auto *outer = new QVBoxLayout(this);
    m_stages = new QStackedWidget(this);
    // All three cards are built before refresh() runs, because it touches widgets from each of
    // them whichever one is showing.
    m_signInCard = buildSignInCard();
    m_confirmCard = buildConfirmCard();
    m_linkedCard = buildLinkedCard();
    m_stages->addWidget(m_signInCard);
    m_stages->addWidget(m_confirmCard);
    m_stages->addWidget(m_linkedCard);
    outer->addStretch();
    outer->addWidget(m_stages, 0, Qt::AlignHCenter);
    outer->addStretch();
    refresh();
}

DesktopLoginBridgeScreen::~DesktopLoginBridgeScreen() = default;

bool DesktopLoginBridgeScreen::openInWindow(state::AppScope &scope, const QUrl &address, CancelLink cancelLink)
{
    // FullyDecoded resolves percent escapes, so "?code=AB%2D12" gives "AB-12". A missing or empty
    // code becomes no code, and the page then opens without the code chip and stops after sign-in
    // with a message.
    const QString code = QUrlQuery(address).queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    auto *page = new DesktopLoginBridgeScreen(scope, code.isEmpty() ? std::nullopt : std::optional<QString>(code),
                                              std::move(cancelLink));
    // The page has no parent and its pointer is dropped here, so closing the window is what
    // deletes it. A sign-in or link call may still be running at that moment.
    page->setAttribute(Qt::WA_DeleteOnClose);
    page->setWindowTitle(QStringLiteral("Sign In"));
    page->resize(500, 700);
    page->show();
    return true;
}

QWidget *DesktopLoginBridgeScreen::buildSignInCard()
{
    QFrame *frame = card(this, "signInCard");
    auto *column = new QVBoxLayout(frame);
    auto *logo = new QLabel(frame);
    logo->setObjectName(QStringLiteral("bridgeLogo"));
    logo->setPixmap(ui::Icons::pixmap(ui::Icon::storefront, kPrimary, 56, devicePixelRatioF()));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    QLabel *product = label(QStringLiteral("Tolvex"), frame, "bridgeProductName");
    scaleFont(product, 1.6, true);
    column->addWidget(product);
    QLabel *subtitle = label(QStringLiteral("Sign in to link your Windows desktop app"), frame);
    subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(themeColors::readable(frame, kMuted).name()));
    column->addWidget(subtitle);
    // The card is built once, so the chip reflects the code the page was constructed with.
    if (m_linkCode) {
        QLabel *chip = label(QStringLiteral("Code: ") + *m_linkCode, frame, "linkCodeChip");
        chip->setStyleSheet(QStringLiteral("border: 1px solid %1; border-radius: 12px; padding: 4px 12px;").arg(kPrimary.name()));
        column->addWidget(chip, 0, Qt::AlignHCenter);
    }
    // Created empty; refresh() shows it while m_error holds a text. It belongs to this card, so an
    // error is visible only while the sign-in card is on top.
    m_errorBox = label(QString(), frame, "bridgeError");
    m_errorBox->setStyleSheet(QStringLiteral("color: %1; background: rgba(239, 68, 68, 0.08); border: 1px solid rgba(239, 68, 68, 0.3);"
                                             " border-radius: 8px; padding: 8px;")
                                  .arg(themeColors::readableOnTint(frame, kError, themeColors::withAlpha(kError, 0.08)).name()));
    column->addWidget(m_errorBox);

    m_google = new QPushButton(frame);
    m_google->setObjectName(QStringLiteral("googleButton"));
    connect(m_google, &QPushButton::clicked, this, [this] { signInWithGoogle(); });
    column->addWidget(m_google);
    column->addWidget(label(QStringLiteral("OR"), frame));
    m_emailButton = new QPushButton(QStringLiteral("Sign in with Email"), frame);
    m_emailButton->setObjectName(QStringLiteral("emailButton"));
    // Nothing here sets the flag back, so the form stays open after a refused sign-in and the user
    // can correct the entry.
    connect(m_emailButton, &QPushButton::clicked, this, [this] {
        m_showEmailForm = true;
        refresh();
    });
    column->addWidget(m_emailButton);

    m_emailForm = new QWidget(frame);
    m_emailForm->setObjectName(QStringLiteral("emailForm"));
    auto *form = new QVBoxLayout(m_emailForm);
    // The card's own layout already has margins; without this the fields would be indented against
    // the buttons above.
    form->setContentsMargins(0, 0, 0, 0);
    form->addWidget(new QLabel(QStringLiteral("Email"), m_emailForm));
    m_email = new QLineEdit(m_emailForm);
    m_email->setObjectName(QStringLiteral("emailField"));
    form->addWidget(m_email);
    m_emailError = fieldError(m_emailForm, "emailError");
    form->addWidget(m_emailError);
    form->addWidget(new QLabel(QStringLiteral("Password"), m_emailForm));
    auto *passwordRow = new QHBoxLayout;
    m_password = new QLineEdit(m_emailForm);
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_passwordToggle = new QToolButton(m_emailForm);
    m_passwordToggle->setObjectName(QStringLiteral("passwordToggle"));
    connect(m_passwordToggle, &QToolButton::clicked, this, [this] {
        m_obscurePassword = !m_obscurePassword;
        refresh();
    });
    passwordRow->addWidget(m_password, 1);
    passwordRow->addWidget(m_passwordToggle);
    form->addLayout(passwordRow);
    m_passwordError = fieldError(m_emailForm, "passwordError");
    form->addWidget(m_passwordError);
    m_signIn = new QPushButton(QStringLiteral("Sign In"), m_emailForm);
    m_signIn->setObjectName(QStringLiteral("signInButton"));
    // A click handler cannot wait, so the coroutine is started and left to run; it receives the
    // page as a QPointer.
    connect(m_signIn, &QPushButton::clicked, this, [this] { async::fireAndForget(signInWithEmail(this), kBridgeComponent); });
    // Enter goes through the button rather than straight to the coroutine: click() does nothing on
    // a disabled button, so Enter cannot start a second sign-in while one is running.
    connect(m_password, &QLineEdit::returnPressed, m_signIn, &QPushButton::click);
    form->addWidget(m_signIn);
    column->addWidget(m_emailForm);
    return frame;
}

// The user's comparison is what ties this sign-in to the right desktop, so the code is shown large
// and nothing is linked before the answer. The card is built even without a code, with an empty
// label, but afterSignIn() does not lead to it then.
QWidget *DesktopLoginBridgeScreen::buildConfirmCard()
{
    QFrame *frame = card(this, "confirmCard");
    auto *column = new QVBoxLayout(frame);
    QLabel *heading = label(QStringLiteral("Is this the code on your desktop?"), frame);
    scaleFont(heading, 1.3, true);
    column->addWidget(heading);
    column->addWidget(label(QStringLiteral("Link only if the Tolvex desktop app shows exactly this code."), frame));
    QLabel *code = label(m_linkCode.value_or(QString()), frame, "confirmCodeLabel");
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scaleFont(code, 2.2, true);
    column->addWidget(code);
    m_confirm = new QPushButton(QStringLiteral("Yes, link my desktop app"), frame);
    m_confirm->setObjectName(QStringLiteral("confirmLinkButton"));
    connect(m_confirm, &QPushButton::clicked, this, [this] { async::fireAndForget(linkCode(this), kBridgeComponent); });
    m_reject = new QPushButton(QStringLiteral("No, the codes differ"), frame);
    m_reject->setObjectName(QStringLiteral("rejectLinkButton"));
    // The answer that ends the link stands apart from the one that makes it.
    m_reject->setProperty("variant", QStringLiteral("outlined"));
    connect(m_reject, &QPushButton::clicked, this, &DesktopLoginBridgeScreen::codesDiffer);
    column->addWidget(m_confirm);
    column->addWidget(m_reject);
    return frame;
}

QWidget *DesktopLoginBridgeScreen::buildLinkedCard()
{
    QFrame *frame = card(this, "linkedCard");
    auto *column = new QVBoxLayout(frame);
    auto *check = new QLabel(frame);
    check->setPixmap(ui::Icons::pixmap(ui::Icon::check, kSuccess, 64, devicePixelRatioF()));
    column->addWidget(check, 0, Qt::AlignHCenter);
    QLabel *heading = label(QStringLiteral("Signed In Successfully!"), frame, "linkedTitle");
    scaleFont(heading, 1.4, true);
    column->addWidget(heading);
    column->addWidget(
        label(QStringLiteral("You can close this browser window.\nYour Tolvex desktop app will sign in automatically."), frame));
    // In a window of its own (the embedded set-up) the page offers its own way to close.
    m_close = new QPushButton(QStringLiteral("Close"), frame);
    m_close->setObjectName(QStringLiteral("bridgeCloseButton"));
    // For a page from openInWindow(), closing also deletes it.
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);
    column->addWidget(m_close, 0, Qt::AlignHCenter);
    return frame;
}

// Derives what is shown from the flags alone, so it can be called after any change and in any
// number. Once m_linked is set the linked card wins over whatever m_stage says.
void DesktopLoginBridgeScreen::refresh()
{
    m_stages->setCurrentWidget(m_linked ? m_linkedCard : m_stage == Stage::confirm ? m_confirmCard : m_signInCard);
    m_errorBox->setText(m_error.value_or(QString()));
    m_errorBox->setVisible(m_error.has_value());
    m_google->setText(m_isGoogleLoading ? QStringLiteral("Signing in...") : QStringLiteral("Continue with Google"));
    m_google->setEnabled(!m_isGoogleLoading && !m_isLoading);
    // The button and the form take turns: exactly one of them is shown.
    m_emailButton->setVisible(!m_showEmailForm);
    m_emailForm->setVisible(m_showEmailForm);
    m_password->setEchoMode(m_obscurePassword ? QLineEdit::Password : QLineEdit::Normal);
    // The toggle names what a click will do, not the present state: a hidden password offers
    // "Show".
    m_passwordToggle->setToolTip(m_obscurePassword ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    m_passwordToggle->setText(m_obscurePassword ? QStringLiteral("Show") : QStringLiteral("Hide"));
    m_signIn->setEnabled(!m_isLoading);
    m_signIn->setText(m_isLoading ? QStringLiteral("Signing in...") : QStringLiteral("Sign In"));
    // Both answers are locked while the link call runs, so a second click cannot repeat it and a
    // rejection cannot cross it.
    m_confirm->setEnabled(!m_isLoading);
    m_reject->setEnabled(!m_isLoading);
    // Only a page that is its own window can be closed by the user here; inside another widget the
    // button would leave a gap in the host.
    m_close->setVisible(isWindow());
}

// Both fields are checked on every call, so one attempt reports both problems and a corrected
// field loses its message. The e-mail only has to be non-blank. The password is not trimmed:
// "12345" is refused, "123456" passes, and spaces count.
bool DesktopLoginBridgeScreen::validate()
{
    const QString emailProblem = m_email->text().trimmed().isEmpty() ? QStringLiteral("Required") : QString();
    const QString passwordProblem = m_password->text().size() < 6 ? QStringLiteral("Min 6 characters") : QString();
    showFieldError(m_emailError, emailProblem);
    showFieldError(m_passwordError, passwordProblem);
    return emailProblem.isEmpty() && passwordProblem.isEmpty();
}

// The page must exist when this starts, since self is used before the first test of it. The
// outcome is kept in locals across the wait and written to the page only if it is still there.
QCoro::Task<> DesktopLoginBridgeScreen::signInWithEmail(QPointer<DesktopLoginBridgeScreen> self)
{
    if (!self->validate())
        co_return;
    self->m_isLoading = true;
    self->m_error.reset();
    self->refresh();
    bool signedIn = false;
    std::optional<QString> failure;
    try {
        // The sign-in service outlives a page closed meanwhile, until its answer has come.
        const std::shared_ptr<identity::IdentityClient> identity = self->m_identity;
        auto command = identity->signInWithEmailAndPassword(self->m_email->text().trimmed(), self->m_password->text());
        co_await std::move(command);
        signedIn = true;
    } catch (const std::exception &error) {
        // A refusal reads as it does on the sign-in screen, where the user is looking; a service
        // out of reach, or anything else, as a failure in a plain sentence.
        const auto *refused = dynamic_cast<const identity::IdentityError *>(&error);
        // An unreachable service also arrives as an IdentityError, so the type alone does not
        // decide; its code sends it to the plain sentence. The pointer form of dynamic_cast gives
        // null for other exceptions instead of throwing.
        if (refused && refused->code() != QLatin1String("NETWORK_REQUEST_FAILED"))
            failure = session::signInMessage(refused->code());
        else
            failure = QStringLiteral("Sign-in failed: ") + plainFailureText(error, QStringLiteral("Desktop sign-in"));
    }
    // The page was closed during the wait: there is nothing left to update, and the result is
    // dropped.
    if (!self)
        co_return;
    self->m_isLoading = false;
    self->m_error = failure;
    self->refresh();
    // Comes last because afterSignIn() may set an error of its own for a missing code, which the
    // assignment above would otherwise wipe out.
    if (signedIn)
        self->afterSignIn();
}

// Calls no service and ends at once in a message; the e-mail way on the same card stays open.
void DesktopLoginBridgeScreen::signInWithGoogle()
{
    // This page runs beside the waiting desktop, in this program, where no Google accounts
    // exist: a Google sign-in from here would only start another desktop link.
    m_isGoogleLoading = false;
    m_error = QStringLiteral("Google sign-in failed: Google accounts are not available on this server. "
                             "Please sign in with Email.");
    refresh();
}

void DesktopLoginBridgeScreen::codesDiffer()
{
    // Another desktop's code: that link must not complete, and this page signs out again.
    if (m_cancelLink && m_linkCode)
        m_cancelLink(*m_linkCode);
    // The client is passed as a parameter, not captured: parameters are kept in the coroutine's
    // frame, while captures would go with the temporary lambda at its first wait. The sign-out can
    // therefore finish even after the close below has deleted the page.
    async::fireAndForget([](std::shared_ptr<identity::IdentityClient> identity) -> QCoro::Task<> {
        co_await identity->signOut();
    }(m_identity), kBridgeComponent);
    m_stage = Stage::signIn;
    m_error = QStringLiteral("Desktop app not linked: the codes did not match. Start again from the desktop app.");
    refresh();
    // A window closes with its message unseen; an embedded page stays, back on the sign-in card
    // where the error box shows it.
    if (isWindow())
        close();
}

// Signing in links nothing yet; it only opens the question about the code. Without a code the
// stage stays at sign-in, so the error is visible there. An empty code counts as missing too,
// since the constructor accepts one as given.
void DesktopLoginBridgeScreen::afterSignIn()
{
    if (!m_linkCode || m_linkCode->isEmpty()) {
        m_error = QStringLiteral("No link code provided. Please try again from the desktop app.");
        refresh();
        return;
    }
    m_stage = Stage::confirm;
    refresh();
}

// Runs on the user's yes, under the session that signInWithEmail() opened in the page's own
// client. As there, the page must exist at the start.
QCoro::Task<> DesktopLoginBridgeScreen::linkCode(QPointer<DesktopLoginBridgeScreen> self)
{
    // Leaves before m_isLoading is set, so the buttons are not left disabled.
    if (!self->m_linkCode || self->m_linkCode->isEmpty())
        co_return;
    self->m_isLoading = true;
    self->refresh();
    QJsonObject result;
    std::optional<QString> failure;
    try {
        const functions::CallOptions options = session::accountFunctionOptions();
        const QJsonObject data{{QStringLiteral("linkCode"), *self->m_linkCode}};
        // Both clients are held for the length of the call. The functions client has only a raw
        // pointer to the identity client, so this copy is needed although no later line names it.
        // Locals are destroyed in reverse order, so the functions client is released first.
        const std::shared_ptr<identity::IdentityClient> identity = self->m_identity;
        const std::shared_ptr<functions::FunctionsClient> functions = self->m_functions;
        auto call = functions->call(QStringLiteral("generateDesktopToken"), data, options);
        result = co_await std::move(call);
    } catch (const std::exception &error) {
        failure = QStringLiteral("Failed to link desktop app: ") + plainFailureText(error, QStringLiteral("generateDesktopToken"));
    }
    if (!self)
        co_return;
    self->m_isLoading = false;
    // A call that returns without throwing can still have failed: a reply with no "success", or
    // one that is not a boolean, reads as false.
    if (!failure && result.value(QStringLiteral("success")).toBool()) {
        self->m_linked = true;
        self->m_error.reset();
    } else {
        // Goes back to the sign-in card because the error box is there; on the confirm card the
        // message would not be seen. Another try starts with a new sign-in.
        self->m_stage = Stage::signIn;
        self->m_error = failure ? failure : std::optional<QString>(QStringLiteral("Failed to link desktop app. Please try again."));
    }
    self->refresh();
}

} // namespace tolvex
