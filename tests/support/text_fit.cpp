#include "support/text_fit.h"

#include "platform/ui/elided_label.h"
#include "support/painted_texts.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QtMath>

namespace tolvex::test {

namespace {

// A pixel of slack for rounding between the font's metrics and the style's boxes.
constexpr int kTextFitSlack = 1;

QString textFitName(const QWidget *widget, const QString &text)
{
    const QString name = widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
    return name + QStringLiteral(" \"") + text + QLatin1Char('"');
}

QString textFitShort(const char *what, int needed, int room)
{
    return QStringLiteral(" %1 (%2 > %3)").arg(QLatin1String(what), QString::number(needed), QString::number(room));
}

// The text as drawn: without the mnemonic marks of buttons.
QString textFitShown(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    return text;
}

int textFitWidth(const QFontMetrics &metrics, const QString &text)
{
    int widest = 0;
    for (const QString &line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// What of the widget a parent cuts off: a parent that does not scroll clips in both directions,
// a scrolling viewport only in a direction it cannot scroll.
QString textFitOutside(QWidget *widget)
{
    QWidget *window = widget->window();
    QRect area = widget->rect();
    for (QWidget *child = widget, *parent = widget->parentWidget(); child != window && parent; child = parent, parent = parent->parentWidget()) {
        area.translate(child->pos());
        const QRect room = parent->rect().adjusted(-kTextFitSlack, -kTextFitSlack, kTextFitSlack, kTextFitSlack);
        auto *scroller = qobject_cast<QAbstractScrollArea *>(parent->parentWidget());
        const bool isViewport = scroller && scroller->viewport() == parent;
        const bool scrollsAcross = isViewport && scroller->horizontalScrollBar()->isVisible();
        const bool scrollsDown = isViewport && scroller->verticalScrollBar()->isVisible();
        if (!scrollsAcross && (area.left() < room.left() || area.right() > room.right()))
            return QStringLiteral(" outside %1 across").arg(QString::fromLatin1(parent->metaObject()->className()));
        if (!isViewport && (area.top() < room.top() || area.bottom() > room.bottom()))
            return QStringLiteral(" outside %1 down").arg(QString::fromLatin1(parent->metaObject()->className()));
        if (isViewport && !scrollsDown && (area.top() < room.top() || area.bottom() > room.bottom()))
            return QStringLiteral(" outside %1 down").arg(QString::fromLatin1(parent->metaObject()->className()));
        if (isViewport)
            return {}; // what lies further out scrolls with the content
    }
    return {};
}

QString labelCut(QLabel *label)
{
    if (qobject_cast<ui::ElidedLabel *>(label) || label->text().isEmpty())
        return {};
    const QRect room = label->contentsRect();
    if (label->wordWrap()) {
        const int needed = label->heightForWidth(label->width());
        return needed > label->height() + kTextFitSlack ? textFitShort("height", needed, label->height()) : QString();
    }
    const QSize needed = label->minimumSizeHint();
    if (needed.width() > label->width() + kTextFitSlack)
        return textFitShort("width", needed.width(), label->width());
    if (label->fontMetrics().height() > room.height() + kTextFitSlack)
        return textFitShort("height", label->fontMetrics().height(), room.height());
    return {};
}

QString pushButtonCut(QPushButton *button)
{
    const QString text = textFitShown(button->text());
    if (text.isEmpty())
        return {};
    QStyleOptionButton option;
    option.initFrom(button);
    option.rect = button->rect();
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    option.features = button->isFlat() ? QStyleOptionButton::Flat : QStyleOptionButton::None;
    const QRect room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button);
    const QFontMetrics metrics = button->fontMetrics();
    const int iconWidth = button->icon().isNull() ? 0 : button->iconSize().width() + 4;
    const int width = textFitWidth(metrics, text) + iconWidth;
    if (width > room.width() + kTextFitSlack)
        return textFitShort("width", width, room.width());
    if (metrics.height() > room.height() + kTextFitSlack)
        return textFitShort("height", metrics.height(), room.height());
    return {};
}

QString sizedButtonCut(QAbstractButton *button)
{
    if (button->text().isEmpty())
        return {};
    if (auto *tool = qobject_cast<QToolButton *>(button); tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return {};
    const QSize needed = button->sizeHint();
    if (needed.width() > button->width() + kTextFitSlack)
        return textFitShort("width", needed.width(), button->width());
    if (button->fontMetrics().height() > button->height() + kTextFitSlack)
        return textFitShort("height", button->fontMetrics().height(), button->height());
    return {};
}

QString comboCut(QComboBox *combo)
{
    const QString text = combo->currentText();
    if (text.isEmpty() || combo->isEditable())
        return {};
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.rect = combo->rect();
    option.currentText = text;
    option.currentIcon = combo->itemIcon(combo->currentIndex());
    option.iconSize = combo->iconSize();
    option.subControls = QStyle::SC_All;
    const QRect room = combo->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, combo);
    const QFontMetrics metrics = combo->fontMetrics();
    const int iconWidth = option.currentIcon.isNull() ? 0 : combo->iconSize().width() + 4;
    const int width = metrics.horizontalAdvance(text) + iconWidth;
    if (width > room.width() + kTextFitSlack)
        return textFitShort("width", width, room.width());
    if (metrics.height() > room.height() + kTextFitSlack)
        return textFitShort("height", metrics.height(), room.height());
    return {};
}

QString lineEditCut(QLineEdit *field)
{
    // A field without a frame of its own (inside a framed box of the screen's) still has to hold
    // a line of its font.
    QStyleOptionFrame option;
    option.initFrom(field);
    option.rect = field->rect();
    option.lineWidth = field->hasFrame() ? field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field) : 0;
    const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &option, field);
    if (text.height() < field->fontMetrics().height())
        return textFitShort("height", field->fontMetrics().height(), text.height());
    // A value longer than the field shows its start while nobody edits it: a name that shows
    // only its end reads as another.
    if (!field->hasFocus() && !field->text().isEmpty()) {
        for (const PaintedText &painted : paintedTextBoxes([&](QPainter &painter) { field->render(&painter); }, field->size())) {
            if (painted.clip && painted.box.left() < painted.clip->left() - kTextFitSlack)
                return QStringLiteral(" shows only its end");
        }
    }
    return {};
}

// What of a painted text its clip or the view's edge cuts off, or the text it is drawn over.
QString itemTextCut(const PaintedText &text, const QRectF &view, bool scrollsDown, const std::vector<PaintedText> &all)
{
    const QRectF box = text.box;
    const auto beyond = [&](const QRectF &room, bool across, bool down) {
        const QRectF slack = room.adjusted(-kTextFitSlack, -kTextFitSlack, kTextFitSlack, kTextFitSlack);
        return (across && (box.left() < slack.left() || box.right() > slack.right()))
               || (down && (box.top() < slack.top() || box.bottom() > slack.bottom()));
    };
    if (text.clip && beyond(*text.clip, true, false))
        return textFitShort("width", qCeil(box.width()), qFloor(text.clip->width()));
    if (text.clip && beyond(*text.clip, false, true))
        return textFitShort("height", qCeil(box.height()), qFloor(text.clip->height()));
    if (beyond(view, true, false))
        return QStringLiteral(" across the edge of the view");
    if (!scrollsDown && beyond(view, false, true))
        return QStringLiteral(" below the edge of the view");
    for (const PaintedText &other : all) {
        if (&other == &text || other.text.trimmed().isEmpty())
            continue;
        const QRectF both = box.intersected(other.box);
        if (both.width() > kTextFitSlack && both.height() > std::min(box.height(), other.box.height()) / 3)
            return QStringLiteral(" drawn over \"") + other.text + QLatin1Char('"');
    }
    return {};
}

} // namespace

