/*
 * Paints the bills and expenses of one page as table rows or as cards, and turns clicks on them
 * into actions. A view asks a delegate for a row's size, then to paint it; the delegate fetches
 * the row from BillRecordsPageModel and draws it by hand, with no child widgets. Because nothing
 * drawn is a widget, clicks and tooltips are resolved by computing the same rectangles again,
 * through cellsOf, actionButtons and shareIconRect. Geometry changed in one of these moves the
 * drawing and its hit area together. The header uses cellsOf too, which keeps its titles over the
 * columns.
 */
#include "features/billing/widgets/bill_record_views.h"

#include "core/design/app_colors.h"
#include "core/utils/formatters.h"
#include "features/billing/models/bill_records.h"
#include "platform/ui/icons.h"
#include "platform/ui/text_label.h"
#include "platform/ui/wrapped_text.h"
#include "shared/widgets/theme_colors.h"

#include <QAbstractItemView>
#include <QHash>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include <cmath>

namespace tolvex {

namespace bill_record_views_impl {

// Base hues. Text painted in them first goes through themeColors::readable or readableOnTint, so
// what reaches the screen may be a different shade.
const QColor kRecordOrange(0xFF, 0x98, 0x00);
const QColor kRecordRed(0xEF, 0x44, 0x44);
const QColor kRecordCardRed(0xF4, 0x43, 0x36);
const QColor kRecordCardTime(0x94, 0xA3, 0xB8);
const QColor kRecordPendingOrange(0xFB, 0x8C, 0x00); // the sync badge's dot
constexpr int kRecordButton = 32;
// The gap belongs to the row below each card: it is counted in the card's size hint, left
// unpainted and ignored by clicks.
constexpr int kRecordCardGap = 8;
constexpr int kRecordCardSide = 0; // the page's own padding is the list's side margin

// Colours come from the window: the views' own palettes are made transparent by their style.
const QWidget *recordColorSource(const QStyleOptionViewItem &option)
{
    return option.widget ? option.widget->window() : nullptr;
}

// Works on a copy, so the view's font stays as it was. The size is set in pixels because
// drawTwoLines and drawShrunk step pixelSize() down, and that reads -1 for a font sized in points.
QFont recordFont(QFont font, int pixels, int weight = QFont::Normal)
{
    font.setPixelSize(pixels);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// Icons drawn in every row are rendered from their SVG once per colour and size, not per paint.
QPixmap recordIcon(ui::Icon icon, const QColor &color, int size, qreal dpr)
{
    // The key holds all that changes the picture, so a new theme colour or a move to a screen with
    // another pixel ratio makes a new entry and leaves the old one in place. The static hash has
    // no lock: call this from the GUI thread, where painting happens.
    static QHash<QString, QPixmap> cache;
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(icon)).arg(color.rgba()).arg(size).arg(dpr);
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, ui::Icons::pixmap(icon, color, size, dpr));
    return *it;
}

const BillRecordRow *rowOf(const QModelIndex &index)
{
    // Null for an invalid index or one from another kind of model. A proxy model placed between
    // view and page model would therefore leave the rows blank. Use the pointer within the current
    // call and don't keep it, since setRows replaces the rows.
    const auto *model = qobject_cast<const BillRecordsPageModel *>(index.model());
    return model && index.row() < model->rowCount() ? &model->row(index.row()) : nullptr;
}

// What the delegates paint a row with: its bill or expense (none: nothing to paint), the widget
// whose theme colours it takes, and the text and muted colours there.
struct RecordPainting {
    const BillRecordRow *row = nullptr;
    const QWidget *colors = nullptr;
    QColor text;
    QColor muted;
};

RecordPainting recordPainting(const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const BillRecordRow *row = rowOf(index);
    // A row with neither a bill nor an expense is dropped here. The paint methods depend on this:
    // once they hold a row, having no bill means the expense is there to be read.
    if (!row || (!row->bill && !row->expense))
        return {};
    const QWidget *colors = recordColorSource(option);
    return {row, colors, themeColors::onSurface(colors), themeColors::muted(colors)};
}

// A release of the left button over a row: the row (none for any other event) and where.
struct RecordClick {
    const BillRecordRow *row = nullptr;
    QPoint at;
};

RecordClick recordClick(const QEvent *event, const QModelIndex &index)
{
    // The type is tested before the cast, which is valid for mouse events alone. Acting on the
    // release also means that one click gives one action, not a second one for the press. The
    // position is in the viewport's coordinates, like option.rect.
    if (event->type() != QEvent::MouseButtonRelease)
        return {};
    const auto *mouse = static_cast<const QMouseEvent *>(event);
    const BillRecordRow *row = rowOf(index);
    if (!row || mouse->button() != Qt::LeftButton)
        return {};
    return {row, mouse->position().toPoint()};
}

// Text elided to the rect's width, drawn at the given vertical alignment; answers its width.
int drawLine(QPainter *p, const QRect &rect, const QString &text, const QFont &font, const QColor &color,
             Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter)
{
    // The width returned is that of the text as shown, after any cut, so a caller can place the
    // pending dot right behind it.
    const QFontMetrics metrics(font, p->device());
    const QString shown = metrics.elidedText(text, Qt::ElideRight, rect.width());
    p->setFont(font);
    p->setPen(color);
    p->drawText(rect, int(align), shown);
    return metrics.horizontalAdvance(shown);
}

// Text on as many as two lines, broken between words, centred on the rect; a text that needs more
// keeps two lines, the second cut at its end (the row's tooltip holds it whole). A word wider
// than the line ("Ramachandran" in a narrow column) makes the text a little smaller, down to 11
// pixels, rather than break inside the word; only a word wider still is broken.
void drawTwoLines(QPainter *p, const QRect &rect, const QString &text, QFont font, const QColor &color)
{
    const auto widestWord = [&text](const QFont &f) {
        const QFontMetricsF words(f);
        qreal widest = 0;
        for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts))
            widest = std::max(widest, words.horizontalAdvance(word));
        return widest;
    };
    while (font.pixelSize() > 11 && widestWord(font) > rect.width())
        font.setPixelSize(font.pixelSize() - 1);
    // Measured after the loop, so that the line height belongs to the size the font ended at.
    const QFontMetrics metrics(font, p->device());
    const QStringList lines = ui::wrappedLines(text, font, rect.width(), 2);
    p->setFont(font);
    p->setPen(color);
    int y = rect.center().y() - int(lines.size()) * metrics.height() / 2;
    for (const QString &line : lines) {
        p->drawText(QRect(rect.left(), y, rect.width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height();
    }
}

// Text made smaller until it fits (down to 8 pixels), as the amounts are.
void drawShrunk(QPainter *p, const QRect &rect, const QString &text, QFont font, const QColor &color)
{
    // If the text is still too wide at 8 pixels, drawLine cuts it with an ellipsis.
    while (font.pixelSize() > 8 && QFontMetrics(font).horizontalAdvance(text) > rect.width())
        font.setPixelSize(font.pixelSize() - 1);
    drawLine(p, rect, text, font, color);
}

void drawPendingDot(QPainter *p, QPoint center)
{
    // Saved and restored so that the brush and the missing pen don't leak into what the caller
    // draws next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(kRecordPendingOrange);
    p->drawEllipse(QPointF(center), 4, 4);
    p->restore();
}

// A rounded pill tinted with its colour, with an optional icon before the text; answers its rect.
// Its words and icon in a shade of the colour that reads on the tint.
QRect drawPill(QPainter *p, const QWidget *colors, QPoint leftCenter, const QString &text, const QColor &hue, const QFont &font, int maxWidth,
               std::optional<ui::Icon> icon = std::nullopt, qreal radius = -1)
{
    const QColor tint = themeColors::withAlpha(hue, 0.1);
    const QColor color = themeColors::readableOnTint(colors, hue, tint);
    const QFontMetrics metrics(font, p->device());
    const int iconSpace = icon ? 12 + 4 : 0;
    // The 18 is 8 pixels of padding at each end plus 2 to spare. With an icon, a text 40.2 wide
    // gives 41 + 16 + 18 = 75; taking off the padding and the icon's 16 leaves 43 for the text.
    // When maxWidth is the smaller, the text is elided to what remains.
    const int width = std::min(maxWidth, int(std::ceil(QFontMetricsF(font, p->device()).horizontalAdvance(text))) + iconSpace + 18);
    const int height = metrics.height() + 6;
    const QRect pill(QPoint(leftCenter.x(), leftCenter.y() - height / 2), QSize(width, height));
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(tint);
    // A negative radius, the default, means fully round ends: a pill 20 high gets a radius of 10.
    const qreal r = radius < 0 ? height / 2.0 : radius;
    p->drawRoundedRect(pill, r, r);
    QRect inner = pill.adjusted(8, 0, -8, 0);
    if (icon) {
        p->drawPixmap(QRect(inner.left(), pill.center().y() - 6, 12, 12), recordIcon(*icon, color, 12, p->device()->devicePixelRatioF()));
        inner.setLeft(inner.left() + iconSpace);
    }
    p->setFont(font);
    p->setPen(color);
    p->drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, inner.width()));
    p->restore();
    return pill;
}

