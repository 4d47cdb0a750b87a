#include "support/text_fit.h"

#include "platform/ui/elided_label.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/selectable_text.h"
#include "support/painted_texts.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QtMath>
#include <QHash>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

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
    // An empty field's hint says what goes in it: the field shortens one that is longer than it.
    if (field->text().isEmpty() && !field->placeholderText().isEmpty()) {
        for (const PaintedText &painted : paintedTextBoxes([&](QPainter &painter) { field->render(&painter); }, field->size())) {
            if (painted.text.contains(QChar(0x2026)) && !field->placeholderText().contains(QChar(0x2026)))
                return QStringLiteral(" shows its hint as \"") + painted.text + QLatin1Char('"');
        }
    }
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

// Where in the window a visible text lies: its widget's visible part, or a painted text's box
// within its view's viewport.
struct ShownText {
    QString owner;
    QString text;
    QWidget *widget;
    QRect area; // in the window's coordinates
    QPoint middle; // of the whole widget or painted text, in view or not
    QFont font;
    int lineHeight; // of the whole text, in view or not
};

bool isTextWidget(QWidget *widget, QString *text)
{
    if (auto *label = qobject_cast<QLabel *>(widget))
        *text = label->text();
    else if (auto *button = qobject_cast<QAbstractButton *>(widget))
        *text = textFitShown(button->text());
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        *text = combo->currentText();
    else if (auto *field = qobject_cast<QLineEdit *>(widget))
        *text = field->text();
    else if (auto *selectable = qobject_cast<ui::SelectableText *>(widget))
        *text = selectable->text();
    else
        return false;
    return !text->trimmed().isEmpty();
}

QString ownerName(const QWidget *widget)
{
    return widget->objectName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className()) : widget->objectName();
}

std::vector<ShownText> shownTexts(QWidget *window)
{
    std::vector<ShownText> shown;
    for (QWidget *widget : window->findChildren<QWidget *>()) {
        QString text;
        if (!widget->isVisible() || !isTextWidget(widget, &text))
            continue;
        const QRect visible = widget->visibleRegion().boundingRect();
        if (!visible.isEmpty())
            shown.push_back({ownerName(widget), text, widget, visible.translated(widget->mapTo(window, QPoint(0, 0))),
                             widget->mapTo(window, widget->rect().center()), widget->font(),
                             std::min(widget->height(), widget->fontMetrics().height())});
    }
    for (QAbstractItemView *view : window->findChildren<QAbstractItemView *>()) {
        QWidget *viewport = view->viewport();
        if (!view->isVisible() || viewport->visibleRegion().isEmpty())
            continue;
        const QRect visible = viewport->visibleRegion().boundingRect();
        const QPoint offset = viewport->mapTo(window, QPoint(0, 0));
        for (const PaintedText &painted : paintedTextBoxes([&](QPainter &painter) { viewport->render(&painter); }, viewport->size())) {
            const QRect box = painted.box.toAlignedRect().intersected(visible);
            if (!painted.text.trimmed().isEmpty() && box.width() > 2 && box.height() > 2)
                shown.push_back({ownerName(view), painted.text, viewport, box.translated(offset),
                                 painted.box.toAlignedRect().center() + offset, painted.font, qCeil(painted.box.height())});
        }
    }
    return shown;
}

// An open dialog or sheet, which lies over the page on purpose.
bool isOverlay(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        // A snack bar floats over the page for a moment, as dialogs and sheets do for longer.
        if (widget->inherits("tolvex::ui::ModalDialog") || widget->inherits("tolvex::ui::BottomSheet") || widget->inherits("tolvex::ui::SnackBar"))
            return true;
        // The console's menu of a narrow window, slid over the page with its veil while open.
        if (widget->objectName() == QLatin1String("adminDrawer") || widget->objectName() == QLatin1String("adminDrawerScrim"))
            return true;
    }
    return false;
}

// The open dialog, sheet or snack bar that the widget is part of; null for the page's own.
const QWidget *overlayOf(const QWidget *widget)
{
    for (; widget; widget = widget->parentWidget()) {
        if (isOverlay(widget) && (!widget->parentWidget() || !isOverlay(widget->parentWidget())))
            return widget;
    }
    return nullptr;
}

// A text that another overlay lies over: under the veil of a question asked over its page, or
// over the sheet or dialog that it belongs to, on purpose.
bool underAnotherOverlay(const QWidget *top, const QWidget *text)
{
    return isOverlay(top) && overlayOf(top) != overlayOf(text);
}

// The contrast that text needs against its background (WCAG AA): 4.5:1, 3:1 for large text and
// for graphics such as an icon button's icon.
constexpr double kNormalText = 4.5;
constexpr double kLargeText = 3.0;
constexpr double kGraphics = 3.0;