QStringList clippedTextFields(QWidget *root)
{
    QStringList clipped;
    for (QLineEdit *field : root->window()->findChildren<QLineEdit *>()) {
        if (!field->isVisible())
            continue;
        if (const QString cut = lineEditCut(field); !cut.isEmpty())
            clipped << textFitName(field, field->placeholderText()) + cut;
    }
    return clipped;
}

QStringList cutTexts(QWidget *root)
{
    QStringList cut;
    for (QWidget *widget : root->window()->findChildren<QWidget *>()) {
        if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
            continue;
        QString text;
        QString problem;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            text = label->text();
            problem = labelCut(label);
        } else if (auto *push = qobject_cast<QPushButton *>(widget)) {
            text = push->text();
            problem = pushButtonCut(push);
        } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
            text = button->text();
            problem = sizedButtonCut(button);
        } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
            text = combo->currentText();
            problem = comboCut(combo);
        } else if (auto *field = qobject_cast<QLineEdit *>(widget)) {
            text = field->text().isEmpty() ? field->placeholderText() : field->text();
            problem = lineEditCut(field);
        } else {
            continue;
        }
        if (text.isEmpty() || (qobject_cast<QLabel *>(widget) && qobject_cast<ui::ElidedLabel *>(widget)))
            continue;
        if (problem.isEmpty())
            problem = textFitOutside(widget);
        if (!problem.isEmpty())
            cut << textFitName(widget, text) + problem;
    }
    return cut;
}

QStringList cutItemTexts(QWidget *root)
{
    QStringList cut;
    for (QAbstractItemView *view : root->window()->findChildren<QAbstractItemView *>()) {
        QWidget *viewport = view->viewport();
        if (!view->isVisible() || viewport->width() <= 0 || viewport->height() <= 0)
            continue;
        const QString name = view->objectName().isEmpty() ? QString::fromLatin1(view->metaObject()->className()) : view->objectName();
        if (qobject_cast<QListView *>(view) && view->horizontalScrollBar()->isVisible())
            cut << name + QStringLiteral(" scrolls sideways");
        const std::vector<PaintedText> texts = paintedTextBoxes([&](QPainter &painter) { viewport->render(&painter); }, viewport->size());
        const QRectF room(viewport->rect());
        for (const PaintedText &text : texts) {
            if (text.text.trimmed().isEmpty())
                continue;
            if (const QString problem = itemTextCut(text, room, view->verticalScrollBar()->isVisible(), texts); !problem.isEmpty())
                cut << name + QStringLiteral(" \"") + text.text + QLatin1Char('"') + problem;
        }
    }
    return cut;
}

} // namespace tolvex::test