ui::Icon chipIcon(PaymentMethod method)
{
    // There is no default case, so a method added without one falls through to the help icon, as
    // unknown does.
    switch (method) {
    case PaymentMethod::cash: return ui::Icon::payments;
    case PaymentMethod::upi: return ui::Icon::qrCode;
    case PaymentMethod::udhar: return ui::Icon::pendingActions;
    case PaymentMethod::unknown: break;
    }
    return ui::Icon::help;
}

void drawAvatar(QPainter *p, const QWidget *colors, QPoint center, const QString &name, const QFont &base)
{
    // Colour and initials both come from the name passed in. The circle is 32 across, which is why
    // the table starts the customer's name 40 from the cell's left: 32 plus a gap of 8.
    const QColor color = billRecords::avatarColor(name);
    const QColor tint = themeColors::withAlpha(color, 0.2);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setPen(Qt::NoPen);
    p->setBrush(tint);
    p->drawEllipse(QPointF(center), 16, 16);
    p->setPen(themeColors::readableOnTint(colors, color, tint));
    p->setFont(recordFont(base, 12, QFont::Bold));
    p->drawText(QRect(center.x() - 16, center.y() - 16, 32, 32), Qt::AlignCenter, billRecords::initials(name));
    p->restore();
}

// The key is the column's title, and it does two jobs: the header prints it, and paint and
// helpEvent compare it to decide what a cell holds. A title changed in columns() must be changed
// in those comparisons too, or its cells stay empty.
struct RecordCell {
    QString key;
    QRect rect;
};

