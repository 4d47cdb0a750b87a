/*
 * Builds the shared pieces of the console's pages: colours, cards, labels, pills, empty and
 * loading states, and the refresh button. The larger pieces are put together from text and
 * iconLabel, and the widgets belong to the parent passed in. Pages that rebuild their content pair
 * column, which installs a layout once, with clearLayout, which empties that layout and leaves it
 * in place.
 */
#include "features/super_admin/widgets/admin_widgets.h"

#include "platform/ui/spinner.h"
#include "platform/ui/text_label.h"
#include "shared/widgets/page_app_bar.h"
#include "shared/widgets/theme_colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace tolvex::adminUi {

namespace colors {
QColor green() { return QColor(0x4C, 0xAF, 0x50); }
QColor orange() { return QColor(0xFF, 0x98, 0x00); }
QColor amber() { return QColor(0xFF, 0xB3, 0x00); }
QColor red() { return QColor(0xE5, 0x39, 0x35); }
QColor blue() { return QColor(0x21, 0x96, 0xF3); }
QColor teal() { return QColor(0x00, 0x96, 0x88); }
QColor purple() { return QColor(0x9C, 0x27, 0xB0); }
QColor indigo() { return QColor(0x3F, 0x51, 0xB5); }
QColor blueGrey() { return QColor(0x60, 0x7D, 0x8B); }
QColor grey() { return QColor(0x9E, 0x9E, 0x9E); }
// The plain grey is meant for icons and dots; small text uses this one, which is adjusted to be
// readable.
QColor captionGrey() { return themeColors::readable(nullptr, grey()); }
} // namespace colors

// An invalid tint, such as a default QColor, gives the neutral card from the palette's base
// colour; a valid one gives a fill at 8 % and an outline at 50 % of it.
QFrame *card(QWidget *parent, const QColor &tint)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(frame->objectName().isEmpty() ? QStringLiteral("adminCard") : frame->objectName());
    const QString fill = tint.isValid() ? themeColors::css(themeColors::withAlpha(tint, 0.08)) : QStringLiteral("palette(base)");
    const QString outline = tint.isValid() ? themeColors::css(themeColors::withAlpha(tint, 0.5)) : QStringLiteral("rgba(0,0,0,0.08)");
    // Selecting by object name keeps the border and radius off labels and frames inside the card.
    // namedCard in admin_user_widgets.cpp rewrites this selector and looks for the name followed
    // by a space, so keep that form.
    frame->setStyleSheet(QStringLiteral("QFrame#%1 { background: %2; border: 1px solid %3; border-radius: 12px; }")
                             .arg(frame->objectName(), fill, outline));
    return frame;
}

QLabel *text(const QString &content, int pixelSize, bool bold, const QColor &color, QWidget *parent)
{
    auto *label = ui::textLabel(content, parent);
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    label->setFont(font);
    // Without a valid colour the sheet names none and the label keeps the text colour it inherits.
    // Background and border are set in both cases, so that a styled ancestor does not give the
    // label a box of its own.
    if (color.isValid())
        label->setStyleSheet(QStringLiteral("color: %1; background: transparent; border: none;").arg(themeColors::css(color)));
    else
        label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    return label;
}

QLabel *iconLabel(ui::Icon icon, const QColor &color, int size, QWidget *parent)
{
    auto *label = new QLabel(parent);
    // The pixel ratio is read from the parent once, at creation, and counts as 1.0 without a
    // parent.
    label->setPixmap(ui::Icons::pixmap(icon, color, size, parent ? parent->devicePixelRatioF() : 1.0));
    label->setFixedSize(size, size);
    label->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    return label;
}

QWidget *sectionHeader(const QString &title, ui::Icon icon, const QColor &color, QWidget *parent)
{
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(8);
    auto *box = new QLabel(row);
    box->setPixmap(ui::Icons::pixmap(icon, color, 18, row->devicePixelRatioF()));
    // An 18-pixel icon centred in 30 leaves 6 pixels of tint around it.
    box->setFixedSize(30, 30);
    box->setAlignment(Qt::AlignCenter);
    box->setStyleSheet(QStringLiteral("background: %1; border-radius: 8px;").arg(themeColors::css(themeColors::withAlpha(color, 0.12))));
    layout->addWidget(box);
    layout->addWidget(text(title, 17, true, QColor(), row));
    layout->addStretch(1);
    return row;
}

