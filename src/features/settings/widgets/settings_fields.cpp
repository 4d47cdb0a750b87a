/*
 * Makes the widgets the settings tabs are put together from. Most functions return a widget
 * without a parent, which belongs to the caller until a layout or a parent takes it. Bound text
 * fields pass what is typed to the shared form through a guarded pointer, while loose fields and
 * drop-downs leave the form alone and the caller picks up their value. For a confirmation, the
 * content gets its buttons from dialogButtons, and confirm then shows it and turns the way it was
 * closed into a bool.
 */
#include "features/settings/widgets/settings_fields.h"

#include "platform/ui/text_label.h"
#include "platform/ui/modal_dialog.h"
#include "platform/ui/text_limit.h"
#include "shared/widgets/theme_colors.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tolvex::settingsUi {

// Builds the title row first and then an empty content column below it, which addWidget and
// content() fill later. The style sheet selects by object name, so widgets inside the card do not
// take on its border.
SectionCard::SectionCard(ui::Icon icon, const QColor &accent, const QString &title, QWidget *parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("settingsSectionCard"));
    setProperty("sectionTitle", title);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#settingsSectionCard { background: palette(base); border: 1px solid palette(mid);"
                                 " border-radius: 12px; }"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    m_titleRow = new QHBoxLayout();
    m_titleRow->setSpacing(12);
    auto *iconBox = new QLabel(this);
    iconBox->setFixedSize(36, 36);
    iconBox->setAlignment(Qt::AlignCenter);
    // Drawn at the screen's pixel ratio so that the icon stays sharp on a high-density display.
    iconBox->setPixmap(ui::Icons::pixmap(icon, accent, 20, devicePixelRatioF()));
    iconBox->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(themeColors::css(themeColors::withAlpha(accent, 0.10))));
    m_titleRow->addWidget(iconBox);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("sectionCardTitle"));
    heading->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 700;"));
    heading->setMinimumWidth(40);
    // The Ignored policy drops the title's own width from the layout's reckoning, so a long title
    // cannot widen the card. The stretch of 1 below then gives it the room the icon and a badge
    // leave, and the minimum of 40 keeps it from vanishing.
    heading->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Beside a badge on a phone, the title takes a second line rather than losing its end.
    heading->setWordWrap(true);
    m_titleRow->addWidget(heading, 1);
    column->addLayout(m_titleRow);
    m_content = new QVBoxLayout();
    m_content->setSpacing(16);
    column->addLayout(m_content);
}

void SectionCard::addWidget(QWidget *widget) { m_content->addWidget(widget); }

// The title's stretch pushes the badge to the right end. A second call adds another badge beside
// the first and does not replace it.
void SectionCard::setBadge(QWidget *badge)
{
    badge->setParent(this);
    m_titleRow->addWidget(badge, 0, Qt::AlignRight | Qt::AlignVCenter);
}

// The label is drawn as rich text for the sake of the red star, so the caller's text has to be
// escaped first: "Name & City" becomes "Name &amp; City" and shows as typed. The star is only a
// mark; nothing here checks that the field is filled.
QLabel *fieldLabel(const QString &label, bool required)
{
    const QString text = required ? label.toHtmlEscaped() + QStringLiteral("<span style=\"color:#EF4444\"> *</span>")
                                  : label.toHtmlEscaped();
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::RichText);
    l->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: 500; color: palette(placeholder-text);"));
    return l;
}

// Despite its name, pointSize goes into the style sheet as pixels: 12 gives "font-size: 12px".
QLabel *mutedText(const QString &text, int pointSize)
{
    auto *l = ui::textLabel(text);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("font-size: %1px; color: palette(placeholder-text);").arg(pointSize));
    return l;
}

// One line or fewer gives a line edit that both writes to the form and follows it; more lines give
// a text box that takes the form's text here and from then on writes to it.
QWidget *boundTextField(SettingsForm &form, SettingsForm::Field field, const QString &objectName, const QString &hint,
                        int lines, bool enabled)
{
    // The widget may outlive the form. The guard turns null when the form is destroyed, and the
    // handlers then do nothing.
    QPointer<SettingsForm> guard(&form);
    if (lines <= 1) {
        auto *edit = new QLineEdit(form.text(field));
        edit->setObjectName(objectName);
        edit->setPlaceholderText(hint);
        edit->setEnabled(enabled);
        // textEdited fires for the user's edits but not for setText, so text that comes from the
        // form is not written back to it.
        QObject::connect(edit, &QLineEdit::textEdited, edit, [guard, field](const QString &text) {
            if (guard)
                guard->setText(field, text);
        });
        // Another field bound to the same text (none on screen at once today) follows.
        QObject::connect(&form, &SettingsForm::textChanged, edit, [edit, guard, field](SettingsForm::Field changed) {
            // The field also hears of its own edits. Setting an equal text again would send the
            // cursor to the end while the user types in the middle, so only a different text is
            // put in.
            if (changed == field && guard && edit->text() != guard->text(field)) {
                const QSignalBlocker block(edit);
                edit->setText(guard->text(field));
            }
        });
        return edit;
    }
    auto *edit = new QPlainTextEdit(form.text(field));
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    edit->setEnabled(enabled);
    // Tab moves on to the next field, as in a line edit, and does not insert a tab character.
    edit->setTabChangesFocus(true);
    const int lineHeight = QFontMetrics(edit->font()).lineSpacing();
    // The height is fixed from the font the box has now: with a line spacing of 16, three lines
    // give 16 * 3 + 20 = 68 pixels.
    edit->setFixedHeight(lineHeight * lines + 20);
    ui::takeTextDrops(edit);
    // textChanged also fires for text set by code. The connection comes after the constructor has
    // put in the first text, so building the box writes nothing to the form.
    QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, guard, field] {
        if (guard)
            guard->setText(field, edit->toPlainText());
    });
    return edit;
}

