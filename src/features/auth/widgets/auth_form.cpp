/*
 * Supplies the parts that the sign-in forms are put together from: input rules, an error box,
 * buttons, text and password fields and a note box. The rules answer with a message, or with
 * nothing when the input passes, and the fields carry them as validators. A button keeps its
 * variant, accent and busy state and derives its whole look from them in one method, which the
 * setters and a change of the enabled state call. The error box and the fields with a validator
 * reserve room for their messages, so the form does not jump when one appears. Colours are worked
 * out against the light panel the forms stand on.
 */
#include "features/auth/widgets/auth_form.h"

#include "core/design/app_colors.h"
#include "core/design/app_typography.h"
#include "core/theme/app_theme.h"
#include "core/theme/responsive_helper.h"
#include "platform/ui/spinner.h"
#include "platform/ui/steady_rows.h"
#include "shared/widgets/theme_colors.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex {

namespace authRules {

bool looksLikeEmail(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[^@]+@[^@]+\\.[^@]+"));
    return pattern.match(text).hasMatch();
}

// Trims before both tests, so a stray space around the address is no error and a text of spaces
// alone counts as missing.
std::optional<QString> email(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("Email is required");
    if (!looksLikeEmail(trimmed))
        return QStringLiteral("Enter a valid email");
    return std::nullopt;
}

// Not trimmed, unlike the e-mail: spaces are part of a password and count towards the six
// characters. Five are refused, six pass.
std::optional<QString> password(const QString &text)
{
    if (text.isEmpty())
        return QStringLiteral("Password is required");
    if (text.size() < 6)
        return QStringLiteral("Password must be at least 6 characters");
    return std::nullopt;
}

} // namespace authRules

// Writes a colour for a style sheet, for example "rgba(34, 197, 94, 0.10)". The alpha comes from
// the argument alone; the colour's own is ignored. The number is formatted without regard to the
// locale, so the decimal sign is always a point.
QString cssRgba(const QColor &color, qreal alpha)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(alpha, 'f', 2));
}

namespace {

// Draws for the pixel density of the given widget, so the icon stays sharp on a scaled display;
// without a widget it assumes a ratio of 1.
QPixmap iconPixmap(ui::Icon icon, const QColor &color, int size, const QWidget *on)
{
    return ui::Icons::pixmap(icon, color, size, on ? on->devicePixelRatioF() : 1.0);
}

} // namespace

// ---- Error box ----

AuthErrorBox::AuthErrorBox(QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("authErrorBox"));
    setAttribute(Qt::WA_StyledBackground);
    // The text colour is chosen against what is really behind it: a tenth of the error colour
    // blended over the panel.
    setStyleSheet(QStringLiteral("#authErrorBox { background-color: %1; border: 1px solid %2; border-radius: 12px; }"
                                 "#authErrorText, #authErrorRoom { color: %3; background: transparent; }")
                      .arg(cssRgba(authColors::error, 0.10), cssRgba(authColors::error, 0.30),
                           readableShade(authColors::error, themeColors::blended(themeColors::withAlpha(authColors::error, 0.10), authColors::panel)).name()));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto *icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("authErrorIcon"));
    icon->setPixmap(iconPixmap(ui::Icon::errorOutline, authColors::error, 20, this));
    icon->setAlignment(Qt::AlignTop);
    row->addWidget(icon, 0, Qt::AlignTop);
    // The message, and in the same place a hidden twin of two lines that holds the room of a
    // message of one or two lines from the start (measured as the message is, in whatever font
    // the form's style gives it): a message that comes (a refused sign-in) or goes (the user
    // types again) moves none of the form's fields and buttons.
    auto *textPlace = new QGridLayout;
    textPlace->setContentsMargins(0, 0, 0, 0);
    // Both labels are made here with the same wrapping and text style and land in the same grid
    // cell. The taller of the two therefore sets the height.
    const auto messageLabel = [this, textPlace](const char *name) {
        auto *text = new QLabel(this);
        text->setObjectName(QLatin1String(name));
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        text->setProperty("textStyle", QStringLiteral("bodyMedium"));
        textPlace->addWidget(text, 0, 0, Qt::AlignTop);
        return text;
    };
    m_text = messageLabel("authErrorText");
    QLabel *room = messageLabel("authErrorRoom");
    room->setText(QStringLiteral("Ag\nAg"));
    ui::keepRoomWhenHidden(room);
    room->hide();
    row->addLayout(textPlace, 1);
    // The box as a whole keeps its room as well, so it takes the same space in the form before the
    // first message as after it.
    ui::keepRoomWhenHidden(this);
    hide();
}

// No message and an empty one both hide the box, and the old text is cleared either way.
void AuthErrorBox::setMessage(const std::optional<QString> &message)
{
    m_text->setText(message.value_or(QString()));
    setVisible(message.has_value() && !message->isEmpty());
}