// The cells of a row: the inner rect split by the columns' shares.
std::vector<RecordCell> cellsOf(const QRect &rowRect, bool compact)
{
    const int across = compact ? 12 : 24;
    const QRect inner = rowRect.adjusted(across, 0, -across, 0);
    const auto columns = BillRecordsTableDelegate::columns(compact);
    int flexTotal = 0;
    for (const auto &column : columns)
        flexTotal += column.second;
    std::vector<RecordCell> cells;
    int x = inner.left();
    int used = 0;
    for (const auto &column : columns) {
        // Each right edge is worked out from the running share, not by adding up rounded widths,
        // so the rounding never piles up. With 600 pixels and seven columns of share 2, the edges
        // fall at 85, 171, 257 and so on, and the last lands exactly on 600.
        used += column.second;
        const int right = inner.left() + inner.width() * used / flexTotal;
        cells.push_back(RecordCell{column.first, QRect(x, rowRect.top(), right - x, rowRect.height())});
        x = right;
    }
    return cells;
}

} // namespace bill_record_views_impl

using namespace bill_record_views_impl;

// ---------------------------------------------------------------------------- model

void BillRecordsPageModel::setRows(std::vector<BillRecordRow> rows)
{
    // The reset makes attached views drop their indexes and read all rows again; any row pointer
    // taken earlier is invalid afterwards.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// The list is flat, so a valid parent has no children.
int BillRecordsPageModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QVariant BillRecordsPageModel::data(const QModelIndex &index, int role) const
{
    // Gives a plain text for the row, the bill's reference or the expense's category. The
    // delegates don't use it; they paint from the row itself.
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return {};
    const BillRecordRow &row = m_rows[std::size_t(index.row())];
    if (row.bill)
        return billRecords::billReference(*row.bill);
    if (row.expense)
        return row.expense->category().displayName();
    return {};
}

// ---------------------------------------------------------------------------- table

std::vector<std::pair<QString, int>> BillRecordsTableDelegate::columns(bool compact)
{
    // The compact table leaves out TYPE and DETAILS, so the customer's name and the expense's
    // description don't appear there. ACTION has to stay last in both lists: actionButtons takes
    // the last cell, and the header aligns the last title to the right.
    if (compact)
        return {{QStringLiteral("REFERENCE"), 2}, {QStringLiteral("DATE & TIME"), 2}, {QStringLiteral("AMOUNT"), 2},
                {QStringLiteral("PAYMENT"), 2}, {QStringLiteral("ACTION"), 2}};
    return {{QStringLiteral("TYPE"), 2},   {QStringLiteral("REFERENCE"), 2}, {QStringLiteral("DATE & TIME"), 2},
            {QStringLiteral("DETAILS"), 2}, {QStringLiteral("AMOUNT"), 2},   {QStringLiteral("PAYMENT"), 2},
            {QStringLiteral("ACTION"), 2}};
}

QSize BillRecordsTableDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    // Rows are 60 high when compact and 72 otherwise. The tallest text, date over time, needs 38:
    // from 19 above the middle to 19 below it.
    return QSize(600, m_compact ? 40 + 2 * 10 : 40 + 2 * 16);
}

