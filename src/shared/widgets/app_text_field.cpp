/*
 * Builds a captioned input with optional icon, prefix and suffix, and a message line below it.
 * Changes to the text pass through a validator object that rewrites them with the formatters in
 * order, the length limit last. The field's rule is separate: validate() runs it and shows its
 * message, and while a message shows, each user edit runs it again. The look follows dynamic
 * properties on the frame, which need repolish() after a change. The phone and currency fields are
 * configurations of this same widget.
 */
#include "shared/widgets/app_text_field.h"

#include "platform/ui/steady_rows.h"
#include "platform/ui/text_limit.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QStyle>
#include <QVBoxLayout>
#include <QValidator>

namespace tolvex {

namespace formatters {

InputFormatter digitsOnly()
{
    return [](const QString &text) {
        QString digits;
        for (QChar c : text) {
            // Only ASCII digits pass; QChar::isDigit() would also accept the digits of other
            // scripts. "98-76 5" becomes "98765".
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits += c;
        }
        return digits;
    };
}

InputFormatter lengthLimit(int max)
{
    return [max](const QString &text) { return ui::cutToCharacters(text, max); };
}

InputFormatter leadingMatch(const QString &pattern)
{
    // The group holds the whole pattern under the start anchor. Without it, a pattern such as
    // "a|b" would anchor the "a" alone and find a "b" further in.
    const QRegularExpression re(QStringLiteral("\\A(?:%1)").arg(pattern));
    return [re](const QString &text) {
        const auto match = re.match(text);
        // With the currency pattern, "12.345" gives "12.34" and "1.2.3" gives "1.2". "abc" gives
        // an empty text, since that pattern also matches nothing at all.
        return match.hasMatch() ? match.captured(0) : QString();
    };
}

} // namespace formatters

namespace {

// Applies the formatters to every change of the line edit (QLineEdit takes the rewritten text).
class FormattingValidator : public QValidator {
public:
    FormattingValidator(std::vector<InputFormatter> formatters, QObject *parent)
        : QValidator(parent), m_formatters(std::move(formatters))
    {
    }