// Asks whether the box was hidden, not whether it is visible on screen, so the message can be read
// even while the surrounding window is not shown.
QString AuthErrorBox::message() const { return isHidden() ? QString() : m_text->text(); }

// ---- Buttons ----

AuthButton::AuthButton(const QString &caption, std::optional<ui::Icon> icon, Variant variant, QWidget *parent)
    : QPushButton(parent), m_variant(variant), m_icon(icon)
{
    // The button draws its content with child labels in a layout, not with QPushButton's own text
    // and icon; that is what lets a spinner stand where the icon was. The accessible name has to
    // be set by hand, since the button's own text stays empty.
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(caption);
    // The property is there for style sheet selectors to match on; the filled variant is the
    // default and carries no mark.
    if (variant == Variant::outlined)
        setProperty("variant", QStringLiteral("outlined"));
    else if (variant == Variant::text)
        setProperty("variant", QStringLiteral("text"));
    m_responsive = variant != Variant::text;
    setSizePolicy(variant == Variant::text ? QSizePolicy::Preferred : QSizePolicy::Expanding, QSizePolicy::Fixed);

    m_row = new QHBoxLayout(this);
    m_row->setContentsMargins(variant == Variant::text ? 8 : 16, 0, variant == Variant::text ? 8 : 16, 0);
    m_row->setSpacing(10);
    // This stretch and the one at the end keep the icon and caption centred together.
    m_row->addStretch(1);
    m_iconLabel = new QLabel(this);
    m_iconLabel->setObjectName(QStringLiteral("authButtonIcon"));
    // Lets a press on the icon go through to the button; the spinner and the caption need the
    // same.
    m_iconLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_iconLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    m_row->addWidget(m_iconLabel);
    m_spinner = new ui::Spinner(this);
    m_spinner->setObjectName(QStringLiteral("authButtonSpinner"));
    m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_row->addWidget(m_spinner);
    m_caption = new QLabel(caption, this);
    m_caption->setObjectName(QStringLiteral("authButtonCaption"));
    m_caption->setTextFormat(Qt::PlainText);
    m_caption->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (variant != Variant::text)
        m_caption->setFont(AppTypography::button().font());
    m_row->addWidget(m_caption);
    m_row->addStretch(1);
    QPushButton::setText(QString());
    refreshLook();
}

void AuthButton::setCaption(const QString &caption)
{
    m_caption->setText(caption);
    setAccessibleName(caption);
    // The size hint is taken from the row, so a longer caption needs a new layout pass.
    updateGeometry();
}

QString AuthButton::caption() const { return m_caption->text(); }

// Switching busy on also disables the button, but switching it off does not enable it: the caller
// decides whether it may be pressed again.
void AuthButton::setBusy(bool busy)
{
    // Stored before the button is disabled, because that change already triggers refreshLook,
    // which reads the flag.
    m_busy = busy;
    setProperty("loading", busy && m_variant == Variant::filled);
    if (busy)
        setEnabled(false);
    // Needed in addition to the refresh in changeEvent: a button that was already disabled, or one
    // that stops being busy, sends no such event here.
    refreshLook();
}

void AuthButton::setAccent(const QColor &color)
{
    m_accent = color;
    refreshLook();
}

void AuthButton::setResponsiveHeight(bool responsive)
{
    m_responsive = responsive;
    updateGeometry();
}

// The width comes from the row. The height follows the screen width or, with that switched off,
// the content plus padding, but at least 36: content 20 high gives 40 for a filled button, while a
// text button would get 32 and is raised to 36.
QSize AuthButton::sizeHint() const
{
    const QSize content = m_row->sizeHint();
    const int natural = std::max(content.height() + (m_variant == Variant::text ? 12 : 20), 36);
    const int height = m_responsive ? ResponsiveHelper::buttonHeight(ResponsiveHelper::screenWidth(this)) : natural;
    return {content.width(), height};
}

// The minimum equals the wish, so a layout does not squeeze the caption.
QSize AuthButton::minimumSizeHint() const { return sizeHint(); }

// Reacts to the enabled state only. refreshLook sets style sheets and so causes style events of
// its own; answering those as well would make it call itself.
void AuthButton::changeEvent(QEvent *event)
{
    QPushButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        refreshLook();
}

QColor AuthButton::foreground() const
{
    // A busy button is disabled too, but keeps its live colours, so that it looks at work and not
    // unavailable.
    const bool enabled = isEnabled() || m_busy;
    if (m_variant == Variant::filled)
        return enabled ? QColor(Qt::white) : QColor(0x1E, 0x29, 0x3B, 97);
    if (!enabled)
        return QColor(0x1E, 0x29, 0x3B, 97);
    // The form is always light: an accent reads on its grey panel only in a shade dark enough.
    if (m_accent.isValid())
        return readableShade(m_accent, authColors::panel);
    return m_variant == Variant::text ? readableShade(AppColors::primary, authColors::panel) : authColors::text;
}