QLabel *pill(const QString &content, const QColor &color, QWidget *parent, bool filled)
{
    auto *label = ui::textLabel(content, parent);
    QFont font = label->font();
    font.setPixelSize(11);
    font.setBold(true);
    label->setFont(font);
    // A filled pill has white text, so its background goes through fillForWhite. Otherwise the
    // background is the colour at 15 % and the text shade is picked against that same tint: the
    // 0.15 appears twice and both must change together.
    label->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 2px 8px; border: none; }")
                             .arg(filled ? QStringLiteral("white")
                                         : themeColors::css(themeColors::readableOnTint(label, color, themeColors::withAlpha(color, 0.15))),
                                  themeColors::css(filled ? themeColors::fillForWhite(color) : themeColors::withAlpha(color, 0.15))));
    return label;
}

QWidget *emptyForm(ui::Icon icon, const QString &title, const QString &subtitle, const QColor &color, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 24, 16, 24);
    layout->setSpacing(6);
    auto *mark = iconLabel(icon, color, 48, box);
    layout->addWidget(mark, 0, Qt::AlignHCenter);
    auto *heading = text(title, 16, true, QColor(), box);
    heading->setAlignment(Qt::AlignCenter);
    heading->setObjectName(QStringLiteral("emptyTitle"));
    layout->addWidget(heading);
    // Without a subtitle no label is made, so a lookup of "emptySubtitle" finds nothing rather
    // than an empty line.
    if (!subtitle.isEmpty()) {
        auto *line = text(subtitle, 13, false, colors::captionGrey(), box);
        line->setAlignment(Qt::AlignCenter);
        line->setWordWrap(true);
        line->setObjectName(QStringLiteral("emptySubtitle"));
        layout->addWidget(line);
    }
    return box;
}

QWidget *loadingBox(int height, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("loadingBox"));
    // The height is fixed, so the box takes the same room whatever the spinner's size.
    box->setFixedHeight(height);
    auto *layout = new QVBoxLayout(box);
    layout->addWidget(new ui::Spinner(box), 0, Qt::AlignCenter);
    return box;
}

QWidget *figure(ui::Icon icon, const QColor &color, const QString &value, const QString &caption, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(2);
    layout->addWidget(iconLabel(icon, color, 20, box), 0, Qt::AlignHCenter);
    auto *number = text(value, 15, true, QColor(), box);
    // Each figure uses this same name, so look for it from the box returned, not from the whole
    // page.
    number->setObjectName(QStringLiteral("figureValue"));
    number->setAlignment(Qt::AlignCenter);
    layout->addWidget(number);
    auto *label = text(caption, 11, false, colors::captionGrey(), box);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    return box;
}

// The widget must not have a layout yet: Qt refuses a second one, and the layout returned would
// then arrange nothing. After clearLayout, go on with widget->layout() instead of calling this
// again.
QVBoxLayout *column(QWidget *widget)
{
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

void clearLayout(QWidget *widget)
{
    QLayout *layout = widget->layout();
    if (!layout)
        return;
    // takeAt removes the first item and hands it over, so the loop ends with null once the layout
    // is empty.
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *child = item->widget()) {
            // Out of the widget tree at once, so the rebuilt content is all that lookups find.
            child->hide();
            child->setParent(nullptr);
            // Deleted only when control is back in the event loop, so a button whose click led to
            // this rebuild can still finish its handler.
            child->deleteLater();
        }
        else if (QLayout *inner = item->layout())
            delete inner;
        delete item;
    }
}

void addRefreshAction(PageAppBar *bar, const QString &toolTip, std::function<void()> onRefresh)
{
    auto *refresh = new QToolButton(bar);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setToolTip(toolTip);
    refresh->setIcon(ui::Icons::icon(ui::Icon::refresh, colors::grey()));
    refresh->setAutoRaise(true);
    // With the bar as context the connection ends when the bar is destroyed; what onRefresh
    // captures must live at least as long as the bar.
    QObject::connect(refresh, &QToolButton::clicked, bar, std::move(onRefresh));
    bar->addAction(refresh);
}

} // namespace tolvex::adminUi