// A text that is only pictographs (an emoji beside a word): a picture in the font's own colours.
// A lone separator dot between facts is a mark, not a word: its few pixels blend with the ground
// and measure paler than the colour it is drawn in.
bool isPicture(const QString &text)
{
    if (text.trimmed() == QStringLiteral("·"))
        return true;
    const QList<uint> points = text.toUcs4();
    return std::all_of(points.begin(), points.end(), [](uint point) {
        const QChar::Category category = QChar::category(char32_t(point));
        return category == QChar::Symbol_Other || category == QChar::Separator_Space || category == QChar::Mark_NonSpacing
               || category == QChar::Mark_Enclosing || category == QChar::Other_Format || point == 0x20;
    });
}

double relativeLuminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

double contrastRatio(QRgb a, QRgb b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// How many pixels of `area` show each colour, and the colour most of them show.
struct AreaColours {
    QHash<QRgb, int> counts;
    QRgb ground = 0;
};

AreaColours coloursOf(const QImage &shot, const QRect &area)
{
    AreaColours colours;
    const QRect inside = area.intersected(shot.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++colours.counts[shot.pixel(x, y) | 0xFF000000u];
    }
    int most = 0;
    for (auto it = colours.counts.begin(); it != colours.counts.end(); ++it) {
        if (it.value() > most) {
            most = it.value();
            colours.ground = it.key();
        }
    }
    return colours;
}

// The colour of `colours` that stands out most against their ground, and by how much.
std::pair<QRgb, double> inkOf(const AreaColours &colours)
{
    double best = 1;
    QRgb ink = colours.ground;
    for (auto it = colours.counts.begin(); it != colours.counts.end(); ++it) {
        if (const double contrast = contrastRatio(it.key(), colours.ground); contrast > best) {
            best = contrast;
            ink = it.key();
        }
    }
    return {ink, best};
}

// The contrast of the colour that stands out most in `area` against the colour most of it shows.
double areaContrast(const QImage &shot, const QRect &area)
{
    const AreaColours colours = coloursOf(shot, area);
    return colours.counts.size() < 2 ? 21 : inkOf(colours).second;
}

// What a control shows beyond its rest (under the pointer, held, focused, its keyboard mark, the
// window inactive): a text that reads low in one of them names it, so that a fault seen once can
// be told apart from the colours at rest.
QString statesOf(const QWidget *widget)
{
    QStringList states;
    if (widget->underMouse())
        states << QStringLiteral("under the pointer");
    if (const auto *button = qobject_cast<const QAbstractButton *>(widget); button && button->isDown())
        states << QStringLiteral("held");
    if (widget->hasFocus())
        states << QStringLiteral("focused");
    if (widget->property("keyboardFocus").toBool())
        states << QStringLiteral("keyboard mark");
    if (!widget->isActiveWindow())
        states << QStringLiteral("window inactive");
    return states.isEmpty() ? QString() : QStringLiteral("; ") + states.join(QStringLiteral(", "));
}

// The widget drawn topmost at `at` (in `parent`'s coordinates), also one that lets the pointer
// through (a shadow, a mark, a veil), which QWidget::childAt passes over.
const QWidget *drawnAt(const QWidget *parent, QPoint at)
{
    const QObjectList &children = parent->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it) {
        const auto *child = qobject_cast<const QWidget *>(*it);
        if (!child || child->isWindow() || !child->isVisible() || !child->geometry().contains(at))
            continue;
        const QWidget *deeper = drawnAt(child, at - child->pos());
        return deeper ? deeper : child;
    }
    return nullptr;
}

// What is drawn over a text's middle when it is not the text's own widget or a part of it: its
// colours are then what was measured.
QString drawnOver(const QWidget *window, const QWidget *text, QPoint middle)
{
    const QWidget *top = drawnAt(window, middle);
    if (!top || top == text || text->isAncestorOf(top))
        return {};
    return QStringLiteral("; under ") + ownerName(top);
}

} // namespace