// Nothing is connected here, so a caller that needs the text reads it from the widget.
QWidget *looseTextField(const QString &value, const QString &objectName, const QString &hint)
{
    auto *edit = new QLineEdit(value);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(hint);
    return edit;
}

QWidget *labelled(const QString &label, QWidget *control, bool required)
{
    auto *box = new QWidget();
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(fieldLabel(label, required));
    column->addWidget(control);
    return box;
}

QComboBox *dropdown(const QString &value, const QStringList &options, const QString &objectName,
                    std::function<void(const QString &)> onChanged)
{
    auto *combo = new QComboBox();
    combo->setObjectName(objectName);
    combo->addItems(options);
    // An unlisted value gives index -1, which max raises to 0. With options "A" and "B" and the
    // value "C", "A" is shown, but onChanged is not called, so the caller's value stays "C" until
    // the user picks an entry.
    combo->setCurrentIndex(std::max(0, int(options.indexOf(value))));
    combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Its width comes from the page, never from its longest entry: a printer's long queue name
    // would hold a phone's page wider than its window (the list that drops down shows it whole).
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    // activated fires only for a choice by the user, so setting the index from code never reaches
    // onChanged. Picking the current entry again does call it.
    QObject::connect(combo, &QComboBox::activated, combo, [combo, onChanged = std::move(onChanged)](int index) {
        if (onChanged && index >= 0)
            onChanged(combo->itemText(index));
    });
    return combo;
}

QWidget *responsiveFields(bool wide, const QList<QWidget *> &fields)
{
    auto *box = new QWidget();
    // The two layout types have no common type for the conditional, so one side is cast to the
    // shared base.
    QBoxLayout *layout = wide ? static_cast<QBoxLayout *>(new QHBoxLayout(box)) : new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
    // An equal stretch shares out the width evenly. Top alignment keeps the labels level when one
    // field is taller than its neighbour.
    for (QWidget *field : fields)
        layout->addWidget(field, 1, wide ? Qt::AlignTop : Qt::Alignment());
    return box;
}

QWidget *responsiveColumns(bool wide, const QList<QWidget *> &left, const QList<QWidget *> &right)
{
    auto column = [](const QList<QWidget *> &items) {
        auto *box = new QWidget();
        auto *layout = new QVBoxLayout(box);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(24);
        for (QWidget *item : items)
            layout->addWidget(item);
        // Fills the space below the shorter column, so its items are not spread out to match the
        // taller one.
        layout->addStretch(1);
        return box;
    };
    auto *box = new QWidget();
    QBoxLayout *layout = wide ? static_cast<QBoxLayout *>(new QHBoxLayout(box)) : new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(24);
    layout->addWidget(column(left), 1);
    layout->addWidget(column(right), 1);
    return box;
}

QWidget *divider()
{
    auto *line = new QFrame();
    line->setObjectName(QStringLiteral("settingsDivider"));
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("#settingsDivider { background: palette(mid); border: none; }"));
    return line;
}

QLabel *pill(const QString &text, const QColor &color, const QString &objectName)
{
    auto *label = ui::textLabel(text);
    label->setObjectName(objectName);
    label->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 10px; padding: 3px 10px;"
                                        " font-size: 11px; font-weight: 600;")
                             .arg(themeColors::css(color), themeColors::css(themeColors::withAlpha(color, 0.12))));
    return label;
}

// The row is a child of content but not yet in its layout; the caller adds it there.
QWidget *dialogButtons(QWidget *content, const QString &confirm, const QString &objectName)
{
    auto *row = new QWidget(content);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), row);
    cancel->setObjectName(objectName + QStringLiteral("Cancel"));
    cancel->setProperty("variant", QStringLiteral("text"));
    auto *ok = new QPushButton(confirm, row);
    ok->setObjectName(objectName + QStringLiteral("Confirm"));
    ok->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 8px; padding: 8px 16px; }")
                          .arg(themeColors::fillForWhite(QColor(0xEF, 0x44, 0x44)).name()));
    layout->addWidget(cancel);
    layout->addWidget(ok);
    // The dialog is looked up at the click, so the row can be built before content is placed in a
    // dialog.
    QObject::connect(cancel, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->reject(); });
    QObject::connect(ok, &QPushButton::clicked, content, [content] { ui::ModalDialog::of(content)->accept(); });
    return row;
}

// Suspends until the dialog closes. Anything but Accepted, such as Cancel, gives false. After the
// wait only the answer is read, neither page nor content.
QCoro::Task<bool> confirm(QWidget *page, QWidget *content)
{
    const int answer = co_await ui::showDialog(page, content);
    co_return answer == ui::ModalDialog::Accepted;
}

} // namespace tolvex::settingsUi
