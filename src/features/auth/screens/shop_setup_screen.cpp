/*
 * Puts the shop set-up form on the page, fills it from the signed-in account and saves what the
 * owner enters. The constructor builds every widget first, then reads the session once, and from
 * then on the two providers' change signals keep the profile card and the phone check mark
 * current. A press of the button or Enter in the last field goes through submit to handleSetup,
 * which validates, gathers the values, waits for the save and then moves on or shows a snack bar.
 * The busy flag lets one save run at a time. The screen can be destroyed during that wait, so
 * handleSetup reaches it through a guarded pointer.
 */
#include "features/auth/screens/shop_setup_screen.h"

#include "core/design/app_colors.h"
#include "features/auth/providers/auth_provider.h"
#include "features/auth/providers/phone_auth_provider.h"
#include "features/auth/widgets/auth_form.h"
#include "features/auth/widgets/auth_layout.h"
#include "features/shell/widgets/profile_avatar.h"
#include "l10n/app_localizations.h"
#include "platform/async/async.h"
#include "platform/identity/identity_client.h"
#include "platform/state/app_scope.h"
#include "platform/ui/elided_label.h"
#include "platform/ui/icon_label.h"
#include "platform/ui/navigator.h"
#include "platform/ui/snack_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace tolvex {

namespace {

const QColor kInfoBlue(0x21, 0x96, 0xF3);
const QColor kSnackRed(0xEF, 0x44, 0x44);
// Shared by checkPhone, the field's length limit and the counter. The hint and the error message
// spell the same number out in words, so they have to change along with it.
constexpr int kPhoneDigits = 10;

QString trimmedOrEmpty(const AppTextField *field) { return field->text().trimmed(); }

// Turns a blank optional field into "no value", so that the address and GST number are handed to
// the save as absent and not as empty texts.
std::optional<QString> noneWhenEmpty(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

// The returned rule holds its own copy of the message, so it can outlive this call. It trims
// before it tests: a field with three spaces counts as empty.
FieldValidator required(const QString &message)
{
    return [message](const QString &text) -> std::optional<QString> {
        if (text.trimmed().isEmpty())
            return message;
        return std::nullopt;
    };
}

// A name the form needs (the shop's, the owner's): the name keyboard, on to the next field, and
// `missing` when it is left empty.
AppTextFieldConfig requiredNameConfig(const QString &hint, ui::Icon icon, const QString &missing)
{
    AppTextFieldConfig name;
    name.hint = hint;
    name.keyboardType = KeyboardType::name;
    name.textInputAction = TextInputAction::next;
    name.prefixIcon = icon;
    name.validator = required(missing);
    return name;
}

// Plain text format keeps names or captions that contain markup from being rendered as such. The
// style has to end with a semicolon, because the background rule is appended straight after it.
QLabel *plainLabel(const QString &text, const QString &objectName, const QString &style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(style + QStringLiteral(" background: transparent;"));
    return label;
}

// The signed-in owner: photo (or a person icon), name, e-mail and, for a checked address, a
// green "Verified" pill.
QWidget *profileCard(const UserModel &user, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(QStringLiteral("setupProfileCard"));
    card->setAttribute(Qt::WA_StyledBackground);
    // The selector names the card itself. A rule without a selector would pass the border and the
    // white fill on to the labels inside.
    card->setStyleSheet(QStringLiteral("#setupProfileCard { background-color: #FFFFFF; border: 1px solid %1; border-radius: 12px; }")
                            .arg(authColors::outline.name()));
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    // Alpha 26 of 255 lays about a tenth of the primary colour behind the avatar.
    auto *avatar = new ProfileAvatar(user.photoUrl(), 28, {QColor(AppColors::primary.red(), AppColors::primary.green(),
                                                                  AppColors::primary.blue(), 26),
                                                           AppColors::primary, 28},
                                     card);
    avatar->setObjectName(QStringLiteral("setupProfileAvatar"));
    row->addWidget(avatar);

    auto *names = new QVBoxLayout();
    names->setSpacing(2);
    const QString owner = user.ownerName().isEmpty() ? QStringLiteral("New User") : user.ownerName();
    auto *name = new ui::ElidedLabel(owner, card);
    name->setObjectName(QStringLiteral("setupProfileName"));
    name->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; font-weight: 600; background: transparent;")
                            .arg(authColors::text.name()));
    names->addWidget(name);
    // An address that is absent and one that is empty are treated alike: no second line, and the
    // name stands alone.
    if (user.email() && !user.email()->isEmpty()) {
        auto *email = new ui::ElidedLabel(*user.email(), card);
        email->setObjectName(QStringLiteral("setupProfileEmail"));
        email->setStyleSheet(QStringLiteral("color: %1; font-size: 13px; background: transparent;").arg(authColors::muted.name()));
        names->addWidget(email);
    }
    // The stretch gives the names all the width that is left over, which pushes the pill to the
    // right edge.
    row->addLayout(names, 1);

    if (user.emailVerified()) {
        auto *pill = new QFrame(card);
        pill->setObjectName(QStringLiteral("setupVerifiedPill"));
        pill->setAttribute(Qt::WA_StyledBackground);
        pill->setStyleSheet(QStringLiteral("#setupVerifiedPill { background-color: rgba(34, 197, 94, 0.12); border-radius: 10px; }"));
        auto *pillRow = new QHBoxLayout(pill);
        pillRow->setContentsMargins(8, 4, 10, 4);
        pillRow->setSpacing(4);
        pillRow->addWidget(new ui::IconLabel(ui::Icon::verified, authColors::success, 14, pill));
        pillRow->addWidget(plainLabel(QStringLiteral("Verified"), QStringLiteral("setupVerifiedText"),
                                      QStringLiteral("color: %1; font-size: 12px; font-weight: 600;").arg(authColors::success.name()),
                                      pill));
        row->addWidget(pill, 0, Qt::AlignVCenter);
    }
    return card;
}

} // namespace