std::vector<std::pair<BillRecordAction, QRect>> BillRecordsTableDelegate::actionButtons(const QRect &rowRect, bool isBill) const
{
    const std::vector<RecordCell> cells = cellsOf(rowRect, m_compact);
    const QRect cell = cells.back().rect;
    const std::vector<BillRecordAction> actions = isBill
                                                      ? std::vector{BillRecordAction::view, BillRecordAction::share, BillRecordAction::print}
                                                      : std::vector{BillRecordAction::edit, BillRecordAction::remove};
    std::vector<std::pair<BillRecordAction, QRect>> buttons;
    // Laid out from the right edge inwards, each button put at the front of the list so that the
    // result reads left to right. With the cell's right edge at 699, print covers 668 to 699,
    // share 634 to 665 and view 600 to 631, with 2 pixels between them.
    int right = cell.right();
    for (auto it = actions.rbegin(); it != actions.rend(); ++it) {
        const QRect button(right - kRecordButton + 1, cell.center().y() - kRecordButton / 2, kRecordButton, kRecordButton);
        buttons.insert(buttons.begin(), {*it, button});
        right -= kRecordButton + 2;
    }
    return buttons;
}

void BillRecordsTableDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto [row, colors, text, muted] = recordPainting(option, index);
    // Returns before the painter is saved, so save and restore stay paired.
    if (!row)
        return;
    const QColor billGreen = themeColors::readable(colors, AppColors::primaryDark);
    const QFont base = option.font;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    if (option.state & QStyle::State_MouseOver)
        p->fillRect(option.rect, themeColors::withAlpha(AppColors::primary, 0.04));
    p->setPen(themeColors::divider(colors));
    p->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());

    const bool isBill = row->bill.has_value();
    const Timestamp createdAt = isBill ? row->bill->createdAt() : row->expense->createdAt();
    const PaymentMethod method = isBill ? row->bill->paymentMethod() : row->expense->paymentMethod();
    for (const RecordCell &cell : cellsOf(option.rect, m_compact)) {
        // Takes 8 pixels off the right of each cell, so that a full column doesn't touch the next
        // one.
        const QRect r = cell.rect.adjusted(0, 0, -8, 0);
        const int mid = r.center().y();
        if (cell.key == QLatin1String("TYPE")) {
            if (isBill) {
                p->drawPixmap(QRect(r.left(), mid - 7, 14, 14), recordIcon(ui::Icon::receipt, billGreen, 14, p->device()->devicePixelRatioF()));
                drawLine(p, r.adjusted(18, 0, 0, 0), QStringLiteral("Bill"), recordFont(base, 12, QFont::Medium), billGreen);
            } else {
                // The word must always read in full; the emoji goes first when the column is tight.
                const QFont pillFont = recordFont(base, 11, QFont::Medium);
                const QString full = QStringLiteral("💰 Expense");
                // Uses the same 18 pixels that drawPill adds, so the test agrees with the pill's
                // real width. In a column 77 wide, words of 62.3 need 63 + 18 = 81, and the emoji
                // is dropped.
                const bool fits = std::ceil(QFontMetricsF(pillFont, p->device()).horizontalAdvance(full)) + 18 <= r.width();
                drawPill(p, colors, QPoint(r.left(), mid), fits ? full : QStringLiteral("Expense"), kRecordOrange, pillFont, r.width());
            }
        } else if (cell.key == QLatin1String("REFERENCE")) {
            const QString reference = isBill ? billRecords::billReference(*row->bill)
                                             : row->expense->category().emoji() + QLatin1Char(' ') + row->expense->category().displayName();
            // The dot's centre is 8 past the text and its radius 4, so it ends 12 past it, inside
            // the 14 kept free. Without that space a long reference would push the dot out of the
            // column.
            const int dotSpace = row->pending ? 14 : 0;
            const int width = drawLine(p, r.adjusted(0, 0, -dotSpace, 0), reference, recordFont(base, 14, QFont::DemiBold), text);
            if (row->pending)
                drawPendingDot(p, QPoint(r.left() + width + 8, mid));
        } else if (cell.key == QLatin1String("DATE & TIME")) {
            drawLine(p, QRect(r.left(), mid - 19, r.width(), 20), billRecords::tableDate(createdAt), recordFont(base, 14, QFont::Medium), text);
            drawLine(p, QRect(r.left(), mid + 1, r.width(), 18), billRecords::tableTime(createdAt), recordFont(base, 12), muted);
        } else if (cell.key == QLatin1String("DETAILS")) {
            if (isBill) {
                const std::optional<QString> &name = row->bill->customerName();
                // A bill without a customer gets its avatar from "Walk-in" while the cell reads
                // "Walk-in Customer".
                drawAvatar(p, colors, QPoint(r.left() + 16, mid), name.value_or(QStringLiteral("Walk-in")), base);
                drawTwoLines(p, r.adjusted(40, 0, 0, 0), name.value_or(QStringLiteral("Walk-in Customer")), recordFont(base, 14), text);
            } else {
                drawTwoLines(p, r, row->expense->description().value_or(QStringLiteral("-")), recordFont(base, 14), muted);
            }
        } else if (cell.key == QLatin1String("AMOUNT")) {
            // The sign tells money in from money out without relying on the colour. Amounts are
            // shrunk before they are cut, so that the digits stay whole as long as possible.
            if (isBill)
                drawShrunk(p, r, QStringLiteral("+ ") + Formatters::currencyExact(row->bill->total()), recordFont(base, 14, QFont::DemiBold), billGreen);
            else
                drawShrunk(p, r, QStringLiteral("- ") + Formatters::currencyExact(row->expense->amount()), recordFont(base, 14, QFont::DemiBold), themeColors::readable(colors, kRecordRed));
        } else if (cell.key == QLatin1String("PAYMENT")) {
            drawPill(p, colors, QPoint(r.left(), mid), method.displayName(), billRecords::tableChipColor(method), recordFont(base, 11, QFont::Medium),
                     r.width(), chipIcon(method), 12);
        }
    }
    // The ACTION cell matches no branch above; its icons are drawn here from the rectangles that
    // editorEvent and helpEvent test. The icon is 18 wide in a button of 32, so a click a little
    // beside it still counts.
    for (const auto &[action, rect] : actionButtons(option.rect, isBill)) {
        ui::Icon icon = ui::Icon::visibility;
        QColor color = muted;
        switch (action) {
        case BillRecordAction::view: icon = ui::Icon::visibility; break;
        case BillRecordAction::share: icon = ui::Icon::share; color = AppColors::primary; break;
        case BillRecordAction::print: icon = ui::Icon::print; break;
        case BillRecordAction::edit: icon = ui::Icon::edit; break;
        case BillRecordAction::remove: icon = ui::Icon::deleteOutline; color = kRecordRed; break;
        }
        p->drawPixmap(QRect(rect.center().x() - 9, rect.center().y() - 9, 18, 18), recordIcon(icon, color, 18, p->device()->devicePixelRatioF()));
    }
    p->restore();
}