QStringList lowContrastTexts(QWidget *root)
{
    QWidget *window = root->window();
    const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    const auto inShot = [&](const QRect &area) {
        return QRect((QPointF(area.topLeft()) * ratio).toPoint(), (QSizeF(area.size()) * ratio).toSize());
    };
    QStringList low;
    for (const ShownText &shown : shownTexts(window)) {
        // Less than a line of it in view or its middle out of view (the tops of its letters at a
        // scroll's edge, which measure as their blend with the fill), or under an open dialog's
        // veil on purpose.
        if (!shown.widget->isEnabled() || shown.area.width() < 4 || shown.area.height() < shown.lineHeight
            || shown.area.bottom() < shown.middle.y() || shown.area.top() > shown.middle.y() || isPicture(shown.text))
            continue;
        if (QWidget *top = window->childAt(shown.area.center()); top && underAnotherOverlay(top, shown.widget))
            continue;
        const qreal pixels = shown.font.pixelSize() > 0 ? shown.font.pixelSize() : shown.font.pointSizeF() * 4 / 3;
        const bool large = pixels >= 24 || (pixels >= 18.66 && shown.font.bold());
        // A button is measured inside its edge: the corners outside a rounded fill (the page
        // around a chip) would otherwise stand out from the fill more than its words do.
        QRect area = shown.area;
        if (qobject_cast<QAbstractButton *>(shown.widget)) {
            const int inset = std::min(6, shown.widget->height() / 5);
            const QRect inner = shown.area.intersected(
                shown.widget->rect().adjusted(inset, inset, -inset, -inset).translated(shown.widget->mapTo(window, QPoint(0, 0))));
            if (inner.height() >= shown.lineHeight)
                area = inner;
        }
        const AreaColours colours = coloursOf(shot, inShot(area));
        const auto [ink, contrast] = colours.counts.size() < 2 ? std::pair<QRgb, double>(colours.ground, 21) : inkOf(colours);
        if (contrast < (large ? kLargeText : kNormalText))
            low << shown.owner + QStringLiteral(" \"") + shown.text + QStringLiteral("\" contrast ") + QString::number(contrast, 'f', 2)
                    + QStringLiteral(" (") + QColor(ink).name() + QStringLiteral(" on ") + QColor(colours.ground).name() + statesOf(shown.widget)
                    + drawnOver(window, shown.widget, shown.area.center()) + QLatin1Char(')');
    }
    // A button that shows only an icon (a page's back arrow) is read by its icon: graphics need
    // 3:1 against what is beside them.
    for (ui::IconButton *button : window->findChildren<ui::IconButton *>()) {
        if (!button->isVisible() || !button->isEnabled() || button->visibleRegion().isEmpty())
            continue;
        const QRect visible = button->visibleRegion().boundingRect().translated(button->mapTo(window, QPoint(0, 0)));
        if (QWidget *top = window->childAt(visible.center()); top && underAnotherOverlay(top, button))
            continue;
        if (const double contrast = areaContrast(shot, inShot(visible)); contrast < kGraphics)
            low << ownerName(button) + QStringLiteral(" icon contrast ") + QString::number(contrast, 'f', 2);
    }
    return low;
}

QStringList menuFaults(QMenu *menu)
{
    QStringList faults;
    const QImage shot = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = shot.devicePixelRatio();
    // The styles draw an entry's icon in a column of at least 20 pixels at its left, its words
    // after it.
    const int iconColumn = std::max(menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu), 20) + 6;
    for (QAction *action : menu->actions()) {
        const QString text = textFitShown(action->text());
        if (!action->isVisible() || action->isSeparator() || text.isEmpty())
            continue;
        const QRect entry = menu->actionGeometry(action);
        const QString name = QStringLiteral("menu \"") + text + QLatin1Char('"');
        const int needed = iconColumn + menu->fontMetrics().horizontalAdvance(text);
        if (!menu->rect().contains(entry) || entry.width() < needed)
            faults << name + textFitShort("cut", needed, std::min(entry.width(), menu->width()));
        const QRect words = entry.adjusted(iconColumn, 0, 0, 0);
        const QRect inShot((QPointF(words.topLeft()) * ratio).toPoint(), (QSizeF(words.size()) * ratio).toSize());
        if (const double contrast = areaContrast(shot, inShot); contrast < kNormalText)
            faults << name + QStringLiteral(" contrast ") + QString::number(contrast, 'f', 2);
    }
    return faults;
}

namespace {

// What each item of a visible view named in `views` shows of its display text, read from the
// texts that its delegate paints inside its cell, top to bottom; items wholly in view only.
struct ShownName {
    QString view;
    QString name;
    QString shown;
};

std::vector<ShownName> shownNames(QWidget *root, const QStringList &views)
{
    std::vector<ShownName> names;
    for (QAbstractItemView *view : root->window()->findChildren<QAbstractItemView *>()) {
        if (!views.contains(view->objectName()) || !view->isVisible() || !view->model())
            continue;
        QWidget *viewport = view->viewport();
        const std::vector<PaintedText> texts = paintedTextBoxes([&](QPainter &painter) { viewport->render(&painter); }, viewport->size());
        const QAbstractItemModel *model = view->model();
        for (int row = 0; row < model->rowCount(view->rootIndex()); ++row) {
            for (int column = 0; column < model->columnCount(view->rootIndex()); ++column) {
                const QModelIndex index = model->index(row, column, view->rootIndex());
                const QString name = index.data(Qt::DisplayRole).toString();
                const QRect cell = view->visualRect(index);
                if (name.trimmed().isEmpty() || !viewport->rect().contains(cell))
                    continue;
                std::vector<const PaintedText *> inCell;
                for (const PaintedText &text : texts) {
                    if (cell.contains(text.box.center().toPoint()))
                        inCell.push_back(&text);
                }
                std::sort(inCell.begin(), inCell.end(), [](const PaintedText *a, const PaintedText *b) {
                    return std::pair(a->box.top(), a->box.left()) < std::pair(b->box.top(), b->box.left());
                });
                QString shown;
                for (const PaintedText *text : inCell)
                    shown += text->text;
                names.push_back({view->objectName(), name, shown});
            }
        }
    }
    return names;
}

QString withoutSpaces(QString text)
{
    static const QRegularExpression spaces(QStringLiteral("\\s"));
    return text.remove(spaces);
}

} // namespace