// Counts the digits 0 to 9 and passes over every other character, so separators neither help nor
// harm: "98765-4321" is ten characters long but holds nine digits and is refused. Digits of other
// scripts are not counted.
std::optional<QString> ShopSetupScreen::checkPhone(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Phone number is required");
    int digits = 0;
    for (QChar c : trimmed) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            ++digits;
    }
    if (digits != kPhoneDigits)
        return QStringLiteral("Enter 10-digit number");
    return std::nullopt;
}

// An empty text passes, since the number is optional. The sample in the message shows the pattern:
// 22, then AAAAA, 0000, A, 1, Z and 5, which makes 15 characters. Lower-case input passes because
// only the tested copy is put in capitals.
std::optional<QString> ShopSetupScreen::checkGst(const QString &text)
{
    // Compiled once and reused for each check. The closing \z demands the very end of the text,
    // where a dollar sign would also accept a trailing line break.
    static const QRegularExpression gstin(QStringLiteral("^[0-9]{2}[A-Z]{5}[0-9]{4}[A-Z][0-9A-Z][Z][0-9A-Z]\\z"));
    if (text.isEmpty() || gstin.match(text.toUpper()).hasMatch())
        return std::nullopt;
    return QStringLiteral("Invalid GST format (e.g. 22AAAAA0000A1Z5)");
}

// The form has to exist before the layout can take it, and before prefill and the two refresh
// methods run, because they write to its widgets without testing for null.
ShopSetupScreen::ShopSetupScreen(state::AppScope &scope, Navigator &router, QWidget *parent)
    : QWidget(parent), m_scope(scope), m_router(router)
{
    QVBoxLayout *column = authColumn(this, QStringLiteral("shopSetupScreen"));
    AuthLayout::Options options;
    options.title = QStringLiteral("Set Up Your Shop");
    options.subtitle = QStringLiteral("Enter your shop details to get started");
    options.onBack = [this] { back(); };
    m_layout = new AuthLayout(buildForm(), std::move(options), this);
    column->addWidget(m_layout);

    prefill();
    // The signals connected below report only later changes, so the present state is read here
    // once. Both connections end with the screen, which is their receiver.
    refreshProfileCard();
    refreshPhoneVerified();
    connect(&scope.get<CurrentUserProvider>(), &state::ProviderBase::changed, this, &ShopSetupScreen::refreshProfileCard);
    connect(&scope.get<PhoneAuthNotifier>(), &state::ProviderBase::changed, this, &ShopSetupScreen::refreshPhoneVerified);
}

ShopSetupScreen::~ShopSetupScreen() = default;