bool BillRecordsTableDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                           const QModelIndex &index)
{
    // Returning false leaves the event to the view, as for a click on the row outside the buttons.
    // The signal carries the row's number and not the record, so the receiver must look it up in
    // the same page of rows.
    const auto [row, at] = recordClick(event, index);
    if (!row)
        return false;
    for (const auto &[action, rect] : actionButtons(option.rect, row->bill.has_value())) {
        if (rect.contains(at)) {
            Q_EMIT actionTriggered(index.row(), action);
            return true;
        }
    }
    return false;
}

bool BillRecordsTableDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                         const QModelIndex &index)
{
    const BillRecordRow *row = rowOf(index);
    if (!row || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Buttons are tested before the cells, because they lie inside the ACTION cell and have tips
    // of their own.
    for (const auto &[action, rect] : actionButtons(option.rect, row->bill.has_value())) {
        if (!rect.contains(event->pos()))
            continue;
        // Indexed by the action's numeric value, so the order of these words must follow that of
        // BillRecordAction.
        static const char *const tips[] = {"View", "Share", "Print", "Edit", "Delete"};
        QToolTip::showText(event->globalPos(), QString::fromLatin1(tips[int(action)]), view);
        return true;
    }
    // A customer's name or an expense's description that two lines cut shows whole.
    for (const RecordCell &cell : cellsOf(option.rect, m_compact)) {
        if (cell.key != QLatin1String("DETAILS") || !cell.rect.contains(event->pos()))
            continue;
        const QString details = row->bill ? row->bill->customerName().value_or(QStringLiteral("Walk-in Customer"))
                                          : row->expense->description().value_or(QStringLiteral("-"));
        // Repeats the widths used in paint: 8 for the gap between columns and, for a bill, 40 for
        // the avatar. A cell of 120 leaves 72 for a customer's name and 112 for a description.
        // Change one and the other has to follow.
        const int width = cell.rect.width() - 8 - (row->bill ? 40 : 0);
        const QStringList lines = ui::wrappedLines(details, recordFont(option.font, 14), width, 2);
        // An ellipsis at the end of the last line is the sign that the text was cut. The second
        // test sets apart a text that ends in an ellipsis of its own, with trailing spaces removed
        // first.
        if (!lines.isEmpty() && lines.last().endsWith(QChar(0x2026)) && !details.simplified().endsWith(QChar(0x2026))) {
            QToolTip::showText(event->globalPos(), ui::plainToolTip(details), view);
            return true;
        }
    }
    // Nothing to tell at this spot, so a tip left from a neighbouring button or cell is taken
    // down, and the event counts as handled.
    QToolTip::hideText();
    return true;
}

BillRecordsTableHeader::BillRecordsTableHeader(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("billsTableHeader"));
    // The fixed vertical policy holds the header to the height from sizeHint, while its width
    // follows the layout.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void BillRecordsTableHeader::setCompact(bool compact)
{
    // Must match the delegate's own compact flag, or the titles are split over a different set of
    // columns than the rows. The height changes with it, from 48 to 36 when compact, so the layout
    // is told as well as the painter.
    m_compact = compact;
    updateGeometry();
    update();
}

QStringList BillRecordsTableHeader::titles() const
{
    QStringList list;
    for (const auto &column : BillRecordsTableDelegate::columns(m_compact))
        list << column.first;
    return list;
}

QSize BillRecordsTableHeader::sizeHint() const { return QSize(600, m_compact ? 16 + 20 : 16 + 32); }

void BillRecordsTableHeader::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), themeColors::withAlpha(themeColors::onSurface(window()), 0.03));
    p.setPen(themeColors::divider(window()));
    p.drawLine(rect().bottomLeft(), rect().bottomRight());
    QFont font = recordFont(this->font(), 11, QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    const QColor muted = themeColors::muted(window());
    const std::vector<RecordCell> cells = cellsOf(rect(), m_compact);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The last title is set against the right edge, since the buttons below it are laid out
        // from there, and so it gives up no gap of 8.
        const bool last = i + 1 == cells.size();
        drawLine(&p, cells[i].rect.adjusted(0, 0, last ? 0 : -8, 0), cells[i].key, font, muted,
                 (last ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
}

// ---------------------------------------------------------------------------- cards

QSize BillRecordsCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const
{
    return QSize(320, 12 + 22 + 6 + 18 + 8 + 1 + 8 + 26 + 12 + kRecordCardGap);
}

QRect BillRecordsCardDelegate::shareIconRect(const QRect &cardRect)
{
    // Takes the whole row's rect, gap included, and not the card's; both callers pass option.rect.
    // The 40 is the width of the "BILL" label, the 8 the space before it and the 26 the icon's own
    // area. In a row 320 wide the area covers 233 to 258 and the label starts at 268.
    const QRect card = cardRect.adjusted(kRecordCardSide, 0, -kRecordCardSide, -kRecordCardGap);
    const QRect inner = card.adjusted(12, 12, -12, -12);
    // Before the "BILL" label at the right end of the first line.
    return QRect(inner.right() - 40 - 8 - 26, inner.top() - 2, 26, 26);
}

void BillRecordsCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto [row, colors, text, muted] = recordPainting(option, index);
    if (!row)
        return;
    const QFont base = option.font;
    const qreal dpr = p->device()->devicePixelRatioF();
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect.adjusted(kRecordCardSide, 0, -kRecordCardSide, -kRecordCardGap);
    p->setPen(themeColors::divider(colors));
    p->setBrush(themeColors::card(colors));
    // The half-pixel inset puts the one-pixel outline on pixel centres, so its straight sides stay
    // sharp with antialiasing on.
    p->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    const QRect inner = card.adjusted(12, 12, -12, -12);
    const QRect line1(inner.left(), inner.top(), inner.width(), 22);
    // QRect's bottom() is the last row inside the rect, so 7 below it leaves a gap of 6. For a row
    // at the top of the view, the first line covers 12 to 33, the second 40 to 57, the divider is
    // at 66 and the third line covers 75 to 100, just above the bottom padding.
    const QRect line2(inner.left(), line1.bottom() + 7, inner.width(), 18);
    const int dividerY = line2.bottom() + 9;
    const QRect line3(inner.left(), dividerY + 9, inner.width(), 26);
    p->setPen(themeColors::divider(colors));
    p->drawLine(inner.left(), dividerY, inner.right(), dividerY);

    if (row->bill) {
        const BillModel &bill = *row->bill;
        const QFont labelFont = recordFont(base, 10, QFont::Bold);
        // The same 40 is written into shareIconRect; a wider label here would run towards the
        // share icon.
        const int labelWidth = 40;
        const QRect label(line1.right() - labelWidth + 1, line1.center().y() - 9, labelWidth, 18);
        p->setPen(Qt::NoPen);
        p->setBrush(themeColors::withAlpha(AppColors::primary, 0.1));
        p->drawRoundedRect(label, 4, 4);
        p->setFont(labelFont);
        p->setPen(themeColors::readableOnTint(colors, AppColors::primary, themeColors::withAlpha(AppColors::primary, 0.1)));
        p->drawText(label, Qt::AlignCenter, QStringLiteral("BILL"));
        const QRect share = shareIconRect(option.rect);
        p->drawPixmap(QRect(share.center().x() - 9, share.center().y() - 9, 18, 18), recordIcon(ui::Icon::share, themeColors::readable(colors, AppColors::primary), 18, dpr));
        // Keeps 24 free before the share icon. The pending dot reaches 14 past the number, so it
        // stays clear of the icon even when the number is cut.
        const int width = drawLine(p, QRect(line1.left(), line1.top(), share.left() - line1.left() - 24, line1.height()),
                                   QStringLiteral("#") + QString::number(bill.billNumber()), recordFont(base, 15, QFont::Bold), text);
        if (row->pending)
            drawPendingDot(p, QPoint(line1.left() + width + 10, line1.center().y()));

        const QString when = billRecords::cardDateTime(bill.createdAt());
        // The time is measured first and the name gets what is left, less 12, so a long name is
        // elided and the time stays whole.
        const int whenWidth = QFontMetrics(recordFont(base, 12)).horizontalAdvance(when);
        drawLine(p, line2.adjusted(0, 0, -whenWidth - 12, 0), bill.customerName().value_or(QStringLiteral("Walk-in Customer")), recordFont(base, 13), muted);
        drawLine(p, line2, when, recordFont(base, 12), themeColors::readable(colors, themeColors::onSurfaceVariant(colors)), Qt::AlignRight | Qt::AlignVCenter);

        const QColor pillColor = billRecords::cardPillColor(bill.paymentMethod());
        const QString pillText = bill.paymentMethod().emoji() + QLatin1Char(' ') + bill.paymentMethod().displayName();
        const QFont pillFont = recordFont(base, 12);
        // Room to spare: the emoji comes from a fallback font whose advance the metrics undercount.
        const int pillWidth = QFontMetrics(pillFont, p->device()).horizontalAdvance(pillText) + 28;
        drawPill(p, colors, QPoint(line3.right() - pillWidth + 1, line3.center().y()), pillText, pillColor, pillFont, pillWidth, std::nullopt, 8);
        // The amount's rect ends 12 before the space kept for the pill, so a very large amount is
        // elided and doesn't run under it.
        drawLine(p, line3.adjusted(0, 0, -pillWidth - 12, 0), Formatters::currencyExact(bill.total()), recordFont(base, 18, QFont::Bold), text);
    } else {
        // Can be read without a test here, since recordPainting let through no row that lacks both
        // records.
        const ExpenseModel &expense = *row->expense;
        // The label is 64 wide for the longer word. An expense card has no share icon, so the
        // category may run up to 12 before the label.
        const QRect label(line1.right() - 64 + 1, line1.center().y() - 9, 64, 18);
        p->setPen(Qt::NoPen);
        p->setBrush(themeColors::withAlpha(kRecordOrange, 0.1));
        p->drawRoundedRect(label, 4, 4);
        p->setFont(recordFont(base, 10, QFont::Bold));
        p->setPen(themeColors::readableOnTint(colors, kRecordOrange, themeColors::withAlpha(kRecordOrange, 0.1)));
        p->drawText(label, Qt::AlignCenter, QStringLiteral("EXPENSE"));
        drawLine(p, line1.adjusted(0, 0, -label.width() - 12, 0), expense.category().displayName(), recordFont(base, 15, QFont::Bold), text);

        const QString when = billRecords::cardDateTime(expense.createdAt());
        const int whenWidth = QFontMetrics(recordFont(base, 12)).horizontalAdvance(when);
        drawLine(p, line2.adjusted(0, 0, -whenWidth - 12, 0), expense.description().value_or(QStringLiteral("-")), recordFont(base, 13), muted);
        drawLine(p, line2, when, recordFont(base, 12), themeColors::readable(colors, kRecordCardTime), Qt::AlignRight | Qt::AlignVCenter);
        drawLine(p, line3, QStringLiteral("-") + Formatters::currencyExact(expense.amount()), recordFont(base, 18, QFont::Bold), themeColors::readable(colors, kRecordCardRed));
    }
    p->restore();
}

bool BillRecordsCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                          const QModelIndex &index)
{
    const auto [row, at] = recordClick(event, index);
    // Expense cards take no clicks: false is returned and no action is sent.
    if (!row || !row->bill)
        return false;
    // Leaves out the gap under the card, so in a row 121 high a click in the last 8 pixels does
    // nothing.
    const QRect card = option.rect.adjusted(kRecordCardSide, 0, -kRecordCardSide, -kRecordCardGap);
    if (!card.contains(at))
        return false;
    // Anywhere on the card outside the share area opens the bill, so the share area has to be
    // tested first.
    Q_EMIT actionTriggered(index.row(), shareIconRect(option.rect).contains(at) ? BillRecordAction::share : BillRecordAction::view);
    return true;
}

} // namespace tolvex