// Works everything out anew from the current state, so it can be called at any time and in any
// order with the setters.
void AuthButton::refreshLook()
{
    const QColor fg = foreground();
    const int iconSize = m_variant == Variant::text ? 18 : 20;
    if (m_icon) {
        // The Google logo keeps its colours; line icons take the caption's colour.
        m_iconLabel->setPixmap(iconPixmap(*m_icon, fg, *m_icon == ui::Icon::googleLogo ? 22 : iconSize, this));
    }
    m_iconLabel->setVisible(m_icon.has_value() && !m_busy);
    // The spinner is as large as the icon it replaces, so the caption does not shift. A button
    // without an icon compares as unequal here and gets the ordinary size.
    m_spinner->setDiameter(m_icon == ui::Icon::googleLogo ? 22 : iconSize);
    m_spinner->setStrokeWidth(2);
    m_spinner->setColor(m_variant == Variant::filled ? QColor(Qt::white) : (m_accent.isValid() ? m_accent : AppColors::primary));
    m_spinner->setVisible(m_busy);
    // The form with alpha is needed for the disabled colour: its alpha of 97 gives "#611e293b",
    // and the shorter form would drop the transparency.
    m_caption->setStyleSheet(QStringLiteral("color: %1; background: transparent;")
                                 .arg(fg.name(QColor::HexArgb)));
    // Stays empty without an accent, which removes any earlier sheet and leaves the look to the
    // application's own style.
    QString sheet;
    if (m_accent.isValid()) {
        switch (m_variant) {
        case Variant::filled: {
            // White on the accent: a fill dark enough for it.
            const QColor fill = readableShade(m_accent, Qt::white);
            // The last rule holds the fill while the button is busy, when it is disabled as well;
            // a button that is disabled for another reason does not match it.
            sheet = QStringLiteral("QPushButton { background-color: %1; border: none; }"
                                   "QPushButton:hover { background-color: %2; }"
                                   "QPushButton[loading=\"true\"]:disabled { background-color: %1; }")
                        .arg(fill.name(), fill.darker(108).name());
            break;
        }
        case Variant::outlined:
            sheet = QStringLiteral("QPushButton { background-color: transparent; border: 1.5px solid %1; }"
                                   "QPushButton:hover { background-color: %2; }")
                        .arg(m_accent.name(), cssRgba(m_accent, 0.08));
            break;
        case Variant::text:
            sheet = QStringLiteral("QPushButton:hover { background-color: %1; }").arg(cssRgba(m_accent, 0.10));
            break;
        }
    }
    // Setting a style sheet makes Qt work the widget's style out again, so an unchanged one is not
    // set twice.
    if (styleSheet() != sheet)
        setStyleSheet(sheet);
    // Qt does not look at property selectors again when a property changes. Without this pair a
    // new "loading" value would have no effect while the sheet stays the same.
    style()->unpolish(this);
    style()->polish(this);
    updateGeometry();
}

// A plain push button that shows its own text, for links that need neither spinner nor accent; the
// "variant" property gives it the same style mark as a text AuthButton.
QPushButton *authTextButton(const QString &caption, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(objectName);
    button->setProperty("variant", QStringLiteral("text"));
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

// Replaces the button's whole style sheet, so an earlier one is lost. Without an icon argument the
// present icon stays.
void setTextButtonAccent(QPushButton *button, const QColor &accent, std::optional<ui::Icon> icon)
{
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; } QPushButton:hover { background-color: rgba(%2, %3, %4, 0.12); }")
                              .arg(accent.name())
                              .arg(accent.red())
                              .arg(accent.green())
                              .arg(accent.blue()));
    if (icon)
        button->setIcon(ui::Icons::icon(*icon, accent));
}

// ---- Fields ----

AppTextField *authField(AppTextFieldConfig config, const QString &objectName, QWidget *parent)
{
    // Read before the configuration is moved into the field, as its content can no longer be
    // relied on afterwards.
    const auto icon = config.prefixIcon;
    auto *field = new AppTextField(std::move(config), parent);
    field->setObjectName(objectName);
    // A message that a press of the form's button shows under the field moves nothing below it.
    if (field->config().validator)
        field->reserveMessageLine();
    if (icon) {
        // The icon label is found by its object name; if the field has none, the repainting in the
        // muted colour is skipped.
        if (auto *label = field->findChild<QLabel *>(QStringLiteral("fieldPrefixIcon")))
            label->setPixmap(iconPixmap(*icon, authColors::muted, 20, field));
    }
    return field;
}