QWidget *ShopSetupScreen::buildForm()
{
    // Created without a parent because the constructor passes it on to the layout. handleSetup
    // uses the same pointer to validate all the fields in it.
    m_form = new QWidget();
    QVBoxLayout *column = authColumn(m_form, QStringLiteral("shopSetupForm"), 0);

    // Keeps the card's place at the top of the column while the card itself is replaced. With no
    // user the whole slot is hidden, and its 24 pixels of bottom margin go with it.
    m_profileSlot = new QWidget(m_form);
    m_profileSlot->setObjectName(QStringLiteral("setupProfileSlot"));
    auto *slot = new QVBoxLayout(m_profileSlot);
    slot->setContentsMargins(0, 0, 0, 24);
    column->addWidget(m_profileSlot);

    m_shopName = authField(requiredNameConfig(QStringLiteral("Enter your shop name"), ui::Icon::storefront,
                                              QStringLiteral("Please enter your shop name")),
                           QStringLiteral("shopNameField"), m_form);
    column->addWidget(m_shopName);
    column->addSpacing(16);

    m_ownerName = authField(requiredNameConfig(QStringLiteral("Enter your name"), ui::Icon::person,
                                               QStringLiteral("Please enter your name")),
                            QStringLiteral("ownerNameField"), m_form);
    column->addWidget(m_ownerName);
    column->addSpacing(16);

    column->addWidget(buildPhoneField(m_form));
    column->addSpacing(16);

    AppTextFieldConfig address;
    address.hint = QStringLiteral("Enter your shop address");
    address.textInputAction = TextInputAction::next;
    address.prefixIcon = ui::Icon::location;
    m_address = authField(std::move(address), QStringLiteral("addressField"), m_form);
    column->addWidget(m_address);
    column->addSpacing(16);

    AppTextFieldConfig gst;
    gst.label = QStringLiteral("GST Number (Optional)");
    gst.hint = QStringLiteral("Enter 15-digit GST number");
    gst.textInputAction = TextInputAction::done;
    gst.prefixIcon = ui::Icon::receipt;
    gst.validator = &ShopSetupScreen::checkGst;
    m_gst = authField(std::move(gst), QStringLiteral("gstField"), m_form);
    // Capitals are what an on-screen keyboard offers; what is typed is kept as typed.
    m_gst->lineEdit()->setInputMethodHints(Qt::ImhPreferUppercase | Qt::ImhNoPredictiveText);
    // Enter in the last field does the same as the button. The button is disabled during a save
    // but this field is not, so the busy test in submit is what stops a second save from here.
    connect(m_gst, &AppTextField::submitted, this, &ShopSetupScreen::submit);
    column->addWidget(m_gst);
    column->addSpacing(32);

    m_getStarted = new AuthButton(QStringLiteral("GET STARTED"), std::nullopt, AuthButton::Variant::filled, m_form);
    m_getStarted->setObjectName(QStringLiteral("getStartedButton"));
    // This form wants the same 52 pixels at every window width, so the height that AuthButton
    // derives from the screen width is switched off before the fixed one is set.
    m_getStarted->setResponsiveHeight(false);
    m_getStarted->setFixedHeight(52);
    m_getStarted->setAccent(AppColors::primary);
    connect(m_getStarted, &QPushButton::clicked, this, &ShopSetupScreen::submit);
    column->addWidget(m_getStarted);
    column->addSpacing(16);

    auto *note = plainLabel(QStringLiteral("You can update these details later in Settings"), QStringLiteral("setupLaterNote"),
                            QStringLiteral("color: %1; font-size: 13px;").arg(authColors::muted.name()), m_form);
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    column->addWidget(note);
    // Asked once, while the form is built, to decide whether the extra link exists. back() asks
    // again at each press, so the link and the layout's own back button take the same road.
    if (isOperator()) {
        // An operator reaches the store's set-up from the console ("Back to Store") and needs no
        // shop to work there: the way back, in words.
        column->addSpacing(8);
        auto *console = authTextButton(QStringLiteral("← Back to Admin Console"), QStringLiteral("setupBackToConsole"), m_form);
        connect(console, &QPushButton::clicked, this, &ShopSetupScreen::back);
        column->addWidget(console, 0, Qt::AlignHCenter);
    }
    // The three translated labels follow the window's language.
    followLanguage(this, [this](const AppLocalizations &texts) {
        m_shopName->setLabel(texts.shopName());
        m_ownerName->setLabel(texts.ownerName());
        m_address->setLabel(texts.address() + QStringLiteral(" (Optional)"));
    });
    return m_form;
}