    State validate(QString &input, int &pos) const override
    {
        const qsizetype before = input.size();
        for (const auto &format : m_formatters)
            input = format(input);
        // The cursor moves back by as many units as the formatters removed: "12a3" with the cursor
        // at 3 becomes "123" with the cursor at 2. The clamp keeps it inside the text when a paste
        // is rewritten to something much shorter.
        pos = int(std::clamp<qsizetype>(pos - (before - input.size()), 0, input.size()));
        // The text has already been made to fit, so no edit is refused.
        return Acceptable;
    }

private:
    std::vector<InputFormatter> m_formatters;
};

// These hints only advise an on-screen keyboard. Hardware keys and pasted text are not held to
// them; that is the work of the formatters.
Qt::InputMethodHints hintsFor(KeyboardType type)
{
    switch (type) {
    case KeyboardType::phone: return Qt::ImhDialableCharactersOnly;
    case KeyboardType::number: return Qt::ImhDigitsOnly;
    case KeyboardType::decimal: return Qt::ImhFormattedNumbersOnly;
    case KeyboardType::email: return Qt::ImhEmailCharactersOnly;
    case KeyboardType::name:
    case KeyboardType::text: break;
    }
    return Qt::ImhNone;
}

} // namespace

AppTextField::AppTextField(AppTextFieldConfig config, QWidget *parent) : QWidget(parent), m_config(std::move(config))
{
    setObjectName(QStringLiteral("appTextField"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_label = new QLabel(m_config.label, this);
    m_label->setObjectName(QStringLiteral("fieldLabel"));
    m_label->setProperty("textStyle", QStringLiteral("labelLarge"));
    m_label->setProperty("fieldLabel", true);
    column->addWidget(m_label);
    column->addSpacing(8);

    m_frame = new QFrame(this);
    m_frame->setObjectName(QStringLiteral("fieldFrame"));
    m_frame->setProperty("inputFrame", true);
    m_frame->setAttribute(Qt::WA_StyledBackground);
    auto *row = new QHBoxLayout(m_frame);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (m_config.prefixIcon) {
        auto *icon = new QLabel(m_frame);
        icon->setObjectName(QStringLiteral("fieldPrefixIcon"));
        icon->setProperty("inputAffix", true);
        icon->setPixmap(ui::Icons::pixmap(*m_config.prefixIcon, palette().color(QPalette::PlaceholderText), 20,
                                          devicePixelRatioF()));
        row->addWidget(icon);
    }
    // The prefix and the input share an inner row without spacing, so the prefix stands right
    // against the typed text while the icons keep their 8 pixels.
    auto *affixRow = new QHBoxLayout();
    affixRow->setSpacing(0);
    if (!m_config.prefixText.isEmpty()) {
        auto *prefix = new QLabel(m_config.prefixText, m_frame);
        prefix->setObjectName(QStringLiteral("fieldPrefixText"));
        prefix->setProperty("inputAffix", true);
        prefix->setTextFormat(Qt::PlainText);
        affixRow->addWidget(prefix);
    }
    m_input = new QLineEdit(m_frame);
    m_input->setObjectName(QStringLiteral("fieldInput"));
    m_input->setProperty("decorated", true);
    m_input->setPlaceholderText(m_config.hint);
    m_input->setReadOnly(m_config.readOnly);
    m_input->setInputMethodHints(hintsFor(m_config.keyboardType));
    m_input->setFocusPolicy(Qt::StrongFocus);
    affixRow->addWidget(m_input, 1);
    row->addLayout(affixRow, 1);
    if (m_config.suffixIcon) {
        // The frame becomes the control's parent and deletes it with itself; m_config keeps the
        // same pointer.
        m_config.suffixIcon->setParent(m_frame);
        row->addWidget(m_config.suffixIcon);
    }
    column->addWidget(m_frame);

    // A copy, so config() still answers the formatters as they were given. The limit goes last to
    // count only what the others keep: of "98765-43210", digits first and then a limit of 10 keep
    // all ten digits, while the limit first would leave nine.
    auto formatters = m_config.inputFormatters;
    if (m_config.maxLength)
        formatters.push_back(formatters::lengthLimit(*m_config.maxLength));
    if (!formatters.empty())
        m_input->setValidator(new FormattingValidator(std::move(formatters), m_input));

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("fieldError"));
    m_error->setProperty("error", true);
    m_error->setProperty("textStyle", QStringLiteral("bodySmall"));
    m_error->setWordWrap(true);
    m_error->setContentsMargins(12, 4, 12, 0);
    m_error->hide();
    column->addWidget(m_error);

    // The filter sees the input's focus changes and keys before the input handles them.
    m_input->installEventFilter(this);
    // textEdited comes from user edits, not from setText(), so a text set by code leaves a shown
    // message as it is until validate() runs.
    connect(m_input, &QLineEdit::textEdited, this, [this] {
        if (m_error->isVisible())
            validate(); // once a message shows, it follows the corrections
    });
}

QString AppTextField::text() const { return m_input->text(); }

void AppTextField::setText(const QString &text) { m_input->setText(text); }

QString AppTextField::label() const { return m_label->text(); }

void AppTextField::setLabel(const QString &label)
{
    m_config.label = label;
    m_label->setText(label);
}

// isVisible() is also false while a parent is hidden, so a field in a form that is not on screen
// answers an empty text.
QString AppTextField::errorText() const { return m_error->isVisible() ? m_error->text() : QString(); }

std::optional<QString> AppTextField::validate()
{
    std::optional<QString> message;
    // Without a rule the message stays empty and the field passes.
    if (m_config.validator)
        message = m_config.validator(m_input->text());
    showError(message);
    return message;
}

bool AppTextField::validateAll(QWidget *container)
{
    bool ok = true;
    // The loop does not stop at the first failure, so every failing field shows its message. The
    // search covers nested containers and finds the derived fields as well.
    for (auto *field : container->findChildren<AppTextField *>()) {
        if (field->validate())
            ok = false;
    }
    return ok;
}

void AppTextField::reserveMessageLine()
{
    // A sample text is put in to measure the height of one line. Clearing it afterwards leaves the
    // minimum height in place; a message that wraps to more lines can still grow the field.
    m_error->setText(QStringLiteral("Ag"));
    ui::keepRoomWhenHidden(m_error);
    m_error->setMinimumHeight(m_error->sizeHint().height());
    m_error->clear();
}

void AppTextField::reserveMessageLines(QWidget *container)
{
    for (auto *field : container->findChildren<AppTextField *>()) {
        // A field without a rule gets no message from validate(), so room under it would be an
        // empty gap.
        if (field->m_config.validator)
            field->reserveMessageLine();
    }
}

void AppTextField::showError(const std::optional<QString> &message)
{
    // Once a message has shown, its line keeps its room as the user corrects the field: the form
    // (a dialog centred on the window, a sheet standing on its bottom) does not shrink under the
    // typing and move the button about to be pressed.
    if (message) {
        m_error->setText(*message);
        ui::keepRoomWhenHidden(m_error);
    }
    // When the message clears, its old text stays in the hidden label, which is why errorText()
    // goes by visibility and not by the text alone.
    m_error->setVisible(message.has_value());
    m_frame->setProperty("error", message.has_value());
    repolish(m_frame);
}

// Qt matches style sheet selectors on properties when a widget is polished, so a changed "error"
// or "focused" property shows only after this.
void AppTextField::repolish(QWidget *widget)
{
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
    widget->update();
}

bool AppTextField::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_input) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
            m_frame->setProperty("focused", event->type() == QEvent::FocusIn);
            repolish(m_frame);
            break;
        case QEvent::KeyPress: {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                if (m_config.textInputAction == TextInputAction::next) {
                    // Enter is consumed here: focus has already moved on, and the input must not
                    // act on the key as well.
                    focusNextChild();
                    return true;
                }
                // Unlike "next", this lets the key go on to the input, after the listeners of
                // submitted() have run.
                if (m_config.textInputAction == TextInputAction::done)
                    Q_EMIT submitted();
            }
            break;
        }
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

