/*
 * Small building blocks for pages about users. The avatar and the named card are styled by sheets
 * that select on the object name, so name and sheet have to agree; the row takes its size from
 * whatever layout the caller puts in it.
 */
#include "features/super_admin/widgets/admin_user_widgets.h"

#include "features/super_admin/widgets/admin_widgets.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>

#include <QLabel>
#include <QLayout>

namespace tolvex::adminUi {

QLabel *avatar(const QString &letter, int diameter, const QColor &fill, const QColor &textColor, int fontSize, QWidget *parent)
{
    auto *label = ui::textLabel(letter, parent);
    label->setObjectName(QStringLiteral("avatar"));
    label->setFixedSize(diameter, diameter);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setPixelSize(fontSize);
    font.setBold(true);
    label->setFont(font);
    // Half the diameter as corner radius makes the square label a circle: 40 gives 20px. The
    // selector must match the object name set above.
    label->setStyleSheet(QStringLiteral("QLabel#avatar { background: %1; color: %2; border-radius: %3px; border: none; }")
                             .arg(themeColors::css(fill), themeColors::css(textColor))
                             .arg(diameter / 2));
    return label;
}

QFrame *namedCard(const QString &name, QWidget *parent, const QColor &tint)
{
    QFrame *frame = card(parent, tint);
    // The card's style sheet selects it by its object name.
    QString sheet = frame->styleSheet();
    // card() writes its rule for "#adminCard "; with the name "shopCard" it becomes "#shopCard ".
    // Without this the renamed frame would match no rule and lose its fill and outline. The
    // trailing space limits the match to the whole name.
    sheet.replace(QLatin1Char('#') + frame->objectName() + QLatin1Char(' '), QLatin1Char('#') + name + QLatin1Char(' '));
    frame->setObjectName(name);
    frame->setStyleSheet(sheet);
    return frame;
}

QColor dimmed(const QWidget *widget, qreal alpha)
{
    // The text colour faded over the card, no further than reading at 4.5:1 allows.
    return themeColors::readable(widget, themeColors::blended(themeColors::withAlpha(themeColors::onSurface(widget), alpha), themeColors::card(widget)));
}

PressableRow::PressableRow(std::function<void()> onPress, QWidget *parent) : QPushButton(parent)
{
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; text-align: left; background: transparent; }"
                                 "QPushButton:hover { background: rgba(0,0,0,0.04); }"));
    // onPress is called without a check, so it must hold a callable.
    connect(this, &QPushButton::clicked, this, [onPress = std::move(onPress)] { onPress(); });
}

// A push button measures only its text and icon; with a layout inside, the row must ask that
// layout, or the fixed vertical policy would cut its content.
QSize PressableRow::sizeHint() const { return layout() ? layout()->sizeHint() : QPushButton::sizeHint(); }
QSize PressableRow::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QPushButton::minimumSizeHint(); }

} // namespace tolvex::adminUi