// Stacks the field, its counter and the note strip in one box. Which of the check mark and the
// strip shows is left to refreshPhoneVerified, so that method must run once after this one.
QWidget *ShopSetupScreen::buildPhoneField(QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("phoneFieldBox"));
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_phoneCheck = new ui::IconLabel(ui::Icon::checkCircle, authColors::success, 20);
    m_phoneCheck->setObjectName(QStringLiteral("phoneVerifiedCheck"));
    m_phoneCheck->setStyleSheet(QStringLiteral("background: transparent;"));
    m_phoneCheck->setToolTip(QStringLiteral("Verified"));

    AppTextFieldConfig phone;
    phone.label = QStringLiteral("Phone Number");
    phone.hint = QStringLiteral("10-digit number");
    phone.keyboardType = KeyboardType::phone;
    phone.textInputAction = TextInputAction::next;
    // The limit counts characters, not digits; checkPhone makes the stricter test.
    phone.maxLength = kPhoneDigits;
    phone.prefixIcon = ui::Icon::phone;
    phone.prefixText = QStringLiteral("+91 ");
    phone.suffixIcon = m_phoneCheck;
    phone.validator = &ShopSetupScreen::checkPhone;
    m_phone = authField(std::move(phone), QStringLiteral("phoneField"), box);
    column->addWidget(m_phone);

    m_phoneCounter = plainLabel(QString(), QStringLiteral("phoneCounter"),
                                QStringLiteral("color: %1; font-size: 12px;").arg(authColors::muted.name()), box);
    m_phoneCounter->setAlignment(Qt::AlignRight);
    m_phoneCounter->setContentsMargins(0, 4, 12, 0);
    column->addWidget(m_phoneCounter);
    connect(m_phone->lineEdit(), &QLineEdit::textChanged, this, &ShopSetupScreen::updatePhoneCounter);
    // textChanged fires only on a change, so the first "0/10" has to be written by hand.
    updatePhoneCounter();

    // Without a code check the number is only stored, and the strip says so.
    m_phoneInfo = authNoteBox(ui::Icon::info, kInfoBlue, QStringLiteral("Phone OTP not available on desktop — number will be saved"),
                              QStringLiteral("phoneInfoStrip"), box);
    column->addSpacing(8);
    column->addWidget(m_phoneInfo);
    return box;
}

// Runs once, from the constructor, so a later change of the session does not overwrite what the
// owner has typed. Without a user, or for an empty value, the field stays blank.
void ShopSetupScreen::prefill()
{
    const std::optional<UserModel> user = m_scope.get<FirebaseAuthNotifier>().state().user;
    if (!user)
        return;
    if (!user->ownerName().isEmpty())
        m_ownerName->setText(user->ownerName());
    if (!user->phone().isEmpty()) {
        QString phone = user->phone();
        // The field shows +91 as a fixed prefix and handleSetup puts it in front again, so it must
        // not stay in the text. "+919876543210" becomes "9876543210" here and is handed to the
        // save as "+919876543210"; left in, it would be doubled.
        const qsizetype prefix = phone.indexOf(QStringLiteral("+91"));
        if (prefix >= 0)
            phone.remove(prefix, 3);
        m_phone->setText(phone);
    }
}

// Replaces the card as a whole instead of updating its labels, so the e-mail line and the pill
// come and go with the user's data.
void ShopSetupScreen::refreshProfileCard()
{
    // The guarded pointer turns null once the old card is really deleted. Deletion waits for the
    // event loop because this method runs in answer to a signal, and taking the card out of the
    // layout first frees its place for the new one.
    if (m_profileCard) {
        m_profileSlot->layout()->removeWidget(m_profileCard);
        m_profileCard->deleteLater();
    }
    const std::optional<UserModel> user = m_scope.get<CurrentUserProvider>().value();
    m_profileSlot->setVisible(user.has_value());
    if (!user)
        return;
    m_profileCard = profileCard(*user, m_profileSlot);
    m_profileSlot->layout()->addWidget(m_profileCard);
}