QStringList namesNotWhole(QWidget *root, const QStringList &views)
{
    QStringList cut;
    for (const ShownName &item : shownNames(root, views)) {
        if (!withoutSpaces(item.shown).contains(withoutSpaces(item.name)))
            cut << item.view + QStringLiteral(" \"") + item.name + QStringLiteral("\" shows as \"") + item.shown + QLatin1Char('"');
    }
    return cut;
}

QStringList namesReadAlike(QWidget *root, const QStringList &views)
{
    QStringList alike;
    const std::vector<ShownName> names = shownNames(root, views);
    for (std::size_t a = 0; a < names.size(); ++a) {
        for (std::size_t b = a + 1; b < names.size(); ++b) {
            const ShownName &one = names[a];
            const ShownName &other = names[b];
            // Two items of one product (a cart line and its card) are the same name, not alike.
            if (one.view != other.view || one.name == other.name)
                continue;
            // The product's words as they read: its price and count beside them differ anyway.
            const auto words = [](const QString &shown) {
                const QString squeezed = withoutSpaces(shown);
                return squeezed.left(squeezed.indexOf(QChar(0x20B9)));
            };
            const QString read = words(one.shown);
            const QString otherRead = words(other.shown);
            if (!read.isEmpty() && read == otherRead)
                alike << one.view + QStringLiteral(" \"") + one.name + QStringLiteral("\" and \"") + other.name + QStringLiteral("\" both read \"")
                             + one.shown + QLatin1Char('"');
        }
    }
    return alike;
}

QStringList coveredTexts(QWidget *root)
{
    QWidget *window = root->window();
    QStringList covered;
    for (const ShownText &shown : shownTexts(window)) {
        const QPoint middle = shown.area.center();
        for (const QPoint &at : {middle, QPoint(shown.area.left() + 2, middle.y()), QPoint(shown.area.right() - 2, middle.y())}) {
            QWidget *top = window->childAt(at);
            // A widget paints below its children: a caption laid in its button, which lets the
            // clicks through to it, is found as the button but lies on top of it.
            if (!top || top == shown.widget || shown.widget->isAncestorOf(top) || top->isAncestorOf(shown.widget)
                || underAnotherOverlay(top, shown.widget))
                continue;
            covered << shown.owner + QStringLiteral(" \"") + shown.text + QStringLiteral("\" under ") + ownerName(top);
            break;
        }
    }
    return covered;
}

QStringList visibleTexts(QWidget *root)
{
    QStringList texts;
    for (const ShownText &shown : shownTexts(root->window()))
        texts << shown.text;
    return texts;
}

QStringList shortenedTexts(QWidget *root)
{
    QWidget *window = root->window();
    QStringList shortened;
    for (ui::ElidedLabel *label : window->findChildren<ui::ElidedLabel *>()) {
        if (label->isVisible() && label->isElided() && !label->visibleRegion().isEmpty())
            shortened << ownerName(label) + QStringLiteral(" \"") + label->fullText() + QStringLiteral("\" shows as \"") + label->text() + QLatin1Char('"');
    }
    const QChar ellipsis(0x2026);
    for (const ShownText &shown : shownTexts(window)) {
        if (qobject_cast<QAbstractItemView *>(shown.widget->parentWidget()) && shown.text.contains(ellipsis))
            shortened << shown.owner + QStringLiteral(" shows \"") + shown.text + QLatin1Char('"');
    }
    return shortened;
}

QStringList needlessScrollBars(QWidget *root)
{
    QStringList needless;
    for (QScrollBar *bar : root->window()->findChildren<QScrollBar *>()) {
        if (bar->isVisible() && bar->minimum() == bar->maximum())
            needless << ownerName(bar->parentWidget() && bar->parentWidget()->parentWidget() ? bar->parentWidget()->parentWidget() : bar)
                            + (bar->orientation() == Qt::Vertical ? QStringLiteral(" shows an empty vertical scroll bar")
                                                                  : QStringLiteral(" shows an empty horizontal scroll bar"));
    }
    return needless;
}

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