AppTextFieldConfig authEmailConfig(const QString &label, const QString &hint, FieldValidator rule)
{
    AppTextFieldConfig email;
    email.label = label;
    email.hint = hint;
    email.keyboardType = KeyboardType::email;
    email.prefixIcon = ui::Icon::email;
    email.validator = std::move(rule);
    return email;
}

// A negative spacing keeps the style's default gap, while 0 really means none, for forms that add
// each gap themselves.
QVBoxLayout *authColumn(QWidget *widget, const QString &objectName, int spacing)
{
    widget->setObjectName(objectName);
    auto *column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    if (spacing >= 0)
        column->setSpacing(spacing);
    return column;
}

namespace {

// Made without a parent, because it is handed over as the field's suffix icon in the
// configuration.
QToolButton *eyeButton()
{
    auto *button = new QToolButton();
    button->setObjectName(QStringLiteral("passwordVisibilityToggle"));
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    // Reachable with Tab (it shows a ring then); a click leaves the focus in the field.
    button->setFocusPolicy(Qt::TabFocus);
    button->setIconSize(QSize(20, 20));
    // The focus ring takes 2 pixels and the padding drops from 4 to 2, so each side still measures
    // 4 and the icon does not move when the ring appears.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 4px; border-radius: 6px; }"
                                         " QToolButton[keyboardFocus=\"true\"] { border: 2px solid %1; padding: 2px; }")
                              .arg(AppColors::primary.name()));
    return button;
}

AppTextFieldConfig passwordConfig(const QString &label, const QString &hint, TextInputAction action,
                                  FieldValidator rule)
{
    AppTextFieldConfig config;
    config.label = label;
    config.hint = hint;
    config.textInputAction = action;
    config.prefixIcon = ui::Icon::lock;
    config.suffixIcon = eyeButton();
    config.validator = std::move(rule);
    return config;
}

} // namespace

AuthPasswordField::AuthPasswordField(const QString &label, const QString &hint, TextInputAction action,
                                     FieldValidator rule, const QString &objectName, QWidget *parent)
    : AppTextField(passwordConfig(label, hint, action, std::move(rule)), parent)
{
    setObjectName(objectName);
    if (config().validator)
        reserveMessageLine();
    if (auto *icon = findChild<QLabel *>(QStringLiteral("fieldPrefixIcon")))
        icon->setPixmap(iconPixmap(ui::Icon::lock, authColors::muted, 20, this));
    // The eye button was created while the base class was being initialised, so it is fetched back
    // from the configuration. This has to come before showHidden, which uses it.
    m_toggle = qobject_cast<QToolButton *>(config().suffixIcon);
    connect(m_toggle, &QToolButton::clicked, this, [this] { showHidden(!isHidden()); });
    showHidden(true);
}

// Tells whether the characters are masked, not whether the widget is hidden. It covers QWidget's
// function of the same name, which is not virtual, so a call through a QWidget pointer gets the
// other answer.
bool AuthPasswordField::isHidden() const { return lineEdit()->echoMode() == QLineEdit::Password; }

// Changes only how the text is displayed; the text itself stays. The tooltip names what a click
// will do next and doubles as the accessible name.
void AuthPasswordField::showHidden(bool hidden)
{
    lineEdit()->setEchoMode(hidden ? QLineEdit::Password : QLineEdit::Normal);
    // A closed eye while the text is hidden, an open one while it shows.
    m_toggle->setIcon(ui::Icons::icon(hidden ? ui::Icon::visibilityOff : ui::Icon::visibility, authColors::muted));
    m_toggle->setToolTip(hidden ? QStringLiteral("Show password") : QStringLiteral("Hide password"));
    m_toggle->setAccessibleName(m_toggle->toolTip());
}

// The object name also serves as the selector in the style sheet, so it must be a plain
// identifier. The label's name is derived from it: "phoneInfoStrip" gives "phoneInfoStripText".
QFrame *authNoteBox(ui::Icon icon, const QColor &color, const QString &text, const QString &objectName,
                    QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#%1 { background-color: %2; border: 1px solid %3; border-radius: 12px; }")
                           .arg(objectName, cssRgba(color, 0.08), cssRgba(color, 0.25)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    auto *image = new QLabel(box);
    image->setPixmap(iconPixmap(icon, color, 20, box));
    image->setStyleSheet(QStringLiteral("background: transparent;"));
    row->addWidget(image, 0, Qt::AlignTop);
    auto *label = new QLabel(text, box);
    label->setObjectName(objectName + QStringLiteral("Text"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(authColors::text.name()));
    label->setProperty("textStyle", QStringLiteral("bodySmall"));
    row->addWidget(label, 1);
    return box;
}

} // namespace tolvex