namespace {

AppTextFieldConfig phoneConfig()
{
    AppTextFieldConfig config;
    config.label = QStringLiteral("Mobile Number");
    config.hint = QStringLiteral("Enter 10 digit number");
    config.keyboardType = KeyboardType::phone;
    config.textInputAction = TextInputAction::done;
    config.maxLength = 10;
    config.prefixIcon = ui::Icon::smartphone;
    config.prefixText = QStringLiteral("+91 ");
    config.inputFormatters = {formatters::digitsOnly(), formatters::lengthLimit(10)};
    return config;
}

AppTextFieldConfig currencyConfig(const QString &label, bool readOnly, FieldValidator validator)
{
    AppTextFieldConfig config;
    config.validator = std::move(validator);
    config.label = label;
    config.hint = QStringLiteral("0");
    config.keyboardType = KeyboardType::decimal;
    config.readOnly = readOnly;
    config.prefixText = QStringLiteral("₹ ");
    // Digits, at most one point, at most two decimals: of each edit only the leading part that
    // fits stays.
    config.inputFormatters = {formatters::leadingMatch(QStringLiteral("[0-9]*\\.?[0-9]{0,2}"))};
    return config;
}

} // namespace

PhoneTextField::PhoneTextField(QWidget *parent) : AppTextField(phoneConfig(), parent)
{
    // Replaces the name set by the base constructor, so a lookup or style rule for "appTextField"
    // does not match this field.
    setObjectName(QStringLiteral("phoneTextField"));
}

CurrencyTextField::CurrencyTextField(const QString &label, bool readOnly, QWidget *parent, FieldValidator validator)
    : AppTextField(currencyConfig(label, readOnly, std::move(validator)), parent)
{
    setObjectName(QStringLiteral("currencyTextField"));
}

} // namespace tolvex