// The check mark and the strip are opposites, so exactly one of them is switched on. The flag kept
// here is also what handleSetup sends along with the number.
void ShopSetupScreen::refreshPhoneVerified()
{
    m_phoneVerified = m_scope.get<PhoneAuthNotifier>().value().status == PhoneAuthStatus::verified;
    m_phoneCheck->setVisible(m_phoneVerified);
    m_phoneInfo->setVisible(!m_phoneVerified);
}

// Shows the length of the text against the limit, for example "4/10" after four characters.
void ShopSetupScreen::updatePhoneCounter()
{
    m_phoneCounter->setText(QStringLiteral("%1/%2").arg(m_phone->text().size()).arg(kPhoneDigits));
}

void ShopSetupScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_getStarted->setBusy(busy);
    // AuthButton::setBusy(true) disables the button by itself, but setBusy(false) does not enable
    // it again. Without this line the button would stay dead after a failed save.
    m_getStarted->setEnabled(!busy);
    // A spinner in place of the caption while the save runs.
    if (auto *caption = m_getStarted->findChild<QLabel *>(QStringLiteral("authButtonCaption")))
        caption->setVisible(!busy);
}

// The slot behind both the button and the Enter key. It cannot wait for the save, so the task is
// started and left to run.
void ShopSetupScreen::submit()
{
    if (m_busy)
        return;
    async::fireAndForget(handleSetup(this), QStringLiteral("Shop setup"));
}

// Static, with the screen passed as a guarded pointer that is copied into the coroutine. After the
// wait, each use of the screen needs a fresh test of that pointer.
QCoro::Task<> ShopSetupScreen::handleSetup(QPointer<ShopSetupScreen> self)
{
    // The validation covers every field of the form; if one fails, nothing is saved and the button
    // stays usable.
    if (self->m_busy || !AppTextField::validateAll(self->m_form))
        co_return;
    // Set before the first wait, so a second press already finds the flag.
    self->setBusy(true);
    // All fields are read before the wait, so the save does not depend on the widgets still being
    // there. The members are named in the order in which the struct declares them, as the language
    // demands.
    ShopSetupDetails details{.address = noneWhenEmpty(trimmedOrEmpty(self->m_address)),
                             .gstNumber = noneWhenEmpty(trimmedOrEmpty(self->m_gst)),
                             .ownerName = trimmedOrEmpty(self->m_ownerName),
                             .phone = QStringLiteral("+91") + trimmedOrEmpty(self->m_phone),
                             .phoneVerified = self->m_phoneVerified,
                             .shopName = trimmedOrEmpty(self->m_shopName)};
    // The guard may take this screen away while the save runs (the session changes with it).
    Navigator *router = &self->m_router;
    bool saved = false;
    try {
        auto save = self->m_scope.get<FirebaseAuthNotifier>().completeShopSetup(std::move(details));
        saved = co_await std::move(save);
    } catch (...) {
        // The button is given back before the exception travels on to the caller. The snack bar
        // below is for a save that ends normally but answers false.
        if (self)
            self->setBusy(false);
        throw;
    }
    // The screen went away during the save, so there is nothing left to navigate from or to report
    // on.
    if (!self)
        co_return;
    if (saved) {
        router->go(QStringLiteral("/billing"));
    } else {
        ui::SnackBarOptions failure;
        failure.backgroundColor = kSnackRed;
        ui::showSnackBar(self, QStringLiteral("Failed to save shop details. Please try again."), failure);
    }
    // Tested once more because the navigation just above can remove this screen.
    if (self)
        self->setBusy(false);
}

// Looks the identity client up without requiring it: a scope that has none counts as "not an
// operator", and Back then signs out.
bool ShopSetupScreen::isOperator() const
{
    auto *identity = m_scope.find<identity::IdentityClient>();
    return identity && identity->isAdmin();
}

void ShopSetupScreen::back()
{
    if (isOperator()) {
        m_router.go(QStringLiteral("/super-admin"));
        return;
    }
    // Not awaited: the sign-in guard shows the sign-in screen once the session is signed out.
    async::fireAndForget(m_scope.get<FirebaseAuthNotifier>().signOut(), QStringLiteral("Shop setup back"));
}

} // namespace tolvex
